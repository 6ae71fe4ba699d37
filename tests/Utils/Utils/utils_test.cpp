// Shared helpers: formatting limit, random ranges, easing, noise, the table
// square root and the digit test.
#include "../../decimal_comma_locale.h"
#include "Utils.h"
#include "RefCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include "source_tree.h"

namespace {

// Output of up to 4090 characters is kept whole and anything longer gives an empty string, never a
// cut one; width 0 gives empty output because the text itself is empty.
TEST(FormatString, BoundedAtLimit) {
  const std::string exact(4090, 'x');
  struct Case {
    int width;
    std::string expected;
  } cases[] = {
      {4090, exact},            // exactly at the limit: kept whole
      {4091, std::string()},    // one over: empty
      {5000, std::string()},    // far over: empty
      {0, std::string()},       // empty output: empty
  };
  for (const Case& c : cases) {
    // The run of x's goes in as the argument, not into the format, so it is the formatted length
    // that meets the limit.
    std::string out = FormatString("%s", std::string(static_cast<size_t>(c.width), 'x').c_str());
    EXPECT_EQ(out.size(), c.expected.size()) << "width " << c.width;
    EXPECT_EQ(out, c.expected) << "width " << c.width;
  }
  EXPECT_EQ(FormatString("%s_mesh%02u", "Box", 3u), "Box_mesh03");
}

TEST(Random, RangesHoldOverManyDraws) {
  // A fixed seed makes the 20000 draws the same on every run, so a failure can be reproduced.
  std::srand(12345);
  std::set<int> ints;
  float lowest = 10, highest = -10;
  for (int i = 0; i < 20000; ++i) {
    int r = Rand15();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
    float f = RandomFloat(2.0f, 4.0f);
    ASSERT_GE(f, 2.0f);
    ASSERT_LE(f, 4.0f);
    lowest = std::min(lowest, f);
    highest = std::max(highest, f);
    float s = RandomSigned();
    ASSERT_GE(s, -1.0f);
    ASSERT_LE(s, 1.0f);
    // Both ends are included: low equal to high can only give that value.
    ASSERT_EQ(RandomInt(3, 3), 3);
    int k = RandomInt(-2, 2);
    ASSERT_GE(k, -2);
    ASSERT_LE(k, 2);
    ints.insert(k);
  }
  EXPECT_EQ(ints.size(), 5u);  // both ends reached
  EXPECT_LT(lowest, 2.01f);    // the draws spread over the whole range
  EXPECT_GT(highest, 3.99f);
  // When high is below low, the low end comes back instead of a division by an empty span.
  EXPECT_EQ(RandomInt(5, 1), 5);  // empty range: the low end, no division by zero
}

// The engine's formulas divide by 32767; only the 15-bit helper gives draws
// of that range on this C library, so no source divides a raw rand() by it.
TEST(Random, NoRawDrawIsScaledBy32767) {
  // The pattern needs a word boundary before a lowercase rand, empty parentheses, and then no
  // semicolon before "/ 32767", so it flags only scaling within one statement. std::rand() still
  // matches, because the boundary falls between ':' and 'r'.
  const std::regex raw(R"(\brand\s*\(\s*\)[^;]*/\s*32767)");
  std::vector<std::string> offenders;
  size_t scanned = 0;
  for (const char* top : {"src", "platform", "app"}) {
    const std::filesystem::path root = std::filesystem::path(SourceTreeRoot()) / top;
    // A top folder that is absent is skipped; the count check at 197 keeps an empty or wrong root
    // from passing unnoticed.
    if (!std::filesystem::exists(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      ++scanned;
      if (std::regex_search(text.str(), raw)) offenders.push_back(entry.path().string());
    }
  }
  EXPECT_GT(scanned, 100u);
  // gtest streams the message only when the expectation fails, so front() is reached only when
  // offenders is not empty.
  EXPECT_TRUE(offenders.empty()) << offenders.front();
  // The pattern itself catches the form it is meant for.
  EXPECT_TRUE(std::regex_search("p = static_cast<float>(std::rand()) / 32767.0f * 1000.0f;", raw));
  // Rand15 is not flagged, because the regex is case-sensitive and needs "rand" right before the
  // parentheses.
  EXPECT_FALSE(std::regex_search("p = static_cast<float>(Rand15()) / 32767.0f;", raw));
}

TEST(ScopedClassicNumbers, PointDecimalsWhateverTheProcessLocale) {
  DecimalCommaLocale german;
  // Without a comma locale in force, the checks below would pass whatever ScopedClassicNumbers
  // did, so the test stops here.
  ASSERT_TRUE(german.Active()) << "no decimal-comma locale could be made";
  char text[32];
  {
    ScopedClassicNumbers classic;
    std::snprintf(text, sizeof text, "%.2f", 0.5);
    EXPECT_STREQ(text, "0.50");
    // Both printing and parsing are checked under the classic scope.
    EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
  }
  std::snprintf(text, sizeof text, "%.2f", 0.5);
  // The comma returns after the scope ends, which shows the guard restores the previous locale
  // rather than leaving the classic one set.
  EXPECT_STREQ(text, "0,50");  // the process locale is back
}

TEST(WrapAngle, IntoZeroToTwoPi) {
  // The values are -0.5 + 2π = 5.7831855 and 7 − 2π = 0.7168146.
  EXPECT_NEAR(WrapAngle(-0.5f), 5.7831855f, 1e-6f);
  EXPECT_NEAR(WrapAngle(7.0f), 0.7168146f, 1e-6f);
  EXPECT_EQ(WrapAngle(0.0f), 0.0f);
  // -2π is included; the upper check allows a result exactly equal to 2π.
  for (float a : {-1000.0f, -6.2831855f, 3.0f, 12.6f, 1.0e6f}) {
    const float r = WrapAngle(a);
    EXPECT_GE(r, 0.0f) << a;
    EXPECT_LE(r, 6.2831855f) << a;
  }
}

// The user's locale decides the clock and the temperature unit; the account
// decides the administrator question.
TEST(LocaleFacts, ClockTemperatureAndAdministrator) {
  const char* saved = std::getenv("LC_ALL");
  // The value is copied at once, because a later setenv may overwrite the string that getenv
  // returned.
  const std::string before = saved ? saved : "";
  setenv("LC_ALL", "en_US.UTF-8", 1);
  EXPECT_FALSE(Is24HourTime());
  EXPECT_FALSE(IsCelsiusRegion());  // geographic identifier 244
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_TRUE(Is24HourTime());
  EXPECT_TRUE(IsCelsiusRegion());
  if (saved) setenv("LC_ALL", before.c_str(), 1); else unsetenv("LC_ALL");
  // The administrator answer is compared with an effective user id of 0.
  EXPECT_EQ(IsUserAdmin(), geteuid() == 0);
}

TEST(CosineEase, Values) {
  struct {
    float t, expected;
  } cases[] = {{0.0f, 0.0f}, {0.25f, 0.14644661f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
  for (const auto& c : cases) EXPECT_NEAR(CosineEase(c.t), c.expected, 1e-6f) << c.t;
}

TEST(PerlinNoise3, ReferenceValues) {
  // Values of the published reference algorithm (computed in double precision;
  // the inputs are exact in single precision).
  struct {
    float x, y, z;
    double expected;
  } cases[] = {
      {0.5f, 0.5f, 0.5f, -0.25},
      {3.25f, 42.0f, 7.0f, 0.22412109375},
      {10.375f, -7.875f, 0.125f, -0.4107308945203272},
      {-0.25f, 1.75f, -3.5f, -0.29372119903564453},
      {200.625f, 300.5f, -511.75f, 0.06435568630695343},
      {0.125f, 0.0f, 0.0f, 0.10894775390625},
  };
  for (const auto& c : cases) {
    // The tolerance of 2e-6 allows for single-precision rounding against the double reference
    // values.
    EXPECT_NEAR(PerlinNoise3(c.x, c.y, c.z), c.expected, 2e-6) << c.x << "," << c.y << "," << c.z;
  }
}

TEST(PerlinNoise3, ZeroOnLatticeContinuousAcrossZeroBounded) {
  // At integer points every corner offset is 0 or ±1, and the fractional part is 0, so each blend
  // yields exactly zero. The points include negative ones and 16777216 = 2^24.
  const float lattice[] = {0, 1, -1, 7, -128, 255, 256, -1000, 16777216.0f};
  for (float x : lattice)
    for (float y : lattice) EXPECT_EQ(PerlinNoise3(x, y, 3.0f), 0.0f) << x << "," << y;

  // No seam at 0: the values just below and just above agree.
  for (float y : {0.3f, 1.7f, -2.2f}) {
    // Points just below zero lie in cell -1 and those just above in cell 0, so these checks test
    // that the two cells meet without a jump.
    EXPECT_NEAR(PerlinNoise3(-1e-4f, y, 0.6f), PerlinNoise3(1e-4f, y, 0.6f), 1e-3f) << y;
    EXPECT_NEAR(PerlinNoise3(0.4f, y, -1e-4f), PerlinNoise3(0.4f, y, 1e-4f), 1e-3f) << y;
  }

  float extreme = 0;
  // 16000 samples: staying under 1.05 bounds the amplitude, and going above 0.4 shows the samples
  // are not all near zero.
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j)
      for (int k = 0; k < 10; ++k)
        extreme = std::max(extreme, std::fabs(PerlinNoise3(i * 0.173f - 3, j * 0.291f - 5, k * 0.37f)));
  EXPECT_LE(extreme, 1.05f);
  EXPECT_GT(extreme, 0.4f);

  // Out-of-range input gives a value, not a crash.
  (void)PerlinNoise3(1e30f, -1e30f, INFINITY);
  (void)PerlinNoise3(NAN, 0.5f, 0.5f);
}

// The published algorithm written the plain way in single precision
// (branches for the gradient, std::floor): the noise gives the same bits,
// negative zeros and cell edges included.
float PlainNoise(float x, float y, float z) {
  static const int perm[256] = {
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
  // The & 255 folds every index into the table, since sums such as AB + 1 reach up to 766.
  auto P = [&](int i) { return perm[i & 255]; };
  // The fade curve is 6t⁵ − 15t⁴ + 10t³: it is 0 at 0 and 1 at 1, with zero slope at both ends.
  auto fade = [](float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); };
  auto lerp = [](float t, float a, float b) { return a + t * (b - a); };
  // The low four hash bits pick two of the three offsets, and bits 0 and 1 negate them. For
  // example, h = 5 gives −gx + gz.
  auto grad = [](int hash, float gx, float gy, float gz) {
    const int h = hash & 15;
    const float u = h < 8 ? gx : gy;
    const float v = h < 4 ? gy : (h == 12 || h == 14 ? gx : gz);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
  };
  const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  // The cast goes through long long before & 255 so that negative cells wrap: floor −1 gives 255.
  const int X = static_cast<int>(static_cast<long long>(fx) & 255), Y = static_cast<int>(static_cast<long long>(fy) & 255),
            Z = static_cast<int>(static_cast<long long>(fz) & 255);
  // After this subtraction, each coordinate is the position within its cell, in [0, 1).
  x -= fx;
  y -= fy;
  z -= fz;
  const float u = fade(x), v = fade(y), w = fade(z);
  const int A = P(X) + Y, AA = P(A) + Z, AB = P(A + 1) + Z;
  const int B = P(X + 1) + Y, BA = P(B) + Z, BB = P(B + 1) + Z;
  return lerp(w,
              lerp(v, lerp(u, grad(P(AA), x, y, z), grad(P(BA), x - 1, y, z)),
                   lerp(u, grad(P(AB), x, y - 1, z), grad(P(BB), x - 1, y - 1, z))),
              lerp(v, lerp(u, grad(P(AA + 1), x, y, z - 1), grad(P(BA + 1), x - 1, y, z - 1)),
                   lerp(u, grad(P(AB + 1), x, y - 1, z - 1), grad(P(BB + 1), x - 1, y - 1, z - 1))));
}

TEST(PerlinNoise3, SameBitsAsThePlainAlgorithm) {
  // The inputs include −0.0, values just under ±1, 8388607.5 and 2^23, where half steps run out,
  // and 2^24.
  const float values[] = {0.0f,   -0.0f,  0.5f,     -0.5f,    1.0f,       -1.0f,      0.999999f, -0.999999f,
                          3.25f,  -7.875f, 127.5f,  -255.25f, 256.0f,     -1000.125f, 8388607.5f, -8388607.5f,
                          8388608.0f, 16777216.0f, 1e-30f, -1e-30f, 42.0001f, -3.3333f};
  // The comparison is by bit pattern, since == treats −0.0 and 0.0 as equal and would hide a sign
  // difference.
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  for (float x : values)
    for (float y : values)
      for (float z : {0.0f, -0.0f, 0.37f, -2.6f, 19.99f}) {
        const float got = PerlinNoise3(x, y, z), want = PlainNoise(x, y, z);
        EXPECT_EQ(bits(got), bits(want)) << x << "," << y << "," << z << ": " << got << " vs " << want;
      }
  // This slanted line crosses cell edges at irregular fractions that the grid above does not
  // reach.
  for (int i = 0; i < 2000; ++i) {
    const float x = i * 0.0731f - 60.0f, y = i * -0.0457f + 30.0f, z = i * 0.0119f;
    EXPECT_EQ(bits(PerlinNoise3(x, y, z)), bits(PlainNoise(x, y, z))) << x << "," << y << "," << z;
  }
}

// Bits builds a float from its bit pattern: 0x40000000 is 2.0, and 0x400000FF is 2.0 with the low
// 8 mantissa bits set.
float Bits(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

TEST(FastSqrt, ExactOnTablePointsTruncatedBetween) {
  struct {
    float x, expected;
  } cases[] = {
      {0.0f, 0.0f}, {1.0f, 1.0f},   {4.0f, 2.0f},  {16.0f, 4.0f}, {0.25f, 0.5f},
      {2.0f, std::sqrt(2.0f)},      {8.0f, std::sqrt(8.0f)},      {std::ldexp(1.0f, -21), std::sqrt(std::ldexp(1.0f, -21))},
      // The low 8 mantissa bits are ignored: between table points the result
      // is that of the table point below.
      {Bits(0x400000FFu), std::sqrt(2.0f)},
      {Bits(0x40800080u), 2.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(FastSqrt(c.x), c.expected) << c.x;

  // Multiplying by 1.37 each step covers 1e-5 to 1e6 in about 80 steps. Truncating to a table
  // point can only lower the result, so it must never exceed the exact root.
  for (float x = 1e-5f; x < 1e6f; x *= 1.37f) {
    float exact = std::sqrt(x);
    EXPECT_NEAR(FastSqrt(x), exact, exact * 1.6e-5f) << x;
    EXPECT_LE(FastSqrt(x), exact) << x;
  }
}

TEST(IsDigitString, Cases) {
  struct {
    const char* text;
    bool expected;
  } cases[] = {{"", false}, {"0123", true}, {"7", true}, {"12a", false},
               {"-1", false}, {" 1", false}, {"\xB2", false}, {nullptr, false}};
  for (const auto& c : cases) EXPECT_EQ(IsDigitString(c.text), c.expected) << (c.text ? c.text : "(null)");
}

// Counted records its destruction in an int that the caller owns, so the test can see when Release
// deletes it.
struct Counted : RefCounter {
  explicit Counted(int* deaths) : m_pDeaths(deaths) {}
  ~Counted() override { ++*m_pDeaths; }
  int* m_pDeaths;
};

TEST(RefCounter, LastReleaseDeletes) {
  int deaths = 0;
  Counted* p = new Counted(&deaths);
  // A new object starts at 0, not 1. It is deleted by the Release that brings the count back to
  // zero, and p is not used after that.
  EXPECT_EQ(p->GetRefCount(), 0);
  p->AddRef();
  p->AddRef();
  p->Release();
  EXPECT_EQ(deaths, 0);
  p->Release();
  EXPECT_EQ(deaths, 1);
}

}  // namespace
