// Widget lookup and the image search list against real GTK and real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtk_fixture.h"

namespace fs = std::filesystem;

namespace {

// While it lives, GLib's default log handler and print handler feed into this object, and the
// destructor puts the previous handlers back. Both callbacks reach the object through the static
// current, so only one capture may be alive at a time.
struct LogCapture {
  struct Entry {
    std::string domain;
    GLogLevelFlags level;
    std::string message;
  };
  std::vector<Entry> logged;
  std::string printed;
  GLogFunc old_log;
  GPrintFunc old_print;

  static LogCapture *current;
  static void on_log(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer) {
    // A null domain is stored as an empty string so that tests can compare it with "".
    current->logged.push_back({domain ? domain : "", level, message});
  }
  static void on_print(const gchar *text) { current->printed += text; }

  LogCapture() {
    current = this;
    old_log = g_log_set_default_handler(on_log, nullptr);
    old_print = g_set_print_handler(on_print);
  }
  ~LogCapture() {
    g_log_set_default_handler(old_log, nullptr);
    g_set_print_handler(old_print);
    current = nullptr;
  }
};
LogCapture *LogCapture::current = nullptr;

using WidgetLookup = GtkTest;

TEST_F(WidgetLookup, UnknownKeyWarnsWithTheKeyAndGivesNull) {
  GtkWidget *window = create_window_main();
  GtkWidget *save = get_widget(window, "Save");
  ASSERT_NE(save, nullptr);
  {
    LogCapture capture;
    EXPECT_EQ(get_widget(save, "text_area"), get_widget(window, "text_area"));
    EXPECT_EQ(get_widget(save, "statusbar1"), get_widget(window, "statusbar1"));
    EXPECT_TRUE(capture.logged.empty());

    EXPECT_EQ(get_widget(save, "no_such_widget"), nullptr);
    ASSERT_EQ(capture.logged.size(), 1u);
    EXPECT_EQ(capture.logged[0].domain, "");
    // The level word can carry flag bits besides the level, so it is masked before being compared.
    EXPECT_EQ(capture.logged[0].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_WARNING);
    EXPECT_EQ(capture.logged[0].message, "Widget not found: no_such_widget");
    EXPECT_EQ(capture.printed, "");

    // No widget at all is a caller's mistake: reported, and no crash.
    capture.logged.clear();
    // A null widget is reported at critical level rather than warning, and the call returns null.
    EXPECT_EQ(get_widget(nullptr, "text_area"), nullptr);
    ASSERT_EQ(capture.logged.size(), 1u);
    EXPECT_EQ(capture.logged[0].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_CRITICAL);
  }
  gtk_widget_destroy(window);
}

TEST_F(WidgetLookup, NotebookTabIsReplacedInPlace) {
  GtkWidget *notebook = gtk_notebook_new();
  // The notebook has no parent, so the floating reference is sunk to keep it alive. It is
  // destroyed and then released at the end of the test.
  g_object_ref_sink(notebook);
  std::vector<GtkWidget *> pages;
  for (const char *name : {"one", "two", "three"}) {
    pages.push_back(gtk_label_new(name));
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), pages.back(), gtk_label_new(name));
  }
  GtkWidget *tab = gtk_label_new("new tab");
  // Only the tab label of page 1 changes. The test checks that the page count stays 3 and that
  // every page widget stays where it was.
  set_notebook_tab(notebook, 1, tab);
  ASSERT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook)), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), i), pages[i]) << i;
  EXPECT_EQ(gtk_notebook_get_tab_label(GTK_NOTEBOOK(notebook), pages[1]), tab);

  // A page that is not there leaves the notebook as it was.
  GtkWidget *unused = gtk_label_new("unused");
  g_object_ref_sink(unused);
  // Index 7 is past the three pages, so the notebook keeps its old tab. unused is sunk above so it
  // can be freed here regardless.
  set_notebook_tab(notebook, 7, unused);
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook)), 3);
  EXPECT_EQ(gtk_notebook_get_tab_label(GTK_NOTEBOOK(notebook), pages[1]), tab);
  g_object_unref(unused);
  gtk_widget_destroy(notebook);
  g_object_unref(notebook);
}

// Each test gets its own folder; the search list is process-wide, so file
// names are unique per test to keep earlier tests' folders out of the way.
class Pixmaps : public GtkTest {
 protected:
  fs::path root;
  fs::path saved_cwd;
  GtkWidget *window = nullptr;

  void SetUp() override {
    GtkTest::SetUp();
    std::string tmpl = (fs::temp_directory_path() / "lumscope-pixmaps.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so root gets the real folder name.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // The working directory is saved because one test changes it; TearDown restores it before
    // removing root.
    saved_cwd = fs::current_path();
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(window);
    fs::current_path(saved_cwd);
    fs::remove_all(root);
  }

  fs::path dir(const std::string &name) {
    fs::create_directories(root / name);
    return root / name;
  }

  // An XPM image of one colour with a transparent top-left pixel.
  static void write_xpm(const fs::path &path, int width, int height) {
    std::ofstream out(path);
    // The header "w h 2 1" gives width, height, two colours and one character per pixel. Here 'a'
    // is a solid colour and '.' is None, which makes the image carry a mask that load expects.
    out << "/* XPM */\nstatic char *img[] = {\n\"" << width << " " << height << " 2 1\",\n"
        << "\"a c #3060c0\",\n\". c " << "None" << "\",\n";
    for (int y = 0; y < height; y++) {
      std::string row(width, 'a');
      if (y == 0) row[0] = '.';
      out << "\"" << row << "\"" << (y + 1 < height ? ",\n" : "\n");
    }
    out << "};\n";
  }

  // Loads file and reports the loaded image's size ({-1, -1} for no image).
  std::pair<int, int> load(const char *file) {
    GtkWidget *pixmap = create_pixmap(window, file);
    if (pixmap == nullptr) return {-1, -1};
    // The pixmap widget has no parent, so its floating reference is sunk here and freed by the
    // unref below.
    g_object_ref_sink(pixmap);
    EXPECT_TRUE(GTK_IS_PIXMAP(pixmap));
    GdkPixmap *image = nullptr;
    GdkBitmap *mask = nullptr;
    gtk_pixmap_get(GTK_PIXMAP(pixmap), &image, &mask);
    int w = -1, h = -1;
    gdk_drawable_get_size(image, &w, &h);
    EXPECT_NE(mask, nullptr);
    g_object_unref(pixmap);
    return {w, h};
  }
};

TEST_F(Pixmaps, CheckFileExistsFindsOnlyRegularFiles) {
  fs::path d = dir("d");
  write_xpm(d / "file.xpm", 1, 1);
  fs::create_directory(d / "sub.xpm");
  // The link points at a regular file and is expected to be found, so the check follows links. The
  // directory named sub.xpm is not found.
  fs::create_symlink(d / "file.xpm", d / "link.xpm");
  struct Case {
    const char *file;
    bool found;
  } cases[] = {{"file.xpm", true}, {"link.xpm", true}, {"sub.xpm", false}, {"missing.xpm", false}, {"", false}};
  for (const Case &c : cases) {
    gchar *path = check_file_exists(d.c_str(), c.file);
    if (c.found) {
      ASSERT_NE(path, nullptr) << c.file;
      EXPECT_EQ(std::string(path), d.string() + "/" + c.file);
    } else {
      EXPECT_EQ(path, nullptr) << c.file;
    }
    g_free(path);
  }
}

TEST_F(Pixmaps, DirectoryAddedLastWinsAndSubdirectoriesDoNotCount) {
  fs::path older = dir("older"), newer = dir("newer"), newest = dir("newest");
  write_xpm(older / "last-wins.xpm", 2, 2);
  write_xpm(newer / "last-wins.xpm", 3, 5);
  write_xpm(older / "subdir.xpm", 4, 4);
  fs::create_directory(newest / "subdir.xpm");
  // The directories are added in the order older, newer, newest. For last-wins.xpm, newer's 3 by 5
  // image wins over older's 2 by 2. For subdir.xpm, newest holds only a directory of that name, so
  // the search moves on to older's 4 by 4 file.
  add_pixmap_directory(older.c_str());
  add_pixmap_directory(newer.c_str());
  add_pixmap_directory(newest.c_str());

  LogCapture capture;
  EXPECT_EQ(load("last-wins.xpm"), std::make_pair(3, 5));
  EXPECT_EQ(load("subdir.xpm"), std::make_pair(4, 4));
  EXPECT_TRUE(capture.logged.empty());
  EXPECT_EQ(capture.printed, "");
}

TEST_F(Pixmaps, FallsBackToPixmapsInTheCurrentDirectory) {
  write_xpm(dir("pixmaps") / "fallback.xpm", 6, 2);
  add_pixmap_directory(dir("listed").c_str());
  // The listed folder lacks the file, so it is found through the "pixmaps" folder under the new
  // working directory.
  fs::current_path(root);
  EXPECT_EQ(load("fallback.xpm"), std::make_pair(6, 2));
}

TEST_F(Pixmaps, MissingFileIsReportedWithoutLineEnd) {
  add_pixmap_directory(dir("empty").c_str());
  LogCapture capture;
  EXPECT_EQ(create_pixmap(window, "nowhere-to-be-found.xpm"), nullptr);
  // A missing file is reported through the print handler with no newline, and nothing goes to the
  // log.
  EXPECT_EQ(capture.printed, "Couldn't find pixmap file: nowhere-to-be-found.xpm");
  EXPECT_TRUE(capture.logged.empty());
}

// Here the file is found but cannot be read as an image, and the result is null with neither a
// print nor a log message.
TEST_F(Pixmaps, FileThatIsNotAnImageGivesNullSilently) {
  fs::path d = dir("bad");
  std::ofstream(d / "not-an-image.xpm") << "this is not an image\n";
  add_pixmap_directory(d.c_str());
  LogCapture capture;
  EXPECT_EQ(create_pixmap(window, "not-an-image.xpm"), nullptr);
  EXPECT_EQ(capture.printed, "");
  EXPECT_TRUE(capture.logged.empty());
}

}  // namespace
