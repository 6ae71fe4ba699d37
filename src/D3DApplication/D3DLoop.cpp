// The message and frame loop: idle passes, one frame, presenting, copies to
// other monitors, the fade quad, the frame limiter, monitor power, the
// framework's window procedure and the testing mode.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <powrprof.h>

#include "D3DApplication.h"
#include "D3DHelpers.h"
#include "DeviceStateManager.h"
#include "GoogleAnalytics4.h"
#include "Log.h"
#include "RenderToDesktop.h"
#include "RenderToTexture.h"
#include "Screenshot.h"
#include "Timer.h"
#include "Utils.h"
#include "platform/audio.h"
#include "platform/termination.h"

namespace {

// The pause between two passes of the loop while a wallpaper draws nothing.
constexpr DWORD kIdleWallpaperPassMs = 500;

// The longest wait for a frame's time (a low frame limit's): input and
// messages are taken at least this often.
constexpr DWORD kLongestFrameWaitMs = 50;

// A frame limit that cannot stop the loop: a limit that is not a positive
// number stands for 60 frames per second.
float UsableFrameLimit(float limit) { return (std::isfinite(limit) && limit > 0.0f) ? limit : 60.0f; }

// One corner of the fade quad, laid out in the order that D3DFVF_XYZRHW | D3DFVF_DIFFUSE expects:
// a screen position with rhw, then one packed ARGB colour. DrawFadeQuad hands the array straight
// to the device with sizeof(FadeVertex) as its stride, so the fields must not be reordered or
// padded.
struct FadeVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};

}  // namespace

D3DCOLOR PackFadeColor(const D3DXCOLOR& color) {
  auto channel = [](float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return static_cast<DWORD>(std::lround(v * 255.0f));
  };
  return (channel(color.a) << 24) | (channel(color.r) << 16) | (channel(color.g) << 8) | channel(color.b);
}

// Crops the source w×h to the destination's aspect ratio, centred, so that StretchRect can fill
// the whole destination without distorting it. o is the source width that matches the
// destination's shape at full source height. For 1920×1080 onto 1280×1024, o = 1080/1024×1280 =
// 1350, which is less than 1920, so columns 285..1635 are kept. For 1280×1024 onto 1920×1080, o ≈
// 1820 is not less than 1280, so the crop is by rows: o2 = 720, and rows 152..872 are kept.
RECT StretchSourceRect(UINT w, UINT h, UINT W, UINT H) {
  RECT rc{0, 0, static_cast<LONG>(w), static_cast<LONG>(h)};
  // A destination with zero size gets the whole source, which also keeps the divisions below from
  // dividing by zero.
  if (W == 0 || H == 0) return rc;
  const float o = static_cast<float>(h) / static_cast<float>(H) * static_cast<float>(W);
  if (o < static_cast<float>(w)) {
    rc.left = static_cast<LONG>((static_cast<float>(w) - o) * 0.5f);
    rc.right = static_cast<LONG>((static_cast<float>(w) - o) * 0.5f + o);
  } else {
    const float o2 = static_cast<float>(w) / static_cast<float>(W) * static_cast<float>(H);
    rc.top = static_cast<LONG>((static_cast<float>(h) - o2) * 0.5f);
    rc.bottom = static_cast<LONG>((static_cast<float>(h) - o2) * 0.5f + o2);
  }
  return rc;
}

// Every pause in the loop goes through here, so each one waits through
// platform::WaitForTerminationRequest rather than through a plain Sleep.
void CD3DApplication::PauseUnlessTerminated(DWORD milliseconds) {
  platform::WaitForTerminationRequest(milliseconds);
}

// The testing mode runs its own loop. Here, each pass either dispatches one message or, when the
// queue is empty, does one step of work, so queued messages are always handled before any frame.
int CD3DApplication::RunApp() {
  if (m_bTestingMode) return RunTestingMode();
  MSG msg{};
  // A peek that does not remove the message can still fill msg with a WM_QUIT. Resetting
  // msg.message keeps the while condition from seeing that stale value before the loop has run
  // even once.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  msg.message = WM_NULL;
  bool closeRequested = false;
  // A wallpaper that draws nothing (stopped, paused, monitor off) has every
  // sound muted: its sound output is suspended meanwhile, so that mixing
  // silence costs no processor time, and goes on where it stood.
  bool soundSuspended = false;
  while (msg.message != WM_QUIT) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else {
      // A termination signal (a screensaver host stops its saver this way)
      // closes the window like any other close request, at once: the rest
      // of this pass (a frame, a pause) is left out.
      if (!closeRequested && platform::TerminationRequested() && m_hWnd) {
        closeRequested = true;
        LogMessage(GetProgramLog(), "Termination requested\n");
        m_bActive = false;
        PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
        continue;
      }
      PollExternalEvents();
      CheckMonitorPower();
      // Acts only on a change. When soundSuspended equals m_bActive, the two disagree (for
      // example, inactive but not suspended), so the flag flips and the output follows it. With
      // m_bActive false and soundSuspended false, output is suspended; once m_bActive turns true,
      // it resumes.
      if (m_bWallpaper && soundSuspended == static_cast<bool>(m_bActive)) {
        soundSuspended = !m_bActive;
        platform::dsound::SuspendOutput(soundSuspended);
      }
      // A keep-alive is sent once more than 300 s of app time have passed since the last one. A
      // gap longer than 1800 s sends a screen view instead of the session event. For example, now
      // = 310 and last = 0 gives a "supportSession" event and sets the stamp to 310.
      if (m_pStatistics && m_pAppTimer) {
        const float now = static_cast<float>(m_pAppTimer->GetTime());
        if (now - m_fLastKeepAlive > 300.0f) {
          if (now - m_fLastKeepAlive > 1800.0f) {
            m_pStatistics->SendScreenView(m_strScreenName);
          } else {
            m_pStatistics->SendSimpleEvent("supportSession");
          }
          m_fLastKeepAlive = now;
        }
      }
      if (m_bActive && m_bReady) {
        // Rendering and presenting are split across passes. A frame is rendered only after the
        // previous pass presented, so while the limiter holds a frame back, the passes that only
        // wait do not render again; the frame already rendered is presented once its time comes.
        if (m_bLastPassPresented) {
          // Any failed HRESULT closes the window. m_bActive is cleared first, so the passes that
          // run before WM_CLOSE is handled draw nothing.
          if (Render3DEnvironment() < 0) {
            m_bActive = false;
            PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
          } else {
            SubmitFrame();
          }
        }
        // A frame is shown only when the limiter lets it through and CanRender allows it (a
        // wallpaper needs the monitor on and no screen saver running). Otherwise the thread sleeps
        // until the frame is due.
        if (IsTimeForNextFrame() && CanRender()) {
          PresentFrame();
          m_bLastPassPresented = true;
        } else {
          WaitForFrameTime();
          m_bLastPassPresented = false;
        }
        // This is the monitor-off countdown, in seconds of the DXUtil app timer. When
        // m_hMonitorPowerOffEvent exists, it alone decides: once signalled, the countdown is set
        // to -1 (switch off now); until then, it is held at 1 so it never runs down. Without the
        // event, each pass subtracts the time since the last stamp, and the first pass only sets
        // the stamp.
        if (m_nMonitorOffTimeout != 0) {
          const float now = DXUtil::Timer(DXUtil::TimerAppTime);
          if (m_hMonitorPowerOffEvent) {
            if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0) {
              LogMessage(GetProgramLog(), "PM: m_hMonitorPowerOffEvent is signaling\n");
              m_fMonitorOffCountdown = -1.0f;
            } else {
              m_fMonitorOffCountdown = 1.0f;
            }
          } else if (m_bMonitorStampSet) {
            m_fMonitorOffCountdown -= now - m_fMonitorStamp;
          }
          m_fMonitorStamp = now;
          m_bMonitorStampSet = true;
          if (!m_bMonitorOff && m_fMonitorOffCountdown < 0.0f) SwitchMonitorOff();
        }
      } else {
        // A wallpaper that draws nothing wakes less often: every pass costs
        // a sleep and a wake, which is most of its processor time then; its
        // polls (once a second) and the tray's commands still come in time.
        PauseUnlessTerminated(m_bWallpaper ? kIdleWallpaperPassMs : 100);
      }
      // The suspend countdown uses timeGetTime milliseconds, which keep running while
      // SwitchMonitorOff has stopped the DXUtil timer. The unsigned subtraction stays correct
      // across a wrap of timeGetTime. For example, 1500 ms between passes takes 1.5 from the
      // countdown.
      if (m_nSuspendTimeout != 0) {
        if (m_bMonitorOff) PauseUnlessTerminated(500);
        const DWORD now = timeGetTime();
        if (!m_bSuspendStampSet) {
          m_dwSuspendStamp = now;
          m_bSuspendStampSet = true;
        }
        m_fSuspendCountdown -= static_cast<float>(now - m_dwSuspendStamp) * 0.001f;
        m_dwSuspendStamp = now;
        // When the countdown expires, the window is asked to close before the system is asked to
        // sleep. SetSystemPowerState is tried only if SetSuspendState fails. If both fail, setting
        // the timeout to zero stops every later attempt.
        if (m_fSuspendCountdown < 0.0f) {
          m_bActive = false;
          PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
          LogMessage(GetProgramLog(), "PM: executing SetSuspendState\n");
          if (!SetSuspendState(FALSE, FALSE, FALSE)) {
            LogMessage(GetProgramLog(), "PM: SetSuspendState call failed! Error code: %u\n", unsigned(GetLastError()));
            if (!SetSystemPowerState(FALSE, FALSE)) {
              LogMessage(GetProgramLog(), "PM: SetSystemPowerState call failed! Error code: %u\n",
                         unsigned(GetLastError()));
              m_nSuspendTimeout = 0;
            }
          }
        }
      }
    }
    // While the monitor is off, every pass, message passes included, pauses for 500 ms. Idle
    // passes that also have a suspend timeout pause for 1 s in total.
    if (m_bMonitorOff) PauseUnlessTerminated(500);
  }
  // Sound output is never left suspended after the loop ends.
  if (soundSuspended) platform::dsound::SuspendOutput(false);
  // The exit code is the WM_QUIT wParam, which is 0 when the close in MsgProc posts the quit.
  return static_cast<int>(msg.wParam);
}

// Clears the back buffer to black, then presents it with D3DPRESENT_DONOTWAIT, retrying each
// millisecond until the GPU accepts it, so the last image shown before power-off is black. The
// timers and clock are stopped, and the broadcast uses lParam 2, which asks every window's owner
// to power the monitor off. OnUserActivity undoes each step (WM_USER 0, timers restarted, start
// event set).
void CD3DApplication::SwitchMonitorOff() {
  LogMessage(GetProgramLog(), "PM: sending SC_MONITORPOWER\n");
  m_bMonitorOff = true;
  if (m_pd3dDevice) {
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    if (m_bMultiMonitor) CopyToAdditionalMonitors();
    IDirect3DSwapChain9* chain = nullptr;
    if (SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &chain)) && chain) {
      while (chain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) == D3DERR_WASSTILLDRAWING) {
        SleepPrecise(1);
      }
      chain->Release();
    }
  }
  SendMessageA(m_hWnd, WM_USER, 1, 0);
  DXUtil::Timer(DXUtil::TimerStop);
  m_pClock->Pause();
  SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  m_bActive = false;
  if (m_hMonitorPowerTimerStopEvent) SetEvent(m_hMonitorPowerTimerStopEvent);
  OnMonitorPowerChange(false);
}

// A lost device returns S_OK with the frame skipped: the clock is paused and the thread sleeps 100
// ms at the raised timer resolution. A device that needs a reset is reset and also returns S_OK.
// Any other failure is returned, and RunApp then closes the window.
HRESULT CD3DApplication::Render3DEnvironment() {
  HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
  if (hr == D3DERR_DEVICELOST) {
    m_pClock->Pause();
    timeBeginPeriod(m_nTimerResolution);
    Sleep(100);
    timeEndPeriod(m_nTimerResolution);
    return S_OK;
  }
  if (hr == D3DERR_DEVICENOTRESET) {
    Reset3DEnvironment();
    return S_OK;
  }
  if (FAILED(hr)) {
    LogMessage(GetProgramLog(), "TestCooperativeLevel FAILED: %s\n", DXGetErrorString(hr));
    return hr;
  }
  m_pClock->Update();
  // m_bStepOnce is cleared only after FrameMove succeeds, so a failed single step is not counted
  // as done.
  if (m_bAnimate || m_bStepOnce) {
    hr = FrameMove();
    if (FAILED(hr)) return hr;
    m_bStepOnce = false;
  }
  // For desktop output, the frame is drawn into the RenderToDesktop texture's top surface instead
  // of the back buffer. If any step fails, desktop output is switched off for the rest of the run,
  // and PresentFrame then takes the device's own Present path.
  if (m_bWallpaper && m_bDesktopOutput && m_pRenderToDesktop) {
    IDirect3DTexture9* target = m_pRenderToDesktop->GetRenderTargetTexture();
    IDirect3DSurface9* surface = nullptr;
    hr = target ? target->GetSurfaceLevel(0, &surface) : E_FAIL;
    if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetRenderTarget(0, surface);
    // The surface's reference is dropped right after SetRenderTarget, because the device keeps its
    // own reference to its render target.
    if (surface) surface->Release();
    if (SUCCEEDED(hr)) {
      IDirect3DSurface9* depth = nullptr;
      hr = m_pd3dDevice->GetDepthStencilSurface(&depth);
      if (SUCCEEDED(hr)) hr = m_pd3dDevice->SetDepthStencilSurface(depth);
      if (depth) depth->Release();
    }
    if (FAILED(hr)) {
      m_bDesktopOutput = false;
      LogMessage(GetProgramLog(), "Failed to set render target: %s\n", DXGetErrorString(hr));
    }
  }
  hr = Render();
  if (FAILED(hr)) return hr;

  // The cover's alpha is 1 - m_fFadeLevel, and the fade counts as done once the cover is under one
  // 8-bit step. For example, a level of 0.25 gives alpha 0.75, which becomes a splash alpha byte
  // of 191 (0.75×255 = 191.25, truncated). The splash screen lives only for the fade and is
  // deleted on the first frame after the fade is done.
  const float kFadeDone = 254.0f / 255.0f;
  if (m_fFadeLevel < kFadeDone) {
    m_FadeColor.a = 1.0f - m_fFadeLevel;
    if (m_pSplashScreen && m_pSplashScreen->IsInitialised()) {
      D3DVIEWPORT9 viewport{};
      m_pd3dDevice->GetViewport(&viewport);
      const RECT rc{static_cast<LONG>(viewport.X), static_cast<LONG>(viewport.Y),
                    static_cast<LONG>(viewport.X + viewport.Width), static_cast<LONG>(viewport.Y + viewport.Height)};
      m_pd3dDevice->BeginScene();
      DrawTexturedQuadAlpha(m_pd3dDevice, rc, m_pSplashScreen->GetTexture(),
                            static_cast<BYTE>(std::clamp(m_FadeColor.a, 0.0f, 1.0f) * 255.0f), true, 0xFFFFFFFF);
      m_pd3dDevice->EndScene();
    } else {
      DrawFadeQuad(m_pd3dDevice, m_FadeColor, m_PresentParams.BackBufferWidth, m_PresentParams.BackBufferHeight);
    }
  } else if (m_pSplashScreen) {
    LogMessage(GetProgramLog(), "Deleting splash screen\n");
    delete m_pSplashScreen;
    m_pSplashScreen = nullptr;
  }

  // Frames are counted, and the rate is recomputed once more than a second has passed. For
  // example, 61 frames in 1.016 s gives about 60.04 fps. The timer is created on the first frame.
  if (!m_pFrameRateTimer) m_pFrameRateTimer = new CMultimediaTimer();
  ++m_dwFramesCounted;
  const double now = m_pFrameRateTimer->GetTime();
  if (now - m_dLastFpsUpdate > 1.0) {
    m_fCurrentFPS = static_cast<float>(m_dwFramesCounted / (now - m_dLastFpsUpdate));
    m_dwFramesCounted = 0;
    m_dLastFpsUpdate = now;
  }

  // On the first drawn frame, the clock resumes and the app timer restarts at 0, so scene time is
  // measured from the first image rather than from start-up.
  if (m_bFirstFramePending) {
    m_bFirstFramePending = false;
    m_pClock->Resume();
    m_pAppTimer->SetTime(0.0f);
    CrashIfTestAsks();
  }
  return S_OK;
}

// The frame is drawn before its time comes: a rasteriser that works only on
// a flush (a software one) draws it while the loop waits, instead of when
// Present asks for it.
void CD3DApplication::SubmitFrame() {
  // An event query is issued at the end of the queued commands, and GetData with D3DGETDATA_FLUSH
  // sends the command buffer to the driver; the result itself is not awaited. If the query cannot
  // be created, nothing is flushed.
  IDirect3DQuery9* fence = nullptr;
  if (!m_pd3dDevice || FAILED(m_pd3dDevice->CreateQuery(D3DQUERYTYPE_EVENT, &fence)) || !fence) return;
  fence->Issue(D3DISSUE_END);
  fence->GetData(nullptr, 0, D3DGETDATA_FLUSH);
  fence->Release();
}

HRESULT CD3DApplication::PresentFrame() {
  // Desktop output presents through RenderToDesktop, with no copies to other monitors. Otherwise,
  // the copies are made before Present, so every head shows the same frame, and Present runs at
  // the raised timer resolution.
  if (m_bWallpaper && m_bDesktopOutput && m_pRenderToDesktop) {
    m_pRenderToDesktop->Present();
    return S_OK;
  }
  if (m_bMultiMonitor) CopyToAdditionalMonitors();
  timeBeginPeriod(m_nTimerResolution);
  if (m_pd3dDevice) m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
  timeEndPeriod(m_nTimerResolution);
  return S_OK;
}

HRESULT CD3DApplication::CopyToAdditionalMonitors() {
  if (!m_pd3dDevice) return E_FAIL;
  IDirect3DSwapChain9* mainChain = nullptr;
  // There are two modes. With no extra swap chains (m_nSwapChainCount 0), the device spans an
  // adapter group: each head has an implicit swap chain whose index is its head, and the source is
  // the current monitor's. Otherwise, the source is swap chain 0, every adapter counts as a head,
  // and each extra chain is presented here with its own Present call.
  HRESULT hr = m_pd3dDevice->GetSwapChain(m_nSwapChainCount == 0 ? m_nCurrentMonitor : 0, &mainChain);
  if (FAILED(hr) || !mainChain) {
    LogMessage(GetProgramLog(), "m_pd3dDevice->GetSwapChain FAILED: \n");
    return hr;
  }
  IDirect3DSurface9* source = nullptr;
  hr = mainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &source);
  if (FAILED(hr) || !source) {
    LogMessage(GetProgramLog(), "pMainSwapChain->GetBackBuffer FAILED: \n");
    mainChain->Release();
    return hr;
  }
  D3DSURFACE_DESC sourceDesc{};
  source->GetDesc(&sourceDesc);
  const UINT heads = m_nSwapChainCount > 0 ? m_pD3D->GetAdapterCount() : m_DeviceCaps.NumberOfAdaptersInGroup;
  // The linear filter is used when either linear StretchRect bit is set; otherwise, point
  // filtering.
  const D3DTEXTUREFILTERTYPE filter =
      (m_DeviceCaps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
          ? D3DTEXF_LINEAR
          : D3DTEXF_POINT;
  // Walks m_pSwapChains in order over the heads, skipping the current monitor. With 3 heads and
  // current monitor 1, head 0 uses slot 0 and head 2 uses slot 1. An empty slot, or one past
  // kMaxSwapChains, falls back to the device's swap chain i, which this loop then releases.
  UINT nextChain = 0;
  for (UINT i = 0; i < heads; ++i) {
    if (i == m_nCurrentMonitor) continue;
    IDirect3DSwapChain9* chain = nextChain < kMaxSwapChains ? m_pSwapChains[nextChain] : nullptr;
    ++nextChain;
    bool fromDevice = false;
    if (!chain) {
      hr = m_pd3dDevice->GetSwapChain(i, &chain);
      if (FAILED(hr)) LogMessage(GetProgramLog(), "m_pd3dDevice->GetSwapChain FAILED: \n");
      if (FAILED(hr) || !chain) continue;
      fromDevice = true;
    }
    IDirect3DSurface9* dest = nullptr;
    hr = chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &dest);
    if (FAILED(hr) || !dest) {
      LogMessage(GetProgramLog(), "pSwapChain->GetBackBuffer FAILED: \n");
      if (fromDevice) chain->Release();
      continue;
    }
    D3DSURFACE_DESC destDesc{};
    dest->GetDesc(&destDesc);
    // The centred crop from StretchSourceRect is stretched over the whole back buffer of this head
    // (the destination rect is null).
    const RECT rc = StretchSourceRect(sourceDesc.Width, sourceDesc.Height, destDesc.Width, destDesc.Height);
    hr = m_pd3dDevice->StretchRect(source, &rc, dest, nullptr, filter);
    if (FAILED(hr)) LogMessage(GetProgramLog(), "m_pd3dDevice->StretchRect FAILED: \n");
    if (m_nSwapChainCount > 0) chain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    dest->Release();
    if (fromDevice) chain->Release();
  }
  source->Release();
  mainChain->Release();
  // Returns the last hr set. With a single head, the loop does nothing and this is the back-buffer
  // lookup's result.
  return hr;
}

// The render and texture-stage states are pushed as one level in DeviceStateManager and popped at
// the end. Texture, shaders, FVF and viewport are set directly on the device, outside that level.
// Blending gives colour×a + scene×(1−a).
void CD3DApplication::DrawFadeQuad(IDirect3DDevice9* device, const D3DXCOLOR& color, UINT width, UINT height) {
  if (!device) return;
  DeviceStateManager* cache = DeviceStateManager::GetInstance();
  cache->PushStateLevel();
  cache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  cache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  cache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  cache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  cache->SetRenderState(D3DRS_ZENABLE, FALSE);
  cache->SetRenderState(D3DRS_FOGENABLE, FALSE);
  cache->SetRenderState(D3DRS_COLORVERTEX, TRUE);
  D3DVIEWPORT9 viewport{0, 0, width, height, 0.0f, 1.0f};
  device->SetViewport(&viewport);
  if (SUCCEEDED(device->BeginScene())) {
    device->SetTexture(0, nullptr);
    cache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    cache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    cache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    cache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    cache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    cache->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
    cache->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    const D3DCOLOR packed = PackFadeColor(color);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The positions are pre-transformed screen pixels (rhw 1) and start at -1 rather than 0, so
    // the quad reaches past the top and left edges of the w×h back buffer.
    const FadeVertex vertices[4] = {
        {-1.0f, -1.0f, 0.0f, 1.0f, packed}, {w, -1.0f, 0.0f, 1.0f, packed},
        {w, h, 0.0f, 1.0f, packed},         {-1.0f, h, 0.0f, 1.0f, packed},
    };
    // Two triangles, 0-1-2 and 0-2-3, cover the rectangle.
    const WORD indices[6] = {0, 1, 2, 0, 2, 3};
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices,
                                   sizeof(FadeVertex));
    device->EndScene();
  }
  cache->PopStateLevel();
}

// The timer measures the time since the last frame it let through. When a frame is let through,
// only the remainder past whole periods is kept, so frames stay on schedule without bursts of
// catch-up frames. For example, at a limit of 60, the period is 16.67 ms; an elapsed time of 20 ms
// leaves 3.33 ms, so the next frame is due 13.3 ms later.
bool CD3DApplication::IsTimeForNextFrame() {
  if (!m_pLimiterTimer) m_pLimiterTimer = new CMultimediaTimer();
  const double period = 1.0 / UsableFrameLimit(m_fFrameRateLimit);
  const double elapsed = m_pLimiterTimer->GetTime();
  if (elapsed < period) return false;
  m_pLimiterTimer->SetTime(static_cast<float>(std::fmod(elapsed, period)));
  return true;
}

// Sleeps until the limiter lets the next frame through, in one sleep
// instead of a loop pass each millisecond: a pass wakes the thread, pumps the
// window system's queue and polls, some 30 times a frame at 30 fps, and
// that cost as much as a tenth of the frame. Messages and input wait for the
// next pass, a frame's time at most (at most kLongestFrameWaitMs). The sleep
// ends a little before the frame's time at most, never after it by more than
// a millisecond: the frames keep the limiter's times.
void CD3DApplication::WaitForFrameTime() {
  double left = 0.0;
  // With no limiter timer yet, left is 0, which gives the 1 ms minimum sleep. At 60 fps with 5 ms
  // elapsed, left is 11.67 ms, so the sleep is 11 ms. A negative left also becomes 1 ms.
  if (m_pLimiterTimer) left = 1.0 / UsableFrameLimit(m_fFrameRateLimit) - m_pLimiterTimer->GetTime();
  SleepPrecise(static_cast<DWORD>(std::clamp(std::floor(left * 1000.0), 1.0, double(kLongestFrameWaitMs))));
}

// Only a wallpaper is ever held back. A failed query counts as "no screen saver running".
bool CD3DApplication::CanRender() {
  if (!m_bWallpaper) return true;
  if (!m_bMonitorPowerOn) return false;
  BOOL running = FALSE;
  if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return true;
  return running == FALSE;
}

// Polls the monitor's power only as a fallback: with no registered power notification, and only if
// start-up opened a monitor device handle. A failed query changes nothing. Each change of power
// state stops or starts the timers and m_bActive.
void CD3DApplication::CheckMonitorPower() {
  if (m_hPowerNotify || !m_hMonitorDevice || m_hMonitorDevice == INVALID_HANDLE_VALUE) return;
  BOOL on = TRUE;
  if (!GetDevicePowerState(m_hMonitorDevice, &on)) return;
  if (on && !m_bMonitorPowerOn) {
    m_bMonitorPowerOn = true;
    DXUtil::Timer(DXUtil::TimerStart);
    m_pClock->Resume();
    m_bActive = true;
    LogMessage(GetProgramLog(), "GetDevicePowerState: Monitor On\n");
  } else if (!on && m_bMonitorPowerOn) {
    m_bMonitorPowerOn = false;
    DXUtil::Timer(DXUtil::TimerStop);
    m_pClock->Pause();
    m_bActive = false;
    LogMessage(GetProgramLog(), "GetDevicePowerState: Monitor Off\n");
  }
}

// Both countdowns are reset to their full timeouts in seconds. If SwitchMonitorOff turned the
// monitor off, each of its steps is reversed; otherwise, only the restart event is signalled.
void CD3DApplication::OnUserActivity(HWND hWnd) {
  m_fMonitorOffCountdown = static_cast<float>(m_nMonitorOffTimeout);
  m_fSuspendCountdown = static_cast<float>(m_nSuspendTimeout);
  if (m_bMonitorOff) {
    LogMessage(GetProgramLog(), "PM: monitor power on\n");
    m_bActive = true;
    m_bMonitorOff = false;
    SendMessageA(hWnd, WM_USER, 0, 0);
    DXUtil::Timer(DXUtil::TimerStart);
    m_pClock->Resume();
    if (m_hMonitorPowerTimerStartEvent) SetEvent(m_hMonitorPowerTimerStartEvent);
  } else if (m_hMonitorPowerTimerRestartEvent) {
    SetEvent(m_hMonitorPowerTimerRestartEvent);
  }
}

LRESULT CD3DApplication::MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Closing releases Direct3D, clears the screen-saver-running flag that start-up sets, destroys
  // the window and posts the quit that ends RunApp with code 0.
  auto close = [&]() -> LRESULT {
    Cleanup3DEnvironment();
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    DestroyWindow(hWnd);
    PostQuitMessage(0);
    return 0;
  };
  // The window behind the desktop icons never activates, takes focus or leaves its place in the
  // z-order, and it is transparent to hit tests, so clicks reach the desktop. Paint requests are
  // validated without drawing, and WM_POWERBROADCAST falls through to the shared handling below.
  if (m_bDesktopChild) {
    switch (message) {
      case WM_ACTIVATE:
      case WM_SETFOCUS:
      case WM_NCPAINT: return 0;
      case WM_PAINT: ValidateRect(hWnd, nullptr); return 0;
      case WM_ERASEBKGND: return 1;
      case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
      case WM_WINDOWPOSCHANGING:
        // Keeps the window at the z-order position start-up gave it, just under the icon view.
        if (lParam) reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
        return 0;
      case WM_NCHITTEST: return HTTRANSPARENT;
      case WM_CLOSE: return close();
      // The monitor's power reaches the window behind the icons too: it
      // draws nothing while the monitor is off.
      case WM_POWERBROADCAST: break;
      default: return DefWindowProcA(hWnd, message, wParam, lParam);
    }
  }
  switch (message) {
    case WM_PAINT:
      if (IsBlackScreen(hWnd)) {
        ValidateRect(hWnd, nullptr);
        PaintBlackScreen(hWnd);
        return 0;
      }
      break;
    case WM_SETCURSOR:
      // While a full-screen frame is showing, the cursor is hidden unless m_bShowCursorFullScreen
      // is set. A wallpaper leaves the cursor as it is.
      if (m_bActive && m_bReady && !m_bWindowed) {
        if (m_bWallpaper) return TRUE;
        if (!m_bShowCursorFullScreen) SetCursor(nullptr);
        return TRUE;
      }
      break;
    case WM_NCHITTEST:
      // In full screen, the whole window counts as client area, so it has no borders or caption to
      // grab.
      if (!m_bWindowed) return HTCLIENT;
      break;
    case WM_MOUSEMOVE: {
      // The casts to short keep negative coordinates on monitors to the left of or above the
      // primary one. A move counts as activity only after a first position has been seen and only
      // when the point changes, so repeated WM_MOUSEMOVE messages at the same point do not wake
      // anything.
      const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      const bool moved = m_bMouseSeen && (pt.x != m_ptLastMouse.x || pt.y != m_ptLastMouse.y);
      m_bMouseSeen = true;
      m_ptLastMouse = pt;
      if (moved) OnUserActivity(hWnd);
      break;
    }
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: OnUserActivity(hWnd); break;
    case WM_SYSCOMMAND:
      // The low four bits of wParam are used by the system, so they are masked off before
      // comparing.
      switch (wParam & 0xFFF0) {
        case SC_SIZE:
        case SC_MOVE:
        case SC_KEYMENU:
          if (!m_bWindowed) return TRUE;
          break;
        case SC_MONITORPOWER:
          LogMessage(GetProgramLog(), "SC_MONITORPOWER received.\n");
          // Setting the countdown to -1 makes the next drawing pass call SwitchMonitorOff,
          // provided the monitor-off timeout is not zero. The message still goes on to
          // DefWindowProc.
          m_fMonitorOffCountdown = -1.0f;
          break;
        default: break;
      }
      break;
    case WM_POWERBROADCAST:
      // A query to suspend is granted, and resuming hands over to OnResumeFromSuspend.
      if (wParam == PBT_APMQUERYSUSPEND) return TRUE;
      if (wParam == PBT_APMRESUMESUSPEND) {
        OnResumeFromSuspend();
        return TRUE;
      }
      if (wParam == PBT_POWERSETTINGCHANGE && lParam) {
        const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
        // For GUID_MONITOR_POWER_ON, Data[0] of 0 means off. Only changes of state are acted on,
        // and m_bActive is saved at power-off so that power-on restores it instead of forcing it
        // on.
        if (setting->PowerSetting == GUID_MONITOR_POWER_ON && setting->DataLength >= 1) {
          const bool on = setting->Data[0] != 0;
          if (!on && m_bMonitorPowerOn) {
            LogMessage(GetProgramLog(), "PBT_POWERSETTINGCHANGE received: Monitor Off\n");
            m_bMonitorPowerOn = false;
            DXUtil::Timer(DXUtil::TimerStop);
            m_pClock->Pause();
            m_bActiveBeforeMonitorOff = m_bActive.load();
            m_bActive = false;
            OnMonitorPowerChange(false);
          } else if (on && !m_bMonitorPowerOn) {
            LogMessage(GetProgramLog(), "PBT_POWERSETTINGCHANGE received: Monitor On\n");
            m_bMonitorPowerOn = true;
            DXUtil::Timer(DXUtil::TimerStart);
            m_pClock->Resume();
            // A wallpaper stopped or paused before stays so.
            m_bActive = m_bActiveBeforeMonitorOff.load();
            OnMonitorPowerChange(true);
          }
        }
      }
      break;
    case WM_CLOSE: return close();
    default: break;
  }
  return DefWindowProcA(hWnd, message, wParam, lParam);
}

int CD3DApplication::RunTestingMode() {
  // Each shot waits 25 frames per unit of delay (a first delay of 4 gives 100 frames), and every
  // frame is rendered and presented. The file name pads n to two digits: shot 3 gives "<short
  // name>03.jpg". A failed screenshot is logged and the run goes on. WM_QUIT, or a missing device,
  // returns 1.
  m_pClock->SetSpeed(0.04f);
  for (int n = 1; n <= m_nTestShots; ++n) {
    const long long frames = static_cast<long long>(n == 1 ? m_nTestFirstDelay : m_nTestInterval) * 25;
    for (long long f = 0; f < frames; ++f) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return 1;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      if (platform::TerminationRequested()) {
        // A host or the session stops the run: it ends like a finished one.
        LogMessage(GetProgramLog(), "Termination requested\n");
        Cleanup3DEnvironment();
        return 0;
      }
      if (!m_pd3dDevice) return 1;
      Render3DEnvironment();
      PresentFrame();
    }
    PresentFrame();
    PresentFrame();
    char path[MAX_PATH];
    std::snprintf(path, sizeof path, "%s%.2i.jpg", GetShortName().c_str(), n);
    try {
      Screenshot(m_nCurrentMonitor, m_bMultiMonitor, m_pd3dDevice, nullptr, path);
    } catch (const ScreenshotError& error) {
      LogMessage(GetProgramLog(), "%s\n", error.what());
    }
  }
  Cleanup3DEnvironment();
  return 0;
}
