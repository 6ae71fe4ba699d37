// Adapters, modes and monitors over the Direct3D test double and the layer's
// virtual monitor list.
#include <gtest/gtest.h>

#include <cstdlib>

#include "display/monitors.h"
#include "fake_direct3d.h"
#include "test_app.h"

namespace d3dapptest {
namespace {

// One expected mode: width, height and format.
struct ModeRow {
  UINT w, h;
  D3DFORMAT f;
};

class EnumerationTest : public ::testing::Test {
 protected:
  // Points the application at the double and keeps BuildDeviceList's result for the test.
  void Build() {
    app.m_pD3D = &fake;
    result = app.BuildDeviceList();
  }
  FakeDirect3D9 fake;
  TestApp app;
  HRESULT result = E_FAIL;
};

TEST_F(EnumerationTest, ModesFilteredCollapsedAndSorted) {
  // 640 x 400, 700 x 470 and 320 x 240 are under 640 x 480 in one dimension and dropped;
  // refresh-rate variants collapse to one record; the rest come out sorted by size, with 16-bit
  // before 32-bit at 1024 x 768.
  fake.adapters.push_back(MakeAdapter({
      Mode(640, 400, D3DFMT_X8R8G8B8), Mode(1024, 768, D3DFMT_X8R8G8B8, 60), Mode(640, 480, D3DFMT_X8R8G8B8, 60),
      Mode(640, 480, D3DFMT_X8R8G8B8, 75), Mode(1024, 768, D3DFMT_R5G6B5), Mode(800, 600, D3DFMT_X8R8G8B8),
      Mode(320, 240, D3DFMT_R5G6B5), Mode(1024, 768, D3DFMT_X8R8G8B8, 85), Mode(700, 470, D3DFMT_X8R8G8B8),
  }));
  Build();
  ASSERT_EQ(result, 0);
  ASSERT_EQ(app.m_nAdapterCount, 1u);
  const DeviceRecord& device = app.m_AdapterRecords[0].devices[0];
  const ModeRow expected[] = {{640, 480, D3DFMT_X8R8G8B8},
                              {800, 600, D3DFMT_X8R8G8B8},
                              {1024, 768, D3DFMT_R5G6B5},
                              {1024, 768, D3DFMT_X8R8G8B8}};
  ASSERT_EQ(device.dwNumModes, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(device.modes[i].Width, expected[i].w);
    EXPECT_EQ(device.modes[i].Height, expected[i].h);
    EXPECT_EQ(device.modes[i].Format, expected[i].f);
    // Every kept mode gets hardware vertex processing and a D24S8 depth buffer.
    EXPECT_EQ(device.modes[i].dwBehavior, DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING));
    EXPECT_EQ(device.modes[i].DepthStencilFormat, D3DFMT_D24S8);
  }
  // The desktop mode (1024 x 768 X8R8G8B8) is the current one; it can run in a window.
  EXPECT_EQ(device.dwCurrentMode, 3u);
  EXPECT_TRUE(device.bCanDoWindowed);
  EXPECT_TRUE(app.m_bWindowed);
  EXPECT_EQ(app.m_AdapterRecords[0].dwNumDevices, 1u);
  EXPECT_STREQ(device.strDesc, "HAL");
}

TEST_F(EnumerationTest, NoDepthFormatDropsTheAdapter) {
  FakeAdapter a = MakeAdapter({Mode(800, 600, D3DFMT_X8R8G8B8)});
  // Without any depth-stencil format, the adapter has no usable device, and with no other adapter
  // the result is D3DAPPERR_NOCOMPATIBLEDEVICES.
  a.depthFormats.clear();
  fake.adapters.push_back(a);
  Build();
  EXPECT_EQ(result, D3DAPPERR_NOCOMPATIBLEDEVICES);
  EXPECT_EQ(app.m_nAdapterCount, 0u);
}

TEST_F(EnumerationTest, DesktopFormatRejectedMeansNoWindowAndNoItsModes) {
  FakeAdapter a = MakeAdapter({Mode(800, 600, D3DFMT_X8R8G8B8), Mode(800, 600, D3DFMT_R5G6B5)});
  // Only R5G6B5 is accepted as a display format, so the X8R8G8B8 mode is dropped and the adapter
  // cannot draw in a window on its X8R8G8B8 desktop.
  a.displayFormats = {D3DFMT_R5G6B5};
  fake.adapters.push_back(a);
  Build();
  ASSERT_EQ(result, 0);
  const DeviceRecord& device = app.m_AdapterRecords[0].devices[0];
  ASSERT_EQ(device.dwNumModes, 1u);
  EXPECT_EQ(device.modes[0].Format, D3DFMT_R5G6B5);
  EXPECT_FALSE(device.bCanDoWindowed);
  EXPECT_FALSE(app.m_bWindowed);
}

// A desktop below 640 x 480: no display mode is listed, and the adapter
// still draws in windows, from the desktop's record; without a window on its
// desktop format it has no device at all.
TEST_F(EnumerationTest, NoModeOf640x480OrMoreLeavesADeviceForWindowsOnly) {
  FakeAdapter small = MakeAdapter({Mode(320, 240, D3DFMT_X8R8G8B8), Mode(160, 120, D3DFMT_R5G6B5)});
  small.desktop = Mode(320, 240, D3DFMT_X8R8G8B8);
  fake.adapters.push_back(small);
  LogMark mark;
  Build();
  ASSERT_EQ(result, 0);
  ASSERT_EQ(app.m_nAdapterCount, 1u);
  const DeviceRecord& device = app.m_AdapterRecords[0].devices[0];
  EXPECT_EQ(app.m_AdapterRecords[0].dwNumDevices, 1u);
  EXPECT_EQ(device.dwNumModes, 0u);
  EXPECT_TRUE(device.bCanDoWindowed);
  EXPECT_TRUE(app.m_bWindowed);
  // With no listed modes, the current mode is index 0, which holds the desktop record.
  EXPECT_EQ(device.dwCurrentMode, 0u);
  EXPECT_EQ(device.modes[0].Width, 320u);
  EXPECT_EQ(device.modes[0].Height, 240u);
  EXPECT_EQ(device.modes[0].Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(device.modes[0].dwBehavior, DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING));
  EXPECT_EQ(device.modes[0].DepthStencilFormat, D3DFMT_D24S8);
  EXPECT_NE(mark.Text().find("Adapter 0 lists no display mode of 640 x 480 or more; it draws in windows only\n"),
            std::string::npos)
      << mark.Text();

  // Rejecting the desktop's format as well leaves neither windowed nor full-screen use, so the
  // build fails; the count is reset to rebuild from empty.
  small.displayFormats = {D3DFMT_R5G6B5};
  fake.adapters = {small};
  app.m_nAdapterCount = 0;
  Build();
  EXPECT_EQ(result, D3DAPPERR_NOCOMPATIBLEDEVICES);
}

TEST_F(EnumerationTest, LowPixelShaderAdapterLeavesNoGapAndSoftwareVertexProcessingWithoutShaders) {
  FakeAdapter old = MakeAdapter({Mode(800, 600, D3DFMT_X8R8G8B8)}, "\\\\.\\DISPLAY1");
  // Pixel shader 1.1 is below the minimum set in m_nMinPixelShaderVersion, so this adapter is
  // dropped and the good one takes record 0, leaving no gap.
  old.caps.PixelShaderVersion = D3DPS_VERSION(1, 1);
  FakeAdapter good = MakeAdapter({Mode(800, 600, D3DFMT_X8R8G8B8)}, "\\\\.\\DISPLAY2");
  // Vertex shader version 0.0 makes the modes use software vertex processing.
  good.caps.VertexShaderVersion = D3DVS_VERSION(0, 0);  // hardware T&L without vertex shaders
  fake.adapters = {old, good};
  app.m_nMinPixelShaderVersion = 20;
  Build();
  ASSERT_EQ(result, 0);
  ASSERT_EQ(app.m_nAdapterCount, 1u);
  EXPECT_STREQ(app.m_AdapterRecords[0].d3dAdapterIdentifier.DeviceName, "\\\\.\\DISPLAY2");
  EXPECT_EQ(app.m_AdapterRecords[0].devices[0].modes[0].dwBehavior, DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
}

TEST_F(EnumerationTest, TablesAreBounded) {
  std::vector<D3DDISPLAYMODE> many;
  // Twelve adapters with 250 modes each overflow both tables: the adapter count stops at
  // kMaxAdapters and each mode list at kMaxCollectedModes.
  for (UINT i = 0; i < 250; ++i) many.push_back(Mode(640 + i, 480, D3DFMT_X8R8G8B8));
  for (int i = 0; i < 12; ++i) fake.adapters.push_back(MakeAdapter(many, "\\\\.\\DISPLAY" + std::to_string(i + 1)));
  LogMark mark;
  Build();
  ASSERT_EQ(result, 0);
  EXPECT_EQ(app.m_nAdapterCount, kMaxAdapters);
  EXPECT_EQ(app.m_AdapterRecords[9].devices[0].dwNumModes, kMaxCollectedModes);
  // 739 = 640 + 99: the hundredth input mode sits at index 99, so the kept modes are the first
  // ones, in order.
  EXPECT_EQ(app.m_AdapterRecords[9].devices[0].modes[99].Width, 739u);
  EXPECT_NE(mark.Text().find("are not listed"), std::string::npos);
}

TEST_F(EnumerationTest, DepthStencilCandidatesFollowTheBitsAsked) {
  fake.adapters.push_back(MakeAdapter({Mode(800, 600, D3DFMT_X8R8G8B8)}));
  app.m_pD3D = &fake;
  struct Row {
    UINT depth, stencil;
    std::set<D3DFORMAT> available;
    bool found;
    D3DFORMAT format;
  };
  // The first available format that meets both depth and stencil minimums is returned: D32 wins
  // over D16, D15S1 has too few depth bits for 16, and an empty set finds nothing and leaves the
  // format D3DFMT_UNKNOWN.
  const Row rows[] = {
      {16, 0, {D3DFMT_D32, D3DFMT_D16}, true, D3DFMT_D32},
      {16, 0, {D3DFMT_D16, D3DFMT_D24X4S4}, true, D3DFMT_D24X4S4},
      {24, 8, {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D24S8}, true, D3DFMT_D24S8},
      {15, 1, {D3DFMT_D16, D3DFMT_D15S1}, true, D3DFMT_D15S1},
      {16, 1, {D3DFMT_D16, D3DFMT_D15S1}, false, D3DFMT_UNKNOWN},
      {32, 0, {D3DFMT_D24S8, D3DFMT_D16}, false, D3DFMT_UNKNOWN},
      {16, 0, {}, false, D3DFMT_UNKNOWN},
  };
  for (const Row& row : rows) {
    fake.adapters[0].depthFormats = row.available;
    app.m_nMinDepthBits = row.depth;
    app.m_nMinStencilBits = row.stencil;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    EXPECT_EQ(app.FindDepthStencilFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &format), row.found);
    EXPECT_EQ(format, row.format) << row.depth << "/" << row.stencil;
  }
}

class MonitorTest : public EnumerationTest {
 protected:
  // The monitor cache is invalidated so the new virtual monitor spec takes effect at the next
  // enumeration.
  void UseMonitors(const char* spec) {
    setenv("BQ_VIRTUAL_MONITORS", spec, 1);
    platform::display::InvalidateMonitorCache();
  }
  // Clears the spec and the cache again so later tests see the default monitors.
  void TearDown() override {
    unsetenv("BQ_VIRTUAL_MONITORS");
    platform::display::InvalidateMonitorCache();
  }
};

TEST_F(MonitorTest, RecordsMatchAdaptersByDeviceName) {
  // Two virtual monitors at 75 and 60 Hz, placed side by side from x = 0.
  UseMonitors("1280x1024@75,1920x1080@60");
  fake.adapters.push_back(MakeAdapter({Mode(800, 600, D3DFMT_X8R8G8B8)}, "\\\\.\\DISPLAY2"));
  Build();
  LogMark mark;
  app.EnumerateMonitors();
  ASSERT_EQ(app.m_nMonitorCount, 2u);
  const MonitorRecord& first = app.m_MonitorRecords[0];
  const MonitorRecord& second = app.m_MonitorRecords[1];
  // The only adapter has the second display's device name, so it matches monitor 1; monitor 0 has
  // no adapter.
  EXPECT_EQ(first.iAdapter, -1);
  EXPECT_EQ(second.iAdapter, 0);
  EXPECT_EQ(first.nRefreshRate, 75u);
  EXPECT_EQ(second.nRefreshRate, 60u);
  EXPECT_EQ(first.rcScreen.left, 0);
  EXPECT_EQ(first.rcScreen.right, 1280);
  EXPECT_EQ(second.rcScreen.left, 1280);
  EXPECT_EQ(second.rcScreen.right, 1280 + 1920);
  EXPECT_EQ(second.rcScreen.bottom, 1080);
  EXPECT_NE(first.hMonitor, nullptr);
  EXPECT_NE(first.strAdapterName[0], '\0');
  // FindMonitorIndex maps an adapter index to its monitor, and returns -1 for an adapter no
  // monitor has.
  EXPECT_EQ(app.FindMonitorIndex(0), 1);
  EXPECT_EQ(app.FindMonitorIndex(3), -1);
  EXPECT_NE(mark.Text().find("Monitor 1 found. l: 1280 r: 3200 t: 0 b: 1080 60 Hz\n"), std::string::npos);
}

TEST_F(MonitorTest, AtMostNineMonitorsAreRecorded) {
  // Eleven monitors are offered; only kMaxMonitors are kept, laid out 800 pixels apart, so record
  // 8 starts at 6400.
  UseMonitors("800x600,800x600,800x600,800x600,800x600,800x600,800x600,800x600,800x600,800x600,800x600");
  fake.adapters.push_back(MakeAdapter({Mode(800, 600, D3DFMT_X8R8G8B8)}));
  Build();
  app.EnumerateMonitors();
  EXPECT_EQ(app.m_nMonitorCount, kMaxMonitors);
  EXPECT_EQ(app.m_MonitorRecords[8].rcScreen.left, 8 * 800);
}

TEST(FindDisplayModeIndexTest, RefreshIgnoredAndZeroWhenMissing) {
  TestApp app;
  app.m_nAdapterCount = 1;
  AdapterRecord& a = app.m_AdapterRecords[0];
  a.dwNumDevices = 1;
  a.devices[0].dwNumModes = 3;
  a.devices[0].modes[0] = {640, 480, D3DFMT_R5G6B5, 0, D3DFMT_D16};
  a.devices[0].modes[1] = {800, 600, D3DFMT_X8R8G8B8, 0, D3DFMT_D16};
  a.devices[0].modes[2] = {800, 600, D3DFMT_R5G6B5, 0, D3DFMT_D16};
  // The refresh rate is not compared: 75 Hz still finds the 800 x 600 R5G6B5 record at index 2.
  EXPECT_EQ(app.FindDisplayModeIndex(0, 800, 600, 75, D3DFMT_R5G6B5), 2u);
  EXPECT_EQ(app.FindDisplayModeIndex(0, 800, 600, 0, D3DFMT_X8R8G8B8), 1u);
  // A missing mode and an adapter index beyond the table both give index 0.
  EXPECT_EQ(app.FindDisplayModeIndex(0, 1024, 768, 0, D3DFMT_X8R8G8B8), 0u);
  EXPECT_EQ(app.FindDisplayModeIndex(42, 800, 600, 0, D3DFMT_X8R8G8B8), 0u);
}

}  // namespace
}  // namespace d3dapptest
