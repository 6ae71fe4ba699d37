// The time from SIGTERM to the end of the real renderer program ("Brasmore
// Quellin 3D Screensaver.exe"), the way a screen-saver host stops it, in
// each phase of its run:
//   starting   its start-up, before the device (the system report, the
//              device list and the GL driver's loading, the window),
//   scene      while it loads the scene,
//   sounds     while it loads its sounds,
//   drawing    full screen ("/s"), once its frames run,
//   wallpaper  as the animated wallpaper ("/w"), once its frames run.
// Each iteration starts the program, sends SIGTERM as soon as its log shows
// the phase, and waits until the process has been reaped. The time column is
// the mean of the runs; the counters:
//   slowest_ms   the slowest run,
//   grace_exits  runs that the layer's grace-time exit ended (the program's
//                own close was not done within the grace time).
// The program gets its own settings, log and runtime folders, on Xvfb with
// openbox started by this program (headless, with a virtual monitor, where
// Xvfb or openbox is not installed or BQ_BENCH_HEADLESS is set).
// BQ_BENCH_RUNS sets the runs per phase (5 unless set). Run it on an idle
// machine for the program's own figures, or beside a load to see how a busy
// machine stretches them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How long a run may take to reach its phase, and to end after SIGTERM.
constexpr auto kPhaseLimit = std::chrono::seconds(120);
constexpr auto kEndLimit = std::chrono::seconds(60);

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Starts a helper program quietly; it ends with this one.
pid_t Spawn(const std::string& program, std::vector<std::string> args, int keepFd = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      dup2(quiet, 1);
      dup2(quiet, 2);
    }
    for (int f = 3; f < 256; ++f)
      if (f != keepFd) close(f);
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  return pid;
}

// The exit code (128 + the signal), or -1 when the process is still there
// after the limit.
int WaitGone(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitGone(pid, std::chrono::seconds(5)) == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// The folders of the runs and the display they draw on, made once.
class Desk {
 public:
  Desk() {
    m_root = fs::temp_directory_path() / ("bq_bench_renderer_exit_" + std::to_string(getpid()));
    fs::create_directories(m_root / "run");
    fs::permissions(m_root / "run", fs::perms::owner_all);
    setenv("BQ_REGISTRY_DIR", (m_root / "registry").c_str(), 1);
    setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_root / "cache").c_str(), 1);
    unsetenv("XSCREENSAVER_WINDOW");
    unsetenv("WAYLAND_DISPLAY");
    const std::string xvfb = FindProgram("Xvfb"), openbox = FindProgram("openbox");
    const char* headless = std::getenv("BQ_BENCH_HEADLESS");
    if (xvfb.empty() || openbox.empty() || (headless && *headless) || !StartDisplay(xvfb, openbox)) {
      m_headless = true;
      setenv("SDL_VIDEODRIVER", "offscreen", 1);
      unsetenv("DISPLAY");
      setenv("BQ_VIRTUAL_MONITORS", "800x600@60", 1);
    }
  }
  ~Desk() {
    Stop(m_openbox);
    if (m_x) XCloseDisplay(m_x);
    Stop(m_server);
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }
  fs::path Log() const { return m_root / "state" / "torvelline" / "Brasmore Quellin.log"; }
  bool Headless() const { return m_headless; }

 private:
  bool StartDisplay(const std::string& xvfb, const std::string& openbox) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    m_server = Spawn(xvfb,
                     {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                      "-noreset"},
                     fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') return false;
    const std::string name = ":" + number.substr(0, number.size() - 1);
    m_x = XOpenDisplay(name.c_str());
    if (!m_x) return false;
    setenv("DISPLAY", name.c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("BQ_VIRTUAL_MONITORS");
    setenv("GDK_BACKEND", "x11", 1);
    m_openbox = Spawn(openbox, {"openbox", "--sm-disable"});
    // openbox manages the screen once it names its check window.
    const Atom check = XInternAtom(m_x, "_NET_SUPPORTING_WM_CHECK", False);
    for (int i = 0; i < 1000; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, rest = 0;
      unsigned char* data = nullptr;
      const bool named = XGetWindowProperty(m_x, DefaultRootWindow(m_x), check, 0, 1, False, AnyPropertyType, &type,
                                            &format, &count, &rest, &data) == Success &&
                         count == 1;
      if (data) XFree(data);
      if (named) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  fs::path m_root;
  bool m_headless = false;
  pid_t m_server = -1, m_openbox = -1;
  ::Display* m_x = nullptr;
};

Desk& TheDesk() {
  static Desk desk;
  return desk;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int Runs() {
  const char* runs = std::getenv("BQ_BENCH_RUNS");
  const int n = runs ? std::atoi(runs) : 0;
  return n > 0 ? n : 5;
}

// One phase: the renderer's switch and the log line that shows the phase.
void SigtermToGone(benchmark::State& state, const char* mode, const char* phase) {
  Desk& desk = TheDesk();
  double slowest = 0.0;
  int graceExits = 0;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove_all(desk.Log().parent_path(), ignored);
    std::vector<std::string> args = {BQ_RENDERER_PATH, mode};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its output (the sound and display libraries' own lines) stays out of
    // the table.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
      state.SkipWithError("the renderer did not start");
      return;
    }
    const auto phaseEnd = Clock::now() + kPhaseLimit;
    bool reached = false, ended = false;
    while (!reached && !ended && Clock::now() < phaseEnd) {
      reached = ReadAll(desk.Log()).find(phase) != std::string::npos;
      ended = !reached && waitpid(pid, nullptr, WNOHANG) == pid;
      if (!reached && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!reached) {
      if (!ended) Stop(pid);
      state.SkipWithError("the renderer did not reach the phase");
      return;
    }
    const auto signalled = Clock::now();
    kill(pid, SIGTERM);
    const int code = WaitGone(pid, kEndLimit);
    const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    if (code == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      state.SkipWithError("the renderer did not end after SIGTERM");
      return;
    }
    if (code != 0) {
      state.SkipWithError(("the renderer ended with " + std::to_string(code)).c_str());
      return;
    }
    state.SetIterationTime(seconds);
    slowest = std::max(slowest, seconds);
    if (ReadAll(desk.Log()).find("did not end within its grace time") != std::string::npos) ++graceExits;
  }
  state.counters["slowest_ms"] = slowest * 1000.0;
  state.counters["grace_exits"] = graceExits;
  state.SetLabel(desk.Headless() ? "headless" : "Xvfb");
}

void BM_SigtermStarting(benchmark::State& state) { SigtermToGone(state, "/s", "Multimedia timer resolution"); }
void BM_SigtermLoadingTheScene(benchmark::State& state) { SigtermToGone(state, "/s", "Loading scene...\n"); }
void BM_SigtermLoadingSounds(benchmark::State& state) { SigtermToGone(state, "/s", "Sound initialization...\n"); }
void BM_SigtermDrawing(benchmark::State& state) { SigtermToGone(state, "/s", "Total video memory used"); }
void BM_SigtermWallpaper(benchmark::State& state) { SigtermToGone(state, "/w", "Total video memory used"); }

const int kRuns = Runs();

}  // namespace

BENCHMARK(BM_SigtermStarting)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_SigtermLoadingTheScene)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_SigtermLoadingSounds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_SigtermDrawing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_SigtermWallpaper)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK_MAIN();
