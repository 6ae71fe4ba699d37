// The screensaver layer's frame: the clear with the letter-box, the
// product's scene and sounds, then the tuning panel, the frame-rate counter
// and the on-screen messages on top; the frame-rate statistics, the
// video-memory totals of the first frame and the wallpaper-change check.
#include <cstdio>

#include "CachedText.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "OnScreenMessages.h"
#include "ScreensaverApp.h"
#include "ScreensaverInput.h"

namespace {

// First-call marks and the tuning values the frame reads once per run.
struct FrameOverlayState {
  // Set before the four values below are read, so each is read once per run; a path the tree lacks
  // stays 0 for the rest of the run.
  bool tuningRead = false;
  bool enableDraw = false;
  bool enableControl = false;
  float shadowShiftX = 0.0f;
  float shadowShiftY = 0.0f;
  // Separate from tuningRead: the logo colour is read the first time the frame-rate counter is
  // shown, not on the first frame.
  bool logoColourRead = false;
  float logoColour[3] = {0.0f, 0.0f, 0.0f};
};

// A function-local static gives one state for the process, made on first use; ResetFrameOverlays
// overwrites it with a default-constructed one.
FrameOverlayState& Overlays() {
  static FrameOverlayState state;
  return state;
}

// A missing path reads as 0, which the callers' "> 0.5" tests take as off.
float TuningValue(TuningControl& tuning, const char* path) {
  const float* value = tuning.GetValuePtr(path);
  return value ? *value : 0.0f;
}

// The panel record from the tree.
TuningControl::CPanelStyle PanelSettings(TuningControl& tuning, float textScale) {
  TuningControl::CPanelStyle style = tuning.ReadPanelStyle("Tuning");
  style.m_EnableBackground = TuningValue(tuning, "Tuning.EnableBackground") > 0.5f;
  // The panel's font scale is multiplied by the interface text scale, so a style scale of 1.0 with
  // a text scale of 1.5 draws at 1.5.
  style.m_FontScale *= textScale;
  return style;
}

}  // namespace

bool g_bFirstRender = true;
bool g_bFirstFpsSample = true;

// Adds the same string twice, a black copy first and then one in the logo colour. For example,
// 59.94 fps becomes "FPS: 59.9"; with scale 1.5 and shadow shift (2, 2), the black copy sits at
// (12, 12) and the coloured copy at (12 - 3, 12 - 3) = (9, 9).
void AddFrameRateText(CachedText& batch, float fps, float scaleX, float scaleY, float shiftX, float shiftY,
                      const float logoColour[3], float textScale) {
  char text[64];
  std::snprintf(text, sizeof text, "FPS: %4.1f", fps);
  const float x = 8.0f * scaleX, y = 8.0f * scaleY;
  batch.AddText(text, x, y, 0.0f, 0.0f, 0.0f, 1.0f, textScale);
  batch.AddText(text, x - shiftX * scaleX, y - shiftY * scaleY, logoColour[0] / 255.0f, logoColour[1] / 255.0f,
                logoColour[2] / 255.0f, 1.0f, textScale);
}

void ResetFrameOverlays() {
  // Assigning a fresh state clears both read marks, so the next Render reads the tuning values and
  // the logo colour again.
  Overlays() = FrameOverlayState();
  g_bFirstRender = true;
  g_bFirstFpsSample = true;
}

// Gives the lastAlpha field of the front message, or 0 when there is no message list or it is
// empty.
int CScreensaverApp::GetFirstMessageFlags() {
  OnScreenMessages* messages = PeekOnScreenMessages();
  return messages && messages->Count() > 0 ? messages->GetMessages().front().lastAlpha : 0;
}

HRESULT CScreensaverApp::Render() {
  FrameOverlayState& state = Overlays();
  // The statistics start on the scene timer's first-frame reading even if BeginScene then fails;
  // g_bFirstRender is cleared only after the frame.
  if (g_bFirstRender) m_fStatsStartTime = static_cast<float>(m_SceneTimer.GetTime());
  if (!state.tuningRead) {
    state.tuningRead = true;
    state.enableDraw = TuningValue(m_Tuning, "Tuning.EnableDraw") > 0.5f;
    state.enableControl = TuningValue(m_Tuning, "EnableControl") > 0.5f;
    state.shadowShiftX = TuningValue(m_Tuning, "NamesTextShadowShiftX");
    state.shadowShiftY = TuningValue(m_Tuning, "NamesTextShadowShiftY");
  }
  // The frame's state cache is the application's own manager when it has one, else the shared
  // instance; the first-frame memory log reads its totals from the same object.
  DeviceStateManager* cache = m_pStateManager ? m_pStateManager : DeviceStateManager::GetInstance();
  // Without a device, or when BeginScene fails, nothing is drawn and neither the frame count nor
  // the extremes move. The first-frame log and the wallpaper check below still run.
  if (m_pd3dDevice && SUCCEEDED(m_pd3dDevice->BeginScene())) {
    // All four channels are open for the clear (mask 0xF); from the change below onward only red,
    // green and blue (0x7) are written, so the scene and overlays leave alpha as cleared.
    cache->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
    // The stencil is cleared only when the application asked for stencil bits.
    if (m_nMinStencilBits > 0) flags |= D3DCLEAR_STENCIL;
    // The depth buffer is the automatic one, or in multi-monitor mode the
    // one made for the group device; without either only the target clears.
    const bool depthBuffer = m_PresentParams.EnableAutoDepthStencil || (m_bMultiMonitor && m_bUseDepthBuffer);
    if (!depthBuffer) flags &= ~static_cast<DWORD>(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
    const bool letterBox = m_bWidescreenEmulation || m_bWidescreenForced;
    // With a letter-box and a non-black clear colour, the whole target is first cleared to 0. Then
    // only the scene viewport gets the clear colour, so the bars stay black. With colour 0, one
    // clear gives the same result.
    if (letterBox && m_ClearColor != 0) {
      m_pd3dDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
      m_pd3dDevice->SetViewport(&m_SceneViewport);
      m_pd3dDevice->Clear(0, nullptr, flags, m_ClearColor, 1.0f, 0);
      m_pd3dDevice->SetViewport(&m_FullViewport);
    } else {
      m_pd3dDevice->Clear(0, nullptr, flags, m_ClearColor, 1.0f, 0);
    }
    cache->SetRenderState(D3DRS_COLORWRITEENABLE, 0x7);
    m_bFirstFrameDrawn = true;
    // The scene draws inside the scene viewport. Only widescreen emulation restores the full
    // viewport afterwards; with forced widescreen, the overlays also stay in the scene viewport.
    if (letterBox) m_pd3dDevice->SetViewport(&m_SceneViewport);
    UpdateScene();
    if (m_bWidescreenEmulation) m_pd3dDevice->SetViewport(&m_FullViewport);
    if (m_bSoundsOn) UpdateSounds();
    // What the frame collected for the debug overlay, over the scene and
    // under the other overlays; emptied for the next frame.
    DrawDebugOverlay();

    // The tuning panel needs both switches on, and it resets the pixel shader to none before
    // drawing.
    if (state.enableDraw && state.enableControl) {
      m_pd3dDevice->SetPixelShader(nullptr);
      const TuningControl::CPanelStyle style = PanelSettings(m_Tuning, m_fUITextScale);
      m_Tuning.DrawPanel(m_Text, style);
      m_Tuning.GetRoot().Draw(m_Text, style, 0, 0, " --------", m_Tuning.GetCursorLine(), m_Tuning.GetShowDetails());
    }
    if (m_bShowFPS) {
      if (!state.logoColourRead) {
        state.logoColourRead = true;
        // Each channel is truncated to int and keeps its low 8 bits: 300 gives 44, and -1 gives
        // 255.
        state.logoColour[0] = static_cast<float>(static_cast<int>(TuningValue(m_Tuning, "LogoColorR")) & 0xFF);
        state.logoColour[1] = static_cast<float>(static_cast<int>(TuningValue(m_Tuning, "LogoColorG")) & 0xFF);
        state.logoColour[2] = static_cast<float>(static_cast<int>(TuningValue(m_Tuning, "LogoColorB")) & 0xFF);
      }
      AddFrameRateText(m_Text, m_fCurrentFPS, m_fScreenScaleX, m_fScreenScaleY, state.shadowShiftX,
                       state.shadowShiftY, state.logoColour, m_fUITextScale);
    }
    OnScreenMessages* messages = GetOnScreenMessages();
    // The messages get the same shadow shift as the counter, already multiplied by the screen
    // scale here.
    messages->SetShadowShift(state.shadowShiftX * m_fScreenScaleX, state.shadowShiftY * m_fScreenScaleY);
    messages->Draw(m_Text);
    // Everything added to the batch this frame (panel, counter, messages) is drawn at once and
    // then emptied for the next frame.
    m_Text.Draw();
    m_Text.Clear();
    m_pd3dDevice->EndScene();

    ++m_nFrameCount;
    // Rates of 1 or below neither set nor move the extremes. The first rate above 1 sets both; for
    // example 60 then 45 leaves lowest 45 and highest 60.
    if (m_fCurrentFPS > 1.0f) {
      if (g_bFirstFpsSample) {
        g_bFirstFpsSample = false;
        m_fLowestFPS = m_fHighestFPS = m_fCurrentFPS;
      }
      if (m_fCurrentFPS < m_fLowestFPS) m_fLowestFPS = m_fCurrentFPS;
      if (m_fCurrentFPS > m_fHighestFPS) m_fHighestFPS = m_fCurrentFPS;
    }
  }
  if (g_bFirstRender) {
    g_bFirstRender = false;
    // Byte totals are logged in MiB: 3,145,728 bytes logs as 3.0.
    const double mib = 1.0 / (1024.0 * 1024.0);
    LogMessage(GetProgramLog(), "Total video memory used: %.1f\n", cache->GetTotalBytes() * mib);
    LogMessage(GetProgramLog(), " vertex buffers: %.1f\n", cache->GetVertexBufferBytes() * mib);
    LogMessage(GetProgramLog(), " index buffers: %.1f\n", cache->GetIndexBufferBytes() * mib);
    LogMessage(GetProgramLog(), " created textures: %.1f\n", cache->GetCreatedTextureBytes() * mib);
    LogMessage(GetProgramLog(), " loaded textures: %.1f\n", cache->GetLoadedTextureBytes() * mib);
  }
  // CheckWallpaperChanged is called in wallpaper mode before m_bActive is tested, so it takes up
  // the change notice and updates the stored path even while inactive.
  if (m_bWallpaper && CheckWallpaperChanged() && m_bActive) {
    StopWallpaper();
    ShowTrayNotice(3.0f, "Wallpaper has been stopped.");
  }
  return S_OK;
}
