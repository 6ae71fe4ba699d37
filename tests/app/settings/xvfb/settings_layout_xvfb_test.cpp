// The settings dialog and the play-list dialog as the toolkit lays them out
// on a real display, in each interface language: every control shows its
// whole text (its natural size fits the area it was given), no control lies
// on another or past the dialog's edge, the dialog is no larger than its
// controls and their margin, and every text reads as the language table
// writes it. The play list's file chooser opens over its dialog and
// within the screen.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "LanguageTable.h"
#include "PlaylistDlg.h"
#include "SettingsDlg.h"
#include "SettingsProgram.h"
#include "SystemInfo.h"
#include "platform/window_host.h"
#include "ui/dialog_template.h"
#include "xvfb_environment.h"
#include "source_tree.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::ControlGeometry;
using platform::ui::ControlKind;

const char* const kLanguages[] = {"en", "de", "fr", "ru"};

const bool kManaged = xvfbtest::UseWindowManager();

// On a desktop with a window manager; folders of the test's own, the
// program's language table.
class LayoutTest : public xvfbtest::WithWindowManager {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/bq-settings-layout-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    s_folder = pattern;
    fs::create_directories(s_folder / "runtime");
    fs::permissions(s_folder / "runtime", fs::perms::owner_all);
    setenv("XDG_STATE_HOME", pattern, 1);
    setenv("XDG_RUNTIME_DIR", (s_folder / "runtime").c_str(), 1);
    setenv("BQ_REGISTRY_DIR", (s_folder / "registry").c_str(), 1);
    unsetenv("XSCREENSAVER_WINDOW");
    InitLanguageTable(kSettingsLanguageResource);
  }
  static void TearDownTestSuite() { fs::remove_all(s_folder); }
  void SetUp() override {
    xvfbtest::WithWindowManager::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(platform::VideoAvailable());
    ASSERT_TRUE(platform::ui::ToolkitAvailable());
  }
  void TearDown() override { platform::ui::SetDialogDriver(nullptr); }

  static fs::path s_folder;
};
fs::path LayoutTest::s_folder;

std::string Utf8Of(const std::wstring& wide) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), bytes, nullptr, nullptr);
  return out;
}

// The text the table gives a key in this language (UTF-8, read apart from
// the program's own conversions); the key itself when it has none.
std::string Expected(const std::string& key, const char* language) {
  static LanguageTable table(SourceTreePath("app/shared/Languages.xml").c_str(), 0);
  table.SelectLanguage(language);
  table.SelectTextBlock(kSettingsTextBlock);
  std::wstring wide = table.TranslateWide(key);
  if (wide == L"translate me!") return key;
  std::string text = Utf8Of(wide);
  // Mnemonics are not shown as such.
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size() && text[i + 1] != '&') continue;
    shown += text[i];
  }
  return shown;
}

bool Overlap(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// Waits until the toolkit has laid the dialog out.
void WaitForLayout(HWND dialog) {
  HWND first = GetWindow(dialog, GW_CHILD);
  ControlGeometry g;
  xvfbtest::Within(xvfbtest::kLoadLimit, [&] {
    return platform::ui::GetControlGeometry(first, g) && g.allocated.right - g.allocated.left > 1;
  });
  // One more round for the last size requests.
  Sleep(50);
  platform::ui::GetControlGeometry(first, g);
}

// Checks one dialog: sizes, overlaps, edges and texts. Texts that the code
// writes (the slider labels) are left out of the text comparison only.
void CheckDialog(HWND dialog, int templateId, const char* language, const std::set<int>& codeTexts) {
  platform::ui::DialogTemplate t;
  ASSERT_TRUE(platform::ui::FindDialogTemplate(MAKEINTRESOURCEA(templateId), t));
  const RECT size = platform::ui::DialogUnitsToPixels(RECT{0, 0, t.cx, t.cy});
  struct Seen {
    int id;
    ControlKind kind;
    std::string key;
    ControlGeometry g;
  };
  std::vector<Seen> seen;
  size_t index = 0;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++index) {
    ASSERT_LT(index, t.controls.size());
    const platform::ui::DialogControl& tc = t.controls[index];
    ControlGeometry g;
    ASSERT_TRUE(platform::ui::GetControlGeometry(c, g)) << tc.id;
    seen.push_back({tc.id, tc.kind, tc.text, g});
  }
  ASSERT_EQ(seen.size(), t.controls.size());
  for (const Seen& s : seen) {
    const std::string where = std::string(language) + " dialog " + std::to_string(templateId) + " control " +
                              std::to_string(s.id) + " \"" + s.g.text + "\" at " + Describe(s.g.allocated);
    const LONG width = s.g.allocated.right - s.g.allocated.left, height = s.g.allocated.bottom - s.g.allocated.top;
    // A list scrolls what does not fit; everything else shows all of itself.
    if (s.kind != ControlKind::ListView) {
      EXPECT_LE(s.g.natural.cx, width) << where << " needs " << s.g.natural.cx << " pixels of width";
      EXPECT_LE(s.g.natural.cy, height) << where << " needs " << s.g.natural.cy << " pixels of height";
    }
    EXPECT_GE(s.g.allocated.left, 0) << where;
    EXPECT_GE(s.g.allocated.top, 0) << where;
    EXPECT_LE(s.g.allocated.right, size.right) << where << " runs past the dialog's edge " << size.right;
    EXPECT_LE(s.g.allocated.bottom, size.bottom) << where << " runs past the dialog's edge " << size.bottom;
    if (!s.key.empty() && !codeTexts.count(s.id) && s.kind != ControlKind::Trackbar && s.kind != ControlKind::ComboBox) {
      EXPECT_EQ(s.g.text, Expected(s.key, language)) << where;
    }
  }
  // The dialog is as large as its controls and the margin around them: as
  // much room right of and under them as left of and above them (no empty
  // band under the last group, no blank strip on the right).
  SIZE client{};
  ASSERT_TRUE(platform::ui::GetDialogClientSize(dialog, client));
  LONG left = client.cx, top = client.cy, right = 0, bottom = 0;
  for (const Seen& s : seen) {
    left = std::min(left, s.g.allocated.left);
    top = std::min(top, s.g.allocated.top);
    right = std::max(right, s.g.allocated.right);
    bottom = std::max(bottom, s.g.allocated.bottom);
  }
  EXPECT_NEAR(client.cx - right, left, 3) << language << " dialog " << templateId << ": " << client.cx
                                          << " pixels wide, its controls end at " << right;
  EXPECT_NEAR(client.cy - bottom, top, 3) << language << " dialog " << templateId << ": " << client.cy
                                          << " pixels high, its controls end at " << bottom;
  for (size_t a = 0; a < seen.size(); ++a) {
    for (size_t b = a + 1; b < seen.size(); ++b) {
      const Seen& x = seen[a];
      const Seen& y = seen[b];
      const bool groupX = x.kind == ControlKind::GroupBox, groupY = y.kind == ControlKind::GroupBox;
      // A group box holds controls: only its title must be clear of them
      // (and of other group boxes' titles).
      const RECT& rx = groupX ? x.g.textArea : x.g.allocated;
      const RECT& ry = groupY ? y.g.textArea : y.g.allocated;
      if (groupX && groupY && !x.g.text.empty() && !y.g.text.empty()) {
        EXPECT_FALSE(Overlap(rx, ry)) << language << ": titles \"" << x.g.text << "\" and \"" << y.g.text << "\"";
        continue;
      }
      if ((groupX && x.g.text.empty()) || (groupY && y.g.text.empty()) || (groupX && groupY)) continue;
      EXPECT_FALSE(Overlap(rx, ry)) << language << " dialog " << templateId << ": \"" << x.g.text << "\" ("
                                    << x.id << ", " << Describe(rx) << ") lies on \"" << y.g.text << "\" (" << y.id
                                    << ", " << Describe(ry) << ")";
    }
  }
}

// The file chooser the play list opens, as the toolkit shows it.
struct ChooserSeen {
  bool found = false;
  bool overPlaylist = false;
  bool modal = false;
  int width = 0, height = 0, x = 0, y = 0;
  GdkRectangle area{};
};

gboolean InspectChooser(gpointer data) {
  auto* seen = static_cast<ChooserSeen*>(data);
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* chooser = nullptr;
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) chooser = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  if (!chooser) return G_SOURCE_CONTINUE;
  // Let the window settle at its size first.
  static int rounds = 0;
  if (++rounds < 10) return G_SOURCE_CONTINUE;
  rounds = 0;
  seen->found = true;
  GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(chooser));
  seen->overPlaylist = parent && std::string(gtk_window_get_title(parent) ? gtk_window_get_title(parent) : "") ==
                                     Utf8Of(L"Playlist");
  seen->modal = gtk_window_get_modal(GTK_WINDOW(chooser));
  gtk_window_get_size(GTK_WINDOW(chooser), &seen->width, &seen->height);
  gdk_window_get_origin(gtk_widget_get_window(chooser), &seen->x, &seen->y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(chooser), gtk_widget_get_window(chooser));
  if (monitor) gdk_monitor_get_workarea(monitor, &seen->area);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

TEST_F(LayoutTest, EveryControlShowsItsWholeTextInEveryLanguage) {
  CSettingsDlg& dlg = GetSettingsDlg();
  std::string language;
  dlg.m_GetLanguage = [&] { return language; };
  ChooserSeen chooser;
  for (const char* l : kLanguages) {
    language = l;
    int checked = 0;
    platform::ui::SetDialogDriver([&](HWND d, LPCSTR name) {
      WaitForLayout(d);
      if (std::string(name) == "#" + std::to_string(kSettingsDialogTemplate)) {
        CheckDialog(d, kSettingsDialogTemplate, l, {IDC_GAMMA_LABEL, IDC_SOUNDS_LABEL, IDC_MUSIC_LABEL});
        ++checked;
        SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_EDIT_PLAYLIST, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_EDIT_PLAYLIST)));
        EndDialog(d, 0);
      } else if (std::string(name) == "#" + std::to_string(kPlaylistDialogTemplate)) {
        CheckDialog(d, kPlaylistDialogTemplate, l, {});
        ++checked;
        if (std::string(l) == "en") {
          g_timeout_add(50, InspectChooser, &chooser);
          SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_PLAYLIST_ADD, BN_CLICKED),
                       reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_PLAYLIST_ADD)));
        }
        EndDialog(d, 0);
      }
    });
    dlg.DoModal(nullptr, 0);
    platform::ui::SetDialogDriver(nullptr);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_QUIT) DispatchMessageA(&msg);
    }
    EXPECT_EQ(checked, 2) << l;
  }
  GetLanguageTable().SelectLanguage("en");

  ASSERT_TRUE(chooser.found) << "the file chooser did not open";
  EXPECT_TRUE(chooser.overPlaylist) << "the file chooser is not over the play list";
  EXPECT_TRUE(chooser.modal);
  EXPECT_GT(chooser.area.width, 0);
  EXPECT_LE(chooser.width, chooser.area.width);
  EXPECT_LE(chooser.height, chooser.area.height);
  EXPECT_GE(chooser.x, chooser.area.x);
  EXPECT_GE(chooser.y, chooser.area.y);
  EXPECT_LE(chooser.x + chooser.width, chooser.area.x + chooser.area.width);
  EXPECT_LE(chooser.y + chooser.height, chooser.area.y + chooser.area.height);
}

// The rows of the list view on the screen: the model of the tree view in
// the toolkit's window titled "Playlist", with their selection.
void CollectTreeViews(GtkWidget* widget, gpointer found) {
  if (GTK_IS_TREE_VIEW(widget)) static_cast<std::vector<GtkTreeView*>*>(found)->push_back(GTK_TREE_VIEW(widget));
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), CollectTreeViews, found);
}

std::vector<std::string> RowsOnTheScreen(std::vector<int>* selected) {
  std::vector<std::string> rows;
  GList* windows = gtk_window_list_toplevels();
  std::vector<GtkTreeView*> trees;
  for (GList* w = windows; w; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (title && std::string(title) == "Playlist") CollectTreeViews(GTK_WIDGET(w->data), &trees);
  }
  g_list_free(windows);
  if (trees.size() != 1) return {"<" + std::to_string(trees.size()) + " lists>"};
  GtkTreeModel* model = gtk_tree_view_get_model(trees[0]);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(trees[0]);
  GtkTreeIter iter;
  for (bool more = model && gtk_tree_model_get_iter_first(model, &iter); more; more = gtk_tree_model_iter_next(model, &iter)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    if (gtk_tree_selection_iter_is_selected(selection, &iter)) selected->push_back(static_cast<int>(rows.size()));
    rows.push_back(text ? text : "");
    g_free(text);
  }
  return rows;
}

// The play list's rows on the screen follow its edits row by row: opened
// with the stored list, a list file's entries and a file added (as "Add..."
// adds what is chosen), selected rows removed.
TEST_F(LayoutTest, ThePlayListOnTheScreenFollowsItsRows) {
  const fs::path music = s_folder / "music";
  fs::create_directories(music);
  std::vector<std::string> paths;
  std::string value;
  for (const char* name : {"a.ogg", "b.mp3", "c.wav", "d.flac", "e.ogg", "f.mp3"}) {
    paths.push_back((music / name).string());
    std::ofstream(paths.back()) << "x";
    if (paths.size() <= 4) value += paths.back() + "\n";
  }
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", value, true), S_OK);
  std::ofstream(music / "list.m3u") << "#EXTM3U\ne.ogg\nf.mp3\n";
  std::vector<std::vector<std::string>> shown, expected;
  std::vector<std::vector<int>> selections;
  Node settings;
  CPlaylistDlg dialog(settings, kProgramBaseName);
  auto look = [&](HWND d) {
    WaitForLayout(d);
    std::vector<int> selected;
    shown.push_back(RowsOnTheScreen(&selected));
    selections.push_back(selected);
    expected.push_back(dialog.GetPaths());
  };
  platform::ui::SetDialogDriver([&](HWND d, LPCSTR) {
    look(d);
    dialog.FillPlaylistView((music / "list.m3u").string());
    dialog.FillPlaylistView(paths[0]);
    look(d);
    platform::ui::SelectListRows(GetDlgItem(d, IDC_PLAYLIST_LIST), {0, 3, 4});
    look(d);
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_REMOVE));
    look(d);
    platform::ui::ClickButton(GetDlgItem(d, IDCANCEL));
  });
  dialog.DoModal(nullptr, 0);
  platform::ui::SetDialogDriver(nullptr);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(expected[1].size(), 7u);
  EXPECT_EQ(expected[3].size(), 4u);
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i], expected[i]);
    EXPECT_EQ(selections[i], (i == 2 ? std::vector<int>{0, 3, 4} : std::vector<int>{}));
  }
}

}  // namespace
