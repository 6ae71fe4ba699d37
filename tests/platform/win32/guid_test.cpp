// CoCreateGuid: version 4, the standard variant, and no two alike.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(CoCreateGuid, RandomVersionFourIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    EXPECT_EQ(guid.Data3 >> 12, 4) << i;
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80) << i;
    seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof(guid)));
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_POINTER);
}

}  // namespace
