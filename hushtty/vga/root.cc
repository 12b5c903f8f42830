#include "vga/layer.h"

#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool environment_trusted()
{
    return getuid() == geteuid() && getgid() == getegid() && getauxval(AT_SECURE) == 0;
}

int ioctl_as_root(int fd, unsigned long request, unsigned long arg)
{
    // Console requests need CAP_SYS_TTY_CONFIG; a set-user-ID program that runs
    // as its user takes root back just for the request.
    const uid_t effective = geteuid();
    const bool raised = effective != 0 && seteuid(0) == 0;
    const int result = ioctl(fd, request, arg);
    if (raised && seteuid(effective) != 0)
        _exit(255);
    return result;
}
