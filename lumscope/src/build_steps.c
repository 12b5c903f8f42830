/*
 * Gives every widget of the two windows the same build steps: lumscope_keep stores it on the
 * top-level under a key so that get_widget can find it later, keep_shown adds showing it, and the
 * pack, add and menu helpers then place it and return it, so that construction code can nest these
 * calls. A submenu is stored but not shown.
 */
#include "build_steps.h"

void lumscope_keep(GtkWidget *top, const gchar *key, GtkWidget *widget)
{
  gtk_object_set_data(GTK_OBJECT(top), key, widget);
}

static GtkWidget *keep_shown(GtkWidget *top, const gchar *key, GtkWidget *widget)
{
  lumscope_keep(top, key, widget);
  gtk_widget_show(widget);
  return widget;
}

GtkWidget *lumscope_pack(GtkWidget *top, const gchar *key, GtkWidget *widget,
                         GtkWidget *box, gboolean expand, gboolean fill)
{
  keep_shown(top, key, widget);
  gtk_box_pack_start(GTK_BOX(box), widget, expand, fill, 0);
  return widget;
}

GtkWidget *lumscope_add(GtkWidget *top, const gchar *key, GtkWidget *widget,
                        GtkWidget *container)
{
  keep_shown(top, key, widget);
  gtk_container_add(GTK_CONTAINER(container), widget);
  return widget;
}

GtkWidget *lumscope_menu_item(GtkWidget *top, const gchar *key, const gchar *label,
                              GtkWidget *menu_shell, GtkSignalFunc on_activate)
{
  GtkWidget *item = lumscope_add(top, key, gtk_menu_item_new_with_label(label), menu_shell);
  if (on_activate != NULL)
    gtk_signal_connect(GTK_OBJECT(item), "activate", on_activate, NULL);
  return item;
}

GtkWidget *lumscope_submenu(GtkWidget *top, const gchar *key, GtkWidget *item)
{
  GtkWidget *menu = gtk_menu_new();
  lumscope_keep(top, key, menu);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
  return menu;
}
