// The launcher and settings program: what Windows-style screensaver hosts
// and X screen-saver hosts start.
//
//   ParseScreensaverCommandLine   the mode and host window of a start
//   FindRendererPath, RunRenderer the renderer next to this program, started and waited for
//   InitComSecurity               COM set-up of the settings and preview modes
//   GetDirectoryPart              a path up to its last separator
//   Translated                    a text of the program's language table
//   RunSettingsProgram            what WinMain does for each mode
//
// Single thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "HostWindow.h"

// The program's base name: the renderer is this plus ".exe", the settings key
// is "Software\Torvelline\" plus this.
constexpr const char* kProgramBaseName = "Brasmore Quellin 3D Screensaver";
constexpr const char* kRendererFileName = "Brasmore Quellin 3D Screensaver.exe";
constexpr const char* kSettingsKey = "Software\\Torvelline\\Brasmore Quellin 3D Screensaver";
constexpr const char* kProgramVersion = "1.1";

enum class EScreensaverMode {
  Settings,        // the settings dialog, owned by the window (0: none)
  Preview,         // the still picture inside the host window
  Run,             // the renderer, full screen
  None,            // nothing at all
  PasswordChange,  // handed to the system (nothing to do on Linux)
  Help,            // --help or -h: the usage on standard output
  Version,         // --version: the version on standard output
};

struct SScreensaverCommand {
  EScreensaverMode mode = EScreensaverMode::Settings;
  // The window the host gave: the dialog's parent, the preview's host, or
  // for a host's full-screen run the X window the renderer draws into.
  // 0 when none was given.
  uint32_t hWindow = 0;
  // Set when an X screen-saver host started the program (-root, -window-id).
  bool bHostForm = false;
};

// The command line as GetCommandLineA gives it (program name first).
// --help, -h and --version as whole arguments ask for the usage or the
// version. The X host forms (-root, --root, -window-id ID, --window-id ID, with
// hostWindowVariable the text of XSCREENSAVER_WINDOW, or null) are looked
// for first among the arguments; otherwise the screensaver switches /c /p /a
// /t and any other letter (run) after the first "/" or "-".
SScreensaverCommand ParseScreensaverCommandLine(const char* commandLine, const char* hostWindowVariable = nullptr);

// COM for the multithreaded model with impersonation; results are not looked at.
void InitComSecurity();

// The path up to and including its last separator ('\' or '/'); empty when
// it holds none.
std::string GetDirectoryPart(const std::string& path);

// The full path of the renderer: the file of that name in programFolder
// (the folder of this program) when it is an executable file; empty otherwise.
std::string FindRendererPath(const std::string& programFolder);

// The folder the renderer runs in: the "AppPath" value, else the installer's
// "InstallLocation", each only when it names an existing absolute folder,
// else the renderer's own folder.
std::string ChooseRendererWorkingFolder(const std::string& rendererPath);

// Run mode: finds, starts and waits for the renderer; the error boxes of a
// missing renderer and of a failed start. hostWindow (0 for none) is handed
// to the renderer in the environment variable XSCREENSAVER_WINDOW. A
// termination signal to this process is passed on to the renderer.
// Returns the renderer's exit code, or -1 when it did not run.
int RunRenderer(const std::string& programFolder, uint32_t hostWindow);

// Password-change mode: "MPR.DLL" and "PwdChangePasswordA" when they exist.
void ChangeScreensaverPassword();

// A text of the program's language table in the current language and text
// block, or the text itself when the table has none.
std::string Translated(const std::string& key);

// The usage text of --help and the line of --version.
std::string UsageText();
std::string VersionText();

// Everything WinMain does after reading the command line; returns the exit code (0).
int RunSettingsProgram(const char* commandLine, const char* hostWindowVariable);
