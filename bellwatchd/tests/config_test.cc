// The configuration reader: the grammar table, reading from a file, and the
// table it leaves after a syntax error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "child_process.h"
#include "config_cases.h"
#include "ringsm.h"

namespace {

// Filled by record_option during a read and cleared by read_text before each one.
std::string options_seen;
std::vector<int> option_lines;

// The option handler given to the reader. It writes each option in ConfigCase's "letter=argument;"
// form and keeps its line number, and it returns 1 the way handle_option does.
int record_option(int letter, const char *argument, int lineno)
{
    options_seen += std::string(1, static_cast<char>(letter)) + "=" + argument + ";";
    option_lines.push_back(lineno);
    return 1;
}

// Writes the global table out in config_cases' notation: EV_GAP events as G, every other type as
// F, and the command in quotes when there is one.
std::string describe_table()
{
    std::string text;
    for (int i = 0; i < num_seqs; i++) {
        if (i > 0)
            text += " | ";
        text += "R";
        for (int e = 0; e < seqs[i].num_events; e++) {
            const ring_event &ev = seqs[i].event_tab[e];
            text += std::string(ev.type == EV_GAP ? " G" : " F") + std::to_string(ev.min) + "-" + std::to_string(ev.max);
        }
        // A null command is a pattern that names none, as in "R 5 R 7 R".
        if (seqs[i].command != nullptr)
            text += " '" + std::string(seqs[i].command) + "'";
    }
    return text;
}

// Clearing the recorded options and the table first lets each case start empty. fmemopen is given
// text.size(), so bytes after an embedded NUL are read too.
int read_text(const std::string &text)
{
    options_seen.clear();
    option_lines.clear();
    ringsm_free();
    FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (file == nullptr)
        return 999;
    int result = ringsm_read_config_stream(file, record_option);
    fclose(file);
    return result;
}

TEST(ConfigReader, GrammarTable)
{
    for (const ConfigCase &c : config_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_text(c.text), c.result);
        EXPECT_EQ(describe_table(), c.table);
        EXPECT_EQ(options_seen, c.options);
        // A failed read must leave the table freed and its pointer null, not partly built.
        if (c.result < 0) {
            EXPECT_EQ(num_seqs, 0);
            EXPECT_EQ(seqs, nullptr);
        }
    }
    ringsm_free();
}

TEST(ConfigReader, OptionLinesGetTheirLineNumbers)
{
    ASSERT_EQ(read_text("# one\n-a x\n\nR 1: y\n-l 3\n"), 0);
    EXPECT_EQ(option_lines, (std::vector<int>{2, 5}));
    ringsm_free();
}

TEST(ConfigReader, OptionLineWithoutHandlerIsAnError)
{
    const std::string text = "R 1: x\n-l 3\n";
    FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ringsm_read_config_stream(file, nullptr), -2);
    fclose(file);
}

TEST(ConfigReader, ReadsAFileByName)
{
    testproc::TempDir dir("ringsm-config");
    std::string path = dir.path() + "/bellwatchd.conf";
    testproc::write_file(path, "-t 3\nR 2-4 R 6: two rings\nR 9: one ring");
    options_seen.clear();
    EXPECT_EQ(ringsm_read_config(path.c_str(), record_option), 0);
    EXPECT_EQ(describe_table(), "R G2-4 F6-6 'two rings' | R F9-9 'one ring'");
    EXPECT_EQ(options_seen, "t=3;");
    ringsm_free();

    // A file that cannot be opened gives RINGSM_CANNOT_OPEN and loads nothing.
    EXPECT_EQ(ringsm_read_config((dir.path() + "/missing.conf").c_str(), record_option), RINGSM_CANNOT_OPEN);
    EXPECT_EQ(num_seqs, 0);
}

TEST(ConfigReader, OnlyARegularFileIsRead)
{
    testproc::TempDir dir("ringsm-config");
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("bellwatchd.conf", (dir.path() + "/link.conf").c_str()), 0);
    testproc::write_file(dir.path() + "/bellwatchd.conf", "R 1: x\n");
    struct Case {
        std::string path;
        int result;
        int error;
    } const cases[] = {
        {dir.path(), RINGSM_CANNOT_OPEN, EISDIR},
        {fifo, RINGSM_CANNOT_OPEN, EINVAL},  // refused without waiting for a writer
        {"/dev/zero", RINGSM_CANNOT_OPEN, EINVAL},
        {dir.path() + "/link.conf", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Clearing errno first means the errno checked below is the one this call set.
        errno = 0;
        EXPECT_EQ(ringsm_read_config(c.path.c_str(), record_option), c.result);
        if (c.result != 0) {
            EXPECT_EQ(errno, c.error);
        }
        EXPECT_EQ(describe_table(), c.result == 0 ? "R F1-1 'x'" : "");
        ringsm_free();
    }
}

TEST(ConfigReader, ReadErrorIsNoEndOfFile)
{
    testproc::TempDir dir("ringsm-config");
    // The stream opens, but reading it fails. The reader must report that as RINGSM_CANNOT_OPEN
    // and not mistake it for an empty file that parsed cleanly.
    FILE *file = fopen(dir.path().c_str(), "r");  // reading a directory fails with EISDIR
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ringsm_read_config_stream(file, record_option), RINGSM_CANNOT_OPEN);
    fclose(file);
}

// A reload that fails keeps the table loaded before it; one that succeeds
// replaces the whole table.
TEST(ConfigReader, ReloadKeepsTheLastGoodTable)
{
    testproc::TempDir dir("ringsm-config");
    std::string path = dir.path() + "/bellwatchd.conf";
    const std::string good = "R 1: a\nR 2: b\n";
    struct Case {
        const char *name;
        std::function<void()> prepare;
        int result;
        std::string table;
    } const cases[] = {
        {"good file", [&] { testproc::write_file(path, "R 3: c\n"); }, 0, "R F3-3 'c'"},
        {"syntax error", [&] { testproc::write_file(path, "-l 9\nR 3: c\nbogus\n"); }, -3, "R F1-1 'a' | R F2-2 'b'"},
        {"missing file", [&] { unlink(path.c_str()); }, RINGSM_CANNOT_OPEN, "R F1-1 'a' | R F2-2 'b'"},
        {"directory", [&] { mkdir(path.c_str(), 0700); }, RINGSM_CANNOT_OPEN, "R F1-1 'a' | R F2-2 'b'"},
        {"empty file", [&] { testproc::write_file(path, ""); }, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the directory the "directory" case left at the path, so the next case's
        // write_file can create the file there; on a plain file rmdir simply fails.
        rmdir(path.c_str());
        // Each case starts from the same two-pattern table.
        ASSERT_EQ(read_text(good), 0);
        c.prepare();
        // Only a successful read replaces the table. Even an empty file succeeds this way and
        // leaves an empty table, while every failure leaves the table that was loaded before.
        EXPECT_EQ(ringsm_reload_config(path.c_str(), record_option), c.result);
        EXPECT_EQ(describe_table(), c.table);
        ringsm_free();
    }
}

}  // namespace
