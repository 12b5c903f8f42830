// The archive reader of vekx: lists, tests or extracts the members of an
// archive, driving the extraction modules in the order they require.
#ifndef VEK_TOOLS_EXTRACT_H
#define VEK_TOOLS_EXTRACT_H

#include <cstdio>
#include <string>

namespace vekpack {

enum ExtractStatus {
    kExtractOk = 0,
    kExtractMemberErrors = 1,  // some member was not listed, tested or extracted whole
    kExtractDamaged = 2,       // the archive cannot be read on
    kExtractBreak = 3,         // the break key, or Cancel at a question
};

enum class ExtractMode { List, Test, Extract };

struct ExtractOptions {
    ExtractMode mode = ExtractMode::Extract;
    bool nopath = false;         // every member into the destination itself
    bool overwrite_all = false;  // replace existing files without asking
    int destination = -1;        // an open directory (extraction); the descriptor is taken over
    std::string archive_name;    // for messages
    bool progress = false;       // a progress line when standard error is a terminal
    std::FILE *errors = stderr;  // where the messages about members and damage go
};

// Reads the archive from file, positioned at its start. The modules must be
// set up (reader_setup, make_crctable, dcpr_init); messages go to standard
// output and standard error.
int extract_archive(std::FILE *file, const ExtractOptions &options);

}  // namespace vekpack

#endif
