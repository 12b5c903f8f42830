#include "replacefile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Left-over names of an interrupted run are skipped, never reused.
constexpr int NAME_ATTEMPTS = 100;

std::string temporaryName(const std::string &path, int attempt)
{
    std::string folder = folderOf(path);
    std::string base = path.substr(path.find_last_of('/') + 1);
    return folder + "/." + base + ".tzdial-" + std::to_string(getpid()) + "-" +
           std::to_string(attempt);
}

// The rename itself reaches the disk only with its folder.
void syncFolder(const std::string &folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Renames temporary over path; on failure the temporary is removed and
// errno is the rename's.
ReplaceOutcome putInPlace(const std::string &temporary, const char *path)
{
    if (rename(temporary.c_str(), path) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return REPLACE_MAKE_FAILED;
    }
    syncFolder(folderOf(path));
    return REPLACED;
}

bool writeWhole(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t n = write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing has no errno of its own: the disk is full.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The old file's mode and owner go to the new one, as when it was written
// in place; a failure here is not worth stopping for, the content is what
// matters. The mode comes second because a change of owner clears set-id bits.
void keepModeAndOwner(int fd, const char *path)
{
    struct stat old;
    if (stat(path, &old) != 0 || !S_ISREG(old.st_mode))
        return;
    if (fchown(fd, old.st_uid, old.st_gid) == 0)
        fchmod(fd, old.st_mode & 07777);
}

}  // namespace

std::string folderOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

ReplaceOutcome replaceWithSymlink(const char *target, const char *path)
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::string temporary = temporaryName(path, attempt);
        if (symlink(target, temporary.c_str()) == 0)
            return putInPlace(temporary, path);
        if (errno != EEXIST)
            return REPLACE_MAKE_FAILED;
    }
    errno = EEXIST;
    return REPLACE_MAKE_FAILED;
}

ReplaceOutcome replaceWithContent(const char *path, std::string_view content)
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::string temporary = temporaryName(path, attempt);
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return REPLACE_MAKE_FAILED;
        }
        keepModeAndOwner(fd, path);
        bool written = writeWhole(fd, content) && fsync(fd) == 0;
        int error = written ? 0 : errno;
        if (close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            unlink(temporary.c_str());
            errno = error;
            return REPLACE_WRITE_FAILED;
        }
        return putInPlace(temporary, path);
    }
    errno = EEXIST;
    return REPLACE_MAKE_FAILED;
}
