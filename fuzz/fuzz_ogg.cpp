// Ogg Vorbis files of any content: refused, or decoded in steps until the
// stream ends or gives up, then reset and closed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "OggSoundRead.h"
#include "fuzz_input_file.h"
#include "fuzz_quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = QuietProgramLog();
  (void)quiet;
  CFuzzInputFile input(data, size);
  if (input.Path().empty()) return 0;
  COggSoundRead reader;
  if (FAILED(reader.Open(0, input.Path().c_str()))) return 0;
  std::vector<BYTE> buffer(8192);
  for (int step = 0; step < 256; ++step) {
    DWORD delivered = 0;
    if (FAILED(reader.Read(static_cast<DWORD>(buffer.size()), buffer.data(), &delivered)) || delivered == 0) break;
    if (delivered > buffer.size()) __builtin_trap();
  }
  reader.Reset();
  reader.Close();
  return 0;
}
