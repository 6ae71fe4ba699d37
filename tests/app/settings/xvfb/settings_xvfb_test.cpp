// The settings program as a host sees it: the preview drawn inside the
// host's own window, and the settings dialog on the screen.
#include <cstdlib>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_environment.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// The programs these tests start are built with the same sanitizers as the
// tests; they inherit the leak rules for the desktop libraries they load.
const int kChildLeakRules = [] {
  setenv("LSAN_OPTIONS", "suppressions=" BQ_SOURCE_ROOT "/tests/lsan.supp", 0);
  return 0;
}();

using xvfbtest::g_display;

pid_t Start(const std::vector<std::string>& args) {
  static fs::path folder = [] {
    char pattern[] = "/tmp/bq-settings-xvfb-XXXXXX";
    fs::path p = mkdtemp(pattern);
    setenv("XDG_STATE_HOME", p.c_str(), 1);
    setenv("BQ_REGISTRY_DIR", (p / "registry").c_str(), 1);
    return p;
  }();
  std::vector<std::string> all = {BQ_SETTINGS_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, BQ_SETTINGS_PROGRAM, nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

using xvfbtest::kLoadLimit;
using xvfbtest::Pixel;
using xvfbtest::WaitExit;
using xvfbtest::Within;

// Writes a window's pixels as a binary PPM for a person to look at.
void SaveScreenshot(Window w, int width, int height, const char* name) {
  XImage* image = XGetImage(g_display, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return;
  FILE* f = std::fopen((std::string(BQ_SCREENSHOT_DIR) + "/" + name).c_str(), "wb");
  if (f) {
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
      }
    }
    std::fclose(f);
  }
  XDestroyImage(image);
}

// Different colours among the sampled points of a window (a picture has many).
size_t Colours(Window w, int width, int height) {
  std::vector<unsigned long> seen;
  for (int y = 8; y < height - 8; y += height / 8) {
    for (int x = 8; x < width - 8; x += width / 8) {
      unsigned long p = Pixel(w, x, y);
      if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
  }
  return seen.size();
}

TEST(SettingsOnX, ThePreviewDrawsInsideTheHostsWindowAndEndsWithIt) {
  if (!xvfbtest::g_skip.empty()) GTEST_SKIP() << xvfbtest::g_skip;
  const unsigned long magenta = 0xFF00FF;
  for (const char* form : {"/p", "-window-id"}) {
    Window host = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 20, 20, 304, 224, 0, 0, magenta);
    XMapWindow(g_display, host);
    XSync(g_display, False);
    char id[32];
    std::snprintf(id, sizeof(id), std::string(form) == "/p" ? "%lu" : "0x%lx", host);
    pid_t pid = Start({form, id});
    // The picture covers the host's area.
    EXPECT_TRUE(Within(kLoadLimit, [&] {
      return Pixel(host, 152, 112) != magenta && Pixel(host, 8, 8) != magenta && Pixel(host, 296, 216) != magenta &&
             Colours(host, 304, 224) > 8;
    })) << form;
    EXPECT_GT(Colours(host, 304, 224), 8u) << form;
    if (std::string(form) == "/p") SaveScreenshot(host, 304, 224, "preview.ppm");
    // The host goes: the program ends with 0.
    XDestroyWindow(g_display, host);
    XSync(g_display, False);
    int code = WaitExit(pid, kLoadLimit);
    if (code == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    EXPECT_EQ(code, 0) << form;
  }
}

TEST(SettingsOnX, AWindowThatDoesNotExistEndsThePreview) {
  if (!xvfbtest::g_skip.empty()) GTEST_SKIP() << xvfbtest::g_skip;
  pid_t pid = Start({"-window-id", "0x7FFFF01"});
  EXPECT_EQ(WaitExit(pid, kLoadLimit), 0);
}

TEST(SettingsOnX, TheDialogIsOnTheScreenWithItsIcon) {
  if (!xvfbtest::g_skip.empty()) GTEST_SKIP() << xvfbtest::g_skip;
  pid_t pid = Start({});
  Window dialog = 0;
  ASSERT_TRUE(Within(kLoadLimit, [&] {
    return (dialog = xvfbtest::FindTopLevel("Brasmore Quellin 3D Screensaver 1.1 Configuration")) != 0;
  }));
  // Laid out: at least 356 x 251 dialog units.
  XWindowAttributes a{};
  EXPECT_TRUE(Within(kLoadLimit, [&] {
    return XGetWindowAttributes(g_display, dialog, &a) && a.width >= 534 && a.height >= 407;
  })) << a.width << "x" << a.height;
  // The part of it on the screen, read from the screen itself once drawn:
  // text, frames, check boxes and sliders give many colours.
  Window root = DefaultRootWindow(g_display), unused = 0;
  int x = 0, y = 0;
  XTranslateCoordinates(g_display, dialog, root, 0, 0, &x, &y, &unused);
  int width = std::min(a.width, DisplayWidth(g_display, 0) - x), height = std::min(a.height, DisplayHeight(g_display, 0) - y);
  ASSERT_GT(width, 100);
  ASSERT_GT(height, 100);
  XImage* image = nullptr;
  std::vector<unsigned long> seen;
  EXPECT_TRUE(Within(kLoadLimit, [&] {
    if (image) XDestroyImage(image);
    image = XGetImage(g_display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                      ZPixmap);
    seen.clear();
    for (int py = 0; image && py < height && seen.size() < 64; ++py) {
      for (int px = 0; px < width && seen.size() < 64; ++px) {
        const unsigned long p = XGetPixel(image, px, py) & 0xFFFFFF;
        if (std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
      }
    }
    return seen.size() > 8;
  })) << seen.size() << " colours";
  ASSERT_NE(image, nullptr);
  if (FILE* f = std::fopen((std::string(BQ_SCREENSHOT_DIR) + "/settings-dialog.ppm").c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (int py = 0; py < height; ++py) {
      for (int px = 0; px < width; ++px) {
        const unsigned long p = XGetPixel(image, px, py);
        unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
      }
    }
    std::fclose(f);
  }
  XDestroyImage(image);
  // The window carries the program's icon (_NET_WM_ICON: width, height, then
  // ARGB pixels), its largest picture.
  Atom icon = XInternAtom(g_display, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(g_display, dialog, icon, 0, 1 << 16, False, AnyPropertyType, &type, &format, &count,
                               &after, &data),
            0);
  ASSERT_NE(data, nullptr) << "no window icon";
  const auto* cards = reinterpret_cast<const unsigned long*>(data);
  ASSERT_GE(count, 2u);
  EXPECT_EQ(cards[0], 48u);
  EXPECT_EQ(cards[1], 48u);
  ASSERT_EQ(count, 2 + cards[0] * cards[1]);
  std::vector<unsigned long> iconColours;
  size_t opaque = 0;
  for (unsigned long i = 2; i < count; ++i) {
    if ((cards[i] >> 24) > 0x80) ++opaque;
    if (iconColours.size() < 16 && std::find(iconColours.begin(), iconColours.end(), cards[i]) == iconColours.end())
      iconColours.push_back(cards[i]);
  }
  XFree(data);
  EXPECT_GT(opaque, 48u * 48u / 4) << "the icon is transparent";
  EXPECT_GT(iconColours.size(), 8u) << "the icon has no picture";
  kill(pid, SIGTERM);
  WaitExit(pid, kLoadLimit);
}

}  // namespace
