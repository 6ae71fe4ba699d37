// Small text helpers of the effect readers.
#pragma once

#include <cctype>
#include <string>

// True when a and b are equal without regard to ASCII case; a null pointer
// equals nothing.
inline bool EqualNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}
inline bool EqualNoCase(const std::string& a, const char* b) { return EqualNoCase(a.c_str(), b); }
