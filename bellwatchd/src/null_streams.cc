#include "null_streams.h"

#include <fcntl.h>
#include <unistd.h>

// Descriptors 0 to 2 point at /dev/null rather than staying closed, so that
// nothing opened later (the log socket, the modem, a command's files) takes
// their numbers and receives what is meant for a standard stream.
void null_standard_streams(int also_close)
{
    for (int fd = 0; fd <= 2; fd++)
        close(fd);
    if (also_close >= 0)
        close(also_close);
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return;
    if (fd != 0) {
        dup2(fd, 0);
        close(fd);
    }
    dup2(0, 1);
    dup2(0, 2);
}
