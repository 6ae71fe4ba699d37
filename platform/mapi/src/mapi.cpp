// MAPISendMail over xdg-email, and the built-in module that serves it.
#include <mapi.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/software_rasteriser.h"
#include "win32/module.h"

namespace {

// How long the tool is waited for; clients that stay in the foreground
// until the compose window closes are left running after it.
constexpr auto kToolWait = std::chrono::seconds(10);

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A plain address: local part and domain of safe characters, so that it is
// never taken for an option or a second address by the tool.
bool IsPlainAddress(const std::string& text) {
  const size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= text.size() || text.find('@', at + 1) != std::string::npos) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool ok = std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+' || i == at;
    if (!ok) return false;
  }
  return text[0] != '-' && text[0] != '.';
}

std::string AddressOf(const MapiRecipDesc& recipient) {
  std::string address = recipient.lpszAddress && *recipient.lpszAddress ? recipient.lpszAddress
                        : recipient.lpszName                            ? recipient.lpszName
                                                                        : "";
  if (address.size() > 5 && strncasecmp(address.c_str(), "SMTP:", 5) == 0) address.erase(0, 5);
  return address;
}

// Text for a value argument: control characters other than line breaks and
// tabs are dropped (the note keeps its lines).
std::string ValueText(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 || c == '\n' || c == '\t') out += static_cast<char>(c);
  }
  return out;
}

ULONG Run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment = platform::EnvironmentForChildProcess();
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, arguments[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    platform::Log("mapi: %s could not be started", arguments[0].c_str());
    return MAPI_E_FAILURE;
  }
  const auto until = std::chrono::steady_clock::now() + kToolWait;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return MAPI_E_FAILURE;
    if (std::chrono::steady_clock::now() >= until) {
      // Still in the foreground with the compose window: the mail is the
      // user's now. Its end is collected in the background.
      std::thread([pid] {
        int ignored = 0;
        waitpid(pid, &ignored, 0);
      }).detach();
      return SUCCESS_SUCCESS;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return SUCCESS_SUCCESS;
  platform::Log("mapi: the mail client ended with status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return MAPI_E_FAILURE;
}

}  // namespace

namespace platform::mapi {

std::string MailClientPath() {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = list.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;  // never the working folder
    const std::string candidate = folder + "/xdg-email";
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

bool RegisterModule() {
  static const platform::BuiltinExport exports[] = {
      {"MAPISendMail", 0, platform::ToFarProc(&MAPISendMail)},
      {nullptr, 0, nullptr},
  };
  static const bool registered = [] {
    platform::RegisterBuiltinModule("MAPI32.DLL", exports);
    return true;
  }();
  return registered;
}

}  // namespace platform::mapi

ULONG WINAPI MAPISendMail(LHANDLE, ULONG_PTR, lpMapiMessage lpMessage, FLAGS, ULONG) {
  if (!lpMessage) return MAPI_E_FAILURE;
  const std::string tool = platform::mapi::MailClientPath();
  if (tool.empty()) {
    platform::LogOnce("mapi.noclient", "mapi: no mail client (xdg-email) is installed; nothing is sent");
    return MAPI_E_LOGIN_FAILURE;
  }
  std::vector<std::string> arguments{tool, "--utf8"};
  if (lpMessage->lpszSubject) arguments.insert(arguments.end(), {"--subject", ValueText(lpMessage->lpszSubject)});
  if (lpMessage->lpszNoteText) arguments.insert(arguments.end(), {"--body", ValueText(lpMessage->lpszNoteText)});
  std::vector<std::string> to;
  for (ULONG i = 0; i < lpMessage->nRecipCount; ++i) {
    if (!lpMessage->lpRecips) return MAPI_E_INVALID_RECIPS;
    const MapiRecipDesc& recipient = lpMessage->lpRecips[i];
    const std::string address = AddressOf(recipient);
    if (!IsPlainAddress(address)) {
      platform::Log("mapi: \"%s\" is not a plain mail address", address.c_str());
      return MAPI_E_UNKNOWN_RECIPIENT;
    }
    switch (recipient.ulRecipClass) {
      case MAPI_TO: to.push_back(address); break;
      case MAPI_CC: arguments.insert(arguments.end(), {"--cc", address}); break;
      case MAPI_BCC: arguments.insert(arguments.end(), {"--bcc", address}); break;
      default: return MAPI_E_BAD_RECIPTYPE;
    }
  }
  for (ULONG i = 0; i < lpMessage->nFileCount; ++i) {
    if (!lpMessage->lpFiles || !lpMessage->lpFiles[i].lpszPathName) return MAPI_E_ATTACHMENT_NOT_FOUND;
    char resolved[PATH_MAX];
    const std::string path = platform::ResolvePath(lpMessage->lpFiles[i].lpszPathName);
    struct stat st {};
    if (!realpath(path.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) {
      platform::Log("mapi: attachment \"%s\" is not a readable file", path.c_str());
      return MAPI_E_ATTACHMENT_NOT_FOUND;
    }
    arguments.insert(arguments.end(), {"--attach", resolved});  // absolute: never an option
  }
  arguments.insert(arguments.end(), to.begin(), to.end());
  return Run(arguments);
}
