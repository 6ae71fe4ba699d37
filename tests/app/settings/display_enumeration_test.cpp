// The display tables and the monitor and mode lists over test adapters.
#include "dialog_fixture.h"

#include "SettingsProgram.h"
#include "SystemInfo.h"

namespace settingstest {
namespace {

// Seven modes in no order go in: two refresh rates of 1920 x 1080, a 16-bit twin of 1280 x 1024
// and a 640 x 400 below the floor. Only four sizes survive, ordered from the widest down.
TEST_F(DialogTest, ModesWidestFirstOneEntryPerSizeNothingBelow640x480) {
  m_D3D.adapters[0].modes = {Mode(800, 600), Mode(1920, 1080, D3DFMT_X8R8G8B8, 60), Mode(1920, 1080, D3DFMT_X8R8G8B8, 75),
                             Mode(640, 400), Mode(640, 480), Mode(1280, 1024), Mode(1280, 1024, D3DFMT_R5G6B5)};
  Run([&](CSettingsDlg& dlg, HWND d) {
    auto entries = Entries(d, IDC_VIDEO_MODE);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].first, "1920 x 1080");
    EXPECT_EQ(entries[1].first, "1280 x 1024");
    EXPECT_EQ(entries[2].first, "800 x 600");
    EXPECT_EQ(entries[3].first, "640 x 480");
    // Each entry's item data is its position in the list, 0 to 3, rather than any mode number of
    // the adapter.
    for (size_t j = 0; j < entries.size(); ++j) EXPECT_EQ(entries[j].second, static_cast<LRESULT>(j));
    // The 16-bit 1280 x 1024 does not add a row of its own, and the first kept mode record carries
    // the 32-bit format.
    EXPECT_EQ(dlg.m_AdapterRecords[0].devices[0].modes[0].Format, D3DFMT_X8R8G8B8);
    EXPECT_TRUE(dlg.m_AdapterRecords[0].devices[0].bCanDoWindowed);
  });
}

// 640 x 400 is 32-bit but below 640 x 480, so no 32-bit mode qualifies and both 16-bit sizes are
// listed, 1024 x 768 first.
TEST_F(DialogTest, SixteenBitModesOnlyWhenNoThirtyTwoBitModeQualifies) {
  m_D3D.adapters[0].modes = {Mode(640, 400), Mode(1024, 768, D3DFMT_R5G6B5), Mode(800, 600, D3DFMT_R5G6B5)};
  Run([&](CSettingsDlg& dlg, HWND d) {
    auto entries = Entries(d, IDC_VIDEO_MODE);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, "1024 x 768");
    EXPECT_EQ(dlg.m_AdapterRecords[0].devices[0].modes[0].Format, D3DFMT_R5G6B5);
  });
}

// Two virtual monitors, with adapter 0 heading a group of two. The stored monitor number 3 is past
// the count of 2, so the dialog falls back to monitor 0.
TEST_F(DialogTest, TwoMonitorsInOneGroupAndAStaleMonitorNumber) {
  SetMonitors("1920x1080@60,1280x1024@60");
  m_D3D.adapters.push_back(d3dapptest::MakeAdapter({Mode(1280, 1024), Mode(800, 600)}, "\\\\.\\DISPLAY2"));
  m_D3D.adapters[1].desktop = Mode(1280, 1024);
  m_D3D.adapters[0].caps.NumberOfAdaptersInGroup = 2;
  m_Stored["CurMonitor"] = 3;
  Run([&](CSettingsDlg& dlg, HWND d) {
    EXPECT_EQ(dlg.m_nMonitorCount, 2u);
    EXPECT_EQ(dlg.GetInt("CurMonitor"), 0);
    auto entries = Entries(d, IDC_MONITOR);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].second, 0);
    EXPECT_EQ(entries[1].second, 1);
    // Behind the two plain monitor entries come one multi-monitor entry per monitor, with item
    // data 1000 and 1001.
    EXPECT_EQ(entries[2].second, 1000);
    EXPECT_EQ(entries[3].second, 1001);
    EXPECT_EQ(entries[3].first, "Multi-monitor: " + entries[1].first + " master");
    EXPECT_TRUE(Enabled(d, IDC_MONITOR));
    // The second virtual monitor sits right of the 1920-pixel-wide first one, so its left edge is
    // 1920.
    EXPECT_EQ(dlg.m_MonitorRecords[1].rcScreen.left, 1920);
  });
}

// Values of monitor 1 carry the suffix "1" and those of monitor 0 carry none. The steps below set
// both monitors apart, and the saved record must keep the two apart.
TEST_F(DialogTest, ModesAndDesktopChoicePerMonitor) {
  SetMonitors("1920x1080@60,1280x1024@60");
  m_D3D.adapters[0].modes = {Mode(1920, 1080), Mode(1024, 768)};
  m_D3D.adapters[0].desktop = Mode(1920, 1080);
  m_D3D.adapters.push_back(d3dapptest::MakeAdapter({Mode(1280, 1024), Mode(800, 600)}, "\\\\.\\DISPLAY2"));
  m_D3D.adapters[1].desktop = Mode(1280, 1024);
  m_D3D.adapters[0].caps.NumberOfAdaptersInGroup = 2;
  m_Stored["UseDesktopRes"] = 1;
  Run([&](CSettingsDlg& dlg, HWND d) {
    // Monitor 0 on its desktop mode: the list is off and shows that mode.
    EXPECT_TRUE(Checked(d, IDC_USE_DESKTOP));
    EXPECT_FALSE(Enabled(d, IDC_VIDEO_MODE));
    // Data 0 is 1920 x 1080, the first entry and monitor 0's desktop mode.
    EXPECT_EQ(SelectedData(d, IDC_VIDEO_MODE), 0);
    // The second monitor as multi-monitor master.
    Choose(d, IDC_MONITOR, kMultiMonitorItemBase + 1);
    EXPECT_EQ(dlg.GetInt("EnableMultiMonitorMode"), 1);
    EXPECT_EQ(dlg.GetInt("CurMonitor"), 1);
    EXPECT_FALSE(Enabled(d, IDC_BLANK_SCREENS));
    auto entries = Entries(d, IDC_VIDEO_MODE);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].first, "800 x 600");
    // Its own desktop choice falls back to the plain value, which is on.
    EXPECT_TRUE(Checked(d, IDC_USE_DESKTOP));
    platform::ui::ClickButton(Item(d, IDC_USE_DESKTOP));
    EXPECT_TRUE(Enabled(d, IDC_VIDEO_MODE));
    // Entry 1 of monitor 1's list (1280 x 1024, 800 x 600) is 800 x 600.
    Choose(d, IDC_VIDEO_MODE, 1);
    // And monitor 0 again, plain names.
    Choose(d, IDC_MONITOR, 0);
    EXPECT_EQ(dlg.GetInt("EnableMultiMonitorMode"), 0);
    EXPECT_TRUE(Enabled(d, IDC_BLANK_SCREENS));
    // Monitor 0's own desktop choice is still on, so this click turns it off. Entry 1 of its list
    // (1920 x 1080, 1024 x 768) is then 1024 x 768.
    platform::ui::ClickButton(Item(d, IDC_USE_DESKTOP));
    Choose(d, IDC_VIDEO_MODE, 1);
    platform::ui::ClickButton(Item(d, IDOK));
  });
  ASSERT_EQ(m_Saved.size(), 1u);
  Node& s = m_Saved[0];
  EXPECT_EQ(s["UseDesktopRes1"].GetInt(), 0);
  EXPECT_EQ(s["ModeWidth1"].GetInt(), 800);
  EXPECT_EQ(s["ModeHeight1"].GetInt(), 600);
  EXPECT_EQ(s["ModeFormat1"].GetInt(), D3DFMT_X8R8G8B8);
  EXPECT_EQ(s["UseDesktopRes"].GetInt(), 0);
  EXPECT_EQ(s["ModeWidth"].GetInt(), 1024);
  EXPECT_EQ(s["ModeHeight"].GetInt(), 768);
  // Choosing monitor 0 last leaves it as the saved current monitor.
  EXPECT_EQ(s["CurMonitor"].GetInt(), 0);
}

// Without a Direct3D object, enumeration fails and both lists stay empty with the monitor list
// disabled. The other controls still work, and OK saves exactly once.
TEST_F(DialogTest, NoAdapterLeavesTheListsEmptyAndTheRestWorking) {
  GetSettingsDlg().m_CreateDirect3D = [] { return static_cast<IDirect3D9*>(nullptr); };
  Run([&](CSettingsDlg& dlg, HWND d) {
    EXPECT_EQ(dlg.EnumerateDisplays(), E_FAIL);
    EXPECT_TRUE(Entries(d, IDC_MONITOR).empty());
    EXPECT_TRUE(Entries(d, IDC_VIDEO_MODE).empty());
    EXPECT_FALSE(Enabled(d, IDC_MONITOR));
    platform::ui::ClickButton(Item(d, IDC_HIGH_QUALITY));
    platform::ui::ClickButton(Item(d, IDOK));
  });
  EXPECT_EQ(m_Saved.size(), 1u);
}

// Backslash runs count as one separator, so leading or doubled backslashes change nothing. A text
// with fewer than two parts gives the empty string.
TEST(DisplayNames, SecondPathPartAndFriendlyNames) {
  EXPECT_EQ(GetSecondPathPart(L"MONITOR\\ABC1234\\{4d36e96e}\\0001"), L"ABC1234");
  EXPECT_EQ(GetSecondPathPart(L"\\\\MONITOR\\\\ABC1234"), L"ABC1234");
  EXPECT_EQ(GetSecondPathPart(L"MONITOR"), L"");
  EXPECT_EQ(GetSecondPathPart(L""), L"");
}

// The stored text is written straight to the registry and bypasses the dialog. Any answer below
// 2^50 bytes passes; the check only bounds the value.
TEST_F(DialogTest, VideoMemoryOfTheStoredMonitor) {
  // Unknown monitors, text that is no number: the answer never crashes.
  for (const char* stored : {"2: 0", "2: 7", "", "x"}) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, "CurMonitor", stored, true);
    uint64_t bytes = GetSettingsDlg().GetMonitorVideoMemory();
    EXPECT_LT(bytes, uint64_t(1) << 50) << stored;
  }
}

}  // namespace
}  // namespace settingstest
