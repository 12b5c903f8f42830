/*
 * lumscope-monitor: an example IrDA monitor built on lumscope_src. It brings
 * the main window's callbacks and its own main; the callbacks reach the
 * widgets through get_widget only.
 *
 * The example has no capture source of its own: Start replays a built-in
 * sample of IrLAP frames into the text area, so the window can be tried out
 * on any machine.
 *
 *   lumscope-monitor [--start] [--connections] [--quit-after=SECONDS]
 */
#include "lumscope_src.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

/* While Start is active, one sample line is appended every 400 ms, so the 11 sample frames repeat
   every 4.4 s. */
#define SAMPLE_INTERVAL_MS 400
/* This is a relative path, so it resolves against the current working directory. Save writes here
   without asking, and Save As proposes this name. */
#define SAVE_FILE "lumscope.log"

/* Frames are replayed in this order and wrap from the last to the first. Each becomes one text
   line, prefixed with the seconds since Start. */
static const char *const sample_frames[] = {
    "XID cmd  saddr=0x3a7f12c4 daddr=0xffffffff slot 0/8 (discovery)",
    "XID cmd  saddr=0x3a7f12c4 daddr=0xffffffff slot 1/8",
    "XID rsp  saddr=0x5b21e08d daddr=0x3a7f12c4 hints=0x8204 \"Pocket\"",
    "XID cmd  saddr=0x3a7f12c4 daddr=0xffffffff slot end",
    "SNRM cmd ca=0xfe new ca=0x5a baud=115200",
    "UA  rsp  ca=0x5a",
    "I   cmd  ca=0x5a ns=0 nr=0 LM-CONNECT slsap_sel=0x10 dlsap_sel=0x00",
    "I   rsp  ca=0x5a ns=0 nr=1 LM-CONNECT confirm",
    "RR  cmd  ca=0x5a nr=1",
    "I   cmd  ca=0x5a ns=1 nr=1 IAS query \"IrDA:IrCOMM\" \"Parameters\"",
    "RR  rsp  ca=0x5a nr=2",
};

static guint sample_source; /* the timer feeding sample frames, 0 while stopped */
/* Index of the next frame to feed. Stopping does not reset it, so a new Start continues the cycle
   where the last run stopped, even though its clock starts again at 0. */
static guint sample_next;
/* Restarted by each Start, so timestamps count from the most recent Start. It must exist before
   any Start can be clicked. */
static GTimer *capture_clock;

/* The toggle handlers also run while create_window_main builds the window;
 * until the window is shown, the text area and status bar may not exist. */
static gboolean window_ready(GtkWidget *any)
{
  GtkWidget *window = get_widget(any, "window_main");
  return window != NULL && GTK_WIDGET_VISIBLE(window);
}

static void show_status(GtkWidget *any, const gchar *text)
{
  /* Popping before pushing keeps at most one message in the "monitor" context, so each status
     replaces the previous one instead of stacking on it. */
  GtkWidget *statusbar = get_widget(any, "statusbar1");
  guint context;

  if (statusbar == NULL)
    return;
  context = gtk_statusbar_get_context_id(GTK_STATUSBAR(statusbar), "monitor");
  gtk_statusbar_pop(GTK_STATUSBAR(statusbar), context);
  gtk_statusbar_push(GTK_STATUSBAR(statusbar), context, text);
}

static void append_text(GtkWidget *any, const gchar *text)
{
  GtkWidget *text_area = get_widget(any, "text_area");

  if (text_area == NULL)
    return;
  /* Freezing batches the redraw. Moving the point to the current length makes the insert append at
     the end, wherever the user left the cursor. */
  gtk_text_freeze(GTK_TEXT(text_area));
  gtk_text_set_point(GTK_TEXT(text_area), gtk_text_get_length(GTK_TEXT(text_area)));
  gtk_text_insert(GTK_TEXT(text_area), NULL, NULL, NULL, text, -1);
  gtk_text_thaw(GTK_TEXT(text_area));
}

static gboolean feed_sample_frame(gpointer window)
{
  /* Seconds with three decimals, right-aligned in 9 columns. For example, 1.2 s gives "    1.200
     " followed by the frame text and a newline. */
  gchar *line = g_strdup_printf("%9.3f  %s\n", g_timer_elapsed(capture_clock, NULL),
                                sample_frames[sample_next]);
  append_text(GTK_WIDGET(window), line);
  g_free(line);
  /* Wraps after the last of the 11 frames: (10 + 1) % 11 = 0. */
  sample_next = (sample_next + 1) % G_N_ELEMENTS(sample_frames);
  /* Returning TRUE keeps the timeout running; only stop_samples removes it. */
  return TRUE;
}

static void stop_samples(void)
{
  /* The zero check lets this run when no feed is active, for example after Stop and then on window
     destroy. Resetting to 0 lets the next Start add a fresh timer. */
  if (sample_source != 0)
    g_source_remove(sample_source);
  sample_source = 0;
}

static void save_text(GtkWidget *any, const gchar *path)
{
  GtkWidget *text_area = get_widget(any, "text_area");
  gchar *contents;
  GError *error = NULL;
  gchar *message;

  if (text_area == NULL)
    return;
  /* Takes the whole text (0 to -1) as a new string, which is freed below. */
  contents = gtk_editable_get_chars(GTK_EDITABLE(text_area), 0, -1);
  /* The length -1 writes up to the terminating NUL and replaces any existing file. The error is
     set only when this fails. */
  if (g_file_set_contents(path, contents, -1, &error)) {
    message = g_strdup_printf("Saved to %s", path);
  } else {
    message = g_strdup_printf("Could not save: %s", error->message);
    g_error_free(error);
  }
  show_status(any, message);
  g_free(message);
  g_free(contents);
}

void on_File_activate(GtkMenuItem *menuitem, gpointer user_data)
{
  (void)menuitem;
  (void)user_data;
}

void on_Save_activate(GtkMenuItem *menuitem, gpointer user_data)
{
  (void)user_data;
  save_text(GTK_WIDGET(menuitem), SAVE_FILE);
}

static void on_save_as_ok(GtkButton *button, gpointer selector)
{
  /* The button belongs to the selector window, not the main window, so the main window is read
     from the data stored on the selector when it was opened. */
  GtkWidget *window = GTK_WIDGET(gtk_object_get_data(GTK_OBJECT(selector), "window_main"));

  (void)button;
  /* The save runs before the destroy because the returned filename belongs to the selector. */
  save_text(window, gtk_file_selection_get_filename(GTK_FILE_SELECTION(selector)));
  gtk_widget_destroy(GTK_WIDGET(selector));
}

void on_Save_As__activate(GtkMenuItem *menuitem, gpointer user_data)
{
  GtkWidget *window = get_widget(GTK_WIDGET(menuitem), "window_main");
  /* Each activation opens a new selector, so several can be open at once. */
  GtkWidget *selector = gtk_file_selection_new("Save As ...");
  GtkFileSelection *fs = GTK_FILE_SELECTION(selector);

  (void)user_data;
  /* The selector remembers the window it saves for, and goes with it. */
  gtk_object_set_data(GTK_OBJECT(selector), "window_main", window);
  gtk_window_set_transient_for(GTK_WINDOW(selector), GTK_WINDOW(window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(selector), TRUE);
  gtk_file_selection_set_filename(fs, SAVE_FILE);
  /* The selector is passed as user data so that the OK handler can read its filename and destroy
     it. */
  gtk_signal_connect(GTK_OBJECT(fs->ok_button), "clicked", GTK_SIGNAL_FUNC(on_save_as_ok), selector);
  /* The connect_object form calls gtk_widget_destroy with the selector as its argument instead of
     the Cancel button. */
  gtk_signal_connect_object(GTK_OBJECT(fs->cancel_button), "clicked", GTK_SIGNAL_FUNC(gtk_widget_destroy),
                            GTK_OBJECT(selector));
  gtk_widget_show(selector);
}

void on_Exit_activate(GtkMenuItem *menuitem, gpointer user_data)
{
  (void)user_data;
  /* Destroying the main window runs on_window_destroy, which stops the feed and ends the main
     loop. */
  gtk_widget_destroy(get_widget(GTK_WIDGET(menuitem), "window_main"));
}

void on_Copy_activate(GtkMenuItem *menuitem, gpointer user_data)
{
  GtkWidget *text_area = get_widget(GTK_WIDGET(menuitem), "text_area");

  (void)user_data;
  if (text_area != NULL)
    gtk_editable_copy_clipboard(GTK_EDITABLE(text_area));
}

void on_Clear_activate(GtkMenuItem *menuitem, gpointer user_data)
{
  GtkWidget *text_area = get_widget(GTK_WIDGET(menuitem), "text_area");

  (void)user_data;
  if (text_area == NULL)
    return;
  /* Deletes all text (0 to -1). A running feed is not stopped and keeps appending. */
  gtk_editable_delete_text(GTK_EDITABLE(text_area), 0, -1);
  show_status(GTK_WIDGET(menuitem), "Cleared");
}

void on_Options_activate(GtkMenuItem *menuitem, gpointer user_data)
{
  (void)menuitem;
  (void)user_data;
}

/* Apply reads the dialog's own widgets and reports to the main window. */
static void on_conn_apply(GtkButton *button, gpointer window)
{
  /* Indexed by the option menu's selected position, so this list must match the item order of the
     dialog's own application list. */
  static const char *const applications[] = {"None", "IrOBEX", "IrCOMM", "IrLAN (control)", "IrLAN (data)"};
  /* get_widget climbs from the button to the dialog's top level, so these three widgets are the
     dialog's own. The status message goes to the main window passed as user data. */
  GtkWidget *irlmp = get_widget(GTK_WIDGET(button), "checkbutton_irlmp");
  GtkWidget *irttp = get_widget(GTK_WIDGET(button), "checkbutton_irttp");
  GtkWidget *option = get_widget(GTK_WIDGET(button), "optionmenu_app");
  gint application;
  gchar *message;

  if (irlmp == NULL || irttp == NULL || option == NULL)
    return;
  /* The history index is checked below, so a value outside 0..4 prints "?" instead of indexing
     past the array. */
  application = gtk_option_menu_get_history(GTK_OPTION_MENU(option));
  message = g_strdup_printf("Connection filter: IrLMP %s, IrTTP %s, application %s",
                            GTK_TOGGLE_BUTTON(irlmp)->active ? "on" : "off",
                            GTK_TOGGLE_BUTTON(irttp)->active ? "on" : "off",
                            application >= 0 && application < (gint)G_N_ELEMENTS(applications)
                                ? applications[application]
                                : "?");
  show_status(GTK_WIDGET(window), message);
  g_free(message);
}

static void on_conn_ok(GtkButton *button, gpointer window)
{
  /* OK applies first, so it reports exactly what Apply would, and then closes the dialog. */
  on_conn_apply(button, window);
  /* Works because the dialog stores itself under "dialog_conn". */
  gtk_widget_destroy(get_widget(GTK_WIDGET(button), "dialog_conn"));
}

static void on_conn_cancel(GtkButton *button, gpointer window)
{
  (void)window;
  gtk_widget_destroy(get_widget(GTK_WIDGET(button), "dialog_conn"));
}

void on_Connections_activate(GtkMenuItem *menuitem, gpointer user_data)
{
  GtkWidget *window = get_widget(GTK_WIDGET(menuitem), "window_main");
  /* Each activation builds a new dialog. */
  GtkWidget *dialog = create_dialog_conn();

  (void)user_data;
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window));
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  /* The dialog goes with the main window, so its handlers never report to a destroyed window. */
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  /* button4, button5 and button6 are the dialog's Apply, OK and Cancel buttons, in that order. */
  gtk_signal_connect(GTK_OBJECT(get_widget(dialog, "button4")), "clicked", GTK_SIGNAL_FUNC(on_conn_apply), window);
  gtk_signal_connect(GTK_OBJECT(get_widget(dialog, "button5")), "clicked", GTK_SIGNAL_FUNC(on_conn_ok), window);
  gtk_signal_connect(GTK_OBJECT(get_widget(dialog, "button6")), "clicked", GTK_SIGNAL_FUNC(on_conn_cancel), window);
  gtk_widget_show(dialog);
}

void on_Preferences_activate(GtkMenuItem *menuitem, gpointer user_data)
{
  (void)user_data;
  show_status(GTK_WIDGET(menuitem), "This example has no preferences");
}

void on_radiobutton_start_toggled(GtkToggleButton *togglebutton, gpointer user_data)
{
  GtkWidget *button = GTK_WIDGET(togglebutton);

  (void)user_data;
  /* Acts only when this button becomes active, since radio buttons also toggle on deactivation,
     and only once the window is shown. The sample_source check prevents a second timer from
     starting. */
  if (!togglebutton->active || !window_ready(button) || sample_source != 0)
    return;
  g_timer_start(capture_clock);
  /* The main window is the timer's data, so feed_sample_frame appends to its text area. */
  sample_source = g_timeout_add(SAMPLE_INTERVAL_MS, feed_sample_frame, get_widget(button, "window_main"));
  show_status(button, "Capturing (sample traffic)");
}

void on_radiobutton_stop_toggled(GtkToggleButton *togglebutton, gpointer user_data)
{
  GtkWidget *button = GTK_WIDGET(togglebutton);

  (void)user_data;
  /* Stop ignores its own deactivation. stop_samples does nothing harmful when no feed runs. */
  if (!togglebutton->active || !window_ready(button))
    return;
  stop_samples();
  show_status(button, "Stopped");
}

void on_button_exit_clicked(GtkButton *button, gpointer user_data)
{
  (void)user_data;
  gtk_widget_destroy(get_widget(GTK_WIDGET(button), "window_main"));
}

static void on_window_destroy(GtkObject *object, gpointer user_data)
{
  (void)object;
  (void)user_data;
  /* The timer is removed first so that it cannot fire against the destroyed window. Quitting the
     main loop then lets main return. */
  stop_samples();
  gtk_main_quit();
}

static gboolean quit_now(gpointer window)
{
  gtk_widget_destroy(GTK_WIDGET(window));
  /* FALSE makes this a one-shot timeout. */
  return FALSE;
}

int main(int argc, char *argv[])
{
  gboolean start = FALSE;
  gboolean connections = FALSE;
  gint quit_after = 0;
  /* GLib reads this table up to the all-NULL entry that ends it. */
  GOptionEntry options[] = {
      {"start", 0, 0, G_OPTION_ARG_NONE, &start, "Press Start once the window is up", NULL},
      {"connections", 0, 0, G_OPTION_ARG_NONE, &connections, "Open the connections dialog", NULL},
      {"quit-after", 0, 0, G_OPTION_ARG_INT, &quit_after, "Close the window after SECONDS", "SECONDS"},
      {NULL, 0, 0, 0, NULL, NULL, NULL},
  };
  GError *error = NULL;
  GtkWidget *window;

  /* Parses and removes the options listed above. On failure the error may still be NULL, hence the
     fallback message. */
  if (!gtk_init_with_args(&argc, &argv, NULL, options, NULL, &error)) {
    fprintf(stderr, "lumscope-monitor: %s\n", error != NULL ? error->message : "cannot open the display");
    return 1;
  }
  capture_clock = g_timer_new();

  window = create_window_main();
  gtk_signal_connect(GTK_OBJECT(window), "destroy", GTK_SIGNAL_FUNC(on_window_destroy), NULL);
  /* The window is shown before the scripted clicks below, because the Start handler does nothing
     until the window is visible. */
  gtk_widget_show(window);
  append_text(window, "Lumscope example monitor: press Start to replay sample IrDA traffic.\n");
  show_status(window, "Stopped");

  if (start)
    gtk_button_clicked(GTK_BUTTON(get_widget(window, "radiobutton_start")));
  if (connections)
    gtk_menu_item_activate(GTK_MENU_ITEM(get_widget(window, "Connections")));
  if (quit_after > 0)
    g_timeout_add_seconds((guint)quit_after, quit_now, window);

  /* Returns once on_window_destroy has called gtk_main_quit. */
  gtk_main();
  g_timer_destroy(capture_clock);
  return 0;
}
