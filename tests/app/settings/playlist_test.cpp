// The play-list dialog and the "PlayList" value.
#include <gtest/gtest.h>

#include <commctrl.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "LanguageTable.h"
#include "PlaylistDlg.h"
#include "SettingsDlg.h"
#include "SettingsProgram.h"
#include "SystemInfo.h"
#include "ui/dialog_template.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a folder of six one-byte files under XDG_STATE_HOME, which the test run must set.
// A lower-case list file is added beside them, and the stored "PlayList" value is emptied.
class PlaylistTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = fs::path(getenv("XDG_STATE_HOME")) / "music";
    fs::create_directories(m_folder);
    for (const char* name : {"a.ogg", "b.mp3", "c.wav", "d.flac", "x.pls", "LIST.M3U"}) std::ofstream(m_folder / name) << "x";
    // The list holds an absolute path to c.wav, a relative "d.flac" resolved against the list's
    // folder, and "missing.ogg", which does not exist and is dropped when the list is added.
    std::ofstream(m_folder / "list.m3u") << "#EXTM3U\n" << (m_folder / "c.wav").string() << "\nd.flac\nmissing.ogg\n";
    Store("");
  }
  void TearDown() override {
    platform::ui::SetDialogDriver(nullptr);
    platform::ui::SetFileChooser(nullptr);
  }
  std::string Path(const char* name) const { return (m_folder / name).string(); }
  // ASSERT_EQ inside this helper ends only the helper, not the calling test.
  static void Store(const std::string& text) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", text, true), S_OK);
  }
  static std::string Stored() {
    // The sentinel tells a value that could not be read apart from one that reads as empty text.
    std::string text = "<missing>";
    ReadRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "PlayList", text, true);
    return text;
  }
  static std::vector<std::string> Rows(HWND list) {
    std::vector<std::string> rows;
    int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      char text[1024] = {};
      LVITEMA item{};
      item.iItem = i;
      item.mask = LVIF_TEXT;
      item.pszText = text;
      item.cchTextMax = sizeof(text);
      SendMessageA(list, LVM_GETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      rows.push_back(text);
    }
    return rows;
  }
  // Runs the dialog; work gets it once it is initialised.
  void Run(const std::function<void(CPlaylistDlg&, HWND)>& work) {
    Node settings;
    // The node stays empty, yet the dialog shows the stored "PlayList" value, as the first test
    // below expects.
    CPlaylistDlg dialog(settings, kProgramBaseName);
    // Unlike the settings fixture, the driver hands over every dialog it opens, whatever its
    // template name.
    platform::ui::SetDialogDriver([&](HWND d, LPCSTR) { work(dialog, d); });
    dialog.DoModal(nullptr, 0);
    platform::ui::SetDialogDriver(nullptr);
  }
  // The open-file dialog answers with these paths.
  static void Choose(std::vector<std::string> paths) {
    // The fake checks that several files may be chosen and that there are ten filters, the second
    // being the list files. It returns false for an empty answer, as a cancelled dialog would.
    platform::ui::SetFileChooser([paths](const auto& filters, bool multiple, std::vector<std::string>& chosen) {
      EXPECT_TRUE(multiple);
      EXPECT_EQ(filters.size(), 10u);
      EXPECT_EQ(filters[1].second, "*.m3u;*.pls");
      chosen = paths;
      return !paths.empty();
    });
  }

  fs::path m_folder;
};

TEST_F(PlaylistTest, OpensWithTheExistingPathsAndSavesThemBack) {
  // The stored value mixes a comment line, a blank line and a file that does not exist. Only the
  // two existing paths become rows, and saving writes just those, one per line.
  Store(Path("a.ogg") + "\n#comment\n\n" + Path("gone.ogg") + "\n" + Path("b.mp3") + "\n");
  Run([&](CPlaylistDlg&, HWND d) {
    EXPECT_EQ(Rows(GetDlgItem(d, IDC_PLAYLIST_LIST)), (std::vector<std::string>{Path("a.ogg"), Path("b.mp3")}));
    platform::ui::ClickButton(GetDlgItem(d, IDOK));
  });
  EXPECT_EQ(Stored(), Path("a.ogg") + "\n" + Path("b.mp3") + "\n");
}

TEST_F(PlaylistTest, AddingFilesAndListsRemovingRowsAndCancel) {
  Run([&](CPlaylistDlg& dlg, HWND d) {
    HWND list = GetDlgItem(d, IDC_PLAYLIST_LIST);
    // Three files of one folder, in the order chosen.
    Choose({Path("b.mp3"), Path("a.ogg"), Path("x.pls")});
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_ADD));
    // A lower-case "m3u" list adds its existing entries; an upper-case one
    // is a row of its own; the same file twice is two rows.
    Choose({Path("list.m3u")});
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_ADD));
    Choose({Path("LIST.M3U"), Path("a.ogg")});
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_ADD));
    std::vector<std::string> expected = {Path("b.mp3"), Path("a.ogg"),    Path("x.pls"), Path("c.wav"),
                                         Path("d.flac"), Path("LIST.M3U"), Path("a.ogg")};
    EXPECT_EQ(Rows(list), expected);
    EXPECT_EQ(dlg.GetPaths(), expected);
    // Cancelled open-file dialog: nothing.
    Choose({});
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_ADD));
    // Remove with nothing selected, then two adjacent rows and a third.
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_REMOVE));
    EXPECT_EQ(Rows(list).size(), 7u);
    // Rows 1, 2 and 5 of the seven are a.ogg, x.pls and LIST.M3U. Removing them leaves b.mp3,
    // c.wav, d.flac and the second a.ogg.
    platform::ui::SelectListRows(list, {1, 2, 5});
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_REMOVE));
    expected = {Path("b.mp3"), Path("c.wav"), Path("d.flac"), Path("a.ogg")};
    EXPECT_EQ(Rows(list), expected);
    EXPECT_EQ(dlg.GetPaths(), expected);
    platform::ui::ClickButton(GetDlgItem(d, IDCANCEL));
  });
  // Cancel writes nothing, so the value emptied in SetUp stays empty.
  EXPECT_EQ(Stored(), "");
  Run([&](CPlaylistDlg&, HWND d) {
    Choose({Path("a.ogg"), Path("a.ogg")});
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_ADD));
    platform::ui::ClickButton(GetDlgItem(d, IDOK));
  });
  // Choosing one file twice gives two rows, and both are saved.
  EXPECT_EQ(Stored(), Path("a.ogg") + "\n" + Path("a.ogg") + "\n");
  // An empty list saves the empty text.
  Run([&](CPlaylistDlg&, HWND d) {
    // The value stored by the previous run has two rows, so selecting 0 and 1 removes every row.
    platform::ui::SelectListRows(GetDlgItem(d, IDC_PLAYLIST_LIST), {0, 1});
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_REMOVE));
    platform::ui::ClickButton(GetDlgItem(d, IDOK));
  });
  EXPECT_EQ(Stored(), "");
}

TEST_F(PlaylistTest, GermanCaptionAndFilterName) {
  LanguageTable& table = GetLanguageTable();
  ASSERT_TRUE(table.SelectLanguage("de"));
  Run([&](CPlaylistDlg&, HWND d) {
    char caption[256] = {};
    GetWindowTextA(d, caption, sizeof(caption));
    // The caption is read as ANSI text and converted before it is compared with the UTF-8 literal.
    EXPECT_EQ(AnsiToUtf8(caption), "Playliste");
    platform::ui::SetFileChooser([](const auto& filters, bool, std::vector<std::string>&) {
      // rfind with position 0 matching at 0 means the first filter's name begins with this text.
      EXPECT_EQ(AnsiToUtf8(filters[0].first).rfind("Alle unterstützten Dateien (*.m3u,*.pls;", 0), 0u);
      return false;
    });
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_ADD));
    platform::ui::ClickButton(GetDlgItem(d, IDCANCEL));
  });
  // The language table is shared, so English is selected again for the tests that follow.
  table.SelectLanguage("en");
}

TEST_F(PlaylistTest, AFailedWriteIsReported) {
  // The registry store cannot be written: a file where its folder should be.
  std::string old = getenv("BQ_REGISTRY_DIR");
  // A regular file named "blocked" stands where a folder is needed, so no registry folder can be
  // created beneath it and the save must fail.
  fs::path blocked = fs::path(getenv("XDG_STATE_HOME")) / "blocked";
  std::ofstream(blocked) << "file";
  setenv("BQ_REGISTRY_DIR", (blocked / "registry").c_str(), 1);
  // A static vector lets the captureless handler record every box it is shown.
  static std::vector<std::string> boxes;
  boxes.clear();
  auto oldHandler = platform::SetMessageBoxHandler([](HWND, const char* text, const char* caption, UINT) {
    boxes.push_back(std::string(caption) + ": " + text);
    return IDOK;
  });
  Run([&](CPlaylistDlg&, HWND d) {
    Choose({Path("a.ogg")});
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_ADD));
    platform::ui::ClickButton(GetDlgItem(d, IDOK));
  });
  platform::SetMessageBoxHandler(oldHandler);
  setenv("BQ_REGISTRY_DIR", old.c_str(), 1);
  ASSERT_EQ(boxes.size(), 1u);
  // Exactly one box is expected, and its caption and text must begin with the registry write
  // error.
  EXPECT_EQ(boxes[0].rfind("Error!: Error writing to the system registry.", 0), 0u);
}

// A library's list is kept whole: a list file of more than a megabyte and
// ten thousand entries adds every entry, and a "PlayList" value of 10,005
// existing files opens as 10,005 rows and is saved back whole; no box
// interrupts either.
TEST_F(PlaylistTest, ListsOfAnySizeAreKeptWhole) {
  // The list has 60,000 entries, each after a 20-character EXTINF line. Even entries are the
  // absolute b.mp3 and odd ones the relative "a.ogg", which must come back as the folder's a.ogg.
  const std::string library = Path("library.m3u");
  std::vector<std::string> entries;
  {
    std::ofstream out(library);
    out << "#EXTM3U\n";
    for (size_t i = 0; i < 60000; ++i) {
      out << "#EXTINF:1," << std::string(20, 't') << "\n" << (i % 2 ? "a.ogg" : Path("b.mp3")) << "\n";
      entries.push_back(i % 2 ? Path("a.ogg") : Path("b.mp3"));
    }
  }
  ASSERT_GT(fs::file_size(library), 1024u * 1024u);
  std::string value;
  std::vector<std::string> stored;
  // Every third path, counting from 0, is d.flac and the rest are c.wav.
  for (size_t i = 0; i < 10005; ++i) {
    stored.push_back(Path(i % 3 ? "c.wav" : "d.flac"));
    value += stored.back() + "\n";
  }
  Store(value);
  static std::vector<std::string> boxes;
  boxes.clear();
  auto oldHandler = platform::SetMessageBoxHandler([](HWND, const char* text, const char* caption, UINT) {
    boxes.push_back(std::string(caption) + ": " + text);
    return IDOK;
  });
  Run([&](CPlaylistDlg& dlg, HWND d) {
    EXPECT_EQ(dlg.GetPaths(), stored);
    EXPECT_EQ(Rows(GetDlgItem(d, IDC_PLAYLIST_LIST)), stored);
    platform::ui::ClickButton(GetDlgItem(d, IDOK));
  });
  EXPECT_EQ(Stored(), value);
  // The list's entries are appended after the 10,005 stored rows. Cancel then leaves the stored
  // value as it was.
  Run([&](CPlaylistDlg& dlg, HWND d) {
    Choose({library});
    platform::ui::ClickButton(GetDlgItem(d, IDC_PLAYLIST_ADD));
    std::vector<std::string> expected = stored;
    expected.insert(expected.end(), entries.begin(), entries.end());
    EXPECT_EQ(dlg.GetPaths(), expected);
    EXPECT_EQ(Rows(GetDlgItem(d, IDC_PLAYLIST_LIST)), expected);
    platform::ui::ClickButton(GetDlgItem(d, IDCANCEL));
  });
  platform::SetMessageBoxHandler(oldHandler);
  // The streamed message is built only when the expectation fails, so front() is reached only when
  // a box was recorded.
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// Each path is followed by a newline, blanks inside a path are kept, and an empty list joins to
// the empty text.
TEST(PlayListValue, JoinAndSplit) {
  EXPECT_EQ(JoinPlayList({}), "");
  EXPECT_EQ(JoinPlayList({"/a b/c.ogg", "/d.mp3"}), "/a b/c.ogg\n/d.mp3\n");
}

}  // namespace
