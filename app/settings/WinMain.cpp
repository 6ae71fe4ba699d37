// Entry point of the launcher and settings program.
#include <windows.h>

#include <cstdlib>

#include "LanguageTable.h"
#include "SettingsProgram.h"

namespace {

// The program's language table comes from its own resource, in English,
// before WinMain runs.
const bool g_languageTableReady = (InitLanguageTable(kSettingsLanguageResource), true);

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // The whole command line, program name first, as the parser expects it.
  return RunSettingsProgram(GetCommandLineA(), std::getenv("XSCREENSAVER_WINDOW"));
}

int main(int, char**) { return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL); }
