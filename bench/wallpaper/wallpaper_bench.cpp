// CPU of the animated wallpaper, as a share of one core, in each state:
//   BM_WallpaperRunning   the real renderer with "/w", drawing at its cap
//   BM_WallpaperPaused    the same while a screensaver runs (pause event and
//                         the screensaver's mutex held by this program)
//   BM_WallpaperStopped   the framework's loop of a wallpaper stopped by the
//                         tray menu's command, in this process (commands are
//                         not taken from other processes)
//   BM_WallpaperMonitorOff  the framework's loop of a wallpaper whose
//                         monitor went off (the monitor power source is this
//                         program's own), in this process
// Headless (offscreen video, Mesa's software renderer). The counter
// "core_share" is the result; the wall time of each run is fixed.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScreensaverApp.h"
#include "display/monitors.h"
#include "stand_in_saver.h"
#include "win32/power.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr auto kSettle = std::chrono::seconds(3);
constexpr auto kMeasure = std::chrono::seconds(5);

const fs::path& Root() {
  static const fs::path root = [] {
    const fs::path r = fs::temp_directory_path() / ("bq_bench_wallpaper_" + std::to_string(getpid()));
    fs::create_directories(r / "run");
    fs::permissions(r / "run", fs::perms::owner_all);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("BQ_VIRTUAL_MONITORS", "800x600@60", 1);
    setenv("BQ_REGISTRY_DIR", (r / "registry").c_str(), 1);
    setenv("XDG_STATE_HOME", (r / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (r / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (r / "config").c_str(), 1);
    return r;
  }();
  return root;
}

double ProcessSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Share(pid_t pid) {
  const double before = ProcessSeconds(pid);
  std::this_thread::sleep_for(kMeasure);
  return (ProcessSeconds(pid) - before) / std::chrono::duration<double>(kMeasure).count();
}

// The renderer's window, a child of its "Progman", seen through the layer.
HWND RendererWindow(pid_t pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{static_cast<DWORD>(pid), nullptr};
  EnumWindows(
      [](HWND top, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(top, &owner);
        if (owner != s->pid) return TRUE;
        EnumChildWindows(
            top,
            [](HWND child, LPARAM found) -> BOOL {
              char name[64] = {};
              GetClassNameA(child, name, sizeof name);
              if (std::string(name) != "Direct3D Window") return TRUE;
              *reinterpret_cast<HWND*>(found) = child;
              return FALSE;
            },
            reinterpret_cast<LPARAM>(&s->found));
        return s->found ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

enum class State { Running, Paused };

void MeasureRenderer(benchmark::State& state, State which) {
  Root();
  std::error_code ec;
  fs::remove(Root() / "state" / "torvelline" / "Brasmore Quellin.log", ec);  // the last run's
  std::vector<std::string> args = {BQ_RENDERER_PATH, "/w"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    state.SkipWithError("the renderer did not start");
    return;
  }
  HWND window = nullptr;
  for (int i = 0; i < 600 && !window; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window = RendererWindow(pid);
  }
  // The scene loads; the splash screen fades out.
  const fs::path log = Root() / "state" / "torvelline" / "Brasmore Quellin.log";
  for (int i = 0; i < 600; ++i) {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("Deleting splash screen") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  HANDLE screensaver = nullptr;
  if (which == State::Paused) {
    screensaver = CreateMutexA(nullptr, TRUE, "Torvelline Screensaver mutex");
    if (HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Torvelline Animated Wallpaper pause event")) {
      SetEvent(pause);
      CloseHandle(pause);
    }
  }
  std::this_thread::sleep_for(kSettle);
  double share = 0.0;
  for (auto _ : state) {
    share = Share(pid);
    state.SetIterationTime(std::chrono::duration<double>(kMeasure).count());
  }
  state.counters["core_share"] = share;
  if (!window) state.SkipWithError("the renderer's window was not found");
  if (screensaver) CloseHandle(screensaver);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

void BM_WallpaperRunning(benchmark::State& state) { MeasureRenderer(state, State::Running); }
void BM_WallpaperPaused(benchmark::State& state) { MeasureRenderer(state, State::Paused); }

// The monitor's state as this program says.
std::atomic<bool> g_monitorOn{true};
bool QueryMonitor(bool* on, int* timeout) {
  *on = g_monitorOn;
  *timeout = 600;
  return true;
}
const platform::MonitorPowerSource kMonitor{&QueryMonitor};

double ThreadlessProcessSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A wallpaper of this process (the framework with an empty scene) brought
// into a state by the driver thread after its start.
void MeasureInProcess(benchmark::State& state, bool monitorOff) {
  Root();
  // The display layer installs its own source with the first monitor list:
  // this program's goes in after it.
  platform::display::GetMonitorCount();
  platform::SetMonitorPowerSource(&kMonitor);
  double share = 0.0;
  for (auto _ : state) {
    StandInSaver app("/w");
    if (app.CreateApp(nullptr) < 0 || !app.m_hWnd) {
      state.SkipWithError("no wallpaper window");
      return;
    }
    HWND window = app.m_hWnd;
    std::thread driver([&share, window, monitorOff] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (monitorOff) {
        g_monitorOn = false;
      } else {
        PostMessageA(window, WM_COMMAND, kTrayStop, 0);
      }
      std::this_thread::sleep_for(kSettle);
      const double before = ThreadlessProcessSeconds();
      std::this_thread::sleep_for(kMeasure);
      share = (ThreadlessProcessSeconds() - before) / std::chrono::duration<double>(kMeasure).count();
      g_monitorOn = true;
      PostMessageA(window, WM_CLOSE, 0, 0);
    });
    app.RunApp();
    driver.join();
    state.SetIterationTime(std::chrono::duration<double>(kMeasure).count());
  }
  state.counters["core_share"] = share;
}

void BM_WallpaperStopped(benchmark::State& state) { MeasureInProcess(state, false); }
void BM_WallpaperMonitorOff(benchmark::State& state) { MeasureInProcess(state, true); }

BENCHMARK(BM_WallpaperRunning)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WallpaperPaused)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WallpaperStopped)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WallpaperMonitorOff)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
