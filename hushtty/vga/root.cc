#include "vga/layer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool environment_trusted()
{
    return getuid() == geteuid() && getgid() == getegid() && getauxval(AT_SECURE) == 0;
}

namespace {

// Effective user id 0 for the life of the object when the saved set-user-ID
// allows it. Console requests need CAP_SYS_TTY_CONFIG; a set-user-ID program
// that runs as its user takes root back just for the request.
class root_for_a_moment {
public:
    root_for_a_moment() : effective_(geteuid()), raised_(effective_ != 0 && seteuid(0) == 0) {}
    ~root_for_a_moment()
    {
        const int saved_errno = errno;
        if (raised_ && seteuid(effective_) != 0)
            _exit(255);
        errno = saved_errno;
    }
    root_for_a_moment(const root_for_a_moment &) = delete;
    root_for_a_moment &operator=(const root_for_a_moment &) = delete;

private:
    uid_t effective_;
    bool raised_;
};

}  // namespace

int ioctl_as_root(int fd, unsigned long request, unsigned long arg)
{
    root_for_a_moment root;
    return ioctl(fd, request, arg);
}

int reopened_ioctl_as_root(const char *path, unsigned long request, unsigned long arg)
{
    root_for_a_moment root;
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int result = ioctl(fd, request, arg);
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return result;
}
