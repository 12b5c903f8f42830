// The packer's walk over the paths it is given: each path and, for a
// directory, everything below it in name order, a directory before its
// contents. Only one directory's names are held per level, so memory follows
// the depth of the tree, not its size. Below a path given, every entry is
// reached from its directory's descriptor, and no directory is entered
// through a link: a directory swapped for a link while the walk runs (by
// whoever may write in the tree) cannot lead it outside.
#ifndef VEK_TOOLS_TREE_WALK_H
#define VEK_TOOLS_TREE_WALK_H

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>

namespace vekpack {

struct TreeEntry {
    std::string path;         // for messages
    std::string name;         // the stored name: relative, backslashes between directories
    struct stat st;           // of the entry itself, a link not followed
    std::string link_target;  // symbolic links
    std::string comment;
    int parent = AT_FDCWD;    // its directory, open while it is visited: open it with openat
    std::string leaf;         // its name in parent
};

struct TreeWalk {
    std::function<void(const TreeEntry &)> visit;
    // A path left out, with the reason; the walk goes on.
    std::function<void(const std::string &path, const std::string &reason)> left_out;
    // Never visited (the archive being written).
    dev_t skip_dev = 0;
    ino_t skip_ino = 0;
};

// Why an entry is left out that is no longer what the walk looked at.
constexpr const char *kChanged = "changed into something else while being packed";

// The stored name of a path given on the command line ("" for "." or "/").
std::string stored_name(const std::string &path);

// Why the format cannot hold this entry faithfully, or "".
std::string unstorable(const TreeEntry &entry);

void walk_tree(const std::string &path, const std::string &comment, const TreeWalk &walk);

}  // namespace vekpack

#endif
