// libFuzzer target: the whole extraction path of vekx on an arbitrary
// archive: container reading, member heads and extensions, decoding, and
// creating directories, files and links under a throw-away destination.
// Anything created outside the destination stops the run.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

std::string box;          // holds the destination and nothing else
std::string destination;  // box + "/dest"
std::FILE *discard;

// Empties the destination; removal never follows the links the run made.
void empty_destination()
{
    std::error_code ec;
    for (auto &e : std::filesystem::directory_iterator(destination, ec)) {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
        std::filesystem::remove_all(e.path(), ec);
    }
}

bool only_destination_in_box()
{
    DIR *dir = opendir(box.c_str());
    int entries = 0;
    while (struct dirent *e = readdir(dir))
        entries += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(dir);
    return entries == 1;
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
    options.destination = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each archive starts with an empty dictionary position, as in a new process.
    dcpr_frst_file = 1;
    vekpack::extract_archive(file, options);
    std::fclose(file);
    if (!only_destination_in_box())
        __builtin_trap();  // something was created beside the destination
    empty_destination();
    return 0;
}
