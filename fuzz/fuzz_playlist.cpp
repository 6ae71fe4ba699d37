// Play-list files of any content: read line by line with the length rule,
// and what is kept is written out again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Playlist.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CFuzzInputFile input(data, size);
  if (input.Path().empty()) return 0;
  PlayList list;
  ReadPlaylistFile(list, input.Path());
  PlayList split;
  SplitPlaylistText(split, "/proc/self/", std::string(reinterpret_cast<const char*>(data), size));
  for (const std::string& entry : list)
    if (entry.empty() || entry.size() > 4096) __builtin_trap();
  return 0;
}
