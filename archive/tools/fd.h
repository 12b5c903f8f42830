// A descriptor closed when it goes out of scope.
#ifndef VEK_TOOLS_FD_H
#define VEK_TOOLS_FD_H

#include <unistd.h>

namespace vekpack {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // Takes over other's descriptor and leaves other at -1, so only this object closes it.
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        // Without this check, a self-move would close the descriptor and then keep its closed
        // number.
        if (this != &other) {
            if (fd_ >= 0)
                close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller unclosed, who must then close it; this object is left
    // empty.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace vekpack

#endif
