// vekpack: writes archives of the project's container from files,
// directories and symbolic links.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "compress_pool.h"
#include "escape.h"
#include "pack.h"

namespace {

constexpr int kExitUsage = 4;

void usage(std::FILE *to)
{
    std::fputs("usage: vekpack [-s] [-0 | -1 ... -9] [-j N] [-v] [-c COMMENT] ARCHIVE [-m COMMENT] PATH...\n"
               "  -s  solid archive: members are compressed as one stream\n"
               "  -0  store the members without compressing them\n"
               "  -1 ... -9  compression level: fastest to smallest (default -6)\n"
               "  -j N  compress on N threads (default: the number of processors)\n"
               "  -v  name every member added\n"
               "  -c COMMENT  comment of the archive\n"
               "  -m COMMENT  comment of the member PATH that follows\n",
               to);
}

constexpr long kMostThreadsAsked = 1024;

// Accepts only a whole decimal from 1 to kMostThreadsAsked. An empty text, trailing characters
// such as "8x", an overflow reported by strtol, and "0" are all refused.
bool parse_count(const char *text, int &value)
{
    char *end;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (*text == 0 || *end != 0 || errno != 0 || v < 1 || v > kMostThreadsAsked) {
        std::fprintf(stderr, "vekpack: -j %s: not a number of threads from 1 to %ld\n",
                     vekpack::escaped(text).c_str(), kMostThreadsAsked);
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// Options before the archive's name; false on a wrong command line.
bool parse_options(int argc, char **argv, int &i, vekpack::PackOptions &options)
{
    // A lone "-" is not an option: it ends the options and is taken as the archive's name.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; i++) {
        std::string opt = argv[i];
        if (opt == "-s") {
            options.solid = true;
        } else if (opt == "-0") {
            options.store = true;
        } else if (opt.size() == 2 && opt[1] >= '1' && opt[1] <= '9') {
            options.level = opt[1] - '0';
            options.store = false;
        } else if (opt == "-v") {
            options.verbose = true;
        } else if (opt == "-j" && i + 1 < argc) {
            if (!parse_count(argv[++i], options.threads))
                return false;
        } else if (opt == "-c" && i + 1 < argc) {
            options.comment = argv[++i];
        } else if (opt == "-h" || opt == "--help") {
            usage(stdout);
            std::exit(vekpack::kPackOk);
        } else {
            return false;
        }
    }
    // The archive's name must still follow the options.
    return i < argc;
}

}  // namespace

int main(int argc, char **argv)
{
    vekpack::PackOptions options;
    int i = 1;
    if (!parse_options(argc, argv, i, options)) {
        usage(stderr);
        return kExitUsage;
    }
    options.archive = argv[i++];
    std::string comment;
    // After the archive's name, only -m is recognised; any other word, "-v" included, is a path. A
    // comment applies to the next path alone, and -m given last becomes a path itself.
    for (; i < argc; i++) {
        if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
            comment = argv[++i];
            continue;
        }
        options.inputs.push_back({argv[i], comment});
        comment.clear();
    }
    if (options.inputs.empty()) {
        usage(stderr);
        return kExitUsage;
    }
    // Progress checks for a terminal on its own, so it is turned on here unconditionally.
    options.progress = true;
    vekpack::keep_freed_buffers();
    // Memory that cannot be had ends the run as any failure to write does:
    // with the reason, status 2, and the temporary file removed as the
    // packer is unwound.
    try {
        return vekpack::pack_archive(options);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "vekpack: %s: out of memory; no archive written\n",
                     vekpack::escaped(options.archive).c_str());
        return vekpack::kPackFailed;
    }
}
