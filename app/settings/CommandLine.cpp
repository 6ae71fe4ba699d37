// The screensaver command line, in the Windows form and in the forms X
// screen-saver hosts use.

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "SettingsProgram.h"

namespace {

// Reads the window number after a mode letter: every character that is not a
// decimal digit is skipped, then the run of digits is the number.
uint32_t ReadWindowNumber(const char* p) {
  while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  // A number too large for a window handle names no window.
  uint64_t value = 0;
  bool tooLarge = false;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > 0xFFFFFFFFull) {
      tooLarge = true;
      value = 0;
    }
  }
  return tooLarge ? 0 : static_cast<uint32_t>(value);
}

bool IsHostSwitch(const std::string& arg, const char* name) {
  return arg == std::string("-") + name || arg == std::string("--") + name;
}

}  // namespace

SScreensaverCommand ParseScreensaverCommandLine(const char* commandLine, const char* hostWindowVariable) {
  SScreensaverCommand result;
  if (!commandLine) return result;

  // The X hosts' forms, among the arguments after the program name.
  std::vector<std::string> args = platform::SplitCommandLine(commandLine);
  for (size_t i = 1; i < args.size(); ++i) {
    if (IsHostSwitch(args[i], "root")) {
      result.mode = EScreensaverMode::Run;
      result.hWindow = ParseWindowId(hostWindowVariable);
      result.bHostForm = true;
      return result;
    }
    if (IsHostSwitch(args[i], "window-id")) {
      result.mode = EScreensaverMode::Preview;
      result.hWindow = i + 1 < args.size() ? ParseWindowId(args[i + 1].c_str()) : 0;
      result.bHostForm = true;
      return result;
    }
    if (args[i].rfind("--window-id=", 0) == 0 || args[i].rfind("-window-id=", 0) == 0) {
      result.mode = EScreensaverMode::Preview;
      result.hWindow = ParseWindowId(args[i].c_str() + args[i].find('=') + 1);
      result.bHostForm = true;
      return result;
    }
  }

  // The Windows form. First past the program name.
  const char* p = commandLine;
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ') ++p;
    if (*p == ' ') ++p;
  }
  // Then to the first switch character.
  while (*p && *p != '/' && *p != '-') ++p;
  if (!*p) return result;  // settings, no parent
  ++p;
  switch (*p) {
    case 'c':
    case 'C':
      result.mode = EScreensaverMode::Settings;
      result.hWindow = ReadWindowNumber(p + 1);
      break;
    case 'p':
    case 'P':
      result.mode = EScreensaverMode::Preview;
      result.hWindow = ReadWindowNumber(p + 1);
      break;
    case 'a':
    case 'A':
      result.mode = EScreensaverMode::PasswordChange;
      result.hWindow = ReadWindowNumber(p + 1);
      break;
    case 't':
    case 'T':
      result.mode = EScreensaverMode::None;
      break;
    default:
      result.mode = EScreensaverMode::Run;
      break;
  }
  return result;
}

std::string GetDirectoryPart(const std::string& path) {
  size_t last = path.find_last_of("\\/");
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}
