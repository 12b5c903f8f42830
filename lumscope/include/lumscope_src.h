/*
 * lumscope_src: the windows of the Lumscope IrDA monitor and the helpers that
 * the rest of the monitor uses to reach their widgets and to load images.
 *
 * Usable from C and C++. Needs GTK 2 (pkg-config gtk+-2.0); programs that
 * write to the "text_area" widget compile with GTK_ENABLE_BROKEN defined, as
 * that widget is the old GtkText.
 */
#ifndef LUMSCOPE_SRC_H
#define LUMSCOPE_SRC_H

#include <gtk/gtk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Widget lookup and images. */

/* The widget stored under name on the top-level widget of widget's window
 * (climbing from menus to the items that pop them up), or NULL after the
 * warning "Widget not found: <name>". */
GtkWidget *get_widget(GtkWidget *widget, const gchar *widget_name);

/* Makes tab_widget the tab label of page page_num of notebook. */
void set_notebook_tab(GtkWidget *notebook, gint page_num, GtkWidget *tab_widget);

/* Puts directory in front of the image search list. */
void add_pixmap_directory(const gchar *directory);

/* "directory/filename" (free with g_free) when that is a regular file, else NULL. */
gchar *check_file_exists(const gchar *directory, const gchar *filename);

/* A new GtkPixmap from the first listed directory holding filename, falling
 * back to "pixmaps" in the current directory; NULL if the file is not found
 * (with a message) or is not a loadable image (silently). */
GtkWidget *create_pixmap(GtkWidget *widget, const gchar *filename);

/* The two windows; each call builds a new, independent window, unshown. */

GtkWidget *create_window_main(void);
GtkWidget *create_dialog_conn(void);

/* Callbacks that the monitor program provides; create_window_main connects
 * them. The two toggle handlers are also called once each while
 * create_window_main runs, before the window is complete. */

void on_File_activate(GtkMenuItem *menuitem, gpointer user_data);
void on_Save_activate(GtkMenuItem *menuitem, gpointer user_data);
void on_Save_As__activate(GtkMenuItem *menuitem, gpointer user_data);
void on_Exit_activate(GtkMenuItem *menuitem, gpointer user_data);
void on_Copy_activate(GtkMenuItem *menuitem, gpointer user_data);
void on_Clear_activate(GtkMenuItem *menuitem, gpointer user_data);
void on_Options_activate(GtkMenuItem *menuitem, gpointer user_data);
void on_Connections_activate(GtkMenuItem *menuitem, gpointer user_data);
void on_Preferences_activate(GtkMenuItem *menuitem, gpointer user_data);
void on_radiobutton_start_toggled(GtkToggleButton *togglebutton, gpointer user_data);
void on_radiobutton_stop_toggled(GtkToggleButton *togglebutton, gpointer user_data);
void on_button_exit_clicked(GtkButton *button, gpointer user_data);

#ifdef __cplusplus
}
#endif

#endif
