// The screensaver layer's device objects: what is set up once the device
// exists (tuning bindings, viewports and widescreen emulation, the interface
// font, gamma, texture quality, hot keys, the frame-rate cap, the wallpaper's
// desktop watch, the splash target, the scene and the sounds) and torn down
// before it is released.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DebugInfo.h"
#include "BufferManager.h"
#include "D3DHelpers.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Log.h"
#include "MaterialEffect.h"
#include "MusicPlayer.h"
#include "RenderToTexture.h"
#include "RenderToDesktop.h"
#include "ScreensaverApp.h"
#include "ScreensaverInput.h"
#include "ScreensaverDevice.h"
#include "SettingsRecord.h"
#include "SoundDevice.h"
#include "SoundObject.h"
#include "SystemInfo.h"
#include "TexMap.h"
#include "platform/desktop_profile.h"

// ---------------------------------------------------------------------------
// Pure rules
// ---------------------------------------------------------------------------

WidescreenGeometry ComputeWidescreenGeometry(const D3DVIEWPORT9& full, float monitorAspect, float widescreenAspect) {
  WidescreenGeometry out;
  out.widescreenAspect = widescreenAspect;
  out.scene = full;
  const float w = static_cast<float>(full.Width);
  const float h = static_cast<float>(full.Height);
  if (w <= 0.0f || h <= 0.0f) return out;
  const float aspect = w / h;
  // A mode wider than 16:9 is always emulated as exactly 16:9 and marked forced. For example,
  // 2560x1080 has an aspect of 2.37, so the scene becomes a 16:9 area with bars left and right.
  if (aspect > 16.0f / 9.0f) {
    out.widescreenAspect = 16.0f / 9.0f;
    out.forced = true;
  }
  // pixel is the monitor's aspect divided by the mode's aspect. A 5:4 monitor at 1280x1024 gives
  // 1.25*1024/1280 = 1.0; a 16:9 monitor running 1024x768 gives 1.778/1.333 = 1.333.
  const float pixel = monitorAspect * h / w;
  // Where the monitor's pixels already make the mode at least as wide as
  // the emulated shape, the scene keeps the whole screen (it cannot be
  // larger than the screen, nor begin before it).
  if (out.widescreenAspect > aspect) {
    // Bars top and bottom: for 1280x1024 with pixel 1.0 and aspect 1.6, the height is min(1024,
    // 1280/1.6*1.0) = 800, and Y = (1024-800)/2 = 112 centres it.
    out.scene.Height = static_cast<DWORD>(std::min(h, w / out.widescreenAspect * pixel));
    out.scene.Y = static_cast<DWORD>((h - static_cast<float>(out.scene.Height)) * 0.5f);
  } else {
    // Bars left and right: for 2560x1080 forced to 16:9 with pixel 1.0, the width is min(2560,
    // 1080*1.778) = 1920, and X = (2560-1920)/2 = 320.
    out.scene.Width = static_cast<DWORD>(std::min(w, h * out.widescreenAspect / pixel));
    out.scene.X = static_cast<DWORD>((w - static_cast<float>(out.scene.Width)) * 0.5f);
  }
  return out;
}

bool WidescreenEmulationWanted(bool wallpaper, Node& settings, const AdapterRecord* records, unsigned recordCount) {
  if (wallpaper || settings["WidescreenMode"].GetInt() == 0) return false;
  // With no integer "MonitorAspectRatio" stored, emulation stays on. The values 0 and 1 also
  // emulate, 4 means automatic, and every other value turns emulation off.
  if (!settings.HasValueOfType("MonitorAspectRatio", Node::Value::TypeInt)) return true;
  const int aspect = settings["MonitorAspectRatio"].GetInt();
  if (aspect == 0 || aspect == 1) return true;
  if (aspect != 4) return false;
  // Automatic: the desktop mode of the chosen monitor; a monitor number
  // without a record or a desktop without height counts as wide.
  const int monitor = settings["CurMonitor"].GetInt();
  if (monitor < 0 || static_cast<unsigned>(monitor) >= recordCount || !records) return false;
  const D3DDISPLAYMODE& desktop = records[monitor].d3ddmDesktop;
  if (desktop.Height == 0) return false;
  // A 1280x1024 desktop gives 1.25 and is emulated; 1680x1050 gives 1.6 and is not.
  return static_cast<float>(desktop.Width) / static_cast<float>(desktop.Height) < 1.59f;
}

GammaCurve GammaCurveForSetting(int setting, float* gamma) {
  *gamma = static_cast<float>(setting) / 100.0f + 0.5f;
  // The gamma is written before any return. A setting of 50 gives 1.0 and no curve, so the caller
  // leaves the ramp alone. 30 gives 0.8 and the linear curve; 80 gives 1.3 and the power curve.
  if (setting == 50) return nullptr;
  return *gamma <= 1.0f ? LinearGammaCurve : PowerGammaCurve;
}

bool HotKeyWanted(int key, bool wideMonitor, bool fpsKeyDisabled, bool wallpaper, bool videoRecording) {
  switch (key) {
    case 0x57: return !wideMonitor;     // W
    case 0x46: return !fpsKeyDisabled;  // F
    case 0x53: return !wallpaper;       // S
    case 0x78: return videoRecording;   // F9
    default: return true;               // F1, M, P
  }
}

float FrameRateLimitFromText(const std::string& text, float refreshRate, bool* parsed) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // number keeps the sign so strtol reads it, while p only steps over the sign to test that a
  // digit follows. So "+" alone or "fps" leave parsed false.
  const char* number = p;
  if (*p == '+' || *p == '-') ++p;
  *parsed = *p >= '0' && *p <= '9';
  // strtol stops at the first non-digit, so " 75fps" gives 75.
  const long value = *parsed ? std::strtol(number, nullptr, 10) : 0;
  // A value of zero or a negative one such as "-5" still counts as parsed, but it falls back to
  // the refresh rate.
  if (value > 0) return static_cast<float>(value);
  // A refresh rate the display does not report would give a limit of 0 and
  // no frame would ever be presented.
  return refreshRate > 0.0f ? refreshRate : 60.0f;
}

float FontSizeFactorForWidth(UINT width, const float factors[4]) {
  // The thresholds are inclusive: 1024 picks factors[2], 1025 picks factors[3], and 1920 gets 1.0.
  if (width <= 640) return factors[0];
  if (width <= 800) return factors[1];
  if (width <= 1024) return factors[2];
  if (width <= 1280) return factors[3];
  return 1.0f;
}

bool MipFilterLinearAllowed(DWORD pciDeviceId) {
  // ApplyTextureQuality compares this list against the PCI device ID of the first adapter record.
  // Any other ID allows the linear mip filter.
  switch (pciDeviceId) {
    case 0x0020: case 0x0028: case 0x0029: case 0x002C: case 0x002D: case 0x00A0: return false;
    default: return true;
  }
}

// ---------------------------------------------------------------------------
// CScreensaverApp
// ---------------------------------------------------------------------------

float CScreensaverApp::FontSizeFactor() const {
  // The result depends on the back-buffer width in the present parameters, so it only makes sense
  // once they are filled.
  return FontSizeFactorForWidth(m_PresentParams.BackBufferWidth, m_fFontSizeFactors);
}

void CScreensaverApp::LoadFonts() {
  // The Russian font comes only from the resources. Other languages try the file first and fall
  // back to the resource of the same name. A failure is logged but does not stop initialisation.
  if (GetLanguage() == "ru") {
    if (!m_Font.LoadFromResource("rusfont.fnt")) LogMessage(GetProgramLog(), "Font rusfont.fnt not found\n");
  } else if (!m_Font.LoadFromFile("newfont.fnt") && !m_Font.LoadFromResource("newfont.fnt")) {
    LogMessage(GetProgramLog(), "Font newfont.fnt not found\n");
  }
  const int32_t lineHeight = m_Font.GetLineHeight();
  // The text is scaled so that a line is 15 screen-scaled pixels tall, times the width factor. A
  // 30-pixel line height with screen scale 1.0 and factor 1.0 gives 0.5. A line height of 0 or
  // less keeps 1.0 instead of dividing by zero.
  m_fUITextScale = lineHeight > 0 ? m_fScreenScaleY * 15.0f / static_cast<float>(lineHeight) * FontSizeFactor() : 1.0f;
  // UI text is an opaque grey of 110 out of 255 in each colour channel.
  m_UITextColor[0] = m_UITextColor[1] = m_UITextColor[2] = 110.0f / 255.0f;
  m_UITextColor[3] = 1.0f;
  m_Text.SetFont(&m_Font);
}

void CScreensaverApp::ApplyTextureQuality() {
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  const DWORD filterCaps = m_DeviceCaps.TextureFilterCaps;
  const bool anisotropic = m_Settings["DisableAnisotropicFiltering"].GetInt() == 0;
  // Picks the best filter the caps allow, in this order: anisotropic (only when the setting does
  // not disable it), then linear, then point. If none is supported it yields D3DTEXF_NONE.
  auto choose = [&](DWORD anisotropicCap, DWORD linearCap, DWORD pointCap) -> DWORD {
    if (anisotropic && (filterCaps & anisotropicCap)) return D3DTEXF_ANISOTROPIC;
    if (filterCaps & linearCap) return D3DTEXF_LINEAR;
    if (filterCaps & pointCap) return D3DTEXF_POINT;
    return D3DTEXF_NONE;
  };
  const DWORD mag = choose(D3DPTFILTERCAPS_MAGFANISOTROPIC, D3DPTFILTERCAPS_MAGFLINEAR, D3DPTFILTERCAPS_MAGFPOINT);
  const DWORD min = choose(D3DPTFILTERCAPS_MINFANISOTROPIC, D3DPTFILTERCAPS_MINFLINEAR, D3DPTFILTERCAPS_MINFPOINT);
  // All eight sampler stages get the same filters. A filter of none is not written, so that stage
  // keeps its earlier state.
  for (DWORD stage = 0; stage < 8; ++stage) {
    if (mag != D3DTEXF_NONE) cache->SetSamplerState(stage, D3DSAMP_MAGFILTER, mag);
    if (min != D3DTEXF_NONE) cache->SetSamplerState(stage, D3DSAMP_MINFILTER, min);
  }
  // A mip filter is set only when the device supports mip-mapped textures. Linear needs both the
  // cap and an adapter outside the exception list; otherwise point is used if supported.
  if (m_DeviceCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) {
    DWORD mip = D3DTEXF_NONE;
    if ((filterCaps & D3DPTFILTERCAPS_MIPFLINEAR) &&
        MipFilterLinearAllowed(m_AdapterRecords[0].d3dAdapterIdentifier.DeviceId)) {
      mip = D3DTEXF_LINEAR;
    } else if (filterCaps & D3DPTFILTERCAPS_MIPFPOINT) {
      mip = D3DTEXF_POINT;
    }
    if (mip != D3DTEXF_NONE) {
      for (DWORD stage = 0; stage < 8; ++stage) cache->SetSamplerState(stage, D3DSAMP_MIPFILTER, mip);
    }
  }
  cache->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  cache->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  cache->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
  cache->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  cache->SetRenderState(D3DRS_LIGHTING, TRUE);
  cache->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_CLIPPING, TRUE);
  cache->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
  // An alpha test of GREATER against 0 drops only fully transparent pixels. Blending with source
  // alpha handles the partly transparent ones.
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  cache->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  cache->SetRenderState(D3DRS_ALPHAREF, 0);
  const float* mipLevels = m_Tuning.GetValuePtr("MipMapNumber");
  // MipMapNumber is truncated to an integer (2.9 gives 2). Without that tuning value, all four map
  // kinds get a single level.
  const UINT levels = mipLevels ? static_cast<UINT>(static_cast<int>(*mipLevels)) : 1u;
  Map::s_nDiffuseMipLevels = Map::s_nDiffuseAlphaMipLevels = Map::s_nAlphaMipLevels = Map::s_nLightMipLevels = levels;
}

void CScreensaverApp::BindDebugTuning() {
  CDebugInfo* debugInfo = GetDebugInfo();
  // The debug-info pointer is captured when the binding is made and checked for null inside the
  // callback. The three tuning floats are truncated to integers.
  m_Tuning.BindCallback3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                         [debugInfo](float x, float y, float lineHeight) {
                           if (debugInfo) {
                             debugInfo->SetConsolePlacement(static_cast<int32_t>(x), static_cast<int32_t>(y),
                                                            static_cast<int32_t>(lineHeight));
                           }
                         });
  m_Tuning.BindCallback1("Debug.VectorsLength", [this](float value) { SetDebugVectorLength(value); });
  m_Tuning.BindCallback1("Debug.TimerSpeed", [](float) {});
  m_Tuning.BindFloat("MultipassDepthBias", -0.00001f);
  m_Tuning.BindCallback1("MultipassDepthBias", [](float value) { SetMultipassDepthBias(value); });
}

HRESULT CScreensaverApp::InitDeviceObjects() {
  // 1. Debug bindings.
  BindDebugTuning();

  // 2. Sound loading advances the loading screen.
  SetSoundLoadingProgressHandler(this);

  // 3. Viewports and the letter-box.
  if (m_pd3dDevice) m_pd3dDevice->GetViewport(&m_FullViewport);
  // The geometry comes from the viewport read just above. Without a device, m_FullViewport keeps
  // whatever it held before.
  const WidescreenGeometry geometry = ComputeWidescreenGeometry(m_FullViewport, GetMonitorAspectRatio(), m_fWidescreenAspect);
  // The emulated aspect is replaced by the result, so a forced 16:9 is also what the W key later
  // toggles to. m_bWidescreenForced is only ever set here, never cleared.
  m_fWidescreenAspect = geometry.widescreenAspect;
  if (geometry.forced) m_bWidescreenForced = true;
  m_SceneViewport = geometry.scene;

  // 4-5. Widescreen emulation and the scene aspect.
  m_bWidescreenEmulation = WidescreenEmulationWanted(m_bWallpaper, m_Settings, m_AdapterRecords, m_nAdapterCount);
  // A forced mode uses the widescreen aspect even when emulation is off. Otherwise the scene gets
  // the monitor's own aspect.
  m_fSceneAspect = (m_bWidescreenEmulation || m_bWidescreenForced) ? m_fWidescreenAspect : GetMonitorAspectRatio();
  // The constant lies just below 1.6, so a 16:10 monitor counts as wide. A wide monitor gets no W
  // hot key, and HandleHotKey refuses the toggle.
  m_bWideMonitor = static_cast<double>(GetMonitorAspectRatio()) > 1.599999023841858;

  // 6-7. Font and the state cache.
  LoadFonts();
  m_pStateManager = DeviceStateManager::GetInstance();

  // 8. Gamma: the device applies the ramp to the presented picture only.
  float gamma = 1.0f;
  // m_fGamma always takes the value derived from the setting. The ramp is applied only when a
  // curve was chosen and a device exists.
  const GammaCurve curve = GammaCurveForSetting(m_Settings["GammaControl"].GetInt(), &gamma);
  m_fGamma = gamma;
  if (curve && m_pd3dDevice) ApplyGammaRamp(m_pd3dDevice, curve, m_fGamma);

  // 9-12. Texture size and quality, the cursor.
  if (m_Settings.HasValueOfType("GraphicsQuality", Node::Value::TypeInt)) {
    // A "GraphicsQuality" of 2 or more means full-size textures. Without that integer, the
    // "HighQualityTextures" value is taken as it stands.
    m_bFullSizeTextures = m_Settings["GraphicsQuality"].GetInt() >= 2 ? 1 : 0;
  } else {
    m_bFullSizeTextures = m_Settings["HighQualityTextures"].GetInt();
  }
  Map::SetTextureSizeModifier(this);
  // The cursor is hidden only for a full-screen screensaver without the show-cursor option.
  // WM_SETCURSOR in MsgProc applies the same rule on every cursor update.
  if (!m_bWallpaper && !m_bShowCursorFullScreen && !m_bWindowed) SetCursor(nullptr);
  ApplyTextureQuality();

  // 13. Hot keys.
  std::string videoRecording;
  // Only the exact text "1" enables the F9 key. A failed read leaves the string empty and the key
  // out.
  ReadRegistryString(HKEY_LOCAL_MACHINE, settings::kMakerKey, "EnableVideoRecording", videoRecording, IsWow64());
  // The table's order is both the row order of the F1 help list and the order in which
  // OnInputEvent tries the keys.
  const struct {
    int key;
    const char* name;
    const char* description;
  } keys[] = {{0x70, "F1", "- Help"},
              {0x57, "W", "- Widescreen emulation"},
              {0x46, "F", "- Show FPS"},
              {0x4D, "M", "- Mute"},
              {0x50, "P", "- Take a screenshot to My Pictures"},
              {0x53, "S", "- Open settings"},
              {0x78, "F9", "- Start/stop video recording"}};
  for (const auto& key : keys) {
    // Each key is registered for WM_KEYDOWN with its own code as the parameter, which HandleHotKey
    // switches on.
    if (!HotKeyWanted(key.key, m_bWideMonitor, m_bFpsKeyDisabled, m_bWallpaper, videoRecording == "1")) continue;
    AddHotKey(key.key, WM_KEYDOWN, key.name, GetUIText(key.description),
              [this](intptr_t param) { return HandleHotKey(param); }, key.key);
  }

  // 14. Frame-rate cap of a screensaver.
  if (!m_bWallpaper) {
    std::string limit;
    // The limit changes only when the registry value is read; otherwise m_fFrameRateLimit keeps
    // its earlier value. Wallpapers skip this step.
    if (SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, settings::kMakerKey, "CustomFPSLimit", limit, IsWow64()))) {
      bool parsed = false;
      // For example, "abc" on a 75 Hz display yields 75 and the log line below.
      m_fFrameRateLimit = FrameRateLimitFromText(limit, m_fRefreshRate, &parsed);
      if (!parsed) {
        LogMessage(GetProgramLog(), "CustomFPSLimit \"%s\" is not a number; the limit is %.1f\n", limit.c_str(),
                   m_fFrameRateLimit);
      }
    }
  }

  // 15. The wallpaper's desktop.
  if (m_bWallpaper && m_bDesktopOutput) {
    if (m_pRenderToDesktop) SetDesktopWallpaper();
    ReadRunAtStartupState();
    AddTrayIcon();
    m_strDesktopWallpaper.clear();
    // The string is cleared first, so a failed read leaves the wallpaper path empty.
    ReadRegistryString(HKEY_CURRENT_USER, platform::kDesktopProfileKey, "WallPaper", m_strDesktopWallpaper, false);
    // This is an auto-reset event, created unsignalled. It is created even when the key below
    // cannot be opened.
    m_hDesktopKeyEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (RegOpenKeyExA(HKEY_CURRENT_USER, platform::kDesktopProfileKey, 0, KEY_NOTIFY, &m_hDesktopKey) ==
        ERROR_SUCCESS) {
      // Watches value writes on the key itself, not its subkeys, and signals the event
      // asynchronously. Each call reports a single change, so the watch has to be re-armed after
      // every signal.
      RegNotifyChangeKeyValue(m_hDesktopKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hDesktopKeyEvent, TRUE);
    } else {
      // A failed open leaves a null key, which DeleteDeviceObjects then skips.
      m_hDesktopKey = nullptr;
    }
  } else {
    // Outside the desktop wallpaper both handles are null, so teardown closes nothing.
    m_hDesktopKeyEvent = nullptr;
    m_hDesktopKey = nullptr;
  }

  // 16. The splash target the last loading picture goes into.
  m_pSplashScreen = new CRenderToTexture();
  // The target matches the back-buffer size. Without a device, or when Initialize fails, it is
  // deleted and left null.
  if (!m_pd3dDevice || FAILED(m_pSplashScreen->Initialize(m_pd3dDevice, m_PresentParams.BackBufferWidth,
                                                          m_PresentParams.BackBufferHeight, false, true))) {
    delete m_pSplashScreen;
    m_pSplashScreen = nullptr;
  }

  // 17-19. Scene and sounds; each step leaves out what comes after a
  // termination request.
  if (!LoadingCancelled()) LoadScene();
  // Sounds are initialised only when sound or music setup is still pending and loading was not
  // cancelled.
  if (!LoadingCancelled() && (m_bSoundInitPending || m_bMusicInitPending)) {
    LogMessage(GetProgramLog(), "Sound initialization...\n");
    InitSounds();
    LogMessage(GetProgramLog(), "Sound initialization completed\n");
  }
  if (m_bWallpaper) {
    // Muting goes through toggles, so it relies on the on-flags: sounds that are on but not wanted
    // in the wallpaper get flipped off.
    if (m_bSoundsOn && !IsSoundsInWallpaper()) ToggleMuteAllSounds();
    if (m_bMusicOn && !IsMusicInWallpaper() && m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
  }

  // 20-22. Frame-rate counter, the loading count, the 100 % picture.
  m_bShowFPS = (!m_bFpsKeyDisabled && m_Settings["ShowFPS"].GetInt() != 0) ? 1 : 0;
  // The difference is computed unsigned and printed as a signed int, so 95 of 100 loaded steps
  // logs -5.
  if (m_nLoadedSteps != m_nTotalSteps) {
    LogMessage(GetProgramLog(), "Loading index: %u of %u (diff. %i)\n", m_nLoadedSteps, m_nTotalSteps,
               static_cast<int>(m_nLoadedSteps - m_nTotalSteps));
  }
  DrawLoadingScreen(100000);
  return S_OK;
}

HRESULT CScreensaverApp::DeleteDeviceObjects() {
  if (m_pMusicPlayer) m_pMusicPlayer->Stop(false);

  // Statistics are logged only after at least one frame and some elapsed scene time.
  if (m_nFrameCount > 0 && m_SceneTimer.GetTime() - m_fStatsStartTime > 0.0) {
    // Elapsed time comes from the application timer when it exists. For example, 3000 frames over
    // 100 s logs 30.0.
    const double elapsed = (m_pAppTimer ? m_pAppTimer->GetTime() : m_SceneTimer.GetTime()) - m_fStatsStartTime;
    LogMessage(GetProgramLog(), "\n");
    LogMessage(GetProgramLog(), "Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n",
               elapsed > 0.0 ? m_nFrameCount / elapsed : 0.0, m_fLowestFPS, m_fHighestFPS);
    LogMessage(GetProgramLog(), "\n");
  }
  const std::string key = std::string(settings::kMakerKey) + "\\" + m_strScreensaverTitle;
  // Registry values are written only when the F or W hot key changed them during this run. They go
  // under the maker key joined with the screensaver title.
  if (m_bShowFPSChanged) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, key, "ShowFPS", m_bShowFPS ? "2: 1" : "2: 0", IsWow64());
  }
  if (m_bWidescreenChanged) {
    WriteRegistryString(HKEY_LOCAL_MACHINE, key, "WidescreenMode", m_bWidescreenEmulation ? "2: 1" : "2: 0",
                        IsWow64());
  }

  LogMessage(GetProgramLog(), "Deleting resources...\n");
  // Release order: scene resources, the main scene, the sounds, then DirectSound itself, then the
  // vertex and index buffer managers and the effect manager.
  DeleteSceneResources();
  LogMessage(GetProgramLog(), "Delete m_pMainScene\n");
  DeleteMainScene();
  LogMessage(GetProgramLog(), "Delete sounds\n");
  DeleteSounds();
  LogMessage(GetProgramLog(), "Releasing DirectSound\n");
  ReleaseDirectSound();
  LogMessage(GetProgramLog(), "Releasing managers\n");
  CVertexBufferManager::ReleaseInstance();
  CIndexBufferManager::ReleaseInstance();
  DestroyEffectManager();
  // The materials' shared cube of unit vectors is a texture of this device.
  ReleaseNormalizationCubeMap();
  // The device goes right after this: nothing of the application may hold a
  // texture of it (a texture's last release would end the device later,
  // after its window and GL context are gone).
  m_Text.Clear();
  m_Font.Release();
  ReleaseLoadingScreenLogo();
  delete m_pSplashScreen;
  m_pSplashScreen = nullptr;
  // The state cache is told of the lost device only after every texture and target of the
  // application is gone.
  DeviceStateManager::GetInstance()->NotifyDeviceLost();
  LogMessage(GetProgramLog(), "Deleting resources completed\n");

  m_szWindowTitle = nullptr;
  // Each handle is nulled after closing, so a second call closes nothing twice.
  if (m_hQuitEvent) CloseHandle(m_hQuitEvent);
  if (m_hPauseEvent) CloseHandle(m_hPauseEvent);
  m_hQuitEvent = m_hPauseEvent = nullptr;
  if (m_hDesktopKeyEvent) CloseHandle(m_hDesktopKeyEvent);
  m_hDesktopKeyEvent = nullptr;
  if (m_hDesktopKey) RegCloseKey(m_hDesktopKey);
  m_hDesktopKey = nullptr;
  return S_OK;
}
