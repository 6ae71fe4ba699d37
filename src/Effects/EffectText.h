// Small text helpers of the effect readers.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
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

// Effect XML nests a few levels (Effect, Technique, Pass, Stage ...); a text
// that nests deeper than this is not handed to the XML reader, whose work
// and stack grow with the depth.
constexpr size_t kMaxEffectXmlDepth = 256;

// The deepest element nesting of an XML text, counted by a scan of its tags
// (comments, CDATA sections, declarations and self-closing tags open
// nothing; a '>' inside a quoted attribute value does not end its tag).
// The scan stops as soon as the depth passes `stop`.
inline size_t XmlNestingDepth(const char* text, size_t length, size_t stop = kMaxEffectXmlDepth) {
  auto startsWith = [&](size_t i, const char* prefix) {
    for (size_t k = 0; prefix[k]; ++k)
      if (i + k >= length || text[i + k] != prefix[k]) return false;
    return true;
  };
  auto skipPast = [&](size_t i, const char* end) {
    for (; i < length; ++i)
      if (startsWith(i, end)) return i + std::char_traits<char>::length(end);
    return length;
  };
  size_t depth = 0, deepest = 0;
  size_t i = 0;
  while (i < length && deepest <= stop) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    if (startsWith(i, "<!--")) {
      i = skipPast(i + 4, "-->");
    } else if (startsWith(i, "<![CDATA[")) {
      i = skipPast(i + 9, "]]>");
    } else if (startsWith(i, "<?") || startsWith(i, "<!")) {
      i = skipPast(i + 2, ">");
    } else if (startsWith(i, "</")) {
      if (depth > 0) --depth;
      i = skipPast(i + 2, ">");
    } else {
      // An opening tag: to its '>' outside quotes.
      char quote = 0;
      size_t j = i + 1;
      for (; j < length; ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= length || text[j - 1] != '/') deepest = std::max(deepest, ++depth);
      i = j + 1;
    }
  }
  return deepest;
}
