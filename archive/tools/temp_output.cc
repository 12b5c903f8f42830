/*
 * Creates a hidden temporary file beside the target, buffers small writes in a 64 KiB vector and,
 * on commit, gives the file the mode 0666 less umask and renames it over the target. The first
 * system error is kept in error_, and every later write, flush and patch then returns false, so
 * the caller may wait until commit to learn the reason. The temporary's name is also copied into a
 * fixed buffer for a signal handler, which unlinks it and hands the signal to die_by. Both discard
 * and commit clear the pending flag once they are done with the file.
 */
#include "temp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ending_signals.h"

namespace vekpack {

namespace {

constexpr size_t kBufferSize = 1 << 16;

// The temporary file's name for the signal handler, which may use nothing but
// async-signal-safe calls: a fixed buffer, set before the handler can see it.
char pending_path[4096];
volatile sig_atomic_t pending = 0;

void remove_and_die(int sig)
{
    if (pending)
        unlink(pending_path);
    die_by(sig);
}

// The fatal ones too: a crash must not leave a half-written archive; and
// SIGPIPE, which ends vekpack -v once the reader of its output is gone.
constexpr int kArchiveSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS};

void watch_signals()
{
    static bool installed = false;
    // Installed once per process, however many outputs are opened.
    if (installed)
        return;
    installed = true;
    catch_unless_ignored(kArchiveSignals, remove_and_die);
}

}  // namespace

bool write_all(int fd, const uint8_t *data, size_t len)
{
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing would otherwise loop forever, so it is reported as ENOSPC.
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

TempOutput::~TempOutput()
{
    discard();
}

void TempOutput::discard()
{
    if (fd_ < 0)
        return;
    close(fd_);
    fd_ = -1;
    pending = 0;
    unlink(temp_.c_str());
}

bool TempOutput::failed(int err)
{
    // Only the first error is kept, so error() and commit report the original reason rather than a
    // later one.
    if (error_ == 0)
        error_ = err;
    return false;
}

bool TempOutput::open(const std::string &target, std::string &why)
{
    target_ = target;
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // For example, the target "out/a.vek" gives "out/.a.vek.XXXXXX", in the same directory, so the
    // final rename stays on one file system.
    temp_ = dir + "." + base + ".XXXXXX";
    // pending_path must also hold the terminating zero, hence the >= test.
    if (temp_.size() >= sizeof pending_path) {
        why = std::strerror(ENAMETOOLONG);
        return false;
    }
    watch_signals();
    std::vector<char> name(temp_.begin(), temp_.end());
    name.push_back(0);
    // Blocked while the name is published, so the handler never sees half of it.
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    // mkostemp replaces the XXXXXX in place, so it works on a writable copy, and temp_ takes the
    // real name only on success.
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    int err = errno;
    if (fd_ >= 0) {
        temp_ = name.data();
        std::memcpy(pending_path, name.data(), name.size());
        pending = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd_ < 0) {
        why = std::strerror(err);
        return false;
    }
    struct stat st;
    // The device and inode let the walk skip this file if it lies inside a tree being packed.
    if (fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    buffer_.reserve(kBufferSize);
    return true;
}

bool TempOutput::flush()
{
    if (error_)
        return false;
    if (!buffer_.empty() && !write_all(fd_, buffer_.data(), buffer_.size()))
        return failed(errno);
    buffer_.clear();
    return true;
}

bool TempOutput::write(const uint8_t *data, size_t len)
{
    if (error_)
        return false;
    // offset_ counts every byte accepted, whether it is buffered or already written, so it is the
    // archive position that a later patch or truncate uses.
    offset_ += len;
    if (buffer_.size() + len > kBufferSize && !flush())
        return false;
    // A block of at least the buffer's size goes straight to the file. The buffer was emptied just
    // before, so the order of the bytes is kept.
    if (len >= kBufferSize)
        return write_all(fd_, data, len) || failed(errno);
    buffer_.insert(buffer_.end(), data, data + len);
    return true;
}

bool TempOutput::patch(uint64_t offset, const std::vector<uint8_t> &bytes)
{
    // Buffered bytes go out first, so a later flush cannot land on top of the patched bytes.
    if (!flush())
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // pwrite leaves the file offset alone, so the following writes still continue at the end.
        ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(n == 0 ? ENOSPC : errno);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool TempOutput::truncate_to(uint64_t offset)
{
    if (!flush())
        return false;
    // The seek brings the descriptor back to the cut; otherwise the next write would leave a hole
    // up to the old end.
    if (ftruncate(fd_, static_cast<off_t>(offset)) != 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return failed(errno);
    offset_ = offset;
    return true;
}

bool TempOutput::commit(std::string &why)
{
    // The umask can be read only by setting it, so it is set to 0 and restored at once.
    mode_t mask = umask(0);
    umask(mask);
    if (flush() && fchmod(fd_, 0666 & ~mask) != 0)
        failed(errno);
    // close can report a delayed write error. After an earlier error, the descriptor is closed
    // without recording anything more.
    if (error_ == 0 && close(fd_) != 0)
        failed(errno);
    else if (error_ != 0)
        close(fd_);
    fd_ = -1;
    if (error_ == 0 && rename(temp_.c_str(), target_.c_str()) != 0)
        failed(errno);
    if (error_ != 0) {
        unlink(temp_.c_str());
        pending = 0;
        why = std::strerror(error_);
        return false;
    }
    pending = 0;
    return true;
}

}  // namespace vekpack
