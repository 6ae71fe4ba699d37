// Stacks of storages: search order and shadowing, listings per storage, the
// record of who opened each file, unmounting, and the main storage.

#include "storage_test_kit.h"

#include <utime.h>

using namespace storage_test;
using Storage::CDiskStorage;
using Storage::CMainStorage;
using Storage::CMetaStorage;
using Storage::IStorageFile;

namespace {

TEST(MetaStorage, FirstMountedStorageThatHasTheNameWins) {
  TempFolder folder;
  folder.Write("Shared.txt", "from the folder");
  folder.Write("only-disk.txt", "disk");
  CDiskStorage disk;
  disk.SetRoot(folder.Path().c_str());

  const struct {
    bool atFront;
    const char* shared;
  } cases[] = {{false, "from the resources"}, {true, "from the folder"}};
  for (const auto& c : cases) {
    CMainStorage main;
    main.AddStorage(&disk, c.atFront);
    EXPECT_EQ(OpenAndRead(main, "Shared.txt"), c.shared) << c.atFront;
    EXPECT_EQ(OpenAndRead(main, "only-disk.txt"), "disk") << c.atFront;
    EXPECT_EQ(OpenAndRead(main, "missing.txt"), "(none)");
    main.RemoveStorage(&disk);
    EXPECT_EQ(OpenAndRead(main, "only-disk.txt"), "(none)");
    EXPECT_EQ(main.GetOpenFileCount(), 0u);
  }
}

TEST(MetaStorage, ListsEachNameOncePerStorageInMountOrder) {
  MemoryStorage a{{"x.xml", "a"}, {"a.txt", "a"}};
  MemoryStorage b{{"X.XML", "b"}, {"y.xml", "b"}};
  MemoryStorage none;
  CMetaStorage meta;
  meta.AddStorage(&b, false);
  meta.AddStorage(&none, false);
  meta.AddStorage(&a, true);

  std::vector<std::string> names;
  EXPECT_TRUE(meta.FindFiles(".*\\.xml", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"x.xml", "X.XML", "y.xml"}));
  names.clear();
  EXPECT_TRUE(meta.FindFiles("a\\.TXT", &names)) << "one storage matching is enough";
  EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(meta.FindFiles("z.*", &names));
}

TEST(MetaStorage, ClosesOnlyFilesItHandedOut) {
  MemoryStorage memory{{"f", "bytes"}};
  CMetaStorage meta;
  meta.AddStorage(&memory, false);

  IStorageFile* foreign = memory.OpenFile("f");
  meta.CloseFile(foreign);
  meta.CloseFile(nullptr);
  EXPECT_EQ(memory.closeCalls, 0);
  EXPECT_EQ(ReadAll(foreign), "bytes") << "still open";
  memory.CloseFile(foreign);

  IStorageFile* own = meta.OpenFile("f");
  ASSERT_NE(own, nullptr);
  meta.CloseFile(own);
  EXPECT_EQ(memory.closeCalls, 2);
  EXPECT_TRUE(memory.open.empty());
  EXPECT_EQ(meta.GetOpenFileCount(), 0u);
}

TEST(MetaStorage, RemoveStorageClosesExactlyItsFiles) {
  MemoryStorage a{{"a1", "1"}, {"a2", "2"}};
  MemoryStorage b{{"b1", "3"}};
  CMetaStorage meta;
  meta.AddStorage(&a, false);
  meta.AddStorage(&b, false);
  IStorageFile* a1 = meta.OpenFile("a1");
  IStorageFile* a2 = meta.OpenFile("a2");
  IStorageFile* b1 = meta.OpenFile("b1");
  ASSERT_TRUE(a1 && a2 && b1);

  meta.RemoveStorage(&a);
  EXPECT_TRUE(a.open.empty());
  EXPECT_EQ(a.closeCalls, 2);
  EXPECT_EQ(b.open.size(), 1u);
  EXPECT_EQ(ReadAll(b1), "3");
  EXPECT_EQ(meta.GetStorages(), std::vector<Storage::IStorage*>{&b});
  EXPECT_EQ(meta.OpenFile("a1"), nullptr);

  // A storage mounted twice leaves once per removal.
  meta.AddStorage(&b, true);
  meta.RemoveStorage(&b);
  EXPECT_EQ(meta.GetStorages(), std::vector<Storage::IStorage*>{&b});
  EXPECT_TRUE(b.open.empty());
}

TEST(MetaStorage, FileTimeIsTheFirstNonZeroInOrder) {
  TempFolder folder;
  const std::string path = folder.Write("Shared.txt", "disk");
  const struct utimbuf times = {1500000000, 1500000000};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  CDiskStorage disk;
  disk.SetRoot(folder.Path().c_str());

  CMainStorage main;
  EXPECT_EQ(main.GetFileTime("Shared.txt"), 0) << "resources have no time";
  main.AddStorage(&disk, false);
  EXPECT_EQ(main.GetFileTime("Shared.txt"), 1500000000);
  EXPECT_EQ(main.GetFileTime("missing.txt"), 0);
  main.RemoveStorage(&disk);
}

TEST(MainStorage, IsCreatedOnFirstUseWithTheProgramResourcesFirst) {
  Storage::SetMainStorage(nullptr);
  EXPECT_EQ(Storage::PeekMainStorage(), nullptr);
  CMainStorage* main = GetMainStorage();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(GetMainStorage(), main);
  EXPECT_EQ(Storage::PeekMainStorage(), main);
  ASSERT_EQ(main->GetStorages().size(), 1u);
  EXPECT_EQ(main->GetStorages()[0], main->GetResourceStorage());
  EXPECT_EQ(OpenAndRead(*main, "Shared.txt"), "from the resources");

  // Replacing it deletes the old one along with the files of its resources.
  IStorageFile* left = main->OpenFile("Shared.txt");
  ASSERT_NE(left, nullptr);
  auto* replacement = new CMainStorage();
  Storage::SetMainStorage(replacement);
  EXPECT_EQ(GetMainStorage(), replacement);
}

}  // namespace
