// The monitor's callbacks for the tests: each call is recorded with what the
// handler saw, so tests can tell which handlers the windows connected and when.
#pragma once

#include <string>
#include <vector>

#include "lumscope_src.h"

struct CallbackCall {
  std::string name;        // the handler, e.g. "on_Save_activate"
  GtkWidget *widget;       // the widget the signal came from
  bool active;             // for toggle handlers: the button's state at the call
  bool window_stored;      // get_widget(widget, "window_main") would succeed
};

// Every call since the last clear_callback_calls().
const std::vector<CallbackCall> &callback_calls();
void clear_callback_calls();
int count_calls(const std::string &name);
