// The loading screen: the logo, the percentage, a thin bar and the hot-key
// list, redrawn as the loaders report their steps, with the message pump
// that keeps the window answering (a close request ends the process).
#include "LoadingScreen.h"

#include <cstdio>
#include <cstdlib>

#include "CachedText.h"
#include "D3DHelpers.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "RenderToDesktop.h"
#include "RenderToTexture.h"
#include "ScreensaverApp.h"
#include "platform/termination.h"

LoadingStepDecision DecideLoadingStep(unsigned loaded, unsigned total, uint8_t lastShown, float lastDrawTime,
                                      float now) {
  LoadingStepDecision out;
  if (total == 0) return out;  // no total: no percentage to show
  if (loaded > total) {
    if (lastShown >= 100) {
      out.action = LoadingStepDecision::kReleaseLogo;
      return out;
    }
    out.percent = 100;
  } else {
    // Truncated, so 37 of 120 steps (30.83) shows 30, and 100 appears only when loaded equals
    // total.
    out.percent = static_cast<uint8_t>(static_cast<double>(loaded) / static_cast<double>(total) * 100.0);
  }
  // Example: last drawing at 10.00 s showing 30; now 10.03 s at 31 gives kNothing, while the same
  // step at 10.06 s gives kDraw.
  if ((now - lastDrawTime > 0.05f && out.percent <= 100 && out.percent != lastShown) || out.percent == 100) {
    out.action = LoadingStepDecision::kDraw;
  }
  return out;
}

RECT LogoRectangle(UINT backBufferWidth, UINT backBufferHeight, UINT imageWidth, UINT imageHeight, float sceneAspect,
                   int lowestBottom) {
  const float bw = static_cast<float>(backBufferWidth);
  const float bh = static_cast<float>(backBufferHeight);
  // Example: a 1920 x 1200 back buffer with aspect 1.6 scales by 1200/1080, so a 512 x 256 image
  // becomes 568 x 284 at left 676, top 600 and bottom 884, which is kept if lowestBottom is 900.
  const float scale = sceneAspect > 1.0f ? bh / 1080.0f : bw / 1920.0f;
  const int w = static_cast<int>(static_cast<float>(imageWidth) * scale);
  const int h = static_cast<int>(static_cast<float>(imageHeight) * scale);
  RECT rc;
  rc.left = static_cast<LONG>((bw - static_cast<float>(w)) * 0.5f);
  rc.right = rc.left + w;
  rc.top = static_cast<LONG>(bh * 0.5f);
  rc.bottom = rc.top + h;
  // The rectangle is moved up whole, keeping its height, so its top can rise above the middle.
  if (rc.bottom > lowestBottom) {
    rc.bottom = lowestBottom;
    rc.top = rc.bottom - h;
  }
  return rc;
}

DWORD LoadingColorToArgb(const float rgba[4]) {
  auto channel = [](float c) -> DWORD {
    if (c >= 1.0f) return 255;
    if (c <= 0.0f) return 0;
    // Rounded to nearest: 0.549 gives 140.
    return static_cast<DWORD>(c * 255.0f + 0.5f);
  };
  // Alpha goes to the top byte, then red, green and blue from rgba[0..2].
  return (channel(rgba[3]) << 24) | (channel(rgba[0]) << 16) | (channel(rgba[1]) << 8) | channel(rgba[2]);
}

namespace {

// The screen's state for the process.
struct LoadingScreenState {
  // Guards ReadColour so the tuning values are bound and copied once; later changes to them do not
  // reach the screen until ResetLoadingScreenState.
  bool coloursRead = false;
  float help[4], progressText[4], lineBackground[4], lineForeground[4];
  // 255 matches no percentage, so the first step with a total counts as changed. Being at least
  // 100, it also makes a first step already past the total release the logo rather than draw.
  uint8_t lastShown = 255;
  bool timeSet = false;
  float lastDrawTime = 0.0f;
  // Set once loading the logo has been attempted, whether or not it succeeded, so the file and the
  // resource are tried only once.
  bool logoTried = false;
  IDirect3DTexture9* logo = nullptr;
  RECT logoRect{};
  bool lowestBottomSet = false;
  int lowestBottom = 0;
};

LoadingScreenState& State() {
  static LoadingScreenState state;
  return state;
}

// Reads LoadingColors.<group>.R, .G and .B into out[0..2], with one default for all three, and
// fixes alpha at 1.
void ReadColour(TuningControl& tuning, const char* group, float defaultValue, float out[4]) {
  const std::string base = std::string("LoadingColors.") + group + ".";
  out[2] = *tuning.BindFloat(base + "B", defaultValue);
  out[1] = *tuning.BindFloat(base + "G", defaultValue);
  out[0] = *tuning.BindFloat(base + "R", defaultValue);
  out[3] = 1.0f;
}

// The layout matches the D3DFVF_XYZRHW | D3DFVF_DIFFUSE format set before DrawBar: pre-transformed
// pixel positions, then the colour.
struct BarVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};

// Two triangles, 0-1-2 and 0-2-3, cover the rectangle from user-memory arrays, so no vertex or
// index buffer is needed.
void DrawBar(IDirect3DDevice9* device, float left, float top, float right, float bottom, D3DCOLOR color) {
  const BarVertex vertices[4] = {{left, top, 0.0f, 1.0f, color},
                                 {right, top, 0.0f, 1.0f, color},
                                 {right, bottom, 0.0f, 1.0f, color},
                                 {left, bottom, 0.0f, 1.0f, color}};
  const WORD indices[6] = {0, 1, 2, 0, 2, 3};
  device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices, sizeof(BarVertex));
}

}  // namespace

// Releases the logo and returns every field to its initial value, so the next drawing reads the
// colours, restarts the timing and tries the logo again.
void ResetLoadingScreenState() {
  LoadingScreenState& state = State();
  if (state.logo) state.logo->Release();
  state = LoadingScreenState();
}

// Marks the logo as tried so a later drawing does not load it again; the rest of the screen keeps
// drawing without it.
void ReleaseLoadingScreenLogo() {
  LoadingScreenState& state = State();
  if (state.logo) state.logo->Release();
  state.logo = nullptr;
  state.logoTried = true;
}

// Colours are read before the device check, so they are bound even when there is no device yet.
void CScreensaverApp::DrawLoadingScreen(int steps) {
  LoadingScreenState& state = State();
  if (!state.coloursRead) {
    state.coloursRead = true;
    ReadColour(m_Tuning, "Help", 0.549f, state.help);
    ReadColour(m_Tuning, "ProgressText", 0.431f, state.progressText);
    ReadColour(m_Tuning, "ProgressLineBackground", 0.549f, state.lineBackground);
    ReadColour(m_Tuning, "ProgressLineForeground", 1.0f, state.lineForeground);
  }
  // Without a device the steps are not counted; a failed cooperative level below counts them and
  // skips only the drawing.
  if (!m_pd3dDevice) return;
  const HRESULT cooperative = m_pd3dDevice->TestCooperativeLevel();
  // A device waiting for reset is reset and drawn in the same call; any other failure, such as a
  // lost device, skips this step's drawing.
  if (cooperative == D3DERR_DEVICENOTRESET) {
    LogMessage(GetProgramLog(), "DrawLoadingScreen: RestoreDeviceObjects\n");
    Reset3DEnvironment();
  } else if (FAILED(cooperative)) {
    LogMessage(GetProgramLog(), "DrawLoadingScreen FAILED: %s\n", DXGetErrorStringA(cooperative));
    m_nLoadedSteps += static_cast<unsigned>(steps);
    return;
  }
  // Laid out in units of an 800 x 600 screen. The back buffer is what is
  // drawn into: a full-screen window may stay at the desktop's size while
  // the back buffer has the mode's.
  const float sx = static_cast<float>(m_PresentParams.BackBufferWidth) / 800.0f;
  const float sy = static_cast<float>(m_PresentParams.BackBufferHeight) / 600.0f;
  m_nLoadedSteps += static_cast<unsigned>(steps);

  const float now = static_cast<float>(timeGetTime()) / 1000.0f;
  if (!state.timeSet) {
    state.timeSet = true;
    // Pretends the last drawing was a second ago, so the 50 ms rule lets the first step draw.
    state.lastDrawTime = now - 1.0f;
  }
  const LoadingStepDecision decision =
      DecideLoadingStep(m_nLoadedSteps, m_nTotalSteps, state.lastShown, state.lastDrawTime, now);
  if (decision.action == LoadingStepDecision::kReleaseLogo) {
    if (state.logo) state.logo->Release();
    state.logo = nullptr;
    return;
  }
  if (decision.action != LoadingStepDecision::kDraw) return;
  state.lastDrawTime = now;
  const uint8_t percent = decision.percent;

  // The && chain calls Begin only at 100 % with an initialised splash screen. When Begin succeeds,
  // the frame goes to the splash target and ends with End instead of Present.
  const bool intoSplash = percent == 100 && m_pSplashScreen && m_pSplashScreen->IsInitialised() &&
                          SUCCEEDED(m_pSplashScreen->Begin());
  // Recorded before drawing, so a step whose drawing goes wrong is not drawn again for the same
  // percentage.
  state.lastShown = percent;

  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  const UINT bw = m_PresentParams.BackBufferWidth;
  const UINT bh = m_PresentParams.BackBufferHeight;
  if (!state.logoTried) {
    state.logoTried = true;
    if (!state.lowestBottomSet) {
      state.lowestBottomSet = true;
      // 450 of 600 units: on a 1080-line back buffer (sy 1.8) the logo's bottom stops at 810.
      state.lowestBottom = static_cast<int>(450.0f * sy);
    }
    D3DXIMAGE_INFO info{};
    // A "logo.jpg" beside the program wins; without one the built-in logo
    // is taken at once, without a failed read in the log.
    const DWORD attributes = GetFileAttributesA("logo.jpg");
    const bool logoFile = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!logoFile || FAILED(cache->CreateTextureFromFileEx("logo.jpg", &info, &state.logo))) {
      state.logo = nullptr;
      if (FAILED(cache->CreateTextureFromResourceEx(MAKEINTRESOURCEA(103), &info, &state.logo))) {
        state.logo = nullptr;
        LogMessage(GetProgramLog(), "Logo not found: the loading screen shows none\n");
      }
    }
    // The rectangle is computed only here, from the back-buffer size at the first attempt.
    if (state.logo) state.logoRect = LogoRectangle(bw, bh, info.Width, info.Height, m_fSceneAspect, state.lowestBottom);
  }

  // The clear writes all four channels, leaving alpha at 0xFF; mask 0x7 then keeps red, green and
  // blue writable but protects alpha from the drawing.
  cache->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  // The splash target has no depth surface of its own.
  const DWORD depth = (m_PresentParams.EnableAutoDepthStencil && !intoSplash) ? D3DCLEAR_ZBUFFER : 0;
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | depth, 0xFF000000, 1.0f, 0);
  cache->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
  m_pd3dDevice->BeginScene();
  if (state.logo) DrawTexturedQuadAlpha(m_pd3dDevice, state.logoRect, state.logo, 0xFF, true, 0xFFFFFFFF);

  m_Text.Clear();
  char text[256];
  // The translated format receives one int, so it must hold exactly one integer conversion; %.1i
  // prints at least one digit.
  std::snprintf(text, sizeof text, GetUIText("Loading... %.1i%%").c_str(), static_cast<int>(percent));
  // Centred on (400, 470) of the 800 x 600 layout, at 1.5 times the UI text scale.
  m_Text.AddTextAligned(text, 400.0f * sx, 470.0f * sy, 0.5f, 0.5f, state.progressText, m_fUITextScale * 1.5f);
  // The hot-key list is left out for wallpaper. Its place comes from m_fScreenScaleX/Y, not from
  // sx and sy.
  if (!m_bWallpaper) DrawScaledText(LoadingColorToArgb(state.help), 37, 645, 15);

  // Paired with PopStateLevel after the frame is presented.
  cache->PushStateLevel();
  const float left = 330.0f * sx, right = 470.0f * sx, top = 499.0f * sy;
  // The bar's height is 0.2 % of the back buffer, about 2.16 px at 1080 lines; its 140 units of
  // width are centred on 400.
  const float bottom = top + static_cast<float>(bh) * 0.002f;
  // Textures and shaders are cleared and stage 0 passes the diffuse colour, so the bars come out
  // in plain vertex colour, with depth and blending off.
  m_pd3dDevice->SetTexture(0, nullptr);
  m_pd3dDevice->SetTexture(1, nullptr);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  m_pd3dDevice->SetVertexShader(nullptr);
  m_pd3dDevice->SetPixelShader(nullptr);
  m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  DrawBar(m_pd3dDevice, left, top, right, bottom, LoadingColorToArgb(state.lineBackground));
  // The foreground covers percent of the 140 units from the left: 50 % on an 800-wide buffer is 70
  // px.
  DrawBar(m_pd3dDevice, left, top, left + static_cast<float>(percent) / 100.0f * 140.0f * sx, bottom,
          LoadingColorToArgb(state.lineForeground));
  // Runs inside the scene, after the bars and before the text batch is drawn.
  OnAfterLoadingScreen();
  m_Text.Draw();
  m_Text.Clear();  // the frame's overlays start from an empty batch
  m_pd3dDevice->EndScene();

  // Exactly one presentation runs: the splash End, the desktop renderer for wallpaper on the
  // desktop, or the device's Present after copying to the other monitors.
  if (intoSplash) {
    m_pSplashScreen->End();
  } else if (m_bWallpaper && m_bDesktopOutput && m_pRenderToDesktop) {
    m_pRenderToDesktop->Present();
  } else {
    if (m_bMultiMonitor) CopyToAdditionalMonitors();
    m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  }
  cache->PopStateLevel();
}

// Key names start at x and descriptions 20 scaled pixels to the right. Entries with an empty key
// or description are skipped without advancing the line.
void CScreensaverApp::DrawScaledText(D3DCOLOR color, int x, int y, int step) {
  const float factor = FontSizeFactor();
  const int x1 = static_cast<int>(static_cast<float>(x) * m_fScreenScaleX);
  const int x2 = static_cast<int>(static_cast<float>(x1) + 20.0f * m_fScreenScaleX);
  int line = static_cast<int>(static_cast<float>(y) * m_fScreenScaleY);
  // Example: step 15 with m_fScreenScaleY 1.8 and a factor of 1 gives 27 + 2 = 29 pixels between
  // lines.
  const int dy = static_cast<int>(static_cast<float>(step) * m_fScreenScaleY + 2.0f * factor);
  // Splits the ARGB colour back into red, green, blue and alpha fractions for the text batch.
  const float rgba[4] = {static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                         static_cast<float>((color >> 8) & 0xFF) / 255.0f, static_cast<float>(color & 0xFF) / 255.0f,
                         static_cast<float>((color >> 24) & 0xFF) / 255.0f};
  for (const HotKeyEntry& entry : m_HotKeys) {
    if (entry.keyName.empty() || entry.description.empty()) continue;
    m_Text.AddTextAligned(entry.keyName, static_cast<float>(x1), static_cast<float>(line), 0.0f, 1.0f, rgba,
                          m_fUITextScale);
    m_Text.AddTextAligned(entry.description, static_cast<float>(x2), static_cast<float>(line), 0.0f, 1.0f, rgba,
                          m_fUITextScale);
    line += dy;
  }
}

// Logs only on the first detection; every later call still returns true whenever
// TerminationRequested does.
bool CScreensaverApp::LoadingCancelled() {
  if (!platform::TerminationRequested()) return false;
  if (!m_bLoadingCancelled) {
    // A host stops its saver while it loads: the rest of the loading is
    // left out and the program ends through its usual close.
    m_bLoadingCancelled = true;
    LogMessage(GetProgramLog(), "Termination requested while loading: the rest is not loaded\n");
  }
  return true;
}

// Checks before and after the step, so a request that arrives during the drawing or the message
// handling is reported at once; false tells the loader to stop.
bool CScreensaverApp::LoadingProgressStep() {
  if (LoadingCancelled()) return false;
  DrawLoadingScreen(1);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_CLOSE) {
      // A close request cannot wait for the loop: the process ends here. The
      // device keeps its gamma in the presented picture, so nothing of the
      // display is left changed.
      LogMessage(GetProgramLog(), "Close request while loading: exiting\n");
      // std::_Exit runs no static destructors or atexit handlers, so the ExitRelease cleanup for
      // DirectInput is skipped.
      std::_Exit(0);
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return !LoadingCancelled();
}

// Both loaders' callbacks ignore their counts, draw one step per report, and return 0 to go on or
// 1 once loading is cancelled.
int CScreensaverApp::OnSceneLoadingProgress(unsigned, unsigned) { return LoadingProgressStep() ? 0 : 1; }

DWORD CScreensaverApp::OnSoundLoadingProgress(DWORD, DWORD) { return LoadingProgressStep() ? 0 : 1; }
