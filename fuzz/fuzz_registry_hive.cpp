// Registry hive text of any content: what reads cleanly writes out a text
// that reads back cleanly to the same tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "registry_store.h"

using platform::registry::Key;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Key root;
  std::string error;
  ParseHive(std::string_view(reinterpret_cast<const char*>(data), size), root, error);
  const std::string text = SerializeHive(root);
  Key again;
  if (!ParseHive(text, again, error)) __builtin_trap();
  if (SerializeHive(again) != text) __builtin_trap();
  return 0;
}
