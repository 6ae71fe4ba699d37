// The renderer's first start: log file place, header and exit code, with the
// registry and the state folder in temporary folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Log.h"
#include "source_tree.h"
#include "waiting.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RendererStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq_renderer_start_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    registry = root / "registry";
    state = root / "state";
    runtime = root / "run";
    fs::create_directories(registry);
    fs::create_directories(state);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("BQ_REGISTRY_DIR", registry.c_str(), 1);
  }
  void TearDown() override {
    // Programs a failed test left running.
    for (pid_t pid : started) {
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    unsetenv("BQ_REGISTRY_DIR");
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void SetMakerValue(const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Whether the process ignores the signal, from its status.
  static bool Ignores(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("SigIgn:", 0) != 0) continue;
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (signal - 1)) & 1;
    }
    return false;
  }

  // True once the process has its SIGTERM handler in place.
  static bool CatchesTermination(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1)) & 1;
    }
    return false;
  }

  // Runs the renderer with the test's registry, state and runtime folders (a
  // runtime folder of its own keeps parallel tests from handing over to each
  // other), lets it start, asks it to end the way a host does (SIGTERM) and
  // returns its exit code (-1 when it did not exit normally).
  int Run(const std::vector<std::string>& args = {}) { return Finish(Start(args)); }

  // Starts the renderer as Run does; its process id, or -1. With a command,
  // that command instead of the renderer, with the environment given added.
  pid_t Start(const std::vector<std::string>& args = {}, const std::vector<std::string>& command = {},
              const std::vector<std::string>& environment = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("BQ_REGISTRY_DIR=", 0) == 0 || v.rfind("XDG_STATE_HOME=", 0) == 0 ||
          v.rfind("XDG_RUNTIME_DIR=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("BQ_REGISTRY_DIR=" + registry.string());
    env.push_back("XDG_STATE_HOME=" + state.string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<std::string> argv = command.empty() ? std::vector<std::string>{BQ_RENDERER_PATH} : command;
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, cargv[0], nullptr, nullptr, cargv.data(), cenv.data()) != 0) return -1;
    started.push_back(pid);
    return pid;
  }

  // Lets a started renderer start, ends it with SIGTERM and returns its exit
  // code as Run does.
  int Finish(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    bool exited = false;
    const bool started = bqtest::Within(std::chrono::seconds(30), [&] {
      exited = waitpid(pid, &status, WNOHANG) == pid;
      return exited || CatchesTermination(pid);
    });
    if (started && !exited) ignoredFileSizeSignal = Ignores(pid, SIGXFSZ);
    if (!exited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      kill(pid, SIGTERM);
      if (waitpid(pid, &status, 0) != pid) return -1;
    }
    if (!WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  fs::path DefaultLog() const { return state / "torvelline" / "Brasmore Quellin.log"; }

  // The text after a "hh:mm:ss:mmmm - " stamp; "?" when the line has none.
  static std::string AfterStamp(const std::string& line) {
    static const char shape[] = "00:00:00:0000 - ";
    const size_t n = sizeof shape - 1;
    if (line.size() < n) return "?";
    for (size_t i = 0; i < n; ++i) {
      bool ok = shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
      if (!ok) return "?";
    }
    return line.substr(n);
  }

  // The three stamped header lines open the log.
  static void ExpectHeader(const std::string& text, const std::string& displayName) {
    std::istringstream in(text);
    std::string first, second, third;
    ASSERT_TRUE(std::getline(in, first) && std::getline(in, second) && std::getline(in, third)) << text;
    // "<name> 1.1 (Oct 18 2024 12:49:20)"
    std::string name = AfterStamp(first);
    const std::string lead = displayName + " 1.1 (";
    ASSERT_EQ(name.rfind(lead, 0), 0u) << text;
    std::string when = name.substr(lead.size());
    EXPECT_EQ(when.size(), 21u) << text;
    EXPECT_EQ(when.back(), ')') << text;
    EXPECT_EQ(when.substr(14, 1) + when.substr(17, 1), "::") << text;
    EXPECT_EQ(AfterStamp(second).rfind("Architecture: ", 0), 0u) << text;
    EXPECT_GT(AfterStamp(second).size(), std::string("Architecture: ").size()) << text;
    EXPECT_EQ(AfterStamp(third).rfind("Build Hash: ", 0), 0u) << text;
  }

  fs::path root, registry, state, runtime;
  std::vector<pid_t> started;
  bool ignoredFileSizeSignal = false;  // seen in the last Run
};

TEST_F(RendererStart, WritesTheHeaderIntoTheStateFolder) {
  ASSERT_EQ(Run(), 0);
  ASSERT_TRUE(fs::exists(DefaultLog()));
  std::string text = ReadFile(DefaultLog());
  ExpectHeader(text, "Brasmore Quellin 3D Screensaver");
  EXPECT_NE(text.find("Build Hash: brasmore_"), std::string::npos) << text;
#if defined(__x86_64__)
  EXPECT_NE(text.find("Architecture: x86_64\n"), std::string::npos);
#endif
  EXPECT_EQ(fs::status(state / "torvelline").permissions() & fs::perms::all, fs::perms::owner_all);
}

// A damaged registry hive is met by the first registry read, before the
// log file is open: the report of it still reaches the file, after the
// header.
TEST_F(RendererStart, DamagedRegistryIsReportedInTheLogFile) {
  std::ofstream(registry / "HKEY_LOCAL_MACHINE.txt", std::ios::binary) << "not a hive\n";
  ASSERT_EQ(Run(), 0);
  const std::string text = ReadFile(DefaultLog());
  ExpectHeader(text, "Brasmore Quellin 3D Screensaver");
  const size_t at = text.find("HKEY_LOCAL_MACHINE.txt is damaged");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(".corrupt-", at), std::string::npos) << text;
  EXPECT_EQ(text.find("HKEY_LOCAL_MACHINE.txt is damaged", at + 1), std::string::npos) << "logged twice:\n" << text;
}

// A write past the file-size limit (ulimit -f) fails with an error instead
// of ending the renderer in the middle of a save.
TEST_F(RendererStart, IgnoresTheFileSizeSignal) {
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(ignoredFileSizeSignal);
}

TEST_F(RendererStart, WallpaperSwitchNamesTheWallpaper) {
  ASSERT_EQ(Run({"/w"}), 0);
  ExpectHeader(ReadFile(DefaultLog()), "Brasmore Quellin 3D Animated Wallpaper");
}

// The log is appended to: a second run keeps the first run's lines, and two
// programs of the user running at once (the wallpaper and a screensaver)
// both keep theirs, each run opened by its header.
TEST_F(RendererStart, RunsAndProgramsSharingTheLogKeepEachOthersLines) {
  ASSERT_EQ(Run(), 0);
  const std::string first = ReadFile(DefaultLog());
  ExpectHeader(first, "Brasmore Quellin 3D Screensaver");

  const pid_t wallpaper = Start({"/w"});
  ASSERT_GT(wallpaper, 0);
  auto logHas = [&](const std::string& text, size_t times) {
    return bqtest::Within(std::chrono::seconds(60), [&] {
      const std::string log = ReadFile(DefaultLog());
      size_t found = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
      return found >= times;
    });
  };
  ASSERT_TRUE(logHas("Brasmore Quellin 3D Animated Wallpaper 1.1 (", 1)) << ReadFile(DefaultLog());
  const pid_t saver = Start({"/s"});
  ASSERT_GT(saver, 0);
  ASSERT_TRUE(logHas("Brasmore Quellin 3D Screensaver 1.1 (", 2)) << ReadFile(DefaultLog());
  EXPECT_EQ(Finish(saver), 0);
  EXPECT_EQ(Finish(wallpaper), 0);

  const std::string text = ReadFile(DefaultLog());
  EXPECT_EQ(text.rfind(first, 0), 0u) << "the first run's lines are gone:\n" << text;
  EXPECT_EQ(text.find('\0'), std::string::npos) << "a run wrote over another's place";
  std::istringstream lines(text);
  std::vector<std::string> headers;
  for (std::string line; std::getline(lines, line);) {
    const std::string rest = AfterStamp(line);
    EXPECT_NE(rest, "?") << "a line without its stamp (lines mixed): " << line;
    if (rest.find(" 1.1 (") != std::string::npos) headers.push_back(rest.substr(0, rest.find(" 1.1 (")));
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"Brasmore Quellin 3D Screensaver", "Brasmore Quellin 3D Animated Wallpaper",
                                               "Brasmore Quellin 3D Screensaver"}))
      << text;
}

// A start finding the log grown over its size starts it anew: the log then
// holds this run, opened by its header; the next start appends again.
TEST_F(RendererStart, AStartFindingTheLogGrownStartsItAnew) {
  fs::create_directories(state / "torvelline");
  fs::permissions(state / "torvelline", fs::perms::owner_all);
  {
    std::ofstream old(DefaultLog(), std::ios::binary);
    const std::string line = "00:00:00:0000 - an earlier run's line\n";
    for (uint64_t written = 0; written <= CLogFile::kStartAnewSize; written += line.size()) old << line;
  }
  ASSERT_EQ(Run(), 0);
  const std::string first = ReadFile(DefaultLog());
  ExpectHeader(first, "Brasmore Quellin 3D Screensaver");
  EXPECT_EQ(first.find("an earlier run's line"), std::string::npos);
  EXPECT_EQ(fs::status(DefaultLog()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_EQ(Run({"/w"}), 0);
  const std::string both = ReadFile(DefaultLog());
  EXPECT_EQ(both.rfind(first, 0), 0u) << both;
  EXPECT_NE(both.find("Brasmore Quellin 3D Animated Wallpaper 1.1 (", first.size()), std::string::npos) << both;
}

// A symbolic link planted at the log's place is not followed: its target is
// left as it was, and the run goes on without a log file.
TEST_F(RendererStart, ALinkAtTheLogsPlaceIsNotFollowed) {
  fs::create_directories(state / "torvelline");
  fs::permissions(state / "torvelline", fs::perms::owner_all);
  const fs::path target = root / "precious.txt";
  std::ofstream(target) << "keep me\n";
  fs::create_symlink(target, DefaultLog());
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile(target), "keep me\n");
  EXPECT_TRUE(fs::is_symlink(DefaultLog()));
}

TEST_F(RendererStart, LogsRootDirWinsWithOrWithoutSeparator) {
  for (const char* end : {"", "/", "\\"}) {
    fs::path logs = root / (std::string("logs") + (*end == '\\' ? "b" : *end ? "s" : "n"));
    fs::create_directories(logs);
    SetMakerValue("LogsRootDir", logs.string() + end);
    ASSERT_EQ(Run(), 0) << end;
    ExpectHeader(ReadFile(logs / "Brasmore Quellin.log"), "Brasmore Quellin 3D Screensaver");
  }
  EXPECT_FALSE(fs::exists(DefaultLog()));
}

TEST_F(RendererStart, DisableLoggingExactlyOne) {
  struct {
    const char* value;
    bool fileExpected;
  } cases[] = {{"1", false}, {"1 ", true}, {"01", true}, {"0", true}};
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove(DefaultLog(), ec);
    SetMakerValue("DisableLogging", c.value);
    ASSERT_EQ(Run(), 0) << c.value;
    EXPECT_EQ(fs::exists(DefaultLog()), c.fileExpected) << "\"" << c.value << "\"";
  }
}

TEST_F(RendererStart, BadValuesStillStartCleanly) {
  // A DisableLogging of the wrong type is ignored; a LogsRootDir that does
  // not exist leaves the run without a file but ends normally.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(key, "DisableLogging", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(Run(), 0);
  EXPECT_TRUE(fs::exists(DefaultLog()));

  SetMakerValue("LogsRootDir", (root / "no" / "such" / "folder").string());
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(fs::exists(root / "no"));

  // Hive files that are not hives at all.
  for (const auto& entry : fs::directory_iterator(registry))
    if (entry.is_regular_file()) std::ofstream(entry.path(), std::ios::trunc) << "\x01\x02[garbage";
  fs::remove(DefaultLog());
  EXPECT_EQ(Run(), 0);
  ExpectHeader(ReadFile(DefaultLog()), "Brasmore Quellin 3D Screensaver");
}

// The run command (scripts/run.sh) on this tree's renderer, headless: the
// renderer finds the fonts it reads from its working folder, and the log
// has no font error. Ended once loading begins, past the fonts.
TEST_F(RendererStart, TheRunCommandRunsTheRendererWhereItsFilesAre) {
  // Headless: no display for the run command to find.
  const pid_t pid = Start({}, {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "bash",
                               SourceTreePath("scripts/run.sh")},
                          {std::string("BQ_RUN_PREBUILT=") + BQ_BUILD_TREE, "BQ_RUN_SECONDS=600"});
  ASSERT_GT(pid, 0);
  int status = 0;
  bool exited = false;
  EXPECT_TRUE(bqtest::Within(std::chrono::seconds(60), [&] {
    exited = waitpid(pid, &status, WNOHANG) == pid;
    return exited || ReadFile(DefaultLog()).find("Loading scene...\n") != std::string::npos;
  })) << ReadFile(DefaultLog());
  if (!exited) {
    kill(pid, SIGTERM);  // the run command's time limit passes it on
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  const std::string log = ReadFile(DefaultLog());
  ExpectHeader(log, "Brasmore Quellin 3D Screensaver");
  EXPECT_NE(log.find("Loading scene...\n"), std::string::npos) << log;
  for (const char* error : {"cannot open the font file", "FAILED to find any fonts"}) {
    EXPECT_EQ(log.find(error), std::string::npos) << log;
  }
}

}  // namespace
