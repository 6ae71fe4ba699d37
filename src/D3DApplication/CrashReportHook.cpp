// The crash hook: a crash is offered for reporting at most once a day, by a
// fresh renderer started with the report switch and the crashed run's log.
#include <dbghelp.h>

#include "CrashHandler.h"
#include "CrashReportMail.h"
#include "Log.h"
#include "ScreensaverApp.h"
#include "SettingsRecord.h"
#include "SystemInfo.h"

namespace {

const char kLastReportValue[] = "LastErrorReportTime";

std::string DumpPath() { return GetCrashDumpPath(); }

}  // namespace

bool ShouldOfferCrashReport(const std::string& lastReportDate, const std::string& today) {
  return lastReportDate != today;
}

std::string TodayForCrashReport() {
  char date[16] = {};
  if (GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, "ddMMyy", date, sizeof date) == 0) return std::string();
  return date;
}

void CScreensaverApp::LaunchCrashReport() {
  std::string last;
  ReadRegistryString(HKEY_LOCAL_MACHINE, settings::SettingsKey(g_strSettingsSubKey), kLastReportValue, last,
                     IsWow64());
  if (!ShouldOfferCrashReport(last, TodayForCrashReport())) ExitProcess(1);
  char program[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) ExitProcess(1);
  // The report process attaches the log this run really wrote.
  const std::string logPath = GetProgramLog()->GetName();
  std::string commandLine = "\"" + std::string(program) + "\" " + BuildCrashReportParameters(logPath);
  GetProgramLog()->Close();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(1);
  }
  SendCrashReport({logPath, DumpPath()}, std::string());
}

void CScreensaverApp::StoreCrashReportDate() {
  const std::string today = TodayForCrashReport();
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, settings::SettingsKey(g_strSettingsSubKey).c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  const LSTATUS written = RegSetValueExA(key, kLastReportValue, 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(today.c_str()),
                                         static_cast<DWORD>(today.size() + 1));
  if (written != ERROR_SUCCESS)
    LogMessage(GetProgramLog(), "The day of the error report could not be stored: error %ld\n",
               static_cast<long>(written));
  RegFlushKey(key);
  RegCloseKey(key);
}

void CScreensaverApp::ShowExceptionReport(const std::string& commandLine) {
  // The crashed run's log comes on the command line; without it, the path
  // this run's own rules give.
  const std::string logPath = GetCrashReportLogPath(commandLine.c_str(), ProgramLogPath());
  const std::string dumpPath = DumpPath();
  ReadSettings();
  SendCrashReport({logPath, dumpPath}, std::string());
}
