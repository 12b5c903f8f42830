#include "palettes.h"

#include <stddef.h>

struct newtColors myColors_default = {
    "white", "black",          /* root */
    "black", "lightgray",      /* border */
    "yellow", "lightgray",     /* window */
    "yellow", "black",         /* shadow */
    "yellow", "blue",          /* title */
    "yellow", "blue",          /* button */
    "black", "brown",          /* active button */
    "blue", "lightgray",       /* check box */
    "black", "brown",          /* active check box */
    "lightgray", "blue",       /* entry */
    "black", "lightgray",      /* label */
    "white", "blue",           /* listbox */
    "black", "brown",          /* active listbox */
    "black", "lightgray",      /* text box */
    "yellow", "blue",          /* active text box */
    "gray", "lightgray",       /* help line */
    "yellow", "black",         /* root text */
    "white", "blue",           /* scale: empty, full */
    "gray", "lightgray",       /* disabled entry */
    NULL, NULL,                /* compact button */
    NULL, NULL,                /* active selected listbox */
    NULL, NULL,                /* selected listbox */
};

struct newtColors myColors_good = {
    "white", "black",          /* root */
    "white", "black",          /* border */
    "yellow", "black",         /* window */
    "yellow", "black",         /* shadow */
    "yellow", "black",         /* title */
    "lightgray", "black",      /* button */
    "white", "blue",           /* active button */
    "lightgray", "black",      /* check box */
    "white", "blue",           /* active check box */
    "yellow", "black",         /* entry */
    "yellow", "black",         /* label */
    "lightgray", "black",      /* listbox */
    "white", "blue",           /* active listbox */
    "yellow", "black",         /* text box */
    "yellow", "blue",          /* active text box */
    "yellow", "black",         /* help line */
    "yellow", "black",         /* root text */
    "gray", "white",           /* scale: empty, full */
    "lightgray", "black",      /* disabled entry */
    NULL, NULL,                /* compact button */
    NULL, NULL,                /* active selected listbox */
    NULL, NULL,                /* selected listbox */
};
