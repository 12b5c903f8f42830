#include "clockfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "progname.h"

namespace {

// One read of fgets: 248 characters at most; longer lines come in pieces and
// each piece counts as a line of its own.
constexpr int LINE_BUFFER = 249;

bool isTrueWord(std::string_view value)
{
    for (std::string_view word : {"true", "yes", "1"}) {
        if (value.size() == word.size() &&
            strncasecmp(value.data(), word.data(), word.size()) == 0)
            return true;
    }
    return false;
}

void stripLineEnd(char *text)
{
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n')
        text[--len] = '\0';
    while (len > 0 && isspace(static_cast<unsigned char>(text[len - 1])))
        text[--len] = '\0';
}

// Applies one recognised line; 0 when it was applied, 1 when it failed
// (message printed).
int applySetting(ClockFlags *flags, char *text, int lineNumber)
{
    static constexpr std::string_view keys[] = {"CLOCKMODE=", "UTC=", "ARC="};
    for (size_t k = 0; k < std::size(keys); ++k) {
        if (strncmp(text, keys[k].data(), keys[k].size()) != 0)
            continue;
        char *start = text + keys[k].size();
        // The last character; for an empty value the '=' just before start.
        char *end = start + strlen(start);
        --end;
        if (removeQuotes(&start, &end, lineNumber))
            return 1;
        std::string_view value(start, static_cast<size_t>(end - start + 1));
        switch (k) {
        case 0:
            flags->utc = value == "GMT";
            flags->arc = value == "ARC";
            break;
        case 1:
            flags->utc = isTrueWord(value);
            break;
        default:
            flags->arc = isTrueWord(value);
            break;
        }
        return 0;
    }
    fprintf(stderr, "%s: line %d unexpected in %s:\n", progName, lineNumber, CLOCK_FILE);
    return 1;
}

}  // namespace

int removeQuotes(char **start, char **end, int line)
{
    if (*start > *end || **start != '"')
        return 0;
    // A lone quote opens without closing, so it is as unbalanced as "abc.
    if (*end == *start || **end != '"') {
        fprintf(stderr, "%s: mismatched quotes on line %d in %s\n", progName, line, CLOCK_FILE);
        return 1;
    }
    ++*start;
    --*end;
    return 0;
}

int readConfigFile(ClockFlags *flags)
{
    flags->utc = 0;
    flags->arc = 0;
    // Opened without waiting: a FIFO in the file's place must not hold the
    // start, nor a device feed it lines for ever. Neither holds settings,
    // so it reads like a file that cannot be read, as a folder does.
    int fd = open(CLOCK_FILE, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        fprintf(stderr, "%s: cannot open %s: %s\n", progName, CLOCK_FILE, strerror(errno));
        return 1;
    }
    struct stat info;
    if (fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) {
        const char *reason = S_ISDIR(info.st_mode) ? strerror(EISDIR) : "Not a regular file";
        fprintf(stderr, "%s: cannot read %s: %s\n", progName, CLOCK_FILE, reason);
        close(fd);
        return 0;
    }
    FILE *file = fdopen(fd, "r");
    if (!file) {
        fprintf(stderr, "%s: cannot open %s: %s\n", progName, CLOCK_FILE, strerror(errno));
        close(fd);
        return 1;
    }
    int result = readClockSettings(file, flags);
    fclose(file);
    return result;
}

int readClockSettings(FILE *file, ClockFlags *flags)
{
    flags->utc = 0;
    flags->arc = 0;
    char buffer[LINE_BUFFER];
    int lineNumber = 0;
    while (fgets(buffer, sizeof buffer, file)) {
        ++lineNumber;
        char *text = buffer;
        while (isspace(static_cast<unsigned char>(*text)))
            ++text;
        if (*text == '\0' || *text == '#')
            continue;
        stripLineEnd(text);
        if (applySetting(flags, text, lineNumber))
            return 1;
    }
    if (ferror(file))
        fprintf(stderr, "%s: cannot read %s: %s\n", progName, CLOCK_FILE, strerror(errno));
    return 0;
}

std::string clockFileContent(const ClockFlags *flags)
{
    return std::string("UTC=") + (flags->utc ? "true" : "false") + "\nARC=" +
           (flags->arc ? "true" : "false") + "\n";
}

std::string clockFileToWrite()
{
    return fileToWrite(CLOCK_FILE);
}

void failClockFileWrite(ReplaceOutcome outcome)
{
    const char *format = outcome == REPLACE_WRITE_FAILED ? "%s: failed to write to %s: %s\n"
                                                         : "%s: failed to make %s: %s\n";
    fprintf(stderr, format, progName, CLOCK_FILE, strerror(errno));
    exit(2);
}

void writeClockFile(const ClockFlags *flags)
{
    ReplaceOutcome outcome = replaceWithContent(clockFileToWrite().c_str(), clockFileContent(flags));
    if (outcome != REPLACED)
        failClockFileWrite(outcome);
}
