// Destination files and directories of the extracted members.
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

void create_directory(const char *path, bool exists)
{
    struct stat st;
    if (exists) {
        if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
            std::printf("\n    Could not create directory.\n");
    } else if (mkdir(path, kDirMode) != 0) {
        std::printf("\n    Could not create directory.\n");
    }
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

extern "C" void check_ext_dir(const char *path)
{
    char prefix[kPrefixRoom];
    size_t path_len = std::strlen(path);
    size_t prefix_len = 0;
    // The search starts one past the prefix, so a leading slash never makes
    // the root a directory to create.
    while (prefix_len + 1 < path_len) {
        const char *slash = std::strchr(path + prefix_len + 1, '/');
        if (!slash)
            return;
        prefix_len = static_cast<size_t>(slash - path);
        if (prefix_len >= kPrefixRoom) {  // too deep for the working buffer
            directory_error();
            return;
        }
        std::memcpy(prefix, path, prefix_len);
        prefix[prefix_len] = 0;
        if (access(prefix, F_OK) != 0 && mkdir(prefix, kDirMode) != 0)
            directory_error();
    }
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
    check_ext_dir(path);
    if (f_err)
        return -1;

    if (attributes & VEK_ATTR_DIRECTORY) {
        create_directory(path, exists);
        return -1;
    }
    if (exists) {
        if (!ask_overwrite())
            return -1;
        if (ovr_delete(path))
            return -1;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
    if (fd < 0)
        std::printf("\n    Could not create destination file.\n");
    return fd;
}
