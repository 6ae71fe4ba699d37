// The program log.
//
// Sections: the lock, stamping, CLog/CLogFile/CExternLog, LogMessage, the
// process-wide logs, the log file's place and header, the message ring.
#include "Log.h"

#include "platform/log.h"
#include "platform/shared_log_file.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>
#include <new>

// ---------------------------------------------------------------------------
// The lock
// ---------------------------------------------------------------------------

// One process-wide lock covers formatting, stamping and writing. A thread
// that already holds it (LogMessage calling Write) goes on without locking
// again. In crash mode the lock is only tried, and a thread that is already
// inside the log (it may have faulted there) counts as not getting it.

namespace {

std::mutex g_LogMutex;
thread_local int t_nLogDepth = 0;
// Set while LogMessage, holding the lock, hands its text to the sink: the
// sink's own lock then counts as held, also in crash mode.
thread_local bool t_bHandOff = false;
std::atomic<bool> g_bCrashMode{false};

class LogLock {
 public:
  LogLock() {
    if (g_bCrashMode.load(std::memory_order_relaxed)) {
      if (t_nLogDepth > 0) {
        if (!t_bHandOff) return;
      } else if (!g_LogMutex.try_lock()) {
        return;
      } else {
        m_bOwner = true;
      }
    } else if (t_nLogDepth == 0) {
      g_LogMutex.lock();
      m_bOwner = true;
    }
    m_bHeld = true;
    ++t_nLogDepth;
  }
  ~LogLock() {
    if (!m_bHeld) return;
    --t_nLogDepth;
    if (m_bOwner) g_LogMutex.unlock();
  }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

  bool Held() const { return m_bHeld; }

 private:
  bool m_bHeld = false;
  bool m_bOwner = false;
};

// Where a message goes when the lock cannot be had in crash mode.
void WriteUnlocked(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return std::string(format);  // a broken format is logged as written
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stamping
// ---------------------------------------------------------------------------

bool InsertLogTimestamps(std::string& text, const SYSTEMTIME& time, bool atLineStart) {
  char stamp[48];
  int n = std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u:%04u - ", unsigned(time.wHour), unsigned(time.wMinute),
                        unsigned(time.wSecond), unsigned(time.wMilliseconds));
  const std::string_view stampText(stamp, n > 0 ? static_cast<size_t>(n) : 0);

  std::string out;
  out.reserve(text.size() + stampText.size() * 2);
  if (atLineStart) out += stampText;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos && lf + 1 < text.size(); lf = text.find('\n', start)) {
    out.append(text, start, lf + 1 - start);
    out += stampText;
    start = lf + 1;
  }
  out.append(text, start, std::string::npos);
  text.swap(out);
  return !text.empty() && text.back() == '\n';
}

// ---------------------------------------------------------------------------
// CLog, CLogFile, CExternLog
// ---------------------------------------------------------------------------

std::string CLog::GetName() {
  LogLock lock;
  return m_strName;
}

CLogFile::CLogFile() { m_strText.reserve(kCrashReserve); }

CLogFile::~CLogFile() {
  WritePendingLine();
  platform::CloseSharedLogFile(m_nFd.exchange(-1));
  platform::CloseSharedLogFile(m_nClosedFd.exchange(-1));
}

void CLogFile::Append(const std::string& text) {
  m_strText += text;
  // Keep room for a crash line, which may not allocate.
  if (m_strText.capacity() - m_strText.size() < kCrashReserve)
    m_strText.reserve(std::max(m_strText.size() * 2, m_strText.size() + 2 * kCrashReserve));
  if (!m_bOpen) return;
  // Only whole lines go to the file, each in one write: a line logged in
  // parts would otherwise take in another program's lines written to the
  // same file meanwhile. The start of an unfinished line waits here.
  const size_t end = text.rfind('\n');
  if (end == std::string::npos) {
    m_strPendingLine += text;
    return;
  }
  if (m_strPendingLine.empty()) {
    WriteLines(text.data(), end + 1);
  } else {
    m_strPendingLine.append(text, 0, end + 1);
    WriteLines(m_strPendingLine.data(), m_strPendingLine.size());
  }
  m_strPendingLine.assign(text, end + 1, std::string::npos);
}

void CLogFile::WritePendingLine(bool signalSafe) {
  if (m_strPendingLine.empty()) return;
  if (signalSafe) {
    WriteRaw(m_strPendingLine.data(), m_strPendingLine.size(), false);
  } else {
    WriteLines(m_strPendingLine.data(), m_strPendingLine.size());
  }
  m_strPendingLine.clear();
}

void CLogFile::WriteLines(const char* text, size_t length) {
  const int fd = m_nFd.load(std::memory_order_relaxed);
  // The crash path waits on nothing, not even another program's lock.
  if (fd < 0 || g_bCrashMode.load(std::memory_order_relaxed)) {
    WriteRaw(text, length, false);
    return;
  }
  bool followed = false;
  platform::AppendToSharedLogFile(fd, m_strPath.c_str(), text, length, followed);
  // Everything in a file started anew belongs to this run's time.
  if (followed) m_nRunStart.store(0);
}

bool CLogFile::Write(const char* text) {
  if (text == nullptr) return false;
  LogLock lock;
  if (!lock.Held()) {
    WriteUnlocked(text);
    return false;
  }
  if (m_nBudget != 0) {
    Append(text);
    if (m_nBudget > 0 && --m_nBudget == 0) Append(kBudgetWarning);
  } else if (m_nHoldCapacity > 0) {
    while (m_HeldMessages.size() >= static_cast<size_t>(m_nHoldCapacity)) m_HeldMessages.pop_front();
    m_HeldMessages.emplace_back(text);
  }
  return true;
}

bool CLogFile::Close() {
  LogLock lock;
  if (!lock.Held()) return false;
  WritePendingLine();
  // Kept open for the crash path's copy of this run, which a crash later in
  // the program's end still needs; kept before it is taken from the writes,
  // so that a crash in between finds one of the two.
  const int fd = m_nFd.load();
  if (fd >= 0) {
    platform::CloseSharedLogFile(m_nClosedFd.exchange(fd));
    m_nFd.store(-1);
  }
  m_bOpen = false;
  return true;
}

std::string CLogFile::GetText() {
  LogLock lock;
  if (!lock.Held()) return std::string();
  return m_strText;
}

void CLogFile::SetMaxLines(int32_t count) {
  LogLock lock;
  if (!lock.Held()) return;
  m_nBudget = count;
  if (count != kUnlimited) return;
  if (g_bCrashMode.load(std::memory_order_relaxed)) {
    // The crash path may run inside the allocator or stdio: the held
    // messages go out the way the crash line does and stay where they are.
    for (const std::string& held : m_HeldMessages) WriteRaw(held.data(), held.size(), true);
    return;
  }
  for (const std::string& held : m_HeldMessages) Append(held);
  m_HeldMessages.clear();
}

bool CLogFile::Open(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::string resolved = platform::ResolvePath(path);
  // Appended to: another program of the user (the wallpaper beside a
  // screensaver) may be writing to the same file, and every write lands
  // whole at its end. A file grown over the size is started anew, under the
  // file's lock, so that such a program loses no line. A symbolic link at
  // the log's place is not followed, and only a regular file is taken.
  platform::SharedLogFile file = platform::OpenSharedLogFile(resolved.c_str(), kStartAnewSize);
  if (file.fd < 0) {
    std::fprintf(stderr, "Can't open log file %s: %s\n", resolved.c_str(), file.error.c_str());
    return false;
  }
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(resolved, ec);

  LogLock lock;
  if (!lock.Held()) {
    platform::CloseSharedLogFile(file.fd);
    return false;
  }
  if (m_bOpen) WritePendingLine();  // into the file it was begun in
  m_strPendingLine.clear();
  m_nRunStart.store(file.start);
  platform::CloseSharedLogFile(m_nFd.exchange(file.fd));
  platform::CloseSharedLogFile(m_nClosedFd.exchange(-1));
  m_bOpen = true;
  m_strName = ec ? resolved : full.lexically_normal().string();
  m_strPath = m_strName;
  return true;
}

bool CLogFile::CopyRunSignalSafe(const char* path) {
  const int fd = m_nFd.load();
  return platform::CopySharedLogFileTail(fd >= 0 ? fd : m_nClosedFd.load(), m_nRunStart.load(), path);
}

void CLogFile::WriteRaw(const char* text, size_t length, bool toCopy) {
  platform::WriteLogFileRaw(m_nFd.load(std::memory_order_relaxed), text, length);
  if (toCopy && m_strText.capacity() - m_strText.size() >= length) m_strText.append(text, length);
}

void CLogFile::WriteSignalSafe(const char* text, size_t length) {
  if (!text) return;
  // A thread inside the log (perhaps the crashed one) may be changing the
  // copy; so may one holding the lock. The file gets the bytes regardless.
  const bool locked = t_nLogDepth == 0 && g_LogMutex.try_lock();
  if (locked) WritePendingLine(true);  // no allocation: it only writes and empties
  WriteRaw(text, length, locked);
  if (locked) g_LogMutex.unlock();
}

bool CLogFile::IsOpen() {
  LogLock lock;
  return m_bOpen;
}

bool CExternLog::Message(int, const char*, int, const char* text) {
  if (m_pTarget == nullptr || text == nullptr) return false;
  return LogMessage(m_pTarget, "%s", text);
}

// ---------------------------------------------------------------------------
// LogMessage
// ---------------------------------------------------------------------------

bool LogMessage(CLog* log, const char* format, ...) {
  if (log == nullptr || format == nullptr) return false;
  LogLock lock;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);

  SYSTEMTIME now;
  GetLocalTime(&now);
  if (!lock.Held()) {
    InsertLogTimestamps(text, now, true);
    WriteUnlocked(text.c_str());
    return false;
  }
  log->SetAtLineStart(InsertLogTimestamps(text, now, log->IsAtLineStart()));
  t_bHandOff = true;
  bool written = log->Write(text.c_str());
  t_bHandOff = false;
  return written;
}

// ---------------------------------------------------------------------------
// The process-wide logs
// ---------------------------------------------------------------------------

// They live in static storage and are never destroyed, so code that runs
// before main or in the exit routines of other objects can always log. An
// exit routine closes the file; later messages reach the in-memory text.

namespace {

alignas(CExternLog) unsigned char g_ExternLogStorage[sizeof(CExternLog)];
alignas(CLogFile) unsigned char g_ProgramLogStorage[sizeof(CLogFile)];

// The layer's lines logged while the program log had no file, kept for the
// file (the first registry reads of a run come before it is opened).
constexpr size_t kMaxEarlyLayerLines = 64;
std::mutex g_EarlyLinesMutex;

std::vector<std::string>& EarlyLayerLines() {
  static auto* lines = new std::vector<std::string>();
  return *lines;
}

// The layer's own lines go into the program log, stamped. While the log has
// no file (before it is opened, or with file logging off) they are also
// shown on standard error, so that a layer failure is never silent.
void PlatformLogSink(const char* line) {
  // A layer function called from inside the log must not log into it again.
  if (t_nLogDepth > 0) {
    WriteUnlocked(line);
    return;
  }
  CLogFile* log = GetProgramLog();
  if (!log->IsOpen()) {
    WriteUnlocked(line);
    std::lock_guard<std::mutex> lock(g_EarlyLinesMutex);
    if (EarlyLayerLines().size() < kMaxEarlyLayerLines) EarlyLayerLines().emplace_back(line);
  }
  LogMessage(log, "%s", line);
}

void CloseProgramLogAtExit() { GetProgramLog()->Close(); }

struct ProgramLogs {
  CExternLog* pExtern;
  CLogFile* pProgram;
};

// The extern log, bound to the program log's address before the program log
// itself is built.
CExternLog* InitExternLog() {
  return new (g_ExternLogStorage) CExternLog(reinterpret_cast<CLogFile*>(g_ProgramLogStorage));
}

// The program log: no file, unlimited budget, closed at exit, and the
// layer's own diagnostics routed into it.
CLogFile* InitProgramLog() {
  CLogFile* program = new (g_ProgramLogStorage) CLogFile();
  std::atexit(CloseProgramLogAtExit);
  platform::SetLogSink(PlatformLogSink);
  return program;
}

const ProgramLogs& Logs() {
  static const ProgramLogs logs = [] {
    CExternLog* externLog = InitExternLog();
    CLogFile* program = InitProgramLog();
    return ProgramLogs{externLog, program};
  }();
  return logs;
}

// Built before main.
const struct ProgramLogsInit {
  ProgramLogsInit() { Logs(); }
} g_ProgramLogsInit;

}  // namespace

CLogFile* GetProgramLog() { return Logs().pProgram; }
CExternLog* GetExternLog() { return Logs().pExtern; }

bool OpenLogFile(const char* path) { return GetProgramLog()->Open(path); }

void LogEarlyLayerLines() {
  CLogFile* log = GetProgramLog();
  if (!log->IsOpen()) return;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(g_EarlyLinesMutex);
    lines.swap(EarlyLayerLines());
  }
  for (const std::string& line : lines) LogMessage(log, "%s", line.c_str());
}

void LogSetCrashMode(bool on) { g_bCrashMode.store(on); }

void LogLineWithoutWaiting(const char* line) {
  if (line == nullptr) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[512];
  const int n = std::snprintf(text, sizeof text, "%02u:%02u:%02u:%04u - %s", unsigned(now.wHour), unsigned(now.wMinute),
                              unsigned(now.wSecond), unsigned(now.wMilliseconds), line);
  if (n <= 0) return;
  GetProgramLog()->WriteSignalSafe(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

// ---------------------------------------------------------------------------
// The log file's place and header
// ---------------------------------------------------------------------------

std::string GetLogFilePath(const std::string& disableLogging, const std::string& logsRootDir,
                           const std::string& systemDir, const std::string& productName) {
  if (disableLogging == "1") return std::string();
  std::string path = logsRootDir.empty() ? systemDir : logsRootDir;
  if (path.empty()) return std::string();  // no folder: never the working folder
  if (path.back() != '/' && path.back() != '\\') path += '/';
  return path + productName + ".log";
}

const char* GetBuildArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__i386__)
  return "x86";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

void WriteLogHeader(CLog* log, const char* displayName, const char* version, const char* buildDate,
                    const char* buildTime, const char* buildHash) {
  LogMessage(log, "%s %s (%s %s)\n", displayName ? displayName : "", version ? version : "",
             buildDate ? buildDate : "", buildTime ? buildTime : "");
  LogMessage(log, "Architecture: %s\n", GetBuildArchitecture());
  LogMessage(log, "Build Hash: %s\n", buildHash ? buildHash : "");
}

// ---------------------------------------------------------------------------
// The message ring
// ---------------------------------------------------------------------------

char* FormatMessageRing(const char* format, ...) {
  constexpr size_t kBuffers = 10, kSize = 15000, kLimit = 14997;
  static char (*ring)[kSize] = new char[kBuffers][kSize]();
  static std::atomic<unsigned> next{0};
  char* buffer = ring[next.fetch_add(1) % kBuffers];
  if (format == nullptr) {
    buffer[0] = '\0';
    return buffer;
  }
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, kLimit, format, args);
  va_end(args);
  return buffer;
}
