// Windows of the other processes of the same user, and registered messages.
//
// Each process with top-level windows publishes them and their descendants in
// the user's private runtime folder ("windows/<pid>.windows": id, class,
// title and the parent's id, 0 for a top-level window, per line, parents
// before children) and receives posted messages on a datagram socket
// ("windows/<pid>.sock"). Only
// datagrams from the same user are accepted, and only messages that carry
// no pointers (see Allowed) are posted on.
//
// Sections: registered messages, folder and files, publishing, peers,
// sending, receiving.

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <strings.h>
#include <thread>

#include "platform/signal_stack.h"
#include "kernel_paths.h"
#include "platform/log.h"
#include "user_internal.h"
#include "win32/errors.h"

namespace platform::user {
namespace {

// ---------------------------------------------------------------------------
// Registered messages
// ---------------------------------------------------------------------------

std::mutex g_registeredMutex;

// Name-to-number table of RegisterWindowMessageA, keyed by the lower-cased name and guarded by
// g_registeredMutex; it is allocated once and never deleted, so it is never destroyed during
// static destruction.
std::map<std::string, UINT>& RegisteredByName() {
  static auto* m = new std::map<std::string, UINT>();
  return *m;
}

// Lower-cases each byte through unsigned char, so bytes above 127 never reach tolower as negative
// values; e.g. "MyMsg" gives "mymsg", so names differing only in ASCII case share one entry.
std::string Lower(const char* s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// ---------------------------------------------------------------------------
// Folder and files
// ---------------------------------------------------------------------------

constexpr uint32_t kMagic = 0x4D575142;  // "BQWM"
// Receive drops any datagram whose magic or version differs from these, so both ends must agree on
// them.
constexpr uint32_t kVersion = 1;
// A target that means every top-level window of the receiving process; Receive checks for it
// before looking up a local id.
constexpr uint32_t kBroadcastTarget = 0xFFFFFFFFu;

// One datagram: the fixed-size record SendPacket sends and Receive checks by length, so both ends
// need the same layout; wParam and lParam are stored as 64-bit fields whatever the width of WPARAM
// and LPARAM.
struct Packet {
  uint32_t magic;
  uint32_t version;
  uint32_t target;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
  int32_t senderPid;
  uint32_t reserved;
};

// Resolves the folder once per process; when there is no runtime folder or EnsurePrivateDir fails,
// every caller gets the empty string, which turns sharing off, and the warning goes through
// LogOnce.
std::string WindowsDir() {
  static std::once_flag once;
  static std::string* dir = new std::string();
  std::call_once(once, [] {
    std::string runtime = platform::kernel::RuntimeDir();
    if (runtime.empty()) return;
    std::string d = runtime + "/windows";
    if (platform::kernel::EnsurePrivateDir(d)) *dir = d;
  });
  if (dir->empty()) platform::LogOnce("ipc-no-folder", "window: no private runtime folder; windows are not shared with other processes");
  return *dir;
}

// For a folder D and pid 42 these give D/42.windows and D/42.sock; Peers parses the pid back out
// of such names.
std::string ListPath(const std::string& dir, int pid) { return dir + "/" + std::to_string(pid) + ".windows"; }
std::string SocketPath(const std::string& dir, int pid) { return dir + "/" + std::to_string(pid) + ".sock"; }

// Escapes backslash, tab, newline and carriage return, so a class or title never breaks the
// tab-separated, one-line-per-window list; e.g. a title holding a tab is written with a backslash
// followed by t.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out.push_back(c);
  }
  return out;
}

// Inverse of Escape: a backslash before t, n or r gives that control character, before any other
// character gives that character (so a doubled backslash gives one), and a lone trailing backslash
// is kept.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char n = s[++i];
    out.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n);
  }
  return out;
}

// One line of a published list; id is the LocalId of the window, the value another process puts in
// Packet::target.
struct PublishedWindow {
  uint32_t id = 0;
  std::string cls;
  std::string title;
  uint32_t parent = 0;  // 0: a top-level window
};

// At most this many bytes of a peer's list are read.
constexpr size_t kMaxListBytes = 256 * 1024;

// A missing file gives an empty list, and at most kMaxListBytes are read. Lines with fewer than
// two tabs, a zero or non-numeric id, or a parent field with trailing text are skipped; a line
// with just two tabs is read as a top-level window with parent 0.
std::vector<PublishedWindow> ReadList(const std::string& path) {
  std::vector<PublishedWindow> list;
  std::ifstream in(path, std::ios::binary);
  if (!in) return list;
  std::string text;
  text.resize(kMaxListBytes);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t a = line.find('\t');
    size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    PublishedWindow w;
    char* end = nullptr;
    unsigned long id = std::strtoul(line.c_str(), &end, 10);
    // The id must end exactly at the first tab, be nonzero and fit 32 bits; e.g. "12x" followed by
    // a tab is skipped because end stops at the x.
    if (end != line.c_str() + a || id == 0 || id > 0xFFFFFFFFul) continue;
    w.id = static_cast<uint32_t>(id);
    w.cls = Unescape(line.substr(a + 1, b - a - 1));
    // Texts hold no raw tab: a third one starts the parent's id.
    const size_t c = line.find('\t', b + 1);
    w.title = Unescape(line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1));
    if (c != std::string::npos) {
      const unsigned long parent = std::strtoul(line.c_str() + c + 1, &end, 10);
      // getline has removed the newline, so the parent field must be digits to the end of the
      // line; e.g. "7" gives parent 7, while "7x" skips the line.
      if (*end != '\0' || parent > 0xFFFFFFFFul) continue;
      w.parent = static_cast<uint32_t>(parent);
    }
    list.push_back(std::move(w));
  }
  return list;
}

// ---------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------

// Messages another process may post here: its own and registered messages,
// and the system messages whose parameters are plain numbers.
bool Allowed(UINT msg) {
  // Everything from WM_USER up, which includes registered messages at 0xC000 and above, is passed
  // on without looking at its parameters.
  if (msg >= WM_USER) return true;
  switch (msg) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_SYSCOMMAND:
    case WM_DISPLAYCHANGE:
    case WM_ACTIVATEAPP:
    case WM_DWMCOMPOSITIONCHANGED:
      return true;
    default:
      return false;
  }
}

// Body of the detached receiving thread: it blocks in recvmsg and ends only when recvmsg fails
// with an error other than EINTR. A datagram that fails the checks on credentials, size, magic,
// version or Allowed is dropped alone and the loop goes on.
void Receive(int fd) {
  platform::EnsureSignalStack();
  for (;;) {
    Packet p{};
    iovec iov{&p, sizeof(p)};
    // Room for one SCM_CREDENTIALS record, which the kernel attaches because StartReceiver set
    // SO_PASSCRED on the socket.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(fd, &mh, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::Log("window: receiving messages from other processes stopped (%s)", std::strerror(errno));
      return;
    }
    const ucred* cred = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
    }
    // A datagram that arrives without credentials is treated like one from another user.
    if (!cred || cred->uid != getuid()) {
      platform::LogOnce("ipc-foreign", "window: a message from another user was dropped");
      continue;
    }
    // The size check follows the credentials check, so the log can name the sending pid.
    if (n != static_cast<ssize_t>(sizeof(p)) || p.magic != kMagic || p.version != kVersion) {
      platform::LogOnce("ipc-malformed", "window: a malformed message from process %d was dropped",
                        static_cast<int>(cred->pid));
      continue;
    }
    if (!Allowed(p.message)) {
      platform::LogOnce("ipc-refused", "window: message 0x%04X from another process refused (it may carry pointers)",
                        p.message);
      continue;
    }
    WPARAM wParam = static_cast<WPARAM>(p.wParam);
    LPARAM lParam = static_cast<LPARAM>(p.lParam);
    // A broadcast goes to the local top-level windows that TopLevelWindows lists at that moment.
    if (p.target == kBroadcastTarget) {
      for (HWND h : TopLevelWindows()) PostMessageA(h, p.message, wParam, lParam);
      continue;
    }
    HWND h = HandleFromLocalId(p.target);
    WindowPtr w = Find(h);
    // An id that no longer maps to a live local window, or maps to a message-only one, is dropped
    // without a log.
    if (!w || w->kind != WindowKind::Local || w->messageOnly) continue;  // only published windows
    PostMessageA(h, p.message, wParam, lParam);
  }
}

// This process's side: whether StartReceiver has run, the unbound sending socket made on first
// use, and the folder StartReceiver recorded (empty when sharing is off). The fields are guarded
// by mutex.
struct Endpoint {
  std::mutex mutex;
  bool started = false;
  int sendFd = -1;
  std::string dir;
};

// Allocated on the heap and never deleted, so RemoveOwnFiles, run by atexit, still finds it in
// place.
Endpoint& E() {
  static Endpoint* e = new Endpoint();
  return *e;
}

// Registered with atexit by StartReceiver only after e.dir was set to a non-empty folder and the
// socket was bound.
void RemoveOwnFiles() {
  Endpoint& e = E();
  if (e.dir.empty()) return;
  unlink(ListPath(e.dir, getpid()).c_str());
  unlink(SocketPath(e.dir, getpid()).c_str());
}

// The same two paths as plain text, for RemoveOwnWindowFilesNow: set once,
// when the socket is bound, and never changed afterwards.
char g_ownListPath[sizeof(sockaddr_un::sun_path) + 16];
// Sized like sun_path, which the socket path was already checked against; the list path differs
// only in its suffix (".windows" for ".sock"), three bytes longer, which the extra 16 bytes of
// g_ownListPath hold.
char g_ownSocketPath[sizeof(sockaddr_un::sun_path)];
// Stored after both arrays are filled; RemoveOwnWindowFilesNow reads them only after loading true.
std::atomic<bool> g_ownPathsSet{false};

// Binds this process's socket and starts the receiving thread (once).
void StartReceiver(Endpoint& e) {
  // Runs with e.mutex held (PublishWindows). started is set first, so a failure below (no folder,
  // a path too long, a socket or bind error) is never retried.
  if (e.started) return;
  e.started = true;
  e.dir = WindowsDir();
  if (e.dir.empty()) return;
  std::string path = SocketPath(e.dir, getpid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that does not fit sun_path with its terminating NUL is refused rather than cut short.
  if (path.size() >= sizeof(addr.sun_path)) {
    platform::Log("window: socket path too long (%s); windows are not shared", path.c_str());
    return;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
  // Removes a socket file left at the same path, since bind fails on a path that exists.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    platform::Log("window: cannot bind %s (%s); windows are not shared", path.c_str(), std::strerror(errno));
    close(fd);
    return;
  }
  // Owner-only access to the socket file; Receive also checks each sender's uid.
  chmod(path.c_str(), 0600);
  const std::string list = ListPath(e.dir, getpid());
  // The paths are copied only when the list path fits; otherwise RemoveOwnWindowFilesNow does
  // nothing and only the atexit handler removes the files.
  if (list.size() < sizeof g_ownListPath) {
    std::memcpy(g_ownListPath, list.c_str(), list.size() + 1);
    std::memcpy(g_ownSocketPath, path.c_str(), path.size() + 1);
    g_ownPathsSet.store(true);
  }
  // The thread keeps fd for the rest of the process; nothing closes it.
  std::thread(Receive, fd).detach();
  std::atexit(RemoveOwnFiles);
}

// One unbound socket sends to every peer; it is made on the first send under e.mutex, and a failed
// socket() call is tried again on the next send.
int SendSocket(Endpoint& e) {
  if (e.sendFd < 0) e.sendFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return e.sendFd;
}

// Signal 0 only tests the process; EPERM means it exists but belongs to another user, so it counts
// as alive.
bool ProcessAlive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

void RemovePeerFiles(const std::string& dir, int pid) {
  unlink(ListPath(dir, pid).c_str());
  unlink(SocketPath(dir, pid).c_str());
}

// pid -> its list, for every other live process (stale files are removed).
std::vector<std::pair<int, std::vector<PublishedWindow>>> Peers() {
  std::vector<std::pair<int, std::vector<PublishedWindow>>> peers;
  std::string dir = WindowsDir();
  if (dir.empty()) return peers;
  DIR* d = opendir(dir.c_str());
  if (!d) return peers;
  std::vector<int> pids, sockets;
  while (dirent* ent = readdir(d)) {
    std::string name = ent->d_name;
    for (const bool list : {true, false}) {
      const std::string suffix = list ? ".windows" : ".sock";
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      char* end = nullptr;
      long pid = std::strtol(name.c_str(), &end, 10);
      // e.g. "123.sock" gives 123, while "12a.sock" or "0.sock" is ignored.
      if (end != name.c_str() + name.size() - suffix.size() || pid <= 0 || pid > 0x7FFFFFFF) continue;
      (list ? pids : sockets).push_back(static_cast<int>(pid));
    }
  }
  closedir(d);
  // A socket without a list is left by a process that had closed its
  // windows when it was killed.
  for (int pid : sockets) {
    if (pid != getpid() && !ProcessAlive(pid) && std::find(pids.begin(), pids.end(), pid) == pids.end())
      RemovePeerFiles(dir, pid);
  }
  // Sorted by pid, so FindRemoteWindow takes the first match in the same order on each call while
  // the set of peers stays the same.
  std::sort(pids.begin(), pids.end());
  for (int pid : pids) {
    if (pid == getpid()) continue;
    if (!ProcessAlive(pid)) {
      RemovePeerFiles(dir, pid);
      continue;
    }
    // A list that cannot be read gives an empty vector; BroadcastRemote skips such peers.
    peers.emplace_back(pid, ReadList(ListPath(dir, pid)));
  }
  return peers;
}

// Sends one datagram without blocking, under e.mutex, which also serialises use of the shared
// sending socket. ECONNREFUSED or ENOENT mean nothing is bound at the path, so the peer's files go
// and later Peers scans no longer see it; any other error (such as EAGAIN on a full queue) loses
// only this message.
bool SendPacket(int pid, const Packet& p) {
  Endpoint& e = E();
  std::lock_guard<std::mutex> lock(e.mutex);
  std::string dir = WindowsDir();
  if (dir.empty()) return false;
  int fd = SendSocket(e);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = SocketPath(dir, pid);
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ssize_t n = sendto(fd, &p, sizeof(p), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  if (n == static_cast<ssize_t>(sizeof(p))) return true;
  if (errno == ECONNREFUSED || errno == ENOENT) {
    RemovePeerFiles(dir, pid);  // nobody listens any more
  } else {
    platform::LogOnce("ipc-send", "window: a message to process %d was lost (%s)", pid, std::strerror(errno));
  }
  return false;
}

// reserved stays zero from the value-initialisation of p.
Packet MakePacket(uint32_t target, UINT msg, WPARAM wParam, LPARAM lParam) {
  Packet p{};
  p.magic = kMagic;
  p.version = kVersion;
  p.target = target;
  p.message = msg;
  p.wParam = static_cast<uint64_t>(wParam);
  p.lParam = static_cast<int64_t>(lParam);
  p.senderPid = getpid();
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Publishing
// ---------------------------------------------------------------------------

namespace {

// The window and its descendants, parents first.
void AddPublished(const WindowPtr& w, uint32_t parent, std::vector<PublishedWindow>& out) {
  // Copies the children under the lock and recurses without it; a window marked destroying is left
  // out together with its whole subtree. Each child is written after its parent with the parent's
  // LocalId, the order RemoteDescendants relies on.
  std::vector<HWND> children;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    if (w->destroying) return;
    out.push_back(PublishedWindow{LocalId(w->hwnd), w->cls ? w->cls->name : std::string(), w->title, parent});
    children = w->children;
  }
  for (HWND c : children) {
    if (WindowPtr child = Find(c)) AddPublished(child, LocalId(w->hwnd), out);
  }
}

}  // namespace

// Binds the socket the first time there is a window to publish; after that an empty list deletes
// the file while the socket stays. Writing the temporary file and renaming it over the list
// replaces it in one step, so ReadList in another process sees either the whole old list or the
// whole new one.
void PublishWindows() {
  std::vector<PublishedWindow> mine;
  for (HWND h : TopLevelWindows()) {
    if (WindowPtr w = Find(h)) AddPublished(w, 0, mine);
  }
  Endpoint& e = E();
  std::lock_guard<std::mutex> lock(e.mutex);
  // Before anything was published, an empty list has no file to remove and needs no socket.
  if (mine.empty() && !e.started) return;
  StartReceiver(e);
  if (e.dir.empty()) return;
  std::string path = ListPath(e.dir, getpid());
  if (mine.empty()) {
    unlink(path.c_str());
    return;
  }
  std::string text;
  for (const auto& w : mine) {
    text += std::to_string(w.id) + "\t" + Escape(w.cls) + "\t" + Escape(w.title) + "\t" + std::to_string(w.parent) + "\n";
  }
  std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    platform::LogOnce("ipc-publish", "window: cannot write %s (%s)", tmp.c_str(), std::strerror(errno));
    return;
  }
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), path.c_str());
}

// ---------------------------------------------------------------------------
// Peers
// ---------------------------------------------------------------------------

static bool NameMatches(const std::string& value, LPCSTR wanted) {
  // A null name matches any value; the comparison ignores ASCII case.
  return !wanted || strcasecmp(value.c_str(), wanted) == 0;
}

HWND FindRemoteWindow(LPCSTR cls, LPCSTR title) {
  if (cls && IS_INTRESOURCE(cls)) return nullptr;  // atoms are local to a process
  for (const auto& [pid, list] : Peers()) {
    for (const auto& w : list) {
      // Only top-level entries are candidates; the first match in pid order, then file order,
      // wins.
      if (w.parent == 0 && NameMatches(w.cls, cls) && NameMatches(w.title, title)) {
        return RemoteHandle(pid, w.id, w.cls, w.title);
      }
    }
  }
  return nullptr;
}

std::vector<HWND> RemoteTopLevelWindows() {
  std::vector<HWND> result;
  for (const auto& [pid, list] : Peers()) {
    for (const auto& w : list) {
      if (w.parent == 0) result.push_back(RemoteHandle(pid, w.id, w.cls, w.title));
    }
  }
  return result;
}

// Copies pid and id under the table lock, then reads the peer's file without it. e.g. entries 5
// (top-level), 6 with parent 5, 7 with parent 6 and 8 with parent 9 give 6 and 7 for window 5, but
// not 8.
std::vector<HWND> RemoteDescendants(const WindowPtr& w) {
  int pid;
  uint32_t id;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    pid = w->remotePid;
    id = w->remoteId;
  }
  std::vector<HWND> result;
  std::string dir = WindowsDir();
  if (dir.empty() || !ProcessAlive(pid)) return result;
  // Parents come before their children: one pass gathers the subtree.
  std::vector<uint32_t> inside = {id};
  for (const PublishedWindow& p : ReadList(ListPath(dir, pid))) {
    if (p.parent == 0 || std::find(inside.begin(), inside.end(), p.parent) == inside.end()) continue;
    inside.push_back(p.id);
    result.push_back(RemoteHandle(pid, p.id, p.cls, p.title));
  }
  return result;
}

// Rereads the peer's file on each call: the window counts as alive only while its process exists
// and its id is still listed.
bool RemoteAlive(const WindowPtr& w) {
  int pid;
  uint32_t id;
  {
    std::lock_guard<std::recursive_mutex> lock(TableMutex());
    pid = w->remotePid;
    id = w->remoteId;
  }
  std::string dir = WindowsDir();
  if (dir.empty() || !ProcessAlive(pid)) return false;
  std::vector<PublishedWindow> list = ReadList(ListPath(dir, pid));
  return std::any_of(list.begin(), list.end(), [&](const PublishedWindow& p) { return p.id == id; });
}

// The peer may go between the check and the send; SendPacket then returns false.
bool PostRemote(const WindowPtr& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!RemoteAlive(w)) return false;
  std::lock_guard<std::recursive_mutex> lock(TableMutex());
  return SendPacket(w->remotePid, MakePacket(w->remoteId, msg, wParam, lParam));
}

// Uses only the fixed arrays and unlink: no allocation and no lock.
void RemoveOwnWindowFilesNow() {
  if (!g_ownPathsSet.load()) return;
  unlink(g_ownListPath);
  unlink(g_ownSocketPath);
}

// Peers with an empty or unreadable list are skipped, and a failed send to one peer is not
// reported to the caller.
void BroadcastRemote(UINT msg, WPARAM wParam, LPARAM lParam) {
  for (const auto& [pid, list] : Peers()) {
    if (!list.empty()) SendPacket(pid, MakePacket(kBroadcastTarget, msg, wParam, lParam));
  }
}

}  // namespace platform::user

using namespace platform::user;

// A name already registered in this process returns its stored number. A new name gets 0xC000 plus
// its hash modulo 0x4000, a number from 0xC000 to 0xFFFF; e.g. a hash of 0x12345 gives 0xC000 +
// 0x2345 = 0xE345.
UINT RegisterWindowMessageA(LPCSTR lpString) {
  if (!lpString || IS_INTRESOURCE(lpString) || !*lpString) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string key = Lower(lpString);
  std::lock_guard<std::mutex> lock(g_registeredMutex);
  auto& byName = RegisteredByName();
  auto it = byName.find(key);
  if (it != byName.end()) return it->second;
  // FNV-1a of the lower-case name: the same number in every process.
  uint32_t h = 2166136261u;
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  UINT number = 0xC000 + (h % 0x4000);
  // A number already held by another name here moves up by one, wrapping from 0xFFFF to 0xC000, so
  // it then depends on the order of registration and may differ from the number in another
  // process.
  for (;;) {
    bool used = false;
    for (const auto& [name, n] : byName) used = used || n == number;
    if (!used) break;
    platform::Log("window: the registered message \"%s\" shares its number with another name; it gets the next one",
                  lpString);
    number = number == 0xFFFF ? 0xC000 : number + 1;
  }
  byName[key] = number;
  return number;
}
