#include "destination.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "ending_signals.h"

namespace vekpack {

namespace {

// The file being written, for the handler of the signals that end vekx from
// outside, which may use nothing but async-signal-safe calls. The leaf is
// written only while no parent is set, so the handler never sees it half
// changed (it runs on this thread: the reading thread blocks these signals).
char partial_leaf[NAME_MAX + 1];
std::atomic<int> partial_parent{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void watch_partial(int parent, const std::string &leaf)
{
    if (leaf.size() >= sizeof partial_leaf)
        return;  // longer than a name can be: it was never created
    partial_parent = -1;
    std::memcpy(partial_leaf, leaf.c_str(), leaf.size() + 1);
    partial_parent = parent;
}

void remove_partial_and_die(int sig)
{
    int parent = partial_parent;
    if (parent >= 0)
        unlinkat(parent, partial_leaf, 0);
    die_by(sig);
}

}  // namespace

void remove_partial_on_signals()
{
    catch_unless_ignored(kEndingSignals, remove_partial_and_die);
}

namespace {

// openat2 confined beneath dirfd with no links at all; -1 with ENOSYS where
// the kernel lacks it.
int open_beneath(int dirfd, const std::string &path, int flags)
{
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how));
#else
    (void)dirfd, (void)path, (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

std::vector<std::string> components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(i, end - i);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        i = end + 1;
    }
    return parts;
}

bool is_link(int dirfd, const std::string &name)
{
    struct stat st;
    return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

struct timespec time_of(const MemberMeta &meta)
{
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(meta.mtime);
    t.tv_nsec = static_cast<long>(meta.mtime_ns);
    return t;
}

}  // namespace

Destination::Destination(Fd root, bool keep_all_bits, mode_t umask)
    : root_(std::move(root)), keep_all_bits_(keep_all_bits), umask_(umask)
{
}

bool Destination::fail(const std::string &reason)
{
    reason_ = reason;
    return false;
}

bool Destination::fail_errno(int err)
{
    return fail(std::strerror(err));
}

mode_t Destination::mode_of(const MemberMeta &meta) const
{
    if (keep_all_bits_)
        return meta.mode & 07777;
    return meta.mode & 0777 & ~umask_;
}

// Component by component, each opened with O_NOFOLLOW relative to the one
// before: a link anywhere stops the walk, whatever the kernel offers.
bool Destination::walk(const std::string &dir, bool create, Fd &out)
{
    int fast = open_beneath(root_.get(), dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
    if (fast >= 0) {
        out = Fd(fast);
        return true;
    }
    walk_errno_ = 0;
    Fd current(dup(root_.get()));
    if (!current)
        return fail_errno(errno);
    std::string so_far;
    for (const std::string &part : components(dir)) {
        so_far += so_far.empty() ? part : "/" + part;
        if (part == "..")
            return fail(so_far + " leaves the destination");
        int next = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                return fail(so_far + ": " + std::strerror(errno));
            next = openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int err = errno;
            walk_errno_ = err;
            if (is_link(current.get(), part))
                return fail(so_far + " is a symbolic link, not followed");
            return fail(so_far + ": " + std::strerror(err));
        }
        current = Fd(next);
    }
    out = std::move(current);
    return true;
}

bool Destination::open_parent(const std::string &path, bool create, std::shared_ptr<const Fd> &parent,
                              std::string &leaf)
{
    std::vector<std::string> parts = components(path);
    std::string dir;
    if (parts.empty()) {
        leaf.clear();
        create = false;
    } else {
        leaf = parts.back();
        if (leaf == "..")
            return fail("the name leaves the destination");
        size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            dir = path.substr(0, slash);
    }
    if (!folder_ || dir != folder_path_) {
        Fd reached;
        if (!walk(dir, create, reached))
            return false;
        folder_ = std::make_shared<const Fd>(std::move(reached));
        folder_path_ = dir;
    }
    parent = folder_;
    return true;
}

void Destination::forget_folder()
{
    folder_.reset();
    folder_path_.clear();
}

bool Destination::existing(const std::string &path, Existing &what)
{
    std::shared_ptr<const Fd> parent;
    std::string leaf;
    what = Existing::Nothing;
    if (!open_parent(path, false, parent, leaf))
        return walk_errno_ == ENOENT;  // a missing folder on the way: nothing there yet
    if (leaf.empty()) {
        what = Existing::Itself;
        return true;
    }
    struct stat st;
    if (fstatat(parent->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || fail_errno(errno);
    what = S_ISDIR(st.st_mode) ? Existing::Directory : Existing::Other;
    return true;
}

// Makes room for a new entry named leaf: a file or link is removed, a
// directory only when it is empty.
bool Destination::clear_leaf(int parent, const std::string &leaf)
{
    struct stat st;
    if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || fail_errno(errno);
    if (S_ISDIR(st.st_mode))
        forget_folder();  // the kept folder may be this one, or below it
    if (unlinkat(parent, leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0)
        return fail(S_ISDIR(st.st_mode) && (errno == ENOTEMPTY || errno == EEXIST)
                        ? std::string("a directory that is not empty is in the way")
                        : std::string(std::strerror(errno)));
    return true;
}

Destination::Created Destination::create_file(const std::string &path, OpenFile &out, bool replace)
{
    if (!open_parent(path, true, out.parent, out.leaf))
        return Created::Failed;
    if (out.leaf.empty()) {
        fail_errno(EISDIR);
        return Created::Failed;
    }
    // Private until it is complete; the stored bits come with finish_file.
    // O_EXCL never opens what is there, a link included: whatever is in the
    // way goes first, then the file is made anew.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int parent = out.parent->get();
    int fd = openat(parent, out.leaf.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        if (!replace)
            return Created::Exists;
        if (!clear_leaf(parent, out.leaf))
            return Created::Failed;
        fd = openat(parent, out.leaf.c_str(), flags, 0600);
    }
    if (fd < 0) {
        fail_errno(errno);
        return Created::Failed;
    }
    out.fd = Fd(fd);
    watch_partial(parent, out.leaf);
    return Created::Made;
}

bool Destination::finish_file(OpenFile &file, const MemberMeta &meta)
{
    struct timespec times[2] = {time_of(meta), time_of(meta)};
    bool ok = fchmod(file.fd.get(), mode_of(meta)) == 0 && futimens(file.fd.get(), times) == 0;
    int err = errno;
    int fd = file.fd.release();
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    partial_parent = -1;  // complete, even where its bits or times failed
    return ok || fail_errno(err);
}

void Destination::remove_partial(OpenFile &file)
{
    file.fd = Fd();
    if (file.parent)
        unlinkat(file.parent->get(), file.leaf.c_str(), 0);
    partial_parent = -1;
}

bool Destination::make_directory(const std::string &path, const MemberMeta &meta)
{
    std::shared_ptr<const Fd> parent;
    std::string leaf;
    if (!open_parent(path, true, parent, leaf))
        return false;
    if (leaf.empty())
        return true;  // the destination itself: left as it is
    if (mkdirat(parent->get(), leaf.c_str(), 0777) != 0) {
        int err = errno;
        struct stat st;
        if (err != EEXIST || fstatat(parent->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return fail_errno(err);
        if (S_ISLNK(st.st_mode))
            return fail(path + " is a symbolic link, not followed");
        if (!S_ISDIR(st.st_mode))
            return fail("a file that is not a directory is in the way");
    }
    directories_.push_back({path, meta});
    return true;
}

bool Destination::make_symlink(const std::string &path, const std::string &target, const MemberMeta &meta)
{
    std::shared_ptr<const Fd> parent;
    std::string leaf;
    if (!open_parent(path, true, parent, leaf))
        return false;
    if (leaf.empty())
        return fail_errno(EISDIR);
    if (!clear_leaf(parent->get(), leaf))
        return false;
    if (symlinkat(target.c_str(), parent->get(), leaf.c_str()) != 0)
        return fail_errno(errno);
    struct timespec times[2] = {time_of(meta), time_of(meta)};
    if (utimensat(parent->get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_errno(errno);
    return true;
}

std::vector<std::string> Destination::finish_directories()
{
    std::vector<std::string> failed;
    for (auto it = directories_.rbegin(); it != directories_.rend(); ++it) {
        Fd dir;
        if (!walk(it->path, false, dir)) {
            failed.push_back(it->path + ": " + reason_);
            continue;
        }
        struct timespec times[2] = {time_of(it->meta), time_of(it->meta)};
        if (fchmod(dir.get(), mode_of(it->meta)) != 0 || futimens(dir.get(), times) != 0)
            failed.push_back(it->path + ": " + std::strerror(errno));
    }
    directories_.clear();
    return failed;
}

}  // namespace vekpack
