// Running the real programs from a test: start with extra environment and
// output files, wait for text to show up, wait for the end with a limit.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testproc {

using namespace std::chrono_literals;

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

inline int count_of(const std::string &text, const std::string &part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        count++;
    return count;
}

// Waits until `part` shows up `times` times in the file.
inline bool wait_for_text(const std::string &path, const std::string &part, int times = 1,
                          std::chrono::milliseconds limit = 10s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (count_of(read_file(path), part) < times) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline std::string make_temp_dir(const std::string &tag)
{
    std::string pattern = "/tmp/" + tag + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        std::abort();
    return name.data();
}

// A private folder of a test, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string &tag) : path_(make_temp_dir(tag)) {}
    ~TempDir()
    {
        std::string command = "rm -rf '" + path_ + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

struct Options {
    std::vector<std::string> env;  // added to this process's environment
    std::string out = "/dev/null";
    std::string err = "/dev/null";
    std::string argv0;  // empty: the program path
    uid_t uid = 0;       // non-zero: run under this user and group id, without supplementary groups
    std::vector<int> blocked;  // signals the program finds blocked in the mask it inherits
    std::vector<int> ignored;  // signals the program finds ignored
    // Descriptors of the test given to the program at a number of its own:
    // {number in the program, descriptor of the test}.
    std::vector<std::pair<int, int>> inherited;
};

// Gives the program the descriptors of `inherited` at their numbers, and no
// other descriptor above 2 of the test.
inline bool hand_over_descriptors(const std::vector<std::pair<int, int>> &inherited)
{
    // Out of the way first, so that no target number overwrites another's source.
    constexpr int PARKED = 1000;
    std::vector<int> parked;
    for (const auto &given : inherited) {
        int fd = fcntl(given.second, F_DUPFD, PARKED);
        if (fd < 0)
            return false;
        parked.push_back(fd);
    }
    close_range(3, PARKED - 1, 0);
    for (size_t i = 0; i < inherited.size(); i++) {
        if (dup2(parked[i], inherited[i].first) < 0)
            return false;
    }
    unsigned last = PARKED - 1;
    for (const auto &given : inherited)
        last = std::max(last, static_cast<unsigned>(given.first));
    close_range(last + 1, ~0U, 0);
    return true;
}

inline pid_t start(const std::string &program, const std::vector<std::string> &args, const Options &options)
{
    std::vector<std::string> argv_text{options.argv0.empty() ? program : options.argv0};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; e++)
        env_text.emplace_back(*e);
    env_text.insert(env_text.end(), options.env.begin(), options.env.end());
    std::vector<char *> argv, envp;
    for (auto &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int out = open(options.out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int err = open(options.err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The program gets nothing of the test's own descriptors but those given.
        if (!hand_over_descriptors(options.inherited))
            _exit(124);
        if (options.uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(options.uid, options.uid, options.uid) != 0 ||
                                 setresuid(options.uid, options.uid, options.uid) != 0))
            _exit(125);
        sigset_t mask;
        sigemptyset(&mask);
        for (int signo : options.blocked)
            sigaddset(&mask, signo);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        for (int signo : options.ignored)
            signal(signo, SIG_IGN);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Returns the wait status, or -1 when the process did not end in time (it is then killed).
inline int wait_exit(pid_t pid, std::chrono::milliseconds limit = 10s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Ends a process that a test started, if it still runs, and collects it.
inline void kill_and_reap(pid_t &pid)
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

inline int exit_code(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Runs a program to its end and gives its exit code.
inline int run(const std::string &program, const std::vector<std::string> &args, const Options &options,
               std::chrono::milliseconds limit = 10s)
{
    return exit_code(wait_exit(start(program, args, options), limit));
}

}  // namespace testproc
