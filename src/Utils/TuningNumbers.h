// Number reading and printing shared by the tuning tree and its text reader.
#pragma once

#include <cstdint>
#include <string>

namespace tuning_numbers {

// Skips white space (blank, tab, CR, LF, VT, FF).
void SkipSpace(const char*& p, const char* end);

// Reads a real number as C writes it at p: an optional sign, digits with an
// optional "." and fraction (or "." and a fraction alone), an optional
// exponent. "inf" and "nan" are not numbers, nor is a value beyond the float
// range. On success p moves past the number.
bool ScanReal(const char*& p, const char* end, double& value);

// "%.10f" of the value widened to double, with "." as the decimal point
// whatever the process locale.
std::string FormatFixed10(float value);

// The same with the given number of decimals ("%f" is six).
std::string FormatFixed(double value, int decimals);

// Truncates toward zero, saturating at the int32 range; NaN gives 0.
int32_t TruncateToInt(float value);

}  // namespace tuning_numbers
