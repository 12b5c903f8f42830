#include "tzscreen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formhelper.h"
#include "i18n.h"
#include "scrollbar.h"
#include "tsdialog.h"

int myCols = 80;
int myRows = 25;

namespace {

// "&&": when the zone folder is missing, find must not list the folder the
// program was started in.
constexpr const char *ZONE_LIST_COMMAND =
    "cd /usr/share/zoneinfo && find . -type f -or -type l | grep '^./[A-Z]' | sort";
constexpr int ROWS_AROUND_LIST = 19;

// The list and its strings stay for the whole run: the listbox and the
// chosen key point into them.
SelectionList *zoneList = nullptr;

// Fills zoneList; the position of currentZone in it, 0 when absent, or -1
// when the command could not be started.
int loadZoneList(const char *currentZone)
{
    FILE *pipe = popen(ZONE_LIST_COMMAND, "r");
    if (!pipe)
        return -1;
    int position = 0;
    int count = 0;
    char line[254];
    while (fgets(line, sizeof line, pipe)) {
        line[strcspn(line, "\n")] = '\0';
        if (strlen(line) < 2)
            continue;
        const char *name = line + 2;
        if (currentZone && strcmp(name, currentZone) == 0)
            position = count;
        addToSelectionList(&zoneList, strdup(name), strdup(name), 0);
        ++count;
    }
    pclose(pipe);
    return position;
}

struct Screen {
    newtComponent form;
    newtComponent gmtCheck;
    char gmtValue;
    newtComponent listbox;
    newtComponent timeserver;
    newtComponent cancel;
};

Group buildScreen(Screen *s, const ClockFlags *flags, int position)
{
    newtComponent question = newtLabel(0, 0, _("What format does your system keep time in?"));
    s->gmtCheck = newtCheckbox(0, 0, _("Hardware clock set to GMT"), flags->utc ? '*' : ' ',
                               nullptr, &s->gmtValue);
    newtComponent zoneLabel = newtLabel(4, 4, _("What time zone are you in?"));
    newtComponent ok = newtButton(0, 0, _("Ok"));
    s->timeserver = newtButton(0, 0, _("Timeserver..."));
    s->cancel = newtButton(0, 0, _("Cancel"));

    Group buttons = groupMargine(0, 1, compGroup(1, 2, ok, s->timeserver, s->cancel, nullptr));
    Group list = selectionListbox(&s->listbox, 0, myRows - ROWS_AROUND_LIST, position, zoneList);
    list = groupMargine(0, 1, compGroup(0, 1, list, nullptr));
    Group zone = groupMargine(0, 1, compGroup(0, 1, zoneLabel, nullptr));
    Group check = groupMargine(0, 1, compGroup(0, 0, s->gmtCheck, nullptr));
    Group format = groupMargine(0, 1, compGroup(0, 0, question, nullptr));
    return compGroup(0, 1, format, check, zone, list, buttons, nullptr);
}

// Runs the form until it is accepted (0) or cancelled (1); -1 when accepted
// with no zone to choose.
int runScreen(Screen *s, ClockFlags *flags, char **zone)
{
    for (;;) {
        newtRunForm(s->form);
        newtComponent current = newtFormGetCurrent(s->form);
        if (current == s->cancel) {
            *zone = nullptr;
            return 1;
        }
        if (current == s->timeserver) {
            configureTimeServer();
            continue;
        }
        auto *chosen = static_cast<const char *>(newtListboxGetCurrent(s->listbox));
        if (!chosen) {
            *zone = strdup(ZONE_SCAN_FAILED);
            return -1;
        }
        *zone = strdup(chosen);
        flags->utc = s->gmtValue != ' ';
        flags->arc = 0;
        return 0;
    }
}

}  // namespace

int getTimeConfig(ClockFlags *flags, char **zone)
{
    int position = loadZoneList(*zone);
    free(*zone);
    if (position < 0) {
        *zone = strdup(ZONE_SCAN_FAILED);
        return -1;
    }
    Screen screen{};
    Group whole = buildScreen(&screen, flags, position);
    screen.form = askUser(3, _("Configure Timezone"), nullptr, whole);
    listboxSetScrollbar(screen.listbox);
    int result = runScreen(&screen, flags, zone);
    releaseForm(&screen.form);
    return result;
}
