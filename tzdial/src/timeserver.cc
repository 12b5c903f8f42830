#include "timeserver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command.h"
#include "progname.h"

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
constexpr mode_t RESYNC_SCRIPT_MODE = 0755;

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

// Reads what fgets would into line (at most size - 1 characters, up to and
// with a newline), but also tells how many characters came, NUL bytes
// included; -1 at the end of the input.
ssize_t readPiece(FILE *file, char *line, size_t size)
{
    size_t length = 0;
    int c = EOF;
    while (length + 1 < size && (c = getc(file)) != EOF) {
        line[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[length] = '\0';
    if (length == 0 && c == EOF)
        return -1;
    return static_cast<ssize_t>(length);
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

std::string resyncScriptPath(const char *period)
{
    return std::string("/etc/cron.") + period + "/timeresync";
}

// Removes the resync scripts of every period but keep (null: all four).
void removeOtherResyncScripts(const char *keep)
{
    std::string command = "rm -f";
    for (const char *period : PERIOD_WORDS) {
        if (!keep || strcmp(period, keep) != 0)
            command += " " + resyncScriptPath(period);
    }
    command += " >/dev/null 2>/dev/null";
    runShell(command.c_str());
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
    // Opened without waiting: a FIFO put in the file's place must not hold
    // the start until something writes to it.
    int fd = open(NETWORK_FILE, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        fprintf(stderr, "%s: cannot read %s: Not a regular file\n", progName, NETWORK_FILE);
        close(fd);
        return -1;
    }
    FILE *file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        return -1;
    }
    int result = readTimeServerSettings(file);
    fclose(file);
    return result;
}

int readTimeServerSettings(FILE *file)
{
    char line[LINE_BUFFER];
    ssize_t read;
    while ((read = readPiece(file, line, sizeof line)) >= 0) {
        size_t len = static_cast<size_t>(read);
        // A NUL ends the text early, so what follows it would be lost or
        // taken for another line's.
        if (memchr(line, '\0', len))
            continue;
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
    StagedEntry network;
    StagedEntry script;
    if (stageTimeServerSettings() != 0)
        return -1;
    if (stageNetworkFile(&network) != 0 || stageResyncScript(&script) != 0) {
        discardStaged(&network);
        remove(NETWORK_TEMP);
        return -1;
    }
    if (commitNetworkFile(&network) != 0) {
        discardStaged(&script);
        return -1;
    }
    return commitResyncScripts(&script);
}

int stageTimeServerSettings()
{
    if (writeStagedFile() == 0)
        return 0;
    remove(NETWORK_TEMP);
    return -1;
}

int stageNetworkFile(StagedEntry *network)
{
    // The network file is then the staged file itself, as if it had been
    // moved: the running user's, with 0666 less the creation mask.
    return stageCopy(NETWORK_TEMP, NETWORK_FILE, RUNNING_USER, network) == REPLACED ? 0 : -1;
}

int stageResyncScript(StagedEntry *script)
{
    const char *period = resyncPeriodWord(timeserver_resync);
    if (!period)
        return 0;
    std::string path = resyncScriptPath(period);
    std::string_view text = RESYNC_SCRIPT_TEXT;
    ReplaceOutcome outcome = stageContent(path.c_str(), text, RUNNING_USER, script);
    if (outcome != REPLACED)
        return -1;
    // Executable for cron whatever the creation mask; a failure here is not
    // looked at, as for a script written in place.
    chmod(script->temporary.c_str(), RESYNC_SCRIPT_MODE);
    return 0;
}

int commitNetworkFile(StagedEntry *network)
{
    if (commitStaged(network) != REPLACED) {
        remove(NETWORK_TEMP);
        return -1;
    }
    remove(NETWORK_TEMP);
    return 0;
}

int commitResyncScripts(StagedEntry *script)
{
    if (script->temporary.empty()) {
        removeOtherResyncScripts(nullptr);
        return 0;
    }
    // The new script takes the old one's place before the others go, so the
    // chosen period never goes without its script.
    const char *kept = resyncPeriodWord(timeserver_resync);
    if (commitStaged(script) != REPLACED)
        return -1;
    removeOtherResyncScripts(kept);
    return 0;
}
