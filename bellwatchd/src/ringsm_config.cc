// Reader of the configuration file: option lines ("-x argument") go to the
// caller's option handler as they are read, sequence lines ("R 3-8 R 20: cmd")
// become ring patterns of the table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "ringsm.h"

namespace {

enum LineResult { LINE_OK, LINE_SYNTAX, LINE_NO_MEMORY };

int cfg_line = 0;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_blanks(const char **at)
{
    while (is_blank(**at))
        (*at)++;
}

// Seconds beyond what an int holds are clamped rather than wrapped.
int read_number(const char **at)
{
    long value = 0;
    while (is_digit(**at)) {
        value = value * 10 + (**at - '0');
        if (value > INT_MAX)
            value = INT_MAX;
        (*at)++;
    }
    return static_cast<int>(value);
}

// A window is "a" or "a-b". After a single number only a blank or ':' may
// follow; after a pair anything may.
int parse_range(const char **at, int *min_out, int *max_out)
{
    if (!is_digit(**at))
        return 0;
    *min_out = *max_out = read_number(at);
    if (**at == '-') {
        (*at)++;
        if (!is_digit(**at))
            return 0;
        *max_out = read_number(at);
        return 1;
    }
    return is_blank(**at) || **at == ':';
}

LineResult parse_sequence(const char *at)
{
    if (do_new_seq())
        return LINE_NO_MEMORY;
    if (*at == '\0')
        return LINE_OK;
    for (;;) {
        int min = 0;
        int max = 0;
        skip_blanks(&at);
        if (!parse_range(&at, &min, &max))
            return LINE_SYNTAX;
        skip_blanks(&at);
        if (*at == 'R') {
            if (do_new_event(EV_GAP, min, max))
                return LINE_NO_MEMORY;
            if (*++at == '\0')
                return LINE_OK;
        } else if (*at == ':') {
            at++;
            skip_blanks(&at);
            if (do_new_event(EV_FINAL, min, max) || do_set_command(at))
                return LINE_NO_MEMORY;
            return LINE_OK;
        } else {
            return LINE_SYNTAX;
        }
    }
}

LineResult parse_option(const char *at, ringsm_option_fn option_fn)
{
    int letter = static_cast<unsigned char>(*at);
    if (option_fn == nullptr || letter == '\0')
        return LINE_SYNTAX;
    at++;
    skip_blanks(&at);
    option_fn(letter, at, cfg_line);
    return LINE_OK;
}

LineResult parse_line(const char *line, ringsm_option_fn option_fn)
{
    if (line[strspn(line, "# \t")] == '\0')
        return LINE_OK;
    skip_blanks(&line);
    switch (*line) {
    case '#':
        return LINE_OK;
    case '-':
        return parse_option(line + 1, option_fn);
    case 'R':
        return parse_sequence(line + 1);
    default:
        return LINE_SYNTAX;
    }
}

// What read_line found besides an ordinary line.
constexpr int LINE_TOO_LONG = RINGSM_MAX_LINE + 1;
constexpr int LINE_WITH_NUL = -2;

// Reads one line without its newline. Returns its length, LINE_TOO_LONG for a
// longer line (the rest of which is not read), LINE_WITH_NUL for a line that
// holds a NUL byte, or -1 at the end of the file. A NUL would end the text
// early: "R 1: echo first\0; rm ..." must not quietly become "echo first".
int read_line(FILE *file, char (&line)[RINGSM_MAX_LINE + 2])
{
    int length = 0;
    bool nul = false;
    int c = getc(file);
    if (c == EOF)
        return -1;
    while (c != EOF && c != '\n') {
        if (length > RINGSM_MAX_LINE)
            break;
        nul = nul || c == '\0';
        line[length++] = static_cast<char>(c);
        c = getc(file);
    }
    line[length] = '\0';
    return nul ? LINE_WITH_NUL : length;
}

}  // namespace

int ringsm_read_config_stream(FILE *file, ringsm_option_fn option_fn)
{
    char line[RINGSM_MAX_LINE + 2];
    cfg_line = 0;
    for (;;) {
        int length = read_line(file, line);
        if (length == -1 && ferror(file)) {
            // A read that failed halfway is no end of the file.
            ringsm_free();
            return RINGSM_CANNOT_OPEN;
        }
        if (length == -1)
            return 0;
        cfg_line++;
        bool malformed = length == LINE_TOO_LONG || length == LINE_WITH_NUL;
        LineResult result = malformed ? LINE_SYNTAX : parse_line(line, option_fn);
        if (result != LINE_OK) {
            ringsm_free();
            return result == LINE_SYNTAX ? -cfg_line : RINGSM_NO_MEMORY;
        }
    }
}

// Only a regular file is a configuration: a directory would read as an empty,
// valid file, and a FIFO or a device could block or never end. Opening
// without blocking lets a FIFO be refused instead of waited on.
int ringsm_read_config(const char *file_name, ringsm_option_fn option_fn)
{
    int fd = open(file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return RINGSM_CANNOT_OPEN;
    struct stat info = {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return RINGSM_CANNOT_OPEN;
    }
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        close(fd);
        return RINGSM_NO_MEMORY;
    }
    int result = ringsm_read_config_stream(file, option_fn);
    fclose(file);
    return result;
}

// The new table is built beside the current one, which stays when the
// reading fails.
int ringsm_reload_config(const char *file_name, ringsm_option_fn option_fn)
{
    ring_seq *kept = seqs;
    int kept_count = num_seqs;
    seqs = nullptr;
    num_seqs = 0;
    int result = ringsm_read_config(file_name, option_fn);
    if (result != 0) {
        // The failed reading has already freed what it built.
        seqs = kept;
        num_seqs = kept_count;
        return result;
    }
    ringsm_free_table(kept, kept_count);
    return 0;
}
