// The time-server keys of the network settings file and the periodic
// resynchronisation script in the cron folder of the chosen period.
#pragma once

#include <cstdio>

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

// The same from an open stream; 0 at its end, -1 on a line without '='.
int readTimeServerSettings(FILE *file);

// Writes the four keys and replaces the resync scripts; 0 or -1, silently.
// The same as stageTimeServerSettings followed by commitTimeServerSettings.
int saveTimeServerSettings();

// Makes the new network file in the temporary file (the old one without its
// time-server lines, the four keys after them); nothing else is changed.
// 0, or -1 with the temporary file gone.
int stageTimeServerSettings();

// Moves the staged file over the network file and replaces the resync
// scripts; 0 or -1.
int commitTimeServerSettings();
