/*
 * Runs body in a forked child whose standard input is a pipe already filled with input and closed,
 * and whose standard output is collected through a second pipe until end of file; then waits for
 * the child's status.
 */
#include "child.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

child_result run_child(const std::function<void()> &body, const std::string &input)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        std::abort();
    // Small inputs fit the pipe, so the parent can fill it before the fork.
    if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        std::abort();
    close(in[1]);
    // Flushed so that output buffered before the fork is not written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]);
        close(out[0]);
        close(out[1]);
        body();
        std::fflush(stdout);
        _exit(0);
    }
    close(in[0]);
    // Without this close the parent's read would never see end of file.
    close(out[1]);
    child_result result{0, {}};
    char buffer[4096];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

int exit_code(const child_result &result)
{
    return WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
}
