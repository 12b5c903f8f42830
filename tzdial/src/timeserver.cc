#include "timeserver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command.h"

int using_timeserver = 0;
int timeserver_type = 1;
char *timeserver_host = nullptr;
char *timeserver_resync = nullptr;

namespace {

constexpr int LINE_BUFFER = 256;
constexpr const char *NONE_TEXT = "(none)";
constexpr const char *PERIOD_WORDS[] = {"hourly", "daily", "weekly", "monthly"};
constexpr const char *RESYNC_SCRIPT_TEXT =
    "#!/bin/sh\n\n"
    "if [ -x /etc/rc.d/init.d/vxsync ]; then /etc/rc.d/init.d/vxsync start; fi;\n";

bool startsWith(const char *line, std::string_view key)
{
    return strncmp(line, key.data(), key.size()) == 0;
}

// Applies one time-server line; -1 when it has no '='.
int applyKeyLine(const char *line)
{
    const char *equals = strchr(line, '=');
    if (startsWith(line, "TIMESERVERATBOOT")) {
        if (!equals)
            return -1;
        using_timeserver = strcmp(equals + 1, "1") == 0 || strcasecmp(equals + 1, "yes") == 0;
    }
    if (startsWith(line, "TIMESERVERTYPE")) {
        if (!equals)
            return -1;
        timeserver_type = strcmp(equals + 1, "ntp") == 0;
    }
    if (startsWith(line, "TIMESERVERHOST")) {
        if (!equals)
            return -1;
        setTimeServerString(&timeserver_host, equals + 1);
    }
    if (startsWith(line, "TIMESERVERRESYNC")) {
        if (!equals)
            return -1;
        setTimeServerString(&timeserver_resync, equals + 1);
    }
    return 0;
}

// Writes the network file's other lines and then the four keys into a fresh
// temporary file that is never written through a link.
int writeStagedFile()
{
    remove(NETWORK_TEMP);
    int fd = open(NETWORK_TEMP, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    const char *const grep[] = {"grep", "-v", "TIMESERVER", NETWORK_FILE, nullptr};
    // grep's output shares fd's offset, so the keys land after its lines.
    bool done = runProgram(grep, fd) == 0 &&
                dprintf(fd,
                        "TIMESERVERATBOOT=%s\nTIMESERVERTYPE=%s\nTIMESERVERHOST=%s\n"
                        "TIMESERVERRESYNC=%s\n",
                        using_timeserver ? "yes" : "no", timeserver_type ? "ntp" : "rdate",
                        timeserver_host ? timeserver_host : NONE_TEXT,
                        timeserver_resync ? timeserver_resync : NONE_TEXT) > 0;
    done = close(fd) == 0 && done;
    return done ? 0 : -1;
}

int installResyncScript(const char *period)
{
    char path[64];
    snprintf(path, sizeof path, "/etc/cron.%s/timeresync", period);
    FILE *file = fopen(path, "w");
    if (!file)
        return -1;
    fputs(RESYNC_SCRIPT_TEXT, file);
    bool failed = ferror(file) != 0;
    failed |= fclose(file) != 0;
    chmod(path, 0755);
    return failed ? -1 : 0;
}

}  // namespace

void setTimeServerString(char **setting, const char *value)
{
    free(*setting);
    *setting = value ? strdup(value) : nullptr;
}

const char *resyncPeriodWord(const char *text)
{
    if (!text)
        return nullptr;
    for (const char *word : PERIOD_WORDS) {
        if (strcmp(text, word) == 0)
            return word;
    }
    return nullptr;
}

int getTimeServerSettings()
{
    FILE *file = fopen(NETWORK_FILE, "r");
    if (!file)
        return -1;
    int result = readTimeServerSettings(file);
    fclose(file);
    return result;
}

int readTimeServerSettings(FILE *file)
{
    char line[LINE_BUFFER];
    while (fgets(line, sizeof line, file)) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n')
            line[--len] = '\0';
        // A file written with CR LF line ends must read as the same values,
        // or an accept would rewrite "yes\r" as "no".
        if (len > 0 && line[len - 1] == '\r')
            line[--len] = '\0';
        if (line[0] == '\0' || line[0] == '#')
            continue;
        if (applyKeyLine(line) != 0)
            return -1;
    }
    return 0;
}

int saveTimeServerSettings()
{
    if (stageTimeServerSettings() != 0)
        return -1;
    return commitTimeServerSettings();
}

int stageTimeServerSettings()
{
    if (writeStagedFile() == 0)
        return 0;
    remove(NETWORK_TEMP);
    return -1;
}

int commitTimeServerSettings()
{
    char move[128];
    snprintf(move, sizeof move, "mv -f %s %s", NETWORK_TEMP, NETWORK_FILE);
    if (runShell(move) != 0) {
        remove(NETWORK_TEMP);
        return -1;
    }
    runShell("rm -f /etc/cron.hourly/timeresync /etc/cron.daily/timeresync "
             "/etc/cron.weekly/timeresync /etc/cron.monthly/timeresync >/dev/null 2>/dev/null");
    const char *period = resyncPeriodWord(timeserver_resync);
    if (!period)
        return 0;
    return installResyncScript(period);
}
