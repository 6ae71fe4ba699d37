// The fuzz input as a file name, for readers that only open files: an
// anonymous memory file reached through /proc/self/fd.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class CFuzzInputFile {
 public:
  CFuzzInputFile(const uint8_t* data, size_t size) {
    m_fd = memfd_create("fuzz-input", 0);
    if (m_fd < 0) return;
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(m_fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  ~CFuzzInputFile() {
    if (m_fd >= 0) close(m_fd);
  }
  CFuzzInputFile(const CFuzzInputFile&) = delete;
  CFuzzInputFile& operator=(const CFuzzInputFile&) = delete;

  // Empty when no memory file could be made.
  const std::string& Path() const { return m_path; }

 private:
  int m_fd = -1;
  std::string m_path;
};
