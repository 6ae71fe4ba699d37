#include <windows.h>

#include "kernel_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kernel_test::ScopedEnv;
using kernel_test::TempDir;

void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Paths, BackslashesAndLetterCaseResolveToTheFileOnDisk) {
  TempDir dir;
  WriteBytes(dir / "Data/Fonts/NewFont.fnt", "x");
  WriteBytes(dir / "Data/sub dir/File.TXT", "y");
  const std::string root = dir.path();
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {root + "\\Data\\Fonts\\NewFont.fnt", root + "/Data/Fonts/NewFont.fnt"},
      {root + "/data/fonts/newfont.fnt", root + "/Data/Fonts/NewFont.fnt"},
      {root + "\\DATA\\FONTS\\NEWFONT.FNT", root + "/Data/Fonts/NewFont.fnt"},
      {root + "\\Data\\\\SUB DIR\\file.txt", root + "/Data/sub dir/File.TXT"},
      {root + "/Data/Fonts/missing.txt", root + "/Data/Fonts/missing.txt"},
      {root + "/data/NewDir/x.txt", root + "/Data/NewDir/x.txt"},  // existing part resolved, new part kept
      {root + "/data/fonts/", root + "/Data/Fonts/"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ResolvePath(c.in.c_str()), c.out) << c.in;
  // Every file entry point goes through it.
  EXPECT_NE(GetFileAttributesA((root + "\\data\\FONTS\\newfont.FNT").c_str()), INVALID_FILE_ATTRIBUTES);
  FILE* f = platform::OpenFile((root + "\\DATA\\fonts\\NEWFONT.fnt").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

TEST(TextMode, CrLfReadsAsLfAndLoneCrStays) {
  TempDir dir;
  WriteBytes(dir / "list.m3u", "first\r\nsecond\r\n\r\nthird\rmore\r");
  FILE* f = platform::OpenFile((dir / "list.m3u").c_str(), "rt");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> lines;
  char line[64];
  while (std::fgets(line, sizeof(line), f)) lines.push_back(line);
  std::fclose(f);
  EXPECT_EQ(lines, (std::vector<std::string>{"first\n", "second\n", "\n", "third\rmore\r"}));

  f = platform::OpenFile((dir / "list.m3u").c_str(), "rb");  // binary: bytes as stored
  ASSERT_NE(f, nullptr);
  ASSERT_NE(std::fgets(line, sizeof(line), f), nullptr);
  EXPECT_STREQ(line, "first\r\n");
  std::fclose(f);
}

TEST(TextMode, LineEndsSplitAcrossReadChunksAreJoined) {
  TempDir dir;
  std::string raw, expected;
  for (int i = 0; i < 20000; ++i) {  // CR LF pairs land on every chunk offset
    raw += std::string(i % 7, 'a') + "\r\n";
    expected += std::string(i % 7, 'a') + "\n";
  }
  WriteBytes(dir / "big.txt", raw);
  FILE* f = platform::OpenFile((dir / "big.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string read;
  char buffer[777];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), f)) > 0) read.append(buffer, got);
  std::fclose(f);
  EXPECT_EQ(read, expected);
  std::string whole;
  ASSERT_TRUE(platform::ReadTextFile((dir / "BIG.TXT").c_str(), whole));
  EXPECT_EQ(whole, expected);
}

TEST(FindFiles, WildcardsCaseAndDotEntries) {
  TempDir dir;
  for (const char* name : {"a.fx", "B.FX", "c.txt", "noext"}) WriteBytes(dir / (std::string("Effects/") + name), "12345");
  fs::create_directory(dir / "Effects/sub");
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.*", {".", "..", "B.FX", "a.fx", "c.txt", "noext", "sub"}},
      {"*", {".", "..", "B.FX", "a.fx", "c.txt", "noext", "sub"}},
      {"*.fx", {"B.FX", "a.fx"}},
      {"?.TXT", {"c.txt"}},
      {"NOEXT", {"noext"}},
      {"n*t", {"noext"}},
  };
  for (const Case& c : cases) {
    const std::string query = dir.path() + "\\effects\\" + c.pattern;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(query.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << c.pattern;
    std::vector<std::string> names;
    do {
      names.push_back(data.cFileName);
      if (names.back() == "sub") {
        EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      }
      if (names.back() == "a.fx") {
        EXPECT_EQ(data.nFileSizeLow, 5u);
        EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
      }
    } while (FindNextFileA(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA((dir / "Effects/zz*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA((dir / "Missing/*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(FileHandles, DispositionsAndErrors) {
  TempDir dir;
  const std::string path = dir / "minidump.dmp";
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "dump data", 9, &written, nullptr));
  EXPECT_EQ(written, 9u);
  EXPECT_GE(platform::FileDescriptorFromHandle(file), 0);
  CloseHandle(file);
  EXPECT_EQ(ModeOf(path), 0600u);

  file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(file, nullptr), 9u);
  EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
  char buffer[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "data");
  CloseHandle(file);
  EXPECT_EQ(platform::FileDescriptorFromHandle(file), -1);

  struct Case {
    std::string path;
    DWORD disposition;
    DWORD error;
  };
  fs::create_symlink(dir / "elsewhere", dir / "link.dmp");
  const Case failures[] = {
      {path, CREATE_NEW, ERROR_FILE_EXISTS},
      {dir / "none.bin", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {dir / "no/such/dir.bin", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {dir / "link.dmp", CREATE_ALWAYS, ERROR_ACCESS_DENIED},  // a planted link is not followed
      {dir.path(), OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"\\\\.\\LCD", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : failures) {
    EXPECT_EQ(CreateFileA(c.path.c_str(), GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE)
        << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));

  HANDLE again = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(again, nullptr), 0u);  // truncated
  CloseHandle(again);
  EXPECT_FALSE(ReadFile(again, buffer, 1, &read, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Folders, CreateDeleteAndAttributes) {
  TempDir dir;
  const std::string folder = dir / "CompiledMetaEffects";
  EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  EXPECT_EQ(GetFileAttributesA((dir.path() + "\\compiledmetaeffects").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(CreateDirectoryA((dir.path() + "\\COMPILEDMETAEFFECTS\\").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryA((dir / "a/b/c").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  WriteBytes(folder + "/pass0.txt", "");
  EXPECT_EQ(GetFileAttributesA((folder + "/PASS0.TXT").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  // What is neither a folder nor a regular file is marked as a device.
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
  EXPECT_EQ(GetFileAttributesA((folder + "\\PIPE").c_str()) & FILE_ATTRIBUTE_DEVICE, DWORD(FILE_ATTRIBUTE_DEVICE));
  EXPECT_EQ(GetFileAttributesA("/dev/null") & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_NORMAL), DWORD(FILE_ATTRIBUTE_DEVICE));
  EXPECT_TRUE(DeleteFileA((folder + "/pipe").c_str()));
  EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(DeleteFileA((folder + "\\Pass0.txt").c_str()));
  EXPECT_FALSE(DeleteFileA((folder + "\\Pass0.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryA(folder.c_str()));
}

// What the layer's own files (the log, the registry's hives, the flags and
// the dump) are opened with: only a regular file, never waiting on what is
// planted at the path, and a link only where it is asked to be followed.
TEST(RegularFiles, OnlyARegularFileIsOpenedAndTheOpenNeverWaits) {
  TempDir dir;
  WriteBytes(dir / "file", "text");
  fs::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  using namespace platform;
  const struct {
    const char* name;
    unsigned how;
    int why;  // 0: opened
  } cases[] = {
      {"file", kOpenRead, 0},
      {"file", kOpenWrite | kOpenAppend | kOpenOwnFile, 0},
      {"link", kOpenRead, ELOOP},
      {"link", kOpenRead | kOpenFollowLink, 0},
      {"pipe", kOpenRead, kNotRegularFile},
      {"pipe", kOpenWrite, ENXIO},  // no reader: refused at once
      {"pipe", kOpenRead | kOpenWrite, kNotRegularFile},
      {"folder", kOpenRead, kNotRegularFile},
      {"missing", kOpenRead, ENOENT},
      {"new", kOpenWrite | kOpenCreate, 0},
      {"file", kOpenWrite | kOpenCreateNew, EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.how));
    int why = 12345;
    const int fd = OpenRegularFile((dir / c.name).c_str(), c.how, &why);
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(fd >= 0, c.why == 0);
    if (fd < 0) continue;
    // Reads and writes wait for the disk again.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
  }
  EXPECT_EQ(ModeOf(dir / "new"), 0600u);
  int why = 0;
  FILE* file = OpenRegularFileForReading((dir / "link").c_str(), kOpenFollowLink, &why);
  ASSERT_NE(file, nullptr);
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, file), 4u);
  EXPECT_STREQ(text, "text");
  std::fclose(file);
  EXPECT_EQ(OpenRegularFileForReading((dir / "pipe").c_str(), 0, &why), nullptr);
  EXPECT_EQ(why, kNotRegularFile);
}

// The calls behind a durable save (a second name for the previous file, the
// data and the folder entry on the disk), a private folder chain and the
// attribute data with the size.
TEST(Folders, LinksPrivateFoldersDurableSavesAndAttributeData) {
  TempDir dir;
  WriteBytes(dir / "Saved.txt", "12345");
  ASSERT_TRUE(CreateHardLinkA((dir / "saved.bak1").c_str(), (dir.path() + "\\SAVED.TXT").c_str(), nullptr));
  EXPECT_EQ(fs::hard_link_count(dir / "Saved.txt"), 2u);
  EXPECT_FALSE(CreateHardLinkA((dir / "saved.bak1").c_str(), (dir / "Saved.txt").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateHardLinkA((dir / "other.bak1").c_str(), (dir / "missing.txt").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA((dir.path() + "\\saved.TXT").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  ASSERT_TRUE(GetFileAttributesExA(dir.path().c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(data.nFileSizeLow, 0u);
  EXPECT_FALSE(GetFileAttributesExA((dir / "missing/x").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  ASSERT_TRUE(platform::CreatePrivateFolders((dir / "a/b/c").c_str()));
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(dir / folder), 0700u) << folder;
  EXPECT_TRUE(platform::CreatePrivateFolders((dir / "a/b/c").c_str()));
  EXPECT_FALSE(platform::CreatePrivateFolders((dir / "Saved.txt").c_str()));

  FILE* file = std::fopen((dir / "a/b/c/new.txt").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("text", file);
  EXPECT_TRUE(platform::FlushFileToDisk(file));
  std::fclose(file);
  EXPECT_EQ(fs::file_size(dir / "a/b/c/new.txt"), 4u);
  EXPECT_TRUE(platform::SyncFolderOf((dir / "a/b/c/new.txt").c_str()));
  EXPECT_FALSE(platform::SyncFolderOf((dir / "missing/new.txt").c_str()));
}

TEST(Folders, FullPathNameFoldsDotsAndReportsTheFilePart) {
  char cwd[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, cwd), 0u);
  char full[MAX_PATH];
  LPSTR filePart = nullptr;
  DWORD length = GetFullPathNameA("a\\b\\..\\.\\c.txt", MAX_PATH, full, &filePart);
  const std::string expected = std::string(cwd) + "/a/c.txt";
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::string(full), expected);
  ASSERT_NE(filePart, nullptr);
  EXPECT_STREQ(filePart, "c.txt");
  EXPECT_EQ(GetFullPathNameA("/x/../y", 3, full, nullptr), 2u);   // "/y" and its zero fit
  EXPECT_EQ(GetFullPathNameA("/x/../yy", 3, full, nullptr), 4u);  // too small: the size needed
}

class SpecialFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    m_env.Set("HOME", m_dir / "home");
    m_env.Set("XDG_STATE_HOME", m_dir / "state");
    m_env.Set("XDG_CONFIG_HOME", m_dir / "config");
    m_env.Unset("XDG_PICTURES_DIR");
    fs::create_directories(m_dir / "home");
  }
  TempDir m_dir;
  ScopedEnv m_env;
};

TEST_F(SpecialFolders, SystemAndTempFoldersArePrivateAndFollowXdgState) {
  char buffer[MAX_PATH];
  const std::string system = m_dir / "state/torvelline";
  EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), system.size());
  EXPECT_EQ(std::string(buffer), system);
  EXPECT_EQ(ModeOf(system), 0700u);
  EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), system.size() + 6);
  EXPECT_EQ(std::string(buffer), system + "/temp/");
  EXPECT_EQ(ModeOf(system + "/temp"), 0700u);
  EXPECT_EQ(GetTempPathA(5, buffer), system.size() + 7);  // the size needed, with the zero

  m_env.Unset("XDG_STATE_HOME");
  EXPECT_GT(GetSystemDirectoryA(buffer, MAX_PATH), 0u);
  EXPECT_EQ(std::string(buffer), m_dir / "home/.local/state/torvelline");

  // A folder someone planted as a link is refused, not followed.
  m_env.Set("XDG_STATE_HOME", m_dir / "evil");
  fs::create_directories(m_dir / "evil");
  fs::create_directories(m_dir / "target");
  fs::create_directory_symlink(m_dir / "target", m_dir / "evil/torvelline");
  EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 0u);
}

TEST_F(SpecialFolders, PicturesFolderFromTheXdgUserDirs) {
  char path[MAX_PATH];
  // Missing and not asked to create: fails.
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_MYPICTURES, FALSE));
  // The user's configured name wins over the default.
  fs::create_directories(m_dir / "config");
  std::ofstream(m_dir / "config/user-dirs.dirs") << "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_MYPICTURES, TRUE));
  EXPECT_EQ(std::string(path), m_dir / "home/Bilder");
  EXPECT_TRUE(fs::is_directory(m_dir / "home/Bilder"));
  // And the environment wins over both.
  fs::create_directories(m_dir / "pics");
  m_env.Set("XDG_PICTURES_DIR", m_dir / "pics");
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_EQ(std::string(path), m_dir / "pics");
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

TEST_F(SpecialFolders, RuntimeFolderFollowsXdgRuntimeDir) {
  m_env.Set("XDG_RUNTIME_DIR", m_dir.path());
  EXPECT_EQ(platform::UserRuntimeDir(), m_dir / "torvelline");
  EXPECT_EQ(ModeOf(m_dir / "torvelline"), 0700u);
}

TEST(Modules, ProgramFileNameAndTruncation) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_EQ(std::string(path, length), fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(platform::InstallDir(), fs::read_symlink("/proc/self/exe").parent_path().string());
  char small[8];
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), small, sizeof(small)), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), std::string(path, 7));
}

}  // namespace
