// The program log: a text file with a time stamp at the start of every line,
// which the user's programs append to together, and beside it an in-memory
// copy of everything logged during the run.
//
//   CLog, CLogFile, CExternLog     the log sinks
//   LogMessage                     printf-style entry point (stamps, then writes)
//   InsertLogTimestamps            the stamping rule
//   GetProgramLog, GetExternLog,
//   OpenLogFile, LogEarlyLayerLines  the process-wide logs, the program log's
//                                  file and the layer's lines from before it
//   FormatMessageRing              ten rotating format buffers
//   GetLogFilePath, GetBuildArchitecture,
//   WriteLogHeader                 where the log goes and its first lines
//   LogLineWithoutWaiting          a line from a thread that must not wait
//   LogSetCrashMode                what the crash handler switches on
//
// Every operation (but the crash path's signal-safe writes and
// LogLineWithoutWaiting) takes one process-wide lock around formatting,
// stamping and writing, so the main thread and the sound threads may log at
// once. Once the crash handler has called LogSetCrashMode(true), log calls
// only try the lock: a message that cannot get it goes to standard error
// instead of waiting on a thread that may never let go.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class CLog {
 public:
  virtual bool Write(const char* text) = 0;  // appends as given, no stamp
  virtual bool Close() { return true; }
  virtual std::string GetText() { return std::string(); }
  virtual std::string GetName();

  // True when the next message begins a new line and gets a time stamp.
  bool IsAtLineStart() const { return m_bLineStart; }
  void SetAtLineStart(bool atLineStart) { m_bLineStart = atLineStart; }

 protected:
  ~CLog() = default;  // logs are never deleted through the interface

  std::string m_strName;
  bool m_bLineStart = true;
};

class CLogFile : public CLog {
 public:
  // The warning written when the message budget runs out.
  static constexpr const char* kBudgetWarning = "WARNING! Maximum lines count was reached. Logging was suspended.\n";
  static constexpr int32_t kUnlimited = -1;

  CLogFile();
  ~CLogFile();
  CLogFile(const CLogFile&) = delete;
  CLogFile& operator=(const CLogFile&) = delete;

  // Appends to the in-memory text and, while a file is open, to the file
  // (flushed), there a whole line at a time. While the budget is 0 the last ten messages are held instead.
  bool Write(const char* text) override;
  // Closes the file for messages; later ones reach the in-memory text only.
  // The crash path's copy still reads this run's part of the file until the
  // log opens a file again.
  bool Close() override;
  std::string GetText() override;
  // Sets the message budget (-1 unlimited, 0 suspended). -1 also writes out
  // the held messages, oldest first (in crash mode without allocating).
  virtual void SetMaxLines(int32_t count);

  // Opens path as this log's file, for appending (created when missing;
  // each message is written whole at the file's end, so programs sharing
  // the file keep each other's lines), and names the log after its full
  // path. A file larger than kStartAnewSize is started anew first; a program
  // writing to it meanwhile loses no line (its lines go on in the new file).
  // A symbolic link or anything but a regular file at path is refused.
  // False when the file cannot be opened; the log goes on in memory.
  bool Open(const char* path);
  bool IsOpen();

  // The size above which Open starts the file anew: the file holds this
  // much of earlier runs at most, besides the runs going on.
  static constexpr uint64_t kStartAnewSize = 512 * 1024;

  // The crash path's copy of this run's part of the file: from where this
  // log's lines began (the start of a file another program started anew
  // since) to the end, into a file at path. Async-signal-safe and without
  // allocation. After Close, the copy is made from the closed file. False
  // without a file or when the copy could not be made.
  bool CopyRunSignalSafe(const char* path);

  // The crash path's write: async-signal-safe and without allocation. The
  // bytes go straight to the log's file (standard error when none is open)
  // and, when nobody is inside the log and the in-memory copy has room left,
  // to that copy as well. The budget is not counted.
  void WriteSignalSafe(const char* text, size_t length);

  // Room the in-memory copy always keeps free for the crash path's lines
  // (the text filter's report of 40 stack rows and the registers fits).
  static constexpr size_t kCrashReserve = 16384;

 private:
  void Append(const std::string& text);  // text and file, under the lock
  // write(2) to the file (standard error when none is open), in one call
  // unless the system writes less, and, with toCopy (the caller holds the
  // lock), into the copy's spare room.
  void WriteRaw(const char* text, size_t length, bool toCopy);
  // Whole lines to the file (under the lock): at its end under the file's
  // shared lock, following the file when another program started it anew;
  // in crash mode through WriteRaw.
  void WriteLines(const char* text, size_t length);
  // Writes the start of a line still waiting for its end (under the lock);
  // signalSafe: through WriteRaw.
  void WritePendingLine(bool signalSafe = false);

  bool m_bOpen = false;
  std::atomic<int> m_nFd{-1};  // the file, opened for appending
  std::atomic<int> m_nClosedFd{-1};  // the file Close closed, kept for the crash path's copy
  std::string m_strPath;       // where the file is, for following it
  // Where this run's lines begin in the file the log writes to.
  std::atomic<uint64_t> m_nRunStart{0};
  std::string m_strText;
  std::string m_strPendingLine;  // the file's unfinished last line
  int32_t m_nBudget = kUnlimited;
  int32_t m_nHoldCapacity = 10;
  std::deque<std::string> m_HeldMessages;
};

// A log that forwards single texts to another log.
class CExternLog : public CLogFile {
 public:
  explicit CExternLog(CLog* target) : m_pTarget(target) {}
  // Logs text (taken as text, never as a format) to the target log.
  bool Message(int level, const char* file, int line, const char* text);

 private:
  CLog* m_pTarget;
};

// Formats the message (any length), stamps it and writes it to log. Returns
// what the log's Write returned; false for a null log or format.
bool LogMessage(CLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Rewrites text with time stamps "%02u:%02u:%02u:%04u - " from time: one at
// the start when atLineStart, one after every line break that is not the
// last character. Returns the new at-line-start flag (text ends with a line
// break).
bool InsertLogTimestamps(std::string& text, const SYSTEMTIME& time, bool atLineStart);

// The process-wide logs, built before main and usable until the process
// ends. The platform layer's own diagnostics are routed into the program log.
CLogFile* GetProgramLog();
CExternLog* GetExternLog();

// Opens the program log's file (see CLogFile::Open).
bool OpenLogFile(const char* path);

// Writes into the program log's file, once it is open, the platform layer's
// lines that were logged before (a damaged registry hive is met by the first
// registry reads, which come before the file is opened); each line once.
void LogEarlyLayerLines();

// Formats into the next of ten rotating 15,000-byte buffers (at most 14,996
// characters) and returns it.
char* FormatMessageRing(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log file for the values "DisableLogging" and "LogsRootDir": empty when
// DisableLogging is exactly "1"; else LogsRootDir (or systemDir when it is
// empty), a separator unless it already ends with '/' or '\', productName and
// ".log". Also empty when both folders are empty.
std::string GetLogFilePath(const std::string& disableLogging, const std::string& logsRootDir,
                           const std::string& systemDir, const std::string& productName);

// The architecture this program was built for, as the log header names it.
const char* GetBuildArchitecture();

// The three header lines: "<display name> <version> (<date> <time>)", the
// architecture and the build hash.
void WriteLogHeader(CLog* log, const char* displayName, const char* version, const char* buildDate,
                    const char* buildTime, const char* buildHash);

// Writes one line, stamped with the local time, straight to the program
// log's file (standard error when it has none) without waiting on any lock
// of the log: for threads that must not block while the rest of the program
// may be stuck (the termination watcher's last line). The in-memory copy
// gets the line only when nobody is inside the log.
void LogLineWithoutWaiting(const char* line);

// While on, log calls only try the lock (see the top of this file). The crash
// handler switches it on and never off.
void LogSetCrashMode(bool on);
