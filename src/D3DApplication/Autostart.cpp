// The autostart entry of the animated wallpaper (see Autostart.h).
#include "Autostart.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Characters that make the format quote an argument.
bool Reserved(char c) {
  // std::strchr also matches the terminating NUL, so a '\0' character in an argument counts as
  // reserved and forces quoting.
  return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr;
}

// Names and other single-line values: no line breaks.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

// Doubles every '%' first, then quotes only when the result is empty or holds a reserved
// character. Inside the quotes it backslash-escapes '"', '`', '$' and '\'.
std::string QuoteExecArgument(const std::string& argument) {
  std::string doubled;
  for (char c : argument) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  // An empty argument becomes "" so it still appears as an argument.
  bool quote = doubled.empty();
  for (char c : doubled) quote = quote || Reserved(c);
  if (!quote) return doubled;
  std::string out = "\"";
  for (char c : doubled) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string EscapeDesktopEntryString(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string AutostartEntryText(const std::string& name, const std::string& programPath) {
  // Exec is escaped twice, first as an argument and then as a string value. For example, C:\a b
  // becomes "C:\\a b" and then "C:\\\\a b".
  const std::string exec = QuoteExecArgument(programPath) + " /w";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + EscapeDesktopEntryString(OneLine(name)) + "\n"
         "Exec=" + EscapeDesktopEntryString(exec) + "\n"
         "Terminal=false\n";
}

std::string AutostartEntryPath() {
  std::string config;
  // Only absolute values count; otherwise the entry falls back to HOME/.config. An empty result
  // means neither variable is usable.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    config = std::string(home) + "/.config";
  } else {
    return std::string();
  }
  return config + "/autostart/TorvellineAnimatedWallpaper.desktop";
}

// Writes the text to path.tmp and renames it over path, so a failed write never touches an
// existing entry. A path without '/' is rejected, and a leading '/' skips folder creation.
bool WriteAutostartEntry(const std::string& path, const std::string& name, const std::string& programPath) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || (slash > 0 && !platform::CreatePrivateFolders(path.substr(0, slash).c_str())))
    return false;
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  const std::string text = AutostartEntryText(name, programPath);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose is checked because buffered data can fail to write only at close.
  if (std::fclose(file) != 0 || !written) {
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// A missing entry counts as removed, so calling this again still succeeds.
bool RemoveAutostartEntry(const std::string& path) { return std::remove(path.c_str()) == 0 || errno == ENOENT; }
