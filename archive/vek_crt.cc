// Destination files and directories of the extracted members.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vek.h"

namespace {

constexpr size_t kPrefixRoom = 512;
constexpr mode_t kDirMode = 0777;
constexpr mode_t kFileMode = 0766;

void directory_error()
{
    f_err = ERR_DIRECTORY;
    std::printf("\n    Error while creating directory.\n");
}

// Stored names come from the archive: whatever they say, the result stays
// below the destination directory. Leading slashes, empty components and
// ".." components are dropped.
void make_relative(char *path)
{
    char *out = path;
    const char *in = path;
    while (*in) {
        while (*in == '/')
            in++;
        const char *end = std::strchr(in, '/');
        size_t len = end ? static_cast<size_t>(end - in) : std::strlen(in);
        bool keep = len > 0 && !(len == 2 && in[0] == '.' && in[1] == '.');
        if (keep) {
            if (out != path)
                *out++ = '/';
            std::memmove(out, in, len);
            out += len;
        }
        in += len;
    }
    *out = 0;
}

// Bytes of the name that lie inside the header buffer, when the header is
// the one in head: a name_len that runs past the buffer is cut at its end.
size_t readable_name_bytes(const struct vek_fhead *fhead)
{
    const unsigned char *name = reinterpret_cast<const unsigned char *>(fhead->name);
    size_t len = fhead->name_len;
    if (name >= head && name <= head + VEK_HEAD_SIZE) {
        size_t room = static_cast<size_t>(head + VEK_HEAD_SIZE - name);
        if (len > room)
            len = room;
    }
    return len;
}

bool ask_overwrite()
{
    int answer = VEK_ANSWER_YES;
    if (!f_ovrall) {
        answer = wrask("Overwrite existing file?");
        f_ovrall = answer == VEK_ANSWER_ALWAYS;
        if (answer == VEK_ANSWER_CANCEL)
            f_err = ERR_USER;
    }
    return answer == VEK_ANSWER_YES || f_ovrall;
}

// An existing link is not a directory, whatever it points to.
void create_directory(int dir, const char *leaf, bool exists)
{
    struct stat st;
    if (exists) {
        if (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            std::printf("\n    Could not create directory.\n");
    } else if (mkdirat(dir, leaf, kDirMode) != 0) {
        std::printf("\n    Could not create directory.\n");
    }
}

// A link put in place of the file meanwhile is not followed.
int open_new_file(int dir, const char *leaf)
{
    int fd = openat(dir, leaf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0)
        std::printf("\n    Could not create destination file.\n");
    return fd;
}

// The next level below dir, created when missing; -1 after the message, -2
// for a file in the way (the levels below it give the messages).
int enter_level(int dir, const char *level)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (std::strcmp(level, "..") == 0) {
        directory_error();
        return -1;
    }
    int next = openat(dir, level, kFlags);
    if (next < 0 && errno == ENOENT && mkdirat(dir, level, kDirMode) == 0)
        next = openat(dir, level, kFlags);
    struct stat st;
    if (next < 0 && errno == ENOTDIR && fstatat(dir, level, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode))
        return -2;
    if (next < 0)
        directory_error();
    return next;
}

}  // namespace

extern "C" char *vek_fname(char *dest, struct vek_fhead *fhead, int nopath)
{
    size_t name_len = fhead->name_len;
    size_t readable = readable_name_bytes(fhead);
    size_t n = strnlen(fhead->name, readable);
    std::memcpy(dest, fhead->name, n);
    std::memset(dest + n, 0, name_len + 1 - n);

    if (nopath) {
        char *last = std::strrchr(dest, '\\');
        if (last)
            std::memmove(dest, last + 1, std::strlen(last + 1) + 1);
    } else {
        for (char *p = dest; *p; p++)
            if (*p == '\\')
                *p = '/';
    }
    make_relative(dest);
    return dest;
}

// Walks the directory part of path one level at a time through descriptors,
// creating missing levels. A level that is a symbolic link, or a ".." level,
// is never entered: what lies below it could be anywhere, so it counts as a
// directory that cannot be created, like every level after it. Returns the
// descriptor of the last level (-1 when a level failed) and sets *leaf to the
// last component.
static int walk_parents(const char *path, const char **leaf)
{
    size_t path_len = std::strlen(path);
    size_t prefix_len = 0;
    size_t start = 0;
    int dir = open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool broken = dir < 0;
    *leaf = path;
    // The search starts one past the prefix, so a leading slash never makes
    // the root a directory to create.
    while (prefix_len + 1 < path_len) {
        const char *slash = std::strchr(path + prefix_len + 1, '/');
        if (!slash)
            break;
        prefix_len = static_cast<size_t>(slash - path);
        if (prefix_len >= kPrefixRoom) {  // too deep for the working buffer
            directory_error();
            broken = true;
            break;
        }
        char level[kPrefixRoom];
        size_t level_len = prefix_len - start;
        std::memcpy(level, path + start, level_len);
        level[level_len] = 0;
        start = prefix_len + 1;
        *leaf = path + start;
        if (level_len == 0)
            continue;
        if (broken) {
            directory_error();
            continue;
        }
        int next = enter_level(dir, level);
        close(dir);
        dir = next < 0 ? -1 : next;
        broken = dir < 0;
    }
    if (broken && dir >= 0) {
        close(dir);
        dir = -1;
    }
    return dir;
}

extern "C" void check_ext_dir(const char *path)
{
    const char *leaf;
    int dir = walk_parents(path, &leaf);
    if (dir >= 0)
        close(dir);
}

extern "C" int ovr_delete(const char *path)
{
    if (std::remove(path) == 0 || rmdir(path) == 0)
        return 0;
    std::printf("\n    Could not delete file or directory. Access denied.\n");
    return 1;
}

extern "C" int create_dest_file(const char *path, int attributes)
{
    struct stat st;
    bool exists = lstat(path, &st) == 0;
    const char *leaf;
    int dir = walk_parents(path, &leaf);
    if (f_err || dir < 0) {
        if (dir >= 0)
            close(dir);
        return -1;
    }
    int fd = -1;
    if (attributes & VEK_ATTR_DIRECTORY)
        create_directory(dir, leaf, exists);
    else if (!exists || (ask_overwrite() && !ovr_delete(path)))
        fd = open_new_file(dir, leaf);
    close(dir);
    return fd;
}
