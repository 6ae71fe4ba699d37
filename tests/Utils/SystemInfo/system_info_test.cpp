// Registry helpers, the processor lines of the system report, the report
// itself and program start.
#include "Log.h"
#include "SystemInfo.h"
#include "../Settings/registry_fixture.h"
#include "waiting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>
#include <vector>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

const char kKey[] = "Software\\Torvelline";

class RegistryHelpers : public TempRegistry {};

TEST_F(RegistryHelpers, ReadStringTakesTextValuesOnly) {
  PutRaw(kKey, "Zero", REG_SZ, std::string("abc\0", 4));
  PutRaw(kKey, "NoZero", REG_SZ, "abc");
  PutRaw(kKey, "Inner", REG_SZ, std::string("ab\0cd", 5));
  PutRaw(kKey, "NoBytes", REG_SZ, "");
  PutRaw(kKey, "Number", REG_DWORD, std::string("\x01\x00\x00\x00", 4));
  struct Case {
    const char* key;
    const char* name;
    HRESULT result;
    std::string out;  // starting from "old"
  } cases[] = {
      {kKey, "Zero", S_OK, "abc"},
      {kKey, "NoZero", S_OK, "abc"},
      {kKey, "Inner", S_OK, "ab"},
      {kKey, "NoBytes", S_OK, "old"},
      {kKey, "Number", E_FAIL, "old"},
      {kKey, "Missing", E_FAIL, "old"},
      {"Software\\Missing", "Zero", E_FAIL, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "old";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, c.key, c.name, out, true), c.result);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(RegistryHelpers, ReadDwordTakesDwordValuesOnly) {
  PutRaw(kKey, "Number", REG_DWORD, std::string("\x2A\x01\x00\x00", 4));
  PutRaw(kKey, "Text", REG_SZ, std::string("42\0", 3));
  DWORD out = 7;
  EXPECT_EQ(ReadRegistryDword(kKey, "Number", out), S_OK);
  EXPECT_EQ(out, 0x12Au);
  out = 7;
  EXPECT_EQ(ReadRegistryDword(kKey, "Text", out), E_FAIL);
  EXPECT_EQ(ReadRegistryDword(kKey, "Missing", out), E_FAIL);
  EXPECT_EQ(out, 7u);
}

TEST_F(RegistryHelpers, WriteStringStoresTheTerminatedTextAndReadsBack) {
  const std::string key = std::string(kKey) + "\\Brasmore Quellin 3D Screensaver";
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, key, "PlayList", "/music/a.ogg\n/music/b.ogg\n", true), S_OK);
  std::string bytes;
  DWORD type = 0;
  ASSERT_TRUE(GetRaw(key, "PlayList", bytes, type));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, std::string("/music/a.ogg\n/music/b.ogg\n\0", 27));
  std::string out;
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key, "PlayList", out, false), S_OK);
  EXPECT_EQ(out, "/music/a.ogg\n/music/b.ogg\n");
  // The same under the other root, and a root that does not exist.
  EXPECT_EQ(WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure", "1", true), S_OK);
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "ScreenSaverIsSecure", out, true), S_OK);
  EXPECT_EQ(out, "1");
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(WriteRegistryString(bogus, "x", "y", "z", false), E_FAIL);
}

TEST_F(RegistryHelpers, StoreTextKeepsEveryCharacterWithOrWithoutTheTerminator) {
  const std::string key = std::string(kKey) + "\\Stored";
  struct Case {
    const char* name;
    std::string text;
    TextTerminator terminator;
    std::string bytes;
  } cases[] = {
      {"Terminated", "2", TextTerminator::kStored, std::string("2\0", 2)},
      {"Bare", "2", TextTerminator::kLeftOut, "2"},
      {"Empty", "", TextTerminator::kLeftOut, ""},
      {"Inner", std::string("a\0b", 3), TextTerminator::kStored, std::string("a\0b\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(StoreRegistryText(HKEY_LOCAL_MACHINE, key, 0, c.name, c.text, c.terminator), ERROR_SUCCESS);
    std::string bytes;
    DWORD type = 0;
    ASSERT_TRUE(GetRaw(key, c.name, bytes, type));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(bytes, c.bytes);
  }
  // A key that cannot be opened gives that call's error, not success.
  HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));
  EXPECT_NE(StoreRegistryText(bogus, "x", 0, "y", "z", TextTerminator::kStored), ERROR_SUCCESS);
}

TEST(SystemInfo, NativeBuildNeedsNoView) { EXPECT_FALSE(IsWow64()); }

// Packs a 12-character vendor text into EBX, EDX, ECX.
void SetVendor(CpuIdSnapshot& cpu, const char* vendor) {
  std::memcpy(&cpu.basic0[1], vendor + 0, 4);
  std::memcpy(&cpu.basic0[3], vendor + 4, 4);
  std::memcpy(&cpu.basic0[2], vendor + 8, 4);
}

void SetBrand(CpuIdSnapshot& cpu, const std::string& brand) {
  char text[48] = {};
  std::memcpy(text, brand.data(), std::min<size_t>(brand.size(), 48));
  std::memcpy(cpu.brand, text, 48);
}

TEST(CpuReport, VendorBrandAndFeatures) {
  const int fpuMmxSseSse2 = (1 << 0) | (1 << 23) | (1 << 25) | (1 << 26);
  struct Case {
    const char* what;
    const char* vendor;
    int highestBasic;
    unsigned highestExtended;
    std::string brand;
    int ecx1, edx1, extEdx;
    std::string expected;
  } cases[] = {
      {"no brand text", "GenuineIntel", 1, 0x80000001u, "", 0, fpuMmxSseSse2, 0,
       "CPU: GenuineIntel\n features: FPU MMX SSE SSE2 \n"},
      {"brand with trailing blanks", "GenuineIntel", 1, 0x80000008u, "Test Core 3000   ", 1 | (1 << 9) | (1 << 7),
       fpuMmxSseSse2 | (1 << 28), 0,
       "CPU: Test Core 3000 (GenuineIntel)\n features: FPU MMX SSE SSE2 SSE3 SSSE3 EST HTT \n"},
      {"intel-only bits on another vendor", "AuthenticAMD", 1, 0x80000001u, "", (1 << 9) | (1 << 7), 1,
       static_cast<int>((1u << 31) | (1u << 30) | (1u << 22)),
       "CPU: AuthenticAMD\n features: FPU 3DNow! Ex3DNow! MmxExt \n"},
      {"amd bits need an extended function", "AuthenticAMD", 1, 0x80000000u, "", 0, 1, static_cast<int>(1u << 31),
       "CPU: AuthenticAMD\n features: FPU \n"},
      {"no basic functions: no feature line", "GenuineIntel", 0, 0, "", 0, fpuMmxSseSse2, 0, "CPU: GenuineIntel\n"},
      {"no features set", "SomeVendor12", 1, 0, "", 0, 0, 0, "CPU: SomeVendor12\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CpuIdSnapshot cpu;
    SetVendor(cpu, c.vendor);
    cpu.basic0[0] = c.highestBasic;
    cpu.basic1[2] = c.ecx1;
    cpu.basic1[3] = c.edx1;
    cpu.extended0[0] = static_cast<int>(c.highestExtended);
    cpu.extended1[3] = c.extEdx;
    SetBrand(cpu, c.brand);
    EXPECT_EQ(FormatCpuReport(cpu), c.expected);
  }
}

TEST(CpuReport, RunningProcessorHasAVendorLine) {
  const std::string report = FormatCpuReport(ReadCpuId());
  EXPECT_EQ(report.rfind("CPU: ", 0), 0u) << report;
}

TEST(CpuFrequency, StoppedCounterGivesNoEstimateInsteadOfHanging) {
  SYSTEMTIME start = {2024, 3, 2, 5, 10, 20, 30, 0};
  platform::ScopedTestClock clock(start);
  EXPECT_EQ(MeasureCpuFrequency(), -1);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(CpuFrequency, RunningCounterGivesAnEstimate) { EXPECT_GT(MeasureCpuFrequency(), 0); }
#endif

class SystemReport : public TempRegistry {};

TEST_F(SystemReport, LinesInOrder) {
  SYSTEMTIME start = {2024, 3, 0, 5, 10, 20, 30, 0};  // a Tuesday
  const size_t before = GetProgramLog()->GetText().size();
  {
    platform::ScopedTestClock clock(start);
    LogSystemInfo();
  }
  // The lines without their time stamps ("hh:mm:ss:mmmm - ").
  std::vector<std::string> lines;
  std::istringstream log(GetProgramLog()->GetText().substr(before));
  for (std::string line; std::getline(log, line);) {
    ASSERT_GT(line.size(), 16u) << line;
    for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11, 12})
      ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
    ASSERT_EQ(line.substr(13, 3), " - ") << line;
    lines.push_back(line.substr(16));
  }
  auto startsWith = [](const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; };
  size_t i = 0;
  auto next = [&]() -> std::string { return i < lines.size() ? lines[i++] : std::string("<end>"); };
  EXPECT_EQ(next(), "Local date/time: 05.03.2024 02 10:20:30");
  EXPECT_TRUE(startsWith(next(), "CPU: "));
  if (i < lines.size() && startsWith(lines[i], " features: ")) ++i;
  if (i < lines.size() && startsWith(lines[i], "CallNtPowerInformation call failed (error: ")) {
    ++i;
    EXPECT_TRUE(startsWith(next(), "CPU ~ "));
  } else {
    EXPECT_TRUE(startsWith(next(), " core 0 frequency: current "));
    while (i < lines.size() && startsWith(lines[i], " core ")) ++i;
  }
  EXPECT_EQ(next(), platform::GetHostOsDescription());
  EXPECT_EQ(next(), std::string("User has administrative rights: ") + (geteuid() == 0 ? "yes" : "no"));
  const std::string active = next();
  EXPECT_TRUE(active == "Screensaver active: yes" || active == "Screensaver active: no") << active;
  EXPECT_TRUE(startsWith(next(), "Screensaver timeout: "));
  EXPECT_EQ(i, lines.size());
}

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bq-start-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // The child runs on its own; give it a generous while to leave its mark.
  static bool Appears(const fs::path& path) {
    return bqtest::Within(std::chrono::seconds(10), [&] { return fs::exists(path); });
  }

  std::string m_dir;
};

TEST_F(ProgramStart, ParametersAreArgumentsNotShellText) {
  // One quoted argument with a blank, a semicolon and a dollar sign: a shell
  // would split it, run a second command and expand a variable.
  const std::string name = "a b;touch $HOME.x";
  ASSERT_TRUE(StartProgram("/usr/bin/touch", "\"" + m_dir + "/" + name + "\"", false));
  ASSERT_TRUE(Appears(fs::path(m_dir) / name));
  // The first parameter is a parameter, not the program's name.
  ASSERT_TRUE(StartProgram("/usr/bin/touch", m_dir + "/first " + m_dir + "/second", false));
  EXPECT_TRUE(Appears(fs::path(m_dir) / "first"));
  EXPECT_TRUE(Appears(fs::path(m_dir) / "second"));
  // Without a program the first token of the parameters names it.
  ASSERT_TRUE(StartProgram("", "/usr/bin/touch " + m_dir + "/third", false));
  EXPECT_TRUE(Appears(fs::path(m_dir) / "third"));
  // An executable started "through the shell" still gets its parameters.
  ASSERT_TRUE(StartProgram("/usr/bin/touch", m_dir + "/fourth", true));
  EXPECT_TRUE(Appears(fs::path(m_dir) / "fourth"));
}

TEST_F(ProgramStart, MissingProgramFails) {
  EXPECT_FALSE(StartProgram(m_dir + "/no-such-program", "x", false));
  EXPECT_FALSE(StartProgram("", "", false));
}

// The small facts answer from this platform: the version the layer reports,
// the processor it runs on, files by name.
TEST(SystemFacts, VersionArchitectureCompositionAndFileSizes) {
  DWORD major = 0, minor = 0, build = 0;
  std::string servicePack = "x";
  ASSERT_TRUE(GetRtlVersion(major, minor, build, servicePack));
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(major, info.dwMajorVersion);
  EXPECT_EQ(minor, info.dwMinorVersion);
  EXPECT_EQ(build, info.dwBuildNumber);
  EXPECT_EQ(servicePack, "");
  EXPECT_EQ(IsWindows7OrLater(), major * 100 + minor > 600);
#if defined(__x86_64__)
  EXPECT_TRUE(Is64BitWindows());
#else
  EXPECT_FALSE(Is64BitWindows());
#endif

  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string saved = wayland ? wayland : "";
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("BQ_COMPOSITING_MANAGER");
  EXPECT_FALSE(IsCompositionEnabled());
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_TRUE(IsCompositionEnabled());
  unsetenv("WAYLAND_DISPLAY");
  setenv("BQ_COMPOSITING_MANAGER", "1", 1);
  EXPECT_TRUE(IsCompositionEnabled());
  unsetenv("BQ_COMPOSITING_MANAGER");
  if (wayland) setenv("WAYLAND_DISPLAY", saved.c_str(), 1);

  char folder[] = "/tmp/bq-file-size-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/Sized.bin";
  std::ofstream(file, std::ios::binary) << std::string(12345, 'x');
  bool found = false;
  EXPECT_EQ(GetFileSizeByName(file, found), 12345u);
  EXPECT_TRUE(found);
  // Windows spellings reach the same file.
  EXPECT_EQ(GetFileSizeByName(std::string(folder) + "\\SIZED.BIN", found), 12345u);
  EXPECT_TRUE(found);
  EXPECT_EQ(GetFileSizeByName(std::string(folder) + "/missing", found), 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(GetFileSizeByName(folder, found), 0u);
  EXPECT_FALSE(found);
  fs::remove_all(folder);
}

}  // namespace
