// The crash hook: a crash is offered for reporting at most once a day, by a
// fresh renderer started with the report switch and the crashed run's part
// of the log.
//
// The hook runs inside the crash's signal handler, where the crashed code
// may hold the allocator's lock, the log's or the registry's: it reads
// nothing and allocates nothing there. What it needs (the last report's
// day, the day it is now, the relaunch's command line) is read when the
// hook is installed; the fresh renderer reads the last report's day again
// before it offers anything.
#include <dbghelp.h>
#include <platform/minidump.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CrashHandler.h"
#include "CrashReportMail.h"
#include "Log.h"
#include "ScreensaverApp.h"
#include "SettingsRecord.h"
#include "SystemInfo.h"

namespace {

const char kLastReportValue[] = "LastErrorReportTime";

std::string DumpPath() { return GetCrashDumpPath(); }

std::string LastReportDate() {
  std::string last;
  ReadRegistryString(HKEY_LOCAL_MACHINE, settings::SettingsKey(g_strSettingsSubKey), kLastReportValue, last,
                     IsWow64());
  return last;
}

// Read when the hook was installed: until this moment (seconds since 1970)
// a report had already been sent that day; 0 when none had.
std::atomic<long long> g_reportSentUntil{0};

// Where the crash path copies this run's part of the log for the report:
// the private temporary folder, under the log's own name (the report mails
// it as "<name>.txt"). Filled before any crash; ready is cleared meanwhile.
std::atomic<bool> g_reportLogCopyReady{false};
char g_reportLogCopy[4096];

// The copy's path for the log at logPath; empty without a temporary folder.
std::string ReportLogCopyPath(const std::string& logPath) {
  char folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length == 0 || length >= sizeof folder) return std::string();
  const size_t slash = logPath.find_last_of("/\\");
  return std::string(folder) + logPath.substr(slash == std::string::npos ? 0 : slash + 1);
}

constexpr long long kFileTimeUnitsPerSecond = 10000000;
// 1601-01-01 to 1970-01-01 in FILETIME units.
constexpr long long kUnixEpochFileTime = 116444736000000000LL;

long long UnixSecondsOf(const FILETIME& time) {
  const long long units =
      static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (units - kUnixEpochFileTime) / kFileTimeUnitsPerSecond;
}

// The first moment of the local day after now (seconds since 1970). The
// C library's calendar gives it, so that a day on which the clocks change
// has its true length.
long long NextLocalMidnight() {
  SYSTEMTIME today{};
  GetLocalTime(&today);
  std::tm day{};
  day.tm_year = today.wYear - 1900;
  day.tm_mon = today.wMonth - 1;
  day.tm_mday = today.wDay + 1;
  day.tm_isdst = -1;
  const std::time_t midnight = std::mktime(&day);
  return midnight == static_cast<std::time_t>(-1) ? 0 : static_cast<long long>(midnight);
}

}  // namespace

bool ShouldOfferCrashReport(const std::string& lastReportDate, const std::string& today) {
  return lastReportDate != today;
}

std::string TodayForCrashReport() {
  char date[16] = {};
  if (GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, "ddMMyy", date, sizeof date) == 0) return std::string();
  return date;
}

void CScreensaverApp::PrepareCrashReport() {
  const std::string today = TodayForCrashReport();
  g_reportSentUntil.store(!today.empty() && !ShouldOfferCrashReport(LastReportDate(), today) ? NextLocalMidnight()
                                                                                              : 0);
  char program[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, program, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    LogMessage(GetProgramLog(), "Crash report: the program's path is unknown; a crash will not be offered\n");
    return;
  }
  // The report process attaches what this run really wrote to its log: a
  // copy of the run's part made at the crash (the file itself also holds
  // earlier runs). A copy that fails at the crash leaves the report without
  // a log (LaunchCrashReport); the whole file goes only when there is no
  // place for a copy (no temporary folder, or a path too long).
  std::vector<std::string> arguments = {program, kShowExceptionSwitch};
  const std::string logPath = GetProgramLog()->GetName();
  g_reportLogCopyReady.store(false);
  const std::string copyPath = logPath.empty() ? std::string() : ReportLogCopyPath(logPath);
  if (!copyPath.empty() && copyPath.size() < sizeof g_reportLogCopy) {
    std::memcpy(g_reportLogCopy, copyPath.c_str(), copyPath.size() + 1);
    g_reportLogCopyReady.store(true);
    arguments.push_back(copyPath);
  } else if (!logPath.empty()) {
    arguments.push_back(logPath);
  }
  if (!platform::dbghelp::PrepareCrashProcess(program, arguments))
    LogMessage(GetProgramLog(), "Crash report: the command line does not fit; a crash will not be offered\n");
}

void CScreensaverApp::InstallCrashReport() {
  InstallCrashHandler();
  PrepareCrashReport();
  g_pCrashCallback = &CScreensaverApp::LaunchCrashReport;
}

void CScreensaverApp::LaunchCrashReport() {
  // Inside the crash's signal handler: async-signal-safe calls only. The log
  // file is not closed here (closing takes its stream's lock); it is opened
  // close-on-exec, so the new process does not inherit it.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  if (UnixSecondsOf(now) < g_reportSentUntil.load()) std::_Exit(1);
  CLogFile* log = GetProgramLog();
  // A copy that fails leaves nothing at the copy's path (never an earlier
  // crash's copy): the report goes without the log.
  if (g_reportLogCopyReady.load() && !log->CopyRunSignalSafe(g_reportLogCopy)) {
    static const char kNoCopy[] = "Crash report: this run's log could not be copied; the report goes without it\n";
    log->SetAtLineStart(true);
    log->WriteSignalSafe(kNoCopy, sizeof kNoCopy - 1);
  }
  if (platform::dbghelp::StartCrashProcess()) std::_Exit(1);
  static const char kNotStarted[] = "Crash report: the report process could not be started\n";
  log->SetAtLineStart(true);
  log->WriteSignalSafe(kNotStarted, sizeof kNotStarted - 1);
  std::_Exit(1);
}

void CScreensaverApp::StoreCrashReportDate() {
  const LSTATUS written = StoreRegistryText(HKEY_LOCAL_MACHINE, settings::SettingsKey(g_strSettingsSubKey),
                                            KEY_WOW64_64KEY, kLastReportValue, TodayForCrashReport(),
                                            TextTerminator::kStored);
  if (written != ERROR_SUCCESS)
    LogMessage(GetProgramLog(), "The day of the error report could not be stored: error %ld\n",
               static_cast<long>(written));
}

void CScreensaverApp::ShowExceptionReport(const std::string& commandLine) {
  // The crashed run's log comes on the command line; without it, the path
  // this run's own rules give.
  const std::string logPath = GetCrashReportLogPath(commandLine.c_str(), ProgramLogPath());
  const std::string dumpPath = DumpPath();
  // The crashed run knew of reports up to its start only: at most one a day.
  if (!ShouldOfferCrashReport(LastReportDate(), TodayForCrashReport())) ExitProcess(1);
  ReadSettings();
  SendCrashReport({logPath, dumpPath}, std::string());
}
