// GTK set-up shared by the test programs: they run under a private Xvfb
// (with-xvfb.sh), and GTK is initialised once per process.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lumscope_src.h"

inline void init_gtk_once() {
  static bool ready = false;
  if (!ready) {
    int argc = 0;
    char **argv = nullptr;
    ASSERT_TRUE(gtk_init_check(&argc, &argv)) << "no X display (run the test through with-xvfb.sh)";
    ready = true;
  }
}

class GtkTest : public ::testing::Test {
 protected:
  void SetUp() override { init_gtk_once(); }
};

// The text a widget shows: a window's title, a frame's label, or the first
// label inside a button or menu item.
inline std::string shown_text(GtkWidget *widget) {
  if (GTK_IS_WINDOW(widget)) return gtk_window_get_title(GTK_WINDOW(widget));
  if (GTK_IS_FRAME(widget)) return gtk_frame_get_label(GTK_FRAME(widget));
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (!GTK_IS_CONTAINER(widget)) return "";
  std::string text;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList *c = children; c != nullptr && text.empty(); c = c->next)
    text = shown_text(GTK_WIDGET(c->data));
  g_list_free(children);
  return text;
}
