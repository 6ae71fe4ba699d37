// The crash handler.
//
// Sections: callback slots and installation, the dump filter, the text
// filter, the report process's command line.
#include "CrashHandler.h"

#include <platform/minidump.h>

#include <cctype>
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Log.h"

// --- Callback slots and installation -------------------------------------------------

CrashCallbackFunction CrashCallback = nullptr;
CrashCallbackFunction ReportSentCallback = nullptr;

namespace {

// Seconds east of UTC, read while installing: the crash path may not read
// the time zone (that takes locks and may allocate).
std::atomic<long> g_utcOffsetSeconds{0};

void RememberUtcOffset() {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local)) g_utcOffsetSeconds.store(local.tm_gmtoff);
}

}  // namespace

void InstallCrashHandler() {
  RememberUtcOffset();
  SetErrorMode(SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(WriteMiniDump);
}

std::string GetCrashDumpPath() {
  char folder[MAX_PATH + 1] = "";
  DWORD length = GetTempPathA(sizeof(folder), folder);
  if (length == 0 || length >= sizeof(folder)) return "./minidump.dmp";
  return std::string(folder) + "minidump.dmp";
}

// --- The crash path's log lines -------------------------------------------------------

namespace {

// Formats into a buffer on the stack, stamps the line like LogMessage and
// hands it to the program log in one write, which only tries the log's lock
// (crash mode): the crashed thread may hold it, or be inside the log.
void CrashLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void CrashLog(const char* format, ...) {
  CLogFile* log = GetProgramLog();
  char text[1024];
  size_t used = 0;
  if (log->IsAtLineStart()) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    int n = std::snprintf(text, sizeof(text), "%02u:%02u:%02u:%04u - ", unsigned(now.wHour), unsigned(now.wMinute),
                          unsigned(now.wSecond), unsigned(now.wMilliseconds));
    used = n > 0 ? static_cast<size_t>(n) : 0;
  }
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text + used, sizeof(text) - used, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = std::min(used + static_cast<size_t>(n), sizeof(text) - 1);
  log->SetAtLineStart(length > 0 && text[length - 1] == '\n');
  log->Write(text);
}

}  // namespace

namespace {

// The dump filter's line, built with async-signal-safe steps only: digits by
// hand into a buffer reserved before any crash, the clock read with
// clock_gettime, the bytes written with write(2). It may run while the
// crashed thread holds the log's lock or the allocator's.
class CSignalSafeLine {
 public:
  void Clear() { m_nLength = 0; }
  void Text(const char* text) {
    while (text && *text && m_nLength + 1 < sizeof(m_Buffer)) m_Buffer[m_nLength++] = *text++;
  }
  void Unsigned(unsigned long long value, unsigned base, unsigned minDigits) {
    char digits[32];
    unsigned count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 && count < sizeof(digits));
    while (count < minDigits && count < sizeof(digits)) digits[count++] = '0';
    while (count > 0 && m_nLength + 1 < sizeof(m_Buffer)) m_Buffer[m_nLength++] = digits[--count];
  }
  // As "%p" writes it.
  void Pointer(const void* p) {
    if (!p) {
      Text("(nil)");
      return;
    }
    Text("0x");
    Unsigned(reinterpret_cast<uintptr_t>(p), 16, 1);
  }
  // "hh:mm:ss:mmmm - " of the local time, as LogMessage stamps a line.
  void Stamp() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    long long seconds = static_cast<long long>(now.tv_sec) + g_utcOffsetSeconds.load(std::memory_order_relaxed);
    seconds %= 86400;
    if (seconds < 0) seconds += 86400;
    Unsigned(static_cast<unsigned long long>(seconds / 3600), 10, 2);
    Text(":");
    Unsigned(static_cast<unsigned long long>(seconds / 60 % 60), 10, 2);
    Text(":");
    Unsigned(static_cast<unsigned long long>(seconds % 60), 10, 2);
    Text(":");
    Unsigned(static_cast<unsigned long long>(now.tv_nsec / 1000000), 10, 4);
    Text(" - ");
  }
  const char* Data() const { return m_Buffer; }
  size_t Length() const { return m_nLength; }

 private:
  char m_Buffer[1024];
  size_t m_nLength = 0;
};

CSignalSafeLine g_CrashLine;

}  // namespace

// --- The dump filter --------------------------------------------------------------------

LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pointers) {
  // From here the log only tries its lock: the crashed thread may hold it.
  LogSetCrashMode(true);

  // The layer fixed the path when the filter was installed, so nothing is
  // built here; only a filter called some other way builds it now.
  std::string built;
  const char* path = platform::dbghelp::DumpFilePath();
  if (!path || !*path) {
    built = GetCrashDumpPath();
    path = built.c_str();
  }
  MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
  BOOL written = platform::dbghelp::WriteMiniDumpFile(path, &info);

  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  CLogFile* log = GetProgramLog();
  CSignalSafeLine& line = g_CrashLine;
  line.Clear();
  if (log->IsAtLineStart()) line.Stamp();
  line.Text("Unhandled exception ");
  line.Unsigned(record ? static_cast<unsigned>(record->ExceptionCode) : 0u, 16, 8);
  line.Text(" at ");
  line.Pointer(record ? record->ExceptionAddress : nullptr);
  line.Text("; crash dump ");
  line.Text(written ? "written to " : "could not be written to ");
  line.Text(path);
  line.Text("\n");
  log->SetAtLineStart(true);
  log->WriteSignalSafe(line.Data(), line.Length());

  if (CrashCallback) CrashCallback();
  return written ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// --- The text filter --------------------------------------------------------------------

namespace {

// The end of the readable mapping that holds address (0 when none does), so
// that the stack rows stop where the thread's stack ends.
uintptr_t MappingEnd(uintptr_t address) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return 0;
  char line[512];
  uintptr_t end = 0;
  while (std::fgets(line, sizeof(line), maps)) {
    uintptr_t from = 0, to = 0;
    char perms[5] = "";
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &from, &to, perms) != 3) continue;
    if (address >= from && address < to && perms[0] == 'r') {
      end = to;
      break;
    }
  }
  std::fclose(maps);
  return end;
}

// Reads raw words of the crashed thread's stack, which are no objects of
// this program: the address sanitizer is told not to check them.
__attribute__((no_sanitize("address"))) void LogStackRows(uintptr_t sp) {
  constexpr int kRows = 40;
  constexpr int kWordsPerRow = 10;
  uintptr_t end = sp ? MappingEnd(sp) : 0;
  const auto* word = reinterpret_cast<const uintptr_t*>(sp);
  for (int row = 0; row < kRows && word; ++row) {
    std::string text;
    for (int column = 0; column < kWordsPerRow; ++column, ++word) {
      // Words past the end of the stack are not read.
      if (reinterpret_cast<uintptr_t>(word + 1) > end) break;
      char cell[24];
      std::snprintf(cell, sizeof(cell), "0x%0*" PRIxPTR " ", static_cast<int>(sizeof(uintptr_t) * 2), *word);
      text += cell;
    }
    if (text.empty()) break;
    CrashLog("%s\n", text.c_str());
  }
  CrashLog("\n");
}

void LogRegisters(const CONTEXT* c) {
  CrashLog("Registers: \n");
  if (!c) return;
#if defined(__x86_64__)
  CrashLog("RAX: 0x%llx\tRBX: 0x%llx\tRCX: 0x%llx\tRDX: 0x%llx\n", (unsigned long long)c->Rax,
             (unsigned long long)c->Rbx, (unsigned long long)c->Rcx, (unsigned long long)c->Rdx);
  CrashLog("RDI: 0x%llx\tRSI: 0x%llx\tRBP: 0x%llx\tRIP: 0x%llx\tRSP: 0x%llx\n", (unsigned long long)c->Rdi,
             (unsigned long long)c->Rsi, (unsigned long long)c->Rbp, (unsigned long long)c->Rip,
             (unsigned long long)c->Rsp);
  CrashLog("R8: 0x%llx\tR9: 0x%llx\tR10: 0x%llx\tR11: 0x%llx\n", (unsigned long long)c->R8,
             (unsigned long long)c->R9, (unsigned long long)c->R10, (unsigned long long)c->R11);
  CrashLog("R12: 0x%llx\tR13: 0x%llx\tR14: 0x%llx\tR15: 0x%llx\n", (unsigned long long)c->R12,
             (unsigned long long)c->R13, (unsigned long long)c->R14, (unsigned long long)c->R15);
  CrashLog("SegCS: 0x%x\tSegDS: 0x%x\tFlags: 0x%x\n", c->SegCs, c->SegDs, static_cast<unsigned>(c->EFlags));
#elif defined(__aarch64__)
  for (int i = 0; i < 29; i += 4) {
    std::string line;
    for (int j = i; j < i + 4 && j < 29; ++j) {
      char cell[40];
      std::snprintf(cell, sizeof(cell), "%sX%d: 0x%llx", j == i ? "" : "\t", j, (unsigned long long)c->X[j]);
      line += cell;
    }
    CrashLog("%s\n", line.c_str());
  }
  CrashLog("FP: 0x%llx\tLR: 0x%llx\tSP: 0x%llx\tPC: 0x%llx\tCPSR: 0x%x\n", (unsigned long long)c->Fp,
             (unsigned long long)c->Lr, (unsigned long long)c->Sp, (unsigned long long)c->Pc,
             static_cast<unsigned>(c->Cpsr));
#elif defined(__i386__)
  CrashLog("EAX: 0x%x\tEBX: 0x%x\tECX: 0x%x\tEDX: 0x%x\n", c->Eax, c->Ebx, c->Ecx, c->Edx);
  CrashLog("EDI: 0x%x\tESI: 0x%x\tEBP: 0x%x\tEIP: 0x%x\tESP: 0x%x\n", c->Edi, c->Esi, c->Ebp, c->Eip, c->Esp);
  CrashLog("SegCS: 0x%x\tSegDS: 0x%x\tFlags: 0x%x\n", c->SegCs, c->SegDs, c->EFlags);
#endif
}

uintptr_t StackPointerOf(const CONTEXT* c) {
  if (!c) return 0;
#if defined(__x86_64__)
  return c->Rsp;
#elif defined(__aarch64__)
  return c->Sp;
#elif defined(__i386__)
  return c->Esp;
#else
  return 0;
#endif
}

}  // namespace

LONG WINAPI LogExceptionInfo(EXCEPTION_POINTERS* pointers) {
  LogSetCrashMode(true);
  // The report is written even when the message budget was used up.
  GetProgramLog()->SetMaxLines(CLogFile::kUnlimited);
  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  const CONTEXT* context = pointers ? pointers->ContextRecord : nullptr;
  CrashLog("Exception Address: <0x%" PRIxPTR ">\n",
             record ? reinterpret_cast<uintptr_t>(record->ExceptionAddress) : uintptr_t{0});
  CrashLog("Exception Code: %x\n", record ? static_cast<unsigned>(record->ExceptionCode) : 0u);
  CrashLog("Stack:\n");
  LogStackRows(StackPointerOf(context));
  LogRegisters(context);
  if (CrashCallback) CrashCallback();
  return 1;
}

// --- The report process's command line --------------------------------------------------

namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string BuildCrashReportParameters(const std::string& logPath) {
  std::string parameters = kShowExceptionSwitch;
  if (!logPath.empty()) parameters += " " + platform::QuoteArgument(logPath, true);
  return parameters;
}

std::string GetCrashReportLogPath(const char* commandLine, const std::string& fallback) {
  if (!commandLine) return fallback;
  std::vector<std::string> arguments = platform::SplitCommandLine(commandLine);
  for (size_t i = 1; i + 1 < arguments.size(); ++i) {
    if (!EqualsNoCase(arguments[i], kShowExceptionSwitch)) continue;
    const std::string& path = arguments[i + 1];
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && EqualsNoCase(name.substr(name.size() - 4), ".log")) return path;
    LogMessage(GetProgramLog(), "Crash report: \"%s\" is not a log file; the default log is attached\n",
               path.c_str());
    return fallback;
  }
  return fallback;
}
