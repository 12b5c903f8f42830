// vekx: lists, tests and extracts archives of the project's container.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "destination.h"
#include "escape.h"
#include "extract.h"
#include "packed_source.h"
#include "vek.h"

namespace {

constexpr int kExitUsage = 4;

void usage(std::FILE *to)
{
    std::fputs("usage: vekx [-l | -t | -x | -e] [-o] [-C DIR] ARCHIVE\n"
               "  -l  list the members\n"
               "  -t  test the members (decompress and check the CRC)\n"
               "  -x  extract with the stored paths (the default)\n"
               "  -e  extract without paths, every member into one directory\n"
               "  -o  overwrite existing files without asking\n"
               "  -C DIR  extract into DIR\n",
               to);
}

bool parse_options(int argc, char **argv, vekpack::ExtractOptions &options, const char *&directory)
{
    int opt;
    // Later mode letters override earlier ones, and -x and -e also set or clear nopath, so "-e -x"
    // extracts with paths.
    while ((opt = getopt(argc, argv, "ltxeoC:h")) != -1) {
        switch (opt) {
        case 'l': options.mode = vekpack::ExtractMode::List; break;
        case 't': options.mode = vekpack::ExtractMode::Test; break;
        case 'x': options.mode = vekpack::ExtractMode::Extract; options.nopath = false; break;
        case 'e': options.mode = vekpack::ExtractMode::Extract; options.nopath = true; break;
        case 'o': options.overwrite_all = true; break;
        case 'C': directory = optarg; break;
        case 'h': usage(stdout); std::exit(vekpack::kExtractOk);
        default: return false;
        }
    }
    // Exactly one operand, the archive, must remain after the options.
    if (optind + 1 != argc)
        return false;
    options.archive_name = argv[optind];
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    vekpack::ExtractOptions options;
    // The directory is opened only for extraction, so -C has no effect with -l or -t.
    const char *directory = ".";
    if (!parse_options(argc, argv, options, directory)) {
        usage(stderr);
        return kExitUsage;
    }
    std::FILE *file = std::fopen(options.archive_name.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "vekx: %s: %s\n", vekpack::escaped(options.archive_name).c_str(), std::strerror(errno));
        return vekpack::kExtractDamaged;
    }
    // The decoder takes the archive 4 KiB at a time: a larger buffer reads it
    // in fewer calls (the C library sizes a buffer of its own by the block).
    static char archive_buffer[256 * 1024];
    // setvbuf must come before any other operation on the stream, hence right after fopen. The
    // buffer is static, so it outlives the stream until fclose.
    std::setvbuf(file, archive_buffer, _IOFBF, sizeof archive_buffer);
    if (options.mode == vekpack::ExtractMode::Extract) {
        // The destination is opened once as a directory descriptor, so a missing path, or one that
        // is not a directory, fails before any member is read.
        options.destination = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (options.destination < 0) {
            std::fprintf(stderr, "vekx: %s: %s\n", vekpack::escaped(directory).c_str(), std::strerror(errno));
            std::fclose(file);
            return vekpack::kExtractDamaged;
        }
    }
    options.progress = true;

    // reader_setup allocates buf_rd and points the head pointers before the decoder setup and the
    // extraction run.
    vekpack::reader_setup();
    make_crctable();
    dcpr_init();
    set_handler();
    vekpack::remove_partial_on_signals();

    // The archive is closed whatever the outcome, and the extraction's status becomes the exit
    // code.
    int status = vekpack::extract_archive(file, options);
    std::fclose(file);
    return status;
}
