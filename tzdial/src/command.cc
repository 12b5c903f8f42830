/*
 * Spawns a program found through PATH with the current environment, its standard error sent to
 * /dev/null and its output optionally to a given descriptor, then waits for its status; runShell
 * hands a command text to /bin/sh the same way.
 */
#include "command.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

int runProgram(const char *const argv[], int outFd)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if ((outFd != -1 && posix_spawn_file_actions_adddup2(&actions, outFd, 1) != 0) ||
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    pid_t pid;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr,
                               const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status;
    // A wait cut short by a signal is retried, so a handled signal does not lose the child's
    // status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runShell(const char *command)
{
    const char *const argv[] = {"/bin/sh", "-c", command, nullptr};
    return runProgram(argv);
}
