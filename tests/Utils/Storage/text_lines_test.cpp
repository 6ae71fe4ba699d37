// Text line files through the main storage, and the raw separator split the
// effect loader uses.

#include "storage_test_kit.h"

#include "TextLines.h"

using namespace storage_test;
using Lines = std::vector<std::string>;

namespace {

TEST(TextLines, EachSeparatorByteEndsALine) {
  LineSeparatorSet separators;
  InitLineSeparators(separators);
  EXPECT_TRUE(separators.Contains('\n'));
  EXPECT_TRUE(separators.Contains('\r'));
  EXPECT_EQ(separators.bytes.count(), 2u);

  const struct {
    const char* text;
    Lines lines;
  } cases[] = {
      {"a\r\nb", {"a", "", "b"}}, {"a\nb\n", {"a", "b", ""}}, {"", {""}}, {"\n", {"", ""}}, {"one", {"one"}},
  };
  for (const auto& c : cases) {
    Lines lines{"old"};
    SplitAtSeparators(c.text, separators, lines);
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

class ReadTextLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk.SetRoot(folder.Path().c_str());
    GetMainStorage()->AddStorage(&disk, true);
  }
  void TearDown() override { GetMainStorage()->RemoveStorage(&disk); }
  TempFolder folder;
  Storage::CDiskStorage disk;
};

TEST_F(ReadTextLinesTest, CrLfAndLfEndLinesAlike) {
  const struct {
    const char* bytes;
    Lines lines;
  } cases[] = {
      {"first\r\nsecond\r\n", {"first", "second", ""}},
      {"first\nsecond\n", {"first", "second", ""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\rb", {"a", "b"}},
      {"x\r\ny\nz", {"x", "y", "z"}},
      {"\xC0\xE9 \t", {"\xC0\xE9 \t"}},  // bytes unchanged
  };
  for (const auto& c : cases) {
    folder.Write("strings.txt", c.bytes);
    Lines lines{"old"};
    EXPECT_TRUE(ReadTextLines("strings.txt", lines)) << c.bytes;
    EXPECT_EQ(lines, c.lines) << c.bytes;
  }
  EXPECT_EQ(GetMainStorage()->GetOpenFileCount(), 0u);
}

TEST_F(ReadTextLinesTest, MissingOrEmptyFilesAreLoggedAndKeepTheList) {
  folder.Write("empty.txt", "");
  for (const char* name : {"missing.txt", "empty.txt", "Empty.txt"}) {
    LogWatch log;
    Lines lines{"kept"};
    EXPECT_FALSE(ReadTextLines(name, lines)) << name;
    EXPECT_EQ(lines, Lines{"kept"}) << name;
    EXPECT_NE(log.Text().find(std::string("Error: Failed to open strings file name \"") + name + "\"."),
              std::string::npos)
        << name;
  }
  EXPECT_EQ(GetMainStorage()->GetOpenFileCount(), 0u);
}

// A file past the limit is logged and leaves the lines alone.
TEST_F(ReadTextLinesTest, OversizedFilesAreNotRead) {
  folder.Write("huge.txt", std::string(kMaxTextLineFileBytes + 1, '\n'));
  folder.Write("limit.txt", std::string(kMaxTextLineFileBytes, '\n'));
  const size_t before = GetProgramLog()->GetText().size();
  Lines lines{"old"};
  EXPECT_FALSE(ReadTextLines("huge.txt", lines));
  EXPECT_EQ(lines, Lines{"old"});
  EXPECT_NE(GetProgramLog()->GetText().find("\"huge.txt\" is 4194305 bytes, more than the 4194304 read", before),
            std::string::npos);
  EXPECT_TRUE(ReadTextLines("limit.txt", lines));
  EXPECT_EQ(lines.size(), kMaxTextLineFileBytes + 1);
}

}  // namespace
