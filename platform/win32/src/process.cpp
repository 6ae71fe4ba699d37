// Processes over posix_spawn, waitpid and /proc.
//
// Sections: command lines, process records, creation, control, the process
// list.
#include "platform/signal_stack.h"
#include "win32/process.h"

#include "kernel_object.h"
#include "kernel_paths.h"
#include "platform/log.h"
#include "platform/software_rasteriser.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/thread.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <thread>

namespace platform {

// ---------------------------------------------------------------------------
// Command lines
// ---------------------------------------------------------------------------

std::vector<std::string> SplitCommandLine(const char* commandLine) {
  std::vector<std::string> args;
  if (!commandLine) return args;
  const char* p = commandLine;
  while (*p == ' ' || *p == '\t') ++p;
  if (!*p) return args;

  // The program token: no escapes, quotes only group.
  std::string program;
  bool quoted = false;
  for (; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (*p == ' ' || *p == '\t')) break;
    program.push_back(*p);
  }
  args.push_back(program);

  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    quoted = false;
    while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
      if (*p == '\\') {
        size_t backslashes = 0;
        while (*p == '\\') {
          ++backslashes;
          ++p;
        }
        if (*p == '"') {
          arg.append(backslashes / 2, '\\');
          if (backslashes % 2) {
            arg.push_back('"');
            ++p;
          }
        } else {
          arg.append(backslashes, '\\');
        }
        continue;
      }
      if (*p == '"') {
        if (quoted && p[1] == '"') {
          arg.push_back('"');
          p += 2;
          continue;
        }
        quoted = !quoted;
        ++p;
        continue;
      }
      arg.push_back(*p++);
    }
    args.push_back(arg);
  }
  return args;
}

std::string QuoteArgument(const std::string& argument, bool force) {
  if (!force && !argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string BuildCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line.push_back(' ');
    // The program token has no escapes: only quotes around it.
    line += i == 0 ? "\"" + argv[0] + "\"" : QuoteArgument(argv[i]);
  }
  return line;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace platform

namespace {

using namespace platform::kernel;

// ---------------------------------------------------------------------------
// Process records
// ---------------------------------------------------------------------------

// One record per process this one knows, shared by all its handles. Fields
// are guarded by WaitLock.
struct ProcessRecord {
  pid_t pid = 0;
  bool child = false;  // started by us: reaped by a waiter thread
  bool self = false;
  bool exited = false;
  DWORD exitCode = STILL_ACTIVE;
  bool terminated = false;
  DWORD terminateCode = 0;
};

// Foreign processes: gone, or a zombie, means ended.
bool ForeignProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  size_t paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z' || text[paren + 2] == 'X';
}

// With WaitLock held.
bool HasEnded(ProcessRecord& record) {
  if (record.exited || record.self) return record.exited;
  if (!record.child && ForeignProcessGone(record.pid)) {
    record.exited = true;
    record.exitCode = record.terminated ? record.terminateCode : 0;
  }
  return record.exited;
}

class ProcessObject final : public Object {
 public:
  explicit ProcessObject(std::shared_ptr<ProcessRecord> record) : record(std::move(record)) {}
  Kind GetKind() const override { return Kind::Process; }
  bool IsWaitable() const override { return true; }
  bool IsSignaled(DWORD) override { return HasEnded(*record); }
  bool NeedsPolling() const override { return !record->child && !record->self; }
  const std::shared_ptr<ProcessRecord> record;
};

// The child's main thread: ends with the process.
class ChildThreadObject final : public Object {
 public:
  explicit ChildThreadObject(std::shared_ptr<ProcessRecord> record) : record(std::move(record)) {}
  Kind GetKind() const override { return Kind::ChildThread; }
  bool IsWaitable() const override { return true; }
  bool IsSignaled(DWORD) override { return HasEnded(*record); }
  const std::shared_ptr<ProcessRecord> record;
};

std::mutex g_recordsMutex;
std::map<pid_t, std::weak_ptr<ProcessRecord>>& Records() {
  static auto* records = new std::map<pid_t, std::weak_ptr<ProcessRecord>>();
  return *records;
}

// Waits for a child in its own thread so that its end wakes every waiter at
// once and the child never stays a zombie, even when nobody keeps a handle.
void StartReaper(const std::shared_ptr<ProcessRecord>& record) {
  std::thread([record] {
    platform::EnsureSignalStack();
    int status = 0;
    pid_t got;
    while ((got = waitpid(record->pid, &status, 0)) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(WaitLock());
    record->exited = true;
    if (got < 0) {
      record->exitCode = 0;
    } else if (record->terminated) {
      record->exitCode = record->terminateCode;
    } else if (WIFEXITED(status)) {
      record->exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    } else {
      record->exitCode = 128u + static_cast<DWORD>(WTERMSIG(status));
    }
    NotifyWaitersLocked();
  }).detach();
}

std::shared_ptr<ProcessRecord> SelfRecord() {
  static auto* self = new std::shared_ptr<ProcessRecord>([] {
    auto record = std::make_shared<ProcessRecord>();
    record->pid = getpid();
    record->self = true;
    return record;
  }());
  return *self;
}

std::shared_ptr<ProcessRecord> RecordOf(HANDLE handle) {
  if (handle == CurrentProcessPseudoHandle()) return SelfRecord();
  auto object = LookupAs<ProcessObject>(handle, Kind::Process);
  return object ? object->record : nullptr;
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

bool HasExtension(const std::string& name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The program file for a name as written, or "" (error set).
std::string FindProgram(const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::string();
  }
  std::vector<std::string> candidates;
  auto addWithExe = [&](const std::string& path) {
    candidates.push_back(path);
    if (!HasExtension(path)) candidates.push_back(path + ".exe");
  };
  if (name.find_first_of("/\\") != std::string::npos) {
    std::string resolved = platform::ResolvePath(name.c_str());
    addWithExe(resolved);
    if (!HasExtension(resolved)) candidates.back() = platform::ResolvePath((name + ".exe").c_str());
  } else {
    addWithExe(platform::ResolvePath((InstallDir() + "/" + name).c_str()));
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (!dir.empty() && dir[0] == '/') addWithExe(dir + "/" + name);
    }
  }
  bool sawFile = false;
  for (const std::string& candidate : candidates) {
    if (platform::IsExecutableFile(candidate)) return candidate;
    struct stat st{};
    sawFile = sawFile || stat(candidate.c_str(), &st) == 0;
  }
  SetLastError(sawFile ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  return std::string();
}

std::vector<std::string> ParseEnvironmentBlock(const char* block) {
  std::vector<std::string> entries;
  for (const char* p = block; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
  return entries;
}

}  // namespace

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                    LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> args = platform::SplitCommandLine(lpCommandLine);
  std::string programName;
  if (lpApplicationName) {
    programName = lpApplicationName;
    if (args.empty()) args.push_back(programName);
  } else {
    if (args.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    programName = args[0];
  }
  const std::string program = FindProgram(programName);
  if (program.empty()) {
    platform::Log("CreateProcess: cannot find program \"%s\"", programName.c_str());
    return FALSE;
  }
  if (dwCreationFlags & CREATE_SUSPENDED) {
    platform::LogOnce("CreateProcess-suspended", "CreateProcess: CREATE_SUSPENDED is not supported; starting at once");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string workDir;
  if (lpCurrentDirectory && *lpCurrentDirectory) {
    workDir = platform::ResolvePath(lpCurrentDirectory);
    struct stat st{};
    if (stat(workDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      posix_spawn_file_actions_destroy(&actions);
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  }
  if (lpStartupInfo && (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES)) {
    const HANDLE std[3] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput, lpStartupInfo->hStdError};
    for (int i = 0; i < 3; ++i) {
      int fd = platform::FileDescriptorFromHandle(std[i]);
      if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, i);
    }
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A program started to outlive its terminal (nohup) passes that on: its
  // ignored SIGHUP stays ignored in the new process.
  struct sigaction hangUp {};
  if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler == SIG_IGN) sigdelset(&all, SIGHUP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The caller's block, else this process's environment as the user gave it
  // (without the layer's own settings for this process).
  std::vector<std::string> envEntries = lpEnvironment
                                            ? ParseEnvironmentBlock(static_cast<const char*>(lpEnvironment))
                                            : platform::EnvironmentForChildProcess();
  std::vector<char*> envp;
  for (std::string& e : envEntries) envp.push_back(e.data());
  envp.push_back(nullptr);
  char** environment = envp.data();

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    platform::Log("CreateProcess: cannot start %s: %s", program.c_str(), std::strerror(rc));
    SetLastError(rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }

  auto record = std::make_shared<ProcessRecord>();
  record->pid = pid;
  record->child = true;
  {
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    Records()[pid] = record;
  }
  StartReaper(record);
  lpProcessInformation->hProcess = Insert(std::make_shared<ProcessObject>(record));
  lpProcessInformation->hThread = Insert(std::make_shared<ChildThreadObject>(record));
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// ---------------------------------------------------------------------------
// Control
// ---------------------------------------------------------------------------

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto record = RecordOf(hProcess);
  if (!record) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  *lpExitCode = HasEnded(*record) ? record->exitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto record = RecordOf(hProcess);
  if (!record) return FALSE;
  if (record->self) ExitProcess(uExitCode);
  std::lock_guard<std::mutex> lock(WaitLock());
  if (HasEnded(*record)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (kill(record->pid, SIGKILL) != 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  record->terminated = true;
  record->terminateCode = uExitCode;
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  const pid_t pid = static_cast<pid_t>(dwProcessId);
  if (pid <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (pid == getpid()) return Insert(std::make_shared<ProcessObject>(SelfRecord()));
  std::shared_ptr<ProcessRecord> record;
  {
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    auto it = Records().find(pid);
    if (it != Records().end()) record = it->second.lock();
  }
  if (!record) {
    if (kill(pid, 0) != 0 && errno != EPERM) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    record = std::make_shared<ProcessRecord>();
    record->pid = pid;
  }
  return Insert(std::make_shared<ProcessObject>(record));
}

HANDLE GetCurrentProcess() { return CurrentProcessPseudoHandle(); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetProcessId(HANDLE Process) {
  auto record = RecordOf(Process);
  return record ? static_cast<DWORD>(record->pid) : 0;
}

void ExitProcess(UINT uExitCode) {
  std::fflush(nullptr);
  _exit(static_cast<int>(uExitCode));
}

LPCH GetEnvironmentStringsA() {
  size_t size = 1;
  for (char** e = environ; e && *e; ++e) size += std::strlen(*e) + 1;
  auto* block = new (std::nothrow) CHAR[size];
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  CHAR* at = block;
  for (char** e = environ; e && *e; ++e) {
    const size_t length = std::strlen(*e) + 1;
    std::memcpy(at, *e, length);
    at += length;
  }
  *at = '\0';
  return block;
}

BOOL FreeEnvironmentStringsA(LPCH penv) {
  delete[] penv;
  return TRUE;
}

LPSTR GetCommandLineA() {
  static std::string* line = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv;
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      argv.push_back(raw.substr(start, end - start));
      start = end + 1;
    }
    if (argv.empty()) argv.push_back(platform::kernel::ExecutablePath());
    return new std::string(platform::BuildCommandLine(argv));
  }();
  return line->data();
}

// ---------------------------------------------------------------------------
// The process list
// ---------------------------------------------------------------------------

namespace {

class SnapshotObject final : public Object {
 public:
  Kind GetKind() const override { return Kind::Snapshot; }
  std::vector<PROCESSENTRY32> entries;
  size_t next = 0;
};

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecutableNameOf(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  char target[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof(target) - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
      path.resize(path.size() - deleted.size());
    }
    return BaseName(path);
  }
  std::ifstream cmdline(dir + "/cmdline", std::ios::binary);
  std::string argv0;
  if (std::getline(cmdline, argv0, '\0') && !argv0.empty()) return BaseName(argv0);
  std::ifstream comm(dir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool ReadProcessEntry(pid_t pid, PROCESSENTRY32& entry) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  size_t paren = text.rfind(')');
  if (paren == std::string::npos) return false;
  // Fields after the name: state ppid pgrp session tty tpgid flags minflt
  // cminflt majflt cmajflt utime stime cutime cstime priority nice threads.
  std::istringstream fields(text.substr(paren + 2));
  std::string state;
  long ppid = 0;
  fields >> state >> ppid;
  long skip = 0, threads = 1;
  for (int i = 0; i < 15 && fields >> skip; ++i) {
  }
  fields >> threads;
  std::memset(&entry, 0, sizeof(entry));
  entry.dwSize = sizeof(PROCESSENTRY32);
  entry.cntUsage = 0;
  entry.th32ProcessID = static_cast<DWORD>(pid);
  entry.th32ParentProcessID = static_cast<DWORD>(ppid);
  entry.cntThreads = static_cast<DWORD>(threads > 0 ? threads : 1);
  entry.pcPriClassBase = 8;  // normal priority class
  const std::string name = ExecutableNameOf(pid);
  std::strncpy(entry.szExeFile, name.c_str(), MAX_PATH - 1);
  return true;
}

BOOL CopyEntry(HANDLE hSnapshot, LPPROCESSENTRY32 lppe, bool first) {
  auto snapshot = LookupAs<SnapshotObject>(hSnapshot, Kind::Snapshot);
  if (!snapshot) return FALSE;
  if (!lppe || lppe->dwSize < sizeof(PROCESSENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_recordsMutex);
  if (first) snapshot->next = 0;
  if (snapshot->next >= snapshot->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const DWORD size = lppe->dwSize;
  *lppe = snapshot->entries[snapshot->next++];
  lppe->dwSize = size;
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
  auto snapshot = std::make_shared<SnapshotObject>();
  if (dwFlags & TH32CS_SNAPPROCESS) {
    DIR* proc = opendir("/proc");
    if (!proc) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    std::vector<pid_t> pids;
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (end && *end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    for (pid_t pid : pids) {
      PROCESSENTRY32 entry;
      if (ReadProcessEntry(pid, entry)) snapshot->entries.push_back(entry);
    }
  }
  return Insert(snapshot);
}

BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return CopyEntry(hSnapshot, lppe, true); }

BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe) { return CopyEntry(hSnapshot, lppe, false); }
