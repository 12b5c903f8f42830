#include "scrollbar.h"

#include "newt_layout.h"

namespace {
constexpr int SCROLLBAR_COLUMNS = 3;
}

void listboxSetScrollbar(newtComponent listbox)
{
    NewtComponentLayout *co = componentLayout(listbox);
    NewtListboxLayout *li = listboxLayout(listbox);
    if (li->sb)
        return;
    co->width += SCROLLBAR_COLUMNS;
    li->sb = newtVerticalScrollbar(co->left, co->top + li->bdyAdjust, li->curHeight,
                                   NEWT_COLORSET_LISTBOX, NEWT_COLORSET_ACTLISTBOX);
    li->sbAdjust = SCROLLBAR_COLUMNS;
    li->curWidth = co->width;
    co->width = li->curWidth + SCROLLBAR_COLUMNS + 2 * li->bdxAdjust;
    if (li->sb) {
        componentLayout(li->sb)->left = co->left + co->width - li->bdxAdjust - 1;
        // newt moves the thumb only when the current item changes, and the
        // list got its current item before it had a bar.
        newtScrollbarSet(li->sb, li->currItem + 1, li->numItems);
    }
    newtRefresh();
}
