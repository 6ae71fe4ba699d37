// Helpers kept with the application timer (DXUtil::Timer): registry values
// of an open key, ANSI and wide text conversions with a length limit, a text
// copy and the debug-output trace.
#pragma once

#include <windows.h>

namespace DXUtil {

// Registry values of an open key. Each read falls back to defaultValue when
// the value is missing or of another type or size; each returns S_OK when it
// read or wrote the value, E_FAIL when not (a read still gives the default).
// Texts are REG_SZ with their terminating zero; a text longer than size - 1
// characters reads as the default.
HRESULT ReadStringRegKey(HKEY key, const char* name, char* value, DWORD size, const char* defaultValue);
HRESULT WriteStringRegKey(HKEY key, const char* name, const char* value);
HRESULT ReadIntRegKey(HKEY key, const char* name, DWORD* value, DWORD defaultValue);
HRESULT WriteIntRegKey(HKEY key, const char* name, DWORD value);
HRESULT ReadBoolRegKey(HKEY key, const char* name, BOOL* value, BOOL defaultValue);
HRESULT WriteBoolRegKey(HKEY key, const char* name, BOOL value);
// A 16-byte REG_BINARY identifier.
HRESULT ReadGuidRegKey(HKEY key, const char* name, GUID* value, const GUID& defaultValue);
HRESULT WriteGuidRegKey(HKEY key, const char* name, const GUID& value);

// Converts between the system's ANSI code page and wide text into a buffer
// of destinationChars characters, which always ends with a zero; -1 means
// the source's length plus its terminator. E_INVALIDARG for null buffers or
// a length of 0, E_FAIL when the conversion fails.
HRESULT ConvertAnsiStringToWideCch(WCHAR* destination, const char* source, int destinationChars);
HRESULT ConvertWideStringToAnsiCch(char* destination, const WCHAR* source, int destinationChars);
// Copies source into destination of destinationChars characters (-1: the
// source's length plus its terminator), always ending with a zero.
HRESULT CopyStringCch(char* destination, const char* source, int destinationChars);

// Writes "file(line): ", the message, "(hr=%08lx)\n" when hr is negative, and
// a line break to the debugger output; returns hr.
HRESULT Trace(const char* file, DWORD line, HRESULT hr, const char* message);

}  // namespace DXUtil
