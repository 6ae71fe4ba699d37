// The crash handler: an unhandled exception (on Linux a fatal signal) writes
// a small dump file, one log line, and hands over to the application's crash
// callback, which decides whether the user is offered an error-report mail.
//
//   CrashCallback, ReportSentCallback     the application's two callback slots
//   InstallCrashHandler                   error mode and WriteMiniDump as the filter
//   PrepareCrashProcess,
//   StartCrashProcess                     a process started from the filter
//   WriteMiniDump, LogExceptionInfo       the two filters
//   GetCrashDumpPath                      where the dump goes
//   CrashIfTestAsks                       the crash path's test in the real program
//   BuildCrashReportParameters,
//   GetCrashReportLogPath                 how the report process learns the crashed run's log
//
// The dump ("minidump.dmp" in the private temporary folder, created afresh
// with no-follow and mode 0600) is the dump layer's text format: signal,
// faulting address, registers, backtrace, stack words and the module map; no
// memory image. The filters run on the faulting thread, on the alternate
// signal stack, while other threads may still run: inside the signal
// handler. Everything they do is async-signal-safe (no allocation, no wait
// for a lock, no stdio), since the crashed code may hold the allocator's
// lock, the log's or the registry's; whatever needs more is prepared before
// any crash.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <string>
#include <vector>

// Process-wide callback slots, empty until the application sets them.
using CrashCallbackFunction = void (*)();
// Called by the filters after their own work, inside the signal handler:
// it must make async-signal-safe calls only.
extern CrashCallbackFunction CrashCallback;
// Called by the error-report mail when the user chose to send.
extern CrashCallbackFunction ReportSentCallback;

// SetErrorMode(SEM_NOGPFAULTERRORBOX) and WriteMiniDump as the unhandled-
// exception filter. The application sets the callback slots itself.
void InstallCrashHandler();

// The unhandled-exception filter: writes the dump, logs one line, calls the
// crash callback. EXCEPTION_EXECUTE_HANDLER when the dump was written, else
// EXCEPTION_CONTINUE_SEARCH (reached only when the callback returns).
LONG WINAPI WriteMiniDump(EXCEPTION_POINTERS* pointers);

// The text variant: the exception, stack words and registers into the
// program log, then the crash callback. Returns 1.
LONG WINAPI LogExceptionInfo(EXCEPTION_POINTERS* pointers);

// A process that a crash callback starts: program and arguments (the first
// is the program's own name, as argv[0]) are kept in memory reserved here,
// before any crash. Replaces an earlier preparation; false (nothing
// prepared) when the texts do not fit in 32 KiB or exceed 15 arguments.
bool PrepareCrashProcess(const std::string& program, const std::vector<std::string>& arguments);

// Starts the prepared process with this process's environment, without a
// blocked or ignored signal of the crashed thread; true once the program
// runs (false when nothing is prepared or it could not be started).
// Async-signal-safe: a fork without the fork handlers (which take the
// allocator's locks), execve, and a close-on-exec pipe that tells whether
// execve succeeded.
bool StartCrashProcess();

// The crash path's test in the real program, once its first frame is drawn:
// with BQ_TEST_CRASH set to "main" it jumps to an address without code, as
// a call through a freed object does; with "thread" a thread of its own does
// that while the caller goes on. Anything else (or nothing) does nothing.
void CrashIfTestAsks();

// The temporary folder followed by "minidump.dmp" ("./minidump.dmp" when
// there is none).
std::string GetCrashDumpPath();

// The switch that makes the renderer offer the report instead of running.
constexpr const char* kShowExceptionSwitch = "/SHOWEXCEPTION";

// The report process's parameters: the switch, then the crashed run's log
// path as one argument (left out when empty).
std::string BuildCrashReportParameters(const std::string& logPath);

// The log path that follows the switch on a command line (with or without
// the program's path in front); fallback when there
// is none or when it does not name a ".log" file (the report never attaches
// any other file that a command line names).
std::string GetCrashReportLogPath(const char* commandLine, const std::string& fallback);
