// Pack files of any content: the index is refused or every entry it lists
// opens and reads inside the pack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SSSFile.h"
#include "fuzz_quiet_log.h"
#include "memory_storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = QuietProgramLog();
  (void)quiet;
  storage_test::MemoryStorage source{{"pack.sss", std::string(reinterpret_cast<const char*>(data), size)}};
  Storage::CSSSFileStorage pack;
  if (!pack.Open(&source, "pack.sss")) return 0;
  std::vector<std::string> keys;
  for (const auto& entry : pack.GetEntries()) keys.push_back(entry.first);
  std::vector<std::string> found;
  pack.FindFiles(".*", &found);
  for (const std::string& key : keys) {
    // Names are looked up as C texts: one holding a zero byte is never found.
    if (key.find('\0') != std::string::npos) continue;
    Storage::IStorageFile* file = pack.OpenFile(key.c_str());
    if (!file) __builtin_trap();  // listed entries open
    const uint32_t length = file->GetSize();
    if (length > size) __builtin_trap();
    std::vector<uint8_t> bytes(length);
    if (file->Read(bytes.data(), length) != length) __builtin_trap();
    pack.CloseFile(file);
  }
  return 0;
}
