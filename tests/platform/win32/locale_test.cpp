#include <windows.h>

#include "kernel_test_util.h"
#include "platform/interface_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kernel_test::Date;
using kernel_test::ScopedEnv;

std::wstring ToWide(UINT codePage, const std::string& bytes) {
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  EXPECT_EQ(MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  return out;
}

std::string ToBytes(UINT codePage, const std::wstring& text, BOOL* usedDefault = nullptr, const char* defaultChar = nullptr) {
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar,
                              usedDefault);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar,
                                usedDefault),
            n);
  return out;
}

TEST(CodePages, RoundTripsOfEachCodePage) {
  struct Case {
    UINT codePage;
    std::string bytes;
    std::wstring text;
  };
  const Case cases[] = {
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!", L"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440!"},
      {1252, "Cr\xE8me br\xFBl\xE9\x65 \x80\x92\x99", L"Cr\u00E8me br\u00FBl\u00E9e \u20AC\u2019\u2122"},
      {CP_ACP, "\xC0\xFF", L"\u00C0\u00FF"},  // the ANSI code page is 1252
      {CP_UTF8, "\xD0\x9F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\xA5", L"\u041F\u00E9\u20AC\U0001F525"},
      {1252, "\x81\x8D", L"\u0081\u008D"},  // undefined bytes keep their value
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToWide(c.codePage, c.bytes), c.text) << c.codePage;
    BOOL usedDefault = TRUE;
    EXPECT_EQ(ToBytes(c.codePage, c.text, c.codePage == CP_UTF8 ? nullptr : &usedDefault), c.bytes) << c.codePage;
    if (c.codePage != CP_UTF8) {
      EXPECT_FALSE(usedDefault);
    }
  }
}

TEST(CodePages, UnmappableCharactersUseTheDefaultCharacter) {
  BOOL usedDefault = FALSE;
  EXPECT_EQ(ToBytes(1252, L"a\u0416b", &usedDefault), "a?b");  // Cyrillic in the Western page
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(ToBytes(1251, L"\u00E9\u0416", &usedDefault, "#"), "#\xC6");
  EXPECT_TRUE(usedDefault);
  // UTF-8 takes no default character.
  char out[8];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"x", 1, out, 8, "?", nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePages, InvalidUtf8BecomesReplacementOrFailsWhenStrict) {
  const std::string bad = "a\xC3\x28z\xE2\x82";  // broken pair, truncated sequence
  EXPECT_EQ(ToWide(CP_UTF8, bad), L"a\uFFFD(z\uFFFD\uFFFD");
  wchar_t out[16];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad.data(), static_cast<int>(bad.size()), out, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(ToBytes(CP_UTF8, std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(CodePages, SizesTerminatorsAndErrors) {
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);  // the zero counts
  wchar_t wide[4];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 4), 4);
  EXPECT_EQ(wide[3], L'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(1252, 0, L"\u00E9", -1, nullptr, 0, nullptr, nullptr), 2);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(MultiByteToWideChar(54321, 0, "abc", 3, wide, 4), 0);  // no such code page
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetACP(), 1252u);
}

// Window texts reach the toolkit as UTF-8 by the interface code page: a
// Russian text written in 1251 reads as Russian once the program says so,
// while UTF-8 texts (file names) stay as they are.
TEST(CodePages, InterfaceTextsConvertByTheInterfaceCodePage) {
  struct Case {
    unsigned codePage;
    std::string text;
    std::string utf8;
  };
  const Case cases[] = {
      {1251, "\xCE\xF2\xEC\xE5\xED\xE0", "\u041E\u0442\u043C\u0435\u043D\u0430"},  // "Cancel" in Russian
      {1251, "\xC2\xEA\xEB. 100%", "\u0412\u043A\u043B. 100%"},
      {1252, "Hinzuf\xFCgen...", "Hinzuf\u00FCgen..."},
      {1252, "Fran\xE7" "ais", "Fran\u00E7ais"},
      {1251, "/home/\u00E9t\u00E9/m\u00FCsic.ogg", "/home/\u00E9t\u00E9/m\u00FCsic.ogg"},  // already UTF-8
      {1252, "plain", "plain"},
      {0, "Fran\xE7" "ais", "Fran\u00E7ais"},       // 0: back to the ANSI code page
      {4242, "Fran\xE7" "ais", "Fran\u00E7ais"},    // unknown: the ANSI code page
  };
  for (const Case& c : cases) {
    platform::SetInterfaceCodePage(c.codePage);
    EXPECT_EQ(platform::InterfaceTextToUtf8(c.text), c.utf8) << c.codePage << " " << c.text;
  }
  platform::SetInterfaceCodePage(1251);
  EXPECT_EQ(platform::InterfaceCodePage(), 1251u);
  platform::SetInterfaceCodePage(0);
  EXPECT_EQ(platform::InterfaceCodePage(), 1252u);
  EXPECT_EQ(platform::InterfaceTextToUtf8(nullptr, 0), "");
}

class Locale : public ::testing::Test {
 protected:
  void Use(const char* lang) {
    m_env.Unset("LC_ALL");
    m_env.Unset("LC_TIME");
    m_env.Unset("LC_MESSAGES");
    m_env.Unset("LANGUAGE");
    m_env.Set("LANG", lang);
  }
  static std::string Info(LCID lcid, LCTYPE type) {
    int n = GetLocaleInfoA(lcid, type, nullptr, 0);
    if (n <= 0) return "<fail>";
    std::string text(static_cast<size_t>(n), '\0');
    EXPECT_EQ(GetLocaleInfoA(lcid, type, text.data(), n), n);
    text.resize(static_cast<size_t>(n - 1));
    return text;
  }
  ScopedEnv m_env;
};

TEST_F(Locale, EnvironmentDecidesLocaleLanguageAndRegion) {
  struct Case {
    const char* lang;
    LCID lcid;
    const char* iso639;
    const char* iso3166;
    const char* itime;
    DWORD geo;
  };
  const Case cases[] = {
      {"en_US.UTF-8", 0x0409, "en", "US", "0", 244}, {"de_DE.UTF-8", 0x0407, "de", "DE", "1", 94},
      {"ru_RU.UTF-8", 0x0419, "ru", "RU", "1", 203}, {"fr_CA", 0x0C0C, "fr", "CA", "0", 39},
      {"en_GB.UTF-8@euro", 0x0809, "en", "GB", "1", 242}, {"C", 0x0409, "en", "US", "0", 244},
      {"de", 0x0407, "de", "DE", "1", 94},  // no country: the language's own
  };
  for (const Case& c : cases) {
    Use(c.lang);
    EXPECT_EQ(GetUserDefaultLCID(), c.lcid) << c.lang;
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME), c.iso639) << c.lang;
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME), c.iso3166) << c.lang;
    EXPECT_EQ(Info(LOCALE_USER_DEFAULT, LOCALE_ITIME), c.itime) << c.lang;
    DWORD geo = 0;
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER,
                             reinterpret_cast<LPSTR>(&geo), sizeof(geo)),
              static_cast<int>(sizeof(DWORD)))
        << c.lang;
    EXPECT_EQ(geo, c.geo) << c.lang;
    EXPECT_EQ(static_cast<DWORD>(GetUserGeoID(GEOCLASS_NATION)), c.geo) << c.lang;
    const GEOID nation = GetUserGeoID(GEOCLASS_NATION);
    const int size = GetGeoInfoA(nation, GEO_ISO2, nullptr, 0, 0);
    ASSERT_EQ(size, 3) << c.lang;
    char iso2[3];
    EXPECT_EQ(GetGeoInfoA(nation, GEO_ISO2, iso2, size, 0), 3);
    EXPECT_STREQ(iso2, c.iso3166);
  }
}

TEST_F(Locale, InterfaceLanguageComesFromMessagesSettings) {
  Use("en_US.UTF-8");
  m_env.Set("LC_MESSAGES", "fr_FR.UTF-8");
  const LANGID ui = GetUserDefaultUILanguage();
  EXPECT_EQ(ui, 0x040C);
  EXPECT_EQ(Info(ui, LOCALE_SISO639LANGNAME), "fr");
  m_env.Set("LANGUAGE", "ru:en");
  EXPECT_EQ(GetUserDefaultUILanguage(), 0x0419);
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);  // formats stay with the locale
  EXPECT_EQ(Info(0x0C0A, LOCALE_SISO3166CTRYNAME), "ES");
  EXPECT_EQ(Info(0x7777, LOCALE_SISO639LANGNAME), "<fail>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Info(LOCALE_USER_DEFAULT, 0x4242), "<fail>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST_F(Locale, DateAndTimePictures) {
  Use("en_US.UTF-8");
  const SYSTEMTIME t = Date(2024, 3, 5, 14, 7, 9);
  struct Case {
    const char* picture;
    const char* expected;
  };
  const Case dates[] = {
      {"ddMMyy", "050324"},
      {"d/M/y", "5/3/24"},
      {"dddd, MMMM dd yyyy", "Tuesday, March 05 2024"},
      {"ddd MMM", "Tue Mar"},
      {"'day' d 'o''clock'", "day 5 o'clock"},
  };
  for (const Case& c : dates) {
    char out[64];
    const int n = GetDateFormatA(LOCALE_USER_DEFAULT, 0, &t, c.picture, out, sizeof(out));
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)) + 1) << c.picture;
    EXPECT_STREQ(out, c.expected) << c.picture;
  }
  const struct {
    DWORD flags;
    const char* picture;
    const char* expected;
  } times[] = {
      {0, nullptr, "2:07:09 PM"},
      {TIME_NOSECONDS, nullptr, "2:07 PM"},
      {TIME_FORCE24HOURFORMAT, "hh:mm:ss tt", "14:07:09"},
      {0, "HH'h'mm", "14h07"},
      {TIME_NOTIMEMARKER, "h:mm tt", "2:07"},
  };
  for (const auto& c : times) {
    char out[64];
    ASSERT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, c.flags, &t, c.picture, out, sizeof(out)), 0);
    EXPECT_STREQ(out, c.expected) << (c.picture ? c.picture : "(default)");
  }
  char small[4];
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &t, "ddMMyy", small, sizeof(small)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  const SYSTEMTIME bad = Date(2023, 2, 29);
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &bad, "ddMMyy", small, sizeof(small)), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Locale, TodayComesFromTheLayerClock) {
  Use("de_DE.UTF-8");
  platform::ScopedTestClock clock(Date(2031, 12, 31, 23, 59, 59, 999));
  char out[16];
  ASSERT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, "ddMMyy", out, sizeof(out)), 7);
  EXPECT_STREQ(out, "311231");
  clock->AdvanceMilliseconds(1);
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, out, sizeof(out));
  EXPECT_STREQ(out, "01.01.2032");
  GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, out, sizeof(out));
  EXPECT_STREQ(out, "00:00:00");
}

}  // namespace
