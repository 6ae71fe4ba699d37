// Registry hive files of any content, read the way the programs read them:
// the bytes are the HKEY_LOCAL_MACHINE hive file of a private registry
// folder, read with RegOpenKeyEx, RegQueryInfoKey, RegEnumKeyEx,
// RegEnumValue and RegQueryValueEx, changed with RegSetValueEx (which moves a
// damaged file aside and writes back what reads cleanly), then walked (its
// first 256 keys with all their values). The text form itself: what reads
// cleanly writes out a text that reads back the same.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_registry_folder.h"
#include "registry_store.h"

using platform::registry::Key;

namespace {

// Every key and value below root, depth first; at most maxKeys keys and
// maxItems values and sub-keys of each.
void Walk(HKEY root, size_t maxKeys, DWORD maxItems) {
  std::vector<HKEY> stack{root};
  size_t seen = 0;
  std::vector<char> name(2048);
  std::vector<BYTE> data(4096);
  while (!stack.empty() && seen++ < maxKeys) {
    HKEY key = stack.back();
    stack.pop_back();
    DWORD subkeys = 0, values = 0, maxName = 0, maxData = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, &maxName, &maxData, nullptr,
                     nullptr);
    for (DWORD i = 0; i < maxItems; ++i) {
      DWORD nameChars = static_cast<DWORD>(name.size());
      DWORD type = 0;
      DWORD bytes = static_cast<DWORD>(data.size());
      LSTATUS r = RegEnumValueA(key, i, name.data(), &nameChars, nullptr, &type, data.data(), &bytes);
      if (r == ERROR_NO_MORE_ITEMS || (r != ERROR_SUCCESS && r != ERROR_MORE_DATA)) break;
      if (r != ERROR_SUCCESS) continue;
      // The query by name finds the same value (a name with a zero byte
      // in it cannot be passed as a C string).
      const std::string valueName(name.data(), nameChars);
      DWORD size = 0;
      if (valueName.find('\0') == std::string::npos &&
          RegQueryValueExA(key, valueName.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        __builtin_trap();
    }
    for (DWORD i = 0; i < maxItems; ++i) {
      DWORD nameChars = static_cast<DWORD>(name.size());
      LSTATUS r = RegEnumKeyExA(key, i, name.data(), &nameChars, nullptr, nullptr, nullptr, nullptr);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS) continue;
      HKEY sub = nullptr;
      if (RegOpenKeyExA(key, name.data(), 0, KEY_READ, &sub) == ERROR_SUCCESS) stack.push_back(sub);
    }
    if (key != root) RegCloseKey(key);
  }
  for (HKEY key : stack) {
    if (key != root) RegCloseKey(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CFuzzRegistryFolder folder;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  Key root;
  std::string error;
  ParseHive(bytes, root, error);
  const std::string text = SerializeHive(root);
  Key again;
  if (!ParseHive(text, again, error)) __builtin_trap();
  if (SerializeHive(again) != text) __builtin_trap();

  if (!folder.PutHive(data, size)) return 0;
  // A hive file that something else wrote a moment ago is read and parsed
  // again at every registry call until it settles: a few calls read it so.
  Walk(HKEY_LOCAL_MACHINE, 2, 2);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    static const char kText[] = "2: 1";
    RegSetValueExA(key, "SessionCount", 0, REG_SZ, reinterpret_cast<const BYTE*>(kText), sizeof kText);
    RegCloseKey(key);
  }
  // The store's own write is read once and then served from its cache.
  Walk(HKEY_LOCAL_MACHINE, 256, 1 << 20);
  folder.Forget();
  return 0;
}
