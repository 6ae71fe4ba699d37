// Small helpers shared by the whole engine.
//
//   FormatString            printf into a text, bounded to 4,090 characters
//   Rand15, Random*         the C library's generator over the 0..32767 range
//   CosineEase              0 -> 0, 1 -> 1 along half a cosine wave
//   PerlinNoise3            improved gradient noise
//   FastSqrt                table-driven square root
//   IsDigitString           a non-empty run of decimal digits
//   DXUtil::Timer           the application stopwatch
//   ScopedClassicNumbers    printf and scanf of this thread with "." decimals
//   Is24HourTime, IsUserAdmin, IsCelsiusRegion, WrapAngle   small system and math facts
#pragma once

#include <locale.h>

#include <cstdint>
#include <string>

// Formats with the printf rules. The result is empty when the output is empty
// or longer than 4,090 characters.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One draw of the C library's generator scaled to 0..32767, the range every
// random helper of the engine was written for (the host's RAND_MAX is larger).
int Rand15();

// Rand15() / 32767 * (max - min) + min: min to max inclusive.
float RandomFloat(float min, float max);
// Rand15() * 2 / 32767 - 1: -1 to 1 inclusive.
float RandomSigned();
// low + Rand15() % (high - low + 1). An empty range (high < low) gives low.
int RandomInt(int low, int high);

// 0.5 - 0.5 cos(pi t).
float CosineEase(float t);

// Improved gradient noise, roughly in -1..1, 0 at every integer point.
float PerlinNoise3(float x, float y, float z);

// Square root from two 32,768-entry mantissa tables: exact on the table
// points, the low 8 mantissa bits of the input are ignored. Negative inputs
// give a meaningless (but defined) result.
float FastSqrt(float x);
// Builds the tables; runs during static initialisation and is safe to call
// again.
void InitSqrtTables();

// True for a non-empty text of decimal digits only.
bool IsDigitString(const char* text);
inline bool IsDigitString(const std::string& text) { return IsDigitString(text.c_str()); }

// While it lives, printf- and scanf-style calls of the creating thread read
// and write numbers as the "C" locale does ("." as the decimal point), even
// after something in the process switched the locale to the user's. Files
// the programs write for later reading go through it or through
// std::to_chars / std::from_chars.
class ScopedClassicNumbers {
 public:
  ScopedClassicNumbers();
  ~ScopedClassicNumbers();
  ScopedClassicNumbers(const ScopedClassicNumbers&) = delete;
  ScopedClassicNumbers& operator=(const ScopedClassicNumbers&) = delete;

 private:
  locale_t m_previous;
};

// The user's locale writes times with 24 hours (LOCALE_ITIME "1"); false when
// it cannot be asked.
bool Is24HourTime();
// The calling thread's token is a member of the built-in Administrators
// group (on this platform: the process runs as root).
bool IsUserAdmin();
// Temperatures in Celsius: false only for the geographic identifiers 24 and
// 244 of the user's locale; true otherwise, also when it cannot be asked.
bool IsCelsiusRegion();
// The angle wrapped into 0..2 pi (2 pi = 6.2831855 in single precision).
float WrapAngle(float angle);

namespace DXUtil {

// Commands of the application stopwatch.
enum TimerCommand {
  TimerStart = 1,    // run again; the stopped interval is not counted
  TimerStop = 2,     // stop; stopping twice keeps the first stop
  TimerAppTime = 5,  // seconds of application time
};

// The process-wide application stopwatch on the performance counter (the
// multimedia timer when there is none). Start and stop return 0, the
// application time its seconds, any other command -1.
float Timer(int command);

}  // namespace DXUtil
