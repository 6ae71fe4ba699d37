// The settings dialog without a display: test adapters behind a fake
// Direct3D object, monitors of the layer's virtual list, a settings record
// given by the test, and the dialog worked through the layer's driver.
#pragma once

#include <gtest/gtest.h>

#include <commctrl.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "SettingsDlg.h"
#include "SettingsRecord.h"
#include "display/monitors.h"
#include "fake_direct3d.h"
#include "ui/dialog_template.h"

namespace settingstest {

// Adapters report the monitor of their ordinal.
class CTestDirect3D : public d3dapptest::FakeDirect3D9 {
 public:
  HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT a) override { return platform::display::MonitorHandleFromIndex(a); }
};

inline D3DDISPLAYMODE Mode(UINT w, UINT h, D3DFORMAT f = D3DFMT_X8R8G8B8, UINT refresh = 60) {
  return D3DDISPLAYMODE{w, h, refresh, f};
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMonitors("1280x1024@60");
    m_D3D.adapters = {d3dapptest::MakeAdapter({Mode(1280, 1024), Mode(1024, 768), Mode(800, 600), Mode(640, 480)})};
    m_D3D.adapters[0].desktop = Mode(1280, 1024);
    m_D3D.adapters[0].caps.Caps2 |= D3DCAPS2_FULLSCREENGAMMA;
    m_D3D.adapters[0].caps.PixelShaderVersion = D3DPS_VERSION(2, 0);
    settings::ApplyBaseSettingDefaults(m_Stored);
    CSettingsDlg& dlg = GetSettingsDlg();
    dlg.m_CreateDirect3D = [this]() -> IDirect3D9* {
      m_D3D.AddRef();
      return &m_D3D;
    };
    dlg.m_LoadSettings = [this](Node& s, D3DCAPS9& caps) {
      s = m_Stored;
      m_D3D.GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    };
    dlg.m_SaveSettings = [this](const Node& s, HWND) {
      m_Saved.push_back(s);
    };
    dlg.m_GetLanguage = [this] { return m_Language; };
  }
  void TearDown() override {
    platform::ui::SetDialogDriver(nullptr);
    DrainQuit();
  }

  static void SetMonitors(const char* spec) {
    setenv("BQ_VIRTUAL_MONITORS", spec, 1);
    platform::display::InvalidateMonitorCache();
  }
  // The dialog leaves its quit message behind; the next one must not see it.
  // Other messages are handled as a loop would (a window that needs painting
  // keeps its WM_PAINT until it is painted).
  static void DrainQuit() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_QUIT) DispatchMessageA(&msg);
    }
  }

  // Runs the dialog; work gets the dialog window once it is initialised.
  void Run(const std::function<void(CSettingsDlg&, HWND)>& work) {
    platform::ui::SetDialogDriver([&](HWND dialog, LPCSTR name) {
      if (std::string(name) == "#" + std::to_string(kSettingsDialogTemplate)) work(GetSettingsDlg(), dialog);
    });
    GetSettingsDlg().DoModal(nullptr, 0);
    platform::ui::SetDialogDriver(nullptr);
    DrainQuit();
  }

  static HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }
  static bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
  static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
  static std::string Text(HWND dialog, int id) {
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof(text));
    return text;
  }
  static std::string Caption(HWND dialog) {
    char text[512] = {};
    GetWindowTextA(dialog, text, sizeof(text));
    return text;
  }
  static std::vector<std::pair<std::string, LRESULT>> Entries(HWND dialog, int id) {
    HWND combo = GetDlgItem(dialog, id);
    std::vector<std::pair<std::string, LRESULT>> out;
    int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      char text[512] = {};
      SendMessageA(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      out.emplace_back(text, SendMessageA(combo, CB_GETITEMDATA, i, 0));
    }
    return out;
  }
  static LRESULT SelectedData(HWND dialog, int id) {
    HWND combo = GetDlgItem(dialog, id);
    LRESULT sel = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    return sel < 0 ? -1 : SendMessageA(combo, CB_GETITEMDATA, sel, 0);
  }
  // Chooses the entry with that item data.
  static void Choose(HWND dialog, int id, LRESULT data) {
    HWND combo = GetDlgItem(dialog, id);
    int count = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      if (SendMessageA(combo, CB_GETITEMDATA, i, 0) == data) {
        platform::ui::ChooseComboItem(combo, i);
        return;
      }
    }
    ADD_FAILURE() << "no entry with data " << data;
  }

  CTestDirect3D m_D3D;
  Node m_Stored;
  std::vector<Node> m_Saved;
  std::string m_Language = "en";
};

}  // namespace settingstest
