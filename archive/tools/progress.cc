/*
 * Counts bytes and members as they are added and, on each addition, may redraw one carriage-return
 * line on standard error with the totals and the average rate since the start. clear overwrites
 * that line with blanks only if one was drawn, and the destructor calls it.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace vekpack {

namespace {

// Nothing is drawn for runs shorter than this.
constexpr auto kFirstDraw = std::chrono::milliseconds(1000);
constexpr auto kRedraw = std::chrono::milliseconds(250);

}  // namespace

Progress::Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)), start_(Clock::now()), last_(start_) {}

void Progress::add_bytes(uint64_t n)
{
    bytes_ += n;
    maybe_draw();
}

void Progress::add_member()
{
    members_++;
    maybe_draw();
}

void Progress::maybe_draw()
{
    if (!enabled_)
        return;
    auto now = Clock::now();
    // Both tests use the same now: the first second draws nothing, and after that there are at
    // most four lines a second.
    if (now - start_ < kFirstDraw || now - last_ < kRedraw)
        return;
    last_ = now;
    double seconds = std::chrono::duration<double>(now - start_).count();
    double mib = static_cast<double>(bytes_) / (1 << 20);
    std::fprintf(stderr, "\r%10.1f MiB  %8llu members  %7.1f MiB/s ", mib, static_cast<unsigned long long>(members_),
                 mib / seconds);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clear()
{
    if (!shown_)
        return;
    std::fprintf(stderr, "\r%50s\r", "");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace vekpack
