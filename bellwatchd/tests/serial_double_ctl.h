// The test's side of the serial-driver double: makes the state file, tells
// the programs under test where it is, and plays the modem's lines.
#pragma once

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "serial_double.h"

class SerialDouble {
public:
    // dir: a private folder of the test; device: the path the double serves.
    // With attach, the state file that an earlier SerialDouble made in dir is used as it is.
    SerialDouble(const std::string &dir, std::string device, bool attach = false)
        : state_file_(dir + "/serial-double.state"), device_(std::move(device))
    {
        int fd = open(state_file_.c_str(), O_RDWR | O_CLOEXEC | (attach ? 0 : O_CREAT | O_TRUNC), 0600);
        if (fd < 0 || (!attach && ftruncate(fd, sizeof(serial_double_state)) != 0))
            throw std::runtime_error("cannot make " + state_file_);
        void *mapped = mmap(nullptr, sizeof(serial_double_state), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (mapped == MAP_FAILED)
            throw std::runtime_error("cannot map " + state_file_);
        state_ = static_cast<serial_double_state *>(mapped);
        if (attach)
            return;
        state_->present = 1;
        state_->has_counters = 1;
        TermiosHead settings = {};
        settings.lflag = ECHO_FLAG | ICANON_FLAG;
        std::memcpy(state_->termios, &settings, sizeof settings);
    }
    ~SerialDouble() { munmap(state_, sizeof(serial_double_state)); }
    SerialDouble(const SerialDouble &) = delete;
    SerialDouble &operator=(const SerialDouble &) = delete;

    const std::string &device() const { return device_; }
    const std::string &state_file() const { return state_file_; }

    // The environment that loads the double into a program. An ASan-built
    // program needs its runtime ahead of every other preloaded library.
    std::vector<std::string> environment() const
    {
        std::string preload = SERIAL_DOUBLE_LIB;
        if (std::string(ASAN_RUNTIME).size() > 0)
            preload = std::string(ASAN_RUNTIME) + ":" + preload;
        return {"LD_PRELOAD=" + preload, std::string(SERIAL_DOUBLE_STATE_ENV) + "=" + state_file_,
                std::string(SERIAL_DOUBLE_DEVICE_ENV) + "=" + device_};
    }

    // One ring: the ring-indicator pulse rises and ends; the driver counts the end.
    void ring()
    {
        ri_rise();
        ri_fall();
    }
    void ri_rise() { change([this] { state_->ri_level = 1; }); }
    void ri_fall()
    {
        change([this] {
            state_->ri_level = 0;
            state_->rng++;
        });
    }
    void carrier_change() { change([this] { state_->dcd++; }); }
    void cts_change() { change([this] { state_->cts++; }); }
    void dsr_change() { change([this] { state_->dsr++; }); }
    void set_counters(int rng, int dcd, int cts, int dsr)
    {
        change([&] {
            state_->rng = rng;
            state_->dcd = dcd;
            state_->cts = cts;
            state_->dsr = dsr;
        });
    }
    void set_has_counters(bool has) { change([&] { state_->has_counters = has; }); }
    void set_wait_fails(bool fails) { change([&] { state_->wait_fails = fails; }); }
    void vanish()
    {
        change([this] {
            state_->present = 0;
            state_->incarnation++;
        });
    }
    void reappear() { change([this] { state_->present = 1; }); }

    int opens() const { return load(state_->opens); }
    int failed_opens() const { return load(state_->failed_opens); }
    int open_flags() const { return load(state_->open_flags); }
    int waits() const { return load(state_->waits); }
    int tcsets() const { return load(state_->tcsets); }
    bool echo_on() const
    {
        TermiosHead settings;
        std::memcpy(&settings, state_->termios, sizeof settings);
        return (settings.lflag & ECHO_FLAG) != 0;
    }

    // Changes before a wait began are not reported, as with the driver: a
    // test that wants its change seen waits for a waiter first.
    bool wait_for_waiter(std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        return poll_until([this] { return waiters() > 0; }, limit);
    }
    // Waits until the program has gone back into a fresh wait since `calls` waits.
    bool wait_for_waits_above(int calls, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        return poll_until([&] { return load(state_->waits) > calls && waiters() > 0; }, limit);
    }

    // Live callers inside TIOCMIWAIT; slots left by processes that died there are freed.
    int waiters() const
    {
        int live = 0;
        for (int32_t &slot : state_->waiting) {
            int32_t pid = load(slot);
            if (pid == 0)
                continue;
            if (alive(pid))
                live++;
            else
                __atomic_compare_exchange_n(&slot, &pid, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        }
        return live;
    }

private:
    // The first fields of the kernel's struct termios (the C library's differs).
    struct TermiosHead {
        uint32_t iflag, oflag, cflag, lflag;
    };
    static constexpr uint32_t ECHO_FLAG = 0000010;
    static constexpr uint32_t ICANON_FLAG = 0000002;

    template <typename F>
    void change(F &&what)
    {
        what();
        __atomic_fetch_add(&state_->generation, 1, __ATOMIC_SEQ_CST);
        syscall(SYS_futex, &state_->generation, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
    static bool alive(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t end = text.rfind(')');
        return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z' && text[end + 2] != 'X';
    }
    static int load(const int32_t &field) { return __atomic_load_n(&field, __ATOMIC_SEQ_CST); }
    template <typename P>
    static bool poll_until(P &&done, std::chrono::milliseconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::string state_file_;
    std::string device_;
    serial_double_state *state_ = nullptr;
};
