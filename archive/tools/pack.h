// The packer's pipeline: walks the inputs and writes the archive member by
// member into a temporary file beside the target, renamed into place when
// everything is written. Memory stays bounded whatever the tree: small
// members of a non-solid archive are compressed on a pool of threads (a
// bounded number of bytes in flight, written in order), larger ones and all
// members of a solid archive are streamed through one encoder and their heads
// patched afterwards.
#ifndef VEK_TOOLS_PACK_H
#define VEK_TOOLS_PACK_H

#include <string>
#include <vector>

namespace vekpack {

enum PackStatus {
    kPackOk = 0,
    kPackLeftOut = 1,  // written, but some paths are missing (each reported)
    kPackFailed = 2,   // no archive written; an older one is left as it was
};

struct PackInput {
    std::string path;
    std::string comment;
};

struct PackOptions {
    std::string archive;
    std::vector<PackInput> inputs;
    std::string comment;
    bool solid = false;
    bool store = false;     // no compression at all
    bool verbose = false;   // name each member on standard output
    bool progress = false;  // a progress line when standard error is a terminal
    int level = 6;          // 1 fastest to 9 smallest
    int threads = 0;        // 0: the number of processors
};

// Messages go to standard error, each naming the path and the reason.
int pack_archive(const PackOptions &options);

}  // namespace vekpack

#endif
