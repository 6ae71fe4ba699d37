#include "platform/shared_log_file.h"

#include "win32/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Bounds the retries when other programs keep replacing the file meanwhile.
constexpr int kMaxLogOpenAttempts = 8;

void LockLogFile(int fd, int operation) {
  while (flock(fd, operation) != 0 && errno == EINTR) {
  }
}

// The regular file at path, for appending and reading, created when
// missing; a symbolic link is not followed. -1 with the reason in error.
int OpenRegularLogFile(const char* path, std::string* error) {
  int why = 0;
  const int fd = OpenRegularFile(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenAppend, &why);
  if (fd < 0 && error) {
    *error = why == ELOOP             ? "it is a symbolic link"
             : why == kNotRegularFile ? "not a regular file"
                                      : std::strerror(why);
  }
  return fd;
}

// After a copy that failed before it emptied the file at path: takes that
// file away (an older copy, which the report would attach as this run's
// lines), unless it is fd's own file or fd's file cannot be told.
void RemoveOlderCopy(int fd, const char* path) {
  struct stat named {}, from {};
  if (fd < 0 || ::fstat(fd, &from) != 0 || ::lstat(path, &named) != 0) return;
  if (named.st_dev == from.st_dev && named.st_ino == from.st_ino) return;
  ::unlink(path);
}

}  // namespace

SharedLogFile OpenSharedLogFile(const char* path, uint64_t startAnewOver) {
  SharedLogFile result;
  if (path == nullptr || *path == '\0') {
    result.error = "no path";
    return result;
  }
  for (int attempt = 0; attempt < kMaxLogOpenAttempts; ++attempt) {
    const int fd = OpenRegularLogFile(path, &result.error);
    if (fd < 0) return result;
    LockLogFile(fd, LOCK_EX);
    struct stat own {}, named {};
    // Another program may have started the file anew between the open and
    // the lock: then the file at path is a newer one.
    const bool current = ::fstat(fd, &own) == 0 && own.st_nlink > 0 && ::lstat(path, &named) == 0 &&
                         named.st_dev == own.st_dev && named.st_ino == own.st_ino;
    if (!current) {
      ::close(fd);
      continue;
    }
    const uint64_t size = static_cast<uint64_t>(own.st_size);
    if (size > startAnewOver && result.startedAnewAt == 0 && ::unlink(path) == 0) {
      // Writers holding the shared lock have finished; the next one sees a
      // file without a name and follows to the new one.
      result.startedAnewAt = size;
      ::close(fd);
      continue;
    }
    LockLogFile(fd, LOCK_UN);
    result.fd = fd;
    result.start = size;
    result.error.clear();
    return result;
  }
  result.error = "it is replaced again and again";
  return result;
}

bool AppendToSharedLogFile(int fd, const char* path, const char* data, size_t length, bool& followed) {
  followed = false;
  if (fd < 0 || data == nullptr) return false;
  for (int attempt = 0;; ++attempt) {
    LockLogFile(fd, LOCK_SH);
    struct stat st {};
    if (attempt == kMaxLogOpenAttempts || path == nullptr || ::fstat(fd, &st) != 0 || st.st_nlink > 0) break;
    // Started anew (or deleted): the lines go to the file at path now.
    const int fresh = OpenRegularLogFile(path, nullptr);
    if (fresh < 0) break;
    // Closing the old file through dup3 also lets go of its lock.
    const bool moved = ::dup3(fresh, fd, O_CLOEXEC) == fd;
    ::close(fresh);
    if (!moved) break;
    followed = true;
  }
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  LockLogFile(fd, LOCK_UN);
  return done == length;
}

bool WriteLogFileRaw(int fd, const char* data, size_t length) {
  const int target = fd >= 0 ? fd : STDERR_FILENO;
  size_t done = 0;
  while (data != nullptr && done < length) {
    const ssize_t n = ::write(target, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done == length;
}

void CloseSharedLogFile(int fd) {
  if (fd >= 0) ::close(fd);
}

bool CopySharedLogFileTail(int fd, uint64_t offset, const char* toPath) {
  if (fd < 0 || toPath == nullptr) return false;
  const int out = OpenRegularFile(toPath, kOpenWrite | kOpenCreate);
  if (out < 0) {
    RemoveOlderCopy(fd, toPath);
    return false;
  }
  // Never the log itself (a log folder may be the copy's folder).
  struct stat st {}, from {};
  if (::fstat(out, &st) != 0 || ::fstat(fd, &from) != 0 ||
      (st.st_dev == from.st_dev && st.st_ino == from.st_ino) || ::ftruncate(out, 0) != 0) {
    ::close(out);
    RemoveOlderCopy(fd, toPath);
    return false;
  }
  char buffer[8192];
  bool whole = true;
  for (off_t at = static_cast<off_t>(offset);;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) whole = false;
    if (got <= 0) break;
    at += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = ::write(out, buffer + done, static_cast<size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        whole = false;
        break;
      }
      done += n;
    }
    if (!whole) break;
  }
  ::close(out);
  return whole;
}

}  // namespace platform
