// The two window builders against real GTK: every key, widget type, text,
// placement and setting of both windows, and the handlers they connect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk_fixture.h"
#include "recording_callbacks.h"

namespace {

// Each value names how a keyed widget relates to its container row. Added and Toolbar mean it is a
// direct child. Packed means a box child with checked packing. Submenu means a menu attached to an
// item. DialogOwn means the dialog's own vbox or action area. ColumnTitle means somewhere inside
// the column list. Top is the window itself.
enum class Place { Top, Added, Packed, Submenu, Toolbar, DialogOwn, ColumnTitle };

struct Row {
  const char *key;
  // A get_type function rather than a GType, because the type only exists once the function has
  // registered it; it is called at check time.
  GType (*type)();
  Place place;
  const char *container;  // key of the widget it is placed in
  bool expand, fill;      // for Place::Packed (the padding is always 0)
  const char *text;       // the text it shows, or nullptr
};

// The order of rows matters twice: expect_creation_order reads it as the build order, and
// expect_independent takes the first row's key as the top-level's key.
const std::vector<Row> main_window = {
    {"window_main", gtk_window_get_type, Place::Top, nullptr, false, false, "Lumscope"},
    {"vbox1", gtk_vbox_get_type, Place::Added, "window_main", false, false, nullptr},
    {"handlebox2", gtk_handle_box_get_type, Place::Packed, "vbox1", false, true, nullptr},
    {"menubar1", gtk_menu_bar_get_type, Place::Added, "handlebox2", false, false, nullptr},
    {"File", gtk_menu_item_get_type, Place::Added, "menubar1", false, false, "File"},
    {"File_menu", gtk_menu_get_type, Place::Submenu, "File", false, false, nullptr},
    {"Save", gtk_menu_item_get_type, Place::Added, "File_menu", false, false, "Save"},
    {"Save_As_", gtk_menu_item_get_type, Place::Added, "File_menu", false, false, "Save As ..."},
    {"Exit", gtk_menu_item_get_type, Place::Added, "File_menu", false, false, "Exit"},
    {"Edit", gtk_menu_item_get_type, Place::Added, "menubar1", false, false, "Edit"},
    {"Edit_menu", gtk_menu_get_type, Place::Submenu, "Edit", false, false, nullptr},
    {"Copy", gtk_menu_item_get_type, Place::Added, "Edit_menu", false, false, "Copy"},
    {"Clear", gtk_menu_item_get_type, Place::Added, "Edit_menu", false, false, "Clear"},
    {"Options", gtk_menu_item_get_type, Place::Added, "menubar1", false, false, "Options"},
    {"Options_menu", gtk_menu_get_type, Place::Submenu, "Options", false, false, nullptr},
    {"Connections", gtk_menu_item_get_type, Place::Added, "Options_menu", false, false, "Connections"},
    {"Preferences", gtk_menu_item_get_type, Place::Added, "Options_menu", false, false, "Preferences"},
    {"handlebox1", gtk_handle_box_get_type, Place::Packed, "vbox1", false, true, nullptr},
    {"toolbar2", gtk_toolbar_get_type, Place::Added, "handlebox1", false, false, nullptr},
    {"radiobutton_start", gtk_radio_button_get_type, Place::Toolbar, "toolbar2", false, false, "Start"},
    {"radiobutton_stop", gtk_radio_button_get_type, Place::Toolbar, "toolbar2", false, false, "Stop"},
    {"button8", gtk_button_get_type, Place::Toolbar, "toolbar2", false, false, "Exit"},
    {"scrolledwindow1", gtk_scrolled_window_get_type, Place::Packed, "vbox1", true, true, nullptr},
    {"text_area", gtk_text_get_type, Place::Added, "scrolledwindow1", false, false, nullptr},
    {"statusbar1", gtk_statusbar_get_type, Place::Packed, "vbox1", false, true, nullptr},
};

const std::vector<Row> conn_dialog = {
    {"dialog_conn", gtk_dialog_get_type, Place::Top, nullptr, false, false, "Connections"},
    {"dialog_vbox1", gtk_vbox_get_type, Place::DialogOwn, "dialog_conn", false, false, nullptr},
    {"vbox2", gtk_vbox_get_type, Place::Packed, "dialog_vbox1", true, true, nullptr},
    {"frame2", gtk_frame_get_type, Place::Packed, "vbox2", true, true, "Active connections"},
    {"clist2", gtk_clist_get_type, Place::Added, "frame2", false, false, nullptr},
    {"label5", gtk_label_get_type, Place::ColumnTitle, "clist2", false, false, "saddr"},
    {"label6", gtk_label_get_type, Place::ColumnTitle, "clist2", false, false, "daddr"},
    {"label7", gtk_label_get_type, Place::ColumnTitle, "clist2", false, false, "slsap_sel"},
    {"label8", gtk_label_get_type, Place::ColumnTitle, "clist2", false, false, "dlsap_sel"},
    {"frame1", gtk_frame_get_type, Place::Packed, "vbox2", false, true, "Connection status"},
    {"vbox3", gtk_vbox_get_type, Place::Added, "frame1", false, false, nullptr},
    {"checkbutton_irlmp", gtk_check_button_get_type, Place::Packed, "vbox3", true, true, "IrLMP connection"},
    {"checkbutton_irttp", gtk_check_button_get_type, Place::Packed, "vbox3", true, true, "IrTTP connection"},
    {"optionmenu_app", gtk_option_menu_get_type, Place::Packed, "vbox3", false, true, nullptr},
    {"dialog_action_area1", gtk_hbutton_box_get_type, Place::DialogOwn, "dialog_conn", false, false, nullptr},
    {"hbuttonbox1", gtk_hbutton_box_get_type, Place::Packed, "dialog_action_area1", true, true, nullptr},
    {"button4", gtk_button_get_type, Place::Added, "hbuttonbox1", false, false, "Apply"},
    {"button5", gtk_button_get_type, Place::Added, "hbuttonbox1", false, false, "OK"},
    {"button6", gtk_button_get_type, Place::Added, "hbuttonbox1", false, false, "Cancel"},
};

// Reads the key stored on this exact top-level without get_widget, so a missing key gives null
// with no warning.
GtkWidget *stored(GtkWidget *top, const char *key) {
  return GTK_WIDGET(gtk_object_get_data(GTK_OBJECT(top), key));
}

void expect_placed(GtkWidget *top, const Row &row) {
  GtkWidget *w = stored(top, row.key);
  GtkWidget *in = row.container ? stored(top, row.container) : nullptr;
  switch (row.place) {
    case Place::Top:
      EXPECT_EQ(w, top);
      EXPECT_EQ(gtk_widget_get_parent(w), nullptr);
      break;
    case Place::Added:
    case Place::Toolbar:
      EXPECT_EQ(gtk_widget_get_parent(w), in);
      break;
    case Place::Packed: {
      // ASSERT because asking for packing details requires w to be a child of that box.
      ASSERT_EQ(gtk_widget_get_parent(w), in);
      gboolean expand, fill;
      guint padding;
      GtkPackType pack;
      gtk_box_query_child_packing(GTK_BOX(in), w, &expand, &fill, &padding, &pack);
      EXPECT_EQ(bool(expand), row.expand);
      EXPECT_EQ(bool(fill), row.fill);
      EXPECT_EQ(padding, 0u);
      EXPECT_EQ(pack, GTK_PACK_START);
      break;
    }
    case Place::Submenu:
      EXPECT_EQ(gtk_menu_item_get_submenu(GTK_MENU_ITEM(in)), w);
      EXPECT_EQ(gtk_menu_get_attach_widget(GTK_MENU(w)), in);
      break;
    case Place::DialogOwn:
      EXPECT_TRUE(w == GTK_DIALOG(top)->vbox || w == GTK_DIALOG(top)->action_area);
      break;
    case Place::ColumnTitle:
      // Column titles sit inside the list's title buttons rather than directly in it, so only
      // ancestry is checked.
      EXPECT_TRUE(gtk_widget_is_ancestor(w, in));
      break;
  }
}

// Keyed widgets placed in the same container come in the order of the table,
// which is the order the builders create them in.
void expect_creation_order(GtkWidget *top, const std::vector<Row> &rows) {
  // For each row, collects every row with the same container and place in table order, then keeps
  // only those widgets from the container's children in their actual order. Unkeyed children, such
  // as the toolbar space, drop out. Example: menubar1 must give File, Edit, Options.
  for (const Row &row : rows) {
    // Submenus, dialog-owned boxes, column titles and the top-level are not listed among a keyed
    // container's children, so they are skipped.
    if (row.place != Place::Added && row.place != Place::Packed && row.place != Place::Toolbar) continue;
    GtkWidget *in = stored(top, row.container);
    std::vector<GtkWidget *> expected, actual;
    for (const Row &r : rows)
      if (r.container && std::string(r.container) == row.container && r.place == row.place)
        expected.push_back(stored(top, r.key));
    GList *children = gtk_container_get_children(GTK_CONTAINER(in));
    for (GList *c = children; c; c = c->next)
      for (GtkWidget *e : expected)
        if (c->data == e) actual.push_back(e);
    g_list_free(children);
    EXPECT_EQ(actual, expected) << "children of " << row.container;
  }
}

void expect_window_matches(GtkWidget *top, const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    SCOPED_TRACE(row.key);
    GtkWidget *w = stored(top, row.key);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(w, row.type())) << G_OBJECT_TYPE_NAME(w);
    if (row.text) {
      EXPECT_EQ(shown_text(w), row.text);
    }
    // The top-level is left for the caller to show and submenus appear only when popped up; every
    // other keyed widget must already be visible.
    bool left_hidden = row.place == Place::Top || row.place == Place::Submenu;
    EXPECT_EQ(bool(GTK_WIDGET_VISIBLE(w)), !left_hidden);
    expect_placed(top, row);
  }
  expect_creation_order(top, rows);
}

// From every keyed widget, every key leads to the widget stored on this window,
// also from items of submenus, which are not inside the window.
void expect_every_key_found_from_every_widget(GtkWidget *top, const std::vector<Row> &rows) {
  // Every pair of rows is tried: 25 rows for the main window make 625 lookups.
  for (const Row &from : rows)
    for (const Row &key : rows)
      EXPECT_EQ(get_widget(stored(top, from.key), key.key), stored(top, key.key))
          << "get_widget(" << from.key << ", " << key.key << ")";
}

void expect_independent(GtkWidget *a, GtkWidget *b, const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    EXPECT_NE(get_widget(a, row.key), get_widget(b, row.key)) << row.key;
    // Any widget of b, looked up by the top-level's key, must lead back to b and not to the other
    // window.
    EXPECT_EQ(get_widget(get_widget(b, row.key), rows.front().key), b) << row.key;
  }
}

using Windows = GtkTest;

TEST_F(Windows, MainWindowHasEveryWidgetInPlaceAndEachCallBuildsItsOwn) {
  GtkWidget *first = create_window_main();
  GtkWidget *second = create_window_main();
  for (GtkWidget *w : {first, second}) {
    expect_window_matches(w, main_window);
    expect_every_key_found_from_every_widget(w, main_window);
  }
  expect_independent(first, second, main_window);
  gtk_widget_destroy(first);
  gtk_widget_destroy(second);
}

TEST_F(Windows, ConnectionsDialogHasEveryWidgetInPlaceAndEachCallBuildsItsOwn) {
  GtkWidget *first = create_dialog_conn();
  GtkWidget *second = create_dialog_conn();
  for (GtkWidget *w : {first, second}) {
    expect_window_matches(w, conn_dialog);
    expect_every_key_found_from_every_widget(w, conn_dialog);
  }
  expect_independent(first, second, conn_dialog);
  gtk_widget_destroy(first);
  gtk_widget_destroy(second);
}

TEST_F(Windows, MainWindowSettings) {
  GtkWidget *w = create_window_main();
  gboolean shrink, grow;
  // allow-shrink and allow-grow are the window's resize-policy properties.
  g_object_get(w, "allow-shrink", &shrink, "allow-grow", &grow, nullptr);
  EXPECT_TRUE(shrink);
  EXPECT_TRUE(grow);

  GtkBox *vbox1 = GTK_BOX(get_widget(w, "vbox1"));
  EXPECT_FALSE(gtk_box_get_homogeneous(vbox1));
  EXPECT_EQ(gtk_box_get_spacing(vbox1), 0);

  GtkToolbar *toolbar = GTK_TOOLBAR(get_widget(w, "toolbar2"));
  EXPECT_EQ(gtk_toolbar_get_orientation(toolbar), GTK_ORIENTATION_HORIZONTAL);
  EXPECT_EQ(gtk_toolbar_get_style(toolbar), GTK_TOOLBAR_BOTH);
  // The toolbar attached this tooltip to the button when it was appended.
  GtkTooltipsData *tip = gtk_tooltips_data_get(get_widget(w, "button8"));
  ASSERT_NE(tip, nullptr);
  EXPECT_STREQ(tip->tip_text, "Exit program");
  EXPECT_EQ(gtk_tooltips_data_get(get_widget(w, "radiobutton_start")), nullptr);

  GtkWidget *scrolled = get_widget(w, "scrolledwindow1");
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(scrolled)), 3u);
  GtkPolicyType h, v;
  gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(scrolled), &h, &v);
  EXPECT_EQ(h, GTK_POLICY_AUTOMATIC);
  EXPECT_EQ(v, GTK_POLICY_AUTOMATIC);

  gint width, height;
  gtk_widget_get_size_request(get_widget(w, "text_area"), &width, &height);
  EXPECT_EQ(width, 500);
  EXPECT_EQ(height, 300);
  gtk_widget_destroy(w);
}

TEST_F(Windows, MainWindowStartsStoppedAfterCallingBothToggleHandlers) {
  clear_callback_calls();
  GtkWidget *w = create_window_main();
  GtkWidget *start = get_widget(w, "radiobutton_start");
  GtkWidget *stop = get_widget(w, "radiobutton_stop");

  // Exactly two calls happen during construction. Both see the window_main key because vbox1 was
  // already inside the window when the toolbar was built.
  ASSERT_EQ(callback_calls().size(), 2u);
  for (const CallbackCall &call : callback_calls()) {
    SCOPED_TRACE(call.name);
    EXPECT_TRUE(call.window_stored);
    if (call.name == "on_radiobutton_start_toggled") {
      EXPECT_EQ(call.widget, start);
      EXPECT_FALSE(call.active);
    } else {
      EXPECT_EQ(call.name, "on_radiobutton_stop_toggled");
      EXPECT_EQ(call.widget, stop);
      EXPECT_TRUE(call.active);
    }
  }
  // Building does not show the window.
  EXPECT_FALSE(GTK_WIDGET_VISIBLE(w));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(stop)));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(start)));
  for (GtkWidget *b : {start, stop}) EXPECT_FALSE(gtk_toggle_button_get_mode(GTK_TOGGLE_BUTTON(b)));
  // Stop was built with Start as its group member, so both share one group.
  EXPECT_NE(g_slist_find(gtk_radio_button_get_group(GTK_RADIO_BUTTON(start)), stop), nullptr);

  clear_callback_calls();
  // Activating Start deactivates Stop, which fires both handlers once each.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(start), TRUE);
  EXPECT_EQ(count_calls("on_radiobutton_start_toggled"), 1);
  EXPECT_EQ(count_calls("on_radiobutton_stop_toggled"), 1);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(stop)));
  gtk_widget_destroy(w);
}

TEST_F(Windows, MainWindowConnectsEachHandlerToItsWidget) {
  GtkWidget *w = create_window_main();
  const std::vector<std::pair<const char *, const char *>> items = {
      {"File", "on_File_activate"},       {"Save", "on_Save_activate"},
      {"Save_As_", "on_Save_As__activate"}, {"Exit", "on_Exit_activate"},
      {"Copy", "on_Copy_activate"},       {"Clear", "on_Clear_activate"},
      {"Options", "on_Options_activate"}, {"Connections", "on_Connections_activate"},
      {"Preferences", "on_Preferences_activate"},
  };
  for (const auto &[key, handler] : items) {
    clear_callback_calls();
    // File and Options fire their own handler even though they also carry submenus.
    gtk_menu_item_activate(GTK_MENU_ITEM(get_widget(w, key)));
    ASSERT_EQ(callback_calls().size(), 1u) << key;
    EXPECT_EQ(callback_calls()[0].name, handler);
    EXPECT_EQ(callback_calls()[0].widget, get_widget(w, key));
  }

  clear_callback_calls();
  // Edit has no handler, so the list stays empty; the Exit click below then adds the only entry.
  gtk_menu_item_activate(GTK_MENU_ITEM(get_widget(w, "Edit")));
  EXPECT_TRUE(callback_calls().empty());

  gtk_button_clicked(GTK_BUTTON(get_widget(w, "button8")));
  ASSERT_EQ(callback_calls().size(), 1u);
  EXPECT_EQ(callback_calls()[0].name, "on_button_exit_clicked");
  gtk_widget_destroy(w);
}

TEST_F(Windows, ConnectionsDialogSettingsAndNoHandlers) {
  GtkWidget *d = create_dialog_conn();
  gboolean shrink, grow;
  g_object_get(d, "allow-shrink", &shrink, "allow-grow", &grow, nullptr);
  EXPECT_TRUE(shrink);
  EXPECT_TRUE(grow);

  EXPECT_FALSE(gtk_box_get_homogeneous(GTK_BOX(get_widget(d, "vbox2"))));
  EXPECT_TRUE(gtk_box_get_homogeneous(GTK_BOX(get_widget(d, "vbox3"))));
  for (const char *box : {"vbox2", "vbox3"}) EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(get_widget(d, box))), 0);
  // The action area's border is 10, and the test after this one checks that showing the dialog
  // keeps it.
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(get_widget(d, "dialog_action_area1"))), 10u);

  GtkCList *clist = GTK_CLIST(get_widget(d, "clist2"));
  // columns and column[] are fields of the list structure read directly; each of the four columns
  // is 80 wide.
  ASSERT_EQ(clist->columns, 4);
  EXPECT_TRUE(GTK_CLIST_SHOW_TITLES(clist));
  const char *titles[] = {"label5", "label6", "label7", "label8"};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(clist->column[i].width, 80) << i;
    EXPECT_EQ(gtk_clist_get_column_widget(clist, i), get_widget(d, titles[i])) << i;
  }

  GtkWidget *option = get_widget(d, "optionmenu_app");
  GtkWidget *menu = gtk_option_menu_get_menu(GTK_OPTION_MENU(option));
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> labels;
  GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList *i = items; i; i = i->next) {
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(GTK_WIDGET(i->data)));
    labels.push_back(shown_text(GTK_WIDGET(i->data)));
  }
  g_list_free(items);
  // The current item's label is lent to the option menu, so read the first from there.
  labels[0] = shown_text(option);
  EXPECT_EQ(labels, (std::vector<std::string>{"None", "IrOBEX", "IrCOMM", "IrLAN (control)", "IrLAN (data)"}));
  EXPECT_EQ(gtk_option_menu_get_history(GTK_OPTION_MENU(option)), 0);
  // The option menu's items reach the dialog's widgets too.
  EXPECT_EQ(get_widget(GTK_WIDGET(GTK_MENU_SHELL(menu)->children->data), "button5"), get_widget(d, "button5"));

  for (const char *key : {"checkbutton_irlmp", "checkbutton_irttp"}) {
    GtkWidget *check = get_widget(d, key);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check))) << key;
    // FALSE excludes blocked handlers; the check passes only if no handler is connected to toggled
    // at all.
    EXPECT_FALSE(g_signal_has_handler_pending(check, g_signal_lookup("toggled", GTK_TYPE_TOGGLE_BUTTON), 0, FALSE));
  }
  for (const char *key : {"button4", "button5", "button6"})
    EXPECT_FALSE(g_signal_has_handler_pending(get_widget(d, key), g_signal_lookup("clicked", GTK_TYPE_BUTTON), 0, FALSE))
        << key;
  gtk_widget_destroy(d);
}

// Shows a window and runs the main loop until the X server has mapped it.
void show_and_wait_mapped(GtkWidget *top) {
  gtk_widget_show(top);
  // The 30-second deadline stops the loop from spinning forever if the X server never maps the
  // window. Each iteration does not block.
  gint64 deadline = g_get_monotonic_time() + 30 * G_TIME_SPAN_SECOND;
  while (!GTK_WIDGET_MAPPED(top) && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(GTK_WIDGET_REALIZED(top));
  ASSERT_TRUE(GTK_WIDGET_MAPPED(top)) << "not mapped within 30 s";
  // Let the first expose and any style work queued by showing run too.
  while (gtk_events_pending()) gtk_main_iteration();
}

// The dialog applies its style's border to its action area when the style is
// attached; the widths of the tables must still hold on the screen.
TEST_F(Windows, ShownWindowsKeepTheirBorderWidths) {
  GtkWidget *d = create_dialog_conn();
  GtkWidget *w = create_window_main();
  show_and_wait_mapped(d);
  show_and_wait_mapped(w);
  // The action area still has the 10 the dialog builder gave it, even after the style has been
  // attached.
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(get_widget(d, "dialog_action_area1"))), 10u);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(get_widget(w, "scrolledwindow1"))), 3u);
  gtk_widget_destroy(d);
  gtk_widget_destroy(w);
}

}  // namespace
