// Binary font files ("fnt0") of any content: refused with nothing kept, or
// the glyph and kerning tables filled (without a device no texture is made).
#include <cstddef>
#include <cstdint>

#include "BitmapFont.h"
#include "fuzz_quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = QuietProgramLog();
  (void)quiet;
  BitmapFont font;
  font.LoadFromMemory(data, size);
  int64_t sum = font.GetLineHeight();
  for (unsigned c = 0; c < BitmapFont::kSlotCount; ++c) sum += font.GetGlyph(static_cast<unsigned char>(c)).defined;
  sum += static_cast<int64_t>(font.GetKerningRecords().size());
  return sum == INT64_MIN ? 1 : 0;
}
