// The registry over its file store: value round trips, the query protocol,
// enumeration order, names, deletion, access rights, the store's folder,
// damaged and missing hives, concurrent writers in two processes and a
// writer killed in the middle of a write.

#include "platform/log.h"
#include "registry_store.h"
#include "win32/registry.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <csignal>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::registry::Key;
using platform::registry::ParseHive;
using platform::registry::SerializeHive;

namespace {

std::vector<std::string> g_log;
void CaptureLog(const char* line) { g_log.emplace_back(line); }

// Points the store at a fresh temporary folder for each test.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bq-registry-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_folder = m_dir + "/reg";
    setenv("BQ_REGISTRY_DIR", m_folder.c_str(), 1);
    g_log.clear();
    m_oldSink = platform::SetLogSink(&CaptureLog);
  }
  void TearDown() override {
    platform::SetLogSink(m_oldSink);
    platform::SetRegistryWriteHook(nullptr);
    unsetenv("BQ_REGISTRY_DIR");
    fs::remove_all(m_dir);
  }

  std::string HiveFile(const char* hive = "HKEY_LOCAL_MACHINE") const { return m_folder + "/" + hive + ".txt"; }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  HKEY Create(const char* path, HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    return key;
  }

  static LSTATUS SetText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }

  static std::string GetText(HKEY key, const char* name) {
    char buf[512] = {};
    DWORD size = sizeof(buf);
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) {
      return "<missing>";
    }
    return buf;
  }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_folder)) names.push_back(e.path().filename().string());
    return names;
  }

  std::string m_dir;
  std::string m_folder;
  platform::LogSink m_oldSink = nullptr;
};

std::vector<BYTE> Bytes(std::string_view s) { return std::vector<BYTE>(s.begin(), s.end()); }

struct TypedCase {
  const char* name;
  DWORD type;
  std::vector<BYTE> data;
};

// Every type keeps its exact bytes, also the odd forms (a text without its
// zero, an empty text list, a DWORD of the wrong size, an unknown type), both
// through the calls and through the file the next process reads.
TEST_F(Registry, EveryTypeRoundTripsThroughCallsAndFile) {
  using namespace std::string_view_literals;
  const std::vector<TypedCase> cases = {
      {"Text", REG_SZ, Bytes("1: 0.750000\0"sv)},
      {"TextWithoutZero", REG_SZ, Bytes("2: 1024"sv)},
      {"EmptyText", REG_SZ, Bytes("\0"sv)},
      {"Quotes \"and\" \\slashes\\", REG_SZ, Bytes("C:\\Program Files\\\"x\"\0"sv)},
      {"Lines", REG_SZ, Bytes("a\nb\r\tc\x01\x7f\0"sv)},
      {"Utf8 Grüße", REG_SZ, Bytes("Grüße, Привет\0"sv)},
      {"Cp1252", REG_SZ, Bytes("caf\xe9 \xff\0"sv)},
      {"Expand", REG_EXPAND_SZ, Bytes("%HOME%\\x\0"sv)},
      {"Multi", REG_MULTI_SZ, Bytes("one\0two words\0\0"sv)},
      {"MultiEmpty", REG_MULTI_SZ, Bytes("\0"sv)},
      {"MultiOdd", REG_MULTI_SZ, Bytes("a\0\0b\0"sv)},
      {"Dword", REG_DWORD, {0x10, 0x00, 0x00, 0x80}},
      {"ShortDword", REG_DWORD, {1, 2}},
      {"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0xff}},
      {"Binary", REG_BINARY, {0x00, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0,
                             0xc0, 0xd0, 0xe0}},
      {"EmptyBinary", REG_BINARY, {}},
      {"None", REG_NONE, {7}},
      {"Unknown", 0x12345, {9, 8}},
      {"", REG_SZ, Bytes("default\0"sv)},
  };
  HKEY key = Create("Software\\Odd [key] 100%\\Sub");
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.name;
  }
  for (const auto& c : cases) {
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
    std::vector<BYTE> got(size);
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, got.data(), &size), ERROR_SUCCESS) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(got, c.data) << c.name;
  }
  RegCloseKey(key);

  // What another process reads: the file parsed afresh.
  Key root;
  std::string error;
  std::string text = ReadFile(HiveFile());
  ASSERT_TRUE(ParseHive(text, root, error)) << error << "\n" << text;
  const Key* k = platform::registry::FindPath(root, {"Software", "Odd [key] 100%", "Sub"});
  ASSERT_NE(k, nullptr) << text;
  ASSERT_EQ(k->values.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(k->values[i].name, cases[i].name);
    EXPECT_EQ(k->values[i].type, cases[i].type) << cases[i].name;
    EXPECT_EQ(k->values[i].data, cases[i].data) << cases[i].name;
  }
  // The file is meant for people too: plain values read plainly.
  EXPECT_NE(text.find("[Software\\Odd %5bkey%5d 100%25\\Sub]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Text\"=sz:\"1: 0.750000\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"Dword\"=dword:80000010"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Utf8 Grüße\"=sz:\"Grüße, Привет\""), std::string::npos) << text;
}

// Hand-edited or damaged lines the reader must refuse rather than misread.
TEST(RegistryText, MalformedLinesAreRefused) {
  const char* bad[] = {
      "not a hive\n",
      "; bq-registry 1\n\"a\"=sz:\"x\"\n",             // value before any key
      "; bq-registry 1\n[A\\\\B]\n",                    // empty key name
      "; bq-registry 1\n[A\\%2f]\n",                   // a name the calls would split ("/")
      "; bq-registry 1\n[A\\x%5cy]\n",                 // likewise ("\\")
      "; bq-registry 1\n[A/B]\n",                       // likewise
      "; bq-registry 1\n[A\\%00x]\n",                  // a zero byte, which ends the name in the calls
      "; bq-registry 1\n[A\n",                          // unterminated path
      "; bq-registry 1\n[A]\n\"a\"=sz:\"x\n",           // unterminated text
      "; bq-registry 1\n[A]\n\"a\"=sz:\"x\\q\"\n",      // unknown escape
      "; bq-registry 1\n[A]\n\"a\"=dword:123\n",        // short dword
      "; bq-registry 1\n[A]\n\"a\"=hex:1,2\n",          // one-digit bytes
      "; bq-registry 1\n[A]\n\"a\"=hex(99999999999):\n",  // type out of range
      "; bq-registry 1\n[A]\n\"a\"=float:1\n",          // unknown type
      "; bq-registry 1\n[A]\n\"a\"=multi_sz:\"x\",\n",  // dangling comma
      "; bq-registry 1\n[A]\n\"\"=sz:\"x\"\n",          // empty quoted name (the default is @)
  };
  for (const char* text : bad) {
    Key root;
    std::string error;
    EXPECT_FALSE(ParseHive(text, root, error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // Comments, blank lines, CR LF line ends and an empty file are fine.
  Key root;
  std::string error;
  ASSERT_TRUE(ParseHive("; bq-registry 1\r\n\r\n; note\r\n[A\\B]\r\n  \"v\"=dword:00000002\r\n", root, error))
      << error;
  const Key* b = platform::registry::FindPath(root, {"a", "b"});
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->values.at(0).data, (std::vector<BYTE>{2, 0, 0, 0}));
  EXPECT_TRUE(ParseHive("", root, error));
  EXPECT_TRUE(root.subkeys.empty());
}

TEST_F(Registry, QueryReportsSizesAndShortBuffers) {
  HKEY key = Create("Software\\Torvelline");
  ASSERT_EQ(SetText(key, "LogsRootDir", "/var/log/x"), ERROR_SUCCESS);
  const BYTE raw[] = {'a', 'b', 'c'};
  ASSERT_EQ(RegSetValueExA(key, "NoZero", 0, REG_SZ, raw, sizeof(raw)), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExA(key, "LogsRootDir", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, 11u);  // the terminating zero counts

  char small[4] = {'#', '#', '#', '#'};
  DWORD smallSize = sizeof(small);
  EXPECT_EQ(RegQueryValueExA(key, "LogsRootDir", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &smallSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(smallSize, 11u);

  // A text stored without its zero gets one when the buffer has room, not
  // counted in the size; with no room the bytes come back as stored.
  char buf[8];
  std::memset(buf, '#', sizeof(buf));
  DWORD bufSize = sizeof(buf);
  ASSERT_EQ(RegQueryValueExA(key, "NoZero", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &bufSize),
            ERROR_SUCCESS);
  EXPECT_EQ(bufSize, 3u);
  EXPECT_STREQ(buf, "abc");
  std::memset(buf, '#', sizeof(buf));
  bufSize = 3;
  ASSERT_EQ(RegQueryValueExA(key, "NoZero", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &bufSize),
            ERROR_SUCCESS);
  EXPECT_EQ(buf[3], '#');

  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(key, "LogsRootDir", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

// Keys and values enumerate in creation order; a rewritten value keeps its
// place and its first spelling; names match without regard to case and
// '/' separates keys like '\'.
TEST_F(Registry, EnumerationOrderAndNames) {
  HKEY key = Create("Software\\Torvelline\\Brasmore Quellin 3D Screensaver");
  for (const char* sub : {"Zeta", "alpha", "Mid"}) RegCloseKey(Create(sub, key));
  for (const char* v : {"Width", "aspect", "Gamma"}) ASSERT_EQ(SetText(key, v, v), ERROR_SUCCESS);
  ASSERT_EQ(SetText(key, "WIDTH", "2: 1024"), ERROR_SUCCESS);

  std::vector<std::string> keys;
  char name[64];
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof(name);
    LSTATUS r = RegEnumKeyExA(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(cch, std::strlen(name));
    keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "alpha", "Mid"}));

  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    DWORD cch = sizeof(name);
    char data[64];
    DWORD cb = sizeof(data);
    LSTATUS r = RegEnumValueA(key, i, name, &cch, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &cb);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    values.push_back(std::string(name) + "=" + data);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"Width=2: 1024", "aspect=aspect", "Gamma=Gamma"}));

  // Short name or data buffers.
  DWORD cch = 3;
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 3u);
  cch = sizeof(name);
  BYTE tiny[2];
  DWORD cb = sizeof(tiny);
  EXPECT_EQ(RegEnumValueA(key, 0, name, &cch, nullptr, nullptr, tiny, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, 8u);
  cch = 3;
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  DWORD subKeys = 0, maxSub = 0, valueCount = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &valueCount, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(valueCount, 3u);
  EXPECT_EQ(maxName, 6u);
  EXPECT_EQ(maxData, 8u);
  RegCloseKey(key);

  // Another spelling of the path, with '/' separators, finds the same key.
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE/torvelline\\BRASMORE quellin 3d screensaver/",
                          0, KEY_READ | KEY_WOW64_64KEY, &again),
            ERROR_SUCCESS);
  EXPECT_EQ(GetText(again, "gamma"), "Gamma");
  RegCloseKey(again);
  // Hives are separate.
  HKEY other = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Torvelline", 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(other, nullptr);
}

TEST_F(Registry, CreateDeleteAndStaleHandles) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  HKEY same = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "control panel\\desktop", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &same, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(same);
  ASSERT_EQ(SetText(key, "WallPaper", "/x.jpg"), ERROR_SUCCESS);
  RegCloseKey(Create("Child", key));

  EXPECT_EQ(RegDeleteValueA(key, "wallpaper"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "wallpaper"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Control Panel"), ERROR_ACCESS_DENIED);  // has sub-keys
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Control Panel\\Nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Control Panel"), ERROR_SUCCESS);

  // The handle names a key that is gone.
  EXPECT_EQ(SetText(key, "WallPaper", "/y.jpg"), ERROR_KEY_DELETED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "WallPaper", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed or made-up handle is refused, never followed.
  EXPECT_EQ(SetText(key, "WallPaper", "/y.jpg"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetText(reinterpret_cast<HKEY>(uintptr_t{0x1234567}), "x", "y"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// Rights are checked as on the platform: a key opened for reading refuses
// writes, one opened for writing refuses reads.
TEST_F(Registry, AccessRightsOfHandles) {
  RegCloseKey(Create("Software\\Torvelline"));
  HKEY reader = nullptr, writer = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_READ, &reader), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                          &writer),
            ERROR_SUCCESS);
  EXPECT_EQ(SetText(reader, "A", "1"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetText(writer, "A", "1"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(writer, "A", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegQueryValueExA(reader, "A", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(Registry, MissingHiveReadsEmptyAndCreatesNothing) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  DWORD subKeys = 99;
  EXPECT_EQ(RegQueryInfoKeyA(HKEY_LOCAL_MACHINE, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_FALSE(fs::exists(m_folder));

  // The first write creates the folder, private to the user.
  RegCloseKey(Create("Software"));
  struct stat st;
  ASSERT_EQ(stat(m_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(HiveFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, DamagedHiveIsKeptAsideAndLogged) {
  fs::create_directories(m_folder);
  const std::string garbage = "; bq-registry 1\n[Software]\n\"x\"=sz:\"unterminated\n";
  std::ofstream(HiveFile(), std::ios::binary) << garbage;

  // The key reads cleanly and stays; the broken value is gone.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(GetText(key, "x"), "<missing>");
  RegCloseKey(key);
  std::string aside;
  for (const auto& name : FolderEntries()) {
    if (name.rfind("HKEY_LOCAL_MACHINE.txt.corrupt-", 0) == 0) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(ReadFile(m_folder + "/" + aside), garbage);
  ASSERT_FALSE(g_log.empty());
  EXPECT_NE(g_log.back().find("damaged"), std::string::npos) << g_log.back();
  EXPECT_NE(g_log.back().find(aside), std::string::npos) << g_log.back();

  // The hive takes writes; the damaged copy stays.
  HKEY created = Create("Software\\Torvelline");
  ASSERT_EQ(SetText(created, "SessionCount", "2: 8"), ERROR_SUCCESS);
  RegCloseKey(created);
  EXPECT_TRUE(fs::exists(m_folder + "/" + aside));
  Key root;
  std::string error;
  EXPECT_TRUE(ParseHive(ReadFile(HiveFile()), root, error)) << error;
}

// One bad line costs that line only: every key and value that reads cleanly
// is still there, the damaged file is kept aside byte for byte, and the hive
// is written back without the bad lines.
TEST_F(Registry, DamagedHiveKeepsWhatReadsCleanly) {
  fs::create_directories(m_folder);
  const std::string damaged =
      "; bq-registry 1\n"
      "[Software\\Torvelline]\n"
      "\"Language\"=sz:\"de\"\n"
      "\"Broken\"=dword:12\n"
      "\"Gamma\"=sz:\"1: 0.75\"\n"
      "[Software\\Bad%zz]\n"
      "\"Lost\"=sz:\"under a bad key\"\n"
      "[Software\\Torvelline\\Sub]\n"
      "\"Width\"=dword:00000400\n";
  std::ofstream(HiveFile(), std::ios::binary) << damaged;

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(GetText(key, "Language"), "de");
  EXPECT_EQ(GetText(key, "Gamma"), "1: 0.75");
  EXPECT_EQ(GetText(key, "Broken"), "<missing>");
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline\\Sub", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD width = 0, size = sizeof(width);
  EXPECT_EQ(RegQueryValueExA(key, "Width", nullptr, nullptr, reinterpret_cast<BYTE*>(&width), &size), ERROR_SUCCESS);
  EXPECT_EQ(width, 1024u);
  RegCloseKey(key);

  std::string aside;
  for (const auto& name : FolderEntries()) {
    if (name.rfind("HKEY_LOCAL_MACHINE.txt.corrupt-", 0) == 0) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(ReadFile(m_folder + "/" + aside), damaged);
  bool logged = false;
  for (const auto& line : g_log) logged = logged || (line.find("line 4: malformed value") != std::string::npos &&
                                                     line.find("1 more bad lines") != std::string::npos);
  EXPECT_TRUE(logged);

  // The hive holds the clean part, so the next process reads it as well.
  Key root;
  std::string error;
  EXPECT_TRUE(ParseHive(ReadFile(HiveFile()), root, error)) << error;
  const Key* kept = platform::registry::FindPath(root, {"Software", "Torvelline"});
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->values.size(), 2u);
  EXPECT_EQ(platform::registry::FindPath(root, {"Software", "Bad%zz"}), nullptr);
}

// The parser takes what reads cleanly and names the first bad line.
TEST(RegistryText, BadLinesAreSkippedAndTheRestIsRead) {
  Key root;
  std::string error;
  EXPECT_FALSE(ParseHive("; bq-registry 1\n\"early\"=sz:\"x\"\n[A]\n\"a\"=sz:\"x\n\"b\"=dword:00000001\n[\n"
                         "\"c\"=sz:\"under a bad path\"\n[B]\n@=sz:\"d\"\n",
                         root, error));
  EXPECT_EQ(error, "line 2: value outside a key (and 2 more bad lines)");
  ASSERT_EQ(root.subkeys.size(), 2u);
  ASSERT_EQ(root.subkeys[0]->values.size(), 1u);
  EXPECT_EQ(root.subkeys[0]->values[0].name, "b");
  ASSERT_EQ(root.subkeys[1]->values.size(), 1u);
  EXPECT_EQ(root.subkeys[1]->values[0].name, "");
}

// A hive is copied, written and freed without recursion: a tree 100,000
// keys deep goes through all three on a thread with a small stack.
TEST(RegistryText, DeepTreesNeedNoDeepStack) {
  struct Work {
    bool done = false;
    size_t textSize = 0;
  } work;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* w = static_cast<Work*>(p);
                  Key root;
                  Key* k = &root;
                  for (int i = 0; i < 100000; ++i) k = k->AddSubkey(i % 2 ? "b" : "a", nullptr);
                  std::unique_ptr<Key> copy = root.Clone();
                  Key* last = copy.get();
                  for (size_t depth = 0; !last->subkeys.empty(); ++depth) last = last->subkeys[0].get();
                  // The text form of a tree that deep is the sum of every path:
                  // only a short one is written here.
                  copy->subkeys[0]->subkeys.clear();
                  w->textSize = SerializeHive(*copy).size();
                  w->done = last != nullptr;
                  return nullptr;
                },
                &work),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(work.done);
  EXPECT_GT(work.textSize, 0u);
}

// Keys deeper than 512 levels are refused, in a file and by the calls.
TEST_F(Registry, KeysDeeperThan512LevelsAreRefused) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += i ? "\\k" : "k";
  Key root;
  std::string error;
  EXPECT_FALSE(ParseHive("; bq-registry 1\n[" + deep + "]\n\"v\"=dword:00000001\n[Kept]\n\"w\"=dword:00000002\n",
                         root, error));
  EXPECT_EQ(error, "line 2: key deeper than 512 levels");
  ASSERT_EQ(root.subkeys.size(), 1u);
  EXPECT_EQ(root.subkeys[0]->name, "Kept");

  // Such a file is taken without its deep key, and writes go on.
  fs::create_directories(m_folder);
  std::ofstream(HiveFile(), std::ios::binary) << "; bq-registry 1\n[" << deep << "]\n[Kept]\n";
  for (int round = 0; round < 2; ++round) {
    HKEY key = Create("Kept");
    ASSERT_EQ(SetText(key, "n", std::to_string(round)), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  std::string path512, path513;
  for (int i = 0; i < 512; ++i) path512 += i ? "\\d" : "d";
  path513 = path512 + "\\d";
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path513.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_BADKEY);
  EXPECT_NE(g_log.back().find("513 levels refused"), std::string::npos) << g_log.back();
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path512.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// 100,000 values in one key and 100,000 sibling keys read whole, a later
// line of a value's name (compared without case) replacing the earlier one.
// The time this takes, which once grew with the square of the count, is
// measured in bench/registry.
TEST(RegistryText, ManyValuesOrSiblingsRead) {
  std::string values = "; bq-registry 1\n[Big]\n";
  std::string keys = "; bq-registry 1\n";
  for (int i = 0; i < 100000; ++i) {
    values += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
    keys += "[K" + std::to_string(i) + "]\n";
  }
  values += "\"V5\"=dword:00000002\n";  // names compare without case: replaces v5
  for (const std::string* text : {&values, &keys}) {
    Key root;
    std::string error;
    ASSERT_TRUE(ParseHive(*text, root, error)) << error;
    if (text == &values) {
      ASSERT_EQ(root.subkeys[0]->values.size(), 100000u);
      EXPECT_EQ(root.subkeys[0]->values[5].name, "V5");
      EXPECT_EQ(root.subkeys[0]->values[5].data[0], 2);
    } else {
      EXPECT_EQ(root.subkeys.size(), 100000u);
    }
  }
}

// Two processes each write 200 values into one hive at the same moment;
// every one of the 400 is there afterwards.
TEST_F(Registry, TwoProcessesWritingAtOnceLoseNothing) {
  RegCloseKey(Create("Software\\Torvelline"));
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char go;
      if (read(gate[0], &go, 1) < 0) _exit(3);  // returns at end of file
      HKEY key = nullptr;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
        _exit(2);
      }
      for (int i = 0; i < 200; ++i) {
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        if (SetText(key, name.c_str(), name) != ERROR_SUCCESS) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  // Closing the write end releases both children together.
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD count = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 400u);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 200; ++i) {
      std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      EXPECT_EQ(GetText(key, name.c_str()), name);
    }
  }
  RegCloseKey(key);
}

// Programs read settings from static initialisers; this one runs before the
// store's own file is initialised (test objects link first).
LSTATUS g_staticOpenMissing = [] {
  setenv("BQ_REGISTRY_DIR", "/nonexistent/bq-registry-static-init", 1);
  HKEY key = nullptr;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_READ, &key);
}();
LSTATUS g_staticOpenRoot = [] {
  HKEY key = nullptr;
  LSTATUS r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &key);
  RegCloseKey(key);
  unsetenv("BQ_REGISTRY_DIR");
  return r;
}();

TEST(RegistryStartup, WorksFromStaticInitialisers) {
  EXPECT_EQ(g_staticOpenMissing, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(g_staticOpenRoot, ERROR_SUCCESS);
}

int g_killPipe = -1;
void StopHere() {
  char c = 'x';
  if (write(g_killPipe, &c, 1) != 1) _exit(4);
  for (;;) pause();
}

// A writer killed half way through writing leaves the previous hive whole;
// its lock is free again and its temporary file goes with the next write.
TEST_F(Registry, WriterKilledMidWriteLeavesOldHive) {
  HKEY key = Create("Software\\Torvelline");
  ASSERT_EQ(SetText(key, "Before", std::string(4000, 'b')), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string before = ReadFile(HiveFile());

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    g_killPipe = fds[1];
    platform::SetRegistryWriteHook(&StopHere);
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) _exit(2);
    SetText(k, "During", std::string(4000, 'd'));
    _exit(5);
  }
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1);  // the child is now inside the write
  close(fds[0]);
  bool sawTemporary = false;
  for (const auto& name : FolderEntries()) sawTemporary = sawTemporary || name.find(".tmp-") != std::string::npos;
  EXPECT_TRUE(sawTemporary);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(ReadFile(HiveFile()), before);
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_ALL_ACCESS, &reader), ERROR_SUCCESS);
  EXPECT_EQ(GetText(reader, "During"), "<missing>");
  ASSERT_EQ(SetText(reader, "After", "a"), ERROR_SUCCESS);  // would hang if the lock were still held
  EXPECT_EQ(GetText(reader, "After"), "a");
  RegCloseKey(reader);
  for (const auto& name : FolderEntries()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// The wallpaper watch: a change of a watched key's values sets the event
// once, before the changing call returns; changes elsewhere do not; closing
// the key sets it too.
TEST_F(Registry, ChangeNotificationInThisProcess) {
  HKEY desktop = Create("Control Panel\\Desktop", HKEY_CURRENT_USER);
  ASSERT_EQ(SetText(desktop, "WallPaper", "/a.jpg"), ERROR_SUCCESS);
  HKEY watched = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_NOTIFY, &watched), ERROR_SUCCESS);
  HANDLE changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(changed, nullptr);
  auto arm = [&](BOOL subtree, DWORD filter) {
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, subtree, filter, changed, TRUE), ERROR_SUCCESS);
  };
  auto signalled = [&] { return WaitForSingleObject(changed, 0) == WAIT_OBJECT_0; };

  arm(FALSE, REG_NOTIFY_CHANGE_LAST_SET);
  RegCloseKey(Create("Child", desktop));                    // a name, not a value
  ASSERT_EQ(SetText(desktop, "WallPaper", "/a.jpg"), ERROR_SUCCESS);  // the same data
  HKEY other = Create("Control Panel\\Colors", HKEY_CURRENT_USER);
  ASSERT_EQ(SetText(other, "Background", "0 0 0"), ERROR_SUCCESS);
  EXPECT_FALSE(signalled());
  ASSERT_EQ(SetText(desktop, "WallPaper", "/b.jpg"), ERROR_SUCCESS);
  EXPECT_TRUE(signalled());
  ASSERT_EQ(SetText(desktop, "WallPaper", "/c.jpg"), ERROR_SUCCESS);
  EXPECT_FALSE(signalled());  // one signal per arming

  arm(TRUE, REG_NOTIFY_CHANGE_NAME);
  ASSERT_EQ(SetText(desktop, "WallpaperStyle", "2"), ERROR_SUCCESS);
  EXPECT_FALSE(signalled());
  HKEY child = nullptr;
  ASSERT_EQ(RegOpenKeyExA(desktop, "Child", 0, KEY_ALL_ACCESS, &child), ERROR_SUCCESS);
  RegCloseKey(Create("Grandchild", child));
  EXPECT_TRUE(signalled());

  arm(FALSE, REG_NOTIFY_CHANGE_LAST_SET);
  RegCloseKey(watched);
  EXPECT_TRUE(signalled());

  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_QUERY_VALUE, &reader), ERROR_SUCCESS);
  EXPECT_EQ(RegNotifyChangeKeyValue(reader, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegNotifyChangeKeyValue(desktop, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, TRUE),
            ERROR_INVALID_PARAMETER);
  for (HKEY k : {reader, child, other, desktop}) RegCloseKey(k);
  CloseHandle(changed);
}

// A watch that this process's own commit ends while the watcher thread is
// looking at the hive is signalled once, by the commit: the thread, holding
// the watch from before the commit, sees the change too and must not signal
// it again.
namespace watcher_pass {
std::mutex mutex;
std::condition_variable changed;
int taken = 0, looked = 0;
bool hold = true;
void Hook(bool take) {
  std::unique_lock<std::mutex> lock(mutex);
  if (take) {
    ++taken;
    changed.notify_all();
    changed.wait(lock, [] { return !hold; });
  } else {
    ++looked;
    changed.notify_all();
  }
}
}  // namespace watcher_pass

TEST_F(Registry, ChangeNotificationOncePerArming) {
  namespace wp = watcher_pass;
  HKEY desktop = Create("Control Panel\\Desktop", HKEY_CURRENT_USER);
  HANDLE changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(changed, nullptr);
  platform::registry::SetWatcherPassHook(&wp::Hook);
  ASSERT_EQ(RegNotifyChangeKeyValue(desktop, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE), ERROR_SUCCESS);
  const auto deadline = std::chrono::minutes(2);
  {
    std::unique_lock<std::mutex> lock(wp::mutex);
    ASSERT_TRUE(wp::changed.wait_for(lock, deadline, [] { return wp::taken > 0; }));
  }
  // The watcher holds the armed watch; the change is committed meanwhile.
  ASSERT_EQ(SetText(desktop, "WallPaper", "/b.jpg"), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_OBJECT_0);
  {
    std::unique_lock<std::mutex> lock(wp::mutex);
    wp::hold = false;
    wp::changed.notify_all();
    ASSERT_TRUE(wp::changed.wait_for(lock, deadline, [] { return wp::looked > 0; }));
  }
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_TIMEOUT);
  platform::registry::SetWatcherPassHook(nullptr);
  RegCloseKey(desktop);
  CloseHandle(changed);
}

// A change made by another process reaches the watch too.
TEST_F(Registry, ChangeNotificationFromAnotherProcess) {
  HKEY desktop = Create("Control Panel\\Desktop", HKEY_CURRENT_USER);
  HANDLE changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(desktop, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE), ERROR_SUCCESS);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) _exit(2);
    _exit(SetText(k, "WallPaper", "/from/child.jpg") == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Generous bound: the watch looks a few times a second.
  EXPECT_EQ(WaitForSingleObject(changed, 30000), WAIT_OBJECT_0);
  RegCloseKey(desktop);
  CloseHandle(changed);
}

struct FolderCase {
  const char* bqDir;
  const char* xdg;
  const char* home;
  const char* expected;
};

TEST(RegistryFolder, FollowsTheEnvironment) {
  const FolderCase cases[] = {
      {"/r/dir", "/x", "/h", "/r/dir"},
      {nullptr, "/x/cfg", "/h", "/x/cfg/torvelline/registry"},
      {"", "/x/cfg", "/h", "/x/cfg/torvelline/registry"},
      {nullptr, "relative", "/h", "/h/.config/torvelline/registry"},
      {nullptr, nullptr, "/h", "/h/.config/torvelline/registry"},
  };
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
  auto oldDir = keep("BQ_REGISTRY_DIR"), oldXdg = keep("XDG_CONFIG_HOME"), oldHome = keep("HOME");
  for (const auto& c : cases) {
    put("BQ_REGISTRY_DIR", c.bqDir);
    put("XDG_CONFIG_HOME", c.xdg);
    put("HOME", c.home);
    EXPECT_EQ(platform::RegistryFolder(), c.expected);
  }
  put("BQ_REGISTRY_DIR", oldDir ? oldDir->c_str() : nullptr);
  put("XDG_CONFIG_HOME", oldXdg ? oldXdg->c_str() : nullptr);
  put("HOME", oldHome ? oldHome->c_str() : nullptr);
}

int g_writes = 0;
void CountWrite() { ++g_writes; }

// Reads the texts of names under Software\Torvelline in a forked child, as
// another process sees the hive ("<missing>" for each absent one).
std::vector<std::string> ReadInAnotherProcess(const std::vector<std::string>& names) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    HKEY key = nullptr;
    const bool open = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_READ, &key) == ERROR_SUCCESS;
    for (const auto& name : names) {
      char buf[256] = {};
      DWORD size = sizeof(buf) - 1;
      if (!open || RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size) !=
                       ERROR_SUCCESS)
        std::strcpy(buf, "<missing>");
      out += std::string(buf) + "\n";
    }
    if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> texts;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) texts.push_back(line);
  return texts;
}

// A transaction's changes are seen by its own thread at once, by other
// processes only after Commit, and reach the file in one write; a dropped
// one leaves the hive as it was; an inner one joins the outer.
TEST_F(Registry, TransactionIsOneChangeOfTheHive) {
  RegCloseKey(Create("Software\\Torvelline"));
  ASSERT_EQ(SetText(Create("Software\\Torvelline"), "A", "old"), ERROR_SUCCESS);
  const std::vector<std::string> names = {"A", "B", "C"};
  g_writes = 0;
  platform::SetRegistryWriteHook(&CountWrite);
  {
    platform::RegistryTransaction outer;
    HKEY key = Create("Software\\Torvelline");
    ASSERT_EQ(SetText(key, "A", "new"), ERROR_SUCCESS);
    {
      platform::RegistryTransaction inner;
      ASSERT_EQ(SetText(key, "B", "new"), ERROR_SUCCESS);
      EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);  // joined: nothing written yet
    }
    HKEY sub = Create("Software\\Torvelline\\Sub");
    ASSERT_EQ(SetText(sub, "C", "new"), ERROR_SUCCESS);
    EXPECT_EQ(GetText(key, "A"), "new");
    EXPECT_EQ(GetText(sub, "C"), "new");
    EXPECT_EQ(g_writes, 0);
    EXPECT_EQ(ReadInAnotherProcess(names), (std::vector<std::string>{"old", "<missing>", "<missing>"}));
    EXPECT_EQ(outer.Commit(), ERROR_SUCCESS);
    EXPECT_EQ(g_writes, 1);
    RegCloseKey(sub);
    RegCloseKey(key);
  }
  EXPECT_EQ(ReadInAnotherProcess(names), (std::vector<std::string>{"new", "new", "<missing>"}));

  const std::string before = ReadFile(HiveFile());
  {
    platform::RegistryTransaction dropped;
    HKEY key = Create("Software\\Torvelline");
    ASSERT_EQ(SetText(key, "A", "dropped"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "B"), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  EXPECT_EQ(g_writes, 1);
  EXPECT_EQ(ReadFile(HiveFile()), before);
  HKEY key = Create("Software\\Torvelline");
  EXPECT_EQ(GetText(key, "A"), "new");
  EXPECT_EQ(GetText(key, "B"), "new");
  // After a transaction, changes go straight to the file again.
  ASSERT_EQ(SetText(key, "A", "later"), ERROR_SUCCESS);
  EXPECT_EQ(g_writes, 2);
  RegCloseKey(key);
}

// Under a file-size limit (ulimit -f) with SIGXFSZ ignored, as the programs
// run, a write that does not fit fails with a log line and the hive keeps
// its previous content; nothing is left behind.
TEST_F(Registry, FileSizeLimitFailsTheWriteCleanly) {
  HKEY key = Create("Software\\Torvelline");
  ASSERT_EQ(SetText(key, "Before", "b"), ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string before = ReadFile(HiveFile());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) _exit(3);
    g_log.clear();
    if (SetText(k, "Big", std::string(8000, 'x')) == ERROR_SUCCESS) _exit(4);
    bool logged = false;
    for (const auto& line : g_log) logged = logged || line.find("File too large") != std::string::npos;
    if (!logged) _exit(5);
    if (GetText(k, "Big") != "<missing>" || GetText(k, "Before") != "b") _exit(6);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(HiveFile()), before);
  for (const auto& name : FolderEntries()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// Bytes this process has read through read(2) and pread(2) so far.
long long BytesRead() {
  std::ifstream in("/proc/self/io");
  std::string field;
  long long value = 0;
  while (in >> field >> value) {
    if (field == "rchar:") return value;
  }
  return -1;
}

// A hive is read once and then only checked: a thousand reads of a 1 MB
// hive cost a few bytes each, and a change by another process is still
// seen by the next call.
TEST_F(Registry, UnchangedHiveIsNotReadAgain) {
  {
    platform::RegistryTransaction transaction;
    HKEY key = Create("Software\\Torvelline");
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(SetText(key, ("v" + std::to_string(i)).c_str(), std::string(200, 'x')), 0);
    RegCloseKey(key);
    ASSERT_EQ(transaction.Commit(), ERROR_SUCCESS);
  }
  ASSERT_GT(fs::file_size(HiveFile()), 800000u);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  GetText(key, "v1");
  const long long start = BytesRead();
  ASSERT_GE(start, 0);
  // Nor is the file opened again: the check is a stat and a few bytes read
  // through the file the cache holds open.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, m_folder.c_str(), IN_OPEN), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(GetText(key, "v7"), std::string(200, 'x'));
  EXPECT_LT(BytesRead() - start, 1000 * 200);
  int opens = 0;
  alignas(inotify_event) char events[64 * 1024];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len && std::string(event->name) == "HKEY_LOCAL_MACHINE.txt") ++opens;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  close(watch);
  EXPECT_EQ(opens, 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(SetText(key, "v7", "changed") == ERROR_SUCCESS ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(GetText(key, "v7"), "changed");
  RegCloseKey(key);
}

// A hive rewritten in place by another program (same file, same size, maybe
// within the same tick of the file system's clock) is read again, not
// taken from what was read before.
TEST_F(Registry, HiveEditedInPlaceIsReadAgain) {
  fs::create_directories(m_folder);
  HKEY key = nullptr;
  for (char c = 'a'; c <= 'f'; ++c) {
    {
      std::ofstream out(HiveFile(), std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
      out << "; bq-registry 1\n[Software\\Torvelline]\n\"Edited\"=sz:\"" << c << "\"\n";
    }
    if (!key) {
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Torvelline", 0, KEY_READ, &key), ERROR_SUCCESS);
    }
    EXPECT_EQ(GetText(key, "Edited"), std::string(1, c));
  }
  RegCloseKey(key);
}

TEST(RegistrySecurity, AdministratorsMeansRoot) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID admins = nullptr, everyone = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                       0, &admins));
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &everyone));
  BOOL member = -1;
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
  EXPECT_EQ(member, geteuid() == 0 ? TRUE : FALSE);
  ASSERT_TRUE(CheckTokenMembership(nullptr, everyone, &member));
  EXPECT_EQ(member, TRUE);
  EXPECT_EQ(FreeSid(admins), nullptr);
  EXPECT_EQ(FreeSid(everyone), nullptr);
  PSID tooMany = nullptr;
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &tooMany));
}

}  // namespace
