// The play-list dialog of the real settings program on a desktop (Xvfb and
// openbox, started by this test program), with a user's music library of
// 10,005 tracks as the "PlayList" value: "Edit Playlist..." opens it with
// its controls drawn, and OK stores every entry.
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_environment.h"
#include "source_tree.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

const int kChildLeakRules = (InheritLeakRules(), 0);
const bool kManaged = xvfbtest::UseWindowManager();

using xvfbtest::g_display;
using xvfbtest::kLoadLimit;
using xvfbtest::WaitExit;
using xvfbtest::Within;

constexpr char kSettingsKey[] = "Software\\Torvelline\\Brasmore Quellin 3D Screensaver";

class PlaylistOnADesktop : public xvfbtest::WithWindowManager {
 protected:
  void SetUp() override {
    WithWindowManager::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char pattern[] = "/tmp/bq-playlist-xvfb-XXXXXX";
    m_folder = mkdtemp(pattern);
    setenv("XDG_STATE_HOME", (m_folder / "state").c_str(), 1);
    setenv("BQ_REGISTRY_DIR", (m_folder / "registry").c_str(), 1);
    fs::create_directories(m_folder / "runtime");
    fs::permissions(m_folder / "runtime", fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (m_folder / "runtime").c_str(), 1);
  }
  void TearDown() override {
    if (m_pid > 0 && WaitExit(m_pid, 0) == -1) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (!m_folder.empty()) fs::remove_all(m_folder);
  }

  static void SetText(const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static std::string Text(const char* name) {
    std::string text = "<missing>";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return text;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<char> data(size + 1, '\0');
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
      text = data.data();
    }
    RegCloseKey(key);
    return text;
  }

  // The settings program, its standard error going to a file of the test.
  void Start() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (m_folder / "errors.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string program = BQ_SETTINGS_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // The program's standard error and its log.
  std::string Errors() const {
    std::string text = xvfbtest::ReadFile((m_folder / "errors.txt").string());
    if (fs::exists(m_folder / "state")) {
      for (const auto& entry : fs::recursive_directory_iterator(m_folder / "state"))
        if (entry.path().extension() == ".log") text += xvfbtest::ReadFile(entry.path().string());
    }
    return text;
  }

  fs::path m_folder;
  pid_t m_pid = -1;
};

void Click(Window window, int x, int y) {
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(g_display, window, DefaultRootWindow(g_display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(g_display, -1, rootX, rootY, CurrentTime);
  XTestFakeButtonEvent(g_display, 1, True, CurrentTime);
  XTestFakeButtonEvent(g_display, 1, False, CurrentTime);
  XSync(g_display, False);
}

// Whether the point (x, y) of the window shows that window: no other window
// (the play list, once it opened) lies over it there.
bool OnTop(Window window, int x, int y) {
  const Window root = DefaultRootWindow(g_display);
  int rootX = 0, rootY = 0, same = 0;
  Window child = 0, top = 0;
  if (!XTranslateCoordinates(g_display, window, root, x, y, &rootX, &rootY, &child)) return false;
  XTranslateCoordinates(g_display, root, root, rootX, rootY, &same, &same, &top);
  for (Window w = window; w != 0 && w != root; w = xvfbtest::ParentOf(w)) {
    if (w == top) return true;
  }
  return false;
}

void Press(Window window, KeySym key) {
  XSetInputFocus(g_display, window, RevertToParent, CurrentTime);
  const KeyCode code = XKeysymToKeycode(g_display, key);
  XTestFakeKeyEvent(g_display, code, True, CurrentTime);
  XTestFakeKeyEvent(g_display, code, False, CurrentTime);
  XSync(g_display, False);
}

// The window's pixels as the screen shows them (0xRRGGBB, row by row).
std::vector<unsigned long> ScreenPixels(Window window, int& width, int& height) {
  XWindowAttributes a{};
  std::vector<unsigned long> pixels;
  if (!XGetWindowAttributes(g_display, window, &a)) return pixels;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(g_display, window, DefaultRootWindow(g_display), 0, 0, &x, &y, &child);
  width = std::min(a.width, DisplayWidth(g_display, 0) - x);
  height = std::min(a.height, DisplayHeight(g_display, 0) - y);
  if (width <= 0 || height <= 0) return pixels;
  XImage* image = XGetImage(g_display, DefaultRootWindow(g_display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  for (int py = 0; py < height; ++py)
    for (int px = 0; px < width; ++px) pixels.push_back(XGetPixel(image, px, py) & 0xFFFFFF);
  XDestroyImage(image);
  return pixels;
}

// Writes the pixels as a binary PPM for a person to look at.
void SaveScreenshot(const std::vector<unsigned long>& pixels, int width, int height, const char* name) {
  FILE* f = std::fopen((std::string(BQ_SCREENSHOT_DIR) + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (unsigned long p : pixels) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                  static_cast<unsigned char>(p)};
    std::fwrite(rgb, 1, 3, f);
  }
  std::fclose(f);
}

// The play list's controls are drawn: the list view (14, 16, 218 x 148
// dialog units of the template) shows its white ground with the dark text
// of its rows. What stood there before (the settings dialog's grey) or a
// window left black does not.
bool ListDrawn(const std::vector<unsigned long>& pixels, int width, int unitX, int unitY) {
  const int left = 14 * unitX / 4 + 4, top = 16 * unitY / 8 + 4;
  const int right = (14 + 218) * unitX / 4 - 4, bottom = (16 + 148) * unitY / 8 - 4;
  size_t white = 0, dark = 0, all = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
      if (x >= width || at >= pixels.size()) return false;
      const unsigned long p = pixels[at];
      const int sum = static_cast<int>((p >> 16) & 0xFF) + static_cast<int>((p >> 8) & 0xFF) + static_cast<int>(p & 0xFF);
      white += p == 0xFFFFFF;
      dark += sum < 3 * 100;
      ++all;
    }
  }
  return all > 0 && white > all / 2 && dark > all / 100;
}

TEST_F(PlaylistOnADesktop, ALibrarySizedListOpensDrawnAndIsStoredWhole) {
  fs::create_directories(m_folder / "Music");
  std::string list;
  for (int i = 0; i < 10005; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Track %05d - An Artist - A Title.ogg", i);
    const fs::path track = m_folder / "Music" / name;
    std::ofstream(track) << "x";
    list += track.string() + "\n";
  }
  SetText("DisableMusic", "2: 0");  // the "Edit Playlist..." button is enabled with the music
  SetText("PlayList", list);
  Start();
  Window settings = 0;
  ASSERT_TRUE(Within(kLoadLimit, [&] {
    return (settings = xvfbtest::FindWindowNamed("Brasmore Quellin 3D Screensaver 1.1 Configuration")) != 0;
  })) << Errors();
  // "Edit Playlist..." at 125, 180, 116 x 14 dialog units of the template,
  // in pixels by the dialog base units the program found.
  std::smatch units;
  std::string errors;
  const std::regex baseUnits("dialog base units ([0-9]+) x ([0-9]+) pixels");
  ASSERT_TRUE(Within(kLoadLimit, [&] { return std::regex_search(errors = Errors(), units, baseUnits); })) << errors;
  const int unitX = std::stoi(units[1]), unitY = std::stoi(units[2]);
  const int x = (125 + 116 / 2) * unitX / 4, y = (180 + 14 / 2) * unitY / 8;

  // Clicked again (once a second) while the button shows and no play list
  // came: the window manager may still have been placing the dialog.
  std::chrono::steady_clock::time_point firstClick{}, lastClick{};
  Window playlist = 0;
  ASSERT_TRUE(Within(kLoadLimit, [&] {
    if ((playlist = xvfbtest::FindWindowNamed("Playlist")) != 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastClick > std::chrono::seconds(1) && OnTop(settings, x, y)) {
      Click(settings, x, y);
      if (firstClick == std::chrono::steady_clock::time_point{}) firstClick = now;
      lastClick = now;
    }
    return false;
  })) << "the play list did not open\n" << Errors();
  int width = 0, height = 0;
  std::vector<unsigned long> pixels;
  const bool drawn = Within(kLoadLimit, [&] {
    pixels = ScreenPixels(playlist, width, height);
    return ListDrawn(pixels, width, unitX, unitY);
  });
  EXPECT_TRUE(drawn) << "the play list's controls are not drawn (see playlist-dialog.ppm)";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstClick).count();
  RecordProperty("seconds_to_open_drawn", std::to_string(seconds));
  std::printf("The play list of 10,005 entries opened drawn %.2f s after the click\n", seconds);
  SaveScreenshot(pixels, width, height, "playlist-dialog.ppm");

  // OK (the default button, Return) stores every entry; the settings dialog
  // then ends with Escape and leaves the list as stored.
  ASSERT_TRUE(Within(kLoadLimit, [&] {
    if (xvfbtest::FindWindowNamed("Playlist")) Press(playlist, XK_Return);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return xvfbtest::FindWindowNamed("Playlist") == 0;
  }));
  int code = -1;
  Within(kLoadLimit, [&] {
    Press(settings, XK_Escape);
    return (code = WaitExit(m_pid, 300)) != -1;
  });
  EXPECT_EQ(code, 0) << Errors();
  const std::string stored = Text("PlayList");
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 10005);
  EXPECT_TRUE(stored == list) << stored.size() << " bytes stored of " << list.size();
}

}  // namespace
