// Entry point of the launcher and settings program.
#include <windows.h>

#include <csignal>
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

int main(int, char**) {
  // A write past the file-size limit fails with EFBIG (and a log line)
  // instead of ending the program half way through a save.
  std::signal(SIGXFSZ, SIG_IGN);
  return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWNORMAL);
}
