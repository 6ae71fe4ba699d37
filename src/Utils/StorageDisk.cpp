// Disk storage: the files under one folder, read with the C library.

#include "Storage.h"
#include "StorageNamePattern.h"

#include "Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <limits>

namespace Storage {

namespace {

// What GetData hands out for a request of no bytes.
const uint8_t kNoDiskBytes = 0;

// Both slash kinds count as separators, so names are checked the same whichever one they use.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The whole length of an open file, whatever its position; -1 when it
// cannot be told. The position is kept.
long StreamSize(FILE* file) {
  // Remembers the position, seeks to the end to read the length there, then seeks back; a failed
  // ftell or seek to the end gives -1.
  const long position = ftell(file);
  if (position < 0 || fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = ftell(file);
  fseek(file, position, SEEK_SET);
  return end;
}

}  // namespace

// ---------------------------------------------------------------------------
// CDiskFile
// ---------------------------------------------------------------------------

CDiskFile::CDiskFile(FILE* file) : m_pFile(file) {}

CDiskFile::~CDiskFile() {
  if (m_pFile) fclose(m_pFile);
}

// An empty file or a length that cannot be told gives 0, so every bound check built on it sees a
// file with no bytes.
uint32_t CDiskFile::GetSize() {
  const long end = StreamSize(m_pFile);
  if (end <= 0) return 0;
  // Positions are 32-bit: a larger file shows its first 4 GiB.
  if (static_cast<unsigned long>(end) > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(end);
}

// Clamps count to the bytes left after the current position: at position 90 of a 100-byte file, a
// request for 20 reads 10. A null buffer, a zero count or a position at or past the end reads
// nothing.
uint32_t CDiskFile::Read(void* buffer, uint32_t count) {
  if (!buffer || count == 0) return 0;
  const uint32_t position = Tell();
  const uint32_t size = GetSize();
  if (position >= size) return 0;
  if (count > size - position) count = size - position;
  return static_cast<uint32_t>(fread(buffer, 1, count, m_pFile));
}

// A failed ftell (-1) maps to 0, the same value as the start of the file.
uint32_t CDiskFile::Tell() {
  const long position = ftell(m_pFile);
  if (position <= 0) return 0;
  if (static_cast<unsigned long>(position) > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(position);
}

// A position past the end moves to the end and gives false: Seek(150) on a 100-byte file leaves
// the position at 100. True only when the position was inside and fseek succeeded.
bool CDiskFile::Seek(uint32_t position) {
  const uint32_t size = GetSize();
  const bool inside = position <= size;
  if (!inside) position = size;
  return fseek(m_pFile, static_cast<long>(position), SEEK_SET) == 0 && inside;
}

const uint8_t* CDiskFile::GetData(uint32_t count) {
  // Each call drops the buffer of the previous one, so a pointer handed out earlier is no longer
  // valid once GetData or ReleaseData runs again.
  m_Data.clear();
  m_Data.shrink_to_fit();
  // A zero-byte request gets a non-null pointer to a static byte rather than a null failure.
  if (count == 0) return &kNoDiskBytes;
  const uint32_t position = Tell();
  const uint32_t size = GetSize();
  // The whole request must fit from the current position: 20 bytes at position 90 of a 100-byte
  // file fail here, and nothing is read.
  if (position > size || count > size - position) {
    LogMessage(GetProgramLog(), "Storage: %u bytes asked at position %u of a %u-byte file\n", count, position, size);
    return nullptr;
  }
  m_Data.resize(count);
  const uint32_t got = Read(m_Data.data(), count);
  // Restores the position, so GetData, unlike Read, leaves the reading position where it was.
  fseek(m_pFile, static_cast<long>(position), SEEK_SET);
  if (got != count) {
    LogMessage(GetProgramLog(), "Storage: only %u of %u bytes could be read from a file\n", got, count);
    m_Data.clear();
    m_Data.shrink_to_fit();
    return nullptr;
  }
  return m_Data.data();
}

void CDiskFile::ReleaseData() {
  m_Data.clear();
  m_Data.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// CDiskStorage
// ---------------------------------------------------------------------------

void CDiskStorage::SetRoot(const char* path) {
  m_strRoot = path ? path : "";
  // Makes the root end in a separator so names can be appended directly; a null or empty path
  // becomes a lone backslash.
  if (m_strRoot.empty() || !IsSeparator(m_strRoot.back())) m_strRoot += '\\';
}

// Refuses null, empty, a leading separator, a drive letter and any component that is exactly "..":
// "a/../b" fails while "a/..b" and "..." pass.
bool CDiskStorage::IsContainedName(const char* name) {
  if (!name || !*name || IsSeparator(name[0])) return false;
  // A drive ("C:") is absolute as well.
  if (std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
  const char* start = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  return true;
}

IStorageFile* CDiskStorage::OpenFile(const char* name) {
  if (!IsContainedName(name)) {
    LogMessage(GetProgramLog(), "Storage: refused the file name \"%s\": it must stay inside the folder \"%s\"\n",
               name ? name : "(null)", m_strRoot.c_str());
    return nullptr;
  }
  const std::string path = m_strRoot + name;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // A missing name or a folder gives null without a log line.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  // Only a regular file is read: opening a FIFO blocks until something
  // writes to it, and a device may never end. Opened without blocking and
  // checked on the open file, so a FIFO put there after the look-up is
  // refused the same way.
  const int fd = (attributes & FILE_ATTRIBUTE_DEVICE)
                     ? -1
                     : open(platform::ResolvePath(path.c_str()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  // Refuses a device by its attribute, or an opened descriptor that is not a regular file; the
  // descriptor is closed before returning.
  if ((attributes & FILE_ATTRIBUTE_DEVICE) || (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)))) {
    if (fd >= 0) close(fd);
    LogMessage(GetProgramLog(), "Storage: %s is not a regular file; it is skipped\n", path.c_str());
    return nullptr;
  }
  if (fd < 0) return nullptr;
  // Blocking is turned back on so later reads through the stream wait for data as usual.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return nullptr;
  }
  const long size = StreamSize(file);
  // Only a positive size goes through IsWithinSizeLimit against kMaxDiskFileBytes; an empty or
  // unmeasurable file skips that check.
  if (size > 0 && !IsWithinSizeLimit(path.c_str(), static_cast<uint64_t>(size), kMaxDiskFileBytes, "content file")) {
    fclose(file);
    return nullptr;
  }
  return new CDiskFile(file);
}

// Deletes the object OpenFile allocated with new; its destructor closes the stream.
void CDiskStorage::CloseFile(IStorageFile* file) { delete file; }

bool CDiskStorage::FindFiles(const char* pattern, std::vector<std::string>* names) {
  const std::string search = m_strRoot + "*";
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(search.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  if (names) {
    std::regex regex;
    // Entries are filtered by the pattern only, so matching folder names are listed too; a pattern
    // that does not compile lists nothing, yet the call still gives true.
    if (CompileNamePattern(pattern, regex)) {
      do {
        std::string entry = data.cFileName;
        if (NameMatches(regex, entry)) names->push_back(std::move(entry));
      } while (FindNextFileA(find, &data));
    }
  }
  FindClose(find);
  return true;
}

int64_t CDiskStorage::GetFileTime(const char* name) {
  if (!IsContainedName(name)) return 0;
  uint64_t size = 0;
  int64_t modified = 0;
  if (!platform::GetFileInfo((m_strRoot + name).c_str(), size, modified)) return 0;
  return modified;
}

}  // namespace Storage
