// ShellExecute: documents and web addresses open through "xdg-open", started
// with an argument vector (no shell) and the target as its one argument.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#include "platform/signal_stack.h"
#include "platform/log.h"
#include "platform/software_rasteriser.h"
#include "win32/shell.h"

namespace {

HINSTANCE Result(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

// "scheme:" at the start; only the schemes a browser or mail program opens.
bool IsAddress(const std::string& s, bool& allowed) {
  size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  if (colon == 1) return false;  // "C:\..." is a drive, not a scheme
  std::string scheme = s.substr(0, colon);
  allowed = strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0 ||
            strcasecmp(scheme.c_str(), "mailto") == 0 || strcasecmp(scheme.c_str(), "file") == 0;
  return true;
}

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory, INT) {
  if (lpOperation && *lpOperation && strcasecmp(lpOperation, "open") != 0) {
    platform::Log("shell: the action \"%s\" is not supported; only opening", lpOperation);
    return Result(SE_ERR_NOASSOC);
  }
  if (!lpFile || !*lpFile) return Result(SE_ERR_FNF);
  std::string target = lpFile;
  bool allowed = false;
  if (IsAddress(target, allowed)) {
    if (!allowed) {
      platform::Log("shell: addresses of this kind are not opened: %.60s", target.c_str());
      return Result(SE_ERR_NOASSOC);
    }
  } else {
    for (auto& c : target) {
      if (c == '\\') c = '/';
    }
    if (target[0] != '/') {
      std::string base = lpDirectory && *lpDirectory ? lpDirectory : ".";
      for (auto& c : base) {
        if (c == '\\') c = '/';
      }
      target = base + "/" + target;
    }
    char resolved[PATH_MAX];
    if (!realpath(target.c_str(), resolved)) {
      platform::Log("shell: \"%s\" does not exist", lpFile);
      return Result(SE_ERR_FNF);
    }
    target = resolved;  // absolute: it cannot be taken for an option
  }
  if (lpParameters && *lpParameters)
    platform::LogOnce("shell-parameters", "shell: parameters are not passed to the opened document");
  std::string program = "xdg-open";
  char* argv[] = {program.data(), target.data(), nullptr};
  std::vector<std::string> environment = platform::EnvironmentForChildProcess();
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, envp.data()) != 0) {
    platform::LogOnce("shell-xdg-open", "shell: xdg-open could not be started; nothing is opened");
    return Result(SE_ERR_NOASSOC);
  }
  std::thread([pid] {
    platform::EnsureSignalStack();
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return Result(42);
}
