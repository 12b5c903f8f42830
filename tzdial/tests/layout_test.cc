// The mirror of newt's private listbox record must match the newt that is
// linked in: checked against what newt itself sets up for a listbox with a
// border and a scrollbar, and read back through newt's public getters.
#include <gtest/gtest.h>

#include "newt_layout.h"
#include "scrollbar.h"

namespace {

TEST(NewtListboxLayout, MirrorMatchesNewtsOwnListbox)
{
    newtComponent box = newtListbox(3, 2, 7, NEWT_FLAG_SCROLL | NEWT_FLAG_BORDER);
    newtListboxAppendEntry(box, "Europe/Berlin", "Europe/Berlin");
    newtListboxAppendEntry(box, "Japan", "Japan");
    newtListboxSetCurrent(box, 1);
    const NewtComponentLayout *co = componentLayout(box);
    const NewtListboxLayout *li = listboxLayout(box);

    int width, height, left, top;
    newtComponentGetSize(box, &width, &height);
    newtComponentGetPosition(box, &left, &top);
    EXPECT_EQ(co->width, width);
    EXPECT_EQ(co->height, height);
    EXPECT_EQ(co->left, left);
    EXPECT_EQ(co->top, top);
    EXPECT_EQ(height, 7);
    EXPECT_EQ(li->bdxAdjust, 2);
    EXPECT_EQ(li->bdyAdjust, 1);
    EXPECT_EQ(li->curHeight, 5);
    EXPECT_EQ(li->sbAdjust, 3);
    EXPECT_EQ(li->curWidth, 13);
    EXPECT_EQ(width, li->curWidth + li->sbAdjust + 2 * li->bdxAdjust);
    EXPECT_EQ(li->numItems, 2);
    EXPECT_EQ(li->currItem, 1);
    EXPECT_EQ(li->flags, NEWT_FLAG_BORDER);
    ASSERT_NE(li->sb, nullptr);
    int sbLeft, sbTop;
    newtComponentGetPosition(li->sb, &sbLeft, &sbTop);
    EXPECT_EQ(sbLeft, left + width - li->bdxAdjust - 1);
    EXPECT_EQ(sbTop, top + li->bdyAdjust);
    newtComponentDestroy(box);
}

TEST(NewtListboxLayout, ScrollbarLaneAtTheRightEdge)
{
    newtComponent box = newtListbox(4, 6, 5, 0);
    newtListboxAppendEntry(box, "America/New_York", "America/New_York");
    int before, height;
    newtComponentGetSize(box, &before, &height);
    ASSERT_EQ(listboxLayout(box)->sb, nullptr);

    listboxSetScrollbar(box);

    const NewtListboxLayout *li = listboxLayout(box);
    int width;
    newtComponentGetSize(box, &width, &height);
    EXPECT_EQ(li->curWidth, before + 3);
    EXPECT_EQ(width, before + 6);
    EXPECT_EQ(li->sbAdjust, 3);
    ASSERT_NE(li->sb, nullptr);
    int sbLeft, sbTop, sbWidth, sbHeight;
    newtComponentGetPosition(li->sb, &sbLeft, &sbTop);
    newtComponentGetSize(li->sb, &sbWidth, &sbHeight);
    EXPECT_EQ(sbLeft, 4 + width - 1);
    EXPECT_EQ(sbTop, 6);
    EXPECT_EQ(sbHeight, 5);

    // A second call must not replace (and leak) the scrollbar.
    newtComponent sb = li->sb;
    listboxSetScrollbar(box);
    EXPECT_EQ(li->sb, sb);
    newtComponentDestroy(box);
}

}  // namespace
