// A one-line progress display for long runs: bytes and members done and the
// rate, redrawn a few times a second on standard error when it is a terminal
// and silent otherwise.
#ifndef VEK_TOOLS_PROGRESS_H
#define VEK_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace vekpack {

class Progress {
public:
    explicit Progress(bool enabled);
    ~Progress() { clear(); }
    void add_bytes(uint64_t n);
    void add_member();
    // Takes the line away before other output goes to the terminal.
    void clear();

private:
    void maybe_draw();

    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    uint64_t bytes_ = 0, members_ = 0;
    Clock::time_point start_, last_;
};

}  // namespace vekpack

#endif
