// The configuration reader: the grammar table, reading from a file, and the
// table it leaves after a syntax error.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "child_process.h"
#include "config_cases.h"
#include "ringsm.h"

namespace {

std::string options_seen;
std::vector<int> option_lines;

int record_option(int letter, const char *argument, int lineno)
{
    options_seen += std::string(1, static_cast<char>(letter)) + "=" + argument + ";";
    option_lines.push_back(lineno);
    return 1;
}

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
        if (seqs[i].command != nullptr)
            text += " '" + std::string(seqs[i].command) + "'";
    }
    return text;
}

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

    EXPECT_EQ(ringsm_read_config((dir.path() + "/missing.conf").c_str(), record_option), RINGSM_CANNOT_OPEN);
    EXPECT_EQ(num_seqs, 0);
}

TEST(ConfigReader, ReloadReplacesTheWholeTable)
{
    ASSERT_EQ(read_text("R 1: a\nR 2: b\n"), 0);
    ringsm_free();
    ASSERT_EQ(read_text("R 3: c\n"), 0);
    EXPECT_EQ(describe_table(), "R F3-3 'c'");
    ringsm_free();
}

}  // namespace
