#include "replacefile.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Left-over names of an interrupted run are skipped, never reused.
constexpr int NAME_ATTEMPTS = 100;
constexpr std::string_view TEMPORARY_MARK = ".tzdial-";

std::string baseName(const std::string &path)
{
    return path.substr(path.find_last_of('/') + 1);
}

// ".<name>.tzdial-": what every temporary name for path begins with, in its folder.
std::string temporaryPrefix(const std::string &path)
{
    return "." + baseName(path) + std::string(TEMPORARY_MARK);
}

// "<folder>/.<name>.tzdial-<pid>-<attempt>".
std::string temporaryName(const std::string &path, int attempt)
{
    return folderOf(path) + "/" + temporaryPrefix(path) + std::to_string(getpid()) + "-" +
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

// Copies what is left of from into to; false with errno on a failed read or write.
bool copyWhole(int from, int to)
{
    char buffer[8192];
    for (;;) {
        ssize_t n = read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!writeWhole(to, std::string_view(buffer, static_cast<size_t>(n))))
            return false;
    }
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

// Makes a fresh temporary file for path, lets fill write its content, and
// flushes it to disk.
ReplaceOutcome stageFile(const char *path, NewFileOwner owner, StagedEntry *staged,
                         const std::function<bool(int)> &fill)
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
        if (owner == KEEP_OLD_OWNER)
            keepModeAndOwner(fd, path);
        bool written = fill(fd) && fsync(fd) == 0;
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
        *staged = {temporary, path};
        return REPLACED;
    }
    errno = EEXIST;
    return REPLACE_MAKE_FAILED;
}

bool allDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// The process id in a temporary name that follows prefix ("<pid>-<attempt>"),
// or 0 when the name is not one of ours.
pid_t ownerOfTemporary(std::string_view name, std::string_view prefix)
{
    if (name.substr(0, prefix.size()) != prefix)
        return 0;
    std::string_view rest = name.substr(prefix.size());
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) ||
        !allDigits(rest.substr(dash + 1)) || dash > 9)
        return 0;
    return static_cast<pid_t>(atol(std::string(rest.substr(0, dash)).c_str()));
}

// A run whose temporaries must stay: one that is still going. This run has
// made none yet when it looks, so its own id marks an earlier run's.
bool runStillGoing(pid_t pid)
{
    if (pid == getpid())
        return false;
    return kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

std::string folderOf(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileToWrite(const char *path)
{
    std::string chosen = path;
    if (char *real = realpath(path, nullptr)) {
        struct stat info;
        if (stat(real, &info) == 0 && S_ISREG(info.st_mode))
            chosen = real;
        free(real);
    }
    return chosen;
}

ReplaceOutcome stageSymlink(const char *target, const char *path, StagedEntry *staged)
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        std::string temporary = temporaryName(path, attempt);
        if (symlink(target, temporary.c_str()) == 0) {
            *staged = {temporary, path};
            return REPLACED;
        }
        if (errno != EEXIST)
            return REPLACE_MAKE_FAILED;
    }
    errno = EEXIST;
    return REPLACE_MAKE_FAILED;
}

ReplaceOutcome stageContent(const char *path, std::string_view content, NewFileOwner owner,
                            StagedEntry *staged)
{
    return stageFile(path, owner, staged, [content](int fd) { return writeWhole(fd, content); });
}

ReplaceOutcome stageCopy(const char *source, const char *path, NewFileOwner owner,
                         StagedEntry *staged)
{
    int from = open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
        return REPLACE_WRITE_FAILED;
    struct stat info;
    if (fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(from);
        errno = EINVAL;
        return REPLACE_WRITE_FAILED;
    }
    ReplaceOutcome outcome =
        stageFile(path, owner, staged, [from](int to) { return copyWhole(from, to); });
    int error = errno;
    close(from);
    errno = error;
    return outcome;
}

ReplaceOutcome commitStaged(StagedEntry *staged)
{
    if (rename(staged->temporary.c_str(), staged->path.c_str()) != 0) {
        int error = errno;
        discardStaged(staged);
        errno = error;
        return REPLACE_MAKE_FAILED;
    }
    staged->temporary.clear();
    syncFolder(folderOf(staged->path));
    return REPLACED;
}

void discardStaged(StagedEntry *staged)
{
    if (!staged->temporary.empty()) {
        unlink(staged->temporary.c_str());
        staged->temporary.clear();
    }
}

ReplaceOutcome replaceWithSymlink(const char *target, const char *path)
{
    StagedEntry staged;
    ReplaceOutcome outcome = stageSymlink(target, path, &staged);
    return outcome == REPLACED ? commitStaged(&staged) : outcome;
}

ReplaceOutcome replaceWithContent(const char *path, std::string_view content)
{
    StagedEntry staged;
    ReplaceOutcome outcome = stageContent(path, content, KEEP_OLD_OWNER, &staged);
    return outcome == REPLACED ? commitStaged(&staged) : outcome;
}

void removeLeftoverTemporaries(const char *path)
{
    std::string folder = folderOf(path);
    std::string prefix = temporaryPrefix(path);
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent *entry = readdir(dir)) {
        pid_t pid = ownerOfTemporary(entry->d_name, prefix);
        // unlinkat removes the entry itself, never what a link leads to, and
        // leaves a folder of that name alone.
        if (pid > 0 && !runStillGoing(pid))
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}
