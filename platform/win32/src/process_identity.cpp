// Whether another process is a copy of this program (see win32/process.h).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "win32/process.h"

namespace platform {

bool ProcessRunsSameExecutable(DWORD processId) {
  struct stat self {}, other {}, owner {};
  const std::string dir = "/proc/" + std::to_string(processId);
  if (stat("/proc/self/exe", &self) != 0 || stat((dir + "/exe").c_str(), &other) != 0) return false;
  if (stat(dir.c_str(), &owner) != 0 || owner.st_uid != getuid()) return false;
  return self.st_dev == other.st_dev && self.st_ino == other.st_ino;
}

}  // namespace platform
