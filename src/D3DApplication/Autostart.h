// The desktop's autostart entry that mirrors the "Run at Windows startup"
// value: a desktop entry file in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart) that starts the program with "/w".
#pragma once

#include <string>

// One argument as the Exec key of a desktop entry needs it: "%" doubled,
// quoted with double quotes when it holds a blank or a reserved character,
// '"', '`', '$' and '\' escaped inside the quotes.
std::string QuoteExecArgument(const std::string& argument);

// The Exec key's value as written in the file: the quoted command line with
// the string escapes of the format (backslash doubled, control characters
// as \n, \t, \r).
std::string EscapeDesktopEntryString(const std::string& text);

// The whole entry for the program at path.
std::string AutostartEntryText(const std::string& name, const std::string& programPath);

// The entry's file; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string AutostartEntryPath();

// Writes the entry (the folder is made when missing; the file is replaced
// whole); false on failure.
bool WriteAutostartEntry(const std::string& path, const std::string& name, const std::string& programPath);
// Removes it; true when it is gone.
bool RemoveAutostartEntry(const std::string& path);
