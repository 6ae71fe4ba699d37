// WAVE files of any content: refused, or the data chunk reads to its end in
// steps without running past what the file holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "WaveSoundRead.h"
#include "fuzz_input_file.h"
#include "fuzz_quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = QuietProgramLog();
  (void)quiet;
  CFuzzInputFile input(data, size);
  if (input.Path().empty()) return 0;
  CWaveSoundRead reader;
  if (FAILED(reader.Open(0, input.Path().c_str()))) return 0;
  const DWORD total = reader.GetSize();
  if (total > size) __builtin_trap();
  std::vector<BYTE> buffer(4096);
  DWORD read = 0;
  for (int step = 0; step < 1024; ++step) {
    DWORD delivered = 0;
    if (FAILED(reader.Read(static_cast<DWORD>(buffer.size()), buffer.data(), &delivered)) || delivered == 0) break;
    read += delivered;
  }
  if (read > total) __builtin_trap();
  reader.Reset();
  reader.Close();
  return 0;
}
