#include "finalwrites.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "endingsignals.h"
#include "progname.h"
#include "replacefile.h"
#include "systemrecords.h"
#include "timeserver.h"
#include "writecheck.h"

namespace {

constexpr const char *LOCALTIME = "/etc/localtime";
constexpr const char *LINK_PREFIX = "../usr/share/zoneinfo/";
constexpr const char *RESYNC_SCRIPTS[] = {"/etc/cron.hourly/timeresync",
                                          "/etc/cron.daily/timeresync",
                                          "/etc/cron.weekly/timeresync",
                                          "/etc/cron.monthly/timeresync"};

// The new entries while they wait for their renames; whatever of them is
// still waiting when the program ends is removed.
struct Pending {
    bool settingsStaged = false;  // the network file's staging file in /var/tmp
    StagedEntry link;
    StagedEntry timezone;
    StagedEntry clock;
    StagedEntry adjtime;
    StagedEntry network;
    StagedEntry script;
} pending;

void discardPending()
{
    for (StagedEntry *entry : {&pending.link, &pending.timezone, &pending.clock, &pending.adjtime,
                               &pending.network, &pending.script})
        discardStaged(entry);
    if (pending.settingsStaged)
        remove(NETWORK_TEMP);
}

[[noreturn]] void failLink()
{
    fprintf(stderr, "%s: failed to make %s: %s\n", progName, LOCALTIME, strerror(errno));
    exit(2);
}

[[noreturn]] void failWrite(const char *path)
{
    fprintf(stderr, "%s: cannot write %s: %s\n", progName, path, strerror(errno));
    exit(2);
}

[[noreturn]] void failTimeServerSave()
{
    fprintf(stderr, "%s: failed to write timeserver settings to %s!\n", progName, NETWORK_FILE);
    exit(2);
}

bool timezoneFileKept()
{
    struct stat info;
    return lstat(TIMEZONE_FILE, &info) == 0;
}

// Temporary files of earlier runs that ended before they could clean up
// (SIGKILL, a power cut) would otherwise stay for good.
void removeEarlierLeftovers()
{
    for (const std::string &path : {std::string(LOCALTIME), fileToWrite(TIMEZONE_FILE),
                                    clockFileToWrite(), fileToWrite(ADJTIME_FILE),
                                    std::string(NETWORK_FILE)})
        removeLeftoverTemporaries(path.c_str());
    for (const char *script : RESYNC_SCRIPTS)
        removeLeftoverTemporaries(script);
}

void stageAdjtime(const ClockFlags *flags)
{
    std::optional<std::string> old;
    if (!readAdjtime(&old))
        failWrite(ADJTIME_FILE);
    std::string content = adjtimeContent(old, flags->utc != 0);
    if (stageContent(fileToWrite(ADJTIME_FILE).c_str(), content, KEEP_OLD_OWNER,
                     &pending.adjtime) != REPLACED)
        failWrite(ADJTIME_FILE);
}

void stageEverything(const char *zone, const ClockFlags *flags)
{
    if (stageTimeServerSettings() != 0)
        failTimeServerSave();
    pending.settingsStaged = true;
    std::string target = std::string(LINK_PREFIX) + zone;
    if (stageSymlink(target.c_str(), LOCALTIME, &pending.link) != REPLACED)
        failLink();
    if (timezoneFileKept() &&
        stageContent(fileToWrite(TIMEZONE_FILE).c_str(), timezoneFileContent(zone),
                     KEEP_OLD_OWNER, &pending.timezone) != REPLACED)
        failWrite(TIMEZONE_FILE);
    ReplaceOutcome clock = stageContent(clockFileToWrite().c_str(), clockFileContent(flags),
                                        KEEP_OLD_OWNER, &pending.clock);
    if (clock != REPLACED)
        failClockFileWrite(clock);
    stageAdjtime(flags);
    if (stageNetworkFile(&pending.network) != 0 || stageResyncScript(&pending.script) != 0)
        failTimeServerSave();
}

// In the order of the writes: the link, then what follows from the zone,
// the clock file, then what follows from the clock, the network file and
// the resync script.
void commitEverything()
{
    if (commitStaged(&pending.link) != REPLACED)
        failLink();
    if (!pending.timezone.temporary.empty() && commitStaged(&pending.timezone) != REPLACED)
        failWrite(TIMEZONE_FILE);
    if (commitStaged(&pending.clock) != REPLACED)
        failClockFileWrite(REPLACE_MAKE_FAILED);
    if (commitStaged(&pending.adjtime) != REPLACED)
        failWrite(ADJTIME_FILE);
    pending.settingsStaged = false;  // the next step removes it either way
    if (commitNetworkFile(&pending.network) != 0)
        failTimeServerSave();
    if (commitResyncScripts(&pending.script) != 0)
        failTimeServerSave();
}

}  // namespace

void writeAcceptedSettings(const char *zone, const ClockFlags *flags)
{
    if (!finalWritesPossible(resyncPeriodWord(timeserver_resync)))
        exit(2);
    atexit(discardPending);
    EndingSignalsHeld held;
    removeEarlierLeftovers();
    stageEverything(zone, flags);
    commitEverything();
}
