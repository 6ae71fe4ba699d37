// Pack file storage: keys by type code, the last duplicate winning, listings
// against exact opens, entry copies, and packs whose index cannot be trusted.

#include "storage_test_kit.h"

using namespace storage_test;
using Storage::CSSSFileStorage;
using Storage::IStorageFile;

namespace {

// Builds pack bytes: the index first, then each entry's size and bytes.
class PackBuilder {
 public:
  struct Item {
    std::string name, type, bytes;
  };
  PackBuilder& Add(std::string name, std::string type, std::string bytes) {
    items.push_back({std::move(name), std::move(type), std::move(bytes)});
    return *this;
  }
  std::string Build() const {
    std::string index;
    U16(index, static_cast<uint16_t>(items.size()));
    size_t indexSize = 2;
    for (const Item& i : items) indexSize += 2 + i.name.size() + 2 + i.type.size() + 8;
    uint32_t offset = static_cast<uint32_t>(4 + indexSize);
    std::string data;
    for (const Item& i : items) {
      U16(index, static_cast<uint16_t>(i.name.size()));
      index += i.name;
      U16(index, static_cast<uint16_t>(i.type.size()));
      index += i.type;
      U32(index, offset + static_cast<uint32_t>(data.size()));
      U32(index, 0xABCD);
      U32(data, static_cast<uint32_t>(i.bytes.size()));
      data += i.bytes;
    }
    std::string pack;
    U32(pack, static_cast<uint32_t>(index.size()));
    return pack + index + data;
  }
  static void U16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  }
  static void U32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  static void PutU32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  std::vector<Item> items;
};

PackBuilder Sample() {
  PackBuilder b;
  b.Add("Box01", "GO", "object bytes")
      .Add("Box01", "M", "material bytes")
      .Add("Box01", "L", "light")
      .Add("Cam", "C", "camera")
      .Add("World", "Env", "environment")
      .Add("Box01.tga", "IMG", "image")
      .Add("Lower", "go", "lower-case type")
      .Add("Empty", "GO", "");
  return b;
}

TEST(PackStorage, EntriesOpenUnderTheirKeys) {
  TempFolder folder;
  folder.Write("scene.sss", Sample().Build());
  Storage::CDiskStorage disk;
  disk.SetRoot(folder.Path().c_str());
  CSSSFileStorage pack;
  ASSERT_TRUE(pack.Open(&disk, "scene.sss"));

  const struct {
    const char* key;
    const char* bytes;
  } cases[] = {
      {"Box01+object", "object bytes"}, {"Box01+material", "material bytes"}, {"Box01+light", "light"},
      {"Cam+camera", "camera"},         {"World+environment", "environment"}, {"Box01.tga", "image"},
      {"Lower", "lower-case type"},     {"Empty+object", ""},                 {"Box01", "(none)"},
      {"box01+object", "(none)"},       {"Box01.tga+IMG", "(none)"},          {"Lower+object", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenAndRead(pack, c.key), c.bytes) << c.key;
  EXPECT_EQ(pack.GetFileTime("Box01+object"), 0);
}

TEST(PackStorage, TheLaterOfTwoEqualKeysWins) {
  MemoryStorage source{{"p", PackBuilder().Add("A", "C", "first").Add("A", "C", "second").Build()}};
  CSSSFileStorage pack;
  ASSERT_TRUE(pack.Open(&source, "p"));
  EXPECT_EQ(OpenAndRead(pack, "A+camera"), "second");
  EXPECT_EQ(pack.GetEntries().size(), 1u);
}

TEST(PackStorage, ListingIgnoresCaseAndFollowsKeyOrder) {
  MemoryStorage source{{"p", Sample().Build()}};
  CSSSFileStorage pack;
  ASSERT_TRUE(pack.Open(&source, "p"));
  std::vector<std::string> names;
  EXPECT_TRUE(pack.FindFiles("box01\\+.*", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"Box01+light", "Box01+material", "Box01+object"}));
  EXPECT_EQ(pack.OpenFile("box01+light"), nullptr);
  EXPECT_TRUE(pack.FindFiles(".*\\.TGA", nullptr));
  EXPECT_FALSE(pack.FindFiles("nothing", nullptr));
}

TEST(PackStorage, EntryFilesAreBoundedCopies) {
  MemoryStorage source{{"p", Sample().Build()}};
  CSSSFileStorage pack;
  ASSERT_TRUE(pack.Open(&source, "p"));
  IStorageFile* file = pack.OpenFile("Box01+object");  // "object bytes"
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsMemoryBacked());
  ASSERT_TRUE(file->Seek(7));
  const uint8_t* data = file->GetData(5);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 5), "bytes");
  EXPECT_EQ(file->Tell(), 7u);
  EXPECT_EQ(file->GetData(6), nullptr);
  EXPECT_EQ(file->GetData(5), data) << "no further copy";

  char buffer[16];
  EXPECT_EQ(file->Read(buffer, 16), 5u);
  EXPECT_EQ(file->Tell(), 12u);
  EXPECT_FALSE(file->Seek(13));
  EXPECT_EQ(file->Tell(), 12u);

  // The copy outlives the pack.
  const std::string before = ReadAll(file);
  pack.Open(&source, "missing");
  EXPECT_EQ(ReadAll(file), before);
  pack.CloseFile(file);
}

TEST(PackStorage, PackFileIsClosedThroughItsSource) {
  MemoryStorage first{{"p", Sample().Build()}};
  MemoryStorage second{{"q", PackBuilder().Add("Q", "M", "q").Build()}};
  {
    CSSSFileStorage pack;
    ASSERT_TRUE(pack.Open(&first, "p"));
    EXPECT_EQ(first.open.size(), 1u);
    // Opening another pack closes the first one.
    ASSERT_TRUE(pack.Open(&second, "q"));
    EXPECT_TRUE(first.open.empty());
    EXPECT_EQ(OpenAndRead(pack, "Q+material"), "q");
    EXPECT_EQ(OpenAndRead(pack, "Box01+object"), "(none)");
  }
  EXPECT_TRUE(second.open.empty());

  CSSSFileStorage missing;
  EXPECT_FALSE(missing.Open(&first, "nope"));
  EXPECT_EQ(missing.OpenFile("Box01+object"), nullptr);
  EXPECT_FALSE(missing.FindFiles(".*", nullptr));
  EXPECT_FALSE(missing.Open(nullptr, "p"));
}

TEST(PackStorage, PacksThatPointOutsideThemselvesAreRefused) {
  const std::string good = PackBuilder().Add("A", "GO", "abcd").Add("B", "M", "efgh").Build();
  const uint32_t indexLength = 2 + 2 * (2 + 1 + 2 + 2 + 8) - 1;  // "GO" is one byte longer than "M"
  const size_t firstOffsetAt = 4 + 2 + 2 + 1 + 2 + 2;            // offset field of entry A
  const size_t firstSizeAt = 4 + indexLength;                    // size field of A's data
  auto with = [&](auto change) {
    std::string s = good;
    change(s);
    return s;
  };
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"length cut short", good.substr(0, 3)},
      {"index longer than the file", with([](std::string& s) { PackBuilder::PutU32(s, 0, 0x7FFFFFFF); })},
      {"index cut in an entry", with([&](std::string& s) { PackBuilder::PutU32(s, 0, indexLength - 6); })},
      {"count beyond the entries", with([](std::string& s) { s[4] = 9; })},
      {"offset past the end", with([&](std::string& s) { PackBuilder::PutU32(s, firstOffsetAt, 0xFFFFFFF0u); })},
      {"offset on the last byte",
       with([&](std::string& s) { PackBuilder::PutU32(s, firstOffsetAt, static_cast<uint32_t>(s.size() - 1)); })},
      {"size past the end", with([&](std::string& s) { PackBuilder::PutU32(s, firstSizeAt, 0xFFFFFFFFu); })},
      {"size one past the end",
       with([&](std::string& s) {
         PackBuilder::PutU32(s, firstSizeAt, static_cast<uint32_t>(s.size() - firstSizeAt - 4 + 1));
       })},
  };
  // The untouched pack is sound, so each case fails for its own fault only.
  {
    MemoryStorage source{{"p", good}};
    CSSSFileStorage pack;
    ASSERT_TRUE(pack.Open(&source, "p"));
    ASSERT_EQ(OpenAndRead(pack, "A+object"), "abcd");
    ASSERT_EQ(OpenAndRead(pack, "B+material"), "efgh");
  }
  for (const auto& c : cases) {
    MemoryStorage source{{"p", c.bytes}};
    CSSSFileStorage pack;
    LogWatch log;
    EXPECT_FALSE(pack.Open(&source, "p")) << c.what;
    EXPECT_NE(log.Text().find("the pack \"p\" is not used"), std::string::npos) << c.what;
    EXPECT_TRUE(pack.GetEntries().empty()) << c.what;
    EXPECT_EQ(pack.OpenFile("A+object"), nullptr) << c.what;
    EXPECT_TRUE(source.open.empty()) << c.what << ": the refused pack is closed";
  }
}

TEST(PackStorage, AnEmptyIndexIsAnEmptyPack) {
  MemoryStorage source{{"p", PackBuilder().Build()}};
  CSSSFileStorage pack;
  EXPECT_TRUE(pack.Open(&source, "p"));
  EXPECT_FALSE(pack.FindFiles(".*", nullptr));
}

TEST(PackStorage, MountedInTheMainStorage) {
  MemoryStorage source{{"p", Sample().Build()}};
  CSSSFileStorage pack;
  ASSERT_TRUE(pack.Open(&source, "p"));
  Storage::CMainStorage main;
  main.AddStorage(&pack, false);
  EXPECT_EQ(OpenAndRead(main, "Cam+camera"), "camera");
  EXPECT_EQ(OpenAndRead(main, "Shared.txt"), "from the resources");
  IStorageFile* open = main.OpenFile("Box01+light");
  ASSERT_NE(open, nullptr);
  main.RemoveStorage(&pack);
  EXPECT_EQ(main.GetOpenFileCount(), 0u);
}

}  // namespace
