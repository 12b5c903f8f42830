// The local time of a zone, read from its file in the zone database.
#pragma once

#include <ctime>
#include <optional>
#include <string>

inline constexpr const char *ZONE_FOLDER = "/usr/share/zoneinfo";

// True when zoneFolder/zone is a regular file with complete zone data; the
// C library would quietly take anything else for UTC.
bool zoneHasTimeData(const char *zoneFolder, const char *zone);

// "Europe/Berlin: 2026-12-13 22:40 CET (UTC+01:00)" for the moment now,
// from the file zoneFolder/zone; nothing when that is no zone file.
std::optional<std::string> zonePreview(const char *zoneFolder, const char *zone, time_t now);
