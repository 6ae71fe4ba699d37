// Processes: starting programs, waiting for them, ending them, the process
// list, the command line and environment of this process.
//
// Sections: constants and types, creation and control, the process list,
// command-line helpers.
//
// Programs are started with an argument vector (posix_spawn), never through
// a shell: the command line is split by the platform's rules for
// CommandLineToArgv, so blanks and shell characters in arguments are plain
// text. A program named without a folder is looked for in the install
// folder first, then on PATH (never in the working folder); ".exe" is
// appended when the name has no extension and nothing matched without it.
#pragma once

#include "win32/base.h"

#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Constants and types
// ---------------------------------------------------------------------------

#ifndef STILL_ACTIVE
#define STILL_ACTIVE ((DWORD)259L)
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000L
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#endif
#define PROCESS_TERMINATE 0x0001
#define PROCESS_CREATE_THREAD 0x0002
#define PROCESS_VM_READ 0x0010
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)

// Creation flags: accepted; the child always runs at once and without a
// console of its own.
#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004
#endif
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000

#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESIZE 0x00000002
#define STARTF_USEPOSITION 0x00000004
#define STARTF_USESTDHANDLES 0x00000100
#ifndef SW_HIDE
#define SW_HIDE 0
#endif
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;
typedef STARTUPINFOA STARTUPINFO;
typedef LPSTARTUPINFOA LPSTARTUPINFO;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

#define TH32CS_SNAPHEAPLIST 0x00000001
#define TH32CS_SNAPPROCESS 0x00000002
#define TH32CS_SNAPTHREAD 0x00000004
#define TH32CS_SNAPMODULE 0x00000008
#define TH32CS_SNAPALL (TH32CS_SNAPHEAPLIST | TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE)

typedef struct tagPROCESSENTRY32 {
  DWORD dwSize;  // set by the caller to sizeof(PROCESSENTRY32)
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];  // the executable's file name, without folder
} PROCESSENTRY32, *PPROCESSENTRY32, *LPPROCESSENTRY32;

// ---------------------------------------------------------------------------
// Creation and control
// ---------------------------------------------------------------------------

// lpApplicationName: the program (its command line then comes from
// lpCommandLine, whose first token is passed as argv[0]); null: the first
// token of lpCommandLine names the program. lpEnvironment: null or an ANSI
// block "A=B\0C=D\0\0". lpCurrentDirectory: null or the child's working
// folder. STARTF_USESTDHANDLES with file handles redirects the child's
// standard streams. The child starts with no signal blocked and every
// signal's default handling, but SIGHUP stays ignored when this process
// ignores it (started under nohup). hProcess is signalled when the child
// ends, and so is hThread (the child's main thread); close both.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
#define CreateProcess CreateProcessA

// STILL_ACTIVE while running; then the exit status, the code given to
// TerminateProcess, or 128 + the signal that ended it. Processes that are not
// children of this one report 0 once gone (their status is not ours to read).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Kills the process (SIGKILL); its exit code becomes uExitCode. The current
// process pseudo handle ends this process.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// Fails with ERROR_INVALID_PARAMETER when no such process exists.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
HANDLE GetCurrentProcess();  // pseudo handle
DWORD GetCurrentProcessId();
DWORD GetProcessId(HANDLE Process);
// Flushes the C streams and ends the process at once (no static destructors,
// which other threads might still be using).
[[noreturn]] void ExitProcess(UINT uExitCode);

// This process's command line: argv[0] always in quotes, the other arguments
// quoted where they need it, so that splitting it again gives argv back.
LPSTR GetCommandLineA();
#define GetCommandLine GetCommandLineA

typedef CHAR* LPCH;
// A copy of this process's environment as an ANSI block "A=B\0C=D\0\0" (an
// empty one is a lone "\0"); free it with FreeEnvironmentStringsA.
LPCH GetEnvironmentStringsA();
BOOL FreeEnvironmentStringsA(LPCH penv);

// ---------------------------------------------------------------------------
// The process list (from /proc)
// ---------------------------------------------------------------------------

// TH32CS_SNAPPROCESS (or TH32CS_SNAPALL) lists every process; other kinds
// are empty. Close the snapshot with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
// lppe->dwSize must be at least sizeof(PROCESSENTRY32) (else
// ERROR_BAD_LENGTH); FALSE with ERROR_NO_MORE_FILES after the last entry.
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);

// ---------------------------------------------------------------------------
// Command-line helpers
// ---------------------------------------------------------------------------

namespace platform {

// Splits a command line by the platform's rules: the program token ends at
// the closing quote or the first blank; in the other tokens 2n backslashes
// before a quote give n backslashes and toggle quoting, 2n+1 give n and a
// literal quote, "" inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const char* commandLine);

// The reverse: quotes an argument when it is empty or holds blanks or
// quotes (always, when force is set), escaping as SplitCommandLine expects.
std::string QuoteArgument(const std::string& argument, bool force = false);
std::string BuildCommandLine(const std::vector<std::string>& argv);

// True when path (as written) is a regular file this user may run.
bool IsExecutableFile(const std::string& path);

}  // namespace platform

namespace platform {
// True when the process belongs to this user and runs the same executable
// file as this process (the same device and inode), so it is another copy of
// this program and not merely one with a similar name.
bool ProcessRunsSameExecutable(DWORD processId);
// True when the process has a handle of the named mutex of this user's
// runtime folder open (named objects are per runtime folder: another login
// session's mutex of the same name is another object).
bool ProcessHoldsNamedMutex(DWORD processId, const char* mutexName);
}  // namespace platform
