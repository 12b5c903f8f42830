// libFuzzer target: the whole extraction path of vekx on an arbitrary
// archive: container reading, member heads and extensions, decoding, and
// creating directories, files and links under a throw-away destination.
// Anything created outside the destination stops the run.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "extract.h"
#include "packed_source.h"
#include "vek.h"

namespace {

// linux/dirent.h has no such struct for user space; this is the kernel's.
struct linux_dirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

std::string box;          // holds the destination and nothing else
std::string destination;  // box + "/dest"
int box_fd = -1, destination_fd = -1;
std::FILE *discard;

// The box's times are set to this instant once: any entry made, removed or
// renamed beside the destination moves them to the present.
constexpr struct timespec kBoxTime = {1, 0};
struct stat box_at_start;
// On tmpfs a folder's size counts its entries, so an unchanged size says the
// destination is still empty without reading it; elsewhere it is read.
bool sizes_count_entries;
off_t empty_destination_size;
bool needs_rights;  // not root: folders without rights must be opened up to be emptied

// Names in an open directory, read with getdents64 into a buffer on the
// stack: opendir would allocate 32 KiB per call, which dominates a run.
template <typename Visit>
void for_each_entry(int dir, Visit visit)
{
    alignas(8) char buf[4096];
    lseek(dir, 0, SEEK_SET);
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0)
            return;
        for (long at = 0; at < n;) {
            auto *e = reinterpret_cast<struct linux_dirent64 *>(buf + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                visit(e->d_name, e->d_type);
        }
    }
}

// Empties a directory; removal never follows the links the run made, and
// folders the archive left without rights are opened up first (root needs
// no rights). A pass that removed all it saw is the last: a folder left
// with entries it did not see fails to go, which makes its parent look
// again, and the destination itself is looked at again by the next run.
void empty_directory(int dir)
{
    for (;;) {
        bool removed = false, kept = false;
        for_each_entry(dir, [&](const char *name, unsigned char type) {
            bool gone;
            if (type == DT_DIR) {
                if (needs_rights)
                    fchmodat(dir, name, 0700, 0);
                int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    empty_directory(sub);
                    close(sub);
                }
                gone = unlinkat(dir, name, AT_REMOVEDIR) == 0;
            } else {
                gone = unlinkat(dir, name, 0) == 0;
            }
            removed |= gone;
            kept |= !gone;
        });
        if (!kept || !removed)
            return;  // empty, or nothing more can go
    }
}

int count_entries(int dir)
{
    int entries = 0;
    for_each_entry(dir, [&](const char *, unsigned char) { entries++; });
    return entries;
}

// One fstat instead of reading the box: its times, link count and size are
// those of a box holding the destination alone.
bool box_untouched()
{
    struct stat st;
    if (fstat(box_fd, &st) != 0)
        return false;
    bool same = st.st_mtim.tv_sec == kBoxTime.tv_sec && st.st_mtim.tv_nsec == kBoxTime.tv_nsec &&
                st.st_nlink == box_at_start.st_nlink && st.st_size == box_at_start.st_size;
    return same && (sizes_count_entries || count_entries(box_fd) == 1);
}

bool destination_maybe_used()
{
    struct stat st;
    return !sizes_count_entries || fstat(destination_fd, &st) != 0 || st.st_size != empty_destination_size ||
           st.st_nlink != 2;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    discard = std::fopen("/dev/null", "w");
    // A memory-backed folder where there is one: the runs create many files.
    char pattern[] = "/dev/shm/archive_fuzz_extract_XXXXXX";
    char fallback[] = "/tmp/archive_fuzz_extract_XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made)
        made = mkdtemp(fallback);
    if (!made || !discard)
        std::abort();
    box = made;
    destination = box + "/dest";
    mkdir(destination.c_str(), 0700);
    box_fd = open(box.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    destination_fd = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (box_fd < 0 || destination_fd < 0)
        std::abort();
    struct timespec times[2] = {kBoxTime, kBoxTime};
    struct statfs fs;
    struct stat st;
    if (futimens(box_fd, times) != 0 || fstat(box_fd, &box_at_start) != 0 || fstatfs(box_fd, &fs) != 0 ||
        fstat(destination_fd, &st) != 0)
        std::abort();
    sizes_count_entries = fs.f_type == TMPFS_MAGIC;
    needs_rights = geteuid() != 0;
    empty_destination_size = st.st_size;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(box, ec);
    });
    vekpack::reader_setup();
    make_crctable();
    dcpr_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!file)
        return 0;
    vekpack::ExtractOptions options;
    // The mode and path handling vary with the input's length, so that the
    // archive bytes stay exactly what a real archive holds.
    options.mode = size % 5 == 0 ? vekpack::ExtractMode::List : vekpack::ExtractMode::Extract;
    options.nopath = size % 7 == 0;
    options.overwrite_all = true;
    options.archive_name = "fuzz.vek";
    options.errors = discard;
    options.destination = dup(destination_fd);
    // Each archive starts with an empty dictionary position, as in a new process.
    dcpr_frst_file = 1;
    vekpack::extract_archive(file, options);
    std::fclose(file);
    if (!box_untouched())
        __builtin_trap();  // something was created beside the destination
    if (destination_maybe_used())
        empty_directory(destination_fd);
    return 0;
}
