// The packer and the extractor as real processes: round trips, comments,
// the overwrite question, the break key, damaged and undecodable members,
// and names that try to leave the destination.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    bool wait_for_stderr(const std::string &text)
    {
        for (int i = 0; i < 1000; i++) {
            if (read_file(err_).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void signal(int sig) { kill(pid_, sig); }

    Outcome finish()
    {
        close_input();
        int status = 0;
        waitpid(pid_, &status, 0);
        Outcome r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read_file(out_);
        r.err = read_file(err_);
        return r;
    }

private:
    pid_t pid_;
    int stdin_ = -1;
    fs::path out_, err_;
};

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
    void SetUp() override
    {
        char pattern[] = "/tmp/archive_roundtrip_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
    }
    void TearDown() override { fs::remove_all(work_); }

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

    fs::path work_;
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
    EXPECT_LT(sizes["solid"] + 140000, sizes["plain"]);

    Outcome list = extract({"-l", (work_ / "plain.vek").string()});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("stored "), std::string::npos);  // the random files
    EXPECT_NE(list.out.find("lz "), std::string::npos);
    EXPECT_NE(list.out.find("src/deep/er/big.txt"), std::string::npos);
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
    const std::string q = "\n Overwrite existing file? (Yes,Always,No,Cancel) ";

    reset();
    Outcome no = extract({"-C", "dest", "a.vek"}, "n\nn\n");
    EXPECT_EQ(no.status, 0);
    EXPECT_EQ(no.err, q + "No\n" + q + "No\n");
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
    EXPECT_EQ(always.err, q + "Always\n");
    EXPECT_NE(content("two"), "mine");

    for (const std::string typed : {"c", ""}) {  // Cancel, and the end of input
        reset();
        Outcome cancelled = extract({"-C", "dest", "a.vek"}, typed);
        EXPECT_EQ(cancelled.status, 3) << typed;
        EXPECT_EQ(cancelled.err, q + "Cancel\n");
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

TEST_F(RoundTrip, NamesNeverLeaveTheDestination)
{
    vekpack::ArchivePlan plan;
    for (const char *name : {"..\\..\\escaped-1", "\\\\escaped-2", "a\\..\\..\\..\\escaped-3", "../../escaped-4",
                             "/tmp/escaped-5", "..\\.."})
        plan.members.push_back({name, bytes_of("payload"), "", false, false, 0});
    plan.members.push_back({"..\\..\\dir-escape", {}, "", true, false, 0});
    std::string archive = put_archive(plan);
    fs::create_directories(work_ / "jail/dest");
    Outcome x = extract({"-C", (work_ / "jail/dest").string(), archive});
    EXPECT_EQ(x.status, 1) << x.out;  // the member without a usable name
    std::set<std::string> top, jail;
    for (auto &e : fs::directory_iterator(work_))
        top.insert(e.path().filename());
    for (auto &e : fs::directory_iterator(work_ / "jail"))
        jail.insert(e.path().filename());
    EXPECT_EQ(top, (std::set<std::string>{"a.vek", "jail", "child.out", "child.err"}));
    EXPECT_EQ(jail, std::set<std::string>{"dest"});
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
    };
    for (const Patch &p : patches) {
        Bytes archive(vekpack::kMagic, vekpack::kMagic + 4);
        vekpack::append_record(archive, vekpack::main_head(false, ""));
        vekpack::StreamEncoder encoder;
        for (const char *name : {"before", p.name, "after"}) {
            vekpack::MemberRecord rec =
                vekpack::member_record({name, text_bytes(3000, 9), "", false, false, 0}, encoder, false);
            if (std::string(name) == p.name)
                rec.head[p.offset] = p.value;
            vekpack::append_record(archive, rec.head);
            archive.insert(archive.end(), rec.packed.begin(), rec.packed.end());
        }
        write_file(work_ / "a.vek", archive);
        Outcome t = extract({"-t", (work_ / "a.vek").string()});
        EXPECT_EQ(t.status, 1) << p.name;
        EXPECT_EQ(t.out, std::string("Testing before OK\nTesting ") + p.name + p.message + "\nTesting after OK\n");
    }
}

TEST_F(RoundTrip, DamagedArchives)
{
    make_tree();
    fs::current_path(work_);
    ASSERT_EQ(pack({"a.vek", "src/text.txt"}).status, 0);
    std::string bytes = read_file(work_ / "a.vek");

    write_file(work_ / "cut.vek", Bytes(bytes.begin(), bytes.end() - 100));
    EXPECT_EQ(extract({"-t", "cut.vek"}).status, 2);
    EXPECT_EQ(extract({"-l", "cut.vek"}).status, 2);

    Bytes flipped(bytes.begin(), bytes.end());
    flipped[30] ^= 1;  // inside the main header
    write_file(work_ / "flipped.vek", flipped);
    Outcome r = extract({"-t", "flipped.vek"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("damaged archive"), std::string::npos);

    Bytes data_flip(bytes.begin(), bytes.end());
    data_flip[data_flip.size() - 50] ^= 0x10;  // inside the packed data
    write_file(work_ / "data.vek", data_flip);
    Outcome d = extract({"-t", "data.vek"});
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.out.find("CRC error"), std::string::npos);

    EXPECT_EQ(extract({"-q", "a.vek"}).status, 4);
    EXPECT_EQ(extract({"-t", "missing.vek"}).status, 2);
}
