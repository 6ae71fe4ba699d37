// Run mode: the renderer found next to the program, started with nothing
// but its path, waited for; the error box when it is missing; a host's
// termination passed on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SettingsProgram.h"
#include "SystemInfo.h"
#include "file_text.h"
#include "waiting.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Box {
  std::string text, caption;
  UINT type;
};
std::vector<Box> g_boxes;
int RecordBox(HWND, const char* text, const char* caption, UINT type) {
  g_boxes.push_back({text ? text : "", caption ? caption : "", type});
  return IDOK;
}

using settingstest::ReadFile;

class RendererLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    m_report = fs::path(getenv("XDG_STATE_HOME")) / ("report-" + std::to_string(getpid()) + ".txt");
    fs::remove(m_report);
    setenv("BQ_STANDIN_REPORT", m_report.c_str(), 1);
    unsetenv("BQ_STANDIN_WAIT_MS");
    unsetenv("BQ_STANDIN_EXIT");
    g_boxes.clear();
    m_oldHandler = platform::SetMessageBoxHandler(RecordBox);
    WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "AppPath", "", true);
  }
  void TearDown() override { platform::SetMessageBoxHandler(m_oldHandler); }

  fs::path m_report;
  platform::MessageBoxHandler m_oldHandler = nullptr;
};

TEST_F(RendererLaunch, StartsTheRendererBesideTheProgramAndWaitsForIt) {
  setenv("BQ_STANDIN_WAIT_MS", "300", 1);
  setenv("BQ_STANDIN_EXIT", "7", 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunRenderer(BQ_STANDIN_FOLDER, 0), 7);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
  std::string report = ReadFile(m_report);
  // No arguments, its own folder to work in, no host window.
  EXPECT_NE(report.find("argc=1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("cwd=" + fs::canonical(BQ_STANDIN_FOLDER).string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("window=\n"), std::string::npos) << report;
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(RendererLaunch, AHostWindowReachesTheRendererInItsEnvironment) {
  EXPECT_EQ(RunRenderer(BQ_STANDIN_FOLDER, 0x2A00007), 0);
  EXPECT_NE(ReadFile(m_report).find("window=0x2A00007\n"), std::string::npos) << ReadFile(m_report);
}

TEST_F(RendererLaunch, WorkingFolderFromTheRegistryOnlyWhenItIsAFolder) {
  fs::path folder = fs::path(getenv("XDG_STATE_HOME")) / "install";
  fs::create_directories(folder);
  struct {
    std::string appPath;
    std::string expected;
  } cases[] = {
      {folder.string(), folder.string()},
      {"relative/folder", fs::canonical(BQ_STANDIN_FOLDER).string()},
      {(folder / "missing").string(), fs::canonical(BQ_STANDIN_FOLDER).string()},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "AppPath", c.appPath, true), S_OK);
    EXPECT_EQ(RunRenderer(BQ_STANDIN_FOLDER, 0), 0);
    EXPECT_NE(ReadFile(m_report).find("cwd=" + c.expected + "\n"), std::string::npos) << c.appPath;
  }
}

TEST_F(RendererLaunch, AMissingRendererShowsOneBoxAndStartsNothing) {
  fs::path empty = fs::path(getenv("XDG_STATE_HOME")) / "empty";
  fs::create_directories(empty);
  // A folder of the renderer's name is no renderer either.
  fs::create_directories(empty / kRendererFileName);
  EXPECT_EQ(RunRenderer(empty.string(), 0), -1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Can't find the main file! Please reinstall screensaver.");
  EXPECT_EQ(g_boxes[0].caption, "Error!");
  EXPECT_EQ(g_boxes[0].type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_FALSE(fs::exists(m_report));
  // The search never leaves the program's folder: not even a renderer in
  // the current folder is taken.
  EXPECT_EQ(FindRendererPath(""), "");
}

// The settings program, copied with the stand-in renderer beside it into
// a folder of the state folder; the copy's path.
fs::path LauncherBesideStandIn(const char* name) {
  const fs::path folder = fs::path(getenv("XDG_STATE_HOME")) / name;
  fs::create_directories(folder);
  fs::copy_file(fs::path(BQ_STANDIN_FOLDER) / kRendererFileName, folder / kRendererFileName,
                fs::copy_options::overwrite_existing);
  const fs::path program = folder / "Brasmore Quellin 3D Screensaver.scr";
  fs::copy_file(BQ_SETTINGS_PROGRAM, program, fs::copy_options::overwrite_existing);
  return program;
}

// The settings program as an X host starts it: "-root" with the host's
// window in XSCREENSAVER_WINDOW. The host stops it with SIGTERM, and the
// renderer must stop with it.
TEST_F(RendererLaunch, AHostsTerminationReachesTheRenderer) {
  const fs::path program = LauncherBesideStandIn("host-run");
  setenv("BQ_STANDIN_WAIT_MS", "20000", 1);
  setenv("XSCREENSAVER_WINDOW", "0x1C00005", 1);
  std::string path = program.string();
  std::vector<char*> argv = {path.data(), const_cast<char*>("-root"), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  unsetenv("XSCREENSAVER_WINDOW");
  bqtest::Within(std::chrono::seconds(10), [&] { return ReadFile(m_report).find("window=") != std::string::npos; });
  ASSERT_NE(ReadFile(m_report).find("window=0x1C00005\n"), std::string::npos);
  auto stopped = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(m_report).find("terminated\n"), std::string::npos);
}

// Whether the process ignores the signal, from its status.
bool Ignores(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// Started under nohup, the launcher and the renderer it starts go on when
// the terminal they were started from hangs up (SIGHUP to their process
// group); the host's SIGTERM still ends both.
TEST_F(RendererLaunch, UnderNohupAHangUpEndsNeitherTheLauncherNorTheRenderer) {
  const fs::path program = LauncherBesideStandIn("nohup-run");
  setenv("BQ_STANDIN_WAIT_MS", "600000", 1);
  setenv("XSCREENSAVER_WINDOW", "0x1C00005", 1);
  std::string path = program.string();
  std::vector<char*> argv = {const_cast<char*>("nohup"), path.data(), const_cast<char*>("-root"), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "nohup", nullptr, &attributes, argv.data(), environ), 0);
  posix_spawnattr_destroy(&attributes);
  unsetenv("XSCREENSAVER_WINDOW");
  bqtest::Within(std::chrono::seconds(30), [&] { return ReadFile(m_report).find("window=") != std::string::npos; });
  ASSERT_NE(ReadFile(m_report).find("window=0x1C00005\n"), std::string::npos);
  // The renderer: the launcher's one child.
  const std::string children = ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  const pid_t renderer = std::atoi(children.c_str());
  ASSERT_GT(renderer, 0) << children;
  // An ignored signal is dropped when it is sent: nothing of it can come later.
  EXPECT_TRUE(Ignores(pid, SIGHUP));
  EXPECT_TRUE(Ignores(renderer, SIGHUP));
  kill(-pid, SIGHUP);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the launcher ended";
  EXPECT_EQ(kill(renderer, 0), 0) << "the renderer ended";
  EXPECT_EQ(ReadFile(m_report).find("terminated\n"), std::string::npos);

  kill(pid, SIGTERM);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(m_report).find("terminated\n"), std::string::npos) << ReadFile(m_report);
}

// --help and --version answer on standard output and start nothing.
TEST_F(RendererLaunch, HelpAndVersionPrintAndEnd) {
  const fs::path program = LauncherBesideStandIn("help-run");
  struct {
    const char* option;
    const char* expected;
  } cases[] = {{"--help", "Usage: "}, {"-h", "  -root "}, {"--version", "Brasmore Quellin 3D Screensaver 1.1\n"}};
  for (const auto& c : cases) {
    fs::path out = program.parent_path() / "out.txt";
    std::string path = program.string();
    std::vector<char*> argv = {path.data(), const_cast<char*>(c.option), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.option;
    EXPECT_NE(ReadFile(out).find(c.expected), std::string::npos) << c.option << ": " << ReadFile(out);
    EXPECT_FALSE(fs::exists(m_report)) << c.option << " started the renderer";
  }
}

}  // namespace
