// A log file that several programs of the user append to at once (the
// wallpaper, a screensaver and the settings program share one).
//
// Every write lands whole at the file's end while the writer holds a shared
// lock on the file. Starting the file anew takes the exclusive lock and
// takes the full file's name away, so that the next open creates an empty
// one: a program writing at that moment loses no line (its next write sees
// that its file has no name any more and goes to the file now at the path),
// and of two programs starting at once only one starts the file anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct SharedLogFile {
  int fd = -1;                // for appending (and reading: the crash path's copy); -1 on failure
  uint64_t start = 0;         // the file's size once opened: where this program's lines begin
  uint64_t startedAnewAt = 0; // the size of the file that was started anew; 0 when it was kept
  std::string error;          // why the file could not be opened
};

// Opens path for appending, creating it (mode 0600) when missing; a symbolic
// link at path, or anything but a regular file, is refused. A file larger
// than startAnewOver bytes is started anew first. Not inherited by programs
// this one starts.
SharedLogFile OpenSharedLogFile(const char* path, uint64_t startAnewOver);

// Writes the bytes at the end of the file in one write (more only when the
// system writes less), under the shared lock. When another program started
// the file anew since, fd is first made to refer to the file now at path
// (under the same number, so that a write through it from a signal handler
// never meets a closed descriptor) and followed is set. True when every
// byte was written.
bool AppendToSharedLogFile(int fd, const char* path, const char* data, size_t length, bool& followed);

// Async-signal-safe: writes the bytes to fd (standard error when fd is -1)
// without any lock, in one write unless the system writes less; for the
// crash path and a program log without a file. True when every byte was
// written.
bool WriteLogFileRaw(int fd, const char* data, size_t length);

// Closes a file OpenSharedLogFile opened (nothing for -1).
void CloseSharedLogFile(int fd);

// Async-signal-safe: copies the bytes of fd from offset to its end into a
// file at toPath (created with mode 0600, or emptied first; a symbolic link
// or anything but a regular file there is refused, and so is fd's own
// file). False when the copy could not be made whole; then toPath holds
// nothing from before the call: a file there that could not be emptied
// (a refused one too) is removed, unless it is fd's own.
bool CopySharedLogFileTail(int fd, uint64_t offset, const char* toPath);

}  // namespace platform
