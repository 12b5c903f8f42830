// Destination names, files and directories, the overwrite question and the
// break key.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "decoder_fixture.h"

using namespace vektest;
namespace fs = std::filesystem;

namespace {

// Standard input from a pipe holding the given text, for the time of a test.
class StdinText {
public:
    // Saves the current standard input with dup, fills a fresh pipe with the whole text, then puts
    // the pipe's read end in its place. All of the text is written before anything reads, so it
    // has to fit in the pipe's buffer; a longer text would block here.
    explicit StdinText(const std::string &text)
    {
        saved_ = dup(STDIN_FILENO);
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("pipe");
        if (write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write");
        // Closing the write end is what lets a reader reach end of input once the text is used up.
        // The overwrite question takes that end of input as Cancel.
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
    }
    // Puts the saved descriptor back onto standard input and closes the copy, so later tests read
    // the real input again.
    ~StdinText()
    {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// The destination buffer holds the whole stored name plus a terminator. With nopath 1 only the
// part after the last backslash is kept, as the cases below show.
std::string converted(const std::string &stored, int nopath)
{
    set_member_head(0, 0, 0, 10, stored);
    std::vector<char> dest(stored.size() + 1);
    return vek_fname(dest.data(), t_fhead, nopath);
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_reader();
    }

    // Joins a relative path onto this test's temporary directory.
    std::string at(const std::string &rel) const { return (dir_ / rel).string(); }

    // create_dest_file with the answers typed; returns the descriptor and
    // keeps what was printed on both streams.
    int create(const std::string &rel, int attributes = 0, const std::string &typed = "")
    {
        // The pipe stays in place for the whole call, so any prompt in create_dest_file reads the
        // typed answers.
        StdinText in(typed);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int fd = create_dest_file(at(rel).c_str(), attributes);
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        // Writing "new" into any file that was created lets tests tell a replaced file from one
        // left holding "old".
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "new", 3), 3);
            close(fd);
        }
        return fd;
    }

    // temp_ must be declared before dir_, because dir_ is initialised from temp_.path().
    TempDir temp_{"archive_files"};
    const fs::path dir_ = temp_.path();
    std::string out_, err_;
};

}  // namespace

TEST(Names, StoredNamesBecomeRelativePaths)
{
    start_reader();
    struct Case {
        std::string stored;
        std::string path, name_only;
    };
    // Backslashes become slashes, a NUL ends the name, and leading separators and ".." parts are
    // dropped. The name-only form splits only at backslashes, so "/etc/passwd" and "../../up/../x"
    // keep their forward slashes.
    const Case cases[] = {
        {"docs\\readme.txt", "docs/readme.txt", "readme.txt"},
        {"plain", "plain", "plain"},
        {std::string("cut\0here", 8), "cut", "cut"},
        {"\\\\abs\\file", "abs/file", "file"},
        {"/etc/passwd", "etc/passwd", "etc/passwd"},
        {"..\\..\\etc\\cron.d\\x", "etc/cron.d/x", "x"},
        {"a\\..\\..\\b", "a/b", "b"},
        {"../../up/../x", "up/x", "up/x"},
        {"a\\b\\..", "a/b", ""},
        {"..", "", ""},
        {"..foo\\...\\f..", "..foo/.../f..", "f.."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(converted(c.stored, 0), c.path) << c.stored;
        EXPECT_EQ(converted(c.stored, 1), c.name_only) << c.stored;
    }
}

TEST(Names, NameEndsAtNameLenOrAtTheEndOfHead)
{
    start_reader();
    set_member_head(0, 0, 0, 10, "abcdef");
    // With name_len 3 and no terminator in the head, only "abc" is taken. Then the head is filled
    // with 'q' so that nothing ends the name early.
    t_fhead->name_len = 3;  // no terminator in head: "def" follows
    char dest[16];
    EXPECT_STREQ(vek_fname(dest, t_fhead, 0), "abc");

    std::memset(head, 'q', sizeof head);
    t_fhead->name_len = 65535;  // runs past head: cut at its end
    std::vector<char> big(65536);
    std::string name = vek_fname(big.data(), t_fhead, 0);
    EXPECT_EQ(name.size(), VEK_HEAD_SIZE - offsetof(struct vek_fhead, name));
}

TEST_F(Files, CreatesMissingDirectoriesWithTheirModes)
{
    // With umask set to 0, the created modes show unmasked: 0777 for directories and 0766 for the
    // file.
    mode_t old = umask(0);
    EXPECT_GE(create("a/b/c.txt"), 0);
    umask(old);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(read_file(at("a/b/c.txt")), "new");
    EXPECT_EQ(fs::status(at("a")).permissions(), fs::perms(0777));
    EXPECT_EQ(fs::status(at("a/b")).permissions(), fs::perms(0777));
    EXPECT_EQ(fs::status(at("a/b/c.txt")).permissions(), fs::perms(0766));

    // A directory entry returns -1 even when it succeeds, since there is no file to write.
    EXPECT_EQ(create("d/e", VEK_ATTR_DIRECTORY), -1);
    EXPECT_TRUE(fs::is_directory(at("d/e")));
    EXPECT_EQ(create("d/e", VEK_ATTR_DIRECTORY), -1);  // exists: accepted silently
    EXPECT_EQ(out_, "");
    EXPECT_EQ(f_err, 0);
}

TEST(Paths, LeadingSlashNeverCreatesTheRoot)
{
    start_reader();
    testing::internal::CaptureStdout();
    // None of these paths may print a message or set f_err.
    check_ext_dir("/");
    check_ext_dir("/file");
    check_ext_dir("");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(f_err, 0);
}

TEST_F(Files, DirectoryFailures)
{
    write_file(at("plain"), "x");
    EXPECT_EQ(create("plain", VEK_ATTR_DIRECTORY), -1);
    EXPECT_EQ(out_, "\n    Could not create directory.\n");
    EXPECT_EQ(f_err, 0);

    // A directory failure leaves f_err at ERR_DIRECTORY, and that error stays pending until the
    // test clears it.
    EXPECT_EQ(create("plain/sub/f.txt"), -1);  // a parent is a file
    EXPECT_EQ(out_, "\n    Error while creating directory.\n");
    EXPECT_EQ(f_err, ERR_DIRECTORY);

    // Any pending error stops the creation.
    EXPECT_EQ(create("other.txt"), -1);
    EXPECT_FALSE(fs::exists(at("other.txt")));
    f_err = 0;

    // Parents too long for the working buffer are refused the same way.
    std::string deep(600, 'd');
    EXPECT_EQ(create(deep + "/f.txt"), -1);
    EXPECT_EQ(out_, "\n    Error while creating directory.\n");
    EXPECT_EQ(f_err, ERR_DIRECTORY);
}

TEST_F(Files, FileThatCannotBeCreated)
{
    // A trailing slash cannot name a file. Unlike a directory failure, this leaves f_err at 0.
    EXPECT_LT(create("dir/"), 0);
    EXPECT_EQ(out_, "\n    Could not create destination file.\n");
    EXPECT_EQ(f_err, 0);
}

TEST_F(Files, OverwriteAnswers)
{
    struct Case {
        std::string typed;
        bool replaced;
        int ovrall, err;
        std::string word;
    };
    // Answers ignore case, and unknown keys are skipped ("x1\n Y" still gives Yes). Escape, or
    // running out of input after unknown keys, gives Cancel. The chosen word is echoed on standard
    // error after the question.
    const Case cases[] = {
        {"y", true, 0, 0, "Yes"},
        {"x1\n Y", true, 0, 0, "Yes"},
        {"n", false, 0, 0, "No"},
        {"a", true, 1, 0, "Always"},
        {"C", false, 0, ERR_USER, "Cancel"},
        {"\x1b", false, 0, ERR_USER, "Cancel"},
        {"", false, 0, ERR_USER, "Cancel"},  // end of input
        {"qz", false, 0, ERR_USER, "Cancel"},
    };
    for (const Case &c : cases) {
        // Both flags are reset for each case, because Always and Cancel set them and they would
        // carry over to the next case.
        f_err = 0;
        f_ovrall = 0;
        write_file(at("f.txt"), "old");
        int fd = create("f.txt", 0, c.typed);
        EXPECT_EQ(fd >= 0, c.replaced) << c.typed;
        EXPECT_EQ(read_file(at("f.txt")), c.replaced ? "new" : "old") << c.typed;
        EXPECT_EQ(f_ovrall, c.ovrall) << c.typed;
        EXPECT_EQ(f_err, c.err) << c.typed;
        EXPECT_EQ(err_, "\n Overwrite existing file? (Yes,Always,No,Cancel) " + c.word) << c.typed;
    }
}

TEST_F(Files, AlwaysReplacesLaterFilesWithoutAsking)
{
    write_file(at("one"), "old");
    write_file(at("two"), "old");
    EXPECT_GE(create("one", 0, "a"), 0);
    // The first answer, Always, sets f_ovrall. The empty input that would otherwise mean Cancel is
    // therefore never read, and nothing is printed.
    EXPECT_GE(create("two", 0, ""), 0);  // not asked: no input would mean Cancel
    EXPECT_EQ(err_, "");
    EXPECT_EQ(read_file(at("two")), "new");
}

TEST_F(Files, FileOverADirectory)
{
    fs::create_directory(at("empty"));
    // After a yes, an empty directory is replaced by the file.
    EXPECT_GE(create("empty", 0, "y"), 0);
    EXPECT_EQ(read_file(at("empty")), "new");

    fs::create_directories(at("full/inside"));
    // A directory that still has contents is refused and left as it was.
    EXPECT_EQ(create("full", 0, "y"), -1);
    EXPECT_EQ(out_, "\n    Could not delete file or directory. Access denied.\n");
    EXPECT_TRUE(fs::is_directory(at("full/inside")));
}

TEST(Sys, BreakKeySetsTheUserCode)
{
    start_reader();
    // The handler prints "User break" and sets f_err to ERR_USER. The second raise shows that it
    // is still installed after firing once.
    set_handler();
    testing::internal::CaptureStdout();
    raise(SIGINT);
    raise(SIGINT);  // stays installed
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nUser break\n\nUser break\n");
    EXPECT_EQ(f_err, ERR_USER);
    EXPECT_EQ(cancel(), ERR_USER);
    // Puts back the default SIGINT action and clears f_err, so later tests start clean.
    signal(SIGINT, SIG_DFL);
    f_err = 0;
}

TEST(Sys, BeepWritesTheBell)
{
    testing::internal::CaptureStdout();
    // The bell is the single character "\a" on standard output.
    beep();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\a");
}

// Links on the way are never followed: a link as a parent level counts as a
// directory that cannot be created, and a link put where the file goes is
// replaced, not written through.
TEST_F(Files, LinksAreNeverFollowed)
{
    fs::create_directories(at("outside"));
    write_file(at("outside/kept.txt"), "outside");
    // "d" is a link to a real directory and "f" is a link to a real file, both pointing outside
    // the destination names.
    fs::create_symlink(at("outside"), at("d"));
    fs::create_symlink(at("outside/kept.txt"), at("f"));

    struct Case {
        const char *path;
        int attributes;
        const char *message;
        int f_err_after;
    };
    const Case cases[] = {
        {"d/new.txt", 0, "\n    Error while creating directory.\n", ERR_DIRECTORY},
        {"d/sub/new.txt", 0, "\n    Error while creating directory.\n\n    Error while creating directory.\n",
         ERR_DIRECTORY},
        {"d/kept.txt", 0, "\n    Error while creating directory.\n", ERR_DIRECTORY},
        {"d/newdir", VEK_ATTR_DIRECTORY, "\n    Error while creating directory.\n", ERR_DIRECTORY},
        {"d", VEK_ATTR_DIRECTORY, "\n    Could not create directory.\n", 0},
    };
    for (const Case &c : cases) {
        f_err = 0;
        EXPECT_EQ(create(c.path, c.attributes), -1) << c.path;
        EXPECT_EQ(out_, c.message) << c.path;
        EXPECT_EQ(f_err, c.f_err_after) << c.path;
    }
    f_err = 0;
    // With f_ovrall set, no question is asked, so the replacement of the link can be checked
    // without typed input.
    f_ovrall = 1;
    EXPECT_GE(create("f"), 0);
    EXPECT_FALSE(fs::is_symlink(at("f")));
    EXPECT_EQ(read_file(at("f")), "new");
    EXPECT_EQ(read_file(at("outside/kept.txt")), "outside");
    // The link's target keeps its text, and "outside" still holds only kept.txt, so nothing was
    // written through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(at("outside")), fs::directory_iterator()), 1);
}
