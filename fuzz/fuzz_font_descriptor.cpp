// Text font descriptors of any content: "common" and "char" lines are read
// into the glyph table, anything else is skipped.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Font.h"
#include "fuzz_quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = QuietProgramLog();
  (void)quiet;
  Font font;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  font.ParseDescriptor(in);
  font.GetTextWidth("Every glyph: 0123456789 abcdefghijklmnopqrstuvwxyz");
  return 0;
}
