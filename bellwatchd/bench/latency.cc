// Latency of bellwatchd from a ring-indicator change to the start of a
// command, and its CPU time while idle. Not a test: run it by hand,
//   build/bin/bellwatchd_bench [per-ring rings] [pattern rings]
// The rings come from the serial-driver double as pulses held until the
// daemon is back in its wait with every earlier command collected, as a real
// pulse of a second or more would be; each sample is timed from the pulse's
// end, when the driver counts the ring. Each command writes one line into a
// FIFO, and the moment the bench reads it counts as the command's start.
// Every wait of the bench has a time limit and says what it waited for. As a reference, the bench starts the same shell command itself, the
// same way, so the ratio shows what the daemon adds to starting a shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "serial_double_ctl.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Summary {
    double median_ms, p99_ms, max_ms;
};

Summary summarize(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    return {at(0.5), at(0.99), ms.back()};
}

void print(const char *what, const Summary &s, size_t count)
{
    printf("%-44s n=%-5zu median %7.3f ms   p99 %7.3f ms   max %7.3f ms\n", what, count, s.median_ms, s.p99_ms, s.max_ms);
}

double since_ms(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr auto WAIT_LIMIT = 10s;

// Reads one line from the FIFO; false when none came within the limit.
bool read_one_line(int fifo)
{
    auto end = Clock::now() + WAIT_LIMIT;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        struct pollfd ready = {fifo, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0)
            return false;
        char c;
        if (read(fifo, &c, 1) == 1 && c == '\n')
            return true;
    }
}

// Polls until `done`, for at most the limit.
template <typename P>
bool within_limit(P &&done)
{
    auto end = Clock::now() + WAIT_LIMIT;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

long limit_seconds() { return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(WAIT_LIMIT).count()); }

class Bench {
public:
    Bench() : dir_(testproc::make_temp_dir("bellwatchd-bench")), modem_(dir_, dir_ + "/ttyBENCH"), fifo_path_(dir_ + "/fifo")
    {
        mkfifo(fifo_path_.c_str(), 0600);
        fifo_ = open(fifo_path_.c_str(), O_RDWR);  // read end that never sees end-of-file
    }
    ~Bench()
    {
        stop();
        close(fifo_);
        std::string command = "rm -rf '" + dir_ + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", dir_.c_str());
    }

    std::string command() const { return "echo x > " + fifo_path_; }

    bool start(const std::string &config, const std::vector<std::string> &args)
    {
        testproc::write_file(dir_ + "/bellwatchd.conf", config);
        std::vector<std::string> all{"-d", "-l", getenv("BENCH_LOGLEVEL") ? getenv("BENCH_LOGLEVEL") : "0", "-t", "0", "-c", dir_ + "/bellwatchd.conf"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(modem_.device());
        testproc::Options o;
        o.env = modem_.environment();
        o.err = dir_ + "/stderr";
        pid_ = testproc::start(BELLWATCHD_BIN, all, o);
        if (modem_.wait_for_waiter(WAIT_LIMIT))
            return true;
        fprintf(stderr, "the daemon did not start waiting on the modem within %ld s\n", limit_seconds());
        return false;
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            testproc::wait_exit(pid_);
            pid_ = -1;
        }
    }

    // Ring after ring; each sample is from the end of the pulse to the
    // command's line. A ring that gets no command ends the series with a
    // message instead of a hang.
    std::vector<double> ring_to_command(int rings)
    {
        std::vector<double> samples;
        for (int i = 1; i <= rings; i++) {
            int waits = modem_.waits();
            modem_.ri_rise();
            if (!hold_until_daemon_waits(i))
                break;
            auto start = Clock::now();
            modem_.ri_fall();
            if (!read_one_line(fifo_)) {
                fprintf(stderr, "ring %d: no command started within %ld s of the end of the pulse\n", i,
                        limit_seconds());
                break;
            }
            samples.push_back(since_ms(start));
            if (!modem_.wait_for_waits_above(waits, WAIT_LIMIT)) {
                fprintf(stderr, "ring %d: the daemon did not go back to its wait within %ld s\n", i, limit_seconds());
                break;
            }
        }
        return samples;
    }

    // The reference: the bench itself starting the same command through the
    // shell, with the environment the daemon's commands get.
    std::vector<double> direct_spawn(int times)
    {
        std::vector<double> samples;
        std::string text = command();
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), text.data(), nullptr};
        std::vector<std::string> env_text;
        for (char **e = environ; *e != nullptr; e++)
            env_text.emplace_back(*e);
        for (const std::string &e : modem_.environment())
            env_text.push_back(e);
        std::vector<char *> envp;
        for (std::string &e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (int i = 0; i < times; i++) {
            auto start = Clock::now();
            pid_t pid;
            if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp.data()) != 0)
                break;
            bool started = read_one_line(fifo_);
            if (started)
                samples.push_back(since_ms(start));
            if (testproc::wait_exit(pid, WAIT_LIMIT) == -1 || !started) {
                fprintf(stderr, "reference %d: sh -c did not %s within %ld s\n", i, started ? "end" : "write its line",
                        limit_seconds());
                break;
            }
        }
        return samples;
    }

    double idle_cpu_ms(std::chrono::seconds span)
    {
        long before = cpu_ticks();
        std::this_thread::sleep_for(span);
        return static_cast<double>(cpu_ticks() - before) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

private:
    // The line stays up until every earlier command has been collected (its
    // SIGCHLD could otherwise wake the daemon just as the pulse ends) and the
    // daemon waits on the modem.
    bool hold_until_daemon_waits(int ring)
    {
        std::string children = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
        bool settled = within_limit([&] { return testproc::read_file(children).empty() && modem_.waiters() > 0; });
        if (!settled)
            fprintf(stderr, "ring %d: the daemon did not settle into its wait within %ld s\n", ring, limit_seconds());
        return settled;
    }

    long cpu_ticks() const
    {
        std::string stat = testproc::read_file("/proc/" + std::to_string(pid_) + "/stat");
        const char *after_name = stat.c_str() + stat.rfind(')') + 2;
        long utime = 0, stime = 0;
        // Fields 14 and 15 of the line; the scan starts at field 3.
        sscanf(after_name, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
        return utime + stime;
    }

    std::string dir_;
    SerialDouble modem_;
    std::string fifo_path_;
    int fifo_ = -1;
    pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int per_ring_rings = argc > 1 ? atoi(argv[1]) : 1000;
    int pattern_rings = argc > 2 ? atoi(argv[2]) : 1000;
    if (per_ring_rings < 1 || pattern_rings < 0) {
        fprintf(stderr, "usage: bellwatchd_bench [per-ring rings (1 or more)] [pattern rings]\n");
        return 2;
    }
    Bench bench;

    std::vector<double> reference = bench.direct_spawn(per_ring_rings);
    if (reference.size() != static_cast<size_t>(per_ring_rings))
        return 1;
    Summary ref = summarize(reference);
    print("reference: the bench starts sh -c itself", ref, reference.size());

    if (!bench.start("", {"-a", bench.command()}))
        return 1;
    printf("idle CPU time of the daemon over 10 s: %.0f ms\n", bench.idle_cpu_ms(10s));
    std::vector<double> per_ring = bench.ring_to_command(per_ring_rings);
    bench.stop();
    if (per_ring.size() != static_cast<size_t>(per_ring_rings))
        return 1;
    Summary pr = summarize(per_ring);
    print("ring -> per-ring command", pr, per_ring.size());
    printf("%-44s median x%.2f   p99 x%.2f\n", "  against the reference", pr.median_ms / ref.median_ms, pr.p99_ms / ref.p99_ms);

    if (pattern_rings > 0) {
        // "R 0:" fires one second after its ring: the shortest quiet time there is.
        if (!bench.start("R 0: " + bench.command() + "\n", {}))
            return 1;
        std::vector<double> pattern = bench.ring_to_command(pattern_rings);
        bench.stop();
        if (pattern.size() != static_cast<size_t>(pattern_rings))
            return 1;
        for (double &ms : pattern)
            ms -= 1000.0;
        Summary pa = summarize(pattern);
        print("ring -> pattern command, beyond its 1 s", pa, pattern.size());
        printf("%-44s median x%.2f   p99 x%.2f\n", "  against the reference", pa.median_ms / ref.median_ms,
               pa.p99_ms / ref.p99_ms);
    }
    return 0;
}
