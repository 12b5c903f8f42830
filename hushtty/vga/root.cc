/*
 * Runs open and ioctl calls with effective user id 0, held for the duration of each call by
 * root_for_a_moment. Also decides whether the environment may change settings.
 */
#include "vga/layer.h"
#include "vga/root_for_a_moment.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool environment_trusted()
{
    // AT_SECURE is nonzero when the kernel marked the run as set-id or capability-raised.
    return getuid() == geteuid() && getgid() == getegid() && getauxval(AT_SECURE) == 0;
}

int ioctl_as_root(int fd, unsigned long request, unsigned long arg)
{
    root_for_a_moment root;
    return ioctl(fd, request, arg);
}

int open_as_root(const char *path, int flags)
{
    root_for_a_moment root;
    return open(path, flags);
}

int reopened_ioctl_as_root(const char *path, unsigned long request, unsigned long arg)
{
    root_for_a_moment root;
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int result = ioctl(fd, request, arg);
    // errno from the ioctl is kept across close(). Root is given back only when the function
    // returns.
    const int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return result;
}
