/* Finding a window's widgets by name, and loading XPM images from a search list. */
#include "lumscope_src.h"

#include <string.h>
#include <sys/stat.h>

/* Directory names, each an owned copy, most recently added first. */
static GList *pixmaps_directories = NULL;

/* Menus are not children of the items that pop them up, so the climb goes
 * through the attach widget to stay inside the window. */
static GtkWidget *top_of_window(GtkWidget *widget)
{
  for (;;) {
    GtkWidget *parent;
    if (GTK_IS_MENU(widget))
      parent = gtk_menu_get_attach_widget(GTK_MENU(widget));
    else
      parent = widget->parent;
    if (parent == NULL)
      return widget;
    widget = parent;
  }
}

GtkWidget *get_widget(GtkWidget *widget, const gchar *widget_name)
{
  GtkWidget *found;

  g_return_val_if_fail(widget != NULL, NULL);
  g_return_val_if_fail(widget_name != NULL, NULL);

  found = (GtkWidget *)gtk_object_get_data(GTK_OBJECT(top_of_window(widget)), widget_name);
  if (found == NULL)
    g_log(NULL, G_LOG_LEVEL_WARNING, "Widget not found: %s", widget_name);
  return found;
}

void set_notebook_tab(GtkWidget *notebook, gint page_num, GtkWidget *tab_widget)
{
  GtkWidget *child;

  g_return_if_fail(GTK_IS_NOTEBOOK(notebook));
  /* A page number past the end would otherwise reach a page that is not there. */
  child = gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), page_num);
  if (child == NULL)
    return;
  gtk_widget_ref(child);
  gtk_notebook_remove_page(GTK_NOTEBOOK(notebook), page_num);
  gtk_notebook_insert_page(GTK_NOTEBOOK(notebook), child, tab_widget, page_num);
  gtk_widget_unref(child);
}

void add_pixmap_directory(const gchar *directory)
{
  g_return_if_fail(directory != NULL);
  pixmaps_directories = g_list_prepend(pixmaps_directories, g_strdup(directory));
}

gchar *check_file_exists(const gchar *directory, const gchar *filename)
{
  size_t dir_len = strlen(directory);
  size_t file_len = strlen(filename);
  gchar *path = g_malloc(dir_len + 1 + file_len + 1);
  struct stat s;

  memcpy(path, directory, dir_len);
  path[dir_len] = '/';
  memcpy(path + dir_len + 1, filename, file_len + 1);

  if (stat(path, &s) == 0 && S_ISREG(s.st_mode))
    return path;
  g_free(path);
  return NULL;
}

static gchar *find_pixmap_file(const gchar *filename)
{
  GList *elem;

  for (elem = pixmaps_directories; elem != NULL; elem = elem->next) {
    gchar *found = check_file_exists((const gchar *)elem->data, filename);
    if (found != NULL)
      return found;
  }
  return check_file_exists("pixmaps", filename);
}

GtkWidget *create_pixmap(GtkWidget *widget, const gchar *filename)
{
  gchar *found_filename;
  GdkColormap *colormap;
  GdkPixmap *gdkpixmap;
  GdkBitmap *mask = NULL;
  GtkWidget *pixmap;

  g_return_val_if_fail(widget != NULL, NULL);
  g_return_val_if_fail(filename != NULL, NULL);

  found_filename = find_pixmap_file(filename);
  if (found_filename == NULL) {
    g_print("Couldn't find pixmap file: %s", filename);
    return NULL;
  }

  colormap = gtk_widget_get_colormap(widget);
  gdkpixmap = gdk_pixmap_colormap_create_from_xpm(NULL, colormap, &mask, NULL, found_filename);
  g_free(found_filename);
  if (gdkpixmap == NULL)
    return NULL;

  pixmap = gtk_pixmap_new(gdkpixmap, mask);
  gdk_pixmap_unref(gdkpixmap);
  gdk_bitmap_unref(mask);
  return pixmap;
}
