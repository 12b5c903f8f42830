// The time-server keys of the network settings file and the periodic
// resynchronisation script in the cron folder of the chosen period.
#pragma once

#include <cstdio>

#include "replacefile.h"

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
// not be opened or a time-server line had no '='. Anything but a regular
// file (a FIFO, a device) counts as missing, with a message.
int getTimeServerSettings();

// The same from an open stream; 0 at its end, -1 on a line without '='. A
// line holding a NUL byte is no key line.
int readTimeServerSettings(FILE *file);

// Writes the four keys and replaces the resync scripts; 0 or -1, silently.
// Every new file is made before the first one takes its place.
int saveTimeServerSettings();

// The steps of a save, for a caller that makes the new files of several
// settings before it puts the first of them in place. Each returns 0, or -1
// with nothing of its own left behind.

// Makes the new network file in the temporary file (the old one without its
// time-server lines, the four keys after them); nothing else is changed.
int stageTimeServerSettings();

// Copies the temporary file into a new file beside the network file.
int stageNetworkFile(StagedEntry *network);

// Makes the resync script of the chosen period beside the script it
// replaces; with no period nothing is staged.
int stageResyncScript(StagedEntry *script);

// Puts the staged network file in place and removes the temporary file.
int commitNetworkFile(StagedEntry *network);

// Puts the staged script in place, if there is one, and removes the other
// periods' scripts.
int commitResyncScripts(StagedEntry *script);
