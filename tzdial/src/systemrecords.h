// The zone and the hardware clock's mode as the rest of the system reads
// them: the zone's name in /etc/timezone, and the clock's mode in the third
// line of /etc/adjtime, which hwclock and the time-date service use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr const char *TIMEZONE_FILE = "/etc/timezone";
inline constexpr const char *ADJTIME_FILE = "/etc/adjtime";

// The zone's name and a newline.
std::string timezoneFileContent(const char *zone);

// The adjtime file with its third line "UTC" or "LOCAL": the drift and the
// last calibration (its first two lines) and anything after the third line
// as old has them; those of a fresh file where old is missing or shorter.
std::string adjtimeContent(std::optional<std::string_view> old, bool utc);

// Reads the adjtime file: true with its content, or with nothing when it
// does not exist; false with errno when it cannot be read or is no regular
// file of a sensible size.
bool readAdjtime(std::optional<std::string> *content);
