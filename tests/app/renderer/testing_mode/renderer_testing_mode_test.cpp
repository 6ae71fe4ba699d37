// The real renderer program's testing mode (/TESTINGMODE) on an X screen of
// 1280 x 720 with a window manager: the same settings give the same shot in
// every run. The runs share their settings and statistics state as a user's
// runs do (the first run is the installation's first visit, the later ones
// are not), and the usage statistics are on, sending to a loopback address.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>

#include "renderer_on_a_desktop.h"
#include "source_tree.h"

namespace {

using namespace rendererdesktop;
using xvfbtest::WaitExit;

constexpr int kScreenW = 1280, kScreenH = 720;

const bool kScreen = [] {
  xvfbtest::ServerScreenArguments() = {"-screen", "0",
                                       std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24"};
  return true;
}();
const bool kManaged = xvfbtest::UseWindowManager();

const int kChildLeakRules = (InheritLeakRules(), 0);

void SetValue(const char* key, const char* name, const std::string& text) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TestingMode : public RendererOnADesktop {
 protected:
  // One run of the testing mode (one shot after a second of frames) in its
  // own working folder; the shot's bytes (empty when there is none).
  std::string Run(int run) {
    const fs::path folder = m_folder / ("run" + std::to_string(run));
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    const pid_t pid = Start({"/s", "/TESTINGMODE=1,1,0"});
    fs::current_path(previous);
    const int code = WaitExit(pid, static_cast<int>(std::chrono::milliseconds(kLoadLimit).count()) * 2);
    EXPECT_EQ(code, 0) << Log();
    return ReadBytes(folder / "brasmore01.jpg");
  }
};

// Flames, smoke, sparks and the room are the same in five runs: nothing but
// the scene draws from the random generator the testing mode leaves at its
// fixed start. The first run is the installation's first visit; the third
// has the usage statistics switched off in the maker's settings.
TEST_F(TestingMode, TheSameSettingsGiveTheSameShotInEveryRun) {
  ASSERT_TRUE(kScreen && kManaged && kChildLeakRules == 0);
  SetSetting("EnableShaders", 1);
  SetSetting("EnableAirRefraction", 1);
  SetValue("Software\\Torvelline", "AnalyticsHost", "http://127.0.0.1:9");
  const std::string first = Run(1);
  ASSERT_GT(first.size(), 1000u) << "no shot was written\n" << Log();
  for (int run = 2; run <= 5; ++run) {
    HKEY maker = nullptr;
    if (run == 3) SetValue("Software\\Torvelline", "DisableAnalytics", "1");
    if (run == 4 && RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_SET_VALUE, &maker) == ERROR_SUCCESS) {
      RegDeleteValueA(maker, "DisableAnalytics");
      RegCloseKey(maker);
    }
    const std::string shot = Run(run);
    ASSERT_FALSE(shot.empty()) << "run " << run << ": no shot\n" << Log();
    size_t differing = shot.size() == first.size() ? 0 : 1;
    for (size_t i = 0; i < std::min(shot.size(), first.size()); ++i) differing += shot[i] != first[i];
    EXPECT_EQ(differing, 0u) << "run " << run << "'s shot differs from the first run's";
  }
}

}  // namespace
