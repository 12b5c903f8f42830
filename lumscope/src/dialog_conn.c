/* The connections dialog: the list of active IrDA connections and the
 * connection options. It connects no signals: whoever opens it does. */
#include "lumscope_src.h"

#include "build_steps.h"

/* The keys and titles arrays below each hold one entry per column, in the same order. */
#define CONN_COLUMNS 4
/* Fixed width in pixels, applied to every column. */
#define CONN_COLUMN_WIDTH 80

static void build_connection_list(GtkWidget *top, GtkWidget *vbox2)
{
  /* Source and destination device addresses and LSAP selectors. */
  static const char *const keys[CONN_COLUMNS] = {"label5", "label6", "label7", "label8"};
  /* titles[i] heads column i and is stored under keys[i]. */
  static const char *const titles[CONN_COLUMNS] = {"saddr", "daddr", "slsap_sel", "dlsap_sel"};
  GtkWidget *frame2 = lumscope_pack(top, "frame2", gtk_frame_new("Active connections"), vbox2, TRUE, TRUE);
  /* The list starts empty; nothing in this file fills it. */
  GtkWidget *clist2 = lumscope_add(top, "clist2", gtk_clist_new(CONN_COLUMNS), frame2);
  int column;

  for (column = 0; column < CONN_COLUMNS; column++)
    gtk_clist_set_column_width(GTK_CLIST(clist2), column, CONN_COLUMN_WIDTH);
  gtk_clist_column_titles_show(GTK_CLIST(clist2));

  for (column = 0; column < CONN_COLUMNS; column++) {
    GtkWidget *label = gtk_label_new(titles[column]);
    /* Column labels are stored and shown by hand because gtk_clist_set_column_widget places them,
       not the pack or add helpers. */
    lumscope_keep(top, keys[column], label);
    gtk_widget_show(label);
    gtk_clist_set_column_widget(GTK_CLIST(clist2), column, label);
  }
}

static GtkWidget *application_menu(void)
{
  /* Each item's position is the history index that the Apply handler reads, so keep this order in
     step with the handler's own list. */
  static const char *const applications[] = {"None", "IrOBEX", "IrCOMM", "IrLAN (control)", "IrLAN (data)"};
  GtkWidget *menu = gtk_menu_new();
  size_t i;

  /* The items are not stored under keys, so get_widget cannot reach them; only the selected index
     is read. */
  for (i = 0; i < G_N_ELEMENTS(applications); i++) {
    GtkWidget *item = gtk_menu_item_new_with_label(applications[i]);
    gtk_widget_show(item);
    gtk_menu_append(GTK_MENU(menu), item);
  }
  return menu;
}

static void build_connection_status(GtkWidget *top, GtkWidget *vbox2)
{
  GtkWidget *frame1 = lumscope_pack(top, "frame1", gtk_frame_new("Connection status"), vbox2, FALSE, TRUE);
  /* A homogeneous box, so the two check buttons and the option menu get equal heights. */
  GtkWidget *vbox3 = lumscope_add(top, "vbox3", gtk_vbox_new(TRUE, 0), frame1);
  GtkWidget *optionmenu_app;

  lumscope_pack(top, "checkbutton_irlmp", gtk_check_button_new_with_label("IrLMP connection"), vbox3, TRUE, TRUE);
  lumscope_pack(top, "checkbutton_irttp", gtk_check_button_new_with_label("IrTTP connection"), vbox3, TRUE, TRUE);
  optionmenu_app = lumscope_pack(top, "optionmenu_app", gtk_option_menu_new(), vbox3, FALSE, TRUE);
  gtk_option_menu_set_menu(GTK_OPTION_MENU(optionmenu_app), application_menu());
}

static void build_buttons(GtkWidget *top, GtkWidget *action_area)
{
  /* The button box fills the dialog's action area; the three buttons are added to it in order. */
  GtkWidget *hbuttonbox1 = lumscope_pack(top, "hbuttonbox1", gtk_hbutton_box_new(), action_area, TRUE, TRUE);

  /* The keys button4, button5 and button6 are what the opener looks up to connect Apply, OK and
     Cancel. */
  lumscope_add(top, "button4", gtk_button_new_with_label("Apply"), hbuttonbox1);
  lumscope_add(top, "button5", gtk_button_new_with_label("OK"), hbuttonbox1);
  lumscope_add(top, "button6", gtk_button_new_with_label("Cancel"), hbuttonbox1);
}

GtkWidget *create_dialog_conn(void)
{
  GtkWidget *dialog_conn = gtk_dialog_new();
  GtkWidget *dialog_vbox1 = GTK_DIALOG(dialog_conn)->vbox;
  GtkWidget *dialog_action_area1 = GTK_DIALOG(dialog_conn)->action_area;
  GtkWidget *vbox2;

  /* Stores the dialog under its own key, so that a handler on any of its buttons can find and
     destroy it. */
  lumscope_keep(dialog_conn, "dialog_conn", dialog_conn);
  gtk_window_set_title(GTK_WINDOW(dialog_conn), "Connections");
  /* The dialog may shrink and grow under the user's control, but does not shrink on its own. */
  gtk_window_set_policy(GTK_WINDOW(dialog_conn), TRUE, TRUE, FALSE);

  /* The vbox and action area already belong to the dialog, so they are only stored and shown,
     never packed. */
  lumscope_keep(dialog_conn, "dialog_vbox1", dialog_vbox1);
  gtk_widget_show(dialog_vbox1);
  vbox2 = lumscope_pack(dialog_conn, "vbox2", gtk_vbox_new(FALSE, 0), dialog_vbox1, TRUE, TRUE);
  /* The connection list is packed first and expands, so it takes the spare height; the status
     frame sits below it at its natural size. */
  build_connection_list(dialog_conn, vbox2);
  build_connection_status(dialog_conn, vbox2);

  lumscope_keep(dialog_conn, "dialog_action_area1", dialog_action_area1);
  gtk_widget_show(dialog_action_area1);
  /* GTK 2's dialog sets its action area's border from the style when the
   * style is first attached, which would otherwise happen at show time and
   * undo the width set here; attaching it now leaves the 10 in place. */
  gtk_widget_ensure_style(dialog_conn);
  gtk_container_set_border_width(GTK_CONTAINER(dialog_action_area1), 10);
  build_buttons(dialog_conn, dialog_action_area1);
  return dialog_conn;
}
