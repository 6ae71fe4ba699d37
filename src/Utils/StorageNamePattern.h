// The listing rule of every storage's FindFiles: a name is listed when it
// matches the pattern as a whole (ECMAScript grammar, case ignored). Apart
// from Storage.h so that only the listing code compiles <regex>.
#pragma once

#include <regex>
#include <string>

namespace Storage {

// Compiles a listing pattern: ECMAScript grammar, case ignored. False (and a
// log line) for a null or malformed pattern.
bool CompileNamePattern(const char* pattern, std::regex& out);
// True when the whole name matches.
bool NameMatches(const std::regex& pattern, const std::string& name);

}  // namespace Storage
