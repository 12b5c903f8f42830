/*
 * Builds the text of /etc/timezone and /etc/adjtime, and reads the current adjtime file.
 * readAdjtime supplies the old adjtime text, and adjtimeContent keeps its first two lines and
 * anything after the third, then puts the clock mode in the third.
 */
#include "systemrecords.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What hwclock itself starts from: no drift, never calibrated.
constexpr std::string_view FRESH_ADJTIME_LINES[] = {"0.0 0 0.0", "0"};
// Three short lines; anything far larger is no adjtime file.
constexpr off_t ADJTIME_SIZE_LIMIT = 64 * 1024;

// A last line without a newline still counts, and a final newline adds no empty line, so "a\nb\n"
// gives two lines.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

}  // namespace

std::string timezoneFileContent(const char *zone)
{
    return std::string(zone) + "\n";
}

std::string adjtimeContent(std::optional<std::string_view> old, bool utc)
{
    std::vector<std::string_view> lines = old ? splitLines(*old) : std::vector<std::string_view>();
    std::string content;
    // With old "1.2 3 4.5\n", line one is kept and line two comes from the fresh file.
    for (size_t i = 0; i < 2; ++i)
        content += std::string(i < lines.size() ? lines[i] : FRESH_ADJTIME_LINES[i]) + "\n";
    content += utc ? "UTC\n" : "LOCAL\n";
    for (size_t i = 3; i < lines.size(); ++i)
        content += std::string(lines[i]) + "\n";
    return content;
}

bool readAdjtime(std::optional<std::string> *content)
{
    content->reset();
    int fd = open(ADJTIME_FILE, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A missing file is not an error: the result is true with content left empty.
    if (fd < 0)
        return errno == ENOENT;
    struct stat info;
    bool usable = fstat(fd, &info) == 0;
    if (usable && (!S_ISREG(info.st_mode) || info.st_size > ADJTIME_SIZE_LIMIT)) {
        // No system call failed here, so errno is set to a matching reason.
        errno = S_ISDIR(info.st_mode) ? EISDIR : S_ISREG(info.st_mode) ? EFBIG : EINVAL;
        usable = false;
    }
    std::string text;
    char buffer[4096];
    while (usable) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            usable = n == 0;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        // The limit is checked again on the bytes actually read, because the file can grow after
        // fstat.
        if (text.size() > static_cast<size_t>(ADJTIME_SIZE_LIMIT)) {
            errno = EFBIG;
            usable = false;
        }
    }
    // Saved first so that close cannot change the reason the caller sees.
    int error = errno;
    close(fd);
    errno = error;
    if (usable)
        *content = std::move(text);
    return usable;
}
