// Gives a listbox built without a scrollbar one after the form is laid out.
#pragma once

#include <newt.h>

void listboxSetScrollbar(newtComponent listbox);
