/* The steps every widget of the two windows goes through: it is stored on
 * the window's top-level widget under its key, shown and placed. */
#ifndef LUMSCOPE_BUILD_STEPS_H
#define LUMSCOPE_BUILD_STEPS_H

#include <gtk/gtk.h>

/* Stores widget under key on top; a plain pointer, the widget tree owns it. */
void lumscope_keep(GtkWidget *top, const gchar *key, GtkWidget *widget);

/* Stores and shows widget, then packs it into box with no padding. */
GtkWidget *lumscope_pack(GtkWidget *top, const gchar *key, GtkWidget *widget,
                         GtkWidget *box, gboolean expand, gboolean fill);

/* Stores and shows widget, then adds it to container. */
GtkWidget *lumscope_add(GtkWidget *top, const gchar *key, GtkWidget *widget,
                        GtkWidget *container);

/* A menu item with a label in menu_shell, its "activate" connected to
 * on_activate unless that is NULL. */
GtkWidget *lumscope_menu_item(GtkWidget *top, const gchar *key, const gchar *label,
                              GtkWidget *menu_shell, GtkSignalFunc on_activate);

/* A new menu, stored but not shown (it shows when it pops up), as item's submenu. */
GtkWidget *lumscope_submenu(GtkWidget *top, const gchar *key, GtkWidget *item);

#endif
