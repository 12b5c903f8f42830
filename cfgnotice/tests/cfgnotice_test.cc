// Runs the real cfgnotice, and its test-only copy built with every switch of
// config.h flipped, with a fake make first on PATH that records how it was
// started.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr char notice_head[] = "\n*** Here are the settings defined in config.h\n\n";
constexpr char notice_tail[] =
    "\n*** If you want to modify any of these, you can halt the compile process now by pressing "
    "CTRL+C and editing config.h yourself.\n\n";

// One build of the program: where the tests find it, the settings it shows
// and what it asks make for.
struct Build {
    const char *program_env;
    const char *settings;
    const char *make_args;
};

const Build shipped = {"CFGNOTICE",
                       "Using development GTK 1.1.x \n"
                       "Using the GtkEditor patch \n"
                       "Network features turned ON\n"
                       "Do not go to the background when started\n",
                       "pendit-with-gtkeditor\n"};
const Build flipped = {"CFGNOTICE_FLIPPED",
                       "Using stable GTK 1.0.x \n"
                       "Not using the GtkEditor patch \n"
                       "Network features turned OFF\n"
                       "Go to the background when started\n",
                       "pendit\n"};

std::string notice(const Build &build)
{
    return std::string(notice_head) + build.settings + notice_tail;
}

class Notice : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/cfgnotice-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        record = dir / "make-args";
        write_fake_make(0);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The fake make prints a line (so its output order can be seen), records
    // its arguments and ends with the given status.
    void write_fake_make(int status)
    {
        fs::path make = dir / "make";
        std::ofstream(make) << "#!/bin/sh\necho \"make ran\"\necho \"$@\" > '" << record.string()
                            << "'\nexit " << status << "\n";
        fs::permissions(make, fs::perms::owner_all);
    }

    // Starts a build of cfgnotice with its standard output on a pipe; returns the pid.
    pid_t start(const Build &build, int *out_fd)
    {
        int pipefd[2];
        EXPECT_EQ(pipe(pipefd), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipefd[0]);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        // Whoever runs the tests may ignore SIGINT; a person at a terminal does not.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t dfl;
        sigemptyset(&dfl);
        sigaddset(&dfl, SIGINT);
        posix_spawnattr_setsigdefault(&attr, &dfl);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

        std::string path = "PATH=" + dir.string() + ":" + std::getenv("PATH");
        const char *prog = std::getenv(build.program_env);
        char *argv[] = {const_cast<char *>(prog), nullptr};
        char *envp[] = {const_cast<char *>(path.c_str()), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, prog, &actions, &attr, argv, envp), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(pipefd[1]);
        *out_fd = pipefd[0];
        return pid;
    }

    static std::string read_n(int fd, size_t n)
    {
        std::string s;
        char buf[512];
        while (s.size() < n) {
            ssize_t r = read(fd, buf, std::min(sizeof buf, n - s.size()));
            if (r <= 0)
                break;
            s.append(buf, static_cast<size_t>(r));
        }
        return s;
    }

    static std::string read_all(int fd)
    {
        std::string s;
        char buf[512];
        ssize_t r;
        while ((r = read(fd, buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(r));
        close(fd);
        return s;
    }

    fs::path dir;
    fs::path record;
};

TEST_F(Notice, ShowsSettingsThenRunsMakeThroughShellAndIgnoresItsStatus)
{
    write_fake_make(3);
    for (const Build &build : {shipped, flipped}) {
        SCOPED_TRACE(build.program_env);
        fs::remove(record);
        int fd;
        pid_t pid = start(build, &fd);
        std::string out = read_all(fd);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        EXPECT_EQ(out, notice(build) + "make ran\n");
        std::ifstream args(record);
        std::stringstream got;
        got << args.rdbuf();
        EXPECT_EQ(got.str(), build.make_args);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a failing make still gives status 0";
    }
}

TEST_F(Notice, InterruptDuringPauseEndsBeforeMake)
{
    int fd;
    pid_t pid = start(shipped, &fd);
    // The whole notice is out before the pause begins.
    const std::string expected = notice(shipped);
    EXPECT_EQ(read_n(fd, expected.size()), expected);
    usleep(300 * 1000);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fd);

    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_FALSE(fs::exists(record)) << "make must not have started";
}

} // namespace
