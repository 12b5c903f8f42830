/* Build settings of the editor pendit. cfgnotice is compiled with the same
 * file, so the notice shows exactly the settings this build uses.
 * Each switch is 1 (on) or 0 (off). */
#ifndef PENDIT_CONFIG_H
#define PENDIT_CONFIG_H

/* 1: the development GTK 1.1.x series; 0: the stable GTK 1.0.x series. */
#define USE_DEVEL_GTK 1

/* 1: build with the GtkEditor patch (target pendit-with-gtkeditor). */
#define USE_GTKEDITOR 1

/* 1: network features (remote files, mail) compiled in. */
#define USE_NETWORK 1

/* 1: the editor detaches from its terminal when started. */
#define GO_BACKGROUND 0

#endif
