// The settings program's statistics session against a local collection server.
#include "dialog_fixture.h"

#include <algorithm>
#include <chrono>

#include "GoogleAnalytics4.h"
#include "SettingsStatistics.h"
#include "SystemInfo.h"
#include "loopback_servers.h"

namespace settingstest {
namespace {

using bqtest::CLoopbackServer;

// Each test starts with no statistics session and with statistics allowed. Tear-down clears the
// session and empties the host, so no server address carries over to the next test.
class StatisticsTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    g_pStatistics.reset();
    AllowStatistics();
  }
  void TearDown() override {
    g_pStatistics.reset();
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "AnalyticsHost", "", true);
    DialogTest::TearDown();
  }
  // The host is the loopback server's address on the port it chose.
  static void PointAt(const CLoopbackServer& server) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "AnalyticsHost",
                        "http://127.0.0.1:" + std::to_string(server.Port()), true);
  }
  // Removing DisableAnalytics allows statistics again. If the key cannot be opened, nothing
  // changes.
  static void AllowStatistics() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMakerRegistryKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, "DisableAnalytics");
      RegCloseKey(key);
    }
  }
  static bool Has(const std::vector<std::string>& heads, const std::string& part) {
    return std::any_of(heads.begin(), heads.end(), [&](const std::string& h) { return h.find(part) != std::string::npos; });
  }
};

// Two monitors and a matching second adapter are set up. A single dialog run must start a session
// whose requests report both screen sizes, the screen count, the language and the program name.
TEST_F(StatisticsTest, OneSessionPerDialogWithTheMonitorsAndTheVisitEvent) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  PointAt(server);
  SetMonitors("1920x1080@60,1280x1024@60");
  // The second adapter's device name ties it to the second monitor in the list.
  m_D3D.adapters.push_back(d3dapptest::MakeAdapter({Mode(1280, 1024)}, "\\\\.\\DISPLAY2"));
  Run([&](CSettingsDlg&, HWND d) {
    ASSERT_NE(g_pStatistics, nullptr);
    platform::ui::ClickButton(Item(d, IDCANCEL));
  });
  ASSERT_TRUE(server.WaitForRequests(1));
  std::vector<std::string> heads = server.Requests();
  EXPECT_TRUE(Has(heads, "up.screen_size=1920x1080")) << heads[0];
  EXPECT_TRUE(Has(heads, "up.screen_size2=1280x1024"));
  EXPECT_TRUE(Has(heads, "screen_count=2"));
  EXPECT_TRUE(Has(heads, "up.language=en"));
  EXPECT_TRUE(Has(heads, "Brasmore_Quellin%2FSettings"));
  // The session's own hits travel asynchronously and may still be arriving:
  // wait until the event is among the requests rather than for one more hit.
  size_t before = heads.size();
  g_pStatistics->SendSimpleEvent("VisitWebsiteClicked");
  // The loop waits for up to eight further requests, five seconds each, and stops as soon as the
  // event shows up.
  for (size_t n = before + 1; n <= before + 8 && !Has(server.Requests(), "en=VisitWebsiteClicked"); ++n)
    server.WaitForRequests(n, std::chrono::seconds(5));
  EXPECT_TRUE(Has(server.Requests(), "en=VisitWebsiteClicked"));
}

// Three runs follow: statistics switched off, no Direct3D, then no host. None may create a
// session, and the server must never be connected to.
TEST_F(StatisticsTest, SwitchedOffNoHostOrNoAdapterSendsNothing) {
  CLoopbackServer server(CLoopbackServer::EProtocol::Http);
  PointAt(server);
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "DisableAnalytics", "", true);
  Run([&](CSettingsDlg&, HWND d) { platform::ui::ClickButton(Item(d, IDCANCEL)); });
  EXPECT_EQ(g_pStatistics, nullptr);
  AllowStatistics();
  // A factory that returns null stands for a machine without an adapter.
  GetSettingsDlg().m_CreateDirect3D = [] { return static_cast<IDirect3D9*>(nullptr); };
  Run([&](CSettingsDlg&, HWND d) { platform::ui::ClickButton(Item(d, IDCANCEL)); });
  EXPECT_EQ(g_pStatistics, nullptr);
  WriteRegistryString(HKEY_LOCAL_MACHINE, kMakerRegistryKey, "AnalyticsHost", "", true);
  // The factory is reset to hand out the fake adapter; the AddRef gives the caller its own COM
  // reference.
  GetSettingsDlg().m_CreateDirect3D = [this]() -> IDirect3D9* {
    m_D3D.AddRef();
    return &m_D3D;
  };
  Run([&](CSettingsDlg&, HWND d) { platform::ui::ClickButton(Item(d, IDCANCEL)); });
  EXPECT_EQ(g_pStatistics, nullptr);
  EXPECT_EQ(server.Connections(), 0);
}

}  // namespace
}  // namespace settingstest
