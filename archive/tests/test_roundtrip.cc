// The packer and the extractor as real processes: round trips, comments,
// the overwrite question, the break key, damaged and undecodable members,
// and names that try to leave the destination.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <thread>

#include "container.h"
#include "decoder_fixture.h"

using namespace vektest;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

std::string read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &p, const Bytes &data)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                             static_cast<std::streamsize>(data.size()));
}

// The names in a folder (not below it).
std::set<std::string> names_in(const fs::path &dir)
{
    std::set<std::string> names;
    for (auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename());
    return names;
}

// A started program with standard input on a pipe and its output in files.
class Child {
public:
    Child(const std::vector<std::string> &args, const fs::path &work)
        : out_(work / "child.out"), err_(work / "child.err")
    {
        int in[2];
        if (pipe(in) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // As started from a terminal: a shell running the tests in the
            // background would have these ignored.
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE})
                ::signal(sig, SIG_DFL);
            dup2(in[0], STDIN_FILENO);
            close(in[0]);
            close(in[1]);
            int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, STDOUT_FILENO);
            dup2(e, STDERR_FILENO);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        stdin_ = in[1];
    }

    void type(const std::string &text)
    {
        if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "write to child";
    }
    void close_input()
    {
        if (stdin_ >= 0)
            close(stdin_);
        stdin_ = -1;
    }
    bool wait_for_stderr(const std::string &text) { return wait_for(err_, text); }
    bool wait_for_stdout(const std::string &text) { return wait_for(out_, text); }
    void signal(int sig) { kill(pid_, sig); }
    // Whether the program ends within the time given.
    bool ends_within(std::chrono::milliseconds limit)
    {
        for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(20)) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                ended_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    Outcome finish()
    {
        close_input();
        if (!ended_)
            waitpid(pid_, &status_, 0);
        Outcome r;
        r.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        r.out = read_file(out_);
        r.err = read_file(err_);
        return r;
    }

private:
    static bool wait_for(const fs::path &file, const std::string &text)
    {
        for (int i = 0; i < 1000; i++) {
            if (read_file(file).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    pid_t pid_;
    int status_ = 0;
    bool ended_ = false;
    int stdin_ = -1;
    fs::path out_, err_;
};

// Whether vekpack's temporary file beside archive (a name in dir) appears,
// with at least bytes in it, within 5 s.
bool temp_archive_appears(const fs::path &dir, const std::string &archive, uintmax_t bytes = 0)
{
    for (int i = 0; i < 500; i++) {
        std::error_code ec;  // the file may go between listing and size
        for (auto &e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with("." + archive) && e.file_size(ec) >= bytes && !ec)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Bytes text_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    static const char *const words[] = {"extract ", "member ", "archive ", "solid\n", "dictionary ", "{ }\n"};
    Bytes b;
    while (b.size() < n) {
        const char *w = words[gen() % 6];
        b.insert(b.end(), w, w + std::strlen(w));
        if (gen() % 8 == 0)
            b.push_back(static_cast<uint8_t>('0' + gen() % 10));
    }
    b.resize(n);
    return b;
}

class RoundTrip : public ::testing::Test {
protected:
    Outcome run(const std::vector<std::string> &args, const std::string &typed = "")
    {
        Child child(args, work_);
        child.type(typed);
        return child.finish();
    }
    Outcome pack(std::vector<std::string> args)
    {
        args.insert(args.begin(), VEKPACK_BIN);
        return run(args);
    }
    Outcome extract(std::vector<std::string> args, const std::string &typed = "")
    {
        args.insert(args.begin(), VEKX_BIN);
        return run(args, typed);
    }
    std::string put_archive(const vekpack::ArchivePlan &plan, const std::string &name = "a.vek")
    {
        Bytes bytes = vekpack::build_archive(plan);
        write_file(work_ / name, bytes);
        return (work_ / name).string();
    }

    // a.vek with two small text files, from the work directory.
    int pack_two_texts(const std::string &first, const std::string &second)
    {
        fs::current_path(work_);
        write_file(work_ / first, text_bytes(1000, 5));
        write_file(work_ / second, text_bytes(1000, 6));
        return pack({"a.vek", first, second}).status;
    }

    // Source files of every kind the decoder must get right.
    void make_tree()
    {
        Bytes runs(300000, 0);
        for (size_t i = 100000; i < runs.size(); i++)
            runs[i] = "ab"[i % 2];
        Bytes big = text_bytes(3 << 20, 2);  // packed data well past the refill point
        files_ = {
            {"src/empty", {}},
            {"src/tiny", {'x'}},
            {"src/runs", runs},
            {"src/text.txt", text_bytes(200000, 1)},
            {"src/random.bin", random_bytes(150000, 3)},
            {"src/deep/er/big.txt", big},
            {"src/deep/random-again.bin", random_bytes(150000, 3)},
        };
        for (auto &[name, data] : files_)
            write_file(work_ / name, data);
        fs::create_directories(work_ / "src/empty-dir");
    }

    void expect_tree(const fs::path &root)
    {
        for (auto &[name, data] : files_)
            EXPECT_EQ(read_file(root / name), std::string(data.begin(), data.end())) << name;
        EXPECT_TRUE(fs::is_directory(root / "src/empty-dir"));
    }

    TempDir temp_{"archive_roundtrip"};
    const fs::path work_ = temp_.path();
    std::vector<std::pair<std::string, Bytes>> files_;
};

}  // namespace

TEST_F(RoundTrip, PackExtractCompare)
{
    make_tree();
    fs::current_path(work_);
    struct Variant {
        const char *name;
        std::vector<std::string> options;
    };
    std::map<std::string, uintmax_t> sizes;
    for (const Variant &v : {Variant{"plain", {}}, Variant{"solid", {"-s"}}, Variant{"stored", {"-0"}}}) {
        std::string archive = (work_ / (std::string(v.name) + ".vek")).string();
        std::vector<std::string> args = v.options;
        args.push_back(archive);
        args.push_back("src");
        ASSERT_EQ(pack(args).status, 0) << v.name;

        Outcome test = extract({"-t", archive});
        EXPECT_EQ(test.status, 0) << v.name << test.out;
        EXPECT_EQ(test.out.find("CRC error"), std::string::npos) << v.name;

        fs::path out = work_ / (std::string("out-") + v.name);
        fs::create_directories(out);
        Outcome x = extract({"-C", out.string(), archive});
        EXPECT_EQ(x.status, 0) << v.name << x.out;
        expect_tree(out);
        sizes[v.name] = fs::file_size(archive);
    }
    // The second copy of the random file costs almost nothing in the solid
    // archive: it copies from the first (a stored member).
    EXPECT_LT(sizes["solid"] + 100000, sizes["plain"]);

    Outcome list = extract({"-l", (work_ / "plain.vek").string()});
    EXPECT_EQ(list.status, 0);
    // Size, packed size, ratio, date and time, bits and name; then the totals.
    EXPECT_NE(list.out.find("    150000     150000 100.0%  "), std::string::npos) << list.out;  // stored
    EXPECT_NE(list.out.find("-rw-r--r--  src/deep/er/big.txt\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("  11 members\n"), std::string::npos) << list.out;
}

TEST_F(RoundTrip, ExtractWithoutPaths)
{
    make_tree();
    fs::current_path(work_);
    ASSERT_EQ(pack({"a.vek", "src/deep"}).status, 0);
    fs::create_directories(work_ / "flat");
    Outcome x = extract({"-e", "-C", "flat", "a.vek"});
    EXPECT_EQ(x.status, 0) << x.out;
    EXPECT_EQ(read_file(work_ / "flat/big.txt"), read_file(work_ / "src/deep/er/big.txt"));
    EXPECT_TRUE(fs::exists(work_ / "flat/random-again.bin"));
}

TEST_F(RoundTrip, CommentsAreShown)
{
    fs::current_path(work_);
    write_file(work_ / "f.txt", text_bytes(5000, 4));
    ASSERT_EQ(pack({"-c", "archive comment here", "a.vek", "-m", "member comment", "f.txt"}).status, 0);
    Outcome t = extract({"-t", "a.vek"});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, "Archive comment:\n\narchive comment here\n\nFile comment:\n\nmember comment\n\nTesting f.txt OK\n");
}

TEST_F(RoundTrip, OverwriteQuestion)
{
    ASSERT_EQ(pack_two_texts("src/one", "src/two"), 0);
    fs::create_directories(work_ / "dest/src");
    auto reset = [&] {
        write_file(work_ / "dest/src/one", bytes_of("mine"));
        write_file(work_ / "dest/src/two", bytes_of("mine"));
    };
    auto content = [&](const char *name) { return read_file(work_ / "dest/src" / name); };
    auto q = [](const char *name) { return "\n Overwrite existing file src/" + std::string(name) + "? (Yes,Always,No,Cancel) "; };

    reset();
    Outcome no = extract({"-C", "dest", "a.vek"}, "n\nn\n");
    EXPECT_EQ(no.status, 0);
    EXPECT_EQ(no.err, q("one") + "No\n" + q("two") + "No\n");
    EXPECT_EQ(content("one"), "mine");
    EXPECT_EQ(content("two"), "mine");

    reset();
    Outcome yes_no = extract({"-C", "dest", "a.vek"}, "y\nn\n");
    EXPECT_EQ(yes_no.status, 0);
    EXPECT_NE(content("one"), "mine");
    EXPECT_EQ(content("two"), "mine");

    reset();
    Outcome always = extract({"-C", "dest", "a.vek"}, "a");
    EXPECT_EQ(always.status, 0);
    EXPECT_EQ(always.err, q("one") + "Always\n");
    EXPECT_NE(content("two"), "mine");

    for (const std::string typed : {"c", ""}) {  // Cancel, and the end of input
        reset();
        Outcome cancelled = extract({"-C", "dest", "a.vek"}, typed);
        EXPECT_EQ(cancelled.status, 3) << typed;
        EXPECT_EQ(cancelled.err, q("one") + "Cancel\n");
        EXPECT_EQ(content("one"), "mine");
        EXPECT_EQ(content("two"), "mine");
    }

    reset();
    Outcome forced = extract({"-o", "-C", "dest", "a.vek"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.err, "");
    EXPECT_NE(content("one"), "mine");
}

// The interrupt key while the question waits: the break message, the user
// code, and the extraction stops with its break status.
TEST_F(RoundTrip, BreakKeyStopsTheExtraction)
{
    ASSERT_EQ(pack_two_texts("f.txt", "g.txt"), 0);
    fs::create_directories(work_ / "dest");
    write_file(work_ / "dest/f.txt", bytes_of("mine"));

    Child child({VEKX_BIN, "-C", "dest", "a.vek"}, work_);
    ASSERT_TRUE(child.wait_for_stderr("(Yes,Always,No,Cancel) "));
    child.signal(SIGINT);
    Outcome r = child.finish();
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("\nUser break\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(work_ / "dest/f.txt"), "mine");
    EXPECT_FALSE(fs::exists(work_ / "dest/g.txt"));
}

// An archive read from a pipe whose writer stalls halfway, and vekx ended
// meanwhile: by the break key (its own status), by a quit key, by another
// process or by the reader of its output going away (the signal's). It ends
// at once, without a half-written member.
TEST_F(RoundTrip, EndedWhileTheArchiveStalls)
{
    fs::current_path(work_);
    write_file(work_ / "big.txt", text_bytes(3 << 20, 7));
    write_file(work_ / "next.txt", text_bytes(1000, 8));
    ASSERT_EQ(pack({"-1", "a.vek", "big.txt", "next.txt"}).status, 0);
    std::string archive = read_file(work_ / "a.vek");
    ASSERT_EQ(mkfifo((work_ / "pipe.vek").c_str(), 0600), 0);

    for (auto [sig, status] :
         {std::pair{SIGINT, 3}, {SIGQUIT, 128 + SIGQUIT}, {SIGTERM, 128 + SIGTERM}, {SIGPIPE, 128 + SIGPIPE}}) {
        fs::remove_all(work_ / "dest");
        fs::create_directories(work_ / "dest");
        Child child({VEKX_BIN, "-C", "dest", "pipe.vek"}, work_);
        int pipe_fd = -1;
        for (int i = 0; i < 500 && pipe_fd < 0; i++) {  // until vekx opens its end
            pipe_fd = open((work_ / "pipe.vek").c_str(), O_WRONLY | O_NONBLOCK);
            if (pipe_fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(pipe_fd, 0) << std::strerror(errno);
        fcntl(pipe_fd, F_SETFL, 0);
        size_t half = archive.size() / 2;
        ASSERT_EQ(write(pipe_fd, archive.data(), half), static_cast<ssize_t>(half));
        ASSERT_TRUE(child.wait_for_stdout("Extracting big.txt"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // until the reader waits for more
        ASSERT_TRUE(fs::exists(work_ / "dest/big.txt"));
        child.signal(sig);
        bool ended = child.ends_within(std::chrono::seconds(10));
        close(pipe_fd);  // lets a vekx that still waits end
        Outcome r = child.finish();
        EXPECT_TRUE(ended) << strsignal(sig) << ": vekx waited on the pipe";
        EXPECT_EQ(r.status, status) << strsignal(sig);
        if (sig == SIGINT) {
            EXPECT_NE(r.out.find("\nUser break\n"), std::string::npos) << r.out;
        }
        EXPECT_EQ(r.err, "") << strsignal(sig);
        EXPECT_TRUE(fs::is_empty(work_ / "dest")) << strsignal(sig);
    }
}

TEST_F(RoundTrip, NamesNeverLeaveTheDestination)
{
    vekpack::ArchivePlan plan;
    for (const char *name : {"..\\..\\escaped-1", "\\\\escaped-2", "a\\..\\..\\..\\escaped-3", "../../escaped-4",
                             "/tmp/escaped-5", "..\\.."})
        plan.members.push_back({name, bytes_of("payload"), "", false, false, 0, {}});
    plan.members.push_back({"..\\..\\dir-escape", {}, "", true, false, 0, {}});
    std::string archive = put_archive(plan);
    fs::create_directories(work_ / "jail/dest");
    Outcome x = extract({"-C", (work_ / "jail/dest").string(), archive});
    EXPECT_EQ(x.status, 1) << x.out;  // the member without a usable name
    EXPECT_EQ(names_in(work_), (std::set<std::string>{"a.vek", "jail", "child.out", "child.err"}));
    EXPECT_EQ(names_in(work_ / "jail"), std::set<std::string>{"dest"});
    EXPECT_FALSE(fs::exists("/tmp/escaped-5"));
    for (const char *kept : {"escaped-1", "escaped-2", "a/escaped-3", "escaped-4", "tmp/escaped-5", "dir-escape"})
        EXPECT_TRUE(fs::exists(work_ / "jail/dest" / kept)) << kept;
}

// Members the modules refuse: the message, the member counted as failed, no
// block asked for, and the members around them still extracted.
TEST_F(RoundTrip, UndecodableMembers)
{
    struct Patch {
        const char *name;
        size_t offset;
        uint8_t value;
        const char *message;
    };
    const Patch patches[] = {
        {"encrypted", offsetof(struct vek_fhead, hdr_flags) + 1, HDR_FLAG_PASSWORD >> 8,
         "\nFound passworded file. Decryption not supported.\n"},
        {"unknown-method", offsetof(struct vek_fhead, method), 7,
         "\nFile compressed with unknown method. Decompression not possible.\n"},
        {"big-dictionary", offsetof(struct vek_fhead, method_parm), 11,
         "\nNot enough memory or dictionary of archive too large.\n"},
        {"bad-crc", offsetof(struct vek_fhead, file_crc), 0x55, " failed"},
    };
    for (const Patch &p : patches) {
        Bytes archive(vekpack::kMagic, vekpack::kMagic + 4);
        vekpack::append_record(archive, vekpack::main_head(false, ""));
        vekpack::StreamEncoder encoder;
        for (const char *name : {"before", p.name, "after"}) {
            vekpack::MemberRecord rec =
                vekpack::member_record({name, text_bytes(3000, 9), "", false, false, 0, {}}, encoder, false);
            if (std::string(name) == p.name)
                rec.head[p.offset] = p.value;
            vekpack::append_record(archive, rec.head);
            archive.insert(archive.end(), rec.packed.begin(), rec.packed.end());
        }
        write_file(work_ / "a.vek", archive);
        Outcome t = extract({"-t", (work_ / "a.vek").string()});
        EXPECT_EQ(t.status, 1) << p.name;
        EXPECT_EQ(t.out, std::string("Testing before OK\nTesting ") + p.name + p.message + "\nTesting after OK\n");
        EXPECT_EQ(t.err.rfind(std::string("vekx: ") + p.name + ": ", 0), 0u) << t.err;

        // Extracted: nothing is left of the member, the others are complete.
        fs::remove_all(work_ / "dest");
        fs::create_directories(work_ / "dest");
        Outcome x = extract({"-C", (work_ / "dest").string(), (work_ / "a.vek").string()});
        EXPECT_EQ(x.status, 1) << p.name;
        EXPECT_FALSE(fs::exists(work_ / "dest" / p.name)) << p.name;
        EXPECT_EQ(fs::file_size(work_ / "dest/after"), 3000u) << p.name;
    }
}

namespace {

int shell(const std::string &command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Modes and times of everything under root, links not followed.
std::map<std::string, std::string> stat_tree(const fs::path &root)
{
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        std::string key = e.path().lexically_relative(root).string();
        out[key] = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                   (S_ISLNK(st.st_mode) ? "" : std::to_string(st.st_mtim.tv_nsec));
    }
    return out;
}

void set_time(const fs::path &p, time_t seconds, long ns)
{
    struct timespec t[2] = {{seconds, ns}, {seconds, ns}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace

// Everything a tree holds comes back: bits, times (directories included,
// before 1970 and after 2106), links of every kind, odd names, a member large
// enough to be streamed, in plain, solid, stored and all levels.
TEST_F(RoundTrip, FaithfulTrees)
{
    fs::path src = work_ / "src";
    write_file(src / "private", bytes_of("secret"));
    write_file(src / "tool", bytes_of("#!/bin/sh\n"));
    write_file(src / "locked/inside", bytes_of("in a 0700 folder"));
    write_file(src / "big/streamed.txt", text_bytes(5 << 20, 7));
    write_file(src / "odd/ space and\nnewline", bytes_of("odd"));
    write_file(src / "odd/-dash", bytes_of("dash"));
    write_file(src / "odd/\xc3\xa9t\xc3\xa9", bytes_of("utf-8"));
    write_file(src / "odd/\x1b]0;title\x07", bytes_of("escapes"));
    fs::create_directories(src / "empty/old");
    // A folder part of more than 512 bytes.
    write_file(src / "deep" / std::string(200, 'a') / std::string(200, 'b') / std::string(200, 'c') / "leaf",
               bytes_of("deep"));
    fs::create_symlink("../private", src / "odd/relative");
    fs::create_symlink("/etc/hostname", src / "absolute");
    fs::create_symlink("nowhere/at/all", src / "dangling");
    fs::permissions(src / "private", fs::perms(0600));
    fs::permissions(src / "tool", fs::perms(0755));
    fs::permissions(src / "locked", fs::perms(0700));
    set_time(src / "empty/old", 86400 * 365, 5);
    set_time(src / "empty", -86400 * 365, 0);
    set_time(src / "tool", 5000000000, 123456789);
    set_time(src / "dangling", 1000000000, 0);

    fs::current_path(work_);
    auto expected = stat_tree(src);
    for (const char *option : {"-6", "-s", "-0", "-1", "-9"}) {
        SCOPED_TRACE(option);
        fs::remove_all(work_ / "out");
        fs::create_directories(work_ / "out");
        ASSERT_EQ(pack({option, "a.vek", "src"}).status, 0);
        Outcome x = extract({"-C", "out", "a.vek"});
        EXPECT_EQ(x.status, 0) << x.err;
        EXPECT_EQ(shell("diff -r --no-dereference src out/src"), 0);
        EXPECT_EQ(stat_tree(work_ / "out/src"), expected);
    }
}

// Non-solid members are compressed each on its own: the archive's bytes are
// the same for any number of threads.
TEST_F(RoundTrip, SameBytesForAnyThreadCount)
{
    make_tree();
    for (int i = 0; i < 40; i++)
        write_file(work_ / "src/many" / std::to_string(i), text_bytes(20000 + 1000 * i, i));
    fs::current_path(work_);
    std::string first;
    for (const char *threads : {"1", "2", "3", "4"}) {
        ASSERT_EQ(pack({"-j", threads, "a.vek", "src"}).status, 0);
        std::string bytes = read_file(work_ / "a.vek");
        if (first.empty())
            first = bytes;
        EXPECT_TRUE(bytes == first) << "-j " << threads;
    }
}

// What the format cannot hold faithfully is left out with a warning naming
// it and status 1; the rest is packed.
TEST_F(RoundTrip, UnstorableEntriesAreRefused)
{
    write_file(work_ / "src/fine", bytes_of("fine"));
    write_file(work_ / "src/back\\slash", bytes_of("x"));
    ASSERT_EQ(mkfifo((work_ / "src/fifo").c_str(), 0600), 0);
    fs::create_directories(work_ / "src" / std::string(2100, 'n').substr(0, 255) / std::string(255, 'm') /
                           std::string(255, 'o') / std::string(255, 'p') / std::string(255, 'q') /
                           std::string(255, 'r') / std::string(255, 's') / std::string(255, 't'));
    fs::current_path(work_);
    Outcome r = pack({"a.vek", "src", "missing"});
    EXPECT_EQ(r.status, 1);
    for (const char *named : {"vekpack: src/back\\\\slash: a name with a backslash cannot be stored",
                              "vekpack: src/fifo: not a regular file", "name too long for the archive",
                              "vekpack: missing: No such file or directory"})
        EXPECT_NE(r.err.find(named), std::string::npos) << named << "\n" << r.err;
    Outcome list = extract({"-l", "a.vek"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("src/fine\n"), std::string::npos);
    EXPECT_EQ(list.out.find("slash"), std::string::npos);
}

// Nothing is ever created or written outside the destination, whatever links
// the destination or the archive holds; a member whose path meets a link is
// not extracted, with its name and status 1.
TEST_F(RoundTrip, LinksNeverLeadOutOfTheDestination)
{
    fs::create_directories(work_ / "outside");
    write_file(work_ / "outside/file", bytes_of("outside"));
    vekpack::MemberMeta link_meta{vekpack::MemberKind::Symlink, 0777, 0, 0};
    auto file = [](const char *name) { return vekpack::MemberPlan{name, bytes_of("payload"), "", false, false, 0, {}}; };
    auto link = [&](const char *name, const std::string &target) {
        return vekpack::MemberPlan{name, Bytes(target.begin(), target.end()), "", false, false, 0, link_meta};
    };
    auto folder = [](const char *name) { return vekpack::MemberPlan{name, {}, "", true, false, 0, {}}; };
    struct Case {
        const char *what;
        std::vector<vekpack::MemberPlan> members;
        std::function<void(const fs::path &dest)> prepare;
        int status;
        const char *message;
    };
    std::string outside = (work_ / "outside").string();
    const Case cases[] = {
        {"destination link to a folder outside", {file("d\\b.txt")},
         [&](const fs::path &d) { fs::create_symlink(outside, d / "d"); }, 1,
         "vekx: d/b.txt: d is a symbolic link, not followed\n"},
        {"destination link to a file outside", {file("f")},
         [&](const fs::path &d) { fs::create_symlink(outside + "/file", d / "f"); }, 0, ""},
        {"a link member, then a member below it", {link("d", outside), file("d\\b.txt"), file("d\\file")},
         [](const fs::path &) {}, 1,
         "vekx: d/b.txt: d is a symbolic link, not followed\nvekx: d/file: d is a symbolic link, not followed\n"},
        {"a link member over a file outside", {link("f", outside + "/file"), file("f")}, [](const fs::path &) {}, 0,
         ""},
        // The extractor keeps the folder of one member open for the next: a
        // link put in that folder's place in between must still stop them.
        {"a folder, a link member in its place, then a member below it",
         {folder("d"), file("d\\a"), folder("e"), link("e", outside), file("e\\b.txt"), file("d\\c")},
         [](const fs::path &) {}, 1, "vekx: e/b.txt: e is a symbolic link, not followed\nvekx: e: e is a symbolic link, not followed\n"},
        {"a link member over a folder that holds files, then a member below it",
         {file("d\\a"), link("d", outside), file("d\\b")}, [](const fs::path &) {}, 1,
         "vekx: d: a directory that is not empty is in the way\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::path dest = work_ / "dest";
        fs::remove_all(dest);
        fs::create_directories(dest);
        c.prepare(dest);
        vekpack::ArchivePlan plan;
        plan.members = c.members;
        std::string archive = put_archive(plan);
        Outcome x = extract({"-o", "-C", dest.string(), archive});
        EXPECT_EQ(x.status, c.status);
        EXPECT_EQ(x.err, c.message);
        EXPECT_EQ(read_file(work_ / "outside/file"), "outside");
        EXPECT_EQ(std::distance(fs::directory_iterator(work_ / "outside"), fs::directory_iterator()), 1);
    }
}

// A member that cannot be created or written makes the status 1, with its
// name and the system's reason on standard error.
TEST_F(RoundTrip, FailuresNameTheMember)
{
    vekpack::ArchivePlan plan;
    for (const char *name : {"plain\\b.txt", ".", "ok.txt"})
        plan.members.push_back({name, bytes_of("payload"), "", false, false, 0, {}});
    std::string archive = put_archive(plan);
    fs::create_directories(work_ / "dest");
    write_file(work_ / "dest/plain", bytes_of("a file where a folder should be"));
    Outcome x = extract({"-o", "-C", (work_ / "dest").string(), archive});
    EXPECT_EQ(x.status, 1);
    EXPECT_EQ(x.err, "vekx: plain/b.txt: plain: Not a directory\nvekx: .: Is a directory\n");
    EXPECT_EQ(read_file(work_ / "dest/ok.txt"), "payload");

    // A read-only destination, for a user the permissions apply to.
    fs::create_directories(work_ / "ro");
    fs::permissions(work_, fs::perms(0755));
    fs::permissions(work_ / "ro", fs::perms(0555));
    fs::permissions(archive, fs::perms(0644));
    std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(VEKX_BIN) + " -C " +
                            (work_ / "ro").string() + " " + archive + " >/dev/null 2>" + (work_ / "err").string();
    EXPECT_EQ(shell(as_nobody), 1);
    EXPECT_EQ(read_file(work_ / "err"),
              "vekx: plain/b.txt: plain: Permission denied\nvekx: .: Is a directory\nvekx: ok.txt: Permission denied\n");
}

// Every status 2 comes with one line on standard error saying what and where.
TEST_F(RoundTrip, DamagedArchives)
{
    make_tree();
    fs::current_path(work_);
    ASSERT_EQ(pack({"a.vek", "src/text.txt", "src/tiny"}).status, 0);
    std::string bytes = read_file(work_ / "a.vek");

    write_file(work_ / "cut.vek", Bytes(bytes.begin(), bytes.end() - 100));  // into text.txt's packed data
    fs::create_directories(work_ / "dest");
    for (const char *mode : {"-t", "-l", "-x"}) {
        Outcome r = extract({mode, "-C", "dest", "cut.vek"});
        EXPECT_EQ(r.status, 2) << mode;
        EXPECT_EQ(r.err, "vekx: cut.vek: unexpected end of archive in member src/text.txt\n") << mode;
    }
    EXPECT_FALSE(fs::exists(work_ / "dest/src/text.txt"));  // the partial file is removed

    Bytes flipped(bytes.begin(), bytes.end());
    flipped[20] ^= 1;  // inside the main header
    write_file(work_ / "flipped.vek", flipped);
    Outcome r = extract({"-t", "flipped.vek"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vekx: flipped.vek: damaged main header (head CRC mismatch)\n");

    Bytes data_flip(bytes.begin(), bytes.end());
    data_flip[data_flip.size() - 150] ^= 0x10;  // inside the packed data of text.txt
    write_file(work_ / "data.vek", data_flip);
    Outcome d = extract({"-t", "data.vek"});
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.err.find("vekx: src/text.txt: "), std::string::npos) << d.err;

    Outcome q = extract({"-q", "a.vek"});
    EXPECT_EQ(q.status, 4);
    Outcome missing = extract({"-t", "missing.vek"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "vekx: missing.vek: No such file or directory\n");
}

// A tiny member that claims gigabytes: decoding stops where its packed data
// ends, nothing is written beyond it and nothing is left behind.
TEST_F(RoundTrip, DecompressionBomb)
{
    vekpack::ArchivePlan plan;
    plan.members.push_back({"bomb", Bytes(1000, 'a'), "", false, false, 0, {}});
    plan.members.push_back({"after", bytes_of("after"), "", false, false, 0, {}});
    Bytes archive = vekpack::build_archive(plan);
    for (uint32_t claim : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(claim);
        // Rebuild the first member's head with the claimed size.
        Bytes bombed(vekpack::kMagic, vekpack::kMagic + 4);
        vekpack::append_record(bombed, vekpack::main_head(false, ""));
        vekpack::StreamEncoder encoder;
        for (auto &m : plan.members) {
            vekpack::MemberRecord rec = vekpack::member_record(m, encoder, false);
            if (m.name == "bomb") {
                ASSERT_EQ(rec.head[offsetof(struct vek_fhead, method)], 1);
                std::memcpy(&rec.head[offsetof(struct vek_fhead, orig_size)], &claim, 4);
            }
            vekpack::append_record(bombed, rec.head);
            bombed.insert(bombed.end(), rec.packed.begin(), rec.packed.end());
        }
        EXPECT_LT(bombed.size(), 200u);
        write_file(work_ / "bomb.vek", bombed);
        fs::remove_all(work_ / "dest");
        fs::create_directories(work_ / "dest");
        Outcome x = extract({"-C", (work_ / "dest").string(), (work_ / "bomb.vek").string()});
        EXPECT_EQ(x.status, 1);
        EXPECT_EQ(x.err.rfind("vekx: bomb: damaged", 0), 0u) << x.err;
        EXPECT_FALSE(fs::exists(work_ / "dest/bomb"));
        EXPECT_EQ(read_file(work_ / "dest/after"), "after");
    }
}

// Names and comments reach the terminal with their control characters
// escaped; the comment keeps its own line ends.
TEST_F(RoundTrip, ControlCharactersAreEscaped)
{
    vekpack::ArchivePlan plan;
    plan.comment = "line one\nline \x1b[2Jtwo";
    plan.members.push_back({"ti\x1b]0;owned\x07tle\nx\xc2\x9b", bytes_of("x"), "\x1b[31mred", false, false, 0, {}});
    std::string archive = put_archive(plan);
    for (const char *mode : {"-l", "-t"}) {
        Outcome r = extract({mode, archive});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << mode;
        EXPECT_NE(r.out.find("line one\nline \\033[2Jtwo"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("ti\\033]0;owned\\atle\\nx\\302\\233"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\\033[31mred"), std::string::npos) << r.out;
    }
}

// Archives of the first format (no extension) still read.
TEST_F(RoundTrip, FirstFormatStillReads)
{
    vekpack::ArchivePlan plan;
    plan.version = 1;
    plan.members.push_back({"dir", {}, "", true, false, 1000000000, {}});
    plan.members.push_back({"dir\\f.txt", text_bytes(5000, 3), "", false, false, 1000000000, {}});
    std::string archive = put_archive(plan);
    fs::create_directories(work_ / "dest");
    Outcome x = extract({"-C", (work_ / "dest").string(), archive});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(fs::file_size(work_ / "dest/dir/f.txt"), 5000u);
    struct stat st;
    ASSERT_EQ(stat((work_ / "dest/dir").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

// A full disk: the packer fails with the reason, leaves no temporary file and
// the older archive of the same name as it was. Run in a private mount
// namespace on a small tmpfs.
TEST_F(RoundTrip, FullDiskKeepsTheOlderArchive)
{
    write_file(work_ / "src/random", random_bytes(3 << 20, 4));
    write_file(work_ / "old.vek", bytes_of("the older archive"));
    fs::create_directories(work_ / "disk");
    write_file(work_ / "src/small", bytes_of("small"));
    fs::current_path(work_);
    ASSERT_EQ(pack({"-0", "whole.vek", "src"}).status, 0);
    std::string script = "mount -t tmpfs -o size=1m tmpfs disk && cp old.vek disk/a.vek && " + std::string(VEKPACK_BIN) +
                         " disk/a.vek src 2>err; echo $? >status; cat disk/a.vek >after; ls -A disk >listing; " +
                         "mkdir disk/out && " + VEKX_BIN + " -C disk/out whole.vek >/dev/null 2>x-err; echo $? >x-status;" +
                         " ls -A disk/out/src >x-listing";
    ASSERT_EQ(shell("unshare --mount --propagation private sh -c '" + script + "'"), 0);
    EXPECT_EQ(read_file(work_ / "status"), "2\n");
    EXPECT_EQ(read_file(work_ / "err"), "vekpack: disk/a.vek: No space left on device; no archive written\n");
    EXPECT_EQ(read_file(work_ / "after"), "the older archive");
    EXPECT_EQ(read_file(work_ / "listing"), "a.vek\n");

    // Extracting onto the full disk: the member that does not fit is named
    // and removed, the others are complete.
    EXPECT_EQ(read_file(work_ / "x-status"), "1\n");
    EXPECT_EQ(read_file(work_ / "x-err"), "vekx: src/random: No space left on device\n");
    EXPECT_EQ(read_file(work_ / "x-listing"), "small\n");
}

TEST_F(RoundTrip, WrongThreadCountIsNamed)
{
    fs::current_path(work_);
    write_file(work_ / "f.txt", bytes_of("text"));
    for (const char *count : {"0", "-1", "1025", "99999999999999999999", "4x", "", "\x1b"}) {
        Outcome r = pack({"-j", count, "a.vek", "f.txt"});
        EXPECT_EQ(r.status, 4) << count;
        std::string shown = std::string(count) == "\x1b" ? "\\033" : count;
        EXPECT_EQ(r.err.rfind("vekpack: -j " + shown + ": not a number of threads from 1 to 1024\nusage: ", 0), 0u)
            << r.err;
        EXPECT_FALSE(fs::exists(work_ / "a.vek"));
    }
}

// vekpack ended halfway, by a key, by another process or by the reader of
// its output going away (vekpack -v | head): the signal's status, no
// temporary file left, the older archive as it was.
TEST_F(RoundTrip, EndedPackerLeavesTheOlderArchive)
{
    for (int i = 0; i < 4; i++)
        write_file(work_ / "src" / ("text" + std::to_string(i)), text_bytes(4 << 20, 10 + i));
    for (int i = 0; i < 2000; i++)
        write_file(work_ / "src/small" / std::to_string(i), bytes_of("small"));
    fs::current_path(work_);
    auto expect_only_the_older_archive = [&](const std::string &what) {
        EXPECT_EQ(read_file(work_ / "a.vek"), "the older archive") << what;
        std::set<std::string> names = names_in(work_);
        names.erase("child.out");
        names.erase("child.err");
        EXPECT_EQ(names, (std::set<std::string>{"a.vek", "src"})) << what;
    };

    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        write_file(work_ / "a.vek", bytes_of("the older archive"));
        Child child({VEKPACK_BIN, "-9", "a.vek", "src"}, work_);
        ASSERT_TRUE(temp_archive_appears(work_, "a.vek")) << strsignal(sig);
        child.signal(sig);
        EXPECT_EQ(child.finish().status, 128 + sig) << strsignal(sig);
        expect_only_the_older_archive(strsignal(sig));
    }

    write_file(work_ / "a.vek", bytes_of("the older archive"));
    std::string piped = "env --default-signal=PIPE " + std::string(VEKPACK_BIN) +
                        " -v -0 a.vek src | head -c 1 >/dev/null; echo ${PIPESTATUS[0]} >status";
    ASSERT_EQ(shell("bash -c '" + piped + "'"), 0);
    EXPECT_EQ(read_file(work_ / "status"), std::to_string(128 + SIGPIPE) + "\n");
    fs::remove(work_ / "status");
    expect_only_the_older_archive("vekpack -v | head");
}

// A long file cut short while vekpack reads it piece by piece (at the end
// of a piece and inside one): the member holds what was read, with a
// warning and status 1, and extracts to exactly those bytes.
TEST_F(RoundTrip, LongFileCutShortWhilePackedKeepsWhatWasRead)
{
    const Bytes text = text_bytes(20 << 20, 31);
    fs::current_path(work_);
    for (size_t cut : {size_t{12} << 20, (size_t{12} << 20) + 1000}) {
        SCOPED_TRACE(cut);
        write_file(work_ / "src/long", text);
        fs::remove(work_ / "a.vek");
        fs::remove_all(work_ / "out");
        fs::create_directory(work_ / "out");
        // Once the first piece is written, the file's size was taken long
        // before; and at -9 the pieces take long enough that the reader, held
        // to 8 MiB ahead of them, has not reached 12 MiB yet.
        Child child({VEKPACK_BIN, "-9", "a.vek", "src"}, work_);
        ASSERT_TRUE(temp_archive_appears(work_, "a.vek", 4096));
        ASSERT_EQ(truncate((work_ / "src/long").c_str(), static_cast<off_t>(cut)), 0);
        Outcome packed = child.finish();
        EXPECT_EQ(packed.status, 1);
        EXPECT_NE(packed.err.find("src/long: shrank while being packed; packed as far as it was read"),
                  std::string::npos)
            << packed.err;
        EXPECT_EQ(extract({"-C", "out", "a.vek"}).status, 0);
        EXPECT_TRUE(read_file(work_ / "out/src/long") == std::string(text.begin(), text.begin() + cut));
    }
}

// Extracting onto a disk that fills in the middle of a member, plain and
// solid (where the next member copies from the one that failed): the
// member is named and removed, and the members after it, which fit once it
// is gone, are extracted whole.
TEST_F(RoundTrip, FullDiskLeavesOnlyCompleteFiles)
{
    Bytes text = text_bytes(3 << 20, 8);
    write_file(work_ / "src/a.txt", text);
    write_file(work_ / "src/b.txt", Bytes(text.begin() + (2 << 20), text.begin() + (2 << 20) + 100000));
    write_file(work_ / "src/c.txt", bytes_of("small"));
    fs::create_directories(work_ / "disk");
    fs::current_path(work_);
    for (const char *option : {"-6", "-s"}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(pack({option, "a.vek", "src"}).status, 0);
        std::string script = "mount -t tmpfs -o size=1m tmpfs disk && " + std::string(VEKX_BIN) +
                             " -C disk a.vek >out 2>err; echo $? >status; cp -r disk/src left";
        fs::remove_all(work_ / "left");
        ASSERT_EQ(shell("unshare --mount --propagation private sh -c '" + script + "'"), 0);
        EXPECT_EQ(read_file(work_ / "status"), "1\n");
        EXPECT_EQ(read_file(work_ / "err"), "vekx: src/a.txt: No space left on device\n");
        EXPECT_EQ(read_file(work_ / "out").find("src/a.txt OK"), std::string::npos);
        EXPECT_FALSE(fs::exists(work_ / "left/a.txt"));
        EXPECT_TRUE(read_file(work_ / "left/b.txt") == read_file(work_ / "src/b.txt")) << "b.txt not extracted whole";
        EXPECT_EQ(read_file(work_ / "left/c.txt"), "small");
    }
}

// No thread to be had (here: each thread's stack, sized by the stack limit,
// is larger than the address space allowed): the tools say so and fail as
// on a full disk, with nothing written and the older archive as it was.
// The packer's threads fail from the first, or from the third, when the
// ones started must be ended. AddressSanitizer needs more address space
// than the cap leaves.
#ifndef __SANITIZE_ADDRESS__
TEST_F(RoundTrip, NoThreadFailsCleanly)
{
    write_file(work_ / "src/a.txt", text_bytes(100000, 9));
    write_file(work_ / "a.vek", bytes_of("the older archive"));
    fs::current_path(work_);
    ASSERT_EQ(pack({"whole.vek", "src"}).status, 0);
    fs::create_directories(work_ / "out");
    auto capped = [](const std::string &stack_kib) { return "ulimit -v 1000000 && ulimit -s " + stack_kib + " && "; };
    for (const char *stack_kib : {"2000000", "400000"}) {
        SCOPED_TRACE(stack_kib);
        EXPECT_EQ(shell(capped(stack_kib) + VEKPACK_BIN + " -j 4 a.vek src 2>err; echo $? >status"), 0);
        EXPECT_EQ(read_file(work_ / "status"), "2\n");
        EXPECT_EQ(read_file(work_ / "err"),
                  "vekpack: a.vek: cannot start a thread: Resource temporarily unavailable; no archive written\n");
        EXPECT_EQ(read_file(work_ / "a.vek"), "the older archive");
    }
    EXPECT_EQ(shell(capped("2000000") + VEKX_BIN + " -C out whole.vek >/dev/null 2>err; echo $? >status"), 0);
    EXPECT_EQ(read_file(work_ / "status"), "2\n");
    EXPECT_EQ(read_file(work_ / "err"),
              "vekx: cannot start a thread to read the archive: Resource temporarily unavailable\n");
    EXPECT_TRUE(fs::is_empty(work_ / "out"));
    EXPECT_EQ(names_in(work_), (std::set<std::string>{"a.vek", "child.err", "child.out", "err", "out", "src", "status",
                                                       "whole.vek"}));
}
#endif
