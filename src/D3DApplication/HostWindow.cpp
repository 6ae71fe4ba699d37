// The window an X screen-saver host gives a saver to draw into.
#include "HostWindow.h"

#include <cctype>

// Skips leading blanks and takes an optional 0x or 0X, then builds the value in 64 bits, checking
// after each digit that it still fits in 32. After the digits, only blanks and newlines may
// follow. Example: "0x1A00003" gives 27262979, while "0x" alone and "-5" give 0.
uint32_t ParseWindowId(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  int base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (!*text) return 0;
  uint64_t value = 0;
  for (; *text; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    int digit;
    if (std::isdigit(c)) digit = c - '0';
    else if (base == 16 && std::isxdigit(c)) digit = std::tolower(c) - 'a' + 10;
    else if (c == ' ' || c == '\t' || c == '\n') break;
    else return 0;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > 0xFFFFFFFFull) return 0;
  }
  while (*text == ' ' || *text == '\t' || *text == '\n') ++text;
  return *text ? 0 : static_cast<uint32_t>(value);
}

uint32_t FindHostWindow(const std::vector<std::string>& arguments, const char* hostWindowVariable) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (arg == "-window-id" || arg == "--window-id") {
      // The first flag found decides: a flag that is the last argument gives 0 without falling
      // back on the variable.
      return i + 1 < arguments.size() ? ParseWindowId(arguments[i + 1].c_str()) : 0;
    }
    if (arg.rfind("-window-id=", 0) == 0 || arg.rfind("--window-id=", 0) == 0) {
      // find('=') locates the first '=', which is the one in the matched prefix.
      return ParseWindowId(arg.c_str() + arg.find('=') + 1);
    }
  }
  return hostWindowVariable ? ParseWindowId(hostWindowVariable) : 0;
}
