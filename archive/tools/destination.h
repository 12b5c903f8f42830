// Where vekx puts members: everything is created beneath one directory,
// through descriptors, and no symbolic link on the way is ever followed.
#ifndef VEK_TOOLS_DESTINATION_H
#define VEK_TOOLS_DESTINATION_H

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container.h"
#include "fd.h"

namespace vekpack {

// Signals that end vekx from outside, or once the reader of its output is
// gone (SIGPIPE; the break key is the modules' own): the file being written
// is removed first, then the signal ends the process as it would have.
// Blocked on every thread but the one that writes files.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
void remove_partial_on_signals();

enum class Existing { Nothing, Directory, Other, Itself };  // Itself: the destination

// A file being written; its parent stays open so that a failed member can be
// removed by name even if the path changed meanwhile.
struct OpenFile {
    std::shared_ptr<const Fd> parent;
    std::string leaf;
    Fd fd;
};

class Destination {
public:
    // root: an open directory; keep_modes: root restores every stored bit,
    // others get the permission bits less umask.
    Destination(Fd root, bool keep_all_bits, mode_t umask);

    // Why the last call failed ("Permission denied", "d is a symbolic link ...").
    const std::string &reason() const { return reason_; }

    // What is at path now (links are Other). Failed when the path cannot be
    // reached; reason() says why.
    bool existing(const std::string &path, Existing &what);
    // A new file at path. With replace, an existing file, link or empty
    // directory there is replaced; without, it is left alone and the answer
    // is Exists.
    enum class Created { Made, Exists, Failed };
    Created create_file(const std::string &path, OpenFile &out, bool replace);
    // Sets the bits and times of a complete file and closes it.
    bool finish_file(OpenFile &file, const MemberMeta &meta);
    // Removes a file that could not be written whole.
    void remove_partial(OpenFile &file);
    bool make_directory(const std::string &path, const MemberMeta &meta);
    bool make_symlink(const std::string &path, const std::string &target, const MemberMeta &meta);
    // Bits and times of the directory members, deepest first, after their
    // contents are in place. Returns the paths that failed, with reasons.
    std::vector<std::string> finish_directories();

private:
    struct DirectoryLater {
        std::string path;
        MemberMeta meta;
    };

    // The directory holding path's last component (created when missing) and
    // that component; "" for the root itself.
    bool open_parent(const std::string &path, bool create, std::shared_ptr<const Fd> &parent, std::string &leaf);
    bool walk(const std::string &dir, bool create, Fd &out);
    bool clear_leaf(int parent, const std::string &leaf);
    void forget_folder();
    bool fail(const std::string &reason);
    bool fail_errno(int err);
    mode_t mode_of(const MemberMeta &meta) const;

    Fd root_;
    bool keep_all_bits_;
    mode_t umask_;
    std::string reason_;
    int walk_errno_ = 0;
    std::vector<DirectoryLater> directories_;
    // The folder the last walk reached, kept for the next members in the same
    // folder (an archive lists a folder's files one after the other). The
    // path keeps naming that folder: an extraction changes what a folder path
    // names only by removing a folder, and clear_leaf forgets this one then.
    std::string folder_path_;
    std::shared_ptr<const Fd> folder_;
};

}  // namespace vekpack

#endif
