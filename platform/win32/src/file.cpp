// Files and folders over POSIX, with the layer's path rules.
//
// Sections: errno mapping, path resolution, text-mode streams, kernel objects
// of this area, search patterns and data for callers, where the special
// folders are, helpers of the platform namespace, file handles, attributes
// and folders, searches, special folders.
#include "win32/file.h"

#include "kernel_object.h"
#include "kernel_paths.h"
#include "platform/log.h"
#include "win32/errors.h"
#include "win32/thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_map>
#include <vector>

namespace platform {
// The folders listed while a FolderListingScope lives: each folder's names
// sorted without regard to case, names equal that way in byte order.
struct FolderListings {
  // Keyed by the folder string ResolvePath passes: "" for the current folder, otherwise a path
  // ending in '/'. A listing is read once and then kept, so a name created in that folder later in
  // the scope is reached only through ResolvePath's exact-name check.
  std::unordered_map<std::string, std::vector<std::string>> folders;
  // Filled once by the outermost FolderListingScope: ASCII letters map to lower case, and bytes
  // from 0x80 up map to themselves.
  unsigned char folded[256];  // each byte without regard to case, as EqualsIgnoringCase takes it
};
}  // namespace platform

namespace {

using namespace platform::kernel;

// ---------------------------------------------------------------------------
// errno mapping
// ---------------------------------------------------------------------------

using platform::ErrorFromErrno;
using platform::WriteErrorFromErrno;

// True when path has no slash, because it then lies in the current folder, or when its parent is a
// directory; "/name" checks "/" itself. Callers use it to tell file-not-found from path-not-found
// after ENOENT.
bool ParentExists(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;
  struct stat st{};
  return stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// errno is read first, before ParentExists calls stat and may change it. ENOENT with a missing
// parent becomes ERROR_PATH_NOT_FOUND, and otherwise ERROR_FILE_NOT_FOUND; e.g. "a/b/c" with no
// "a/b" gives path-not-found.
void SetErrorFromErrno(const std::string& path) {
  int error = errno;
  SetLastError(ErrorFromErrno(error, error == ENOENT && !ParentExists(path)));
}

// ---------------------------------------------------------------------------
// Path resolution
// ---------------------------------------------------------------------------

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  // Only ASCII letters are folded; bytes from 0x80 up are compared as they are, so the two cases
  // of an accented UTF-8 letter differ. Strings of different lengths are unequal without a scan.
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0x80) x = static_cast<unsigned char>(std::tolower(x));
    if (y < 0x80) y = static_cast<unsigned char>(std::tolower(y));
    if (x != y) return false;
  }
  return true;
}

// Uses lstat, so a symbolic link counts as present even when its target is missing; ResolvePath
// then keeps the written name instead of searching for another spelling.
bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// Set only while a FolderListingScope lives on this thread; null means every lookup reads the
// folder afresh.
thread_local platform::FolderListings* t_folderListings = nullptr;

// Orders names without regard to case.
struct FoldedLess {
  // The fold table of the scope's listings, shared so that sorting and searching agree on one
  // order.
  const unsigned char* folded;
  // A strict weak order on folded bytes: "ABC" and "abc" compare equal, and "abc" sorts before
  // both "abd" and "abcd".
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [this](char x, char y) {
      return folded[static_cast<unsigned char>(x)] < folded[static_cast<unsigned char>(y)];
    });
  }
};

// The kept listing of folder dir, read on first use.
const std::vector<std::string>& ListingOf(platform::FolderListings& listings, const std::string& dir) {
  // try_emplace inserts an empty listing on first sight. A later call returns the kept listing
  // without touching the disk, and an empty listing left by a failed opendir stays too.
  auto [it, added] = listings.folders.try_emplace(dir);
  if (!added) return it->second;
  std::vector<std::string>& names = it->second;
  // Entries include "." and "..", which no component lookup reaches because ResolvePath never
  // searches for those parts.
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* entry = readdir(d)) names.emplace_back(entry->d_name);
    closedir(d);
  }
  const FoldedLess less{listings.folded};
  // Ties under folding are broken in byte order, so "README" comes before "readme". lower_bound in
  // FindCaseInsensitive then picks the same entry as the uncached scan's strcmp minimum.
  std::sort(names.begin(), names.end(), [&less](const std::string& a, const std::string& b) {
    if (less(a, b)) return true;
    if (less(b, a)) return false;
    return a < b;
  });
  return names;
}

// The entry of folder dir whose name equals name without regard to case
// (the first in sorted order), or "" when there is none.
std::string FindCaseInsensitive(const std::string& dir, const std::string& name) {
  // With a listing scope, a binary search runs over the kept, sorted listing. lower_bound gives
  // the first entry that is not folded-less than name, and that entry equals name under folding
  // only if a match exists.
  if (t_folderListings) {
    const std::vector<std::string>& names = ListingOf(*t_folderListings, dir);
    auto it = std::lower_bound(names.begin(), names.end(), name, FoldedLess{t_folderListings->folded});
    return it != names.end() && EqualsIgnoringCase(name, it->c_str()) ? *it : std::string();
  }
  // Without a scope, each call scans the whole folder and keeps the byte-order smallest match, so
  // the answer does not depend on readdir order.
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return std::string();
  std::string best;
  while (dirent* entry = readdir(d)) {
    if (EqualsIgnoringCase(name, entry->d_name) && (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0)) {
      best = entry->d_name;
    }
  }
  closedir(d);
  return best;
}

// Turns backslashes into slashes and collapses runs of separators: a backslash followed by a slash
// between two names becomes one slash. Case, "." and ".." are left as they are.
std::string Normalise(const char* path) {
  std::string out;
  out.reserve(std::strlen(path));
  for (const char* p = path; *p; ++p) {
    char c = *p == '\\' ? '/' : *p;
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Text-mode streams: reads turn CR LF into LF
// ---------------------------------------------------------------------------

struct TextCookie {
  // The wrapped binary stream, owned by the cookie and closed in TextClose.
  FILE* file;
  bool pendingCr = false;  // a CR at the end of the last chunk, not yet written out
};

// The fopencookie read hook. It returns 0 only at the end of the file, since stdio takes 0 as the
// end. The loop therefore keeps reading while a chunk yields nothing, e.g. a chunk holding a
// single CR that is held back as pending.
ssize_t TextRead(void* cookie, char* buffer, size_t size) {
  auto* text = static_cast<TextCookie*>(cookie);
  size_t produced = 0;
  while (produced == 0 && size > 0) {
    std::vector<char> raw(size);
    size_t got = std::fread(raw.data(), 1, size, text->file);
    // At the end of the underlying file, a held-back CR is emitted now, because no LF can follow
    // it.
    if (got == 0) {
      if (text->pendingCr) {
        text->pendingCr = false;
        buffer[produced++] = '\r';
      }
      if (std::ferror(text->file)) return -1;
      return static_cast<ssize_t>(produced);
    }
    size_t i = 0;
    // A CR carried over from the last chunk is dropped when this chunk opens with LF, and the LF
    // itself is then copied by the loop. Otherwise the CR is written before the chunk's bytes.
    if (text->pendingCr) {
      text->pendingCr = false;
      if (raw[0] != '\n') buffer[produced++] = '\r';
    }
    for (; i < got && produced < size; ++i) {
      char c = raw[i];
      // A CR followed by LF inside the chunk is dropped, so only the LF goes out. A CR in the
      // chunk's last byte waits until the next byte is known, and any other CR is kept. Example:
      // "a\r\nb\r" gives "a\nb" and a pending CR.
      if (c == '\r') {
        if (i + 1 < got) {
          if (raw[i + 1] == '\n') continue;
        } else {
          text->pendingCr = true;
          continue;
        }
      }
      buffer[produced++] = c;
    }
    // When the pending CR took a slot, the last raw byte may not fit: put it
    // back by seeking one byte (always possible on regular files).
    if (i < got) std::fseek(text->file, -static_cast<long>(got - i), SEEK_CUR);
  }
  return static_cast<ssize_t>(produced);
}

// Offsets are those of the underlying file and count CR bytes. A pending CR is discarded because
// the next read starts elsewhere, and the new position goes back through offset as fopencookie
// requires.
int TextSeek(void* cookie, off64_t* offset, int whence) {
  auto* text = static_cast<TextCookie*>(cookie);
  text->pendingCr = false;
  if (fseeko(text->file, *offset, whence) != 0) return -1;
  *offset = ftello(text->file);
  return 0;
}

// Closing the cookie stream is what releases both the wrapped stream and the cookie.
int TextClose(void* cookie) {
  auto* text = static_cast<TextCookie*>(cookie);
  int rc = std::fclose(text->file);
  delete text;
  return rc;
}

// ---------------------------------------------------------------------------
// Kernel objects of this area
// ---------------------------------------------------------------------------

class FileObject final : public Object {
 public:
  // Takes ownership of fd, which is closed when the object is destroyed. Callers of
  // FileDescriptorFromHandle must not close it themselves.
  explicit FileObject(int fd) : fd(fd) {}
  ~FileObject() override {
    if (fd >= 0) close(fd);
  }
  Kind GetKind() const override { return Kind::File; }
  const int fd;
};

// A search result: the name as read from the folder, plus its stat taken at FindFirstFileA time.
struct FoundEntry {
  std::string name;
  struct stat st;
};

class FindObject final : public Object {
 public:
  Kind GetKind() const override { return Kind::Find; }
  // The resolved folder. It is joined with each name so that FillFindData can test the entry for
  // write access.
  std::string dir;
  // Every match is collected up front, so changes made to the folder later do not show in
  // FindNextFileA.
  std::vector<FoundEntry> entries;
  // Index of the next entry to report; FindFirstFileA has already reported entry 0.
  size_t next = 0;
};

// ---------------------------------------------------------------------------
// Search patterns and data for callers
// ---------------------------------------------------------------------------

bool HasWildcards(const std::string& pattern) { return pattern.find_first_of("*?") != std::string::npos; }

// On '*' the matcher tries the rest of the pattern at every later position of s, the end included,
// so "*.txt" matches "A.TXT" once the rest matches at ".TXT". Consecutive stars act as one, and a
// trailing star accepts any remainder at once.
bool MatchHere(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      if (!p[1]) return true;
      for (; *s; ++s) {
        if (MatchHere(p + 1, s)) return true;
      }
      return MatchHere(p + 1, s);
    }
    // '?' needs one character, so "a?" does not match "a". Letter case is folded for ASCII only.
    if (!*s) return false;
    unsigned char a = static_cast<unsigned char>(*p), b = static_cast<unsigned char>(*s);
    if (a != '?' && (a < 0x80 ? std::tolower(a) : a) != (b < 0x80 ? std::tolower(b) : b)) return false;
  }
  return *s == '\0';
}

// Win32 patterns: '*' any run, '?' one character, letter case ignored, and a
// trailing ".*" also matches names without an extension ("*.*" is everything).
bool MatchPattern(const std::string& pattern, const char* name) {
  // A second try drops a trailing ".*": "save.*" then matches "save", and "*.*" reduces to "*",
  // which matches every name.
  if (MatchHere(pattern.c_str(), name)) return true;
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
    return MatchHere(pattern.substr(0, pattern.size() - 2).c_str(), name);
  }
  return false;
}

// FILETIME counts 100 ns ticks from its own epoch, and the constant is the Unix epoch expressed in
// those ticks. Example: tv_sec 1 and tv_nsec 500 give the constant + 10,000,000 + 5, which is then
// split into its low and high 32-bit halves.
void ToFileTimeFields(const timespec& ts, FILETIME& ft) {
  const int64_t value = 116'444'736'000'000'000LL + static_cast<int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

// Directories get DIRECTORY, and other non-regular files such as FIFOs, sockets and devices get
// DEVICE. Names starting with '.' other than "." and ".." get HIDDEN. A non-directory the process
// cannot write gets READONLY, and a writable plain file with none of these gets NORMAL.
DWORD AttributesOf(const std::string& path, const struct stat& st, const char* name) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attributes |= FILE_ATTRIBUTE_DEVICE;
  if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  }
  if (!S_ISDIR(st.st_mode) && access(path.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

void FillFindData(const std::string& dir, const FoundEntry& entry, LPWIN32_FIND_DATAA data) {
  // Zeroing first leaves cFileName terminated, since at most MAX_PATH - 1 bytes are copied, and
  // clears every field that is not set below.
  std::memset(data, 0, sizeof(*data));
  data->dwFileAttributes = AttributesOf(dir + "/" + entry.name, entry.st, entry.name.c_str());
  ToFileTimeFields(entry.st.st_ctim, data->ftCreationTime);
  ToFileTimeFields(entry.st.st_atim, data->ftLastAccessTime);
  ToFileTimeFields(entry.st.st_mtim, data->ftLastWriteTime);
  // Directories report size 0, whatever st_size holds for them.
  const uint64_t size = S_ISDIR(entry.st.st_mode) ? 0 : static_cast<uint64_t>(entry.st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  std::memcpy(data->cFileName, entry.name.c_str(), std::min(entry.name.size(), size_t{MAX_PATH - 1}));
}

// Copies text into a Win32 caller buffer by the usual convention.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  // When the buffer is missing or too small, nothing is copied and the size needed, terminator
  // included, is returned; on success the length without the terminator is returned. E.g. "/tmp/"
  // (5 chars) with size 5 returns 6, and with size 6 it is copied and 5 is returned.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// ---------------------------------------------------------------------------
// Where the special folders are
// ---------------------------------------------------------------------------

std::string EnvDir(const char* name, const std::string& fallback) {
  // Only an absolute value is taken; an unset, empty or relative setting gives the fallback.
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? std::string(value) : fallback;
}

// An XDG user folder: the environment variable, else user-dirs.dirs, else
// ~/<fallback>.
std::string XdgUserDir(const char* key, const char* fallback) {
  const std::string home = HomeDir();
  // An absolute environment value wins without reading the file.
  if (const char* value = std::getenv(key); value && value[0] == '/') return value;
  std::ifstream dirs(EnvDir("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(key) + "=";
  // The first line starting with key= and holding an absolute value wins. E.g.
  // XDG_MUSIC_DIR="$HOME/Music" loses its quotes and has $HOME replaced, giving home + "/Music". A
  // missing file leaves the stream empty, which ends in ~/<fallback>.
  while (std::getline(dirs, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home + "/" + fallback;
}

// The parent of the install folder: "/opt/game" gives "/opt", while "/game", or a name without a
// slash, gives "/".
std::string ProgramFilesDir() {
  std::string install = InstallDir();
  size_t slash = install.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : install.substr(0, slash);
}

// The folder for a CSIDL, "" for unknown ids.
std::string SpecialFolder(int csidl) {
  // CSIDL_COMMON_APPDATA shares the user's data folder, CSIDL_SYSTEM maps to the state folder and
  // CSIDL_WINDOWS to the install folder. Flag bits must already be masked off, since any other
  // value returns "".
  const std::string home = HomeDir();
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
    case CSIDL_PERSONAL: return XdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
    case CSIDL_MYMUSIC: return XdgUserDir("XDG_MUSIC_DIR", "Music");
    case CSIDL_MYVIDEO: return XdgUserDir("XDG_VIDEOS_DIR", "Videos");
    case CSIDL_MYPICTURES: return XdgUserDir("XDG_PICTURES_DIR", "Pictures");
    case CSIDL_APPDATA: return EnvDir("XDG_CONFIG_HOME", home + "/.config");
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA: return EnvDir("XDG_DATA_HOME", home + "/.local/share");
    case CSIDL_WINDOWS: return InstallDir();
    case CSIDL_SYSTEM: return StateDir();
    case CSIDL_PROGRAM_FILES: return ProgramFilesDir();
    case CSIDL_PROFILE: return home;
    default: return std::string();
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers of the platform namespace
// ---------------------------------------------------------------------------

namespace platform {

// The normalised path is tried as written first. Only when nothing exists there are its components
// walked, each missing one replaced by a case-insensitive match in the folder built so far.
// Example: "Data\Maps\Town.map" with only "data/maps/town.map" on disk resolves to
// "data/maps/town.map".
std::string ResolvePath(const char* path) {
  // Null gives "", which StatResolved treats as not found.
  if (!path) return std::string();
  std::string normal = Normalise(path);
  if (normal.empty() || Exists(normal)) return normal;

  const bool absolute = normal[0] == '/';
  const bool trailingSlash = normal.size() > 1 && normal.back() == '/';
  std::vector<std::string> parts;
  // Empty components, from a leading or trailing slash, are skipped. The leading slash comes back
  // through current, and a trailing one through trailingSlash.
  size_t start = absolute ? 1 : 0;
  while (start <= normal.size()) {
    size_t end = normal.find('/', start);
    if (end == std::string::npos) end = normal.size();
    if (end > start) parts.push_back(normal.substr(start, end - start));
    start = end + 1;
  }
  std::string current = absolute ? "/" : "";
  bool lost = false;  // once a component matches nothing, keep the rest as written
  for (const std::string& part : parts) {
    std::string next = current + part;
    // "." and ".." are kept as written and never searched for, and so is a component that exists
    // under its written spelling.
    if (!lost && part != "." && part != ".." && !Exists(next)) {
      std::string match = FindCaseInsensitive(current, part);
      if (match.empty()) lost = true;
      else next = current + match;
    }
    // Inside the loop current always ends in '/', the same key form the listings use.
    current = next + "/";
  }
  // Drops the joining slash added after the last part, unless the input ended in '/' or the result
  // is the root.
  if (!current.empty() && !trailingSlash && current != "/") current.pop_back();
  return current;
}

// Scopes nest: an inner scope finds the outer one's listings in t_folderListings and owns nothing.
// Only the outermost scope allocates, fills the fold table, installs and later frees the listings,
// and only for its own thread.
FolderListingScope::FolderListingScope() : m_listings(nullptr), m_previous(t_folderListings) {
  if (m_previous) return;  // the enclosing scope's listings serve this one
  m_listings = new FolderListings;
  for (int c = 0; c < 256; ++c) m_listings->folded[c] = static_cast<unsigned char>(c < 0x80 ? std::tolower(c) : c);
  t_folderListings = m_listings;
}

// m_listings is null in nested scopes, so only the owner restores the previous pointer and
// deletes.
FolderListingScope::~FolderListingScope() {
  if (!m_listings) return;
  t_folderListings = m_previous;
  delete m_listings;
}

// Mode letters pass through to fopen except 't', which is dropped, while 'b' marks binary. Only a
// plain read without 'b' or '+' ("r" or "rt") gets the wrapper that reads CR LF as LF; every other
// mode gets the raw stream.
FILE* OpenFile(const char* path, const char* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string hostMode;
  bool binary = false;
  for (const char* m = mode; *m; ++m) {
    if (*m == 't') continue;
    if (*m == 'b') binary = true;
    hostMode.push_back(*m);
  }
  const std::string resolved = ResolvePath(path);
  FILE* file = std::fopen(resolved.c_str(), hostMode.c_str());
  const bool textRead = file && !binary && hostMode.find('+') == std::string::npos && hostMode[0] == 'r';
  if (!textRead) return file;
  auto* cookie = new TextCookie{file};
  cookie_io_functions_t io{};
  io.read = &TextRead;
  io.seek = &TextSeek;
  io.close = &TextClose;
  // The wrapper owns the cookie and, through TextClose, the raw stream. If wrapping fails, both
  // are released here and null is returned.
  FILE* text = fopencookie(cookie, "r", io);
  if (!text) {
    std::fclose(file);
    delete cookie;
  }
  return text;
}

// Compacts in place, removing only a CR that stands directly before an LF; a lone CR stays.
// "a\r\nb\rc" becomes "a\nb\rc".
void NormalizeLineEnds(std::string& text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  text.resize(out);
}

// Reads in binary and normalises afterwards, without the text-stream wrapper. text is replaced
// only when the whole read succeeded.
bool ReadTextFile(const char* path, std::string& text) {
  FILE* file = path ? std::fopen(ResolvePath(path).c_str(), "rb") : nullptr;
  if (!file) return false;
  std::string data;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) data.append(buffer, got);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  if (!ok) return false;
  NormalizeLineEnds(data);
  text.swap(data);
  return true;
}

// Null paths give -1; otherwise the C library result on the resolved path is returned.
int RemoveFile(const char* path) { return path ? std::remove(ResolvePath(path).c_str()) : -1; }

int RenameFile(const char* from, const char* to) {
  return from && to ? std::rename(ResolvePath(from).c_str(), ResolvePath(to).c_str()) : -1;
}

// stat follows symbolic links; size and modifiedUnixSeconds are left untouched on failure.
bool GetFileInfo(const char* path, uint64_t& size, int64_t& modifiedUnixSeconds) {
  struct stat st{};
  if (!path || stat(ResolvePath(path).c_str(), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  modifiedUnixSeconds = st.st_mtim.tv_sec;
  return true;
}

// fflush hands stdio's buffer to the kernel before fsync asks for it on disk; a failure of either
// gives false.
bool FlushFileToDisk(FILE* file) { return file && std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

// The path is used as given, not resolved. Syncing its parent folder persists changes to the
// folder's entries, such as a file created or renamed into it; "name" syncs "." and "/name" syncs
// "/".
bool SyncFolderOf(const char* path) {
  if (!path) return false;
  const std::string text = path;
  const size_t slash = text.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : text.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

// Folders are created with mode 0700, narrowed by umask.
bool CreatePrivateFolders(const char* path) { return path && kernel::MakeDirs(path, 0700); }

std::string UserRuntimeDir() { return kernel::RuntimeDir(); }

std::string InstallDir() { return kernel::InstallDir(); }

// The descriptor stays owned by the handle's FileObject; -1 means the handle is not a file handle.
int FileDescriptorFromHandle(HANDLE hFile) {
  auto file = kernel::LookupAs<FileObject>(hFile, kernel::Kind::File);
  return file ? file->fd : -1;
}

// The path is used as given. The open does not follow a final symbolic link unless kOpenFollowLink
// is set, and uses O_NONBLOCK so that a FIFO cannot block it. fstat then checks the same
// descriptor, and nonblocking mode is cleared only once the file is known to be regular.
int OpenRegularFile(const char* path, unsigned how, int* why) {
  int reason = 0;
  int fd = -1;
  if (!path) {
    reason = EINVAL;
  } else {
    const bool reading = how & kOpenRead, writing = how & kOpenWrite;
    int flags = (reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    if (how & kOpenCreate) flags |= O_CREAT;
    if (how & kOpenCreateNew) flags |= O_CREAT | O_EXCL;
    if (how & kOpenAppend) flags |= O_APPEND;
    if (!(how & kOpenFollowLink)) flags |= O_NOFOLLOW;
    // New files get mode 0600, narrowed by umask.
    fd = open(path, flags, 0600);
    struct stat st{};
    if (fd < 0) {
      reason = errno;
    } else if (fstat(fd, &st) != 0) {
      reason = errno;
    } else if (!S_ISREG(st.st_mode)) {
      reason = kNotRegularFile;
    } else if ((how & kOpenOwnFile) && st.st_uid != geteuid()) {
      reason = EPERM;
    } else {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    // Any failure after open closes the descriptor, so the caller gets either a usable fd or -1.
    if (reason != 0 && fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  // why receives the reason, 0 on success. errno gets it too, except that kNotRegularFile shows in
  // errno as EINVAL.
  if (why) *why = reason;
  if (reason > 0) errno = reason;
  if (reason == kNotRegularFile) errno = EINVAL;
  return fd;
}

// Read access is always added, and kOpenWrite in how gives an update stream ("r+b"). If fdopen
// fails, the descriptor is closed and why gets fdopen's errno.
FILE* OpenRegularFileForReading(const char* path, unsigned how, int* why) {
  const int fd = OpenRegularFile(path, how | kOpenRead, why);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, (how & kOpenWrite) ? "r+b" : "rb");
  if (!file) {
    if (why) *why = errno;
    close(fd);
  }
  return file;
}

}  // namespace platform

// ---------------------------------------------------------------------------
// File handles
// ---------------------------------------------------------------------------

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Device-namespace names, in either slash form, are refused as not found.
  if (!std::strncmp(lpFileName, "\\\\.\\", 4) || !std::strncmp(lpFileName, "//./", 4)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // GENERIC_ALL counts as both read and write; a request with no access bits opens read-only.
  const bool read = (dwDesiredAccess & (GENERIC_READ | GENERIC_ALL)) != 0;
  const bool write = (dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0;
  int flags = O_CLOEXEC | (read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY));
  switch (dwCreationDisposition) {
    // The creating dispositions add O_NOFOLLOW, so a symbolic link at the final component is never
    // created through; OPEN_EXISTING and TRUNCATE_EXISTING follow links.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT | O_NOFOLLOW; break;
    // TRUNCATE_EXISTING is refused unless write access was asked for.
    case TRUNCATE_EXISTING:
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  const std::string path = platform::ResolvePath(lpFileName);
  struct stat before{};
  // The check runs before open so that the last error can say whether CREATE_ALWAYS or OPEN_ALWAYS
  // found a file, and so that a directory is refused with ERROR_ACCESS_DENIED instead of being
  // opened.
  const bool existed = stat(path.c_str(), &before) == 0;
  if (existed && S_ISDIR(before.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Created files get mode 0600, narrowed by umask; the share mode, flags and template are not
  // read.
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) {
    SetErrorFromErrno(path);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = Insert(std::make_shared<FileObject>(fd));
  // These two dispositions report ERROR_ALREADY_EXISTS on success when the file was already there;
  // every other success clears the last error.
  const bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  // Only synchronous reads are served; any overlapped structure is refused.
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto file = LookupAs<FileObject>(hFile, Kind::File);
  if (!file) return FALSE;
  DWORD total = 0;
  auto* out = static_cast<char*>(lpBuffer);
  // Loops until the request is filled or the file ends, and retries on EINTR. On a read error, the
  // bytes already read are still reported before FALSE.
  while (total < nNumberOfBytesToRead) {
    ssize_t n = read(file->fd, out + total, nNumberOfBytesToRead - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastError(ErrorFromErrno(errno));
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = total;
      return FALSE;
    }
    // The end of the file is success with a short count, which is 0 when the read starts at the
    // end.
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = total;
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto file = LookupAs<FileObject>(hFile, Kind::File);
  if (!file) return FALSE;
  DWORD total = 0;
  const auto* in = static_cast<const char*>(lpBuffer);
  while (total < nNumberOfBytesToWrite) {
    ssize_t n = write(file->fd, in + total, nNumberOfBytesToWrite - total);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 would loop forever, so it is reported as ERROR_WRITE_FAULT.
    if (n <= 0) {
      SetLastError(n < 0 ? WriteErrorFromErrno(errno) : ERROR_WRITE_FAULT);
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
      return FALSE;
    }
    total += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = total;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto file = LookupAs<FileObject>(hFile, Kind::File);
  if (!file) return FALSE;
  int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  if (dwMoveMethod > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t position = lseek(file->fd, static_cast<off_t>(liDistanceToMove.QuadPart), whence);
  if (position < 0) {
    // With the method already checked, lseek's EINVAL means the result would be negative, and it
    // is reported as ERROR_NEGATIVE_SEEK.
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
    return FALSE;
  }
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = position;
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  LARGE_INTEGER distance;
  // With a high part, the two halves form one 64-bit distance: high 1 and low 0 give 0x100000000.
  // Without one, the low part is a signed 32-bit distance.
  distance.QuadPart = lpDistanceToMoveHigh
                          ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                  static_cast<uint32_t>(lDistanceToMove))
                          : lDistanceToMove;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(hFile, distance, &position, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = position.HighPart;
  // Success clears the last error, so a caller whose low part equals INVALID_SET_FILE_POINTER can
  // tell it from failure through GetLastError.
  SetLastError(ERROR_SUCCESS);
  return position.LowPart;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto file = LookupAs<FileObject>(hFile, Kind::File);
  if (!file) return FALSE;
  struct stat st{};
  if (fstat(file->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (lpFileSize) lpFileSize->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.HighPart);
  // Cleared for the same reason: a size whose low part equals INVALID_FILE_SIZE must be told apart
  // from failure.
  SetLastError(ERROR_SUCCESS);
  return size.LowPart;
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto file = LookupAs<FileObject>(hFile, Kind::File);
  if (!file) return FALSE;
  // The file's length becomes the current position, which cuts the file or extends it with zeros.
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0) {
    SetLastError(WriteErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = LookupAs<FileObject>(hFile, Kind::File);
  if (!file) return FALSE;
  // fsync's EINVAL, given by descriptors that cannot be synchronised, counts as success.
  if (fsync(file->fd) != 0 && errno != EINVAL) {
    SetLastError(WriteErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Attributes and folders
// ---------------------------------------------------------------------------

namespace {

// The file a path names, as the attribute functions look it up; false with
// the last error set when it is not there.
bool StatResolved(LPCSTR name, std::string* path, struct stat* st) {
  *path = platform::ResolvePath(name);
  // stat follows links. An empty resolved path, from null input, is reported as ENOENT, and
  // SetErrorFromErrno makes that ERROR_FILE_NOT_FOUND because "" has no parent to miss.
  if (path->empty() || stat(path->c_str(), st) != 0) {
    if (path->empty()) errno = ENOENT;
    SetErrorFromErrno(*path);
    return false;
  }
  return true;
}

}  // namespace

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string path;
  struct stat st{};
  if (!StatResolved(lpFileName, &path, &st)) return INVALID_FILE_ATTRIBUTES;
  // The hidden attribute depends on the last component only: "saves/.cfg" is hidden, while
  // ".dir/a" is not.
  size_t slash = path.find_last_of('/');
  return AttributesOf(path, st, slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (!lpFileName || fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path;
  struct stat st{};
  if (!StatResolved(lpFileName, &path, &st)) return FALSE;
  auto* data = static_cast<LPWIN32_FILE_ATTRIBUTE_DATA>(lpFileInformation);
  const size_t slash = path.find_last_of('/');
  data->dwFileAttributes = AttributesOf(path, st, slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
  ToFileTimeFields(st.st_ctim, data->ftCreationTime);
  ToFileTimeFields(st.st_atim, data->ftLastAccessTime);
  ToFileTimeFields(st.st_mtim, data->ftLastWriteTime);
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName || !*lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // Trailing slashes are removed before mkdir, though "/" itself is kept; the mode 0777 is
  // narrowed by umask.
  std::string path = platform::ResolvePath(lpPathName);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (mkdir(path.c_str(), 0777) != 0) {
    const int error = errno;
    SetLastError(error == EEXIST ? ERROR_ALREADY_EXISTS : error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = platform::ResolvePath(lpPathName);
  if (rmdir(path.c_str()) != 0) {
    // ENOTDIR becomes ERROR_DIRECTORY, and ENOENT is split by whether the parent folder exists.
    SetLastError(errno == ENOTDIR ? ERROR_DIRECTORY : ErrorFromErrno(errno, !ParentExists(path)));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = platform::ResolvePath(lpFileName);
  if (unlink(path.c_str()) != 0) {
    SetErrorFromErrno(path);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string from = platform::ResolvePath(lpExistingFileName);
  const std::string to = platform::ResolvePath(lpNewFileName);
  // The source check uses lstat, so a dangling link can still be moved.
  if (!Exists(from)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Without MOVEFILE_REPLACE_EXISTING, an existing destination is refused beforehand, since rename
  // would replace it. No other flag is read.
  if (!(dwFlags & MOVEFILE_REPLACE_EXISTING) && Exists(to)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  // A rename failure is reported against the destination, e.g. path-not-found when the
  // destination's folder is missing.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    SetErrorFromErrno(to);
    return FALSE;
  }
  return TRUE;
}

BOOL CreateHardLinkA(LPCSTR lpFileName, LPCSTR lpExistingFileName, LPSECURITY_ATTRIBUTES) {
  if (!lpFileName || !lpExistingFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string existing = platform::ResolvePath(lpExistingFileName);
  const std::string name = platform::ResolvePath(lpFileName);
  if (link(existing.c_str(), name.c_str()) != 0) {
    if (errno == EEXIST) {
      SetLastError(ERROR_ALREADY_EXISTS);
    } else {
      // Errors other than an existing name are reported against the source's folder.
      SetErrorFromErrno(existing);
    }
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  // MoveFileA never replaces an existing destination.
  return MoveFileExA(lpExistingFileName, lpNewFileName, 0);
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !lpNewFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string from = platform::ResolvePath(lpExistingFileName);
  const std::string to = platform::ResolvePath(lpNewFileName);
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetErrorFromErrno(from);
    return FALSE;
  }
  // New copies get mode 0644. bFailIfExists turns an existing destination into EEXIST and so
  // ERROR_FILE_EXISTS, and otherwise the destination is truncated; O_NOFOLLOW refuses a link at
  // the destination.
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (bFailIfExists ? O_EXCL : O_TRUNC), 0644);
  if (out < 0) {
    SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno, !ParentExists(to)));
    close(in);
    return FALSE;
  }
  char buffer[65536];
  bool ok = true;
  // Copies 64 KiB at a time. The inner loop finishes partial writes and retries on EINTR, and ok
  // ends false on any failed read or write.
  for (;;) {
    ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; done < n && ok;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  if (!ok) SetLastError(ErrorFromErrno(errno));
  close(in);
  // A failing close of the destination also fails the copy.
  if (close(out) != 0) ok = false;
  return ok ? TRUE : FALSE;
}

// Neither the disk nor case resolution is involved: the name is normalised, made absolute from the
// current folder, and "." and ".." are folded as text. Example: cwd "/home/u" with "a/./b/../c"
// gives "/home/u/a/c", and ".." above the root stays at "/".
DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string path = Normalise(lpFileName);
  // Reading path[0] is in range: Normalise keeps at least one character of a non-empty name.
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) {
      SetLastError(ErrorFromErrno(errno));
      return 0;
    }
    path = std::string(cwd) + "/" + path;
  }
  // Fold "." and ".." lexically, as the platform does (no disk access).
  std::vector<std::string> parts;
  // Starting at 1 skips the leading slash every path has by now.
  size_t start = 1;
  const bool trailingSlash = path.size() > 1 && path.back() == '/';
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full = "/";
  for (size_t i = 0; i < parts.size(); ++i) full += (i ? "/" : "") + parts[i];
  if (trailingSlash && full.size() > 1) full += "/";
  DWORD result = CopyOut(full, lpBuffer, nBufferLength);
  // lpFilePart is set only when the path was copied. It points after the last slash, or is null
  // when the path ends in '/'.
  if (result < nBufferLength && lpBuffer && lpFilePart) {
    size_t slash = full.find_last_of('/');
    *lpFilePart = slash + 1 < full.size() ? lpBuffer + slash + 1 : nullptr;
  }
  return result;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof(cwd))) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  return CopyOut(cwd, lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string path = platform::ResolvePath(lpPathName);
  if (chdir(path.c_str()) != 0) {
    // Every ENOENT is reported as ERROR_PATH_NOT_FOUND, as a missing folder.
    SetLastError(ErrorFromErrno(errno, true));
    return FALSE;
  }
  return TRUE;
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  const std::string dir = StateDir();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return CopyOut(dir, lpBuffer, uSize);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  const std::string dir = InstallDir();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return CopyOut(dir, lpBuffer, uSize);
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  const std::string dir = PrivateTempDir();
  if (dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // The temp path comes back with a trailing slash, so callers can append a file name to it
  // directly.
  return CopyOut(dir + "/", lpBuffer, nBufferLength);
}

BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                           LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  // A null root means "/", and only roots that resolve to an absolute path are accepted.
  const std::string root = lpRootPathName ? platform::ResolvePath(lpRootPathName) : std::string("/");
  struct statfs fs{};
  if (root.empty() || root[0] != '/' || statfs(root.c_str(), &fs) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const char* type = "UNKNOWN";
  // File system types not listed here are named "UNKNOWN".
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: type = "EXT4"; break;
    case 0x9123683E: type = "BTRFS"; break;
    case 0x58465342: type = "XFS"; break;
    case 0x01021994: type = "TMPFS"; break;
    case 0x794C7630: type = "OVERLAY"; break;
  }
  if (lpVolumeNameBuffer && nVolumeNameSize) lpVolumeNameBuffer[0] = '\0';
  // The serial number is the two words of the file system id XORed together, so it stays the same
  // for one mounted file system.
  if (lpVolumeSerialNumber) {
    *lpVolumeSerialNumber = static_cast<DWORD>(fs.f_fsid.__val[0]) ^ static_cast<DWORD>(fs.f_fsid.__val[1]);
  }
  if (lpMaximumComponentLength) *lpMaximumComponentLength = static_cast<DWORD>(fs.f_namelen);
  if (lpFileSystemFlags) *lpFileSystemFlags = 0x3;  // case-sensitive search, case-preserved names
  if (lpFileSystemNameBuffer && nFileSystemNameSize) {
    // The name is truncated to fit and always terminated.
    std::strncpy(lpFileSystemNameBuffer, type, nFileSystemNameSize - 1);
    lpFileSystemNameBuffer[nFileSystemNameSize - 1] = '\0';
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !*lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // "saves\*.sav" splits into the folder "saves", which is resolved case-insensitively, and the
  // pattern "*.sav". A name without a slash searches ".", and "/x" searches "/". A trailing slash
  // leaves an empty pattern, reported as ERROR_FILE_NOT_FOUND.
  const std::string normal = Normalise(lpFileName);
  size_t slash = normal.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : normal.substr(0, slash));
  const std::string pattern = slash == std::string::npos ? normal : normal.substr(slash + 1);
  dir = platform::ResolvePath(dir.c_str());
  struct stat dirStat{};
  if (pattern.empty() || stat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
    SetLastError(pattern.empty() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<FindObject>();
  search->dir = dir;
  const bool wildcards = HasWildcards(pattern);
  while (dirent* entry = readdir(d)) {
    // Without wildcards the pattern is compared whole, ignoring case, so "SAVE.DAT" finds
    // "save.dat".
    if (wildcards ? !MatchPattern(pattern, entry->d_name) : !EqualsIgnoringCase(pattern, entry->d_name)) continue;
    if (std::strlen(entry->d_name) >= MAX_PATH) continue;  // cannot be reported whole
    FoundEntry found{entry->d_name, {}};
    const std::string full = dir + "/" + found.name;
    // stat follows links; a link whose target is missing is still listed with lstat's data. An
    // entry that vanished after readdir is skipped.
    if (stat(full.c_str(), &found.st) != 0 && lstat(full.c_str(), &found.st) != 0) continue;
    search->entries.push_back(std::move(found));
  }
  closedir(d);
  // "." comes first, ".." second and the rest in byte order, whatever order readdir gave.
  std::sort(search->entries.begin(), search->entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
    auto rank = [](const std::string& n) { return n == "." ? 0 : (n == ".." ? 1 : 2); };
    if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
    return a.name < b.name;
  });
  // No match at all gives ERROR_FILE_NOT_FOUND and no handle.
  if (search->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  FillFindData(dir, search->entries[0], lpFindFileData);
  search->next = 1;
  return Insert(search);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  auto search = LookupAs<FindObject>(hFindFile, Kind::Find);
  if (!search) return FALSE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (search->next >= search->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillFindData(search->dir, search->entries[search->next++], lpFindFileData);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // Only search handles are closed here; a handle of another kind gives FALSE and stays open.
  if (!LookupAs<FindObject>(hFindFile, Kind::Find)) return FALSE;
  return CloseHandle(hFindFile);
}

// ---------------------------------------------------------------------------
// Special folders
// ---------------------------------------------------------------------------

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  // The buffer is emptied first, so every failure after this point leaves "".
  if (!pszPath) return E_INVALIDARG;
  pszPath[0] = '\0';
  const bool create = (csidl & CSIDL_FLAG_CREATE) != 0;
  // All CSIDL_FLAG_MASK bits are removed before the lookup; of them, only CSIDL_FLAG_CREATE is
  // acted on.
  const std::string dir = SpecialFolder(csidl & ~CSIDL_FLAG_MASK);
  if (dir.empty()) return E_INVALIDARG;
  // The path and its terminator must fit in MAX_PATH bytes.
  if (dir.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // A missing folder, or a non-folder in its place, gives E_FAIL unless creation was asked for
    // and MakeDirs succeeds with mode 0700.
    if (!create || !MakeDirs(dir, 0700)) return E_FAIL;
  }
  std::memcpy(pszPath, dir.c_str(), dir.size() + 1);
  return S_OK;
}

BOOL SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate) {
  // fCreate maps onto CSIDL_FLAG_CREATE, and any failing HRESULT becomes FALSE.
  return SUCCEEDED(SHGetFolderPathA(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT,
                                    pszPath))
             ? TRUE
             : FALSE;
}
