// tzdial: picks the time zone and the hardware-clock mode on a text screen
// and writes /etc/localtime, the clock settings and the time-server settings.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

#include <newt.h>

#include "catalogue.h"
#include "clockfile.h"
#include "endingsignals.h"
#include "finalwrites.h"
#include "formhelper.h"
#include "i18n.h"
#include "progname.h"
#include "terminalrestore.h"
#include "timeserver.h"
#include "tzscreen.h"

extern "C" void handle_sigterm(int signal);
extern "C" void suspend_callback(void *data);

namespace {

constexpr const char *VERSION = "3.2.1";
constexpr const char *RELEASE_DATE = "Feb 18 1999";
constexpr const char *COPYRIGHT = "Copyright (C) 1997-1999 Valdrix Software, Inc.";
constexpr const char *LOCALTIME = "/etc/localtime";
constexpr const char *ZONEINFO_MARK = "zoneinfo/";

// Translated once at the start: the SIGTERM handler must not call into gettext.
const char *volatile sigtermMessage = "Exiting tzdial on SIGTERM.";

// One key, without waiting for Enter and without echoing it.
void readOneKey()
{
    termios saved;
    bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerminal) {
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    if (haveTerminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void openScreen()
{
    saveTerminalSettings();
    newtInit();
    noteScreenOpened();
    setValdrixColors();
    newtCls();
    newtSetSuspendCallback(suspend_callback, nullptr);
    newtGetScreenSize(&myCols, &myRows);
    newtPushHelpLine(_(" <TAB>/<Alt-TAB> between elements  | <SPACE> Selects | <F12> = Next Screen"));
    std::string rootText = std::string(_("TzDial")) + " " + VERSION + " " +
                           _("(C) 1997-1999 Valdrix Software, Inc.");
    newtDrawRootText(0, 0, rootText.c_str());
}

void closeScreen()
{
    // A signal while newt closes the screen closes it once more, which does
    // no harm; marked closed first, it would leave the terminal half set.
    newtFinished();
    noteScreenClosed();
}

// The current zone named by the /etc/localtime link (owned; null for none);
// ends the program when the link cannot be used.
char *currentZone(const char *lang)
{
    char target[1024];
    ssize_t len = readlink(LOCALTIME, target, sizeof target - 1);
    if (len >= 0) {
        target[len] = '\0';
    } else if (errno == ENOENT) {
        bool japanese = lang && strncmp(lang, "ja", 2) == 0;
        strcpy(target, japanese ? "zoneinfo/Japan" : "zoneinfo/US/Mountain");
    } else if (errno == EINVAL) {
        fprintf(stderr, "%s: %s is not a symlink.  Please remove it and run %s again\n", progName,
                LOCALTIME, progName);
        exit(2);
    } else {
        fprintf(stderr, "%s: critical error reading %s: %s\n", progName, LOCALTIME,
                strerror(errno));
        exit(2);
    }
    const char *mark = strstr(target, ZONEINFO_MARK);
    if (!mark) {
        fprintf(stderr, "%s: %s points to unknown timezone %s\n", progName, LOCALTIME, target);
        fprintf(stderr, " %s: current value will be ignored\n", progName);
        sleep(1);
        return nullptr;
    }
    return strdup(mark + strlen(ZONEINFO_MARK));
}

}  // namespace

extern "C" void handle_sigterm(int)
{
    restoreTerminalFromSignal();
    writeFromSignal(sigtermMessage);
    writeFromSignal("\n");
    _exit(255);
}

extern "C" void suspend_callback(void *)
{
    newtSuspend();
    printf("Valdrix Time Config, Version %s\n", VERSION);
    printf("%s\n", COPYRIGHT);
    printf("This version released on %s\n", RELEASE_DATE);
    printf("Built on: %s (%s)\n", TZDIAL_BUILD_DATE, TZDIAL_BUILD_TIME);
    printf("\nPress a key to continue: ");
    fflush(stdout);
    readOneKey();
    newtResume();
}

int main(int argc, char **argv)
{
    progName = argv[0] ? argv[0] : "tzdial";
    const char *lang = getenv("LANG");
    installEndingSignalHandlers(handle_sigterm);
    setlocale(LC_ALL, "");
    bindtextdomain("tzdial", catalogueFolder().c_str());
    textdomain("tzdial");
    sigtermMessage = _("Exiting tzdial on SIGTERM.");

    if (argc > 1 && strcmp(argv[1], "--50line") != 0)
        fprintf(stderr, "%s: unexpected arguments\n", progName);
    if (getuid() != 0) {
        fprintf(stderr, "%s: can only be run as root\n", progName);
        exit(2);
    }
    ClockFlags flags;
    if (readConfigFile(&flags)) {
        fprintf(stderr, "%s: critical error reading %s\n", progName, CLOCK_FILE);
        exit(2);
    }
    getTimeServerSettings();
    char *zone = currentZone(lang);

    openScreen();
    int result = getTimeConfig(&flags, &zone);
    closeScreen();
    if (result != 0) {
        if (zone) {
            fprintf(stderr, "%s: %s\n", progName, zone);
            exit(2);
        }
        exit(1);
    }
    writeAcceptedSettings(zone, &flags);
    free(zone);
    return 0;
}
