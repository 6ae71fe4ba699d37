// Disk storage: roots, names that must stay inside the folder, listings,
// bounded reads and file times.

#include "storage_test_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <future>

using namespace storage_test;
using Storage::CDiskStorage;
using Storage::IStorageFile;

namespace {

class DiskStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The secret sits beside the root: only ".." or an absolute name reach it.
    secret = folder.Write("secret.txt", "outside");
    folder.Write("root/a.txt", "0123456789");
    folder.Write("root/Sub/Inner.txt", "inner");
    storage.SetRoot((folder.Path() + "/root").c_str());
  }
  TempFolder folder;
  std::string secret;
  CDiskStorage storage;
};

TEST(DiskStorageRoot, AppendsOneBackslashUnlessASeparatorEndsIt) {
  const struct {
    const char* path;
    const char* root;
  } cases[] = {{"Tangents", "Tangents\\"}, {"Tangents\\", "Tangents\\"}, {"data/", "data/"}, {"", "\\"}};
  for (const auto& c : cases) {
    CDiskStorage storage;
    storage.SetRoot(c.path);
    EXPECT_EQ(storage.GetRoot(), c.root) << c.path;
  }
}

TEST_F(DiskStorageTest, NamesOpenWithEitherSeparatorAndAnyCase) {
  for (const char* name : {"a.txt", "A.TXT", "Sub/Inner.txt", "sub\\inner.txt", "./Sub/./Inner.txt"}) {
    IStorageFile* file = storage.OpenFile(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_FALSE(ReadAll(file).empty()) << name;
    storage.CloseFile(file);
  }
  EXPECT_EQ(storage.OpenFile("missing.txt"), nullptr);
  EXPECT_EQ(storage.OpenFile("Sub"), nullptr) << "a folder is not a file";
}

// Opening a FIFO blocks until something writes to it, and a device may
// never end: only regular files are opened, anything else is skipped at
// once with a log line. A link to a regular file is read as that file.
TEST_F(DiskStorageTest, OnlyRegularFilesAreOpened) {
  const std::string fifo = folder.Path() + "/root/fifo.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string root = folder.Path() + "/root/";
  std::filesystem::create_symlink("/dev/zero", root + "zero.dds");
  std::filesystem::create_symlink(root + "a.txt", root + "linked.txt");
  for (const char* name : {"fifo.jpg", "FIFO.JPG", "zero.dds"}) {
    LogWatch log;
    auto opened = std::async(std::launch::async, [&] { return storage.OpenFile(name); });
    if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Let the blocked open end so that the test can, then fail.
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      storage.CloseFile(opened.get());
      FAIL() << name << ": opening blocked";
    }
    EXPECT_EQ(opened.get(), nullptr) << name;
    EXPECT_NE(log.Text().find(" is not a regular file; it is skipped\n"), std::string::npos) << log.Text();
  }
  IStorageFile* linked = storage.OpenFile("linked.txt");
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(ReadAll(linked), "0123456789");
  storage.CloseFile(linked);
}

TEST_F(DiskStorageTest, NamesThatLeaveTheFolderAreRefused) {
  const std::string absolute = secret;
  const char* names[] = {"../secret.txt",   "..\\secret.txt", "Sub/../../secret.txt", "Sub\\..\\..\\secret.txt",
                         absolute.c_str(), "\\secret.txt",   "C:\\secret.txt",       "..",
                         ""};
  for (const char* name : names) {
    LogWatch log;
    EXPECT_EQ(storage.OpenFile(name), nullptr) << name;
    EXPECT_NE(log.Text().find("refused the file name"), std::string::npos) << name;
    EXPECT_EQ(storage.GetFileTime(name), 0) << name;
  }
  EXPECT_EQ(storage.OpenFile(nullptr), nullptr);
  // Names that only look like "..".
  folder.Write("root/..a/x.txt", "x");
  folder.Write("root/a../y.txt", "y");
  for (const char* name : {"..a/x.txt", "a../y.txt"}) {
    IStorageFile* file = storage.OpenFile(name);
    EXPECT_NE(file, nullptr) << name;
    storage.CloseFile(file);
  }
}

// Every loader reads its file whole: a file past the limit (a sparse one
// here) is not opened, with one line that names it and gives its real size,
// also past 4 GiB. It counts as missing, so a storage behind the folder
// gives its own file of that name.
TEST_F(DiskStorageTest, FilesLargerThanAnyContentAreNotOpened) {
  const struct {
    const char* name;
    uint64_t size;
    bool opens;
  } cases[] = {{"limit.dds", Storage::kMaxDiskFileBytes, true},
               {"past.dds", Storage::kMaxDiskFileBytes + 1, false},
               {"huge.jpg", uint64_t{5} << 30, false}};
  MemoryStorage behind{{"limit.dds", "behind"}, {"past.dds", "behind"}, {"huge.jpg", "behind"}};
  Storage::CMetaStorage stack;
  stack.AddStorage(&storage, false);
  stack.AddStorage(&behind, false);
  for (const auto& c : cases) {
    const std::string path = folder.Write(std::string("root/") + c.name, "");
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.size)), 0) << c.name;
    LogWatch log;
    IStorageFile* file = stack.OpenFile(c.name);
    ASSERT_NE(file, nullptr) << c.name;
    EXPECT_EQ(file->GetSize(), c.opens ? c.size : 6u) << c.name;
    stack.CloseFile(file);
    const std::string text = log.Text();
    const std::string line = std::string(c.name) + " has " + std::to_string(c.size) + " bytes, more than the " +
                             std::to_string(Storage::kMaxDiskFileBytes) +
                             " any content file of the program can have; it is not read\n";
    EXPECT_EQ(text.find(line) != std::string::npos, !c.opens) << c.name << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.opens ? 0 : 1) << text;
  }
}

TEST_F(DiskStorageTest, ReadSeekTellAndDataStayInsideTheFile) {
  IStorageFile* file = storage.OpenFile("a.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 10u);
  char buffer[16] = {};
  EXPECT_EQ(file->Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file->Tell(), 4u);

  // GetData copies and leaves the position alone.
  const uint8_t* data = file->GetData(3);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 3), "456");
  EXPECT_EQ(file->Tell(), 4u);
  LogWatch log;
  EXPECT_EQ(file->GetData(7), nullptr) << "only 6 bytes are left";
  EXPECT_NE(log.Text().find("7 bytes asked at position 4"), std::string::npos);
  file->ReleaseData();

  // A read across the end stops there; past the end reads nothing.
  EXPECT_EQ(file->Read(buffer, 16), 6u);
  EXPECT_EQ(file->Tell(), 10u);
  EXPECT_EQ(file->Read(buffer, 1), 0u);
  EXPECT_TRUE(file->Seek(10));
  EXPECT_FALSE(file->Seek(11));
  EXPECT_EQ(file->Tell(), 10u);
  EXPECT_TRUE(file->Seek(8));
  EXPECT_EQ(file->Read(buffer, 5), 2u);
  storage.CloseFile(file);
  storage.CloseFile(nullptr);
}

TEST_F(DiskStorageTest, FindFilesMatchesWholeNamesWithoutCase) {
  folder.Write("root/Effect.XML", "<x/>");
  const struct {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {".*\\.xml", {"Effect.XML"}},
      {"A\\.TXT", {"a.txt"}},
      {"a", {}},  // whole names only
      {"\\.+", {".", ".."}},
      {"sub", {"Sub"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    EXPECT_TRUE(storage.FindFiles(c.pattern, &names)) << c.pattern;
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  EXPECT_TRUE(storage.FindFiles(".*", nullptr));

  CDiskStorage empty;
  folder.Write("nothing/readme.txt", "");
  empty.SetRoot((folder.Path() + "/nothing").c_str());
  std::vector<std::string> names;
  EXPECT_TRUE(empty.FindFiles(".*\\.xml", &names));
  EXPECT_TRUE(names.empty());

  CDiskStorage missing;
  missing.SetRoot((folder.Path() + "/missing").c_str());
  EXPECT_FALSE(missing.FindFiles(".*", &names));
  EXPECT_FALSE(missing.FindFiles(".*", nullptr));
}

TEST_F(DiskStorageTest, MalformedPatternIsLoggedAndMatchesNothing) {
  LogWatch log;
  std::vector<std::string> names;
  EXPECT_TRUE(storage.FindFiles("([a-", &names)) << "the folder could still be listed";
  EXPECT_TRUE(names.empty());
  EXPECT_NE(log.Text().find("is malformed"), std::string::npos);
}

TEST_F(DiskStorageTest, FileTimeIsTheModificationTime) {
  const std::string path = folder.Path() + "/root/a.txt";
  const struct utimbuf times = {1234567890, 1234567890};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
  EXPECT_EQ(storage.GetFileTime("a.txt"), 1234567890);
  EXPECT_EQ(storage.GetFileTime("A.TXT"), 1234567890);
  EXPECT_EQ(storage.GetFileTime("missing.txt"), 0);
}

}  // namespace
