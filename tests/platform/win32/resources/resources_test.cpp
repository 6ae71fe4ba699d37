// Program resources compiled from data/resources.manifest into this test
// program: lookups by name in any case, by id, by "#id", custom types,
// enumeration order, the bytes themselves, and the resource compiler's
// refusal of broken manifests.

#include "win32/resource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "win32/errors.h"
#include "source_tree.h"

#define EXPECT_LAST_ERROR(code) EXPECT_EQ(GetLastError(), static_cast<DWORD>(code))

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Data(const char* name) { return ReadFile(SourceTreePath("tests/platform/win32/resources/data/") + name); }

// The bytes of a resource, or "<error N>" when it is not found.
std::string Load(LPCSTR name, LPCSTR type) {
  HRSRC info = FindResourceA(nullptr, name, type);
  if (!info) {
    return "<error " + std::to_string(GetLastError()) + ">";
  }
  HGLOBAL loaded = LoadResource(nullptr, info);
  const char* p = static_cast<const char*>(LockResource(loaded));
  if (!p) return "<null>";
  return std::string(p, SizeofResource(nullptr, info));
}

std::string NotFound(DWORD code) {
  return "<error " + std::to_string(code) + ">";
}

TEST(Resources, LookupsByNameIdAndType) {
  struct Case {
    LPCSTR name;
    LPCSTR type;
    std::string expected;
  };
  const Case cases[] = {
      {"Languages.xml", RT_RCDATA, Data("languages.xml")},
      {"LANGUAGES.XML", MAKEINTRESOURCE(10), Data("languages.xml")},
      {"newfont.fnt", "#10", Data("with space.txt")},
      {"ALPHA", RT_RCDATA, Data("languages.xml")},
      {"WE\"IRD BACK\\", RT_RCDATA, Data("tuning.txt")},
      {MAKEINTRESOURCE(111), RT_RCDATA, Data("numbered.txt")},
      {"#111", RT_RCDATA, Data("numbered.txt")},
      {MAKEINTRESOURCE(112), RT_RCDATA, Data("numbered.txt")},
      {"123", RT_RCDATA, Data("numbered.txt")},  // a quoted name that looks like a number
      {MAKEINTRESOURCE(106), "CONTROLFILE", Data("tuning.txt")},
      {"#106", "controlfile", Data("tuning.txt")},
      {"BuildHash", "BUILDHASH", "brasmore_test"},
      {MAKEINTRESOURCE(150), "JpegFile", ""},
      {MAKEINTRESOURCE(7), RT_BITMAP, Data("numbered.txt")},
      // An id is never found by its decimal text, a name never by an id.
      {"111", RT_RCDATA, NotFound(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {MAKEINTRESOURCE(123), RT_RCDATA, NotFound(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {MAKEINTRESOURCE(106), RT_RCDATA, NotFound(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {"Missing.xml", RT_RCDATA, NotFound(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {"#", RT_RCDATA, NotFound(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {"#99999", RT_RCDATA, NotFound(ERROR_RESOURCE_NAME_NOT_FOUND)},
      {"Languages.xml", "NOSUCHTYPE", NotFound(ERROR_RESOURCE_TYPE_NOT_FOUND)},
      {"Languages.xml", RT_DIALOG, NotFound(ERROR_RESOURCE_TYPE_NOT_FOUND)},
      {nullptr, RT_RCDATA, NotFound(ERROR_RESOURCE_NAME_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    std::string label = IS_INTRESOURCE(c.name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(c.name))
                                                : std::string(c.name);
    EXPECT_EQ(Load(c.name, c.type), c.expected) << label;
  }
  // The extended form takes the type first and ignores the language.
  EXPECT_EQ(FindResourceExA(nullptr, RT_RCDATA, "alpha", 0x0409), FindResourceA(nullptr, "Alpha", RT_RCDATA));
  // A module handle other than null still means this program.
  EXPECT_NE(FindResourceA(reinterpret_cast<HMODULE>(uintptr_t{0x400000}), "alpha", RT_RCDATA), nullptr);
}

// The bytes stay where they are, aligned, followed by a zero byte, through
// repeated loads and frees.
TEST(Resources, BytesAreFixedForTheProcess) {
  HRSRC info = FindResourceA(nullptr, MAKEINTRESOURCE(106), "CONTROLFILE");
  ASSERT_NE(info, nullptr);
  HGLOBAL loaded = LoadResource(nullptr, info);
  const BYTE* first = static_cast<const BYTE*>(LockResource(loaded));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  DWORD size = SizeofResource(nullptr, info);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), size), Data("tuning.txt"));
  EXPECT_EQ(first[size], 0);
  EXPECT_FALSE(FreeResource(loaded));
  EXPECT_EQ(LockResource(LoadResource(nullptr, FindResourceA(nullptr, "#106", "CONTROLFILE"))), first);

  // An empty file still gives a valid pointer.
  HRSRC empty = FindResourceA(nullptr, MAKEINTRESOURCE(150), "JPEGFILE");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
  EXPECT_NE(LockResource(LoadResource(nullptr, empty)), nullptr);

  // Handles that are not resources are refused, never followed.
  HRSRC bogus = reinterpret_cast<HRSRC>(reinterpret_cast<uintptr_t>(info) + 1);
  EXPECT_EQ(LoadResource(nullptr, bogus), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, bogus), 0u);
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
  EXPECT_EQ(LockResource(nullptr), nullptr);
}

std::string Ident(LPCSTR s) {
  return IS_INTRESOURCE(s) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(s)) : std::string(s);
}

BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR param) {
  reinterpret_cast<std::vector<std::string>*>(param)->push_back(Ident(type));
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  reinterpret_cast<std::vector<std::string>*>(param)->push_back(Ident(name));
  return TRUE;
}

BOOL CALLBACK StopAfterOne(HMODULE, LPCSTR, LPSTR, LONG_PTR param) {
  ++*reinterpret_cast<int*>(param);
  return FALSE;
}

// Listed in the platform's order: string types and names first, ordered
// without regard to case, then ids ascending.
TEST(Resources, EnumerationOrder) {
  std::vector<std::string> types;
  ASSERT_TRUE(EnumResourceTypesA(nullptr, &CollectType, reinterpret_cast<LONG_PTR>(&types)));
  EXPECT_EQ(types, (std::vector<std::string>{"BUILDHASH", "CONTROLFILE", "JPEGFILE", "#2", "#10"}));

  std::vector<std::string> names;
  ASSERT_TRUE(EnumResourceNamesA(nullptr, RT_RCDATA, &CollectName, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ(names, (std::vector<std::string>{"123", "alpha", "Languages.xml", "NewFont.FNT", "we\"ird back\\",
                                             "#111", "#112"}));
  names.clear();
  ASSERT_TRUE(EnumResourceNamesA(nullptr, "controlFILE", &CollectName, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_EQ(names, (std::vector<std::string>{"#106"}));

  int calls = 0;
  EXPECT_FALSE(EnumResourceNamesA(nullptr, RT_RCDATA, &StopAfterOne, reinterpret_cast<LONG_PTR>(&calls)));
  EXPECT_EQ(calls, 1);
  EXPECT_LAST_ERROR(ERROR_RESOURCE_ENUM_USER_STOP);
  EXPECT_FALSE(EnumResourceNamesA(nullptr, "NOSUCHTYPE", &CollectName, reinterpret_cast<LONG_PTR>(&names)));
  EXPECT_LAST_ERROR(ERROR_RESOURCE_TYPE_NOT_FOUND);
}

// Runs the resource compiler on a manifest; returns its exit code and
// standard error.
int RunCompiler(const std::string& manifestText, std::string* err) {
  std::string dir = std::string(BQ_BUILD_DIR) + "/rescomp-cases";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/ok.txt") << "x";
  std::ofstream(dir + "/case.manifest", std::ios::trunc) << manifestText;
  std::string errPath = dir + "/stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    std::string manifest = dir + "/case.manifest", out = dir + "/out.cpp", dep = dir + "/out.d";
    execl(BQ_RESCOMP, BQ_RESCOMP, manifest.c_str(), out.c_str(), dep.c_str(), "case", "DIR=" BQ_BUILD_DIR,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *err = ReadFile(errPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ResourceCompiler, RefusesBrokenManifests) {
  struct Case {
    const char* manifest;
    const char* message;
  };
  const Case cases[] = {
      {"RCDATA onlytwo\n", ":1: error: expected <type> <name-or-id> <file>"},
      {"# comment\n\nRCDATA a missing.txt\n", ":3: error: "},
      {"RCDATA a ok.txt\nrcdata A ok.txt\n", ":2: error: resource #10 A is already listed on line 1"},
      {"RCDATA 70000 ok.txt\n", "out of range"},
      {"RCDATA #x ok.txt\n", "neither an id"},
      {"RCDATA \"a ok.txt\n", "unterminated quoted field"},
      {"RCDATA a ${NOPE}/ok.txt\n", "unknown variable ${NOPE}"},
      {"RT_NOSUCH a ok.txt\n", "unknown standard type"},
      {"0 a ok.txt\n", "is not a type id"},
      {"RCDATA a ok.txt extra\n", "found 4 fields"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(RunCompiler(c.manifest, &err), 1) << c.manifest;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.manifest << " gave: " << err;
  }
  // Variables and relative paths resolve; the dependency file names them.
  std::string err;
  ASSERT_EQ(RunCompiler("RCDATA a ok.txt\nRCDATA b ${DIR}/rescomp-cases/ok.txt\n", &err), 0) << err;
  std::string dep = ReadFile(std::string(BQ_BUILD_DIR) + "/rescomp-cases/out.d");
  EXPECT_NE(dep.find("rescomp-cases/case.manifest"), std::string::npos) << dep;
  EXPECT_NE(dep.find("rescomp-cases/ok.txt"), std::string::npos) << dep;

  // An included manifest reads its files from its own folder, is named in
  // the dependency file, and its resources clash with the includer's.
  const std::string sub = std::string(BQ_BUILD_DIR) + "/rescomp-cases/sub";
  std::filesystem::create_directories(sub);
  std::ofstream(sub + "/inner.txt") << "y";
  std::ofstream(sub + "/inner.manifest", std::ios::trunc) << "RCDATA inner inner.txt\n";
  ASSERT_EQ(RunCompiler("RCDATA a ok.txt\nINCLUDE sub/inner.manifest\n", &err), 0) << err;
  dep = ReadFile(std::string(BQ_BUILD_DIR) + "/rescomp-cases/out.d");
  EXPECT_NE(dep.find("sub/inner.manifest"), std::string::npos) << dep;
  EXPECT_NE(dep.find("sub/inner.txt"), std::string::npos) << dep;
  EXPECT_EQ(RunCompiler("RCDATA INNER ok.txt\nINCLUDE sub/inner.manifest\n", &err), 1);
  EXPECT_NE(err.find("inner.manifest:1: error: resource #10 inner is already listed on line 1 of"), std::string::npos)
      << err;
  EXPECT_EQ(RunCompiler("INCLUDE case.manifest\n", &err), 1);
  EXPECT_NE(err.find("included more than 8 deep"), std::string::npos) << err;
}

}  // namespace
