// The console form-helper layer: groups of newt components laid out with
// newt grids, titled windows holding a form, and the selection list.
#pragma once

#include <newt.h>

// A group handle; it can be a member of another group.
using Group = newtGrid;

struct SelectionList;

// How compGroup places its members.
enum GroupArrangement : int {
    GROUP_STACKED = 0,       // one under another
    GROUP_SIDE_BY_SIDE = 1,  // in a row
};

// What askUser does with the form it builds.
enum AskMode : int {
    ASK_RUN_ONCE = 2,    // runs the form once before returning it
    ASK_BUILD_ONLY = 3,  // leaves the running to the caller
};

// Applies one of the program's palettes (myColors_default, myColors_good).
int setValdrixColors();

// Side by side: members `spacing` columns apart. Stacked: member groups
// `spacing` rows apart while components (radio buttons, check boxes) sit in
// consecutive rows. Members are newt components or groups, then nullptr.
Group compGroup(GroupArrangement arrangement, int spacing, ...);

// The group with `vertical` blank rows above and below it and `horizontal`
// blank columns on either side.
Group groupMargine(int vertical, int horizontal, Group group);

// Builds a form of every component in group inside a titled, centred
// window; Escape leaves the form. The groups given so far are used up.
newtComponent askUser(AskMode mode, const char *title, void *reserved, Group group);

// Runs a form built by askUser once more; the hot key that ended the run,
// or 0 when a component ended it.
int runForm(newtComponent form);

// True when the last run of the form (askUser's own or runForm) ended with
// Escape, which means "back out" whatever component has the focus.
bool formLeftWithEscape(newtComponent form);

// Destroys the form and closes its window.
void releaseForm(newtComponent *form);

// Appends an item; text and key stay owned by the list for the whole run.
int addToSelectionList(SelectionList **list, char *text, char *key, int flags);

// A plain newt listbox of the list's items, `height` rows tall, the item at
// `selected` current. Stores the listbox in *listbox. The group keeps room on
// the listbox's right for a scrollbar lane added after layout.
Group selectionListbox(newtComponent *listbox, int flags, int height, int selected,
                       const SelectionList *list);
