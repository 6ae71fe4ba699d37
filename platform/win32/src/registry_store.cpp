// The registry's file-backed store.
//
// Sections: tree, folder and files, transaction state, snapshots, locked
// read-modify-write, transactions; then the registry folder, the write hook
// and the transaction object of the layer's interface. The hive's text form
// is in registry_text.cpp.

#include "registry_store.h"

#include "platform/log.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::registry {

// ---------------------------------------------------------------------------
// Tree
// ---------------------------------------------------------------------------

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

Key* Key::FindSubkey(std::string_view n) {
  for (auto& k : subkeys) {
    if (NamesEqual(k->name, n)) return k.get();
  }
  return nullptr;
}

const Key* Key::FindSubkey(std::string_view n) const { return const_cast<Key*>(this)->FindSubkey(n); }

Value* Key::FindValue(std::string_view n) {
  for (auto& v : values) {
    if (NamesEqual(v.name, n)) return &v;
  }
  return nullptr;
}

const Value* Key::FindValue(std::string_view n) const { return const_cast<Key*>(this)->FindValue(n); }

Key* Key::AddSubkey(std::string_view n, bool* created) {
  if (Key* k = FindSubkey(n)) {
    if (created) *created = false;
    return k;
  }
  subkeys.push_back(std::make_unique<Key>());
  subkeys.back()->name = std::string(n);
  if (created) *created = true;
  return subkeys.back().get();
}

std::unique_ptr<Key> Key::Clone() const {
  auto copy = std::make_unique<Key>();
  std::vector<std::pair<const Key*, Key*>> work{{this, copy.get()}};
  while (!work.empty()) {
    auto [from, to] = work.back();
    work.pop_back();
    to->name = from->name;
    to->values = from->values;
    to->subkeys.reserve(from->subkeys.size());
    for (const auto& k : from->subkeys) {
      to->subkeys.push_back(std::make_unique<Key>());
      work.emplace_back(k.get(), to->subkeys.back().get());
    }
  }
  return copy;
}

Key::~Key() {
  // Detach every descendant first, so that each one is freed with no
  // sub-keys left and destruction never nests.
  std::vector<std::unique_ptr<Key>> pending = std::move(subkeys);
  while (!pending.empty()) {
    std::unique_ptr<Key> k = std::move(pending.back());
    pending.pop_back();
    for (auto& sub : k->subkeys) pending.push_back(std::move(sub));
    k->subkeys.clear();
  }
}

const Key* FindPath(const Key& root, const std::vector<std::string>& path) {
  const Key* k = &root;
  for (const auto& part : path) {
    k = k->FindSubkey(part);
    if (!k) return nullptr;
  }
  return k;
}

Key* FindPath(Key& root, const std::vector<std::string>& path) {
  return const_cast<Key*>(FindPath(static_cast<const Key&>(root), path));
}

// ---------------------------------------------------------------------------
// Folder and files
// ---------------------------------------------------------------------------

namespace {

// A hive file above this size is not read (treated as damaged).
constexpr off_t kMaxHiveBytes = 256 * 1024 * 1024;

FILETIME ToFileTime(const struct timespec& t) {
  // 100 ns intervals since 1601-01-01.
  uint64_t v = (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull + static_cast<uint64_t>(t.tv_nsec) / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

std::string HivePath(const std::string& folder, Hive hive) { return folder + "/" + HiveName(hive) + ".txt"; }

bool MakeFolders(const std::string& folder) {
  std::string cur;
  size_t pos = 0;
  while (pos <= folder.size()) {
    size_t slash = folder.find('/', pos);
    if (slash == std::string::npos) slash = folder.size();
    cur = folder.substr(0, slash);
    pos = slash + 1;
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class LoadStatus { Missing, Ok, Corrupt, Unreadable };

struct Loaded {
  LoadStatus status = LoadStatus::Missing;
  struct timespec mtime {};
  std::shared_ptr<const Key> root;
  std::string error;
};

// What identifies one state of a hive file without reading it.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  struct timespec mtime {};
  struct timespec ctime {};
};

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && SameTime(a.mtime, b.mtime) &&
         SameTime(a.ctime, b.ctime);
}

FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

// The store's writer puts a line with a new random id under the first line
// of every file it writes, so a file it wrote is known again by its first
// bytes even when a quick succession of renames repeats an inode, size and
// time stamp.
constexpr std::string_view kWriteIdLead = "; write ";
constexpr size_t kWriteIdDigits = 16;
// Bytes compared with the cached file's first bytes on every read.
constexpr size_t kHeadBytes = 64;

bool HasWriteId(std::string_view text) {
  std::string head = std::string(kHiveFirstLine) + "\n" + std::string(kWriteIdLead);
  if (text.size() < head.size() + kWriteIdDigits + 1 || text.substr(0, head.size()) != head) return false;
  for (size_t i = 0; i < kWriteIdDigits; ++i) {
    if (HexDigit(text[head.size() + i]) < 0) return false;
  }
  return text[head.size() + kWriteIdDigits] == '\n';
}

// A file written by anything else is trusted unchanged by its stamp only
// once its last change lies this far before the moment it was read: a
// change after the read then has a later time stamp, however coarse the
// file system's clock.
constexpr time_t kSettleSeconds = 2;

// The open file a cached tree was read from. Held open, its inode cannot be
// reused by a new file: a path whose stat names the same device and inode
// still names this very file, and its first bytes are read through it.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(int fd) : m_fd(fd) {}
  HeldFile(HeldFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  HeldFile& operator=(HeldFile&& other) noexcept {
    if (this != &other) {
      if (m_fd >= 0) close(m_fd);
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  ~HeldFile() {
    if (m_fd >= 0) close(m_fd);
  }
  int Fd() const { return m_fd; }

 private:
  int m_fd = -1;
};

// The tree read from each hive file, kept until the file changes: a read
// costs one stat and a few bytes read through the file already open, not
// the whole file, however large it is, nor an open.
struct CacheEntry {
  FileStamp stamp;
  HeldFile file;         // the file the tree was read from
  std::string head;      // the file's first bytes
  bool trusted = false;  // the head holds a write id, or the file had settled when read
  LoadStatus status = LoadStatus::Ok;
  std::string error;
  std::shared_ptr<const Key> root;
  uint64_t lastUse = 0;
};

// Hive files held open at most (one per hive of the registry folders in use).
constexpr size_t kMaxCachedHives = 16;

// Constant-initialised or built on first use: programs read settings from
// static initialisers of their own.
std::mutex g_mutex;  // guards the cache and the hook
RegistryWriteHook g_writeHook = nullptr;

std::map<std::string, CacheEntry>& Cache() {
  static auto* cache = new std::map<std::string, CacheEntry>();
  return *cache;
}

const std::shared_ptr<const Key>& EmptyRoot() {
  static const std::shared_ptr<const Key>* empty = new std::shared_ptr<const Key>(std::make_shared<Key>());
  return *empty;
}

uint64_t g_useCount = 0;  // guarded by g_mutex

// The cached result for the file the path names now (stat as given), when
// it is the cached file in the cached state: same stamp, same first bytes.
bool Cached(const std::string& path, const FileStamp& stamp, Loaded* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Cache().find(path);
  if (it == Cache().end() || !it->second.trusted || it->second.file.Fd() < 0 || !SameStamp(it->second.stamp, stamp))
    return false;
  const std::string& head = it->second.head;
  std::string now(head.size(), '\0');
  size_t done = 0;
  while (done < now.size()) {
    ssize_t n = pread(it->second.file.Fd(), now.data() + done, now.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  if (now != head) return false;
  it->second.lastUse = ++g_useCount;
  out->status = it->second.status;
  out->error = it->second.error;
  out->root = it->second.root;
  return true;
}

// Keeps the tree read from the open file fd (which the cache then owns).
void Remember(const std::string& path, int fd, const FileStamp& stamp, std::string_view text, bool settled,
              const Loaded& loaded) {
  CacheEntry e;
  e.stamp = stamp;
  e.file = HeldFile(fd);
  e.head = std::string(text.substr(0, kHeadBytes));
  e.trusted = settled || HasWriteId(text);
  e.status = loaded.status;
  e.error = loaded.error;
  e.root = loaded.root;
  std::lock_guard<std::mutex> lock(g_mutex);
  e.lastUse = ++g_useCount;
  Cache()[path] = std::move(e);
  while (Cache().size() > kMaxCachedHives) {
    auto oldest = Cache().begin();
    for (auto it = Cache().begin(); it != Cache().end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    Cache().erase(oldest);
  }
}

// After this process wrote text as the hive file (under the hive's lock).
void RememberWritten(const std::string& path, std::string_view text, std::shared_ptr<const Key> root,
                     struct timespec* mtime) {
  const int fd = OpenRegularFile(path.c_str(), kOpenRead);
  struct stat st;
  if (fd < 0) return;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return;
  }
  if (mtime) *mtime = st.st_mtim;
  Loaded l;
  l.status = LoadStatus::Ok;
  l.root = std::move(root);
  Remember(path, fd, StampOf(st), text, false, l);
}

void Forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Cache().erase(path);
}

bool ReadAll(int fd, off_t size, std::string* out) {
  out->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out->size()) {
    ssize_t n = read(fd, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // shrank under us: parse what is there
    done += static_cast<size_t>(n);
  }
  out->resize(done);
  return true;
}

Loaded LoadFile(const std::string& path) {
  Loaded r;
  // The freshness check is one stat: the file is opened only when it is not
  // the one the cache holds open, or no longer in that state.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    r.status = errno == ENOENT ? LoadStatus::Missing : LoadStatus::Unreadable;
    r.error = std::strerror(errno);
    return r;
  }
  r.mtime = st.st_mtim;
  if (!S_ISREG(st.st_mode)) {
    r.status = LoadStatus::Unreadable;
    r.error = "not a regular file";
    return r;
  }
  if (Cached(path, StampOf(st), &r)) return r;
  int why = 0;
  int fd = OpenRegularFile(path.c_str(), kOpenRead | kOpenFollowLink, &why);
  if (fd < 0) {
    r.status = why == ENOENT ? LoadStatus::Missing : LoadStatus::Unreadable;
    r.error = why == kNotRegularFile ? "not a regular file" : std::strerror(why);
    return r;
  }
  if (fstat(fd, &st) != 0) {
    r.status = LoadStatus::Unreadable;
    r.error = std::strerror(errno);
    close(fd);
    return r;
  }
  r.mtime = st.st_mtim;
  const FileStamp stamp = StampOf(st);
  struct timespec readAt {};
  clock_gettime(CLOCK_REALTIME, &readAt);
  const bool settled = readAt.tv_sec - std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) > kSettleSeconds;
  if (st.st_size > kMaxHiveBytes) {
    r.status = LoadStatus::Corrupt;
    r.error = "file of " + std::to_string(static_cast<long long>(st.st_size)) + " bytes is too large";
    close(fd);
    return r;
  }
  std::string text;
  bool ok = ReadAll(fd, st.st_size, &text);
  int readErrno = errno;
  if (!ok) {
    close(fd);
    r.status = LoadStatus::Unreadable;
    r.error = std::strerror(readErrno);
    return r;
  }
  auto root = std::make_shared<Key>();
  r.status = ParseHive(text, *root, r.error) ? LoadStatus::Ok : LoadStatus::Corrupt;
  r.root = std::move(root);  // on a damaged file: what reads cleanly
  // A file that changed while it was read is read again next time.
  if (static_cast<off_t>(text.size()) == st.st_size) {
    Remember(path, fd, stamp, text, settled, r);
  } else {
    close(fd);
  }
  return r;
}

// Renames a damaged hive to "<file>.corrupt-<local time>" so that the user
// keeps it. The caller holds the hive's lock.
bool MoveAside(const std::string& path, const std::string& reason, bool salvaged) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  struct tm tmNow;
  localtime_r(&now, &tmNow);
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &tmNow);
  std::string target = path + ".corrupt-" + stamp;
  struct stat st;
  for (int n = 2; lstat(target.c_str(), &st) == 0 && n < 1000; ++n) {
    target = path + ".corrupt-" + stamp + "-" + std::to_string(n);
  }
  if (rename(path.c_str(), target.c_str()) != 0) {
    platform::Log("Registry: hive %s is damaged (%s) and could not be moved aside: %s", path.c_str(),
                  reason.c_str(), std::strerror(errno));
    return false;
  }
  platform::Log("Registry: hive %s is damaged (%s); kept as %s, %s", path.c_str(), reason.c_str(), target.c_str(),
                salvaged ? "the keys and values that read cleanly stay in the hive" : "the hive starts empty");
  return true;
}

// The exclusive lock of one hive, held for the life of the object.
class HiveLock {
 public:
  explicit HiveLock(const std::string& lockPath) {
    m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
      m_errno = errno;
      return;
    }
    while (flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        m_errno = errno;
        close(m_fd);
        m_fd = -1;
        return;
      }
    }
  }
  ~HiveLock() {
    if (m_fd >= 0) close(m_fd);  // closing releases the lock
  }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;
  bool Held() const { return m_fd >= 0; }
  int Errno() const { return m_errno; }

 private:
  int m_fd = -1;
  int m_errno = 0;
};

// Removes temporary files left by writers that died; only called under the
// hive's lock, when no other writer can be in the middle of one.
void RemoveStaleTemporaries(const std::string& folder, const std::string& hiveFile) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::string prefix = hiveFile + ".tmp-";
  while (struct dirent* e = readdir(dir)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
      unlinkat(dirfd(dir), e->d_name, 0);
    }
  }
  closedir(dir);
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// 16 hex digits, new for every write.
std::string NewWriteId() {
  uint64_t id = 0;
  if (getrandom(&id, sizeof id, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof id)) {
    static std::atomic<uint64_t> counter{0};
    struct timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    id = (static_cast<uint64_t>(t.tv_sec) << 32) ^ static_cast<uint64_t>(t.tv_nsec) ^
         (static_cast<uint64_t>(getpid()) << 20) ^ (++counter * 0x9E3779B97F4A7C15ull);
  }
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) AppendHexByte(out, static_cast<unsigned char>(id >> shift));
  return out;
}

// Replaces the hive file with text (to which the write id line is added:
// text holds what was written on return) through a temporary file and a
// rename; the caller holds the hive's lock. withHook lets tests stop a
// writer half way.
LONG WriteHiveText(const std::string& folder, const std::string& hiveFile, std::string& text, bool withHook) {
  const std::string path = folder + "/" + hiveFile;
  RemoveStaleTemporaries(folder, hiveFile);
  std::string temp = path + ".tmp-" + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    int e = errno;
    platform::LogOnce(("registry-temp:" + path).c_str(), "Registry: cannot write %s: %s", temp.c_str(),
                      std::strerror(e));
    return platform::WriteErrorFromErrno(e);
  }
  // The write id line goes under the first line (see HasWriteId).
  const size_t firstLine = text.find('\n');
  if (firstLine != std::string::npos && text.compare(0, firstLine, kHiveFirstLine) == 0) {
    text.insert(firstLine + 1, std::string(kWriteIdLead) + NewWriteId() + "\n");
  }
  RegistryWriteHook hook = nullptr;
  if (withHook) {
    std::lock_guard<std::mutex> guard(g_mutex);
    hook = g_writeHook;
  }
  size_t half = text.size() / 2;
  bool ok = WriteAll(fd, text.data(), half);
  if (ok && hook) hook();
  ok = ok && WriteAll(fd, text.data() + half, text.size() - half);
  ok = ok && fsync(fd) == 0;
  int e = errno;
  ok = (close(fd) == 0) && ok;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    e = errno;
    ok = false;
  }
  if (!ok) {
    unlink(temp.c_str());
    platform::Log("Registry: writing hive %s failed: %s; it keeps its previous content", path.c_str(),
                  std::strerror(e));
    return platform::WriteErrorFromErrno(e);
  }
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Transaction state
// ---------------------------------------------------------------------------

// One hive changed inside this thread's transaction: locked, its tree held
// in memory with the changes so far.
struct Held {
  std::string folder;
  Hive hive = Hive::LocalMachine;
  std::string path;
  std::unique_ptr<HiveLock> lock;
  std::shared_ptr<Key> root;
  struct timespec mtime {};
  bool changed = false;
};

struct Transaction {
  std::vector<std::unique_ptr<Held>> hives;
};

thread_local Transaction* t_transaction = nullptr;

const Held* HeldHive(const std::string& path);
LONG MutateHeld(const std::string& folder, Hive hive, const Mutation& change);
LONG CommitHeld();

// ---------------------------------------------------------------------------
// Snapshots
// ---------------------------------------------------------------------------

// The hive's committed tree as the file now holds it (parsed again only when
// its text changed). With moveCorruptAside the caller holds the lock.
Loaded Current(const std::string& folder, const std::string& hiveFile, bool moveCorruptAside) {
  const std::string path = folder + "/" + hiveFile;
  Loaded r = LoadFile(path);
  if (r.status == LoadStatus::Missing) {
    Forget(path);
  } else if (r.status == LoadStatus::Corrupt && moveCorruptAside) {
    const bool salvaged = r.root && (!r.root->subkeys.empty() || !r.root->values.empty());
    if (MoveAside(path, r.error, salvaged)) {
      Forget(path);
      if (!salvaged) {
        r.status = LoadStatus::Missing;
        r.root = nullptr;
      } else {
        // The copy aside keeps every byte; the hive goes on with what read
        // cleanly, written back so that later readers find it too.
        r.status = LoadStatus::Ok;
        std::string text = SerializeHive(*r.root);
        if (WriteHiveText(folder, hiveFile, text, false) == ERROR_SUCCESS) RememberWritten(path, text, r.root, &r.mtime);
      }
    }
  }
  return r;
}

}  // namespace

std::shared_ptr<const Key> ReadUncached(const std::string& folder, Hive hive) {
  std::string path = HivePath(folder, hive);
  int why = 0;
  int fd = OpenRegularFile(path.c_str(), kOpenRead | kOpenFollowLink, &why);
  if (fd < 0) return why == ENOENT ? EmptyRoot() : nullptr;
  struct stat st;
  std::string text;
  bool ok = fstat(fd, &st) == 0 && st.st_size <= kMaxHiveBytes && ReadAll(fd, st.st_size, &text);
  close(fd);
  if (!ok) return nullptr;
  auto root = std::make_shared<Key>();
  std::string error;
  if (!ParseHive(text, *root, error)) return nullptr;
  return root;
}

const char* HiveName(Hive hive) {
  switch (hive) {
    case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case Hive::CurrentUser: return "HKEY_CURRENT_USER";
    case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case Hive::Users: return "HKEY_USERS";
    case Hive::CurrentConfig: return "HKEY_CURRENT_CONFIG";
  }
  return "HKEY_UNKNOWN";
}

std::shared_ptr<const Key> Snapshot(Hive hive, FILETIME* lastWrite) {
  std::string folder = RegistryFolder();
  std::string path = HivePath(folder, hive);
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  if (const Held* held = HeldHive(path)) {
    if (lastWrite) *lastWrite = ToFileTime(held->mtime);
    return held->root;
  }
  const std::string hiveFile = std::string(HiveName(hive)) + ".txt";
  Loaded r = Current(folder, hiveFile, false);
  if (r.status == LoadStatus::Corrupt) {
    // Move it aside under the lock, unless a writer replaced it meanwhile.
    HiveLock lock(folder + "/" + HiveName(hive) + ".lock");
    if (lock.Held()) r = Current(folder, hiveFile, true);
  }
  switch (r.status) {
    case LoadStatus::Ok:
      if (lastWrite) *lastWrite = ToFileTime(r.mtime);
      return r.root;
    case LoadStatus::Missing:
      return EmptyRoot();
    case LoadStatus::Corrupt:
      if (r.root) {
        platform::LogOnce(("registry-read:" + path).c_str(),
                          "Registry: hive %s is damaged (%s); only what reads cleanly is seen", path.c_str(),
                          r.error.c_str());
        return r.root;
      }
      [[fallthrough]];
    case LoadStatus::Unreadable:
      platform::LogOnce(("registry-read:" + path).c_str(), "Registry: cannot read hive %s (%s); it reads as empty",
                        path.c_str(), r.error.c_str());
      return EmptyRoot();
  }
  return EmptyRoot();
}

// ---------------------------------------------------------------------------
// Locked read-modify-write
// ---------------------------------------------------------------------------

namespace {

// Opens the hive for a change: its folder made, its lock taken and its
// latest tree read (a damaged file moved aside). Logs and returns an error
// when the hive cannot be changed.
LONG OpenForChange(const std::string& folder, Hive hive, std::unique_ptr<HiveLock>* lock, Loaded* cur) {
  const std::string hiveFile = std::string(HiveName(hive)) + ".txt";
  const std::string path = folder + "/" + hiveFile;
  if (!MakeFolders(folder)) {
    int e = errno;
    platform::LogOnce(("registry-folder:" + folder).c_str(), "Registry: cannot create the folder %s: %s",
                      folder.c_str(), std::strerror(e));
    return platform::WriteErrorFromErrno(e);
  }
  *lock = std::make_unique<HiveLock>(folder + "/" + HiveName(hive) + ".lock");
  if (!(*lock)->Held()) {
    platform::LogOnce(("registry-lock:" + path).c_str(), "Registry: cannot lock hive %s: %s", path.c_str(),
                      std::strerror((*lock)->Errno()));
    return platform::WriteErrorFromErrno((*lock)->Errno());
  }
  // Re-read under the lock so that changes committed by others are kept.
  *cur = Current(folder, hiveFile, true);
  if (cur->status == LoadStatus::Corrupt || cur->status == LoadStatus::Unreadable) {
    // Writing now would replace a file we could not read: refuse.
    platform::LogOnce(("registry-write:" + path).c_str(), "Registry: hive %s cannot be read (%s); changes refused",
                      path.c_str(), cur->error.c_str());
    return cur->status == LoadStatus::Corrupt ? ERROR_REGISTRY_CORRUPT : ERROR_CANTREAD;
  }
  return ERROR_SUCCESS;
}

// Writes a changed tree as the hive (the caller holds its lock) and tells
// this process's watches.
LONG CommitTree(const std::string& folder, Hive hive, std::shared_ptr<const Key> root, struct timespec* mtime) {
  const std::string hiveFile = std::string(HiveName(hive)) + ".txt";
  std::string text = SerializeHive(*root);
  if (LONG written = WriteHiveText(folder, hiveFile, text, true); written != ERROR_SUCCESS) return written;
  RememberWritten(folder + "/" + hiveFile, text, root, mtime);
  Committed(folder, hive, *root);
  return ERROR_SUCCESS;
}

}  // namespace

LONG Mutate(Hive hive, const Mutation& change) {
  std::string folder = RegistryFolder();
  if (t_transaction) return MutateHeld(folder, hive, change);
  std::unique_ptr<HiveLock> lock;
  Loaded cur;
  if (LONG r = OpenForChange(folder, hive, &lock, &cur); r != ERROR_SUCCESS) return r;
  std::unique_ptr<Key> copy = cur.status == LoadStatus::Ok ? cur.root->Clone() : std::make_unique<Key>();
  bool changed = false;
  LONG result = change(*copy, &changed);
  if (result != ERROR_SUCCESS || !changed) return result;
  return CommitTree(folder, hive, std::shared_ptr<const Key>(std::move(copy)), nullptr);
}

// ---------------------------------------------------------------------------
// Transactions
// ---------------------------------------------------------------------------

namespace {

Held* FindHeld(const std::string& path) {
  if (!t_transaction) return nullptr;
  for (auto& h : t_transaction->hives) {
    if (h->path == path) return h.get();
  }
  return nullptr;
}

const Held* HeldHive(const std::string& path) { return FindHeld(path); }

LONG MutateHeld(const std::string& folder, Hive hive, const Mutation& change) {
  const std::string path = HivePath(folder, hive);
  Held* held = FindHeld(path);
  if (!held) {
    auto h = std::make_unique<Held>();
    Loaded cur;
    if (LONG r = OpenForChange(folder, hive, &h->lock, &cur); r != ERROR_SUCCESS) return r;
    h->folder = folder;
    h->hive = hive;
    h->path = path;
    h->mtime = cur.mtime;
    h->root = cur.status == LoadStatus::Ok ? std::shared_ptr<Key>(cur.root->Clone()) : std::make_shared<Key>();
    t_transaction->hives.push_back(std::move(h));
    held = t_transaction->hives.back().get();
  }
  // The changes check before they change anything, so a refused one leaves
  // the held tree as it was.
  bool changed = false;
  LONG result = change(*held->root, &changed);
  if (result == ERROR_SUCCESS && changed) held->changed = true;
  return result;
}

LONG CommitHeld() {
  std::unique_ptr<Transaction> t(t_transaction);
  t_transaction = nullptr;
  LONG result = ERROR_SUCCESS;
  for (auto& h : t->hives) {
    if (!h->changed) continue;
    LONG r = CommitTree(h->folder, h->hive, std::shared_ptr<const Key>(std::move(h->root)), nullptr);
    if (result == ERROR_SUCCESS) result = r;
  }
  return result;  // the locks go with t
}

}  // namespace

}  // namespace platform::registry

namespace platform {

std::string RegistryFolder() {
  const char* dir = std::getenv("BQ_REGISTRY_DIR");
  if (dir && *dir) return dir;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    std::string homeDir = home && *home ? home : "";
    if (homeDir.empty()) {
      struct passwd pw;
      struct passwd* found = nullptr;
      char buf[4096];
      if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &found) == 0 && found && found->pw_dir) homeDir = found->pw_dir;
    }
    base = homeDir + "/.config";
  }
  return base + "/torvelline/registry";
}

void SetRegistryWriteHook(RegistryWriteHook hook) {
  std::lock_guard<std::mutex> lock(registry::g_mutex);
  registry::g_writeHook = hook;
}

RegistryTransaction::RegistryTransaction() {
  // A child forked in the middle of a transaction is another process: it
  // starts without the held changes (their locks stay with the parent).
  static const bool forkHandler = [] {
    pthread_atfork(nullptr, nullptr, [] { registry::t_transaction = nullptr; });
    return true;
  }();
  (void)forkHandler;
  if (registry::t_transaction) return;  // joins the one under way
  registry::t_transaction = new registry::Transaction();
  m_bOuter = true;
}

RegistryTransaction::~RegistryTransaction() {
  if (!m_bOuter || !registry::t_transaction) return;
  delete registry::t_transaction;  // drops the held changes, frees the locks
  registry::t_transaction = nullptr;
}

LONG RegistryTransaction::Commit() {
  if (!m_bOuter || !registry::t_transaction) return ERROR_SUCCESS;
  return registry::CommitHeld();
}

}  // namespace platform
