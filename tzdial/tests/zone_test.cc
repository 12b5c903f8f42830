// Finding a zone by part of its name, and the local-time preview of a zone
// computed from the real zone database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zonepreview.h"
#include "zonesearch.h"

namespace {

// From 1, US/Mountain at 3 is the first hit. From 4 the search wraps past 0, 1 and 2 to reach 3.
// Empty text matches every name, so the result is current plus one.
TEST(ZoneSearch, NextNameHoldingTheTextWrappingRound)
{
    const std::vector<const char *> names = {"Africa/Abidjan", "Europe/Berlin", "Japan",
                                             "US/Mountain", "US/Pacific"};
    struct {
        size_t current;
        const char *text;
        int found;
    } cases[] = {
        {1, "us", 3},          // after the current one, ignoring case
        {3, "US/", 4},         // the next one, not the current
        {4, "us", 3},          // wraps past the end
        {3, "mountain", 3},    // the current one itself comes last
        {0, "BERLIN", 1},
        {2, "", 3},            // no text: simply the next zone
        {1, "Tokyo", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nextMatchingZone(names, c.current, c.text), c.found);
    }
    // An empty list returns -1 without entering the loop, so no modulo by zero occurs.
    EXPECT_EQ(nextMatchingZone({}, 0, "x"), -1);
}

TEST(ZonePreview, LocalTimeAbbreviationAndOffsetFromTheZoneFile)
{
    // 2026-01-15 12:00 and 2026-07-15 12:00 UTC.
    const time_t winter = 1768478400, summer = 1784116800;
    // The zones cover a daylight-saving change, half-hour offsets east and west of UTC, and UTC
    // itself, so both the sign and the minutes of the offset are checked.
    struct {
        const char *zone;
        time_t when;
        const char *expected;
    } cases[] = {
        {"Europe/Berlin", winter, "Europe/Berlin: 2026-01-15 13:00 CET (UTC+01:00)"},
        {"Europe/Berlin", summer, "Europe/Berlin: 2026-07-15 14:00 CEST (UTC+02:00)"},
        {"Asia/Kolkata", winter, "Asia/Kolkata: 2026-01-15 17:30 IST (UTC+05:30)"},
        {"America/St_Johns", winter, "America/St_Johns: 2026-01-15 08:30 NST (UTC-03:30)"},
        {"Etc/UTC", summer, "Etc/UTC: 2026-07-15 12:00 UTC (UTC+00:00)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(zonePreview(ZONE_FOLDER, c.zone, c.when), std::optional<std::string>(c.expected));
    }
}

TEST(ZonePreview, LeavesTheProcessZoneAlone)
{
    // A different process zone makes any leak visible: had the preview left Berlin in place, the
    // local hour at the epoch would not be 9.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    ASSERT_TRUE(zonePreview(ZONE_FOLDER, "Europe/Berlin", 0));
    EXPECT_STREQ(getenv("TZ"), "Asia/Tokyo");
    time_t epoch = 0;
    tm local;
    localtime_r(&epoch, &local);
    // The epoch is 00:00 UTC, which is 09:00 at Tokyo's UTC+09:00.
    EXPECT_EQ(local.tm_hour, 9);

    unsetenv("TZ");
    ASSERT_TRUE(zonePreview(ZONE_FOLDER, "Europe/Berlin", 0));
    // With TZ unset beforehand, the preview must not leave a TZ variable set afterwards.
    EXPECT_EQ(getenv("TZ"), nullptr);
}

TEST(ZonePreview, NothingForWhatIsNoZoneFile)
{
    // mkdtemp replaces the six X's and creates a fresh folder, so the bad files cannot clash with
    // others.
    char folder[] = "/tmp/tzdial-zones.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string base = folder;
    // Each file fails a different check: too short for a header, wrong leading bytes, or a header
    // whose counts need more data than the file holds.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Short", "TZif\n"},
        {"Text", "Europe/Berlin is not a zone file, but it is long enough to have a header"},
        // A header that promises more data than follows.
        {"Truncated", std::string("TZif2") + std::string(15, '\0') +
                          std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x10\0\0\0\x01\0\0\0\x04", 24)},
    };
    for (const auto &[name, content] : files) {
        FILE *f = fopen((base + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
    }
    // Missing does not exist and . is the folder itself, so neither is a regular file.
    for (const char *zone : {"Short", "Text", "Truncated", "Missing", "."}) {
        SCOPED_TRACE(zone);
        EXPECT_EQ(zonePreview(folder, zone, 0), std::nullopt);
    }
    std::filesystem::remove_all(base);
}

}  // namespace
