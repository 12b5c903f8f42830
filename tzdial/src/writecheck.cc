#include "writecheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clockfile.h"
#include "progname.h"
#include "replacefile.h"
#include "timeserver.h"

namespace {

constexpr const char *LOCALTIME_FOLDER = "/etc";

bool refuse(const std::string &path, int error)
{
    fprintf(stderr, "%s: cannot write %s: %s\n", progName, path.c_str(), strerror(error));
    return false;
}

// New entries can be made in folder (its file system may be read-only, the
// folder missing or not a folder at all).
bool folderWritable(const std::string &folder)
{
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return refuse(folder, errno);
    return true;
}

// A file that is to be replaced by a regular file must not be a folder.
bool notAFolder(const std::string &path)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return refuse(path, EISDIR);
    return true;
}

// The network file is rewritten from its own lines, so it must be readable.
bool readableFile(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(path, errno);
    struct stat info;
    bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    close(fd);
    return folder ? refuse(path, EISDIR) : true;
}

// An immutable or append-only file can be neither replaced nor rewritten,
// whatever its folder allows; a missing file is no obstacle.
bool notPinned(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;
    int attributes = 0;
    bool pinned = ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 &&
                  (attributes & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    close(fd);
    return pinned ? refuse(path, EPERM) : true;
}

bool cronFolderWritable(const char *period)
{
    if (!period)
        return true;
    std::string folder = std::string("/etc/cron.") + period;
    return folderWritable(folder) && notPinned(folder + "/timeresync");
}

}  // namespace

bool finalWritesPossible(const char *period)
{
    std::string clockFile = clockFileToWrite();
    return folderWritable(LOCALTIME_FOLDER) && folderWritable(folderOf(clockFile)) &&
           notAFolder(clockFile) && notPinned(clockFile) && readableFile(NETWORK_FILE) &&
           folderWritable(folderOf(NETWORK_FILE)) && notPinned(NETWORK_FILE) &&
           cronFolderWritable(period);
}
