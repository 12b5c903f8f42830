// The time-server keys of the network settings file and the periodic
// resynchronisation script in the cron folder of the chosen period.
#pragma once

inline constexpr const char *NETWORK_FILE = "/etc/sysconfig/network";
inline constexpr const char *NETWORK_TEMP = "/var/tmp/network.temp";

extern int using_timeserver;     // 1: set the clock from the time server
extern int timeserver_type;      // 1: NTP, 0: RDATE
extern char *timeserver_host;    // owned; null for none
extern char *timeserver_resync;  // owned; null for none, else a period word or other text

// Replaces an owned setting string by a copy of value (null for none).
void setTimeServerString(char **setting, const char *value);

// The period word when text is exactly one of "hourly", "daily", "weekly",
// "monthly", else null.
const char *resyncPeriodWord(const char *text);

// Reads the four keys; 0 when the file was read to its end, -1 when it could
// not be opened or a time-server line had no '='.
int getTimeServerSettings();

// Writes the four keys and replaces the resync scripts; 0 or -1, silently.
int saveTimeServerSettings();
