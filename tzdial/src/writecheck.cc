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
#include "systemrecords.h"
#include "timeserver.h"

namespace {

constexpr const char *LOCALTIME_FOLDER = "/etc";

bool refuse(const std::string &path, const char *reason)
{
    fprintf(stderr, "%s: cannot write %s: %s\n", progName, path.c_str(), reason);
    return false;
}

bool refuse(const std::string &path, int error)
{
    return refuse(path, strerror(error));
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

// A file whose lines are carried over must be a regular file that can be
// read; it is opened without waiting, so a FIFO cannot hold the run.
bool readableRegularFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(path, errno);
    struct stat info;
    int status = fstat(fd, &info);
    int error = errno;
    close(fd);
    if (status != 0)
        return refuse(path, error);
    if (S_ISDIR(info.st_mode))
        return refuse(path, EISDIR);
    return S_ISREG(info.st_mode) ? true : refuse(path, "Not a regular file");
}

// A link that leads nowhere counts as missing when follow is set.
bool exists(const std::string &path, bool follow)
{
    struct stat info;
    return (follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) == 0;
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
    std::string timezoneFile = fileToWrite(TIMEZONE_FILE);
    std::string clockFile = clockFileToWrite();
    std::string adjtimeFile = fileToWrite(ADJTIME_FILE);
    // The zone's name is kept in step only where the system keeps it.
    bool timezoneKept = exists(TIMEZONE_FILE, false);
    return folderWritable(LOCALTIME_FOLDER) &&
           (!timezoneKept || (folderWritable(folderOf(timezoneFile)) &&
                              notAFolder(timezoneFile) && notPinned(timezoneFile))) &&
           folderWritable(folderOf(clockFile)) && notAFolder(clockFile) && notPinned(clockFile) &&
           folderWritable(folderOf(adjtimeFile)) &&
           (!exists(ADJTIME_FILE, true) || readableRegularFile(ADJTIME_FILE)) &&
           notPinned(adjtimeFile) && readableRegularFile(NETWORK_FILE) &&
           folderWritable(folderOf(NETWORK_FILE)) && notPinned(NETWORK_FILE) &&
           cronFolderWritable(period);
}
