/*
 * Stands in for the monitor's GTK handlers in the tests. Each handler appends a CallbackCall to
 * one process-wide list, recording its name, its widget, the toggle state and whether the widget's
 * top-level carries the "window_main" key. Tests read the list through callback_calls and
 * count_calls. The list keeps growing across tests until clear_callback_calls empties it, so each
 * test clears it before the action it checks.
 */
#include "recording_callbacks.h"

#include <algorithm>

namespace {

std::vector<CallbackCall> calls;

// Looks the key up without get_widget, so that recording never logs a warning
// of its own into the tests that count warnings.
bool top_has_window_main(GtkWidget *widget) {
  // Climbs to the top-level. For a menu it follows the attach widget rather than the parent,
  // because a menu's parent does not lead to its window. Example: Save, then File_menu, then File,
  // menubar1, handlebox2, vbox1, window_main.
  for (;;) {
    GtkWidget *parent = GTK_IS_MENU(widget) ? gtk_menu_get_attach_widget(GTK_MENU(widget))
                                            : gtk_widget_get_parent(widget);
    if (parent == nullptr) break;
    widget = parent;
  }
  return gtk_object_get_data(GTK_OBJECT(widget), "window_main") != nullptr;
}

void record(const char *name, GtkWidget *widget) {
  // Only toggle buttons report a state; every other widget is recorded as inactive.
  bool active = GTK_IS_TOGGLE_BUTTON(widget) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
  calls.push_back({name, widget, active, top_has_window_main(widget)});
}

}  // namespace

const std::vector<CallbackCall> &callback_calls() { return calls; }
void clear_callback_calls() { calls.clear(); }
// A linear count of matching names over all calls made since the last clear.
int count_calls(const std::string &name) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const CallbackCall &c) { return c.name == name; }));
}

// The handlers are extern "C" so they link against the names the C window builder references.
#define RECORD_ACTIVATE(fn) \
  extern "C" void fn(GtkMenuItem *item, gpointer) { record(#fn, GTK_WIDGET(item)); }

RECORD_ACTIVATE(on_File_activate)
RECORD_ACTIVATE(on_Save_activate)
RECORD_ACTIVATE(on_Save_As__activate)
RECORD_ACTIVATE(on_Exit_activate)
RECORD_ACTIVATE(on_Copy_activate)
RECORD_ACTIVATE(on_Clear_activate)
RECORD_ACTIVATE(on_Options_activate)
RECORD_ACTIVATE(on_Connections_activate)
RECORD_ACTIVATE(on_Preferences_activate)

extern "C" void on_radiobutton_start_toggled(GtkToggleButton *button, gpointer) {
  record("on_radiobutton_start_toggled", GTK_WIDGET(button));
}
extern "C" void on_radiobutton_stop_toggled(GtkToggleButton *button, gpointer) {
  record("on_radiobutton_stop_toggled", GTK_WIDGET(button));
}
extern "C" void on_button_exit_clicked(GtkButton *button, gpointer) {
  record("on_button_exit_clicked", GTK_WIDGET(button));
}
