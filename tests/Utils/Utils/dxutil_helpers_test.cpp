// The helpers kept with the application timer: registry values of an open
// key with their defaults, text conversions and copies with a length limit,
// and the trace.
#include "DXUtilHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Each test gets a new temporary folder and sets BQ_REGISTRY_DIR to a subfolder of it before the
// key is created, so the variable is already in place when Software\Test is opened with full
// access.
class DXUtilRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the array must be writable; afterwards it holds
    // the folder's name.
    char pattern[] = "/tmp/bq-dxutil-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    setenv("BQ_REGISTRY_DIR", (m_dir + "/registry").c_str(), 1);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // The key is closed before the variable is cleared and the folder holding the subfolder is
    // removed.
    RegCloseKey(m_key);
    unsetenv("BQ_REGISTRY_DIR");
    std::filesystem::remove_all(m_dir);
  }
  std::string m_dir;
  HKEY m_key = nullptr;
};

// Every read helper, on a missing value, returns E_FAIL and still fills its out argument with the
// default given, so the caller gets a usable value either way.
TEST_F(DXUtilRegistry, ValuesRoundTripAndMissingOnesGiveTheDefault) {
  char text[16];
  EXPECT_EQ(DXUtil::ReadStringRegKey(m_key, "Name", text, sizeof text, "fallback"), E_FAIL);
  EXPECT_STREQ(text, "fallback");
  ASSERT_EQ(DXUtil::WriteStringRegKey(m_key, "Name", "value"), S_OK);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExA(m_key, "Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 6u);  // with the zero
  EXPECT_EQ(DXUtil::ReadStringRegKey(m_key, "Name", text, sizeof text, "fallback"), S_OK);
  EXPECT_STREQ(text, "value");
  char tiny[4];
  // "value" needs 6 bytes with its terminator and tiny has 4, so the read fails and the 3 bytes of
  // "no" are written instead.
  EXPECT_EQ(DXUtil::ReadStringRegKey(m_key, "Name", tiny, sizeof tiny, "no"), E_FAIL);  // does not fit
  EXPECT_STREQ(tiny, "no");

  DWORD number = 0;
  EXPECT_EQ(DXUtil::ReadIntRegKey(m_key, "Count", &number, 7), E_FAIL);
  EXPECT_EQ(number, 7u);
  ASSERT_EQ(DXUtil::WriteIntRegKey(m_key, "Count", 42), S_OK);
  EXPECT_EQ(DXUtil::ReadIntRegKey(m_key, "Count", &number, 7), S_OK);
  EXPECT_EQ(number, 42u);
  // The value Name holds text (REG_SZ), so reading it as a number fails and gives the default 3.
  EXPECT_EQ(DXUtil::ReadIntRegKey(m_key, "Name", &number, 3), E_FAIL);  // a text is no number
  EXPECT_EQ(number, 3u);

  BOOL flag = FALSE;
  EXPECT_EQ(DXUtil::ReadBoolRegKey(m_key, "On", &flag, TRUE), E_FAIL);
  EXPECT_TRUE(flag);
  ASSERT_EQ(DXUtil::WriteBoolRegKey(m_key, "On", FALSE), S_OK);
  EXPECT_EQ(DXUtil::ReadBoolRegKey(m_key, "On", &flag, TRUE), S_OK);
  EXPECT_FALSE(flag);

  const GUID id = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const GUID none = {};
  GUID read = {};
  EXPECT_EQ(DXUtil::ReadGuidRegKey(m_key, "Id", &read, id), E_FAIL);
  // A GUID has no ==, so it is compared byte by byte; on the missing value the whole default id is
  // copied out.
  EXPECT_EQ(std::memcmp(&read, &id, sizeof id), 0);
  ASSERT_EQ(DXUtil::WriteGuidRegKey(m_key, "Id", id), S_OK);
  // The default here differs from id, so getting id back shows the stored value was read, not the
  // default.
  EXPECT_EQ(DXUtil::ReadGuidRegKey(m_key, "Id", &read, none), S_OK);
  EXPECT_EQ(std::memcmp(&read, &id, sizeof id), 0);
}

TEST(DXUtilText, ConversionsAndCopiesKeepTheirLimit) {
  WCHAR wide[8];
  // The counts are in characters, and -1 takes the source's whole length, as the passes at 81, 86
  // and 94 keep the full string.
  EXPECT_EQ(DXUtil::ConvertAnsiStringToWideCch(wide, "abc", 8), S_OK);
  EXPECT_EQ(std::wstring(wide), L"abc");
  EXPECT_EQ(DXUtil::ConvertAnsiStringToWideCch(wide, "abc", -1), S_OK);
  EXPECT_EQ(std::wstring(wide), L"abc");
  char ansi[4];
  // With room for 4 and a source of 6, three characters land and the fourth place gets the
  // terminator; the return code is not checked here.
  DXUtil::ConvertWideStringToAnsiCch(ansi, L"abcdef", 4);
  EXPECT_EQ(ansi[3], '\0');  // always terminated
  EXPECT_EQ(DXUtil::ConvertWideStringToAnsiCch(ansi, L"xy", -1), S_OK);
  EXPECT_STREQ(ansi, "xy");
  EXPECT_EQ(DXUtil::ConvertAnsiStringToWideCch(nullptr, "a", 4), E_INVALIDARG);

  char copy[4];
  // Cutting "abcdef" to 3 characters plus the terminator still returns S_OK, not an error.
  EXPECT_EQ(DXUtil::CopyStringCch(copy, "abcdef", 4), S_OK);
  EXPECT_STREQ(copy, "abc");
  char whole[8];
  EXPECT_EQ(DXUtil::CopyStringCch(whole, "abcdef", -1), S_OK);
  EXPECT_STREQ(whole, "abcdef");
}

// Trace prints "file(line): message" to stderr and returns the code it was given; a failing code
// adds "(hr=" with the code in eight hex digits and a blank line, while S_OK adds neither.
TEST(DXUtilTrace, WritesFileLineMessageAndTheFailureCode) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(DXUtil::Trace("effect.cpp", 42, E_FAIL, "failed"), E_FAIL);
  EXPECT_EQ(DXUtil::Trace("effect.cpp", 7, S_OK, "fine"), S_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "effect.cpp(42): failed(hr=80004005)\n\neffect.cpp(7): fine\n");
}

}  // namespace
