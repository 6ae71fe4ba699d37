// The screensaver layer: switches, maker-key values, the settings record,
// display mode per monitor, aspect and language, texture sizes, install
// folders, the crash hook, and the single instance across processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CrashHandler.h"
#include "CrashReportMail.h"
#include "Log.h"
#include "ProductTitle.h"
#include "ScreensaverApp.h"
#include "SettingsRecord.h"
#include "SystemInfo.h"
#include "fake_direct3d.h"
#include "stand_in_saver.h"
#include "loopback_servers.h"
#include "test_app.h"
#include "waiting.h"

namespace d3dapptest {
namespace {

using Saver = StandInSaver;

void SetMaker(const char* name, const char* value) {
  if (value) {
    ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, settings::kMakerKey, name, value, false), S_OK);
  } else {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, settings::kMakerKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, name);
      RegCloseKey(key);
    }
  }
}

void SetSettingText(const char* name, const char* value) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, settings::SettingsKey(kScreensaverTitle), name, value, false),
            S_OK);
}

void DropSettingsKey() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, settings::SettingsKey(kScreensaverTitle).c_str()); }

TEST(ScreensaverSwitchTest, ModeAndWallpaperRateFromTheCommandLine) {
  struct Row {
    const char* commandLine;
    bool wallpaper;
  };
  const Row rows[] = {{"", false}, {"/s", false}, {"/w", true}, {"/c:1234 /w", true}, {"/a", false}, {"/W", false}};
  for (const Row& row : rows) {
    Saver saver(row.commandLine);
    EXPECT_EQ(saver.m_bWallpaper, row.wallpaper) << row.commandLine;
    EXPECT_EQ(saver.m_fFrameRateLimit, row.wallpaper ? 25.0f : 100000.0f) << row.commandLine;
    EXPECT_TRUE(saver.m_bFpsKeyDisabled || !row.wallpaper);
  }
}

// The window of an X screen-saver host: after -window-id on the command line,
// else in XSCREENSAVER_WINDOW (hexadecimal or decimal); never for the wallpaper.
TEST(ScreensaverSwitchTest, HostWindowFromTheCommandLineOrTheEnvironment) {
  struct Row {
    const char* commandLine;
    const char* variable;  // null: not set
    uint32_t window;
  };
  const Row rows[] = {
      {"", nullptr, 0},
      {"", "0x1E00003", 0x1E00003},
      {"", "31457283", 31457283},
      {"-root", "0x40", 0x40},
      {"-window-id 0x20", "0x40", 0x20},
      {"--window-id 1234", nullptr, 1234},
      {"--window-id=0x2A", nullptr, 0x2A},
      {"-window-id=17", nullptr, 17},
      {"-window-id", "0x40", 0},
      {"-window-id nonsense", nullptr, 0},
      {"", "0x1E0000G", 0},
      {"", "-5", 0},
      {"", "0x100000000", 0},
      {"/w", "0x40", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.commandLine) + " / " + (row.variable ? row.variable : "(unset)"));
    if (row.variable) {
      setenv("XSCREENSAVER_WINDOW", row.variable, 1);
    } else {
      unsetenv("XSCREENSAVER_WINDOW");
    }
    Saver saver(row.commandLine);
    EXPECT_EQ(saver.m_nHostWindow, row.window);
  }
  unsetenv("XSCREENSAVER_WINDOW");
}

TEST(ScreensaverSwitchTest, MakerKeyValuesForVSyncAndFrameRateKey) {
  struct Row {
    const char* vsync;
    const char* showFps;
    bool vsyncOn;
    bool fpsKeyDisabled;
  };
  const Row rows[] = {{nullptr, nullptr, true, true}, {"1", "1", true, false}, {"0", "1 ", false, true},
                      {"yes", "true", false, true}};
  for (const Row& row : rows) {
    SetMaker("EnableVSync", row.vsync);
    SetMaker("EnableShowFPS", row.showFps);
    Saver saver("/s");
    EXPECT_EQ(saver.m_bVSync, row.vsyncOn) << (row.vsync ? row.vsync : "-");
    EXPECT_EQ(saver.m_bFpsKeyDisabled, row.fpsKeyDisabled) << (row.showFps ? row.showFps : "-");
  }
  SetMaker("EnableVSync", nullptr);
  SetMaker("EnableShowFPS", nullptr);
}

TEST(ScreensaverLogTest, DisableLoggingOnlyForExactlyOne) {
  Saver saver;
  const std::string folder = MakeTempDir("logs");
  SetMaker("LogsRootDir", folder.c_str());
  for (const char* value : {"1", "1 ", "true", "0"}) {
    SetMaker("DisableLogging", value);
    const std::string path = saver.ProgramLogPath();
    if (std::string(value) == "1") {
      EXPECT_TRUE(path.empty());
    } else {
      EXPECT_EQ(path, folder + "/Brasmore Quellin.log") << value;
    }
  }
  SetMaker("DisableLogging", nullptr);
  SetMaker("LogsRootDir", nullptr);
}

TEST(SettingsRecordTest, FreshInstallGivesDefaultsAndTheWarning) {
  DropSettingsKey();
  Saver saver;
  LogMark mark;
  EXPECT_EQ(saver.ReadSettings(), 0);
  EXPECT_NE(mark.Text().find("Reading m_Settings\n"), std::string::npos);
  EXPECT_NE(mark.Text().find("Warning: Can't load m_Settings!\n"), std::string::npos);
  const std::pair<const char*, int> defaults[] = {
      {"EnableMultiMonitorMode", 1}, {"ShowBlackScreens", 1},         {"ShowFPS", 0},
      {"GammaControl", 50},          {"DisableOnMouseActivate", 1},   {"SoundsVolumePercentage", 100},
      {"MusicVolumePercentage", 100}, {"DisableSound", 0},            {"DisableMusic", 0},
      {"MonitorAspectRatio", 4},     {"WidescreenMode", 0},           {"HighQualityTextures", 1},
  };
  for (const auto& [name, value] : defaults) {
    EXPECT_TRUE(saver.m_Settings.HasValueOfType(name, Node::Value::TypeInt)) << name;
    EXPECT_EQ(saver.m_Settings[name].GetInt(), value) << name;
  }
  // The settings program's save writes every default as an integer value.
  MessageBoxCapture capture;
  EXPECT_EQ(settings::SaveSettingsToRegistry(saver.m_Settings, nullptr, nullptr, kScreensaverTitle), 0);
  EXPECT_TRUE(capture.texts.empty());
  EXPECT_EQ(settings::ReadSettingsKeyText("GammaControl", kScreensaverTitle), "2: 50");
}

TEST(SettingsRecordTest, StoredTypedValuesWinPlainOnesAreIgnored) {
  DropSettingsKey();
  SetSettingText("GammaControl", "2: 80");
  SetSettingText("ShowBlackScreens", "0");  // no type prefix: not part of the tree
  SetSettingText("Language", "3: de");
  Saver saver;
  LogMark mark;
  saver.ReadSettings();
  EXPECT_EQ(mark.Text().find("Warning"), std::string::npos);
  EXPECT_EQ(saver.m_Settings["GammaControl"].GetInt(), 80);
  EXPECT_EQ(saver.m_Settings["ShowBlackScreens"].GetInt(), 1);
  EXPECT_EQ(saver.m_Settings["Language"].GetString(), "de");
  // The single-value write-back of the renderer.
  EXPECT_EQ(settings::WriteSettingValue("ShowFPS", 1, kScreensaverTitle), S_OK);
  EXPECT_EQ(settings::ReadSettingsKeyText("ShowFPS", kScreensaverTitle), "2: 1");
  DropSettingsKey();
}

TEST(SettingsRecordTest, LanguageForms) {
  const std::pair<const char*, const char*> rows[] = {
      {"3: de", "de"}, {"3: fr", "fr"}, {"3: ru", "ru"}, {"de", "en"}, {"3: DE", "en"}, {"", "en"}, {"3: it", "en"}};
  for (const auto& [raw, code] : rows) EXPECT_EQ(settings::LanguageFromRegistryText(raw), code) << raw;
  DropSettingsKey();
  Saver saver;
  EXPECT_EQ(saver.GetLanguage(), "en");
  SetSettingText("Language", "3: fr");
  EXPECT_EQ(saver.GetLanguage(), "fr");
  DropSettingsKey();
}

TEST(SettingsRecordTest, AspectTable) {
  const struct {
    int value;
    float ratio;
  } rows[] = {{0, 1.25f}, {1, 4.0f / 3.0f}, {2, 16.0f / 9.0f}, {3, 1.6f}, {4, 1.6f}, {5, 7.0f / 3.0f}, {7, 4.0f / 3.0f}};
  Saver saver;
  saver.m_AdapterRecords[0].d3ddmDesktop = {1920, 1200, 60, D3DFMT_X8R8G8B8};
  for (const auto& row : rows) {
    saver.m_Settings["MonitorAspectRatio"] = row.value;
    EXPECT_FLOAT_EQ(saver.GetMonitorAspectRatio(), row.ratio) << row.value;
  }
}

TEST(ScreensaverTest, TextureSizeModifier) {
  Saver saver;
  unsigned w = 512, h = 256;
  saver.ModifyTextureSize("a", w, h);
  EXPECT_EQ(w, 512u);
  saver.m_bFullSizeTextures = 0;
  saver.ModifyTextureSize("a", w, h);
  EXPECT_EQ(w, 256u);
  EXPECT_EQ(h, 128u);
  unsigned one = 1, other = 1;
  saver.ModifyTextureSize("b", one, other);
  EXPECT_EQ(one, 0u);
  EXPECT_EQ(other, 0u);
}

TEST(DisplayModeTest, PerMonitorValuesFallBackToThePlainName) {
  FakeDirect3D9 fake;
  const std::vector<D3DDISPLAYMODE> modes = {{800, 600, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8},
                                             {1280, 1024, 60, D3DFMT_X8R8G8B8}};
  fake.adapters = {MakeAdapter(modes, "\\\\.\\DISPLAY1"), MakeAdapter(modes, "\\\\.\\DISPLAY2")};
  fake.adapters[0].desktop = {1280, 1024, 60, D3DFMT_X8R8G8B8};
  fake.adapters[1].desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
  Saver saver;
  saver.m_pD3D = &fake;
  ASSERT_EQ(saver.BuildDeviceList(), 0);
  saver.m_Settings["UseDesktopRes"] = 1;
  saver.m_Settings["UseDesktopRes1"] = 0;
  saver.m_Settings["ModeWidth"] = 800;
  saver.m_Settings["ModeHeight"] = 600;
  saver.m_Settings["ModeFormat"] = 22;
  LogMark mark;
  saver.ChooseDisplayMode(0);
  saver.ChooseDisplayMode(1);
  EXPECT_EQ(saver.m_AdapterRecords[0].devices[0].dwCurrentMode, 2u);  // desktop 1280 x 1024
  EXPECT_EQ(saver.m_AdapterRecords[1].devices[0].dwCurrentMode, 0u);  // the stored 800 x 600
  const std::string log = mark.Text();
  EXPECT_NE(log.find("Setting desktop resolution: 1280x1024xD3DFMT_X8R8G8B8\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Setting video mode: 800x600xD3DFMT_X8R8G8B8\n"), std::string::npos);
  const size_t depthList = log.find("Supported depth/stencil buffer formats for D3DFMT_X8R8G8B8:\n");
  ASSERT_NE(depthList, std::string::npos);
  EXPECT_NE(log.find("D3DFMT_D24S8\n", depthList), std::string::npos);
}

TEST(DisplayModeTest, ARecordWithoutAModeUsesTheDesktopMode) {
  FakeDirect3D9 fake;
  const std::vector<D3DDISPLAYMODE> modes = {{800, 600, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}};
  fake.adapters = {MakeAdapter(modes, "\\\\.\\DISPLAY1")};
  fake.adapters[0].desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
  Saver saver;
  saver.m_pD3D = &fake;
  ASSERT_EQ(saver.BuildDeviceList(), 0);
  saver.ApplySettingDefaults();  // a fresh install: no mode stored
  LogMark mark;
  saver.ChooseDisplayMode(0);
  EXPECT_EQ(saver.m_AdapterRecords[0].devices[0].dwCurrentMode, 1u);
  EXPECT_NE(mark.Text().find("Setting desktop resolution: 1024x768xD3DFMT_X8R8G8B8\n"), std::string::npos);
}

// A stored mode the monitor does not list: the desktop's size at 32 bits
// (never the first mode of the list, a 16-bit one), else the largest 32-bit
// mode within the desktop; the log names the mode really used.
TEST(DisplayModeTest, AModeTheMonitorDoesNotListFallsBackToTheDesktopAt32Bits) {
  struct Case {
    const char* name;
    int width, height, format;
    D3DDISPLAYMODE desktop;
    UINT expectedMode;
    const char* expectedLog;
  } cases[] = {
      {"another monitor's size", 1600, 1200, 22, {1024, 768, 60, D3DFMT_X8R8G8B8}, 3,
       "Setting video mode: 1024x768xD3DFMT_X8R8G8B8\n"},
      {"no format stored", 800, 600, 0, {1024, 768, 60, D3DFMT_X8R8G8B8}, 3,
       "Setting video mode: 1024x768xD3DFMT_X8R8G8B8\n"},
      {"a desktop size not listed", 1600, 1200, 22, {1152, 864, 60, D3DFMT_X8R8G8B8}, 3,
       "Setting video mode: 1024x768xD3DFMT_X8R8G8B8\n"},
      {"a listed 16-bit mode stays", 800, 600, 23, {1024, 768, 60, D3DFMT_X8R8G8B8}, 0,
       "Setting video mode: 800x600xD3DFMT_R5G6B5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDirect3D9 fake;
    fake.adapters = {MakeAdapter({{800, 600, 60, D3DFMT_R5G6B5}, {800, 600, 60, D3DFMT_X8R8G8B8},
                                  {1024, 768, 60, D3DFMT_R5G6B5}, {1024, 768, 60, D3DFMT_X8R8G8B8}})};
    fake.adapters[0].desktop = c.desktop;
    Saver saver;
    saver.m_pD3D = &fake;
    ASSERT_EQ(saver.BuildDeviceList(), 0);
    saver.m_Settings["UseDesktopRes"] = 0;
    saver.m_Settings["ModeWidth"] = c.width;
    saver.m_Settings["ModeHeight"] = c.height;
    saver.m_Settings["ModeFormat"] = c.format;
    LogMark mark;
    saver.ChooseDisplayMode(0);
    const DeviceRecord& device = saver.m_AdapterRecords[0].devices[0];
    EXPECT_EQ(device.dwCurrentMode, c.expectedMode);
    EXPECT_NE(device.modes[device.dwCurrentMode].Format, c.format == 23 ? D3DFMT_X8R8G8B8 : D3DFMT_R5G6B5);
    EXPECT_NE(mark.Text().find(c.expectedLog), std::string::npos) << mark.Text();
  }
}

TEST(DisplayModeTest, WallpaperRunsWindowedAtTheDesktopModeAndAMissingMonitorFallsBack) {
  FakeDirect3D9 fake;
  fake.adapters = {MakeAdapter({{800, 600, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}})};
  Saver saver("/w");
  saver.m_pD3D = &fake;
  ASSERT_EQ(saver.BuildDeviceList(), 0);
  saver.m_nMonitorCount = 1;
  saver.m_MonitorRecords[0].iAdapter = 0;
  saver.m_nCurrentMonitor = 3;  // stored for a monitor that is gone
  LogMark mark;
  EXPECT_EQ(saver.OneTimeSceneInit(), 0);
  EXPECT_TRUE(saver.m_bWindowed);
  EXPECT_EQ(saver.m_nCurrentMonitor, 0u);
  EXPECT_EQ(saver.m_AdapterRecords[0].devices[0].dwCurrentMode, 1u);
  EXPECT_NE(mark.Text().find("Switching to windowed mode\n"), std::string::npos);
  EXPECT_NE(mark.Text().find("Monitor 3 is not available; using the main monitor\n"), std::string::npos);
}

TEST(InstallFolderTest, CandidatesInOrderAndOnlyUsableRegistryFolders) {
  const std::string registry = MakeTempDir("install");
  const auto candidates = InstallDirectoryCandidates("/opt/bq", {"relative/folder", "/no/such/folder", registry},
                                                     "/usr/lib", "brasmore", "/home/user", "brasmore.sss");
  const std::vector<std::string> expected = {"/opt/bq/brasmore.sss", registry + "/brasmore.sss",
                                             "/usr/lib/brasmore/brasmore.sss", "/home/user/brasmore.sss"};
  EXPECT_EQ(candidates, expected);
}

TEST(CrashHookTest, OncePerDay) {
  EXPECT_FALSE(ShouldOfferCrashReport("141226", "141226"));
  EXPECT_TRUE(ShouldOfferCrashReport("131226", "141226"));
  EXPECT_TRUE(ShouldOfferCrashReport("", "141226"));
  const std::string today = TodayForCrashReport();
  ASSERT_EQ(today.size(), 6u);
  g_strSettingsSubKey = kScreensaverTitle;
  CScreensaverApp::StoreCrashReportDate();
  EXPECT_EQ(settings::ReadSettingsKeyText("LastErrorReportTime", kScreensaverTitle), today);
}

// A child that really crashes after a report was sent today ends quietly
// with exit code 1 and starts nothing.
TEST(CrashHookDeathTest, CrashAfterTodaysReportEndsSilently) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  g_strSettingsSubKey = kScreensaverTitle;
  CScreensaverApp::StoreCrashReportDate();
  EXPECT_EXIT(
      {
        CScreensaverApp::InstallCrashReport();
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "");
}

#ifdef BQ_SAVER_PROBE
// The stand-in renderer: marker written once it holds its mode's instance.
struct Probe {
  HANDLE process = nullptr;
  std::string marker;
  Probe(const std::string& dir, const char* name, const std::string& args) : marker(dir + "/" + name) {
    std::filesystem::remove(marker);
    std::string commandLine = "\"" BQ_SAVER_PROBE "\" \"" + marker + "\" " + args;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessA(BQ_SAVER_PROBE, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
      CloseHandle(info.hThread);
      process = info.hProcess;
    }
  }
  ~Probe() {
    if (process) {
      // Ended before the next test looks at the named objects it held.
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
  }
  bool ReadyWithin(int ms) const {
    return bqtest::Within(std::chrono::milliseconds(ms), [&] { return std::filesystem::exists(marker); });
  }
  // The exit code once ended within ms, else -1.
  int EndedWithin(DWORD ms) const {
    if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
  }
};

// Processes running the probe with the report switch.
int RunningReportProbes() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.rfind(std::string(BQ_SAVER_PROBE) + '\0' + kShowExceptionSwitch + '\0', 0) == 0) ++count;
  }
  return count;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Where a crashed run copies its part of the log for the report.
std::string ReportLogCopy() {
  char folder[MAX_PATH + 1] = {};
  GetTempPathA(sizeof folder, folder);
  return std::string(folder) + "Brasmore Quellin.log";
}

// The base64 text of the mail's attachment name, without its line breaks.
std::string AttachmentBase64(const std::string& mail, const std::string& name) {
  const std::string head = "filename=\"" + name + "\"\r\n\r\n";
  const size_t begin = mail.find(head);
  if (begin == std::string::npos) return "(no attachment " + name + ")";
  const size_t end = mail.find("\r\n\r\n", begin + head.size());
  std::string text = mail.substr(begin + head.size(), end - begin - head.size());
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  return text;
}

// Logging into `logs`, crash reports mailed through the relay on this
// machine's `port`, and no report sent yet.
void SetCrashReportSettings(const std::string& logs, int port) {
  SetMaker("DisableLogging", nullptr);
  SetMaker("LogsRootDir", logs.c_str());
  SetMaker("CrashReportRelay", ("127.0.0.1:" + std::to_string(port)).c_str());
  SetMaker("CrashReportMailbox", "support@maker.test");
  SetMaker("CrashReportMailDomain", "reports.maker.test");
  g_strSettingsSubKey = kScreensaverTitle;
  SetSettingText("LastErrorReportTime", "010100");
}

// A renderer that really crashes starts itself again with the report switch
// and its part of the log (the log also holds an earlier run); the user
// sends the report, which mails that part and the dump and stores the day.
// A second crash that day ends quietly.
TEST(CrashHookTest, ARealCrashRelaunchesWithTheReportSwitchOncePerDay) {
  const std::string dir = MakeTempDir("crash report");
  const std::string logs = dir + "/logs";
  std::filesystem::create_directories(logs);
  const std::string log = logs + "/Brasmore Quellin.log";
  const std::string earlier = "10:00:00:0000 - an earlier run's line\n";
  std::ofstream(log, std::ios::binary) << earlier;
  const std::string record = dir + "/relaunches";
  bqtest::CLoopbackServer smtp(bqtest::CLoopbackServer::EProtocol::Smtp);
  SetCrashReportSettings(logs, smtp.Port());
  setenv("BQ_PROBE_RELAUNCH_RECORD", record.c_str(), 1);
  setenv("BQ_PROBE_REPORT_ANSWER", "send", 1);

  {
    Probe crashed(dir, "first", "crash");
    EXPECT_EQ(crashed.EndedWithin(20000), 1);
  }
  ASSERT_TRUE(smtp.WaitForMails(1));
  // The relaunched renderer recorded its arguments before it offered the report.
  EXPECT_EQ(ReadWholeFile(record), std::string(BQ_SAVER_PROBE) + "\n/SHOWEXCEPTION\n" + ReportLogCopy() + "\n\n");
  const std::string mail = smtp.Mails()[0].data;
  // The crashed run's part of the log, with its crash line, and the dump.
  const std::string logText = ReadWholeFile(log);
  ASSERT_EQ(logText.rfind(earlier, 0), 0u) << logText;
  const std::string run = logText.substr(earlier.size());
  EXPECT_NE(run.find(" - crash probe "), std::string::npos) << logText;
  EXPECT_NE(run.find(" - Unhandled exception c0000005 at 0x"), std::string::npos) << logText;
  EXPECT_NE(mail.find("filename=\"Brasmore Quellin.txt\""), std::string::npos) << mail.substr(0, 2000);
  EXPECT_EQ(AttachmentBase64(mail, "Brasmore Quellin.txt"),
            Base64Encode(reinterpret_cast<const unsigned char*>(run.data()), run.size()))
      << "the mailed log is not the crashed run's part";
  EXPECT_NE(mail.find("filename=\"minidump.dmp\""), std::string::npos) << mail.substr(0, 2000);
  // The day was stored when the user chose to send, before the mail went out.
  EXPECT_EQ(settings::ReadSettingsKeyText("LastErrorReportTime", kScreensaverTitle), TodayForCrashReport());

  SetMaker("LogsRootDir", logs.c_str());
  {
    Probe crashed(dir, "second", "crash");
    EXPECT_EQ(crashed.EndedWithin(20000), 1);
  }
  // A relaunched probe records itself first: none was started.
  EXPECT_EQ(RunningReportProbes(), 0);
  const std::string records = ReadWholeFile(record);
  EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 4) << records;
  EXPECT_EQ(smtp.Connections(), 1);

  unsetenv("BQ_PROBE_RELAUNCH_RECORD");
  unsetenv("BQ_PROBE_REPORT_ANSWER");
  for (const char* name : {"LogsRootDir", "CrashReportRelay", "CrashReportMailbox", "CrashReportMailDomain"}) {
    SetMaker(name, nullptr);
  }
}

// A crash after the log was closed (the program's end closes it before it
// releases its last objects), with an earlier crash's copy of its log still
// at the copy's place: the report mails this run's lines, never that copy.
TEST(CrashHookTest, ACrashAfterTheLogClosedMailsThisRunsLinesNotAnOlderCopy) {
  const std::string dir = MakeTempDir("crash after close");
  const std::string logs = dir + "/logs";
  std::filesystem::create_directories(logs);
  const std::string log = logs + "/Brasmore Quellin.log";
  const std::string earlier = "10:00:00:0000 - an earlier run's line\n";
  std::ofstream(log, std::ios::binary) << earlier;
  std::ofstream(ReportLogCopy(), std::ios::binary) << "10:00:00:0000 - an earlier crash's copy\n";
  bqtest::CLoopbackServer smtp(bqtest::CLoopbackServer::EProtocol::Smtp);
  SetCrashReportSettings(logs, smtp.Port());
  setenv("BQ_PROBE_REPORT_ANSWER", "send", 1);
  {
    Probe crashed(dir, "closed", "crash closed");
    EXPECT_EQ(crashed.EndedWithin(20000), 1);
  }
  ASSERT_TRUE(smtp.WaitForMails(1));
  const std::string mail = smtp.Mails()[0].data;
  // The run's lines up to the log's close.
  const std::string logText = ReadWholeFile(log);
  ASSERT_EQ(logText.rfind(earlier, 0), 0u) << logText;
  const std::string run = logText.substr(earlier.size());
  EXPECT_NE(run.find(" - crash probe "), std::string::npos) << logText;
  EXPECT_EQ(AttachmentBase64(mail, "Brasmore Quellin.txt"),
            Base64Encode(reinterpret_cast<const unsigned char*>(run.data()), run.size()))
      << "the mailed log is not the crashed run's part";
  EXPECT_NE(mail.find("filename=\"minidump.dmp\""), std::string::npos) << mail.substr(0, 2000);

  unsetenv("BQ_PROBE_REPORT_ANSWER");
  for (const char* name : {"LogsRootDir", "CrashReportRelay", "CrashReportMailbox", "CrashReportMailDomain"}) {
    SetMaker(name, nullptr);
  }
}

// A crash while the crashed thread holds the allocator's lock, or the
// registry's, still writes the dump and the log line and starts the report
// within seconds: the crash hook neither allocates nor reads the registry
// (it would wait for ever on the lock the crashed thread holds, until the
// handler's watchdog ends the process a minute later, without a report).
TEST(CrashHookTest, ACrashHoldingTheAllocatorsOrTheRegistrysLockStillStartsTheReport) {
#if BQ_SANITIZE || BQ_TSAN
  GTEST_SKIP() << "the sanitizers' allocator cannot be replaced";
#endif
  const std::string dir = MakeTempDir("crash under lock");
  const std::string logs = dir + "/logs";
  std::filesystem::create_directories(logs);
  SetMaker("DisableLogging", nullptr);
  g_strSettingsSubKey = kScreensaverTitle;
  SetSettingText("LastErrorReportTime", "010100");
  setenv("BQ_PROBE_REPORT_ANSWER", "dont-send", 1);
  for (const char* where : {"allocator", "registry"}) {
    SCOPED_TRACE(where);
    SetMaker("LogsRootDir", logs.c_str());
    const std::string record = dir + "/relaunch-" + where;
    setenv("BQ_PROBE_RELAUNCH_RECORD", record.c_str(), 1);
    std::filesystem::remove(GetCrashDumpPath());
    const DWORD start = GetTickCount();
    {
      Probe crashed(dir, where, std::string("crash ") + where);
      // The handler's watchdog would end it after 60 s.
      EXPECT_EQ(crashed.EndedWithin(20000), 1);
    }
    const std::string log = ReadWholeFile(logs + "/Brasmore Quellin.log");
    EXPECT_NE(log.find(" - Unhandled exception c0000005 at 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("; crash dump written to " + GetCrashDumpPath() + "\n"), std::string::npos) << log;
    EXPECT_EQ(ReadWholeFile(GetCrashDumpPath()).rfind("BQDUMP 1\n", 0), 0u);
    // The relaunched probe records its arguments first.
    bqtest::Within(std::chrono::seconds(20), [&] { return !ReadWholeFile(record).empty(); });
    EXPECT_EQ(ReadWholeFile(record), std::string(BQ_SAVER_PROBE) + "\n/SHOWEXCEPTION\n" + ReportLogCopy() + "\n\n");
    // The crash hook copied this run's part of the log all the same.
    const std::string copy = ReadWholeFile(ReportLogCopy());
    EXPECT_NE(copy.find(" - Unhandled exception c0000005 at 0x"), std::string::npos) << copy;
    EXPECT_EQ(copy.find(" - crash probe "), copy.rfind(" - crash probe ")) << copy;
    EXPECT_TRUE(log.size() >= copy.size() && log.compare(log.size() - copy.size(), copy.size(), copy) == 0) << copy;
    bqtest::Within(std::chrono::seconds(20), [] { return RunningReportProbes() == 0; });
    EXPECT_EQ(RunningReportProbes(), 0);
    EXPECT_LT(GetTickCount() - start, 20000u);
  }
  unsetenv("BQ_PROBE_RELAUNCH_RECORD");
  unsetenv("BQ_PROBE_REPORT_ANSWER");
  SetMaker("LogsRootDir", nullptr);
}

TEST(SingleInstanceTest, NewScreensaverTakesOverThroughTheQuitEvent) {
  const std::string dir = MakeTempDir("instances");
  Probe first(dir, "first", "/s");
  ASSERT_TRUE(first.ReadyWithin(10000));
  const DWORD start = GetTickCount();
  Probe second(dir, "second", "/s");
  ASSERT_TRUE(second.ReadyWithin(10000));
  EXPECT_LT(GetTickCount() - start, 3000u);
  EXPECT_EQ(first.EndedWithin(2000), 0);  // ended by its quit event, not terminated
}

TEST(SingleInstanceTest, ScreensaverAndWallpaperRunSideBySide) {
  const std::string dir = MakeTempDir("sidebyside");
  Probe wallpaper(dir, "wallpaper", "/w");
  ASSERT_TRUE(wallpaper.ReadyWithin(10000));
  Probe saver(dir, "saver", "/s");
  ASSERT_TRUE(saver.ReadyWithin(10000));
  EXPECT_EQ(wallpaper.EndedWithin(0), -1);
}

TEST(SingleInstanceTest, StuckCopyIsTerminatedForeignProgramSurvives) {
  const std::string dir = MakeTempDir("stuck");
  // Another program whose name also ends in " Screensaver.exe".
  const std::string foreignPath = dir + "/Foreign Screensaver.exe";
  std::filesystem::copy_file("/bin/sleep", foreignPath);
  std::string foreignLine = "\"" + foreignPath + "\" 30";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION foreign{};
  ASSERT_TRUE(CreateProcessA(foreignPath.c_str(), foreignLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &foreign));
  CloseHandle(foreign.hThread);
  Probe stuck(dir, "stuck", "/s hold");
  ASSERT_TRUE(stuck.ReadyWithin(10000));
  Probe next(dir, "next", "/s");
  ASSERT_TRUE(next.ReadyWithin(15000));
  // Killed (exit code 9 as its parent sees it: 128 + SIGKILL), not ended by a quit.
  const int code = stuck.EndedWithin(2000);
  EXPECT_TRUE(code == 9 || code == 128 + 9) << code;
  EXPECT_EQ(WaitForSingleObject(foreign.hProcess, 0), WAIT_TIMEOUT);
  TerminateProcess(foreign.hProcess, 1);
  CloseHandle(foreign.hProcess);
}
#endif

}  // namespace
}  // namespace d3dapptest
