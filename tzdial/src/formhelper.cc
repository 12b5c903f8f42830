#include "formhelper.h"

#include <cstdarg>
#include <cstddef>
#include <map>
#include <set>
#include <vector>

#include "palettes.h"

struct SelectionItem {
    char *text;
    char *key;
};

struct SelectionList {
    std::vector<SelectionItem> items;
};

namespace {

// Columns kept free beside a selection listbox: 3 to widen its text area
// and 3 for the scrollbar lane that listboxSetScrollbar adds.
constexpr int SCROLLBAR_ROOM = 6;

// Live group handles; side-by-side groups (button rows, a label with its
// entry) are centred where they stand in a column, everything else keeps to
// the left.
std::map<newtGrid, bool> groups;

// Forms built by askUser whose last run ended with Escape.
std::set<newtComponent> escapedForms;

newtGrid registerGroup(newtGrid grid, bool centred)
{
    groups[grid] = centred;
    return grid;
}

void placeMember(newtGrid grid, int col, int row, void *member, int padLeft, int padTop)
{
    auto found = groups.find(static_cast<newtGrid>(member));
    bool isGroup = found != groups.end();
    int anchor = isGroup && found->second ? 0 : NEWT_ANCHOR_LEFT;
    newtGridSetField(grid, col, row, isGroup ? NEWT_GRID_SUBGRID : NEWT_GRID_COMPONENT, member,
                     padLeft, padTop, 0, 0, anchor, 0);
}

}  // namespace

int setValdrixColors()
{
    newtSetColors(myColors_default);
    return 0;
}

Group compGroup(GroupArrangement arrangement, int spacing, ...)
{
    std::vector<void *> members;
    va_list args;
    va_start(args, spacing);
    while (void *member = va_arg(args, void *))
        members.push_back(member);
    va_end(args);

    int count = members.empty() ? 1 : static_cast<int>(members.size());
    bool sideBySide = arrangement == GROUP_SIDE_BY_SIDE;
    newtGrid grid = sideBySide ? newtCreateGrid(count, 1) : newtCreateGrid(1, count);
    for (int i = 0; i < static_cast<int>(members.size()); ++i) {
        int gap = i > 0 ? spacing : 0;
        if (sideBySide) {
            placeMember(grid, i, 0, members[i], gap, 0);
        } else {
            // Choices such as radio buttons stack in consecutive rows; the
            // spacing separates sections, that is, members that are groups.
            bool section = groups.count(static_cast<newtGrid>(members[i])) != 0;
            placeMember(grid, 0, i, members[i], 0, section ? gap : 0);
        }
    }
    return registerGroup(grid, sideBySide);
}

Group groupMargine(int vertical, int horizontal, Group group)
{
    newtGrid grid = newtCreateGrid(1, 1);
    auto found = groups.find(group);
    bool centred = found != groups.end() && found->second;
    newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, group, horizontal, vertical, horizontal,
                     vertical, centred ? 0 : NEWT_ANCHOR_LEFT, 0);
    return registerGroup(grid, centred);
}

newtComponent askUser(AskMode mode, const char *title, void *, Group group)
{
    newtComponent form = newtForm(nullptr, nullptr, 0);
    newtGridWrappedWindow(group, const_cast<char *>(title));
    newtGridAddComponentsToForm(group, form, 1);
    newtGridFree(group, 1);
    groups.clear();
    // A hot key is seen before the focused component, so Escape cannot be
    // taken by a list or a check box as a key of its own.
    newtFormAddHotKey(form, NEWT_KEY_ESCAPE);
    if (mode == ASK_RUN_ONCE)
        runForm(form);
    return form;
}

int runForm(newtComponent form)
{
    newtExitStruct exit{};
    newtFormRun(form, &exit);
    int key = exit.reason == newtExitStruct::NEWT_EXIT_HOTKEY ? exit.u.key : 0;
    if (key == NEWT_KEY_ESCAPE)
        escapedForms.insert(form);
    else
        escapedForms.erase(form);
    return key;
}

bool formLeftWithEscape(newtComponent form)
{
    return escapedForms.count(form) != 0;
}

void releaseForm(newtComponent *form)
{
    escapedForms.erase(*form);
    newtFormDestroy(*form);
    newtPopWindow();
    *form = nullptr;
}

int addToSelectionList(SelectionList **list, char *text, char *key, int)
{
    if (!*list)
        *list = new SelectionList;
    (*list)->items.push_back({text, key});
    return 0;
}

Group selectionListbox(newtComponent *listbox, int flags, int height, int selected,
                       const SelectionList *list)
{
    // newt lets a listbox of height 0 grow to hold every item, which on a
    // short terminal would run the window off the screen.
    newtComponent box = newtListbox(0, 0, height < 1 ? 1 : height, flags);
    size_t count = list ? list->items.size() : 0;
    for (size_t i = 0; i < count; ++i)
        newtListboxAppendEntry(box, list->items[i].text, list->items[i].key);
    if (selected >= 0 && static_cast<size_t>(selected) < count)
        newtListboxSetCurrent(box, selected);
    newtGrid grid = newtCreateGrid(1, 1);
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, SCROLLBAR_ROOM, 0,
                     NEWT_ANCHOR_LEFT, 0);
    *listbox = box;
    return registerGroup(grid, false);
}
