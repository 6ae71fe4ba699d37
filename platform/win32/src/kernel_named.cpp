#include "kernel_named.h"

#include "kernel_paths.h"
#include "platform/log.h"
#include "win32/errors.h"
#include "win32/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::kernel {
namespace {

constexpr uint32_t kEventMagic = 0x54564531;  // "1EVT"
constexpr size_t kEventFileSize = 64;
constexpr size_t kMaxStem = 180;

// Exclusive lock on the folder's "objects.lock" for the life of the object.
class FolderGuard {
 public:
  explicit FolderGuard(const std::string& dir) {
    m_fd = open((dir + "/objects.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
      while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderGuard() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

int OpenObjectFile(const std::string& path, bool create) {
  return platform::OpenRegularFile(path.c_str(), platform::kOpenRead | platform::kOpenWrite | platform::kOpenOwnFile |
                                                     (create ? platform::kOpenCreate : 0u));
}

// True when some process (this one included) holds the object file.
bool IsHeld(const std::string& path) {
  int fd = OpenObjectFile(path, false);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

// With the folder guard held: drops this holder and removes the files when no
// other process holds the object.
void DropHolder(int fd, const std::string& path, const std::string& extraPath) {
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlink(path.c_str());
    if (!extraPath.empty()) unlink(extraPath.c_str());
  }
  close(fd);
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

bool NamedObjectStem(const char* name, std::string& stem) {
  std::string text = name ? name : "";
  for (const char* prefix : {"Global\\", "Local\\"}) {
    if (text.rfind(prefix, 0) == 0) {
      text.erase(0, std::strlen(prefix));
      break;
    }
  }
  if (text.size() > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  if (text.empty() || text.find('\\') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  stem.clear();
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == ' ' || c == '_' || c == '-' || (c == '.' && !stem.empty())) {
      stem.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      stem += hex;
    }
  }
  if (stem.size() > kMaxStem) {
    char hash[20];
    std::snprintf(hash, sizeof(hash), "~%016llx", static_cast<unsigned long long>(Fnv1a(text)));
    stem = stem.substr(0, kMaxStem - 17) + hash;
  }
  return true;
}

NamedFile::~NamedFile() = default;

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

std::shared_ptr<NamedEvent> NamedEvent::Open(const std::string& stem, bool create, bool manualReset,
                                             bool initialState, bool& existed) {
  existed = false;
  std::string dir = RuntimeDir();
  if (dir.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  FolderGuard guard(dir);
  if (!guard.ok()) {
    platform::LogOnce("named-guard", "Named objects: cannot lock %s/objects.lock: %s", dir.c_str(),
                      std::strerror(errno));
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (IsHeld(dir + "/mutex." + stem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::string path = dir + "/event." + stem;
  int fd = OpenObjectFile(path, create);
  if (fd < 0) {
    SetLastError(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fresh && !create) {
    DropHolder(fd, path, std::string());
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (fresh && (ftruncate(fd, 0) != 0 || ftruncate(fd, kEventFileSize) != 0)) {
    DropHolder(fd, path, std::string());
    SetLastError(ERROR_DISK_FULL);
    return nullptr;
  }
  struct stat st{};
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) >= sizeof(SharedEventWord)) {
    map = mmap(nullptr, kEventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (map == MAP_FAILED) {
    platform::Log("Named event %s: cannot map its file", path.c_str());
    if (fresh) DropHolder(fd, path, std::string());
    else close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* word = static_cast<SharedEventWord*>(map);
  if (fresh) {
    word->manualReset = manualReset ? 1 : 0;
    word->signaled.store(initialState ? 1 : 0);
    word->magic = kEventMagic;
  } else if (word->magic != kEventMagic) {
    platform::Log("Named event %s: the file is not an event", path.c_str());
    munmap(map, kEventFileSize);
    close(fd);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Holders keep a shared lock; the conversion is safe under the folder guard.
  flock(fd, LOCK_SH);
  auto event = std::shared_ptr<NamedEvent>(new NamedEvent());
  event->m_fd = fd;
  event->m_path = path;
  event->m_word = word;
  existed = !fresh;
  return event;
}

NamedEvent::~NamedEvent() {
  if (m_word) munmap(m_word, kEventFileSize);
  size_t slash = m_path.find_last_of('/');
  FolderGuard guard(m_path.substr(0, slash));
  DropHolder(m_fd, m_path, std::string());
}

bool NamedEvent::TryConsume() {
  if (m_word->manualReset) return m_word->signaled.load() != 0;
  uint32_t expected = 1;
  return m_word->signaled.compare_exchange_strong(expected, 0);
}

// ---------------------------------------------------------------------------
// Mutexes
// ---------------------------------------------------------------------------

std::shared_ptr<NamedMutex> NamedMutex::Open(const std::string& stem, bool create, bool& existed) {
  existed = false;
  std::string dir = RuntimeDir();
  if (dir.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  FolderGuard guard(dir);
  if (!guard.ok()) {
    platform::LogOnce("named-guard", "Named objects: cannot lock %s/objects.lock: %s", dir.c_str(),
                      std::strerror(errno));
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (IsHeld(dir + "/event." + stem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::string path = dir + "/mutex." + stem;
  std::string ownerPath = path + ".owner";
  int fd = OpenObjectFile(path, create);
  if (fd < 0) {
    SetLastError(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const bool fresh = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fresh && !create) {
    DropHolder(fd, path, ownerPath);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  int ownerFd = OpenObjectFile(ownerPath, true);
  if (ownerFd < 0) {
    if (fresh) DropHolder(fd, path, ownerPath);
    else close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  flock(fd, LOCK_SH);
  auto mutex = std::shared_ptr<NamedMutex>(new NamedMutex());
  mutex->m_fd = fd;
  mutex->m_path = path;
  mutex->m_ownerFd = ownerFd;
  existed = !fresh;
  return mutex;
}

NamedMutex::~NamedMutex() {
  if (m_ownerFd >= 0) close(m_ownerFd);  // also drops ownership
  size_t slash = m_path.find_last_of('/');
  FolderGuard guard(m_path.substr(0, slash));
  DropHolder(m_fd, m_path, m_path + ".owner");
}

bool NamedMutex::TryLockProcess() {
  if (m_locked) return true;
  m_locked = flock(m_ownerFd, LOCK_EX | LOCK_NB) == 0;
  return m_locked;
}

void NamedMutex::UnlockProcess() {
  if (!m_locked) return;
  flock(m_ownerFd, LOCK_UN);
  m_locked = false;
}

}  // namespace platform::kernel
