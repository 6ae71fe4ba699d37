// The screensaver command line: the Windows switches and the X hosts' forms.
#include <gtest/gtest.h>

#include "SettingsProgram.h"

namespace {

struct Case {
  const char* commandLine;
  const char* hostVariable;
  EScreensaverMode mode;
  uint32_t window;
  bool hostForm;
};

constexpr auto S = EScreensaverMode::Settings;
constexpr auto P = EScreensaverMode::Preview;
constexpr auto R = EScreensaverMode::Run;
constexpr auto N = EScreensaverMode::None;
constexpr auto A = EScreensaverMode::PasswordChange;

TEST(CommandLine, WindowsSwitchesAndHostForms) {
  const Case cases[] = {
      // Nothing after the program, or nothing that is a switch.
      {"\"/opt/bq/Brasmore Quellin 3D Screensaver.scr\"", nullptr, S, 0, false},
      {"\"/opt/bq/Brasmore Quellin 3D Screensaver.scr\" settings please", nullptr, S, 0, false},
      // The renderer starts the program by its unquoted path with blanks.
      {"C:\\Program Files\\Brasmore Quellin 3D Screensaver.scr", nullptr, S, 0, false},
      {"x.scr /c:1234", nullptr, S, 1234, false},
      {"x.scr /C 1234", nullptr, S, 1234, false},
      {"x.scr -c1234", nullptr, S, 1234, false},
      {"x.scr /c", nullptr, S, 0, false},
      {"x.scr /p 5678", nullptr, P, 5678, false},
      {"x.scr /P:5678", nullptr, P, 5678, false},
      {"x.scr /p", nullptr, P, 0, false},
      {"x.scr /s", nullptr, R, 0, false},
      {"x.scr /S", nullptr, R, 0, false},
      {"x.scr -s", nullptr, R, 0, false},
      {"x.scr /x", nullptr, R, 0, false},
      {"x.scr /", nullptr, R, 0, false},
      {"x.scr /t", nullptr, N, 0, false},
      {"x.scr /a 1234", nullptr, A, 1234, false},
      // A minus inside the quoted program name is part of the name.
      {"\"C:\\my-savers\\Brasmore Quellin 3D Screensaver.scr\" /s", nullptr, R, 0, false},
      // Only one blank is skipped with an unquoted name.
      {"x.scr  /c", nullptr, S, 0, false},
      // A number too large for a window names none.
      {"x.scr /p 99999999999", nullptr, P, 0, false},
      // The X hosts' forms.
      {"\"/opt/bq/Brasmore Quellin 3D Screensaver.scr\" -root", nullptr, R, 0, true},
      {"x.scr --root", "0x2a00007", R, 0x2a00007, true},
      {"x.scr -root", "44040199", R, 44040199, true},
      {"x.scr -root", "window", R, 0, true},
      {"x.scr -window-id 0x1e00003", nullptr, P, 0x1e00003, true},
      {"x.scr --window-id 31457283", "0x99", P, 31457283, true},
      {"x.scr --window-id=0x400", nullptr, P, 0x400, true},
      {"x.scr -window-id", nullptr, P, 0, true},
      // A window on the command line wins over the variable, also with -root.
      {"x.scr --root --window-id 0x1e00003", "0x99", R, 0x1e00003, true},
      {"x.scr -window-id=0x400 -root", "0x99", R, 0x400, true},
      // Usage and version: whole arguments only; the Windows forms keep their rules.
      {"x.scr --help", nullptr, EScreensaverMode::Help, 0, false},
      {"x.scr -h", "0x99", EScreensaverMode::Help, 0, false},
      {"x.scr -root --version", "0x99", EScreensaverMode::Version, 0, false},
      {"x.scr /h", nullptr, R, 0, false},
      {"x.scr -hx", nullptr, R, 0, false},
      // The variable alone does not make a host run: the renderer opens the
      // settings with no switch even when it inherited it.
      {"x.scr", "0x2a00007", S, 0, false},
      // A host switch must be a whole argument.
      {"x.scr -rooted", nullptr, R, 0, false},
  };
  for (const Case& c : cases) {
    SScreensaverCommand got = ParseScreensaverCommandLine(c.commandLine, c.hostVariable);
    EXPECT_EQ(got.mode, c.mode) << c.commandLine;
    EXPECT_EQ(got.hWindow, c.window) << c.commandLine;
    EXPECT_EQ(got.bHostForm, c.hostForm) << c.commandLine;
  }
}

TEST(CommandLine, WindowIds) {
  EXPECT_EQ(ParseWindowId("0x1E00003"), 0x1E00003u);
  EXPECT_EQ(ParseWindowId("31457283"), 31457283u);
  EXPECT_EQ(ParseWindowId(" 12 "), 12u);
  EXPECT_EQ(ParseWindowId("0xFFFFFFFF"), 0xFFFFFFFFu);
  for (const char* bad : {"", "0x", "-5", "12abc", "0x1G", "4294967296", "0x100000000"}) {
    EXPECT_EQ(ParseWindowId(bad), 0u) << bad;
  }
  EXPECT_EQ(ParseWindowId(nullptr), 0u);
}

TEST(CommandLine, DirectoryPart) {
  EXPECT_EQ(GetDirectoryPart("C:\\Games\\Saver\\x.exe"), "C:\\Games\\Saver\\");
  EXPECT_EQ(GetDirectoryPart("/opt/bq/x.exe"), "/opt/bq/");
  EXPECT_EQ(GetDirectoryPart("x.exe"), "");
  EXPECT_EQ(GetDirectoryPart(""), "");
}

}  // namespace
