// The "Configure Timezone" screen: clock mode and time zone.
#pragma once

#include "clockfile.h"

extern int myCols, myRows;

inline constexpr const char *ZONE_SCAN_FAILED =
    "cannot scan /usr/lib/zoneinfo or /usr/share/zoneinfo for time zones";

// *zone holds the current zone (owned, or null). Returns 0 on acceptance
// (*zone: the chosen zone; flags updated), 1 on cancel (*zone: null), -1 when
// the zone list could not be made (*zone: ZONE_SCAN_FAILED, nothing shown)
// or was empty, so that accepting had no zone to give (same message).
int getTimeConfig(ClockFlags *flags, char **zone);
