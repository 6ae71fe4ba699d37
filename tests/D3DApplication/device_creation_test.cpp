// Device creation over the Direct3D test double: the fallback chain, the
// device description, failing device objects, and the error box.
#include <gtest/gtest.h>

#include "d3d9/recording_device.h"
#include "LanguageTable.h"
#include "fake_direct3d.h"
#include "test_app.h"
#include "source_tree.h"

namespace d3dapptest {
namespace {

class DeviceCreationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The only adapter lists a 16-bit and a 32-bit 640 x 480 mode and a 32-bit 1024 x 768 mode;
    // the tests below expect full-screen creation in 1024 x 768 X8R8G8B8, and the 640 x 480 R5G6B5
    // record is mode 0 after enumeration.
    fake.adapters.push_back(MakeAdapter({Mode(640, 480, D3DFMT_R5G6B5), Mode(640, 480, D3DFMT_X8R8G8B8),
                                         Mode(1024, 768, D3DFMT_X8R8G8B8)}));
  }
  // Builds the tables and creates the device full screen in the desktop mode.
  HRESULT Create() {
    // BuildDeviceList reads its adapters through m_pD3D, so the double must be in place first; a
    // return of 0 means the tables were built.
    app.m_pD3D = &fake;
    EXPECT_EQ(app.BuildDeviceList(), 0);
    app.m_bWindowed = false;
    app.m_bBlankOtherMonitors = false;
    // The client rectangle only matters when creation falls back to a window, where the back
    // buffer takes its size.
    app.m_rcWindowClient = RECT{0, 0, 400, 300};
    return app.Initialize3DEnvironment();
  }
  FakeDirect3D9 fake;
  TestApp app;
};

TEST_F(DeviceCreationTest, FullScreenInTheChosenModeWithVSync) {
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(fake.creates.size(), 1u);
  const CreateCall& call = fake.creates[0];
  // One CreateDevice call with hardware vertex processing plus FPU preservation, a synchronised
  // present interval, a D24S8 depth buffer, and a 1.0 screen scale because the back buffer equals
  // the chosen mode.
  EXPECT_EQ(call.behavior, DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE));
  EXPECT_FALSE(call.params.Windowed);
  EXPECT_EQ(call.params.BackBufferWidth, 1024u);
  EXPECT_EQ(call.params.BackBufferHeight, 768u);
  EXPECT_EQ(call.params.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(call.params.PresentationInterval, DWORD(D3DPRESENT_INTERVAL_ONE));
  EXPECT_TRUE(call.params.EnableAutoDepthStencil);
  EXPECT_EQ(call.params.AutoDepthStencilFormat, D3DFMT_D24S8);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_EQ(app.initCount, 1);
  EXPECT_FLOAT_EQ(app.m_fScreenScaleX, 1.0f);
  EXPECT_FLOAT_EQ(app.m_fScreenScaleY, 1.0f);
}

TEST_F(DeviceCreationTest, DriverRefusingFullScreenGivesAWindowedDevice) {
  // Every full-screen create is refused, so the second attempt, in a window, is the one that
  // succeeds.
  fake.policy = [](const CreateCall& c) { return c.params.Windowed ? D3D_OK : D3DERR_NOTAVAILABLE; };
  LogMark mark;
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(fake.creates.size(), 2u);
  EXPECT_TRUE(fake.creates[1].params.Windowed);
  EXPECT_NE(app.m_pd3dDevice, nullptr);
  const std::string log = mark.Text();
  EXPECT_NE(log.find("ERROR: Failed to create device D3DERR_NOTAVAILABLE\n"), std::string::npos) << log;
  EXPECT_NE(log.find("       Trying to create device in windowed mode\n"), std::string::npos);
  // The 640 x 480 x 16 last resort is never reached once the windowed attempt works.
  EXPECT_EQ(log.find("640x480x16"), std::string::npos);
}

// Full screen on a desktop below 640 x 480 (no display mode listed), and a
// small window: the back buffer takes the window's size, windowed, with the
// desktop's depth format.
TEST_F(DeviceCreationTest, NoListedModeOrASmallWindowGivesTheWindowsSize) {
  // With no mode of 640 x 480 or more, the adapter gets no display mode list and is left with its
  // desktop record only.
  fake.adapters[0] = MakeAdapter({Mode(320, 240, D3DFMT_X8R8G8B8)});
  fake.adapters[0].desktop = Mode(320, 240, D3DFMT_X8R8G8B8);
  struct Row {
    bool windowed;
    LONG width, height;
  };
  // Rows: full screen on the 320 x 240 desktop, then windows of 300 x 200 and 160 x 120; every row
  // must end in a windowed device sized like the client rectangle.
  for (const Row& row : {Row{false, 320, 240}, Row{true, 300, 200}, Row{true, 160, 120}}) {
    SCOPED_TRACE(row.width);
    fake.creates.clear();
    // The adapter count is reset so each row's BuildDeviceList starts from an empty table.
    app.m_nAdapterCount = 0;
    // Cleanup3DEnvironment at the end of each row clears m_pD3D, so it is set again here.
    app.m_pD3D = &fake;
    ASSERT_EQ(app.BuildDeviceList(), 0);
    app.m_bWindowed = row.windowed;
    app.m_bBlankOtherMonitors = false;
    app.m_rcWindowClient = RECT{0, 0, row.width, row.height};
    ASSERT_EQ(app.Initialize3DEnvironment(), 0);
    ASSERT_EQ(fake.creates.size(), 1u);
    const D3DPRESENT_PARAMETERS& params = fake.creates[0].params;
    EXPECT_TRUE(params.Windowed);
    EXPECT_EQ(params.BackBufferWidth, static_cast<UINT>(row.width));
    EXPECT_EQ(params.BackBufferHeight, static_cast<UINT>(row.height));
    EXPECT_EQ(params.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(params.AutoDepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(fake.creates[0].behavior, DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE));
    app.Cleanup3DEnvironment();
  }
}

TEST_F(DeviceCreationTest, OnlySixteenBitVgaLeftIsTheLastResort) {
  // Only a 640-wide R5G6B5 back buffer is accepted: full screen and windowed are refused with
  // out-of-video-memory, and the third attempt, the 16-bit VGA mode, succeeds.
  fake.policy = [](const CreateCall& c) {
    return c.params.BackBufferWidth == 640 && c.params.BackBufferFormat == D3DFMT_R5G6B5 ? D3D_OK
                                                                                          : D3DERR_OUTOFVIDEOMEMORY;
  };
  LogMark mark;
  ASSERT_EQ(Create(), 0);
  ASSERT_EQ(fake.creates.size(), 3u);
  const CreateCall& last = fake.creates[2];
  EXPECT_EQ(last.params.BackBufferHeight, 480u);
  // The last resort uses the copy swap effect and drops D3DCREATE_FPU_PRESERVE.
  EXPECT_EQ(last.params.SwapEffect, D3DSWAPEFFECT_COPY);
  EXPECT_EQ(last.behavior & D3DCREATE_FPU_PRESERVE, 0u);
  // After the fallback, the current mode points at the record that was actually used.
  EXPECT_EQ(app.m_AdapterRecords[0].devices[0].dwCurrentMode, 0u);  // the 640 x 480 R5G6B5 record
  EXPECT_NE(mark.Text().find("       Trying to create device in 640x480x16 mode\n"), std::string::npos);
}

TEST_F(DeviceCreationTest, RefusedEverywhereOrLostEndsWithTheError) {
  struct Row {
    HRESULT refusal;
    size_t attempts;
  };
  // NOTAVAILABLE goes through all three attempts (full screen, windowed, 640 x 480 x 16);
  // DEVICELOST ends the chain after the first.
  for (const Row& row : {Row{D3DERR_NOTAVAILABLE, 3}, Row{D3DERR_DEVICELOST, 1}}) {
    // A fresh double and application for each row, so neither the recorded creates nor the device
    // state carry over.
    FakeDirect3D9 local;
    local.adapters = fake.adapters;
    local.policy = [&](const CreateCall&) { return row.refusal; };
    TestApp other;
    other.m_pD3D = &local;
    ASSERT_EQ(other.BuildDeviceList(), 0);
    other.m_bWindowed = false;
    other.m_bBlankOtherMonitors = false;
    LogMark mark;
    // Initialize3DEnvironment returns the last refusal unchanged and leaves no device and an
    // inactive application.
    EXPECT_EQ(other.Initialize3DEnvironment(), row.refusal);
    EXPECT_EQ(local.creates.size(), row.attempts);
    EXPECT_EQ(other.m_pd3dDevice, nullptr);
    EXPECT_FALSE(other.m_bActive);
    EXPECT_NE(mark.Text().find("Can't CreateDevice: "), std::string::npos);
  }
}

TEST_F(DeviceCreationTest, FailedGroupDeviceFallsBackToOneDevice) {
  // A second adapter on another display name, with both reporting a group of two, so a multihead
  // adapter-group device is asked for; the policy refuses it.
  fake.adapters.push_back(MakeAdapter({Mode(1024, 768, D3DFMT_X8R8G8B8)}, "\\\\.\\DISPLAY2"));
  for (FakeAdapter& a : fake.adapters) a.caps.NumberOfAdaptersInGroup = 2;
  fake.policy = [](const CreateCall& c) {
    return (c.behavior & D3DCREATE_ADAPTERGROUP_DEVICE) ? D3DERR_NOTAVAILABLE : D3D_OK;
  };
  app.m_pD3D = &fake;
  ASSERT_EQ(app.BuildDeviceList(), 0);
  // The first device's enumerated caps, carrying the group size of 2, are copied into m_DeviceCaps
  // before multi-monitor creation.
  app.m_DeviceCaps = app.m_AdapterRecords[0].devices[0].d3dCaps;
  app.m_bMultiMonitor = true;
  app.m_bWindowed = false;
  app.m_bBlankOtherMonitors = false;
  app.m_rcWindowClient = RECT{0, 0, 400, 300};
  LogMark mark;
  ASSERT_EQ(app.Initialize3DEnvironment(), 0);
  const std::string log = mark.Text();
  EXPECT_NE(log.find("ERROR: Failed to create multihead device D3DERR_NOTAVAILABLE\n"), std::string::npos) << log;
  // The recording device has no additional swap chains: that step fails too.
  EXPECT_NE(log.find("ERROR: Failed to create additional swap chain\n"), std::string::npos);
  EXPECT_NE(log.find("       Trying to create device when multi head mode is disabled\n"), std::string::npos);
  // After the fallback to one device, multi-monitor mode and vsync are off, there are no extra
  // swap chains, and the present-parameter array points back at the single m_PresentParams.
  EXPECT_FALSE(app.m_bMultiMonitor);
  EXPECT_FALSE(app.m_bVSync);
  EXPECT_EQ(app.m_nSwapChainCount, 0);
  EXPECT_NE(app.m_pd3dDevice, nullptr);
  EXPECT_EQ(app.m_pPresentParamsArray, &app.m_PresentParams);
}

TEST_F(DeviceCreationTest, ReferenceAdapterAndLongDescriptionCut) {
  // An adapter description beginning with "PerfHUD" makes creation use the reference device type,
  // with the fixed description checked below.
  fake.adapters[0].description = "PerfHUD " + std::string(200, 'x');
  LogMark mark;
  ASSERT_EQ(Create(), 0);
  EXPECT_EQ(fake.creates[0].type, D3DDEVTYPE_REF);
  EXPECT_STREQ(app.m_szDeviceDescription, "REF (simulated hw vp)");

  TestApp other;
  FakeDirect3D9 local;
  local.adapters = fake.adapters;
  // A 200-character description must be cut to fit m_szDeviceDescription, leaving
  // kDeviceDescriptionSize - 1 characters after the "HAL (hw vp): " prefix.
  local.adapters[0].description = std::string(200, 'y');
  other.m_pD3D = &local;
  ASSERT_EQ(other.BuildDeviceList(), 0);
  other.m_bBlankOtherMonitors = false;
  ASSERT_EQ(other.Initialize3DEnvironment(), 0);
  EXPECT_EQ(std::string(other.m_szDeviceDescription).size(), kDeviceDescriptionSize - 1);
  EXPECT_EQ(std::string(other.m_szDeviceDescription).rfind("HAL (hw vp): yyy", 0), 0u);
}

TEST_F(DeviceCreationTest, FailingDeviceObjectsReleaseTheDevice) {
  // The app's InitDeviceObjects fails with this code; Initialize3DEnvironment returns it, calls
  // DeleteDeviceObjects once and releases the device.
  app.initResult = E_OUTOFMEMORY;
  LogMark mark;
  EXPECT_EQ(Create(), E_OUTOFMEMORY);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_EQ(app.deleteCount, 1);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_NE(mark.Text().find("Error: InitDeviceObjects FAILED!\n"), std::string::npos);
}

TEST_F(DeviceCreationTest, CleanupReleasesEverythingOnce) {
  ASSERT_EQ(Create(), 0);
  LogMark mark;
  EXPECT_EQ(app.Cleanup3DEnvironment(), 0);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_EQ(app.m_pD3D, nullptr);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_FALSE(app.m_bReady);
  EXPECT_EQ(app.deleteCount, 1);
  const std::string log = mark.Text();
  // The device is released before the Direct3D object, and FinalCleanup runs; the objects are
  // deleted only once.
  EXPECT_LT(log.find("Release m_pd3dDevice\n"), log.find("Release m_pD3D\n"));
  EXPECT_NE(log.find("FinalCleanup\n"), std::string::npos);
}

TEST(ErrorMessageTest, TextsAndTranslation) {
  MessageBoxCapture capture;
  struct Row {
    HRESULT code;
    const char* start;
    bool translated;
  };
  // Each row gives the start of the expected text and whether it went through the translation;
  // translated keys come back wrapped in angle brackets.
  const Row rows[] = {
      {static_cast<HRESULT>(0x8007000E), "Not enough memory.", true},
      {D3DAPPERR_NODIRECT3D, "Could not initialize Direct3D. You may\n", false},
      {D3DAPPERR_NOHARDWAREDEVICE, "No hardware-accelerated Direct3D devices were found.\nPlease refer to ", true},
      {D3DAPPERR_RESETFAILED, "Could not reset the Direct3D device.", false},
      {D3DAPPERR_NODESKTOPWORKER, "Could not initialize wallpaper mode. Please write us at ", true},
      {D3DERR_OUTOFVIDEOMEMORY, "Not enough video memory for selected mode.", true},
      {static_cast<HRESULT>(0x80004005), "Generic application error. Enable\ndebug output for detailed information.",
       false},
  };
  TestApp app;
  app.translate = true;
  app.m_szWindowTitle = "Caption";
  for (const Row& row : rows) {
    // DisplayErrorMsg returns the code it was given; the text always ends with the translated exit
    // line, and the caption is the window title.
    EXPECT_EQ(app.DisplayErrorMsg(row.code), row.code);
    ASSERT_FALSE(capture.texts.empty());
    const std::string text = capture.texts.back();
    EXPECT_EQ(text.rfind(row.translated ? "<" + std::string(row.start) : std::string(row.start), 0), 0u) << text;
    const std::string tail = "\n\n<This screensaver will now exit.>";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(capture.captions.back(), "Caption");
  }
}

// Every text the framework hands to the translation is a key of the shipped
// table's "Screensaver" block, in every language.
TEST(ErrorMessageTest, TranslatedTextsAreKeysOfTheShippedTable) {
  // The table shipped in the source tree, not a test copy.
  LanguageTable table(SourceTreePath("app/shared/Languages.xml").c_str(), 0);
  ASSERT_TRUE(table.SelectTextBlock("Screensaver"));
  const HRESULT codes[] = {static_cast<HRESULT>(0x8007000E), D3DAPPERR_NOCOMPATIBLEDEVICES, D3DAPPERR_NOHARDWAREDEVICE,
                           D3DAPPERR_NODESKTOPWORKER, D3DERR_OUTOFVIDEOMEMORY};
  for (const char* language : {"en", "de", "fr", "ru"}) {
    ASSERT_TRUE(table.SelectLanguage(language));
    for (HRESULT code : codes) {
      bool through = false;
      // ErrorMessageText sets "through" when its text is handed to the translation; every code
      // here must be such a text.
      const std::string key = ErrorMessageText(code, &through);
      EXPECT_TRUE(through) << key;
      std::string out;
      EXPECT_TRUE(table.Translate(key, out)) << language << ": " << key;
      // English may translate a key to itself; every other language must give a different text.
      if (std::string(language) != "en") {
        EXPECT_NE(out, key) << language;
      }
    }
  }
}

}  // namespace
}  // namespace d3dapptest
