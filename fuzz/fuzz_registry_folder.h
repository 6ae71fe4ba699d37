// A private registry folder for a fuzz target (in memory where the system
// has /dev/shm, so that the store's flushes cost nothing), emptied before
// each input, and the layer's log lines dropped.
//
// The store trusts its cached tree of a hive file only when the file holds
// the write id its own writer puts under the first line, or once the file's
// last change lies a few seconds back; until then every registry call reads
// and parses the whole file again. A file put here is new, so a target that
// does not fuzz the file's bytes themselves puts it as the store writes it
// (PutStoreHive), and every target ends an input with Forget so that the
// store's cache holds nothing of it (libFuzzer then sees as many frees as
// allocations and does not run the input again to look for a leak).
#pragma once

#include <windows.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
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
    Empty();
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

  // Hive text as the store's writer leaves it: a new write id line under
  // the first line.
  bool PutStoreHive(std::string text) {
    const size_t firstLine = text.find('\n');
    if (firstLine == std::string::npos) return false;
    char id[32];
    snprintf(id, sizeof id, "; write %016llx\n", static_cast<unsigned long long>(++m_writes));
    text.insert(firstLine + 1, id);
    return PutHive(text.data(), text.size());
  }

  // Empties the folder and reads the hive once: the store finds no file and
  // drops what it cached of the last one.
  void Forget() const {
    if (m_folder.empty()) return;
    Empty();
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
  }

 private:
  void Empty() const {
    if (DIR* dir = opendir(m_folder.c_str())) {
      while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) unlinkat(dirfd(dir), e->d_name, 0);
      }
      closedir(dir);
    }
  }

  std::string m_folder;
  unsigned long long m_writes = 0;
};
