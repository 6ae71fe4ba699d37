// The monitor-power watch: a thread of the layer reads the monitor's power
// state and tells the registered window of every change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

#include "waiting.h"
#include "win32/power.h"
#include "win32/window.h"

namespace {

// The monitor's power state as the display layer reports it (a stand-in
// for DPMS here): the registered window is told of every change with the
// power-setting broadcast and the WM_USER signal, and the switch-off time
// is the system's power-off time.
struct FakeMonitor {
  static std::atomic<bool> on;
  static bool Query(bool* state, int* timeout) {
    *state = on;
    *timeout = 900;
    return true;
  }
};
std::atomic<bool> FakeMonitor::on{true};
const platform::MonitorPowerSource kFakeMonitor{&FakeMonitor::Query};

// Filled by the window procedure, on the thread that pumps the messages.
std::vector<std::pair<UINT, WPARAM>> g_powerMessages;
LRESULT CALLBACK PowerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) g_powerMessages.push_back({msg, wParam});
  if (msg == WM_POWERBROADCAST && wParam == PBT_POWERSETTINGCHANGE) {
    const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
    g_powerMessages.push_back({msg, setting->Data[0]});
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(MonitorPowerTest, ChangesReachTheRegisteredWindow) {
  const platform::MonitorPowerSource* old = platform::SetMonitorPowerSource(&kFakeMonitor);
  int timeout = 0;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 900);
  BOOL active = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFACTIVE, 0, &active, 0));
  EXPECT_TRUE(active);

  WNDCLASSA wc{};
  wc.lpfnWndProc = PowerProc;
  wc.lpszClassName = "MonitorPowerTest";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "MonitorPowerTest", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HPOWERNOTIFY notify = RegisterPowerSettingNotification(window, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(notify, nullptr);
  // The watch reads the state once a second: the messages come within a
  // generous deadline.
  auto pumpUntil = [](size_t count) {
    bqtest::PumpUntil([count] { return g_powerMessages.size() >= count; }, std::chrono::seconds(30));
  };
  FakeMonitor::on = false;
  pumpUntil(2);
  FakeMonitor::on = true;
  pumpUntil(4);
  const std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_USER, 1}, {WM_POWERBROADCAST, 0}, {WM_POWERBROADCAST, 1}, {WM_USER, 0}};
  EXPECT_EQ(g_powerMessages, expected);
  EXPECT_TRUE(UnregisterPowerSettingNotification(notify));
  DestroyWindow(window);
  platform::SetMonitorPowerSource(old);
  // Without a source nothing is registered.
  EXPECT_EQ(RegisterPowerSettingNotification(window, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
}

}  // namespace
