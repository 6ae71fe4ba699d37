// Every test process gets folders of its own (state, runtime, registry) and
// no display; the settings program's language table is the program's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "LanguageTable.h"

namespace {

class CSettingsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/bq-settings-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_folder = pattern;
    std::filesystem::create_directories(m_folder / "runtime");
    std::filesystem::permissions(m_folder / "runtime", std::filesystem::perms::owner_all);
    setenv("XDG_STATE_HOME", pattern, 1);
    setenv("XDG_RUNTIME_DIR", (m_folder / "runtime").c_str(), 1);
    setenv("BQ_REGISTRY_DIR", (m_folder / "registry").c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XSCREENSAVER_WINDOW");
    InitLanguageTable(kSettingsLanguageResource);
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

 private:
  std::filesystem::path m_folder;
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new CSettingsEnvironment);

}  // namespace
