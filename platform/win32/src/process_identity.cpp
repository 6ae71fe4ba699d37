// Whether another process is a copy of this program (see win32/process.h).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kernel_named.h"
#include "kernel_paths.h"
#include "win32/process.h"

namespace platform {

bool ProcessRunsSameExecutable(DWORD processId) {
  struct stat self {}, other {}, owner {};
  const std::string dir = "/proc/" + std::to_string(processId);
  if (stat("/proc/self/exe", &self) != 0 || stat((dir + "/exe").c_str(), &other) != 0) return false;
  if (stat(dir.c_str(), &owner) != 0 || owner.st_uid != getuid()) return false;
  return self.st_dev == other.st_dev && self.st_ino == other.st_ino;
}

bool ProcessHoldsNamedMutex(DWORD processId, const char* mutexName) {
  std::string stem;
  if (!kernel::NamedObjectStem(mutexName, stem)) return false;
  const std::string dir = kernel::RuntimeDir();
  if (dir.empty()) return false;
  struct stat object {};
  if (stat((dir + "/mutex." + stem).c_str(), &object) != 0) return false;
  // A handle of the mutex is an open descriptor of its file in the folder.
  const std::string fds = "/proc/" + std::to_string(processId) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (!d) return false;
  bool holds = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat target {};
    if (stat((fds + "/" + e->d_name).c_str(), &target) == 0 && target.st_dev == object.st_dev &&
        target.st_ino == object.st_ino) {
      holds = true;
      break;
    }
  }
  closedir(d);
  return holds;
}

}  // namespace platform
