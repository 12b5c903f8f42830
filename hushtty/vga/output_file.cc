#include "vga/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ends the attempt: the temporary file goes, errno stays the first failure's.
bool discard(const std::string &temp, int reason)
{
    unlink(temp.c_str());
    errno = reason;
    return false;
}

}  // namespace

bool write_output_file(const char *path, const std::function<bool(FILE *)> &write)
{
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkstemp makes the file for its owner only; an output gets the mode any
    // new file of the process gets.
    const mode_t mask = umask(0);
    umask(mask);
    FILE *file = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        const int reason = errno;
        close(fd);
        return discard(temp, reason);
    }
    bool written = write(file) && std::fflush(file) == 0;
    int reason = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (!written)
        return discard(temp, reason);
    if (std::rename(temp.c_str(), path) != 0)
        return discard(temp, errno);
    return true;
}

bool write_output_bytes(const char *path, const void *data, size_t size)
{
    return write_output_file(path, [data, size](FILE *file) {
        return std::fwrite(data, 1, size, file) == size;
    });
}
