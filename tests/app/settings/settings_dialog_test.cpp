// The settings dialog's rules, worked like a user would without a display.
#include "dialog_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HardwareDefaults.h"
#include "LanguageTable.h"
#include "MakerAddresses.h"
#include "ProductTitle.h"
#include "platform/interface_text.h"
#include "waiting.h"

namespace settingstest {
namespace {

// Each case fills the stored record, then opens the dialog on it and checks what every control
// shows. The gamma label is 0.5 plus the stored value over 100: 0 gives 0.50, 50 gives 1.00 and
// 100 gives 1.50.
TEST_F(DialogTest, ControlsStartFromTheRecord) {
  struct Case {
    // The Disable fields and mouse are 0 or 1, and 1 means off, so each matching checkbox must
    // show the opposite.
    int gamma, sounds, music, disableSound, disableMusic, mouse;
    const char* gammaText;
  };
  // The three cases cover both ends and the middle of the gamma range, and each Disable flag
  // appears both on and off.
  for (const Case& c : {Case{0, 35, 80, 0, 1, 0, "Gamma control: 0.50"}, Case{50, 100, 7, 1, 0, 1, "Gamma control: 1.00"},
                        Case{100, 0, 0, 1, 1, 1, "Gamma control: 1.50"}}) {
    m_Stored["GammaControl"] = c.gamma;
    m_Stored["SoundsVolumePercentage"] = c.sounds;
    m_Stored["MusicVolumePercentage"] = c.music;
    m_Stored["DisableSound"] = c.disableSound;
    m_Stored["DisableMusic"] = c.disableMusic;
    m_Stored["DisableOnMouseActivate"] = c.mouse;
    // These two stay at 1 in every case, so the checks on high quality and shaders hold whatever
    // the other values are.
    m_Stored["HighQualityTextures"] = 1;
    m_Stored["EnableShaders"] = 1;
    Run([&](CSettingsDlg&, HWND d) {
      EXPECT_EQ(Text(d, IDC_GAMMA_LABEL), c.gammaText);
      // The trackbar position is the stored number itself, with no scaling.
      EXPECT_EQ(SendMessageA(Item(d, IDC_GAMMA), TBM_GETPOS, 0, 0), c.gamma);
      EXPECT_EQ(Text(d, IDC_SOUNDS_LABEL), "Sounds volume: " + std::to_string(c.sounds) + "%");
      EXPECT_EQ(Text(d, IDC_MUSIC_LABEL), "Music volume: " + std::to_string(c.music) + "%");
      EXPECT_EQ(SendMessageA(Item(d, IDC_SOUNDS_VOLUME), TBM_GETPOS, 0, 0), c.sounds);
      // The volume trackbar and its label follow the sound checkbox, so a disabled sound leaves
      // both greyed.
      EXPECT_EQ(Checked(d, IDC_ENABLE_SOUNDS), c.disableSound == 0);
      EXPECT_EQ(Enabled(d, IDC_SOUNDS_VOLUME), c.disableSound == 0);
      EXPECT_EQ(Enabled(d, IDC_SOUNDS_LABEL), c.disableSound == 0);
      EXPECT_EQ(Checked(d, IDC_ENABLE_MUSIC), c.disableMusic == 0);
      EXPECT_EQ(Enabled(d, IDC_MUSIC_VOLUME), c.disableMusic == 0);
      // The play list button follows the music checkbox, not the music volume.
      EXPECT_EQ(Enabled(d, IDC_EDIT_PLAYLIST), c.disableMusic == 0);
      // A check here means exit on mouse, which is stored as DisableOnMouseActivate being 0.
      EXPECT_EQ(Checked(d, IDC_EXIT_ON_MOUSE), c.mouse == 0);
      EXPECT_TRUE(Checked(d, IDC_HIGH_QUALITY));
      EXPECT_TRUE(Checked(d, IDC_SHADERS));
      EXPECT_TRUE(Enabled(d, IDC_SHADERS));
      EXPECT_TRUE(Enabled(d, IDC_GAMMA));
      // The caption is the product title and version followed by "Configuration".
      EXPECT_EQ(Caption(d), "Brasmore Quellin 3D Screensaver 1.1 Configuration");
      // A single monitor: no choice of monitor, no blank screens.
      EXPECT_FALSE(Enabled(d, IDC_MONITOR));
      EXPECT_FALSE(Enabled(d, IDC_BLANK_SCREENS));
    });
  }
}

// With the fake adapter's caps cut down, gamma needs full-screen gamma support and shaders need a
// pixel shader version above 0.0. Hot air needs textures whose sizes need not be powers of two.
TEST_F(DialogTest, CapsDecideGammaShadersAndHotAir) {
  // The cast keeps the complement at DWORD width, so only the gamma bit is cleared.
  m_D3D.adapters[0].caps.Caps2 &= ~static_cast<DWORD>(D3DCAPS2_FULLSCREENGAMMA);
  m_D3D.adapters[0].caps.PixelShaderVersion = D3DPS_VERSION(0, 0);
  m_D3D.adapters[0].caps.TextureCaps |= D3DPTEXTURECAPS_POW2;
  m_D3D.adapters[0].caps.TextureCaps &= ~static_cast<DWORD>(D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
  m_Stored["GammaControl"] = 100;
  m_Stored["EnableAirRefraction"] = 1;
  Run([&](CSettingsDlg&, HWND d) {
    // Disabled, still showing the stored value.
    EXPECT_FALSE(Enabled(d, IDC_GAMMA));
    EXPECT_FALSE(Enabled(d, IDC_GAMMA_LABEL));
    // The stored 100 still gives the label 1.50 while the control is disabled.
    EXPECT_EQ(Text(d, IDC_GAMMA_LABEL), "Gamma control: 1.50");
    EXPECT_FALSE(Enabled(d, IDC_SHADERS));
    EXPECT_FALSE(Enabled(d, IDC_AIR_REFRACTION));
    // A disabled option keeps its stored check mark.
    EXPECT_TRUE(Checked(d, IDC_AIR_REFRACTION));
  });
  // Textures of any size with the conditional rule: hot air stays.
  m_D3D.adapters[0].caps.TextureCaps |= D3DPTEXTURECAPS_NONPOW2CONDITIONAL;
  // Caps are read again when the dialog opens a second time, so the restored conditional bit takes
  // effect here.
  Run([&](CSettingsDlg&, HWND d) { EXPECT_TRUE(Enabled(d, IDC_AIR_REFRACTION)); });
}

// The widescreen checkbox is enabled for aspects 0 and 1 and disabled for 2 and 3. With 4, the
// Autodetect entry, the desktop mode decides: 1280x1024 enables it and 1920x1080 disables it. The
// value 5, which the list does not offer, also leaves it disabled on 1920x1080.
TEST_F(DialogTest, WidescreenRule) {
  struct Case {
    const char* monitors;
    UINT width, height;
    int aspect;
    bool enabled;
  } cases[] = {
      {"1280x1024@60", 1280, 1024, 0, true},  {"1280x1024@60", 1280, 1024, 1, true},
      {"1280x1024@60", 1280, 1024, 2, false}, {"1280x1024@60", 1280, 1024, 3, false},
      {"1280x1024@60", 1280, 1024, 4, true},  {"1920x1080@60", 1920, 1080, 4, false},
      {"1920x1080@60", 1920, 1080, 5, false},
  };
  for (const Case& c : cases) {
    // The monitor list and the adapter's desktop mode are set to the same size, so both sources
    // agree.
    SetMonitors(c.monitors);
    m_D3D.adapters[0].desktop = Mode(c.width, c.height);
    m_Stored["MonitorAspectRatio"] = c.aspect;
    // The stored 1 keeps the box checked in every case, so only its enabled state varies.
    m_Stored["WidescreenMode"] = 1;
    Run([&](CSettingsDlg&, HWND d) {
      EXPECT_EQ(Enabled(d, IDC_WIDESCREEN), c.enabled) << c.width << "x" << c.height << " aspect " << c.aspect;
      EXPECT_TRUE(Checked(d, IDC_WIDESCREEN));
    });
  }
  // Choosing 16:9 in the list disables it at once; the check mark stays.
  m_D3D.adapters[0].desktop = Mode(1280, 1024);
  m_Stored["MonitorAspectRatio"] = 1;
  Run([&](CSettingsDlg& dlg, HWND d) {
    Choose(d, IDC_ASPECT_RATIO, 2);
    EXPECT_FALSE(Enabled(d, IDC_WIDESCREEN));
    EXPECT_TRUE(Checked(d, IDC_WIDESCREEN));
    // The list handler writes 2 to the dialog's record at once, before any OK.
    EXPECT_EQ(dlg.GetInt("MonitorAspectRatio"), 2);
  });
}

// The aspect list offers five entries, with Autodetect last carrying 4. A stored 5 matches none of
// them, so the list shows the entry for 0 while the record keeps 5.
TEST_F(DialogTest, AspectListEntriesAndAnUnofferedValue) {
  m_Stored["MonitorAspectRatio"] = 5;
  Run([&](CSettingsDlg& dlg, HWND d) {
    auto entries = Entries(d, IDC_ASPECT_RATIO);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].first, "5:4 (most LCDs 17-19\")");
    EXPECT_EQ(entries[1].first, "4:3 (CRT, most LCDs 15, 20-21\")");
    EXPECT_EQ(entries[4].first, "Autodetect");
    EXPECT_EQ(entries[4].second, 4);
    EXPECT_EQ(SelectedData(d, IDC_ASPECT_RATIO), 0);
    EXPECT_EQ(dlg.GetInt("MonitorAspectRatio"), 5);
  });
}

// Every control is worked once and then OK is pressed. The saved tree must hold each handler's
// result, including values the user can no longer see once their control is disabled.
TEST_F(DialogTest, HandlersWriteTheirSettingsAndOkSavesThenReloads) {
  m_Stored["DisableSound"] = 0;
  m_Stored["SoundsVolumePercentage"] = 60;
  Run([&](CSettingsDlg&, HWND d) {
    platform::ui::ClickButton(Item(d, IDC_ENABLE_SOUNDS));  // off
    EXPECT_FALSE(Enabled(d, IDC_SOUNDS_VOLUME));
    EXPECT_FALSE(Enabled(d, IDC_SOUNDS_LABEL));
    // Turning sound off only disables the trackbar; its position, and later the saved volume, stay
    // at 60.
    EXPECT_EQ(SendMessageA(Item(d, IDC_SOUNDS_VOLUME), TBM_GETPOS, 0, 0), 60);
    platform::ui::MoveTrackbar(Item(d, IDC_MUSIC_VOLUME), 7);
    EXPECT_EQ(Text(d, IDC_MUSIC_LABEL), "Music volume: 7%");
    platform::ui::ClickButton(Item(d, IDC_ENABLE_MUSIC));  // off: the play list goes with it
    EXPECT_FALSE(Enabled(d, IDC_EDIT_PLAYLIST));
    EXPECT_FALSE(Enabled(d, IDC_MUSIC_VOLUME));
    EXPECT_FALSE(Enabled(d, IDC_MUSIC_LABEL));
    platform::ui::ClickButton(Item(d, IDC_EXIT_ON_MOUSE));
    platform::ui::ClickButton(Item(d, IDC_HIGH_QUALITY));
    platform::ui::ClickButton(Item(d, IDC_WIDESCREEN));
    platform::ui::ClickButton(Item(d, IDC_SHADERS));
    platform::ui::ClickButton(Item(d, IDC_AIR_REFRACTION));
    // 80 gives 0.5 + 0.80 = 1.30.
    platform::ui::MoveTrackbar(Item(d, IDC_GAMMA), 80);
    EXPECT_EQ(Text(d, IDC_GAMMA_LABEL), "Gamma control: 1.30");
    platform::ui::ClickButton(Item(d, IDOK));
  });
  // The single OK leads to exactly one save.
  ASSERT_EQ(m_Saved.size(), 1u);
  Node& s = m_Saved[0];
  EXPECT_EQ(s["DisableSound"].GetInt(), 1);
  EXPECT_EQ(s["SoundsVolumePercentage"].GetInt(), 60);
  EXPECT_EQ(s["DisableMusic"].GetInt(), 1);
  EXPECT_EQ(s["DisableOnMouseActivate"].GetInt(), 0);  // the default 1 showed unchecked; now checked
  EXPECT_EQ(s["HighQualityTextures"].GetInt(), 0);
  EXPECT_EQ(s["WidescreenMode"].GetInt(), 1);
  EXPECT_EQ(s["EnableShaders"].GetInt(), 1);
  EXPECT_EQ(s["EnableAirRefraction"].GetInt(), 1);
  EXPECT_EQ(s["GammaControl"].GetInt(), 80);
  EXPECT_EQ(s["MusicVolumePercentage"].GetInt(), 7);
  // Values without a control pass through unchanged.
  EXPECT_EQ(s["ShowFPS"].GetType(), Node::Value::TypeInt);
}

// Neither Cancel nor the close box saves, even after a change has been made.
TEST_F(DialogTest, CancelAndTheCloseBoxSaveNothing) {
  Run([&](CSettingsDlg&, HWND d) {
    platform::ui::ClickButton(Item(d, IDC_HIGH_QUALITY));
    platform::ui::ClickButton(Item(d, IDCANCEL));
  });
  Run([&](CSettingsDlg&, HWND d) {
    platform::ui::ClickButton(Item(d, IDC_HIGH_QUALITY));
    // WM_CLOSE is sent straight to the dialog, just as a click on the close box would send it.
    SendMessageA(d, WM_CLOSE, 0, 0);
  });
  EXPECT_TRUE(m_Saved.empty());
}

TEST_F(DialogTest, OkWithTheSharedRecordWritesTheRegistry) {
  // The real record: defaults, the stored values, the whole tree on OK.
  CSettingsDlg& dlg = GetSettingsDlg();
  // The fixture's functions are kept here and put back at the end, so later tests see them again.
  auto load = dlg.m_LoadSettings;
  auto save = dlg.m_SaveSettings;
  // Loading layers the base defaults, then what the registry holds, then the fake adapter's caps.
  dlg.m_LoadSettings = [&](Node& s, D3DCAPS9& caps) {
    settings::ApplyBaseSettingDefaults(s);
    settings::LoadSettingsRecord(s, kScreensaverTitle);
    m_D3D.GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  };
  dlg.m_SaveSettings = [](const Node& s, HWND owner) {
    settings::SaveSettingsToRegistry(s, owner, nullptr, kScreensaverTitle);
  };
  Run([&](CSettingsDlg&, HWND d) {
    platform::ui::MoveTrackbar(Item(d, IDC_SOUNDS_VOLUME), 42);
    platform::ui::ClickButton(Item(d, IDC_ENABLE_SOUNDS));
    platform::ui::ClickButton(Item(d, IDCANCEL));
  });
  // The cancelled run wrote nothing, so the key has no text, and the sound change made there is
  // lost too.
  EXPECT_EQ(settings::ReadSettingsKeyText("SoundsVolumePercentage", kScreensaverTitle), "");
  Run([&](CSettingsDlg&, HWND d) {
    platform::ui::MoveTrackbar(Item(d, IDC_SOUNDS_VOLUME), 42);
    platform::ui::ClickButton(Item(d, IDOK));
  });
  // Integer settings read back as "2: " and the number. GammaControl, which nobody touched, is
  // written as well, which shows the whole tree is saved and not just the changed values.
  EXPECT_EQ(settings::ReadSettingsKeyText("SoundsVolumePercentage", kScreensaverTitle), "2: 42");
  EXPECT_EQ(settings::ReadSettingsKeyText("GammaControl", kScreensaverTitle), "2: 50");
  dlg.m_LoadSettings = load;
  dlg.m_SaveSettings = save;
}

// A first OK on an empty store writes the record the renderer reads on this
// machine: the base defaults with the product's ones for adapter 0 over
// them (music off at 80 %, shaders, haze, texture size and mode by the
// hardware), not the base values.
TEST_F(DialogTest, FirstOkOnAnEmptyStoreWritesTheRenderersDefaults) {
  // Deleting the machine hive's file leaves the store empty.
  std::filesystem::remove(std::filesystem::path(getenv("BQ_REGISTRY_DIR")) / "HKEY_LOCAL_MACHINE.txt");
  CSettingsDlg& dlg = GetSettingsDlg();
  auto load = dlg.m_LoadSettings;
  auto save = dlg.m_SaveSettings;
  // The dialog's own LoadRecord supplies the record, so its product defaults are the ones under
  // test.
  dlg.m_LoadSettings = [&](Node& s, D3DCAPS9& caps) { dlg.LoadRecord(s, caps); };
  dlg.m_SaveSettings = [](const Node& s, HWND owner) {
    settings::SaveSettingsToRegistry(s, owner, nullptr, kScreensaverTitle);
  };
  // OK is pressed with no change made.
  Run([&](CSettingsDlg&, HWND d) { platform::ui::ClickButton(Item(d, IDOK)); });
  dlg.m_LoadSettings = load;
  dlg.m_SaveSettings = save;

  // What the renderer's defaults give for the same adapter.
  Node expected;
  // The expected record repeats the renderer's path: base defaults, then the hardware defaults
  // from a real adapter 0 and the dialog's video memory figure.
  settings::ApplyBaseSettingDefaults(expected);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DCAPS9 caps{};
  D3DADAPTER_IDENTIFIER9 identifier{};
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  d3d->GetAdapterIdentifier(0, 0, &identifier);
  d3d->Release();
  ApplyHardwareDefaults(expected, HardwareFactsFrom(dlg.GetMonitorVideoMemory(), caps, identifier.VendorId));
  // Every setting the product defaults can touch must match the expected record exactly.
  for (const char* name : {"MusicVolumePercentage", "DisableMusic", "SoundsVolumePercentage", "EnableChimes",
                           "EnableTicking", "HighQualityTextures", "EnableShaders", "EnableAirRefraction", "ModeWidth",
                           "ModeHeight", "ModeFormat", "DisableSound", "GammaControl", "MonitorAspectRatio"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(settings::ReadSettingsKeyText(name, kScreensaverTitle), "2: " + std::to_string(expected[name].GetInt()));
  }
  // Fixed numbers pin down music off at 80 %, whatever the hardware facts are.
  EXPECT_EQ(settings::ReadSettingsKeyText("MusicVolumePercentage", kScreensaverTitle), "2: 80");
  EXPECT_EQ(settings::ReadSettingsKeyText("DisableMusic", kScreensaverTitle), "2: 1");
}

// A script named xdg-open, placed first on PATH, appends each address it is given to a file. For
// each language, the visit button must open that language's site with the tracking query.
TEST_F(DialogTest, LanguageOfTheDialogAndItsWebSite) {
  std::filesystem::path bin = std::filesystem::path(getenv("XDG_STATE_HOME")) / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::path opened = bin / "opened.txt";
  {
    std::ofstream script(bin / "xdg-open");
    // printf writes the first argument and a newline, so a whole line marks one complete call.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  chmod((bin / "xdg-open").c_str(), 0755);
  // The old PATH is kept so it can be restored after the loop; an unset PATH becomes an empty one.
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  struct {
    const char* language;
    const char* caption;
    std::string site;
  } cases[] = {
      {"fr", nullptr, MakerAddresses::kWebSiteFrench},
      {"de", nullptr, MakerAddresses::kWebSiteGerman},
      {"ru", nullptr, MakerAddresses::kWebSiteRussian},
      {"en", "Brasmore Quellin 3D Screensaver 1.1 Configuration", MakerAddresses::kWebSite},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(opened);
    m_Language = c.language;
    Run([&](CSettingsDlg&, HWND d) {
      // Only the English case gives a caption to check.
      if (c.caption) {
        EXPECT_EQ(Caption(d), c.caption);
      }
      if (std::string(c.language) == "de") {
        EXPECT_EQ(Text(d, IDCANCEL), "Abbrechen");
      }
      // Russian texts are written in code page 1251, and the toolkit reads them so.
      if (std::string(c.language) == "ru") {
        EXPECT_EQ(platform::InterfaceCodePage(), 1251u);
        EXPECT_EQ(platform::InterfaceTextToUtf8(Text(d, IDCANCEL)), "\u041E\u0442\u043C\u0435\u043D\u0430");
      }
      platform::ui::ClickButton(Item(d, IDC_VISIT));
    });
    // The stand-in has written the address once its line is whole.
    bqtest::Within(std::chrono::seconds(2), [&] {
      std::ifstream in(opened);
      std::stringstream written;
      written << in.rdbuf();
      return !written.str().empty() && written.str().back() == '\n';
    });
    std::ifstream in(opened);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), c.site + "?source=brasmore&url=settings_more\n") << c.language;
  }
  setenv("PATH", oldPath.c_str(), 1);
  // Selecting English again brings the code page back to 1252, ready for later tests.
  GetLanguageTable().SelectLanguage("en");
  EXPECT_EQ(platform::InterfaceCodePage(), 1252u);
}

}  // namespace
}  // namespace settingstest
