// The code page of the texts a program gives its windows, controls, menus
// and message boxes through the ANSI functions. A program that shows texts
// of another code page than the ANSI one (1252), such as a Russian
// interface in 1251, says so here; the toolkit then gets every such text as
// the right UTF-8.
#pragma once

#include <string>

namespace platform {

// 0 (or an unknown code page) restores the ANSI code page. Any thread.
void SetInterfaceCodePage(unsigned codePage);
unsigned InterfaceCodePage();

// A window text as UTF-8: a text that already is valid UTF-8 (file names,
// names read from the system) stays as it is, any other is converted from
// the interface code page.
std::string InterfaceTextToUtf8(const char* text, size_t length);
inline std::string InterfaceTextToUtf8(const std::string& text) { return InterfaceTextToUtf8(text.data(), text.size()); }

}  // namespace platform
