// The crash handler.
//
// Sections: callback slots and installation, the dump filter, the text
// filter, the report process's command line.
#include "CrashHandler.h"

#include <platform/minidump.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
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

// --- A process started from a crash ----------------------------------------------------

namespace {

constexpr size_t kCrashProcessTextBytes = 32 * 1024;
constexpr size_t kCrashProcessMaxArguments = 15;

// Filled before any crash, read by the filter: ready is cleared while the
// texts change.
std::atomic<bool> g_crashProcessReady{false};
char g_crashProcessText[kCrashProcessTextBytes];
char g_crashProcessProgram[kCrashProcessTextBytes];
char* g_crashProcessArguments[kCrashProcessMaxArguments + 1];

}  // namespace

bool PrepareCrashProcess(const std::string& program, const std::vector<std::string>& arguments) {
  g_crashProcessReady.store(false);
  size_t bytes = 0;
  for (const std::string& argument : arguments) bytes += argument.size() + 1;
  if (program.empty() || arguments.empty() || arguments.size() > kCrashProcessMaxArguments ||
      bytes > kCrashProcessTextBytes || program.size() + 1 > kCrashProcessTextBytes) {
    return false;
  }
  std::memcpy(g_crashProcessProgram, program.c_str(), program.size() + 1);
  char* at = g_crashProcessText;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::memcpy(at, arguments[i].c_str(), arguments[i].size() + 1);
    g_crashProcessArguments[i] = at;
    at += arguments[i].size() + 1;
  }
  g_crashProcessArguments[arguments.size()] = nullptr;
  g_crashProcessReady.store(true);
  return true;
}

bool StartCrashProcess() {
  if (!g_crashProcessReady.load()) return false;
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return false;
  // _Fork runs no fork handlers: the C library's take the allocator's locks,
  // which the crashed thread may hold.
  const pid_t child = _Fork();
  if (child < 0) {
    close(status[0]);
    close(status[1]);
    return false;
  }
  if (child == 0) {
    close(status[0]);
    // The crashed thread's mask (it is inside a signal handler) would carry
    // over into the new program: it starts with none blocked. Signals with
    // handlers are reset by execve. A raw call: nothing in between.
    const unsigned long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    execve(g_crashProcessProgram, g_crashProcessArguments, environ);
    const int error = errno;
    ssize_t ignored = write(status[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(status[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(status[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(status[0]);
  if (got != static_cast<ssize_t>(sizeof error)) return true;  // the pipe closed at execve
  waitpid(child, nullptr, 0);
  return false;
}

std::string GetCrashDumpPath() {
  char folder[MAX_PATH + 1] = "";
  DWORD length = GetTempPathA(sizeof(folder), folder);
  if (length == 0 || length >= sizeof(folder)) return "./minidump.dmp";
  return std::string(folder) + "minidump.dmp";
}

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

// Sends the crash line to the program log (straight to its file, nothing
// waits) and clears it for the next one.
void EmitCrashLine(CSignalSafeLine& line) {
  CLogFile* log = GetProgramLog();
  log->SetAtLineStart(line.Length() > 0 && line.Data()[line.Length() - 1] == '\n');
  log->WriteSignalSafe(line.Data(), line.Length());
  line.Clear();
  if (log->IsAtLineStart()) line.Stamp();
}

// Stack words from the stack pointer upwards, read through the kernel: the
// read stops cleanly where the thread's stack mapping ends instead of
// faulting again, and needs neither the allocator nor stdio.
constexpr int kStackRows = 40;
constexpr int kStackWordsPerRow = 10;
uintptr_t g_StackWords[kStackRows * kStackWordsPerRow];

size_t ReadStackWords(uintptr_t sp) {
  if (!sp) return 0;
  iovec local{g_StackWords, sizeof(g_StackWords)};
  iovec remote{reinterpret_cast<void*>(sp), sizeof(g_StackWords)};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n > 0 ? static_cast<size_t>(n) / sizeof(uintptr_t) : 0;
}

void LogStackRows(CSignalSafeLine& line, uintptr_t sp) {
  const size_t count = ReadStackWords(sp);
  for (size_t i = 0; i < count; ++i) {
    line.Text("0x");
    line.Unsigned(g_StackWords[i], 16, sizeof(uintptr_t) * 2);
    line.Text(" ");
    if ((i + 1) % kStackWordsPerRow == 0 || i + 1 == count) {
      line.Text("\n");
      EmitCrashLine(line);
    }
  }
  line.Text("\n");
  EmitCrashLine(line);
}

// One "<label>0x<hex>" cell of a register line.
void RegisterCell(CSignalSafeLine& line, const char* label, unsigned long long value) {
  line.Text(label);
  line.Text("0x");
  line.Unsigned(value, 16, 1);
}

void LogRegisters(CSignalSafeLine& line, const CONTEXT* c) {
  line.Text("Registers: \n");
  EmitCrashLine(line);
  if (!c) return;
  struct SCell {
    const char* label;  // a tab before every cell but the first of a line
    unsigned long long value;
  };
#if defined(__x86_64__)
  const SCell cells[] = {{"RAX: ", c->Rax},    {"\tRBX: ", c->Rbx}, {"\tRCX: ", c->Rcx}, {"\tRDX: ", c->Rdx},
                         {"RDI: ", c->Rdi},    {"\tRSI: ", c->Rsi}, {"\tRBP: ", c->Rbp}, {"\tRIP: ", c->Rip},
                         {"\tRSP: ", c->Rsp},  {"R8: ", c->R8},     {"\tR9: ", c->R9},   {"\tR10: ", c->R10},
                         {"\tR11: ", c->R11},  {"R12: ", c->R12},   {"\tR13: ", c->R13}, {"\tR14: ", c->R14},
                         {"\tR15: ", c->R15},  {"SegCS: ", c->SegCs}, {"\tSegDS: ", c->SegDs},
                         {"\tFlags: ", c->EFlags}};
#elif defined(__aarch64__)
  static const char* const kNames[] = {"X0: ",      "\tX1: ",  "\tX2: ",  "\tX3: ",  "X4: ",      "\tX5: ",
                                       "\tX6: ",    "\tX7: ",  "X8: ",      "\tX9: ",  "\tX10: ", "\tX11: ",
                                       "X12: ",     "\tX13: ", "\tX14: ", "\tX15: ", "X16: ",     "\tX17: ",
                                       "\tX18: ",   "\tX19: ", "X20: ",     "\tX21: ", "\tX22: ", "\tX23: ",
                                       "X24: ",     "\tX25: ", "\tX26: ", "\tX27: ", "X28: "};
  SCell cells[29 + 5];
  for (int i = 0; i < 29; ++i) cells[i] = {kNames[i], c->X[i]};
  cells[29] = {"FP: ", c->Fp};
  cells[30] = {"\tLR: ", c->Lr};
  cells[31] = {"\tSP: ", c->Sp};
  cells[32] = {"\tPC: ", c->Pc};
  cells[33] = {"\tCPSR: ", c->Cpsr};
#elif defined(__i386__)
  const SCell cells[] = {{"EAX: ", c->Eax},   {"\tEBX: ", c->Ebx},   {"\tECX: ", c->Ecx},    {"\tEDX: ", c->Edx},
                         {"EDI: ", c->Edi},   {"\tESI: ", c->Esi},   {"\tEBP: ", c->Ebp},    {"\tEIP: ", c->Eip},
                         {"\tESP: ", c->Esp}, {"SegCS: ", c->SegCs}, {"\tSegDS: ", c->SegDs}, {"\tFlags: ", c->EFlags}};
#else
  const SCell cells[] = {{"", 0}};
  return;
#endif
  const size_t count = sizeof(cells) / sizeof(cells[0]);
  for (size_t i = 0; i < count; ++i) {
    RegisterCell(line, cells[i].label, cells[i].value);
    if (i + 1 == count || cells[i + 1].label[0] != '\t') {
      line.Text("\n");
      EmitCrashLine(line);
    }
  }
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

// Like the dump filter's line, every line of the report is built in the
// buffer reserved before any crash and written with write(2): the crashed
// thread may hold the log's lock or be inside the allocator or stdio.
LONG WINAPI LogExceptionInfo(EXCEPTION_POINTERS* pointers) {
  LogSetCrashMode(true);
  // The report is written even when the message budget was used up.
  GetProgramLog()->SetMaxLines(CLogFile::kUnlimited);
  const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
  const CONTEXT* context = pointers ? pointers->ContextRecord : nullptr;
  CSignalSafeLine& line = g_CrashLine;
  line.Clear();
  if (GetProgramLog()->IsAtLineStart()) line.Stamp();
  line.Text("Exception Address: <0x");
  line.Unsigned(record ? reinterpret_cast<uintptr_t>(record->ExceptionAddress) : 0u, 16, 1);
  line.Text(">\n");
  EmitCrashLine(line);
  line.Text("Exception Code: ");
  line.Unsigned(record ? static_cast<unsigned>(record->ExceptionCode) : 0u, 16, 1);
  line.Text("\n");
  EmitCrashLine(line);
  line.Text("Stack:\n");
  EmitCrashLine(line);
  LogStackRows(line, StackPointerOf(context));
  LogRegisters(line, context);
  if (CrashCallback) CrashCallback();
  return 1;
}

// --- The crash path's test ----------------------------------------------------------------

namespace {

// No code is ever mapped in the first page.
volatile uintptr_t g_NoCodeAddress = 16;

// The sanitizers' check of a call's target would read the address first.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
__attribute__((noinline)) void CallToNoCode() { reinterpret_cast<void (*)()>(g_NoCodeAddress)(); }

DWORD WINAPI CallToNoCodeThread(LPVOID) {
  CallToNoCode();
  return 0;
}

}  // namespace

void CrashIfTestAsks() {
  const char* where = std::getenv("BQ_TEST_CRASH");
  if (!where) return;
  if (std::strcmp(where, "main") == 0) {
    LogMessage(GetProgramLog(), "Crash test: a call to an address without code on the main thread\n");
    CallToNoCode();
  } else if (std::strcmp(where, "thread") == 0) {
    LogMessage(GetProgramLog(), "Crash test: a call to an address without code on a thread of its own\n");
    if (HANDLE thread = CreateThread(nullptr, 0, CallToNoCodeThread, nullptr, 0, nullptr)) CloseHandle(thread);
  }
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
  // With or without the program's own path first: the renderer's entry
  // hands on only the arguments after it.
  std::vector<std::string> arguments = platform::SplitCommandLine(commandLine);
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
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
