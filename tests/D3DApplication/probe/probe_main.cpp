// A stand-in renderer without a window or a device.
//
// probe <marker file> [/w] [hold]: claims the mode's single instance, writes
// the marker, then ends when the quit event is signalled (not with "hold"),
// after 20 s at the latest. Exit code 0 after a quit, 2 when the instance
// could not be had, 3 after the time-out.
//
// probe <marker file> crash [allocator|registry|closed]: opens the log as
// the renderer does, installs the crash hook, writes the marker and crashes
// on a worker thread. Before the crash it moves "LogsRootDir" elsewhere, as
// the settings program may while a renderer runs: the report must still
// attach the log this run wrote. With "allocator" the crash happens inside
// malloc, which stays busy for good; with "registry" inside malloc called
// while the registry holds its handle lock (the allocator stays usable).
// Both need the test allocator (not in sanitizer builds: exit code 7 there).
// With "closed" the log is closed first, as the program's end closes it.
//
// probe /SHOWEXCEPTION ...: the relaunched renderer. It appends its arguments
// (one a line, then an empty line) to the file named by
// BQ_PROBE_RELAUNCH_RECORD, answers the report dialog with "send" or
// "dont-send" when BQ_PROBE_REPORT_ANSWER says so, and runs the renderer's
// start-up, which offers the report and ends the process.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CrashHandler.h"
#include "CrashReportMail.h"
#include "Log.h"
#include "ScreensaverApp.h"
#include "SettingsRecord.h"
#include "stand_in_saver.h"
#include "SystemInfo.h"
#include "ui/dialog_template.h"

#if BQ_MALLOC_INTERPOSED
#include "interposed/malloc_interposer.h"
#endif

namespace {

using ProbeApp = StandInSaver;

volatile uintptr_t g_badAddress = 24;

DWORD WINAPI CrashingWorker(LPVOID) {
  *reinterpret_cast<volatile int*>(g_badAddress) = 1;
  return 0;
}

#if BQ_MALLOC_INTERPOSED
// Formatting the message allocates: the crash is inside malloc.
DWORD WINAPI CrashingInTheAllocator(LPVOID) {
  ArmCrashInsideMalloc();
  LogMessage(GetProgramLog(), "a message long enough to need its own buffer: %s\n",
             "0123456789012345678901234567890123456789");
  return 0;
}

// A key handle's look-up copies the key's path under the registry's handle
// lock: the crash is inside that copy.
DWORD WINAPI CrashingUnderTheRegistryLock(LPVOID key) {
  char text[64];
  DWORD bytes = sizeof text;
  ArmFaultInsideMallocOnThisThread();
  RegQueryValueExA(static_cast<HKEY>(key), "LastErrorReportTime", nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                   &bytes);
  return 0;
}
#endif

int Crash(const char* marker, const std::string& where) {
  ProbeApp app("");
  // The crash hook as the renderer's start-up sets it up.
  g_strSettingsSubKey = app.m_strScreensaverTitle;
  g_pReportSentCallback = &CScreensaverApp::StoreCrashReportDate;
  const std::string logPath = app.ProgramLogPath();
  if (logPath.empty() || !OpenLogFile(logPath.c_str())) return 5;
  LogMessage(GetProgramLog(), "crash probe %u running\n", unsigned(GetCurrentProcessId()));
  CScreensaverApp::InstallCrashReport();

  LPTHREAD_START_ROUTINE crashing = CrashingWorker;
  HKEY key = nullptr;
#if BQ_MALLOC_INTERPOSED
  if (where == "allocator") crashing = CrashingInTheAllocator;
  if (where == "registry") {
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, settings::SettingsKey(g_strSettingsSubKey).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return 8;
    crashing = CrashingUnderTheRegistryLock;
  }
#else
  if (!where.empty() && where != "closed") return 7;
#endif
  if (where == "closed") GetProgramLog()->Close();

  std::string moved;
  ReadRegistryString(HKEY_LOCAL_MACHINE, settings::kMakerKey, "LogsRootDir", moved, false);
  WriteRegistryString(HKEY_LOCAL_MACHINE, settings::kMakerKey, "LogsRootDir", moved + "/moved", false);
  if (FILE* file = std::fopen(marker, "w")) std::fclose(file);
  HANDLE thread = CreateThread(nullptr, 0, crashing, key, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  return 6;  // not reached
}

int Report(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const char* record = std::getenv("BQ_PROBE_RELAUNCH_RECORD")) {
    if (FILE* file = std::fopen(record, "a")) {
      std::fprintf(file, "%s\n", argv[0]);
      for (const std::string& arg : args) std::fprintf(file, "%s\n", arg.c_str());
      std::fprintf(file, "\n");
      std::fclose(file);
    }
  }
  const char* answer = std::getenv("BQ_PROBE_REPORT_ANSWER");
  if (answer && std::string(answer) == "send") {
    platform::ui::SetDialogDriver([](HWND dialog, LPCSTR) { EndDialog(dialog, IDC_CRASH_SEND); });
  } else if (answer && std::string(answer) == "dont-send") {
    platform::ui::SetDialogDriver([](HWND dialog, LPCSTR) { EndDialog(dialog, IDC_CRASH_DONT_SEND); });
  }
  // The command line as the renderer's entry builds it: the arguments only.
  ProbeApp app(platform::BuildCommandLine(args));
  app.CreateApp(GetModuleHandleA(nullptr));
  return 4;  // not reached: the report ends the process
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  if (std::string(argv[1]) == kShowExceptionSwitch) return Report(argc, argv);
  if ((argc == 3 || argc == 4) && std::string(argv[2]) == "crash") return Crash(argv[1], argc == 4 ? argv[3] : "");
  std::string commandLine;
  bool hold = false;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "hold") hold = true;
    commandLine += std::string(" ") + argv[i];
  }
  ProbeApp app(commandLine);
  if (!app.ClaimSingleInstance()) return 2;
  HANDLE quit = CreateEventA(nullptr, FALSE, FALSE,
                             app.m_bWallpaper ? "Torvelline Animated Wallpaper event" : "Torvelline Screensaver event");
  if (FILE* marker = std::fopen(argv[1], "w")) std::fclose(marker);
  for (int i = 0; i < 2000; ++i) {
    if (WaitForSingleObject(quit, 10) == WAIT_OBJECT_0 && !hold) return 0;
  }
  return 3;
}
