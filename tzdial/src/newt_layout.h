// newt keeps a listbox's scrollbar, text size and border allowances in
// private records. These mirrors follow them exactly as compiled into the
// static libnewt.a that the build checks for (newt 0.52.23, x86-64); a
// different newt fails the configure step instead of corrupting memory.
#pragma once

#include <cstddef>
#include <newt.h>

struct NewtComponentLayout {
    int height, width;
    int top, left;
    int takesFocus;
    int isMapped;
    void *ops;
    newtCallback callback;
    void *callbackData;
    newtCallback destroyCallback;
    void *destroyCallbackData;
    void *data;
};

struct NewtListboxLayout {
    newtComponent sb;
    int curWidth;   // text width, without scrollbar and border
    int curHeight;  // text height, without border
    int sbAdjust;   // columns taken by the scrollbar
    int bdxAdjust, bdyAdjust;
    int numItems, numSelected;
    int userHasSetWidth;
    int currItem, startShowItem;
    int isActive;
    void *boxItems;
    int grow;
    int flags;
};

// Offsets read off newtListbox in libnewt.a 0.52.23 (x86-64).
static_assert(offsetof(NewtComponentLayout, width) == 0x04);
static_assert(offsetof(NewtComponentLayout, left) == 0x0c);
static_assert(offsetof(NewtComponentLayout, data) == 0x40);
static_assert(offsetof(NewtListboxLayout, curWidth) == 0x08);
static_assert(offsetof(NewtListboxLayout, sbAdjust) == 0x10);
static_assert(offsetof(NewtListboxLayout, bdyAdjust) == 0x18);
static_assert(offsetof(NewtListboxLayout, flags) == 0x44);
static_assert(sizeof(NewtListboxLayout) == 0x48);

inline NewtComponentLayout *componentLayout(newtComponent co)
{
    return reinterpret_cast<NewtComponentLayout *>(co);
}

inline NewtListboxLayout *listboxLayout(newtComponent listbox)
{
    return static_cast<NewtListboxLayout *>(componentLayout(listbox)->data);
}
