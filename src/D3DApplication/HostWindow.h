// The window an X screen-saver host gives a saver to draw into: on the
// command line (-window-id ID, --window-id ID, --window-id=ID) or in the
// environment variable XSCREENSAVER_WINDOW.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A window id in decimal or, with "0x", hexadecimal; 0 for anything else
// (a sign, other characters, a value that does not fit 32 bits).
uint32_t ParseWindowId(const char* text);

// The host's window for a saver started with these arguments (the program's
// own path not among them): the window after -window-id or --window-id, else
// the one hostWindowVariable (the text of XSCREENSAVER_WINDOW, or null)
// names; 0 when there is none or the text is no window id.
uint32_t FindHostWindow(const std::vector<std::string>& arguments, const char* hostWindowVariable);
