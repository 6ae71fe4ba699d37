// SDL video start-up: whether this process has a real display, and which
// thread owns SDL video.

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <strings.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/log.h"
#include "platform/window_host.h"

namespace platform {
namespace {

std::once_flag g_videoOnce;
bool g_videoOk = false;
std::thread::id g_videoThread;
std::atomic<uint32_t> g_displaySerial{1};
std::atomic<uint32_t> g_extraWindowFlags{0};
std::atomic<void (*)()> g_glWindowGuard{nullptr};

bool DisplayVariablesSet() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

void InitVideo() {
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && (strcasecmp(driver, "offscreen") == 0 || strcasecmp(driver, "dummy") == 0)) return;
  if (!DisplayVariablesSet()) return;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A full-screen window must stay where it is when focus moves elsewhere.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // The programs keep their own screensaver rules; SDL must not switch the
  // desktop's screensaver off while a window is open.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  std::lock_guard<std::recursive_mutex> lock(VideoMutex());
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    Log("window: no display: SDL video did not start (%s); windows are virtual", SDL_GetError());
    return;
  }
  g_videoOk = true;
  g_videoThread = std::this_thread::get_id();
  SDL_StopTextInput();
}

}  // namespace

bool VideoAvailable() {
  // SDL video belongs to the process's first thread: a worker that asks
  // first gets "no display" without claiming it.
  static std::atomic<bool> decided{false};
  if (!decided.load() && static_cast<pid_t>(syscall(SYS_gettid)) != getpid()) return false;
  std::call_once(g_videoOnce, [] {
    InitVideo();
    decided.store(true);
    if (g_videoOk) NotifyDisplayConfigChanged();  // monitor lists read before are stale
  });
  return g_videoOk;
}

bool IsVideoThread() { return VideoAvailable() && std::this_thread::get_id() == g_videoThread; }

std::recursive_mutex& VideoMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

uint32_t DisplayConfigSerial() { return g_displaySerial.load(); }

void NotifyDisplayConfigChanged() { g_displaySerial.fetch_add(1); }

void SetSdlWindowFlags(uint32_t flags) { g_extraWindowFlags.store(flags); }

void SetGlWindowGuard(void (*guard)()) { g_glWindowGuard.store(guard); }

namespace user {
uint32_t SdlWindowFlags() { return g_extraWindowFlags.load(); }

void BeforeGlWindow() {
  if (void (*guard)() = g_glWindowGuard.load()) guard();
}
}  // namespace user

}  // namespace platform
