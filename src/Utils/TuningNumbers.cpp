// Number reading and printing of the tuning tree and its text reader.
#include "TuningNumbers.h"

#include <cfloat>
#include <charconv>
#include <cmath>

namespace tuning_numbers {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

void SkipSpace(const char*& p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f')) ++p;
}

// Finds the longest span fitting the number grammar and lets from_chars convert exactly that span,
// so p moves only on success. For "-.5e" it reads -0.5 and leaves p at the "e".
bool ScanReal(const char*& p, const char* end, double& value) {
  const char* s = p;
  const char* number = s;
  if (s < end && (*s == '+' || *s == '-')) {
    if (*s == '+') number = s + 1;  // the converter takes no "+"
    ++s;
  }
  const char* digits = s;
  while (s < end && IsDigit(*s)) ++s;
  const bool hasIntegerDigits = s > digits;
  bool hasFractionDigits = false;
  if (s < end && *s == '.') {
    const char* fraction = s + 1;
    const char* f = fraction;
    while (f < end && IsDigit(*f)) ++f;
    hasFractionDigits = f > fraction;
    if (hasIntegerDigits || hasFractionDigits) s = f;
  }
  // A lone "." or a bare sign has no digits and is not a number.
  if (!hasIntegerDigits && !hasFractionDigits) return false;
  if (s < end && (*s == 'e' || *s == 'E')) {
    const char* e = s + 1;
    if (e < end && (*e == '+' || *e == '-')) ++e;
    const char* exponentDigits = e;
    while (e < end && IsDigit(*e)) ++e;
    // An exponent counts only with digits, so "1e" reads as 1 and leaves the "e".
    if (e > exponentDigits) s = e;
  }
  double parsed = 0.0;
  const std::from_chars_result result = std::from_chars(number, s, parsed);
  if (result.ec != std::errc() || result.ptr != s) return false;
  // Beyond float range, such as "1e39", fails even though a double holds it.
  if (!std::isfinite(parsed) || std::fabs(parsed) > static_cast<double>(FLT_MAX)) return false;
  value = parsed;
  p = s;
  return true;
}

std::string FormatFixed10(float value) { return FormatFixed(static_cast<double>(value), 10); }

std::string FormatFixed(double value, int decimals) {
  // Non-finite values get fixed spellings before to_chars sees them.
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Room for every digit of the largest double in fixed notation.
  char text[400];
  const std::to_chars_result result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // A failed conversion gives an empty string.
  if (result.ec != std::errc()) return std::string();
  return std::string(text, result.ptr);
}

int32_t TruncateToInt(float value) {
  if (std::isnan(value)) return 0;
  // 2147483648.0f is 2^31. Out-of-range values are caught before the cast: 3e9f gives INT32_MAX,
  // while -2.7f truncates to -2.
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace tuning_numbers
