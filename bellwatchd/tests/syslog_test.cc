// The detached daemon and the system log. The daemon runs in a private mount
// namespace whose /dev/log is a datagram socket of this test, so the machine's
// own log is never written; the test reads each message and checks identity,
// PID, facility and priority.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "serial_double_ctl.h"

namespace {

// One parsed log datagram. priority keeps the facility and severity ORed together, as sent, so
// tests compare it with values such as LOG_DAEMON | LOG_INFO.
struct LogMessage {
    int priority;  // facility and severity, as sent
    std::string ident;
    pid_t pid;
    std::string text;
};

// "<30>Dec 13 18:56:00 bellwatchd[1234]: text"
std::optional<LogMessage> parse(const std::string &datagram)
{
    LogMessage m;
    // The first '>' ends the priority number, and the first "]: " ends the PID, so the message
    // text may itself contain brackets.
    size_t close = datagram.find('>');
    size_t bracket = datagram.find('[');
    size_t end = datagram.find("]: ");
    // Datagrams without the "<n>" prefix, a '[' or "]: " are rejected rather than parsed.
    if (datagram.empty() || datagram[0] != '<' || close == std::string::npos || bracket == std::string::npos ||
        end == std::string::npos)
        return std::nullopt;
    // For "<30>..." this gives 30, which is LOG_DAEMON (24) plus LOG_INFO (6).
    m.priority = std::stoi(datagram.substr(1, close - 1));
    // The identity runs from just after the last space before '[' up to '['; in "18:56:00
    // bellwatchd[1234]" that is "bellwatchd".
    size_t ident_start = datagram.rfind(' ', bracket) + 1;
    m.ident = datagram.substr(ident_start, bracket - ident_start);
    // The digits between '[' and "]: ", for example 1234.
    m.pid = std::stoi(datagram.substr(bracket + 1, end - bracket - 1));
    // Skips the three characters "]: ".
    m.text = datagram.substr(end + 3);
    return m;
}

class SyslogTest : public ::testing::Test {
protected:
    // dir_ is declared before modem_, so it is already set when the double's state file and device
    // path are made from it.
    SyslogTest() : temp_("bellwatchd-syslog"), dir_(temp_.path()), modem_(dir_, dir_ + "/ttyFAKE")
    {
        // The detached daemon is orphaned when its starter exits; as a subreaper the test inherits
        // it, so the later waitpid calls on the daemon's PID can reap it.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The namespace script bind-mounts this socket's path over /dev/log, so the daemon's log
        // messages arrive here.
        socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::string path = dir_ + "/log";
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // The 10-second receive timeout makes wait_for give up with nullopt instead of blocking
        // when an expected message never comes.
        struct timeval limit = {10, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~SyslogTest() override
    {
        // The tests set daemon_ back to -1 once they have reaped the daemon themselves.
        testproc::kill_and_reap(daemon_);
        close(socket_);
    }

    // Starts the daemon detached inside a private mount namespace whose
    // /dev/log is this test's socket. With shell_broken, /bin/sh there is a
    // file that cannot be executed.
    // `inherited`: descriptors of the test the daemon is started with.
    void start(const std::string &config, std::vector<std::string> args, bool shell_broken = false,
               std::vector<std::pair<int, int>> inherited = {})
    {
        testproc::write_file(dir_ + "/bellwatchd.conf", config);
        std::vector<std::string> all{"-c", dir_ + "/bellwatchd.conf"};
        all.insert(all.end(), args.begin(), args.end());
        // The device path goes last, after the configuration file and the test's own options.
        all.push_back(modem_.device());
        std::string wrapper = dir_ + "/in-namespace.sh";
        testproc::write_file(wrapper, namespace_script(shell_broken));
        chmod(wrapper.c_str(), 0700);
        testproc::Options o;
        // The preload variables pass through unshare and the wrapper script to the daemon.
        o.env = modem_.environment();
        o.err = dir_ + "/stderr";
        o.inherited = std::move(inherited);
        std::vector<std::string> wrapped{BELLWATCHD_BIN};
        wrapped.insert(wrapped.end(), all.begin(), all.end());
        // The namespace is made by unshare before any preloading matters: the
        // double is only loaded into the daemon itself.
        int code = testproc::run("/usr/bin/unshare", with_front({"--mount", "--propagation", "private", "--", wrapper},
                                                                 wrapped),
                                 o);
        // The starting process must exit with 0 once the daemon has detached; its standard error
        // is shown if it did not.
        ASSERT_EQ(code, 0) << testproc::read_file(dir_ + "/stderr");
        EXPECT_EQ(testproc::read_file(dir_ + "/stderr"), "") << "a detached daemon writes nothing on its terminal";
    }

    std::string namespace_script(bool shell_broken) const
    {
        // The overlay puts a writable layer over /dev inside the namespace, so creating the
        // /dev/log mount point never touches the machine's real /dev.
        std::string layer = dir_ + "/dev-layer";
        std::string script = "#!/bin/sh\nset -e\nmkdir -p " + layer + "/upper " + layer + "/work\n" +
                             "mount -t overlay overlay -o lowerdir=/dev,upperdir=" + layer + "/upper,workdir=" +
                             layer + "/work /dev\n" + ": > /dev/log\nmount --bind " + dir_ + "/log /dev/log\n";
        if (shell_broken)
            script += ": > " + dir_ + "/no-shell\nmount --bind " + dir_ + "/no-shell \"$(readlink -f /bin/sh)\"\n";
        // exec replaces the shell with the daemon command, so the daemon runs inside the
        // namespace.
        return script + "exec \"$@\"\n";
    }

    static std::vector<std::string> with_front(std::vector<std::string> front, const std::vector<std::string> &rest)
    {
        front.insert(front.end(), rest.begin(), rest.end());
        return front;
    }

    // Reads messages until one whose text contains `part`.
    std::optional<LogMessage> wait_for(const std::string &part)
    {
        char buffer[2048];
        for (;;) {
            // A datagram longer than the buffer is cut short by recv; a timeout or error ends the
            // search.
            ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            std::optional<LogMessage> m = parse(std::string(buffer, static_cast<size_t>(got)));
            if (!m)
                continue;
            // Every parsed message is kept, including those before the match, so a failure can
            // show everything that was logged.
            seen_.push_back(m->text);
            if (m->text.find(part) != std::string::npos)
                return m;
        }
    }

    std::string seen() const
    {
        std::string all;
        for (const auto &t : seen_)
            all += "  " + t + "\n";
        return all;
    }

    testproc::TempDir temp_;
    std::string dir_;
    SerialDouble modem_;
    int socket_ = -1;
    // The starter exits at once, so the daemon's PID is only learned from its first log message.
    pid_t daemon_ = -1;
    std::vector<std::string> seen_;
};

TEST_F(SyslogTest, DetachedDaemonLogsWithItsIdentityFacilityAndPriorities)
{
    start("R 60: true\n", {"-l", "10", "-t", "0", "-a", "true"});
    // The PID written in the start message is the daemon's own, because the starter has already
    // exited.
    auto started = wait_for("version 1.20 started by root (uid 0)");
    ASSERT_TRUE(started) << seen();
    EXPECT_EQ(started->ident, "bellwatchd");
    EXPECT_EQ(started->priority, LOG_DAEMON | LOG_INFO);
    daemon_ = started->pid;
    ASSERT_EQ(kill(daemon_, 0), 0);
    EXPECT_EQ(testproc::read_file("/proc/" + std::to_string(daemon_) + "/comm"), "bellwatchd\n");

    // The daemon is signalled only once it is inside TIOCMIWAIT; per the expectations, SIGUSR1
    // brings the same per-ring command and RING #1 messages as a ring.
    ASSERT_TRUE(modem_.wait_for_waiter());
    kill(daemon_, SIGUSR1);
    auto per_ring = wait_for("running (per ring): true");
    ASSERT_TRUE(per_ring) << seen();
    EXPECT_EQ(per_ring->priority, LOG_DAEMON | LOG_INFO);
    auto ring = wait_for("RING #1");
    ASSERT_TRUE(ring) << seen();
    EXPECT_EQ(ring->priority, LOG_DAEMON | LOG_DEBUG);
    EXPECT_EQ(ring->pid, daemon_);
    auto ended = wait_for(" exited with status 0");
    ASSERT_TRUE(ended) << seen();
    EXPECT_EQ(ended->priority, LOG_DAEMON | LOG_DEBUG);

    // vanish bumps the incarnation, so the pending wait ends with EIO and every reopen fails with
    // ENOENT until reappear.
    modem_.vanish();
    auto lost = wait_for(" - reopening ");
    ASSERT_TRUE(lost) << seen();
    EXPECT_EQ(lost->text, "Input/output error - reopening " + modem_.device());
    EXPECT_EQ(lost->priority, LOG_DAEMON | LOG_ERR);
    auto reopen = wait_for("error reopening");
    ASSERT_TRUE(reopen) << seen();
    EXPECT_EQ(reopen->text, "error reopening " + modem_.device() + " (No such file or directory)");
    modem_.reappear();

    // SIGTERM should end the daemon with an "Exit" message and status 0.
    kill(daemon_, SIGTERM);
    auto exit_message = wait_for("Exit");
    ASSERT_TRUE(exit_message) << seen();
    EXPECT_EQ(exit_message->priority, LOG_DAEMON | LOG_INFO);
    int status = 0;
    ASSERT_EQ(waitpid(daemon_, &status, 0), daemon_);
    daemon_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SyslogTest, ShellThatCannotRunIsReportedByTheChild)
{
    start("R 0: echo never\n", {"-t", "0"}, true);
    auto started = wait_for("started by");
    ASSERT_TRUE(started) << seen();
    daemon_ = started->pid;
    ASSERT_TRUE(modem_.wait_for_waiter());
    // The ring is sent only after a waiter is present, because the double does not report changes
    // made before a wait.
    modem_.ring();
    auto launched = wait_for("launching: echo never");
    ASSERT_TRUE(launched) << seen();
    auto failed = wait_for("error running");
    ASSERT_TRUE(failed) << seen();
    // The shell's exec fails with EACCES because of the bind-mounted empty file.
    EXPECT_EQ(failed->text, "error running: /bin/sh -c echo never (Permission denied)");
    EXPECT_EQ(failed->priority, LOG_DAEMON | LOG_ERR);
    // A different PID shows that the forked child, not the daemon, logged the failure.
    EXPECT_NE(failed->pid, daemon_) << "written by the child";
    kill(daemon_, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(daemon_, &status, 0), daemon_);
    daemon_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Detached, the daemon keeps nothing that its starter left open, and a
// command over the limit of -j is a warning.
TEST_F(SyslogTest, DetachedDaemonKeepsNoInheritedDescriptorAndWarnsAtTheLimit)
{
    const std::string left_path = dir_ + "/left-open";
    int left_open = open(left_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(left_open, 0);
    // The test's descriptor becomes descriptor 7 in the started process; the daemon must not keep
    // it after detaching.
    start("-j 0\nR 60: true\n", {"-t", "0", "-a", "true"}, false, {{7, left_open}});
    // Closing the test's own copy leaves only the started process holding the file.
    close(left_open);
    auto started = wait_for("started by");
    ASSERT_TRUE(started) << seen();
    daemon_ = started->pid;
    const std::string fds = "/proc/" + std::to_string(daemon_) + "/fd";
    DIR *dir = opendir(fds.c_str());
    ASSERT_NE(dir, nullptr);
    // Every open descriptor of the daemon is resolved through /proc, and none may point at the
    // inherited file.
    while (struct dirent *entry = readdir(dir)) {
        char target[4096] = "";
        // readlink does not terminate the name, so only the returned length is used.
        ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length > 0) {
            EXPECT_NE(std::string(target, static_cast<size_t>(length)), left_path) << "descriptor " << entry->d_name;
        }
    }
    closedir(dir);

    ASSERT_TRUE(modem_.wait_for_waiter());
    // With -j 0 in the file, the limit is zero, so the very first command is refused with a
    // warning.
    kill(daemon_, SIGUSR1);
    auto refused = wait_for("too many commands running");
    ASSERT_TRUE(refused) << seen();
    EXPECT_EQ(refused->text, "too many commands running (0): not running (per ring): true");
    EXPECT_EQ(refused->priority, LOG_DAEMON | LOG_WARNING);
    kill(daemon_, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(daemon_, &status, 0), daemon_);
    daemon_ = -1;
}

}  // namespace
