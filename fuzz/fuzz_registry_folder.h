// A private registry folder for a fuzz target (in memory where the system
// has /dev/shm, so that the store's flushes cost nothing), emptied before
// each input, and the layer's log lines dropped.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/log.h"

class CFuzzRegistryFolder {
 public:
  CFuzzRegistryFolder() {
    char pattern[] = "/dev/shm/bq-fuzz-registry-XXXXXX";
    char fallback[] = "/tmp/bq-fuzz-registry-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) made = mkdtemp(fallback);
    if (made) m_folder = made;
    setenv("BQ_REGISTRY_DIR", m_folder.c_str(), 1);
    platform::SetLogSink([](const char*) {});
  }

  // Removes every file of the folder and writes bytes as the hive file of
  // HKEY_LOCAL_MACHINE. False when the folder cannot be used.
  bool PutHive(const void* bytes, size_t size) const {
    if (m_folder.empty()) return false;
    if (DIR* dir = opendir(m_folder.c_str())) {
      while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlinkat(dirfd(dir), e->d_name, 0);
      }
      closedir(dir);
    }
    const std::string path = m_folder + "/HKEY_LOCAL_MACHINE.txt";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = write(fd, p + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
  }

 private:
  std::string m_folder;
};
