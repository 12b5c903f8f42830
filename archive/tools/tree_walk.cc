/*
 * Walks each given path depth first. For each entry it calls fstatat without following links,
 * reads a link's target, checks that the format can store the entry, and calls visit. For a
 * directory it then reads the sorted names and recurses into each one through the directory's own
 * descriptor. Every failure goes to left_out with a reason, and the walk goes on with the next
 * entry. A directory's descriptor stays open across the loop over its children, so each child's
 * parent is valid while it is visited, and the number of open descriptors follows the depth.
 */
#include "tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "container.h"
#include "fd.h"

namespace vekpack {

namespace {

bool read_link(TreeEntry &entry, std::string &why)
{
    // Two bytes beyond the longest target let n exceed kMaxLinkTarget, so a longer target is kept
    // as a too-long one rather than silently cut, and unstorable then rejects it.
    std::vector<char> buf(kMaxLinkTarget + 2);
    ssize_t n = readlinkat(entry.parent, entry.leaf.c_str(), buf.data(), buf.size());
    if (n < 0) {
        why = errno == EINVAL ? kChanged : std::strerror(errno);  // no longer a link
        return false;
    }
    entry.link_target.assign(buf.data(), static_cast<size_t>(n));
    return true;
}

// The directory entry was a directory when it was looked at; it is opened
// only if it still is that directory, never through a link.
bool open_directory(const TreeEntry &entry, Fd &out, std::string &why)
{
    out = Fd(openat(entry.parent, entry.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now;
    if (!out) {
        why = errno == ELOOP || errno == ENOTDIR ? kChanged : std::strerror(errno);
        return false;
    }
    // The inode check catches a different directory moved into place between the fstatat and the
    // openat.
    if (fstat(out.get(), &now) != 0 || now.st_dev != entry.st.st_dev || now.st_ino != entry.st.st_ino) {
        why = kChanged;
        return false;
    }
    return true;
}

bool list_directory(const Fd &directory, std::vector<std::string> &names, std::string &why)
{
    // closedir closes the descriptor that fdopendir was given, so a duplicate is used and
    // directory stays open for the children's openat calls.
    int own = fcntl(directory.get(), F_DUPFD_CLOEXEC, 0);
    DIR *dir = own < 0 ? nullptr : fdopendir(own);
    if (!dir) {
        why = std::strerror(errno);
        if (own >= 0)
            close(own);
        return false;
    }
    // readdir returns null both at the end and on error; errno, zeroed first, tells the two apart.
    errno = 0;
    while (struct dirent *e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    int err = errno;
    closedir(dir);
    if (err != 0) {
        why = std::strerror(err);
        return false;
    }
    // Names are sorted as bytes, so "B" comes before "a".
    std::sort(names.begin(), names.end());
    return true;
}

void walk_entry(int parent, const std::string &leaf, const std::string &path, const std::string &name,
                const std::string &comment, const TreeWalk &walk)
{
    TreeEntry entry;
    entry.path = path;
    entry.name = name;
    entry.comment = comment;
    entry.parent = parent;
    entry.leaf = leaf;
    if (fstatat(parent, leaf.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0)
        return walk.left_out(path, std::strerror(errno));
    // The archive's own temporary file is skipped without any left-out message.
    if (entry.st.st_dev == walk.skip_dev && entry.st.st_ino == walk.skip_ino)
        return;
    std::string why;
    if (S_ISLNK(entry.st.st_mode) && !read_link(entry, why))
        return walk.left_out(path, why);
    // An empty name comes from "." or "/" on the command line: its contents are walked, but no
    // member is made for it.
    if (!name.empty()) {
        why = unstorable(entry);
        if (!why.empty())
            return walk.left_out(path, why);
        walk.visit(entry);
    }
    if (!S_ISDIR(entry.st.st_mode))
        return;
    Fd directory;
    std::vector<std::string> names;
    if (!open_directory(entry, directory, why) || !list_directory(directory, names, why))
        return walk.left_out(path, why);
    // For example, "/" stays "/", so a child "etc" gives "/etc" and not "//etc", while "src" gives
    // "src/x".
    std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    for (const std::string &child : names)
        walk_entry(directory.get(), child, prefix + child, name.empty() ? child : name + "\\" + child, "", walk);
}

}  // namespace

// Empty, "." and ".." components are dropped and the rest are joined with backslashes:
// "./a//b/../c" gives "a\b\c".
std::string stored_name(const std::string &path)
{
    std::string name;
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(i, end - i);
        if (!part.empty() && part != "." && part != "..") {
            if (!name.empty())
                name += '\\';
            name += part;
        }
        i = end + 1;
    }
    return name;
}

std::string unstorable(const TreeEntry &entry)
{
    const mode_t type = entry.st.st_mode & S_IFMT;
    if (type != S_IFREG && type != S_IFDIR && type != S_IFLNK)
        return "not a regular file, directory or symbolic link: left out";
    // The stored name separates directories with backslashes; the walk has
    // checked every component but the last.
    std::string base = entry.path.substr(entry.path.find_last_of('/') + 1);
    if (base.find('\\') != std::string::npos)
        return "a name with a backslash cannot be stored: left out";
    if (!name_fits(entry.name.size()))
        return "name too long for the archive (" + std::to_string(entry.name.size()) + " bytes): left out";
    if (type == S_IFREG && static_cast<uint64_t>(entry.st.st_size) > kMaxMemberSize)
        return "2 GiB or larger, more than a member can hold: left out";
    // An empty target is refused as well as an overlong one.
    if (type == S_IFLNK && (entry.link_target.empty() || entry.link_target.size() > kMaxLinkTarget))
        return "link target too long: left out";
    return "";
}

void walk_tree(const std::string &path, const std::string &comment, const TreeWalk &walk)
{
    // A backslash in a component given on the command line would split it.
    for (size_t i = 0; i < path.size(); i++) {
        if (path[i] == '\\')
            return walk.left_out(path, "a name with a backslash cannot be stored: left out");
    }
    // The path itself is the user's: links on the way to it are followed.
    walk_entry(AT_FDCWD, path, path, stored_name(path), comment, walk);
}

}  // namespace vekpack
