// The configuration grammar as a table, shared by the reader's test and the
// daemon's check-only test. `table` describes the loaded patterns: "R", then
// "G<min>-<max>" per further ring, "F<min>-<max>" for the quiet time and the
// command in quotes; patterns are joined by " | ".
#pragma once

#include <string>
#include <vector>

// One case for the configuration reader: the text it reads, the result it must return, and the
// patterns and option lines it must leave behind.
struct ConfigCase {
    std::string name;
    std::string text;
    // For example, "unknown first character" fails on its third line and so expects -3.
    int result;  // 0, or minus the line in error
    // Empty whenever result is negative, because a failed read leaves no patterns loaded.
    std::string table;
    // The option lines read before a failing line stay in this list, as "options before an error
    // stay applied" shows with a=ring; before its -3.
    std::string options;  // "letter=argument;" per option line, in order
};

inline std::vector<ConfigCase> config_cases()
{
    // "R 1: " is 5 characters, so adding 505 gives 510, the longest line that is accepted.
    std::string long_ok = "R 1: " + std::string(505, 'x');  // 510 characters
    std::string too_long = long_ok + "y";
    const char with_nul[] = "R 1: x\nR 1: echo first\0; touch /tmp/second\nR 2: y\n";
    return {
        {"example", "# rings\n-m /dev/null\n-i 500\nR 10: /usr/local/sbin/on-one-ring\nR 3-8 R 20: /usr/local/sbin/on-two-rings\n",
         0, "R F10-10 '/usr/local/sbin/on-one-ring' | R G3-8 F20-20 '/usr/local/sbin/on-two-rings'",
         "m=/dev/null;i=500;"},
        {"bare R has no steps", "R\n", 0, "R", ""},
        {"R followed by blanks", "R  \n", -1, "", ""},
        {"digit right after R", "R5:cmd\n", 0, "R F5-5 'cmd'", ""},
        {"single number then R", "R 5R 1: x\n", -1, "", ""},
        {"pair then R", "R 5-7R 3: x\n", 0, "R G5-7 F3-3 'x'", ""},
        {"colon ends the line", "R 5:\n", 0, "R F5-5 ''", ""},
        {"reversed window", "R 9-3 R 1: x\n", 0, "R G9-3 F1-1 'x'", ""},
        {"final range", "R 3-8: x\n", 0, "R F3-8 'x'", ""},
        {"no command", "R 5 R 7 R\n", 0, "R G5-5 G7-7", ""},
        {"blanks after the last R", "R 5 R \n", -1, "", ""},
        {"dash without a digit", "R 5- R 1: x\n", -1, "", ""},
        {"number at the end of the line", "R 5\n", -1, "", ""},
        {"other character after a window", "R 5 x: c\n", -1, "", ""},
        {"tabs and inner blanks", "\tR\t2 \tR 4 :\t cmd  with  blanks  \n", 0, "R G2-2 F4-4 'cmd  with  blanks  '", ""},
        {"comments and blank lines", "   # comment\n#\n \t# #\n\n\t\nR 1: x\n", 0, "R F1-1 'x'", ""},
        {"unknown first character", "R 1: a\n# c\nbogus\nR 2: b\n", -3, "", ""},
        {"options keep inner and trailing blanks", "-l 20\n-a  echo hi there  \n-lx\n  -t\t7\n", 0, "",
         "l=20;a=echo hi there  ;l=x;t=7;"},
        {"options before an error stay applied", "-a ring\nR 1: x\nR 2\n-l 9\n", -3, "", "a=ring;"},
        {"a dash alone", "-\n", -1, "", ""},
        {"last line without newline", "R 1: echo end", 0, "R F1-1 'echo end'", ""},
        {"huge numbers are clamped", "R 99999999999: x\n", 0, "R F2147483647-2147483647 'x'", ""},
        {"line of 510 characters", long_ok + "\nR 2: y\n", 0, "R F1-1 '" + std::string(505, 'x') + "' | R F2-2 'y'", ""},
        {"line of 511 characters", "R 2: y\n" + too_long + "\n", -2, "", ""},
        {"overlong last line without newline", too_long, -1, "", ""},
        {"a NUL byte does not cut the line short", std::string(with_nul, sizeof with_nul - 1), -2, "", ""},
        {"percent signs are kept", "R 1: printf '%s %m\\n' x\n", 0, "R F1-1 'printf '%s %m\\n' x'", ""},
    };
}
