// Registry values of an open key, text conversions and the trace.
#include "DXUtilHelpers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace DXUtil {

namespace {

// Reads a value of the given type and exact size (0: any size up to size).
bool ReadValue(HKEY key, const char* name, DWORD wantedType, void* data, DWORD size, bool exactSize) {
  if (!key || !name || !data) return false;
  DWORD type = 0;
  DWORD got = size;
  if (RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE*>(data), &got) != ERROR_SUCCESS) return false;
  return type == wantedType && (!exactSize || got == size);
}

HRESULT WriteValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
  if (!key || !name) return E_INVALIDARG;
  return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

}  // namespace

HRESULT ReadStringRegKey(HKEY key, const char* name, char* value, DWORD size, const char* defaultValue) {
  if (!value || size == 0) return E_INVALIDARG;
  std::string text(size, '\0');
  if (ReadValue(key, name, REG_SZ, text.data(), size, false) && std::memchr(text.data(), 0, size)) {
    std::memcpy(value, text.data(), size);
    value[size - 1] = '\0';
    return S_OK;
  }
  CopyStringCch(value, defaultValue ? defaultValue : "", static_cast<int>(size));
  return E_FAIL;
}

HRESULT WriteStringRegKey(HKEY key, const char* name, const char* value) {
  const char* text = value ? value : "";
  return WriteValue(key, name, REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1));
}

HRESULT ReadIntRegKey(HKEY key, const char* name, DWORD* value, DWORD defaultValue) {
  if (!value) return E_INVALIDARG;
  DWORD read = 0;
  if (ReadValue(key, name, REG_DWORD, &read, sizeof(read), true)) {
    *value = read;
    return S_OK;
  }
  *value = defaultValue;
  return E_FAIL;
}

HRESULT WriteIntRegKey(HKEY key, const char* name, DWORD value) {
  return WriteValue(key, name, REG_DWORD, &value, sizeof(value));
}

HRESULT ReadBoolRegKey(HKEY key, const char* name, BOOL* value, BOOL defaultValue) {
  if (!value) return E_INVALIDARG;
  DWORD read = 0;
  const HRESULT hr = ReadIntRegKey(key, name, &read, defaultValue ? 1 : 0);
  *value = read != 0;
  return hr;
}

HRESULT WriteBoolRegKey(HKEY key, const char* name, BOOL value) { return WriteIntRegKey(key, name, value ? 1 : 0); }

HRESULT ReadGuidRegKey(HKEY key, const char* name, GUID* value, const GUID& defaultValue) {
  if (!value) return E_INVALIDARG;
  GUID read{};
  if (ReadValue(key, name, REG_BINARY, &read, sizeof(read), true)) {
    *value = read;
    return S_OK;
  }
  *value = defaultValue;
  return E_FAIL;
}

HRESULT WriteGuidRegKey(HKEY key, const char* name, const GUID& value) {
  return WriteValue(key, name, REG_BINARY, &value, sizeof(value));
}

HRESULT ConvertAnsiStringToWideCch(WCHAR* destination, const char* source, int destinationChars) {
  if (!destination || !source || destinationChars == 0) return E_INVALIDARG;
  if (destinationChars < 0) destinationChars = static_cast<int>(std::strlen(source)) + 1;
  const int written = MultiByteToWideChar(CP_ACP, 0, source, -1, destination, destinationChars);
  destination[destinationChars - 1] = 0;
  return written == 0 ? E_FAIL : S_OK;
}

HRESULT ConvertWideStringToAnsiCch(char* destination, const WCHAR* source, int destinationChars) {
  if (!destination || !source || destinationChars == 0) return E_INVALIDARG;
  if (destinationChars < 0) destinationChars = static_cast<int>(std::wcslen(source)) + 1;
  const int written = WideCharToMultiByte(CP_ACP, 0, source, -1, destination, destinationChars, nullptr, nullptr);
  destination[destinationChars - 1] = 0;
  return written == 0 ? E_FAIL : S_OK;
}

HRESULT CopyStringCch(char* destination, const char* source, int destinationChars) {
  if (!destination || !source || destinationChars == 0) return E_INVALIDARG;
  const size_t length = std::strlen(source);
  const size_t room = destinationChars < 0 ? length + 1 : static_cast<size_t>(destinationChars);
  const size_t copied = length < room ? length : room - 1;
  std::memcpy(destination, source, copied);
  destination[copied] = '\0';
  return S_OK;
}

HRESULT Trace(const char* file, DWORD line, HRESULT hr, const char* message) {
  char text[1024];
  int used = std::snprintf(text, sizeof text, "%s(%ld): ", file ? file : "", static_cast<long>(line));
  if (used < 0) used = 0;
  std::string out(text, static_cast<size_t>(used) < sizeof text ? static_cast<size_t>(used) : sizeof text - 1);
  if (message) out += message;
  if (hr < 0) {
    std::snprintf(text, sizeof text, "(hr=%08lx)\n", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    out += text;
  }
  out += "\n";
  OutputDebugStringA(out.c_str());
  return hr;
}

}  // namespace DXUtil
