// The screensaver layer's window procedure, the rules that turn input into
// a close request, the hot keys and their help list.
#include <memory>
#include <regex>

#include "Camera.h"
#include "ControlledCamera.h"
#include "Log.h"
#include "MusicPlayer.h"
#include "OnScreenMessages.h"
#include "ScreensaverApp.h"
#include "ScreensaverInput.h"
#include "Screenshot.h"
#include "SoundObject.h"

namespace {

// Windows virtual-key codes for the hot keys, the camera keys and the tuning's Escape.
constexpr int kKeyF1 = 0x70;
constexpr int kKeyF2 = 0x71;
constexpr int kKeyF9 = 0x78;
constexpr int kKeyF = 0x46;
constexpr int kKeyM = 0x4D;
constexpr int kKeyP = 0x50;
constexpr int kKeyS = 0x53;
constexpr int kKeyW = 0x57;
constexpr int kKeyEscape = 0x1B;

// The help list's own clock and what a further line of the last list would
// have had (start delay and display time).
struct HotKeyHelpState {
  // The base clock defaults to the global timer. The help timer is created from it on first use.
  CTimer* base = GetGlobalTimer();
  std::unique_ptr<CLocalTimer> timer;
  bool neverShown = true;
  // nextDelay and nextTime start at a zero delay and 7 s, the values of a first row.
  float nextDelay = 0.0f;
  float nextTime = 7.0f;
};

HotKeyHelpState& HelpState() {
  // A single state, shared by every call and created on first use.
  static HotKeyHelpState state;
  return state;
}

bool ControlDown() {
  // GetKeyState sets the high-order bit while a key is down. Either Control key counts.
  return (GetKeyState(VK_LCONTROL) & 0xF000) != 0 || (GetKeyState(VK_RCONTROL) & 0xF000) != 0;
}

}  // namespace

void ResetHotKeyHelp(CTimer* base) {
  HotKeyHelpState& state = HelpState();
  // Replacing the whole state destroys the help timer, so the next F1 builds the list again, on a
  // timer over the new base.
  state = HotKeyHelpState();
  state.base = base;
}

void CScreensaverApp::AddHotKey(int key, UINT message, const std::string& keyName, const std::string& description,
                                HotKeyAction action, int param) {
  HotKeyEntry entry;
  entry.key = key;
  entry.message = message;
  entry.action = std::move(action);
  entry.keyName = keyName;
  entry.description = description;
  entry.param = param;
  // Entries are appended. With two entries for the same key and message, the earlier one is tried
  // first.
  m_HotKeys.push_back(std::move(entry));
}

LRESULT CScreensaverApp::MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Without a device, every message goes to the default procedure, bypassing CD3DApplication's
  // handler as well.
  if (!m_pd3dDevice) return DefWindowProcA(hWnd, message, wParam, lParam);
  const bool desktopWallpaper = m_bWallpaper && m_bDesktopOutput;
  // A zero from the wallpaper handler means it consumed the message.
  if (desktopWallpaper && OnWallpaperWindowMessage(hWnd, message, wParam, lParam) == 0) return 0;
  // A desktop child window reacts only to destruction and the monitor-power message, so input
  // never closes it.
  if (m_bDesktopChild) {
    if (message == WM_DESTROY) {
      m_bActive = false;
      PostMessageA(hWnd, WM_CLOSE, 0, 0);
    }
    if (message == WM_USER) OnMonitorPowerMessage(wParam, lParam);  // silent while the monitor is off
  } else {
    switch (message) {
      case WM_DESTROY:
        m_bActive = false;
        PostMessageA(hWnd, WM_CLOSE, 0, 0);
        break;
      case WM_ACTIVATEAPP:
        // Inside a screen-saver host's window the host ends the run (it
        // takes the keyboard focus, and stops the saver with SIGTERM or by
        // destroying its window): activation changes never close it.
        if (wParam == 0 && !desktopWallpaper && !m_nHostWindow) {
          char title[2047] = {};
          HWND foreground = GetForegroundWindow();
          if (foreground && GetWindowTextA(foreground, title, sizeof title) > 0) {
            LogMessage(GetProgramLog(), "WM_ACTIVATE received. New foreground window: %s\n", title);
          }
          m_bActive = false;
          PostMessageA(hWnd, WM_CLOSE, 0, 0);
        }
        break;
      case WM_SETCURSOR:
        if (!m_bWallpaper && !m_bShowCursorFullScreen && !m_bWindowed) SetCursor(nullptr);
        // Returning TRUE keeps the default handler from setting the class cursor again.
        return TRUE;
      case WM_KEYDOWN:
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN:
        // A wallpaper ignores keys and clicks entirely.
        if (!m_bWallpaper) OnInputEvent(hWnd, message, wParam, lParam);
        break;
      case WM_MOUSEMOVE:
        if (!m_bWallpaper) OnMouseMove(hWnd, message, wParam, lParam);
        break;
      case WM_SYSCOMMAND:
        // Swallowing SC_SCREENSAVE keeps the system from starting another saver over this one, and
        // SC_CLOSE from the system menu is ignored.
        if (wParam == SC_CLOSE || wParam == SC_SCREENSAVE) return 0;
        break;
      case WM_USER:
        OnMonitorPowerMessage(wParam, lParam);
        break;
      default:
        break;
    }
  }
  // This check runs after the switch for every window kind. A value of 0 means no reload message
  // was registered.
  if (m_nReloadSettingsMessage != 0 && message == m_nReloadSettingsMessage) {
    ReadSettings();
    ReadRunAtStartupState();
  }
  return CD3DApplication::MsgProc(hWnd, message, wParam, lParam);
}

bool CScreensaverApp::OnInputEvent(HWND hWnd, UINT message, WPARAM wParam, LPARAM) {
  // Hot keys are skipped while either Control key is held, so Ctrl+key falls through to the camera
  // and the close rule.
  if (!ControlDown()) {
    for (const HotKeyEntry& entry : m_HotKeys) {
      // The message must also match, because for mouse buttons wParam holds button flags, not a
      // key code. An action returning false lets the search, and then the close rule, continue.
      if (entry.key == static_cast<int>(wParam) && entry.message == message && entry.action &&
          entry.action(entry.param)) {
        return true;
      }
    }
  }
  if (Camera* camera = GetCurrentSceneCamera()) {
    if (camera->GetName() == "ControlledCamera" &&
        static_cast<CControlledCamera*>(camera)->HandlesKey(static_cast<unsigned>(wParam))) {
      return true;
    }
  }
  // Before the first frame is drawn, input is consumed without closing.
  if (!m_bFirstFrameDrawn) return true;
  // PrintScreen never closes the saver.
  if (wParam == VK_SNAPSHOT) return false;
  if (m_bWallpaper && m_bDesktopOutput) return false;
  m_bActive = false;
  PostMessageA(hWnd, WM_CLOSE, 0, 0);
  return false;
}

bool CScreensaverApp::OnMouseMove(HWND hWnd, UINT, WPARAM, LPARAM lParam) {
  if (!m_bFirstFrameDrawn) return true;
  if (m_Settings["DisableOnMouseActivate"].GetInt() != 0 || (m_bWallpaper && m_bDesktopOutput)) return false;
  // Coordinates are read as signed 16-bit values, so positions on monitors left of or above the
  // primary come out negative.
  const int x = static_cast<int16_t>(lParam & 0xFFFF);
  const int y = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
  // -1 marks an unset origin, which the first move records. Any later move away, even one pixel
  // such as (200,300) to (201,300), closes the saver.
  if (m_ptFirstMouse.x == -1) m_ptFirstMouse.x = x;
  if (m_ptFirstMouse.y == -1) m_ptFirstMouse.y = y;
  if (x != m_ptFirstMouse.x || y != m_ptFirstMouse.y) {
    m_bActive = false;
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
  }
  return false;
}

bool CScreensaverApp::HandleHotKey(intptr_t param) {
  // Returning true means the key was consumed. Returning false lets OnInputEvent go on to its
  // close rule.
  switch (param) {
    case kKeyF1:
      ShowHotKeyHelp();
      return true;
    case kKeyF:
      if (m_bFpsKeyDisabled) return false;
      m_bShowFPSChanged = true;
      m_bShowFPS = m_bShowFPS == 0 ? 1 : 0;
      return true;
    case kKeyM:
      ToggleMuteAllSounds();
      if (m_pMusicPlayer) m_pMusicPlayer->ToggleMute();
      return true;
    case kKeyP:
      // The clock is paused for the capture and resumed afterwards, also when Screenshot throws a
      // ScreenshotError, which is only logged.
      if (m_pClock) m_pClock->Pause();
      try {
        Screenshot(m_nCurrentMonitor, m_bMultiMonitor, m_pd3dDevice, m_strProductName.c_str(), nullptr);
      } catch (const ScreenshotError& error) {
        LogMessage(GetProgramLog(), "%s\n", error.what());
      }
      if (m_pClock) m_pClock->Resume();
      return true;
    case kKeyS:
      // Returning false lets the same key press close the saver, with the restore and
      // open-settings flags set for the exit.
      m_bRestoreOnExit = true;
      m_bOpenSettingsOnExit = true;
      return false;
    case kKeyW: {
      // The toggle is refused on a wide monitor, while "Tuning.EnableDraw" is at least 0.5, or
      // when the mode forced 16:9. A refused W then closes the saver.
      if (m_bWideMonitor) return false;
      const float* enableDraw = m_Tuning.GetValuePtr("Tuning.EnableDraw");
      if ((enableDraw && *enableDraw >= 0.5f) || m_bWidescreenForced) return false;
      m_bWidescreenEmulation = !m_bWidescreenEmulation;
      m_fSceneAspect = m_bWidescreenEmulation ? m_fWidescreenAspect : GetMonitorAspectRatio();
      const float aspect = m_fSceneAspect;
      // The pattern ".*" reaches every scene camera, so all of them take the new aspect.
      ForEachSceneCamera(".*", [aspect](Camera* camera) { camera->SetAspectRatio(aspect); });
      m_bWidescreenChanged = true;
      return true;
    }
    case kKeyF9:
      // F9 is consumed here, so it never closes the saver.
      return true;
    default:
      return false;
  }
}

void CScreensaverApp::ShowHotKeyHelp() {
  HotKeyHelpState& state = HelpState();
  if (!state.timer) state.timer = std::make_unique<CLocalTimer>(1.0f, 0.0f, state.base);
  OnScreenMessages* messages = GetOnScreenMessages();
  const float fadeIn = messages->GetFadeIn();
  const float fadeOut = messages->GetFadeOut();
  const float t = static_cast<float>(state.timer->GetTime());
  // The list is rebuilt on the first press, or once more than 7 s have passed on its timer.
  if (state.neverShown || t > 7.0f) {
    state.neverShown = false;
    const float factor = FontSizeFactor();
    const int x1 = static_cast<int>(37.0f * m_fScreenScaleX);
    const int x2 = static_cast<int>(20.0f * m_fScreenScaleX + static_cast<float>(x1));
    int y = static_cast<int>(100.0f * m_fScreenScaleY);
    // With screen scale 1.0 and factor 1.0, the columns start at x 37 and 57, and the rows at y
    // 100, 117, 134 and so on.
    const int step = static_cast<int>(15.0f * m_fScreenScaleY + 2.0f * factor);
    auto channel = [this](const char* path) {
      const float* value = m_Tuning.GetValuePtr(path);
      // Tuning values are truncated and masked to their low byte, so 300 becomes 44/255. A missing
      // value gives 0.
      return static_cast<float>(static_cast<int>(value ? *value : 0.0f) & 0xFF) / 255.0f;
    };
    const float r = channel("LogoColorR"), g = channel("LogoColorG"), b = channel("LogoColorB");
    float delay = 0.0f, time = 7.0f;
    for (const HotKeyEntry& entry : m_HotKeys) {
      // Entries without a key name or description are left out of the list.
      if (entry.keyName.empty() || entry.description.empty()) continue;
      messages->Add(entry.keyName, static_cast<float>(x1), static_cast<float>(y), r, g, b, 1.0f, m_fUITextScale,
                    delay, time);
      messages->Add(entry.description, static_cast<float>(x2), static_cast<float>(y), r, g, b, 1.0f,
                    m_fUITextScale, delay, time);
      y += step;
      delay += 0.1f;
      // Each row appears 0.1 s later and stays 0.25 s less, so the rows get (0, 7), (0.1, 6.75),
      // (0.2, 6.5) and so on.
      time -= 0.25f;
    }
    // With seven rows listed, the stored values are a delay of 0.7 and a time of 5.25.
    state.nextDelay = delay;
    state.nextTime = time;
    state.timer->SetTime(0.0f);
    return;
  }
  const float d = state.nextDelay, total = state.nextTime;
  // The press acts only while the list is fully shown. With a fade-in and fade-out of 0.5, d = 0.7
  // and total = 5.25, that window is 1.2 < t < 5.45.
  if (fadeIn + d < t && t < total + d - fadeOut) {
    // Pressed again while fully shown: the list fades out now.
    const float remaining = total - (t - (fadeIn + d)) - fadeOut;
    for (size_t i = 0; i < messages->Count(); ++i) messages->SetEntryValue(messages->GetEntryValue(i) - remaining, i);
    state.timer->SetTime(t + remaining);
  }
}

bool CScreensaverApp::OnCameraKey(HWND, UINT message, WPARAM wParam, LPARAM) {
  // Only key presses count: F1 switches to the scene camera named "Camera01", and F2 to a
  // controlled camera made from the current one.
  if (message != WM_KEYDOWN) return false;
  if (wParam == kKeyF1) {
    SetCurrentSceneCamera(FindSceneCamera("Camera01"));
    return true;
  }
  if (wParam == kKeyF2) {
    SetCurrentSceneCamera(CControlledCamera::CreateInstance(GetCurrentSceneCamera()));
    return true;
  }
  return false;
}

bool CScreensaverApp::ToggleTuningControl(HWND hWnd, UINT message, WPARAM wParam, LPARAM) {
  const float* enabled = m_Tuning.GetValuePtr("EnableControl");
  // Does nothing unless the tuning value "EnableControl" is above 0. While it is, every message is
  // reported handled.
  if (!enabled || !(*enabled > 0.0f)) return false;
  if (message == WM_KEYDOWN) {
    if (wParam == kKeyEscape) {
      // Escape saves the tuning to values.txt only when something was modified, then closes. The
      // key still goes to the tuning's key handler.
      if (m_Tuning.GetRoot().IsModified()) m_Tuning.SaveToFile("values.txt");
      m_bActive = false;
      PostMessageA(hWnd, WM_CLOSE, 0, 0);
    }
    m_Tuning.OnKey(static_cast<int32_t>(wParam));
  }
  return true;
}
