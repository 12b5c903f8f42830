#include "zonepreview.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t ZONE_HEADER_SIZE = 44;

uint32_t bigEndian32(const unsigned char *bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           uint32_t{bytes[3]};
}

// The C library quietly falls back to UTC for a file it cannot use, which
// would show a wrong time as if it were right; so the file must at least be
// a regular file whose header and first data block are complete.
bool looksLikeZoneFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    unsigned char header[ZONE_HEADER_SIZE];
    bool usable = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
    close(fd);
    if (!usable || std::string_view(reinterpret_cast<char *>(header), 4) != "TZif")
        return false;
    // Counts of UT/local flags, standard/wall flags, leap seconds,
    // transitions, local time types and abbreviation characters.
    uint64_t isut = bigEndian32(header + 20), isstd = bigEndian32(header + 24),
             leaps = bigEndian32(header + 28), times = bigEndian32(header + 32),
             types = bigEndian32(header + 36), chars = bigEndian32(header + 40);
    uint64_t block = times * 5 + types * 6 + chars + leaps * 8 + isstd + isut;
    return types > 0 && ZONE_HEADER_SIZE + block <= static_cast<uint64_t>(info.st_size);
}

// Gives the process its zone back once the preview has been computed.
class ZoneOverride {
public:
    explicit ZoneOverride(const std::string &path)
    {
        if (const char *previous = getenv("TZ"))
            saved = previous;
        setenv("TZ", (":" + path).c_str(), 1);
        tzset();
    }
    ~ZoneOverride()
    {
        if (saved)
            setenv("TZ", saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneOverride(const ZoneOverride &) = delete;
    ZoneOverride &operator=(const ZoneOverride &) = delete;

private:
    std::optional<std::string> saved;
};

std::string offsetText(long seconds)
{
    char sign = seconds < 0 ? '-' : '+';
    long minutes = labs(seconds) / 60;
    char text[16];
    snprintf(text, sizeof text, "UTC%c%02ld:%02ld", sign, minutes / 60 % 100, minutes % 60);
    return text;
}

}  // namespace

bool zoneHasTimeData(const char *zoneFolder, const char *zone)
{
    return looksLikeZoneFile(std::string(zoneFolder) + "/" + zone);
}

std::optional<std::string> zonePreview(const char *zoneFolder, const char *zone, time_t now)
{
    std::string path = std::string(zoneFolder) + "/" + zone;
    if (!looksLikeZoneFile(path))
        return std::nullopt;
    // The abbreviation lives in the C library's zone data, which the next
    // zone change replaces: format it while the override stands.
    ZoneOverride override(path);
    tm local;
    char when[64];
    if (!localtime_r(&now, &local) || strftime(when, sizeof when, "%Y-%m-%d %H:%M %Z", &local) == 0)
        return std::nullopt;
    return std::string(zone) + ": " + when + " (" + offsetText(local.tm_gmtoff) + ")";
}
