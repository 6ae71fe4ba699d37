// The software rasteriser's thread count: the rule by picture size and usable
// processors, and the variable it reaches the driver through (kept when the
// user set it, chosen again when only inherited from the layer's choice, and
// not passed on to the programs the process starts).
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_test_util.h"
#include "platform/software_rasteriser.h"

namespace {

TEST(SoftwareRasteriser, ThreadsFollowThePictureWithinTheProcessors) {
  const struct {
    uint64_t pixels;
    unsigned processors;
    unsigned threads;
  } cases[] = {
      {1280 * 720, 8, 2},  {1920 * 1080, 8, 4}, {1920 * 1080, 2, 2}, {1280 * 720, 1, 1}, {800 * 600, 8, 1},
      {640 * 480, 8, 1},   {0, 8, 1},           {3840 * 2160, 8, 7}, {3840 * 2160, 0, 1},
      {3840 * 2160, 3, 2},  // one processor left to the frame's thread beyond two
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::SoftwareRasteriserThreads(c.pixels, c.processors), c.threads)
        << c.pixels << " pixels on " << c.processors << " processors";
}

TEST(SoftwareRasteriser, ACostlierPictureGetsMoreThreads) {
  const struct {
    uint64_t pixels;
    unsigned processors, workload, threads;
  } cases[] = {
      {1280 * 720, 8, 150, 3}, {1920 * 1080, 8, 150, 6}, {1920 * 1080, 6, 150, 5}, {1920 * 1080, 4, 150, 3},
      {1280 * 720, 8, 100, 2}, {1280 * 720, 8, 0, 2},    {1280 * 720, 8, 80, 2},   {1920 * 1080, 8, 80, 3},
      {1280 * 720, 8, 50, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::SoftwareRasteriserThreads(c.pixels, c.processors, c.workload), c.threads)
        << c.pixels << " pixels on " << c.processors << " processors at workload " << c.workload;
}

// LP_NUM_THREADS after the choice for a 1280 x 720 picture, made in a child
// process (the choice is made once per process) started with `prepare`.
std::string ChosenIn(const std::function<void()>& prepare) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    prepare();
    platform::ChooseSoftwareRasteriserThreads(1280 * 720);
    const char* value = std::getenv("LP_NUM_THREADS");
    const std::string text = value ? value : "(unset)";
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[64];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

TEST(SoftwareRasteriser, TheUsersCountStaysAndAnInheritedChoiceIsMadeAgain) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const std::string rule = std::to_string(platform::SoftwareRasteriserThreads(1280 * 720, CPU_COUNT(&set)));
  EXPECT_EQ(ChosenIn([] {
              unsetenv("LP_NUM_THREADS");
              unsetenv("BQ_LP_NUM_THREADS_CHOSEN");
            }),
            rule);
  // The program's workload, set before the choice.
  EXPECT_EQ(ChosenIn([] {
              unsetenv("LP_NUM_THREADS");
              unsetenv("BQ_LP_NUM_THREADS_CHOSEN");
              platform::SetSoftwareRasteriserWorkload(150);
            }),
            std::to_string(platform::SoftwareRasteriserThreads(1280 * 720, CPU_COUNT(&set), 150)));
  EXPECT_EQ(ChosenIn([] {
              setenv("LP_NUM_THREADS", "7", 1);
              unsetenv("BQ_LP_NUM_THREADS_CHOSEN");
            }),
            "7");
  // A parent's choice for a larger monitor is not the user's.
  EXPECT_EQ(ChosenIn([] {
              setenv("LP_NUM_THREADS", "5", 1);
              setenv("BQ_LP_NUM_THREADS_CHOSEN", "5", 1);
            }),
            rule);
  // The user changed it after the layer's choice.
  EXPECT_EQ(ChosenIn([] {
              setenv("LP_NUM_THREADS", "3", 1);
              setenv("BQ_LP_NUM_THREADS_CHOSEN", "5", 1);
            }),
            "3");
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program that starts other programs (a browser, a mail client) passes on
// the environment the user gave it, not the layer's choice for its own
// pictures: the helper makes the choice, then starts a program through
// CreateProcess and opens a document through ShellExecute (a stand-in
// opener on PATH); each notes the two variables it got.
TEST(SoftwareRasteriser, ProgramsItStartsGetTheUsersEnvironment) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const std::string rule = std::to_string(platform::SoftwareRasteriserThreads(1280 * 720, CPU_COUNT(&set)));
  const struct {
    const char* what;
    std::vector<std::string> given;  // the user's values
    const char* own;                 // the helper's own LP_NUM_THREADS after the choice
    const char* passed;              // what the programs it starts see: LP_NUM_THREADS and the note
  } cases[] = {
      {"none set", {}, nullptr, "unset unset"},
      {"the user's count", {"LP_NUM_THREADS=7"}, "7", "7 unset"},
      // A parent's choice that reached the process by other means than the
      // layer's start (it chooses again): not the user's either.
      {"an inherited choice", {"LP_NUM_THREADS=5", "BQ_LP_NUM_THREADS_CHOSEN=5"}, nullptr, "unset unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kernel_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s %s' \"${LP_NUM_THREADS-unset}\" "
                                       "\"${BQ_LP_NUM_THREADS_CHOSEN-unset}\" > \"$1.part\" && mv \"$1.part\" "
                                       "\"$1.env\"\n";
    ASSERT_EQ(chmod((dir / "xdg-open").c_str(), 0755), 0);
    std::ofstream(dir / "opened") << "document";
    // The helper's whole environment: the test's, without the two variables,
    // with the case's values and the stand-in first on PATH.
    std::string block;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("LP_NUM_THREADS=", 0) == 0 || entry.rfind("BQ_LP_NUM_THREADS_CHOSEN=", 0) == 0 ||
          entry.rfind("PATH=", 0) == 0)
        continue;
      block += entry + '\0';
    }
    for (const std::string& entry : c.given) block += entry + '\0';
    block += "PATH=" + dir.path() + ":/usr/bin:/bin" + '\0';
    block += '\0';
    std::string line = "\"" + std::string(BQ_KERNEL_CHILD) + "\" start-programs \"" + dir.path() + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, block.data(), nullptr, &si, &pi));
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(FileText(dir / "own"), c.own ? c.own : rule);
    EXPECT_EQ(FileText(dir / "started.env"), c.passed) << "CreateProcess";
    EXPECT_EQ(FileText(dir / "opened.env"), c.passed) << "ShellExecute";
  }
}

}  // namespace
