// Small shared helpers: formatting, random numbers, easing, gradient noise,
// the table square root and the digit test. The application stopwatch lives
// in AppTimer.cpp.
#include "Utils.h"

#include <windows.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// FormatString
// ---------------------------------------------------------------------------

std::string FormatString(const char* format, ...) {
  if (format == nullptr) return std::string();
  constexpr size_t kLimit = 4090;
  char buffer[4096] = {};
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, kLimit + 1, format, args);
  va_end(args);
  if (n <= 0 || static_cast<size_t>(n) > kLimit) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------
// ScopedClassicNumbers
// ---------------------------------------------------------------------------

namespace {
locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return classic;
}
}  // namespace

ScopedClassicNumbers::ScopedClassicNumbers() : m_previous(uselocale(ClassicLocale())) {}

ScopedClassicNumbers::~ScopedClassicNumbers() { uselocale(m_previous); }

// ---------------------------------------------------------------------------
// Locale and account facts, WrapAngle
// ---------------------------------------------------------------------------

bool Is24HourTime() {
  char text[2] = {};
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, text, sizeof text) == 0) return false;
  return text[0] == '1';
}

bool IsUserAdmin() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators))
    return false;
  BOOL member = FALSE;
  const bool ok = CheckTokenMembership(nullptr, administrators, &member) != FALSE;
  FreeSid(administrators);
  return ok && member;
}

bool IsCelsiusRegion() {
  DWORD geoId = 0;
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER, reinterpret_cast<LPSTR>(&geoId),
                     sizeof(geoId) / sizeof(char)) == 0)
    return true;
  return geoId != 24 && geoId != 244;
}

float WrapAngle(float angle) {
  constexpr float kTwoPi = 6.2831855f;
  float r = std::fmod(angle, kTwoPi);
  if (r < 0.0f) r += kTwoPi;
  return r;
}

// ---------------------------------------------------------------------------
// Random numbers
// ---------------------------------------------------------------------------

int Rand15() {
  // Scale rather than mask so that 0 and RAND_MAX map onto 0 and 32767.
  long long r = std::rand();
  return static_cast<int>(r * 32768 / (static_cast<long long>(RAND_MAX) + 1));
}

float RandomFloat(float min, float max) {
  return static_cast<float>(Rand15()) / 32767.0f * (max - min) + min;
}

float RandomSigned() { return static_cast<float>(Rand15()) * 2.0f / 32767.0f - 1.0f; }

int RandomInt(int low, int high) {
  long long span = static_cast<long long>(high) - low + 1;
  if (span <= 0) return low;
  return static_cast<int>(low + Rand15() % span);
}

float CosineEase(float t) {
  return static_cast<float>(0.5 - 0.5 * std::cos(3.1415927 * static_cast<double>(t)));
}

// ---------------------------------------------------------------------------
// PerlinNoise3: the published improved-noise algorithm in single precision.
// ---------------------------------------------------------------------------

namespace {

constexpr int kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The permutation twice in a row, so that P[i + 1] never needs a wrap.
constexpr std::array<int, 512> MakeNoiseTable() {
  std::array<int, 512> p{};
  for (int i = 0; i < 256; ++i) p[i] = p[i + 256] = kPermutation[i];
  return p;
}
constexpr std::array<int, 512> P = MakeNoiseTable();

inline float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }
inline float Lerp(float t, float a, float b) { return a + t * (b - a); }
// The gradient of hash h dotted with (x, y, z): u = x for h < 8, else y;
// v = y for h < 4, x for 12 and 14, else z; u negated when bit 0 is set, v
// when bit 1 is. Picked by table and sign bit instead of branches, which a
// hash defeats.
inline float FlipSign(float f, uint32_t flip) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits ^= flip << 31;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
inline float Grad(int hash, float x, float y, float z) {
  static constexpr uint8_t kU[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  static constexpr uint8_t kV[16] = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 2, 0, 2};
  const uint32_t h = static_cast<uint32_t>(hash) & 15u;
  const float c[3] = {x, y, z};
  return FlipSign(c[kU[h]], h & 1u) + FlipSign(c[kV[h]], (h >> 1) & 1u);
}

// std::floor without a library call: exact for every float (those of 2^23
// and more are whole already; NaN and infinities go to std::floor).
inline float Floor(float x) {
  if (!(std::fabs(x) < 8388608.0f)) return std::floor(x);
  const float t = static_cast<float>(static_cast<int32_t>(x));
  return t > x ? t - 1.0f : (t < x ? t : x);  // x itself when whole (keeps -0)
}

// floor(c) masked to 0..255, without the undefined conversion of huge or
// non-finite values to int (those are integral anyway, or give NaN noise).
inline int Cell(float floored) {
  if (!(std::fabs(floored) < 9.0e18f)) return 0;
  return static_cast<int>(static_cast<long long>(floored) & 255);
}

}  // namespace

float PerlinNoise3(float x, float y, float z) {
  float fx = Floor(x), fy = Floor(y), fz = Floor(z);
  int X = Cell(fx), Y = Cell(fy), Z = Cell(fz);
  x -= fx;
  y -= fy;
  z -= fz;
  float u = Fade(x), v = Fade(y), w = Fade(z);
  int A = P[X] + Y, AA = P[A] + Z, AB = P[A + 1] + Z;
  int B = P[X + 1] + Y, BA = P[B] + Z, BB = P[B + 1] + Z;
  return Lerp(w,
              Lerp(v, Lerp(u, Grad(P[AA], x, y, z), Grad(P[BA], x - 1, y, z)),
                   Lerp(u, Grad(P[AB], x, y - 1, z), Grad(P[BB], x - 1, y - 1, z))),
              Lerp(v, Lerp(u, Grad(P[AA + 1], x, y, z - 1), Grad(P[BA + 1], x - 1, y, z - 1)),
                   Lerp(u, Grad(P[AB + 1], x, y - 1, z - 1), Grad(P[BB + 1], x - 1, y - 1, z - 1))));
}

// ---------------------------------------------------------------------------
// FastSqrt
// ---------------------------------------------------------------------------

namespace {

// One array of 65,536 mantissas: first the table for [2, 4), then the one for
// [1, 2). The lowest exponent bit of the input picks the half.
uint32_t g_SqrtTables[2 * 32768];
bool g_bSqrtTablesBuilt = false;

inline uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
inline float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Built before main; FastSqrt also builds the tables itself should another
// static initialiser call it first.
struct SqrtTablesInit {
  SqrtTablesInit() { InitSqrtTables(); }
} g_SqrtTablesInit;

}  // namespace

void InitSqrtTables() {
  if (g_bSqrtTablesBuilt) return;
  for (uint32_t i = 0; i < 32768; ++i) {
    g_SqrtTables[i] = FloatBits(std::sqrt(BitsFloat((i | 0x400000u) << 8))) & 0x7FFFFFu;
    g_SqrtTables[32768 + i] = FloatBits(std::sqrt(BitsFloat((i | 0x3F8000u) << 8))) & 0x7FFFFFu;
  }
  g_bSqrtTablesBuilt = true;
}

float FastSqrt(float x) {
  uint32_t bits = FloatBits(x);
  if (bits == 0) return 0.0f;
  if (!g_bSqrtTablesBuilt) InitSqrtTables();
  uint32_t exponent = (((bits - 0x3F800000u) >> 1) + 0x3F800000u) & 0x7F800000u;
  return BitsFloat(exponent | g_SqrtTables[(bits >> 8) & 0xFFFFu]);
}

// ---------------------------------------------------------------------------
// IsDigitString
// ---------------------------------------------------------------------------

bool IsDigitString(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char* p = text; *p; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}
