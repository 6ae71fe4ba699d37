// Text files from the main storage as lists of lines, and the line-separator
// set shared with the effect loader.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A set of separator bytes used as a character class for splitting.
struct LineSeparatorSet {
  std::bitset<256> bytes;
  bool Contains(char c) const { return bytes.test(static_cast<unsigned char>(c)); }
};

// Sets up the set of the two line separators, LF and CR.
void InitLineSeparators(LineSeparatorSet& separators);

// Splits text at every byte of the set, each byte a separator by itself (a
// run of two gives an empty line between them; a text that ends with a
// separator gives a last empty line). Replaces lines with the pieces.
void SplitAtSeparators(std::string_view text, const LineSeparatorSet& separators, std::vector<std::string>& lines);

// Largest text line file read, in bytes.
constexpr uint32_t kMaxTextLineFileBytes = 4u << 20;

// Reads name through the main storage and replaces lines with its lines
// (CR LF counts as one line end, as LF; a lone CR ends a line too). A missing
// or empty file, or one larger than kMaxTextLineFileBytes, is logged and
// leaves lines as they were; the result says whether lines were read.
bool ReadTextLines(const char* name, std::vector<std::string>& lines);
