// The software rasteriser's thread count: the rule by picture size and usable
// processors, and the variable it reaches the driver through (kept when the
// user set it, chosen again when only inherited from the layer's choice).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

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

}  // namespace
