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

  // The X hosts' forms, among the arguments after the program name. -root
  // asks for the full-screen run, a window id alone for a preview; a window
  // id on the command line wins over XSCREENSAVER_WINDOW.
  std::vector<std::string> args = platform::SplitCommandLine(commandLine);
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      result.mode = EScreensaverMode::Help;
      return result;
    }
    if (args[i] == "--version") {
      result.mode = EScreensaverMode::Version;
      return result;
    }
  }
  bool root = false, windowGiven = false;
  uint32_t window = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    if (IsHostSwitch(args[i], "root")) {
      root = true;
    } else if (IsHostSwitch(args[i], "window-id")) {
      if (!windowGiven) window = i + 1 < args.size() ? ParseWindowId(args[i + 1].c_str()) : 0;
      windowGiven = true;
      ++i;
    } else if (args[i].rfind("--window-id=", 0) == 0 || args[i].rfind("-window-id=", 0) == 0) {
      if (!windowGiven) window = ParseWindowId(args[i].c_str() + args[i].find('=') + 1);
      windowGiven = true;
    }
  }
  if (root || windowGiven) {
    result.mode = root ? EScreensaverMode::Run : EScreensaverMode::Preview;
    result.hWindow = windowGiven ? window : ParseWindowId(hostWindowVariable);
    result.bHostForm = true;
    return result;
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

std::string UsageText() {
  return std::string("Usage: \"") + kProgramBaseName + ".scr\" [option]\n" +
         "The launcher and settings program of the fireplace screensaver.\n"
         "\n"
         "  (none), /c          show the settings\n"
         "  /s                  run the screensaver full screen\n"
         "  /p ID               show the preview in the window ID\n"
         "  /t                  do nothing\n"
         "  -root               run in the window XSCREENSAVER_WINDOW names (full screen\n"
         "                      when it names none), as X screen-saver hosts start it\n"
         "  -window-id ID       show the preview in the X window ID (with -root: run in it)\n"
         "  -h, --help          show this text\n"
         "  --version           show the version\n";
}

std::string VersionText() { return std::string(kProgramBaseName) + " " + kProgramVersion + "\n"; }

std::string GetDirectoryPart(const std::string& path) {
  size_t last = path.find_last_of("\\/");
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}
