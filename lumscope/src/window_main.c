/* The monitor's main window: menus, a tool bar with Start, Stop and Exit, the
 * text area for the captured traffic and a status bar. */
#define GTK_ENABLE_BROKEN /* the text area is the old GtkText */
#include "lumscope_src.h"

#include "build_steps.h"

/* Puts a handle box (no expand, fill) at the top of vbox1 and a menu bar in it, then hangs three
   menus off it, each under an item on the bar. Every widget is stored on top under its key, so
   get_widget reaches any of them, and the windows tests check this even from items inside the
   submenus. */
static void build_menus(GtkWidget *top, GtkWidget *vbox1)
{
  /* The two flags are expand and fill: the menu bar keeps its natural height but spans the full
     width. Only the scrolled text area is given expand TRUE, so it is the one that takes any extra
     height. */
  GtkWidget *handlebox2 = lumscope_pack(top, "handlebox2", gtk_handle_box_new(), vbox1, FALSE, TRUE);
  GtkWidget *menubar1 = lumscope_add(top, "menubar1", gtk_menu_bar_new(), handlebox2);
  GtkWidget *item;
  GtkWidget *menu;

  /* The item goes on the bar before its submenu is attached to it. Items are created in the order
     they appear, and the tests compare the children of menubar1 and of each menu against that
     order. */
  item = lumscope_menu_item(top, "File", "File", menubar1, GTK_SIGNAL_FUNC(on_File_activate));
  menu = lumscope_submenu(top, "File_menu", item);
  lumscope_menu_item(top, "Save", "Save", menu, GTK_SIGNAL_FUNC(on_Save_activate));
  lumscope_menu_item(top, "Save_As_", "Save As ...", menu, GTK_SIGNAL_FUNC(on_Save_As__activate));
  lumscope_menu_item(top, "Exit", "Exit", menu, GTK_SIGNAL_FUNC(on_Exit_activate));

  /* Edit gets no activate handler, so activating it calls nothing. File and Options each call
     their own handler in addition to opening their submenu. */
  item = lumscope_menu_item(top, "Edit", "Edit", menubar1, NULL);
  menu = lumscope_submenu(top, "Edit_menu", item);
  lumscope_menu_item(top, "Copy", "Copy", menu, GTK_SIGNAL_FUNC(on_Copy_activate));
  lumscope_menu_item(top, "Clear", "Clear", menu, GTK_SIGNAL_FUNC(on_Clear_activate));

  item = lumscope_menu_item(top, "Options", "Options", menubar1, GTK_SIGNAL_FUNC(on_Options_activate));
  menu = lumscope_submenu(top, "Options_menu", item);
  lumscope_menu_item(top, "Connections", "Connections", menu, GTK_SIGNAL_FUNC(on_Connections_activate));
  lumscope_menu_item(top, "Preferences", "Preferences", menu, GTK_SIGNAL_FUNC(on_Preferences_activate));
}

/* The handler is connected before Stop is made active, so building the window
 * calls both toggle handlers once and the window starts in the stopped state.
 * With the indicator off the buttons look like tool-bar buttons that stay pressed. */
static GtkWidget *append_radio_button(GtkWidget *top, const gchar *key, GtkWidget *toolbar,
                                      GtkWidget *group_member, const gchar *text,
                                      GtkSignalFunc on_toggled, gboolean make_active)
{
  /* A NULL group_member starts a new radio group; otherwise the button joins the group of that
     member. The remaining NULLs leave the button without tooltip, icon or toolbar callback, and
     its handler is connected below instead. */
  GtkWidget *button = gtk_toolbar_append_element(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_CHILD_RADIOBUTTON,
                                                 group_member, text, NULL, NULL, NULL, NULL, NULL);
  lumscope_keep(top, key, button);
  gtk_widget_show(button);
  gtk_signal_connect(GTK_OBJECT(button), "toggled", on_toggled, NULL);
  if (make_active)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
  gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(button), FALSE);
  return button;
}

static void build_toolbar(GtkWidget *top, GtkWidget *vbox1)
{
  GtkWidget *handlebox1 = lumscope_pack(top, "handlebox1", gtk_handle_box_new(), vbox1, FALSE, TRUE);
  GtkWidget *toolbar2 = gtk_toolbar_new();
  GtkWidget *start;
  GtkWidget *exit_button;

  gtk_toolbar_set_orientation(GTK_TOOLBAR(toolbar2), GTK_ORIENTATION_HORIZONTAL);
  gtk_toolbar_set_style(GTK_TOOLBAR(toolbar2), GTK_TOOLBAR_BOTH);
  lumscope_add(top, "toolbar2", toolbar2, handlebox1);

  /* Start is created alone, so as the only member of a new group it is active. It passes
     make_active FALSE because Stop's activation below is what turns it off. */
  start = append_radio_button(top, "radiobutton_start", toolbar2, NULL, "Start",
                              GTK_SIGNAL_FUNC(on_radiobutton_start_toggled), FALSE);
  /* Worked trace: Stop joins Start's group inactive, then is set active. That fires Stop's handler
     with active TRUE and Start's handler with active FALSE. These are exactly the two calls the
     tests expect during construction. */
  append_radio_button(top, "radiobutton_stop", toolbar2, start, "Stop",
                      GTK_SIGNAL_FUNC(on_radiobutton_stop_toggled), TRUE);
  /* The space keeps Exit visually apart from the Start and Stop pair. */
  gtk_toolbar_append_space(GTK_TOOLBAR(toolbar2));

  /* A plain button with tooltip text "Exit program". The radio buttons above were given no
     tooltip, and the tests check both cases. */
  exit_button = gtk_toolbar_append_element(GTK_TOOLBAR(toolbar2), GTK_TOOLBAR_CHILD_BUTTON, NULL, "Exit",
                                           "Exit program", NULL, NULL, NULL, NULL);
  lumscope_keep(top, "button8", exit_button);
  gtk_widget_show(exit_button);
  gtk_signal_connect(GTK_OBJECT(exit_button), "clicked", GTK_SIGNAL_FUNC(on_button_exit_clicked), NULL);
}

static void build_text_area(GtkWidget *top, GtkWidget *vbox1)
{
  GtkWidget *scrolled = lumscope_pack(top, "scrolledwindow1", gtk_scrolled_window_new(NULL, NULL),
                                      vbox1, TRUE, TRUE);
  GtkWidget *text;

  /* A 3-pixel border; the tests check that it still reads 3 after the window has been shown. */
  gtk_container_set_border_width(GTK_CONTAINER(scrolled), 3);
  /* Each scroll bar appears only when the text is wider or taller than the visible area. */
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  text = lumscope_add(top, "text_area", gtk_text_new(NULL, NULL), scrolled);
  /* The 500 by 300 request is the text's minimum size. It therefore sets the smallest size the
     window opens at, and allow_shrink below lets the user go below it. */
  gtk_widget_set_usize(text, 500, 300);
}

/* Every call builds a new, independent window and returns it unshown, leaving the caller to show
   it. Children are packed into vbox1 top to bottom in the order of the calls below, so the status
   bar ends up last. */
GtkWidget *create_window_main(void)
{
  GtkWidget *window_main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *vbox1;

  /* The window stores itself under "window_main", just like every other key. The recording
     callbacks test for this key on the top-level to prove a handler ran inside a finished window. */
  lumscope_keep(window_main, "window_main", window_main);
  gtk_window_set_title(GTK_WINDOW(window_main), "Lumscope");
  /* The flags are allow_shrink TRUE, allow_grow TRUE and auto_shrink FALSE. */
  gtk_window_set_policy(GTK_WINDOW(window_main), TRUE, TRUE, FALSE);

  /* vbox1 is added to the window before anything is built into it. That way the toggle handlers
     that fire while the toolbar is built already find window_main by walking up from their button. */
  vbox1 = lumscope_add(window_main, "vbox1", gtk_vbox_new(FALSE, 0), window_main);
  build_menus(window_main, vbox1);
  build_toolbar(window_main, vbox1);
  build_text_area(window_main, vbox1);
  lumscope_pack(window_main, "statusbar1", gtk_statusbar_new(), vbox1, FALSE, TRUE);
  return window_main;
}
