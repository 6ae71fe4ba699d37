// The settings record's save is one change of the registry store: one write
// of the hive, and a saver killed at any moment leaves either the previous
// record or the new one, never a mix; a save the system refuses is told with
// the system's reason.
#include "SettingsRecord.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProductTitle.h"

namespace fs = std::filesystem;

namespace {

int g_writes = 0;
void CountWrite() { ++g_writes; }

class SettingsRecordSave : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq-settings-record-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    setenv("BQ_REGISTRY_DIR", (m_dir + "/reg").c_str(), 1);
  }
  void TearDown() override {
    platform::SetRegistryWriteHook(nullptr);
    unsetenv("BQ_REGISTRY_DIR");
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }
  std::string m_dir;
};

// The base defaults, every one set to n, and a plain text.
Node Record(int n) {
  Node settings;
  settings::ApplyBaseSettingDefaults(settings);
  for (const auto& entry : settings.GetEntries()) settings[entry.first] = n;
  settings["Language"] = std::string("de");
  return settings;
}

TEST_F(SettingsRecordSave, IsOneWriteOfTheStore) {
  ASSERT_TRUE(settings::SaveSettingsRecord(Record(1), kScreensaverTitle));
  g_writes = 0;
  platform::SetRegistryWriteHook(&CountWrite);
  ASSERT_TRUE(settings::SaveSettingsRecord(Record(2), kScreensaverTitle));
  EXPECT_EQ(g_writes, 1);
  Node loaded;
  ASSERT_TRUE(settings::LoadSettingsRecord(loaded, kScreensaverTitle));
  EXPECT_EQ(loaded["GammaControl"].GetInt(), 2);
  EXPECT_EQ(loaded["HighQualityTextures"].GetInt(), 2);
  EXPECT_EQ(loaded["Language"].GetString(), "de");
}

// A child saves records 1, 2, 3 ... in a loop and is killed (SIGKILL) at
// random moments, 40 times; after each kill every value of the stored
// record has the same number.
TEST_F(SettingsRecordSave, KilledSaverNeverLeavesAMixedRecord) {
  const Node names = Record(0);
  ASSERT_TRUE(settings::SaveSettingsRecord(names, kScreensaverTitle));
  std::mt19937 random(40);
  std::uniform_int_distribution<int> delayMicroseconds(0, 20000);
  int next = 1;
  for (int round = 0; round < 40; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const int first = next;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      bool told = false;
      for (int n = first;; ++n) {
        if (!settings::SaveSettingsRecord(Record(n), kScreensaverTitle)) _exit(1);
        if (!told) {
          told = true;
          if (write(ready[1], "x", 1) != 1) _exit(2);
        }
      }
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);  // one whole save done
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver failed: " << WEXITSTATUS(status);

    Node loaded;
    ASSERT_TRUE(settings::LoadSettingsRecord(loaded, kScreensaverTitle));
    const int n = loaded["EnableMultiMonitorMode"].GetInt();
    EXPECT_GE(n, first);
    for (const auto& entry : names.GetEntries()) {
      const std::string& name = entry.first;
      if (name == "Language") continue;
      EXPECT_EQ(loaded[name].GetInt(), n) << name << " in round " << round;
    }
    next = n + 1;
  }
}

}  // namespace

namespace {

std::string g_boxText, g_boxCaption;
int RecordBox(HWND, const char* text, const char* caption, UINT) {
  g_boxText = text;
  g_boxCaption = caption;
  return IDOK;
}

// The system refuses the write (here the file-size limit: "File too large"):
// the box keeps the table's text, translated, and gives the system's reason
// on a line of its own; the stored record stays as it was.
TEST_F(SettingsRecordSave, RefusedSaveTellsTheSystemsReason) {
  ASSERT_TRUE(settings::SaveSettingsRecord(Record(1), kScreensaverTitle));
  const platform::MessageBoxHandler previous = platform::SetMessageBoxHandler(&RecordBox);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  settings::SaveSettingsToRegistry(Record(2), nullptr, [](const std::string& key) { return "<" + key + ">"; },
                                   kScreensaverTitle);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  platform::SetMessageBoxHandler(previous);
  EXPECT_EQ(g_boxText,
            "<Error writing to the system registry. Please NOTE: You need to have sufficient administrative rights to "
            "run this program successfully.>\n" +
                std::string(std::strerror(EFBIG)));
  EXPECT_EQ(g_boxCaption, "<Error!>");
  Node loaded;
  ASSERT_TRUE(settings::LoadSettingsRecord(loaded, kScreensaverTitle));
  EXPECT_EQ(loaded["GammaControl"].GetInt(), 1);
}

// A record holding a sub-key whose name is a path separator or starts with a
// zero byte (only a damaged or hand-edited hive file can) loads without
// opening that key: it would open the record itself again, without end.
TEST_F(SettingsRecordSave, SeparatorNamedSubKeyIsNotOpened) {
  fs::create_directories(m_dir + "/reg");
  std::ofstream(m_dir + "/reg/HKEY_LOCAL_MACHINE.txt")
      << "; bq-registry 1\n[Software\\Torvelline\\Brasmore Quellin 3D Screensaver]\n\"GammaControl\"=sz:\"2: 7\"\n"
         "[Software\\Torvelline\\Brasmore Quellin 3D Screensaver\\%2f]\n"
         "[Software\\Torvelline\\Brasmore Quellin 3D Screensaver\\%00Monitors]\n";
  Node loaded;
  ASSERT_TRUE(settings::LoadSettingsRecord(loaded, kScreensaverTitle));
  EXPECT_EQ(loaded["GammaControl"].GetInt(), 7);
}

}  // namespace
