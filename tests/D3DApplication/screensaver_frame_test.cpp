// The screensaver layer on the layer's real headless device: the device
// objects, the loading screen into the splash target, a frame with the
// widescreen bars read back, the window procedure's close rules and the
// settings reload, and the clean-up lines.
#include <gtest/gtest.h>

#include <d3d9.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "ControlledCamera.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "MaterialEffect.h"
#include "OnScreenMessages.h"
#include "present_parameters.h"
#include "ProductTitle.h"
#include "RenderToTexture.h"
#include "ScreensaverApp.h"
#include "ScreensaverInput.h"
#include "SettingsRecord.h"
#include "SystemInfo.h"
#include "scene_pack_fixture.h"
#include "test_app.h"

namespace d3dapptest {
namespace {

// A screensaver with no real scene: LoadScene sets the total to 20 before taking 20 steps, so the
// loading screen reaches 100 % on the last step, and UpdateScene counts its calls so a test can
// see how many scenes Render drew.
class FrameSaver : public CScreensaverApp {
 public:
  FrameSaver() : CScreensaverApp("/s") {
    m_strProductName = "Brasmore Quellin";
    m_strScreensaverTitle = kScreensaverTitle;
  }
  HRESULT FrameMove() override { return S_OK; }
  HRESULT LoadScene() override {
    m_nTotalSteps = 20;
    for (int i = 0; i < 20; ++i) LoadingProgressStep();
    return S_OK;
  }
  void DeleteSceneResources() override {}
  void UpdateScene() override { ++scenes; }
  int scenes = 0;
};

class ScreensaverFrameTest : public ::testing::Test {
 protected:
  // Global loading-screen, overlay and hot-key state is reset first so nothing from an earlier
  // test leaks in; the saver's device fields are then filled by hand from a 1024 x 768 D24S8
  // device, in place of the framework's own device creation.
  void SetUp() override {
    ResetLoadingScreenState();
    ResetFrameOverlays();
    ResetHotKeyHelp();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    pp = bqtest::PresentParameters(1024, 768, D3DFMT_D24S8);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    DeviceStateManager::GetInstance()->SetDeviceAndDefaults(device);
    saver = std::make_unique<FrameSaver>();
    saver->m_pd3dDevice = device;
    saver->m_PresentParams = pp;
    saver->m_fScreenScaleX = 1.0f;
    // Evaluates to 1.0, the same as the X scale.
    saver->m_fScreenScaleY = 0.75f / 0.75f;
    device->GetDeviceCaps(&saver->m_DeviceCaps);
    // One adapter whose desktop is 1024 x 768 at 60 Hz; ApplySettingDefaults runs last so every
    // setting exists before a test overrides single ones.
    saver->m_AdapterRecords[0].d3ddmDesktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    saver->m_nAdapterCount = 1;
    saver->ApplySettingDefaults();
  }
  // Order matters: the splash target and the saver go while the device still exists, the device
  // cache drops the device next, and only then are the device and Direct3D released; the final
  // loop discards queued messages, such as the WM_CLOSE one test posts, so they cannot reach the
  // next test.
  void TearDown() override {
    if (saver) {
      delete saver->m_pSplashScreen;
      saver->m_pSplashScreen = nullptr;
      saver->m_pd3dDevice = nullptr;
    }
    saver.reset();
    ResetLoadingScreenState();
    if (DeviceStateManager* cache = DeviceStateManager::PeekInstance()) cache->SetDeviceAndDefaults(nullptr);
    if (device) device->Release();
    if (d3d) d3d->Release();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

 public:
  // Reads the back buffer; Pixel reads from the last snapshot.
  void Snapshot() {
    // The fill value has a non-zero top byte, which no masked pixel can have, so if any readback
    // step fails no exact-colour check can pass, and LitPixels counts the unread pixels as lit.
    pixels.assign(static_cast<size_t>(pp.BackBufferWidth) * pp.BackBufferHeight, 0x12345678);
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    // A default-pool render target cannot be locked, so it is copied into a system-memory surface
    // with GetRenderTargetData; the && chain stops at the first failure and both surfaces are
    // still released below.
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(pp.BackBufferWidth, pp.BackBufferHeight, D3DFMT_X8R8G8B8,
                                                      D3DPOOL_SYSTEMMEM, &copy, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(back, copy))) {
      D3DLOCKED_RECT locked{};
      if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        for (UINT y = 0; y < pp.BackBufferHeight; ++y) {
          // Rows are addressed by Pitch, which may exceed width * 4 bytes; the mask drops the
          // undefined X byte so colours compare as 0xRRGGBB.
          const auto* row = reinterpret_cast<const D3DCOLOR*>(static_cast<const uint8_t*>(locked.pBits) + locked.Pitch * y);
          for (UINT x = 0; x < pp.BackBufferWidth; ++x) pixels[y * pp.BackBufferWidth + x] = row[x] & 0x00FFFFFF;
        }
        copy->UnlockRect();
      }
    }
    if (copy) copy->Release();
    if (back) back->Release();
  }
  // No bounds check: (512, 384) reads index 384 * 1024 + 512 = 393728.
  D3DCOLOR Pixel(UINT x, UINT y) const { return pixels[y * pp.BackBufferWidth + x]; }
  // The number of pixels in the rectangle that are not black (every other
  // row and column).
  int LitPixels(UINT left, UINT top, UINT right, UINT bottom) const {
    int lit = 0;
    for (UINT y = top; y < bottom; y += 2) {
      for (UINT x = left; x < right; x += 2) lit += Pixel(x, y) != 0 ? 1 : 0;
    }
    return lit;
  }

 protected:
  // Names come in m_HotKeys order, so comparisons check both which keys exist and their order.
  std::vector<std::string> KeyNames() const {
    std::vector<std::string> names;
    for (const HotKeyEntry& entry : saver->m_HotKeys) names.push_back(entry.keyName);
    return names;
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS pp{};
  std::unique_ptr<FrameSaver> saver;
  std::vector<D3DCOLOR> pixels;
};

TEST_F(ScreensaverFrameTest, DeviceObjectsLoadingAndAFrameWithWidescreenBars) {
  saver->m_Settings["WidescreenMode"] = 1;
  saver->m_Settings["MonitorAspectRatio"] = 1;  // 4:3
  saver->m_Settings["GammaControl"] = 50;
  saver->m_Settings["ShowFPS"] = 1;
  saver->m_bFpsKeyDisabled = false;
  // The mark's Text() is the log written after it, which the finds below search.
  LogMark mark;
  ASSERT_EQ(saver->InitDeviceObjects(), 0);

  // 4:3 with the emulation: the scene is 1024 x 640 at 64.
  EXPECT_TRUE(saver->m_bWidescreenEmulation);
  EXPECT_FALSE(saver->m_bWidescreenForced);
  // 1024 / 1.6 = 640 rows of scene, leaving 128 rows split into two bars of 64, which gives the Y
  // and Height checked next.
  EXPECT_FLOAT_EQ(saver->m_fSceneAspect, 1.6f);
  EXPECT_EQ(saver->m_SceneViewport.Y, 64u);
  EXPECT_EQ(saver->m_SceneViewport.Height, 640u);
  EXPECT_EQ(saver->m_FullViewport.Height, 768u);
  // F is listed because ShowFPS is on and the frame-rate key was enabled above.
  EXPECT_EQ(KeyNames(), (std::vector<std::string>{"F1", "W", "F", "M", "P", "S"}));
  EXPECT_EQ(saver->m_bShowFPS, 1);
  EXPECT_EQ(saver->m_nLoadedSteps, 20u + 100000u);
  // The 20th step (100 %) went into the splash target.
  ASSERT_NE(saver->m_pSplashScreen, nullptr);
  EXPECT_TRUE(saver->m_pSplashScreen->IsInitialised());
  EXPECT_EQ(DeviceStateManager::GetInstance()->GetSamplerState(0, D3DSAMP_MAGFILTER) != 0, true);
  EXPECT_EQ(mark.Text().find("Loading index"), std::string::npos);
  // This program carries neither the logo nor the fonts: logged, the rest drawn.
  EXPECT_NE(mark.Text().find("Logo not found"), std::string::npos);
  EXPECT_NE(mark.Text().find("Font newfont.fnt not found"), std::string::npos);

  // After the snapshot's mask this reads back as 0x2060A0; row 32 lies in the top bar (0..63), 384
  // in the scene (64..703) and 740 in the bottom bar (704..767).
  saver->m_ClearColor = 0xFF2060A0;
  saver->m_fCurrentFPS = 60.0f;
  EXPECT_EQ(saver->Render(), 0);
  EXPECT_EQ(saver->scenes, 1);
  EXPECT_TRUE(saver->m_bFirstFrameDrawn);
  EXPECT_EQ(saver->m_nFrameCount, 1u);
  // With one frame drawn at 60 FPS, the lowest rate is that frame's rate.
  EXPECT_FLOAT_EQ(saver->m_fLowestFPS, 60.0f);
  Snapshot();
  EXPECT_EQ(Pixel(512, 32), 0x000000u);    // top bar
  EXPECT_EQ(Pixel(512, 384), 0x2060A0u);   // scene
  EXPECT_EQ(Pixel(512, 740), 0x000000u);   // bottom bar
  EXPECT_NE(mark.Text().find("Total video memory used: "), std::string::npos);

  // Without the emulation the clear covers the whole target.
  saver->m_bWidescreenEmulation = false;
  saver->Render();
  Snapshot();
  // Rows 32 and 740 lie where the bars were.
  EXPECT_EQ(Pixel(512, 32), 0x2060A0u);
  EXPECT_EQ(Pixel(512, 740), 0x2060A0u);
}

TEST_F(ScreensaverFrameTest, WindowProcedureCloseRulesAndReload) {
  // RegisterWindowMessageA returns the same id for the same name, so this is the message other
  // programs send to ask for a reload.
  saver->m_nReloadSettingsMessage = RegisterWindowMessageA("TorvellineReloadRegInfoMessage");
  saver->m_bActive = true;
  // The swallowed system commands never reach the framework.
  EXPECT_EQ(saver->MsgProc(nullptr, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
  EXPECT_EQ(saver->MsgProc(nullptr, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
  EXPECT_TRUE(saver->m_bActive);
  // Keys before the first frame do nothing.
  saver->MsgProc(nullptr, WM_KEYDOWN, 'Q', 0);
  EXPECT_TRUE(saver->m_bActive);
  // The reload message reads the record again.
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, settings::SettingsKey(kScreensaverTitle), "DisableOnMouseActivate",
                                "2: 0", false),
            S_OK);
  saver->m_Settings["DisableOnMouseActivate"] = 1;
  saver->MsgProc(nullptr, saver->m_nReloadSettingsMessage, 0, 0);
  EXPECT_EQ(saver->m_Settings["DisableOnMouseActivate"].GetInt(), 0);
  // Another program becoming active closes the screensaver.
  saver->MsgProc(nullptr, WM_ACTIVATEAPP, 0, 0);
  EXPECT_FALSE(saver->m_bActive);
  bool closed = false;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) closed |= msg.message == WM_CLOSE;
  EXPECT_TRUE(closed);
  // In wallpaper mode keys never close.
  saver->m_bActive = true;
  saver->m_bWallpaper = true;
  // The first frame is drawn, so only wallpaper mode keeps Q from closing.
  saver->m_bFirstFrameDrawn = true;
  saver->MsgProc(nullptr, WM_KEYDOWN, 'Q', 0);
  EXPECT_TRUE(saver->m_bActive);
}

TEST_F(ScreensaverFrameTest, GammaHotKeysAndCleanUpWithoutFrames) {
  saver->m_Settings["WidescreenMode"] = 0;
  saver->m_Settings["GammaControl"] = 80;
  saver->m_fRefreshRate = 75.0f;
  // A non-numeric limit is written under the maker key before InitDeviceObjects and deleted right
  // after it, so later tests read no limit.
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, settings::kMakerKey, "CustomFPSLimit", "abc", false), S_OK);
  LogMark start;
  ASSERT_EQ(saver->InitDeviceObjects(), 0);
  HKEY maker = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, settings::kMakerKey, 0, KEY_SET_VALUE, &maker) == ERROR_SUCCESS) {
    RegDeleteValueA(maker, "CustomFPSLimit");
    RegCloseKey(maker);
  }
  EXPECT_FLOAT_EQ(saver->m_fFrameRateLimit, 75.0f);  // not a number: the refresh rate
  EXPECT_NE(start.Text().find("CustomFPSLimit \"abc\" is not a number"), std::string::npos);
  EXPECT_FLOAT_EQ(saver->m_fGamma, 1.3f);
  EXPECT_FALSE(saver->m_bWidescreenEmulation);
  EXPECT_EQ(saver->m_bShowFPS, 0);  // the frame-rate key is disabled by default
  // Unlike the first test, there is no F: the frame-rate key was left disabled.
  EXPECT_EQ(KeyNames(), (std::vector<std::string>{"F1", "W", "M", "P", "S"}));
  // The materials' cube of unit vectors goes with the device objects: the
  // clean-up drops the last reference but the test's.
  IDirect3DCubeTexture9* cube = GetNormalizationCubeMap(device);
  ASSERT_NE(cube, nullptr);
  cube->AddRef();
  LogMark mark;
  EXPECT_EQ(saver->DeleteDeviceObjects(), 0);
  // A count of 0 shows the test's AddRef was the only reference left after the clean-up.
  EXPECT_EQ(cube->Release(), 0u);
  const std::string log = mark.Text();
  // No frame was rendered, so no average is logged; the overlay test logs one after drawing
  // frames.
  EXPECT_EQ(log.find("Average FPS"), std::string::npos);
  // Each search starts at the previous match, so the lines must appear in this order; a missing
  // line leaves at unchanged and the later lines are still checked.
  size_t at = 0;
  for (const char* line : {"Deleting resources...\n", "Delete m_pMainScene\n", "Delete sounds\n",
                           "Releasing DirectSound\n", "Releasing managers\n", "Deleting resources completed\n"}) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
}

// A clock the test sets.
class SetClock : public CTimer {
 public:
  // Tests move time by setting now (1.0, then 9.0) instead of waiting.
  double GetTime() override { return now; }
  double now = 0.0;
};

TEST_F(ScreensaverFrameTest, OverlaysOnTheFrameAndCleanUpAfterIt) {
  // The interface font comes from the working folder.
  const std::string dir = MakeTempDir("overlays");
  // Copied under the lower-case name the first test saw reported as missing; the working folder is
  // switched only around InitDeviceObjects and restored right after.
  std::filesystem::copy_file(std::string(BQ_FONTS_DIR) + "/NewFont.fnt", dir + "/newfont.fnt");
  const std::string previous = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  SetClock clock;
  // The messages and the hot-key help both read this clock; they are replaced at the end because
  // the clock is a local that dies with the test.
  SetOnScreenMessages(new OnScreenMessages(&clock));
  ResetHotKeyHelp(&clock);
  saver->m_Settings["ShowFPS"] = 1;
  saver->m_bFpsKeyDisabled = false;
  saver->m_fScreenScaleX = 1.0f;
  saver->m_fScreenScaleY = 1.0f;
  TuningControl& tuning = saver->m_Tuning;
  for (const char* path : {"Tuning.EnableDraw", "EnableControl", "Tuning.Colors.Branches.r", "Tuning.Colors.Branches.g",
                           "Tuning.Colors.Leaves.r", "Tuning.Colors.Values.g", "Tuning.FontScale"}) {
    *tuning.GetValuePtr(path) = 1.0f;
  }
  *tuning.GetValuePtr("Tuning.Pos.x") = 640.0f;
  *tuning.GetValuePtr("Tuning.Pos.y") = 400.0f;
  *tuning.GetValuePtr("Tuning.ShowedParametersDispl") = 40.0f;
  *tuning.GetValuePtr("LogoColorR") = 192.0f;
  ASSERT_EQ(saver->InitDeviceObjects(), 0);
  ASSERT_EQ(chdir(previous.c_str()), 0);
  ASSERT_GT(saver->m_Font.GetLineHeight(), 0);

  // Set so that F1 is acted on; keys before the first frame do nothing.
  saver->m_bFirstFrameDrawn = true;
  EXPECT_TRUE(saver->OnInputEvent(nullptr, WM_KEYDOWN, VK_F1, 0));  // the help list
  clock.now = 1.0;
  saver->m_fCurrentFPS = 60.0f;
  // A black clear makes any lit pixel an overlay.
  saver->m_ClearColor = 0xFF000000;
  // Lines of the debug overlay, added before the frame: drawn once.
  for (float y = 18; y <= 22; ++y)
    GetDebugInfo()->AddLine2D(D3DXVECTOR2(400, y), D3DXVECTOR2(560, y), D3DXCOLOR(1, 1, 1, 1));
  // Five lines at rows 18 to 22 across x 400..560, of which the sampled rows 19 and 21 fall in the
  // checked rectangle.
  EXPECT_EQ(saver->Render(), 0);
  Snapshot();
  EXPECT_GT(LitPixels(400, 15, 560, 25), 50);    // debug overlay
  // The frame consumed the lines, which is why the next frame shows none.
  EXPECT_TRUE(GetDebugInfo()->GetScreenLines().GetVertices().empty());
  EXPECT_GT(LitPixels(0, 0, 160, 40), 20);       // frame-rate counter
  EXPECT_GT(LitPixels(30, 80, 400, 200), 100);   // help list
  EXPECT_GT(LitPixels(600, 200, 1024, 768), 20);  // tuning panel
  // The region 300..560 by 600..760 has no overlay and must stay black.
  EXPECT_EQ(LitPixels(300, 600, 560, 760), 0);    // nothing else

  // The help list has faded out 7 s later; the counter stays.
  clock.now = 9.0;
  saver->Render();
  Snapshot();
  EXPECT_EQ(LitPixels(30, 80, 400, 200), 0);
  EXPECT_GT(LitPixels(0, 0, 160, 40), 20);
  EXPECT_EQ(LitPixels(400, 15, 560, 25), 0);  // the debug line was for one frame

  // This is the test that drew frames, and the clean-up here is expected to log an average that
  // the frameless test does not.
  saver->m_SceneTimer.SetTime(10.0f);
  LogMark mark;
  EXPECT_EQ(saver->DeleteDeviceObjects(), 0);
  EXPECT_NE(mark.Text().find("Average FPS: "), std::string::npos);
  SetOnScreenMessages(nullptr);
  ResetHotKeyHelp();
}

// A screensaver without a product scene of its own.
class PlainSaver : public CScreensaverApp {
 public:
  // No LoadScene override, so the base class loads the pack it finds in the working folder.
  PlainSaver() : CScreensaverApp("/s") {}
  HRESULT FrameMove() override { return S_OK; }
  void DeleteSceneResources() override {}
  void UpdateScene() override {}
};

TEST_F(ScreensaverFrameTest, PlainScreensaverLoadsThePackFoundOnDiskAndItsCamerasFollowTheKeys) {
  const std::string dir = MakeTempDir("plain_pack");
  {
    std::ofstream out(dir + "/simple.sss", std::ios::binary);
    // A small valid pack is written as simple.sss in a temporary folder, which becomes the working
    // folder only for LoadScene.
    out << scenepack::BuildSmallPack().SerializeAsString();
  }
  const std::string previous = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  PlainSaver plain;
  plain.m_pd3dDevice = device;
  plain.m_PresentParams = pp;
  // Both flags are set because hot keys are ignored before the first frame.
  plain.m_bFirstFrameDrawn = true;
  plain.m_bActive = true;
  EXPECT_EQ(plain.LoadScene(), 0);
  ASSERT_EQ(chdir(previous.c_str()), 0);
  ASSERT_NE(plain.m_pMainScene, nullptr);
  EXPECT_GT(plain.m_nTotalSteps, 0u);
  EXPECT_EQ(plain.m_nLoadedSteps, plain.m_nTotalSteps);  // one step per item
  Camera* camera = plain.GetCurrentSceneCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->GetName(), "Camera01");

  // W (with the panel switch off) sets every camera to the emulated aspect.
  *plain.m_Tuning.GetValuePtr("Tuning.EnableDraw") = 0.0f;
  // 0x57 is 'W'; the aspect matches the 1.6 of the widescreen emulation in the first test.
  EXPECT_TRUE(plain.HandleHotKey(0x57));
  EXPECT_FLOAT_EQ(camera->GetAspectRatio(), 1.6f);

  // F2 switches to the free-flight camera, whose keys do not close; F1 back.
  EXPECT_TRUE(plain.OnCameraKey(nullptr, WM_KEYDOWN, VK_F2, 0));
  ASSERT_NE(plain.GetCurrentSceneCamera(), nullptr);
  EXPECT_EQ(plain.GetCurrentSceneCamera()->GetName(), "ControlledCamera");
  auto* controlled = static_cast<CControlledCamera*>(plain.GetCurrentSceneCamera());
  controlled->SetSaveStatesOnExit(false);
  WPARAM cameraKey = 0;
  // Takes the first letter the free-flight camera handles; the loop ends once one is found, and if
  // none is, the check below is skipped.
  for (WPARAM key = 'A'; key <= 'Z' && !cameraKey; ++key) {
    if (controlled->HandlesKey(static_cast<unsigned>(key))) cameraKey = key;
  }
  if (cameraKey) {
    EXPECT_TRUE(plain.OnInputEvent(nullptr, WM_KEYDOWN, cameraKey, 0));
    // The camera key left the saver active.
    EXPECT_TRUE(plain.m_bActive);
  }
  EXPECT_TRUE(plain.OnCameraKey(nullptr, WM_KEYDOWN, VK_F1, 0));
  EXPECT_EQ(plain.GetCurrentSceneCamera(), camera);
  // Only key-down switches cameras; a key-up is not handled.
  EXPECT_FALSE(plain.OnCameraKey(nullptr, WM_KEYUP, VK_F1, 0));
  plain.DeleteMainScene();
  // The free-flight camera is registered globally, so it is cleared with the scene; the device
  // pointer is cleared since the fixture releases the device itself.
  CControlledCamera::SetInstance(nullptr);
  plain.m_pd3dDevice = nullptr;
}

TEST_F(ScreensaverFrameTest, BrokenPackIsLoggedAndLeavesNoItems) {
  const std::string dir = MakeTempDir("broken_pack");
  {
    std::ofstream out(dir + "/simple.sss", std::ios::binary);
    // Plain text in place of a serialized pack, under the file name the loader looks for.
    out << "this is no scene pack";
  }
  const std::string previous = std::filesystem::current_path().string();
  ASSERT_EQ(chdir(dir.c_str()), 0);
  PlainSaver plain;
  plain.m_pd3dDevice = device;
  plain.m_PresentParams = pp;
  LogMark mark;
  EXPECT_EQ(plain.LoadScene(), E_FAIL);
  ASSERT_EQ(chdir(previous.c_str()), 0);
  // The log names the file that failed, and no scene camera is left.
  EXPECT_NE(mark.Text().find("simple.sss"), std::string::npos);
  EXPECT_EQ(plain.GetCurrentSceneCamera(), nullptr);
  plain.DeleteMainScene();
  plain.m_pd3dDevice = nullptr;
}

TEST(LoadingCloseTest, DeactivationWhileLoadingEndsTheProcessAtOnce) {
  const std::string dir = MakeTempDir("loading_close");
  const std::string marker = dir + "/steps";
  // Both the probe's path and the marker path are quoted, as either may hold spaces.
  std::string commandLine = "\"" BQ_LOADING_PROBE "\" \"" + marker + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessA(BQ_LOADING_PROBE, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &info));
  CloseHandle(info.hThread);
  // Waits up to 60 s; on time-out the child is killed, and both handles are closed before the
  // assertion so a failure leaks no process or handle.
  const bool ended = WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0;
  // 99 is none of the probe's codes, so an unread exit code cannot pass as 0.
  DWORD code = 99;
  if (ended) {
    GetExitCodeProcess(info.hProcess, &code);
  } else {
    TerminateProcess(info.hProcess, 1);
  }
  CloseHandle(info.hProcess);
  ASSERT_TRUE(ended);
  // 0 is the probe's code for the close request ending the process during the load.
  EXPECT_EQ(code, 0u);  // neither a finished load (4) nor a failed start (5)
  std::ifstream in(marker);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The probe posts the deactivation just before step index 5, so steps 0 to 4 were written and 5
  // never was.
  EXPECT_EQ(text, "0\n1\n2\n3\n4\n");  // the step that saw the close request never finished
}

}  // namespace
}  // namespace d3dapptest
