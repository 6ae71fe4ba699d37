#include "log_capture.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using log_capture::Capture;
using log_capture::g_lines;

namespace {

TEST(PlatformLog, SinkReceivesLinesAndOnceKeysRepeatNothing) {
  g_lines.clear();
  platform::LogSink old = platform::SetLogSink(&Capture);
  platform::Log("value %d", 42);
  platform::LogOnce("test-key", "first %s", "time");
  platform::LogOnce("test-key", "second %s", "time");
  platform::SetLogSink(old);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], "value 42\n");
  EXPECT_EQ(g_lines[1], "first time\n");
}

}  // namespace
