#include "tzscreen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "formhelper.h"
#include "i18n.h"
#include "scrollbar.h"
#include "tsdialog.h"
#include "zonepreview.h"
#include "zonesearch.h"

int myCols = 80;
int myRows = 25;

namespace {

// "&&": when the zone folder is missing, find must not list the folder the
// program was started in.
constexpr const char *ZONE_LIST_COMMAND =
    "cd /usr/share/zoneinfo && find . -type f -or -type l | grep '^./[A-Z]' | sort";
constexpr int ROWS_AROUND_LIST = 19;
// The root-screen row that shows the highlighted zone's time: the one
// above the help line.
constexpr int PREVIEW_ROW = -2;
constexpr int FIND_KEY = '/';
constexpr int FIND_ENTRY_WIDTH = 30;

// The list and its strings stay for the whole run: the listbox and the
// chosen key point into them. zoneNames holds the same keys in list order.
SelectionList *zoneList = nullptr;
std::vector<const char *> zoneNames;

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
        char *key = strdup(name);
        addToSelectionList(&zoneList, strdup(name), key, 0);
        zoneNames.push_back(key);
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
    std::string searchText;  // kept from one search to the next
};

std::string noTimeDataText(const char *zone)
{
    return std::string(zone) + ": " + _("no time data in its zone file");
}

// The highlighted zone's local time on the root screen. The window covers
// that row when the terminal is too short for the list's full height.
void showPreview(const Screen *s)
{
    if (myRows - ROWS_AROUND_LIST < 1)
        return;
    auto *zone = static_cast<const char *>(newtListboxGetCurrent(s->listbox));
    std::string text;
    if (zone) {
        std::optional<std::string> preview = zonePreview(ZONE_FOLDER, zone, time(nullptr));
        text = preview ? *preview : noTimeDataText(zone);
    }
    if (myCols > 0)
        text.resize(static_cast<size_t>(myCols) - 1, ' ');
    newtDrawRootText(0, PREVIEW_ROW, text.c_str());
    newtRefresh();
}

// A zone without usable data would make /etc/localtime a link the C
// library quietly reads as UTC (or one that leads nowhere): it is refused.
void refuseZone(const char *zone)
{
    newtWinMessage(const_cast<char *>(_("Configure Timezone")), const_cast<char *>(_("Ok")),
                   const_cast<char *>("%s"), noTimeDataText(zone).c_str());
}

void previewCallback(newtComponent, void *screen)
{
    showPreview(static_cast<const Screen *>(screen));
}

int currentZonePosition(const Screen *s)
{
    const void *key = newtListboxGetCurrent(s->listbox);
    for (size_t i = 0; i < zoneNames.size(); ++i) {
        if (zoneNames[i] == key)
            return static_cast<int>(i);
    }
    return 0;
}

// Asks for a part of a zone name and moves the list to the next zone that
// holds it; Escape leaves the list where it was.
void findZone(Screen *s)
{
    if (zoneNames.empty())
        return;
    newtComponent label = newtLabel(0, 0, _("Find zone:"));
    const char *typed = nullptr;
    newtComponent entry = newtEntry(0, 0, s->searchText.c_str(), FIND_ENTRY_WIDTH, &typed,
                                    NEWT_FLAG_RETURNEXIT | NEWT_FLAG_SCROLL);
    const char *noMatch = _("No zone matches.");
    newtComponent note = newtLabel(0, 0, noMatch);  // sized for the text it may show
    newtLabelSetText(note, "");
    Group line = compGroup(GROUP_SIDE_BY_SIDE, 1, label, entry, nullptr);
    Group whole = compGroup(GROUP_STACKED, 1, line, compGroup(GROUP_STACKED, 0, note, nullptr),
                            nullptr);
    newtComponent form = askUser(ASK_BUILD_ONLY, nullptr, nullptr, whole);
    int found = -1;
    while (found < 0 && runForm(form) != NEWT_KEY_ESCAPE) {
        s->searchText = typed ? typed : "";
        found = nextMatchingZone(zoneNames, static_cast<size_t>(currentZonePosition(s)),
                                 s->searchText);
        if (found < 0)
            newtLabelSetText(note, noMatch);
    }
    releaseForm(&form);
    // Only now: newt draws a component relative to the window on top.
    if (found >= 0)
        newtListboxSetCurrent(s->listbox, found);
    showPreview(s);
}

Group buildScreen(Screen *s, const ClockFlags *flags, int position)
{
    newtComponent question = newtLabel(0, 0, _("What format does your system keep time in?"));
    s->gmtCheck = newtCheckbox(0, 0, _("Hardware clock set to GMT"), flags->utc ? '*' : ' ',
                               nullptr, &s->gmtValue);
    newtComponent zoneLabel = newtLabel(4, 4, _("What time zone are you in?"));
    newtComponent ok = newtButton(0, 0, _("Ok"));
    s->timeserver = newtButton(0, 0, _("Timeserver..."));
    s->cancel = newtButton(0, 0, _("Cancel"));

    Group buttons = groupMargine(
        0, 1, compGroup(GROUP_SIDE_BY_SIDE, 2, ok, s->timeserver, s->cancel, nullptr));
    Group list = selectionListbox(&s->listbox, 0, myRows - ROWS_AROUND_LIST, position, zoneList);
    list = groupMargine(0, 1, compGroup(GROUP_STACKED, 1, list, nullptr));
    Group zone = groupMargine(0, 1, compGroup(GROUP_STACKED, 1, zoneLabel, nullptr));
    Group check = groupMargine(0, 1, compGroup(GROUP_STACKED, 0, s->gmtCheck, nullptr));
    Group format = groupMargine(0, 1, compGroup(GROUP_STACKED, 0, question, nullptr));
    return compGroup(GROUP_STACKED, 1, format, check, zone, list, buttons, nullptr);
}

// Runs the form until it is accepted (0) or cancelled (1); -1 when accepted
// with no zone to choose.
int runScreen(Screen *s, ClockFlags *flags, char **zone)
{
    for (;;) {
        int key = runForm(s->form);
        newtComponent current = newtFormGetCurrent(s->form);
        if (key == NEWT_KEY_ESCAPE || current == s->cancel) {
            *zone = nullptr;
            return 1;
        }
        if (key == FIND_KEY) {
            if (current == s->listbox)
                findZone(s);
            continue;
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
        if (!zoneHasTimeData(ZONE_FOLDER, chosen)) {
            refuseZone(chosen);
            continue;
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
    screen.form = askUser(ASK_BUILD_ONLY, _("Configure Timezone"), nullptr, whole);
    newtFormAddHotKey(screen.form, FIND_KEY);
    listboxSetScrollbar(screen.listbox);
    newtComponentAddCallback(screen.listbox, previewCallback, &screen);
    showPreview(&screen);
    int result = runScreen(&screen, flags, zone);
    releaseForm(&screen.form);
    return result;
}
