// The settings program as a host sees it: the preview drawn inside the
// host's own window, and the settings dialog on the screen: its keys, and
// its OK on a full and on a read-only disk.
#include <cstdlib>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_environment.h"
#include "source_tree.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

const int kChildLeakRules = (InheritLeakRules(), 0);

using xvfbtest::g_display;

// The programs' state and settings folder, the same for every test.
const fs::path& Folder() {
  static const fs::path folder = [] {
    char pattern[] = "/tmp/bq-settings-xvfb-XXXXXX";
    fs::path p = mkdtemp(pattern);
    setenv("XDG_STATE_HOME", p.c_str(), 1);
    setenv("BQ_REGISTRY_DIR", (p / "registry").c_str(), 1);
    return p;
  }();
  return folder;
}

pid_t Start(const std::vector<std::string>& args) {
  Folder();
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
  XWindowAttributes a{};
  // At least 356 x 227 dialog units.
  EXPECT_TRUE(Within(kLoadLimit, [&] {
    return XGetWindowAttributes(g_display, dialog, &a) && a.width >= 534 && a.height >= 368;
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

// The dialog's keys, pressed in the real dialog with the keyboard focus on
// its first control: Escape cancels (the program ends and stores nothing),
// Return presses OK, the default button (the settings are stored).
TEST(SettingsOnX, EscapeCancelsAndReturnPressesOk) {
  if (!xvfbtest::g_skip.empty()) GTEST_SKIP() << xvfbtest::g_skip;
  for (const KeySym key : {XK_Escape, XK_Return}) {
    const bool ok = key == XK_Return;
    SCOPED_TRACE(ok ? "Return" : "Escape");
    const fs::path hive = Folder() / "registry" / "HKEY_LOCAL_MACHINE.txt";
    std::error_code ec;
    fs::remove(hive, ec);
    pid_t pid = Start({});
    Window dialog = 0;
    ASSERT_TRUE(xvfbtest::Within(xvfbtest::kLoadLimit, [&] {
      return (dialog = xvfbtest::FindTopLevel("Brasmore Quellin 3D Screensaver 1.1 Configuration")) != 0;
    }));
    // Pressed until the program ends (the dialog may still be starting).
    const KeyCode code = XKeysymToKeycode(g_display, key);
    int exitCode = -1;
    xvfbtest::Within(kLoadLimit, [&] {
      XSetInputFocus(g_display, dialog, RevertToParent, CurrentTime);
      XSync(g_display, False);
      XTestFakeKeyEvent(g_display, code, True, CurrentTime);
      XTestFakeKeyEvent(g_display, code, False, CurrentTime);
      XSync(g_display, False);
      exitCode = WaitExit(pid, std::chrono::milliseconds(500));
      return exitCode != -1;
    });
    if (exitCode == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    ASSERT_EQ(exitCode, 0) << "the key did not end the dialog";
    // OK stores the whole record, its gamma among it; Cancel nothing.
    const std::string stored = xvfbtest::ReadFile(hive.string());
    if (ok) {
      EXPECT_NE(stored.find("\"GammaControl\""), std::string::npos) << stored;
    } else {
      EXPECT_EQ(stored.find("\"GammaControl\""), std::string::npos) << stored;
    }
  }
}

// The settings program with its registry folder on a disk of its own, in
// user and mount namespaces of the child (no privileges needed): a 64 KiB
// memory file system holding the hive and filled up, or the folder mounted
// read-only. Its standard error goes to the file errors. -1 when the system
// offers no such namespaces.
pid_t StartOnDisk(bool full, const fs::path& registry, const std::string& hive, const fs::path& errors) {
  // Everything the child needs is made here: after fork it only makes
  // system calls.
  const std::string program = BQ_SETTINGS_PROGRAM, folder = registry.string(),
                    hivePath = (registry / "HKEY_LOCAL_MACHINE.txt").string(),
                    fillerPath = (registry / "filler").string(), errorPath = errors.string();
  const std::string uidMap = std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1\n";
  const std::string gidMap = std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1\n", deny = "deny";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "BQ_REGISTRY_DIR=", 16) != 0) env.push_back(*e);
  }
  env.push_back("BQ_REGISTRY_DIR=" + folder);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  static char zeros[4096];
  const pid_t pid = fork();
  if (pid != 0) return pid;
  auto put = [](const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return ok;
  };
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", deny) ||
      !put("/proc/self/uid_map", uidMap) || !put("/proc/self/gid_map", gidMap) ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    _exit(77);
  if (full) {
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0 || !put(hivePath.c_str(), hive)) _exit(77);
    const int fd = open(fillerPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    while (fd >= 0 && write(fd, zeros, sizeof zeros) > 0) {
    }
    if (fd >= 0) close(fd);
  } else if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    _exit(77);
  }
  const int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (err >= 0) dup2(err, 2);
  execve(program.c_str(), argv, envp.data());
  _exit(127);
}

// OK on a full and on a read-only disk: the save is refused, an error box
// comes (closed with Return), the reason is on standard error and in the
// program log, and the stored settings stay as they were.
TEST(SettingsOnX, OkOnAFullOrReadOnlyDiskTellsTheReason) {
  if (!xvfbtest::g_skip.empty()) GTEST_SKIP() << xvfbtest::g_skip;
  const std::string hive =
      "; bq-registry 1\n[Software]\n[Software\\Torvelline]\n\"DisableAnalytics\"=sz:\"1\"\n"
      "[Software\\Torvelline\\Brasmore Quellin 3D Screensaver]\n\"GammaControl\"=sz:\"2: 30\"\n";
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "read-only");
    const fs::path registry = Folder() / (full ? "full-disk" : "read-only-disk");
    fs::create_directories(registry);
    {
      std::ofstream out(registry / "HKEY_LOCAL_MACHINE.txt");
      out << hive;
    }
    const fs::path errors = Folder() / "errors.txt";
    const pid_t pid = StartOnDisk(full, registry, hive, errors);
    ASSERT_GT(pid, 0);
    // Either the dialog comes or the child could not make its disk.
    Window dialog = 0;
    int code = -1;
    ASSERT_TRUE(xvfbtest::Within(xvfbtest::kLoadLimit, [&] {
      dialog = xvfbtest::FindTopLevel("Brasmore Quellin 3D Screensaver 1.1 Configuration");
      return dialog != 0 || (code = WaitExit(pid, std::chrono::milliseconds(0))) != -1;
    }));
    if (code == 77) GTEST_SKIP() << "no user and mount namespaces here to make a full or read-only disk";
    ASSERT_NE(dialog, 0u) << "the program ended with " << code << ": " << xvfbtest::ReadFile(errors.string());
    // Return presses OK; the box comes and Return closes it; the program ends.
    auto press = [](Window window) {
      XSetInputFocus(g_display, window, RevertToParent, CurrentTime);
      const KeyCode key = XKeysymToKeycode(g_display, XK_Return);
      XTestFakeKeyEvent(g_display, key, True, CurrentTime);
      XTestFakeKeyEvent(g_display, key, False, CurrentTime);
      XSync(g_display, False);
    };
    Window box = 0;
    EXPECT_TRUE(xvfbtest::Within(kLoadLimit, [&] {
      if ((box = xvfbtest::FindTopLevel("Error!")) != 0) return true;
      press(dialog);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return (box = xvfbtest::FindTopLevel("Error!")) != 0;
    })) << "no error box";
    xvfbtest::Within(kLoadLimit, [&] {
      if (Window shown = xvfbtest::FindTopLevel("Error!")) press(shown);
      return (code = WaitExit(pid, std::chrono::milliseconds(300))) != -1;
    });
    if (code == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    EXPECT_EQ(code, 0);
    const std::string reason = std::strerror(full ? ENOSPC : EROFS);
    EXPECT_NE(xvfbtest::ReadFile(errors.string()).find("Saving the settings failed: " + reason + "\n"),
              std::string::npos)
        << xvfbtest::ReadFile(errors.string());
    // The program log (on the state folder's disk) has it under this program's header.
    const std::string log = xvfbtest::ReadFile((Folder() / "torvelline" / "Brasmore Quellin.log").string());
    const size_t header = log.rfind("Brasmore Quellin 3D Screensaver 1.1 (");
    EXPECT_NE(header, std::string::npos) << log;
    EXPECT_NE(log.find("Saving the settings failed: " + reason + "\n", header), std::string::npos) << log;
    EXPECT_EQ(xvfbtest::ReadFile((registry / "HKEY_LOCAL_MACHINE.txt").string()), hive);
  }
}

}  // namespace
