#include <windows.h>

#include "log_capture.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using log_capture::Capture;
using log_capture::g_lines;

namespace {

TEST(MessageBoxes, HeadlessBoxLogsAndAnswersTheDefaultButton) {
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_RETRYCANCEL | MB_DEFBUTTON4, IDRETRY},  // beyond the last button: the first
      {MB_OKCANCEL | MB_HELP | MB_DEFBUTTON3, IDHELP},
  };
  platform::LogSink old = platform::SetLogSink(&Capture);
  for (const Case& c : cases) {
    g_lines.clear();
    EXPECT_EQ(MessageBoxA(nullptr, "Can't find the resource file!", "Error", c.type), c.answer) << c.type;
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_NE(g_lines[0].find("Can't find the resource file!"), std::string::npos);
  }
  EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0x0F), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  platform::SetLogSink(old);
}

TEST(MessageBoxes, InstalledHandlerShowsTheBoxAndFallsBackWhenItCannot) {
  static int s_calls = 0;
  static int s_answer = 0;
  auto handler = [](HWND, const char* text, const char* caption, UINT type) {
    ++s_calls;
    EXPECT_STREQ(text, "Body");
    EXPECT_STREQ(caption, "Title");
    EXPECT_EQ(type, static_cast<UINT>(MB_YESNO));
    return s_answer;
  };
  auto previous = platform::SetMessageBoxHandler(handler);
  s_answer = IDYES;
  EXPECT_EQ(MessageBoxA(nullptr, "Body", "Title", MB_YESNO), IDYES);
  s_answer = 0;  // no display: the default answer
  platform::LogSink old = platform::SetLogSink(&Capture);
  EXPECT_EQ(MessageBoxA(nullptr, "Body", "Title", MB_YESNO), IDYES);
  platform::SetLogSink(old);
  EXPECT_EQ(s_calls, 2);
  EXPECT_EQ(platform::SetMessageBoxHandler(previous), handler);
}

TEST(SystemInfo, ProcessorMemoryAndReportedVersion) {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
#if defined(__x86_64__)
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  int regs[4];
  __cpuid(regs, 0);
  std::string vendor(reinterpret_cast<const char*>(&regs[1]), 4);
  vendor += std::string(reinterpret_cast<const char*>(&regs[3]), 4);
  vendor += std::string(reinterpret_cast<const char*>(&regs[2]), 4);
  EXPECT_EQ(vendor.size(), 12u);
  EXPECT_GT(regs[0], 0);
  __cpuid(regs, 0x7FFFFFFF);  // beyond the highest leaf: zeros
  EXPECT_EQ(regs[0] | regs[1] | regs[2] | regs[3], 0);
  EXPECT_STREQ(platform::BuildArchitecture(), "x86_64");
#endif
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_GT(info.dwPageSize, 0u);

  MEMORYSTATUSEX memory{};
  EXPECT_FALSE(GlobalMemoryStatusEx(&memory));  // dwLength not set
  memory.dwLength = sizeof(memory);
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  EXPECT_GT(memory.ullTotalPhys, 0u);
  EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);
  EXPECT_LE(memory.dwMemoryLoad, 100u);

  OSVERSIONINFOEXA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)));
  EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_GE(version.dwMajorVersion * 100 + version.dwMinorVersion, 601u);
  EXPECT_EQ(version.wProductType, VER_NT_WORKSTATION);
  version.dwOSVersionInfoSize = 12;
  EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)));

  // Windows 8 or later, compared as the settings program does.
  OSVERSIONINFOEXA wanted{};
  wanted.dwOSVersionInfoSize = sizeof(wanted);
  wanted.dwMajorVersion = 6;
  wanted.dwMinorVersion = 2;
  ULONGLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  EXPECT_TRUE(VerifyVersionInfoA(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask));
  wanted.dwMajorVersion = 11;
  EXPECT_FALSE(VerifyVersionInfoA(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));

  const std::string host = platform::GetHostOsDescription();
  EXPECT_NE(host.find("Linux"), std::string::npos) << host;
}

TEST(SystemInfo, PowerInformationNeedsARecordPerProcessor) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  std::vector<PROCESSOR_POWER_INFORMATION> records(info.dwNumberOfProcessors);
  const ULONG bytes = static_cast<ULONG>(records.size() * sizeof(PROCESSOR_POWER_INFORMATION));
  EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), bytes - 1), STATUS_BUFFER_TOO_SMALL);
  const NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(), bytes);
  if (status == STATUS_SUCCESS) {
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].Number, i);
  } else {
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);  // a host that reports no clock rates
  }
}

TEST(LocalMemory, BlocksKeepTheirSizeAndZeroWhenAsked) {
  HLOCAL block = LocalAlloc(LPTR, 40960);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LocalSize(block), 40960u);
  auto* bytes = static_cast<unsigned char*>(LocalLock(block));
  EXPECT_EQ(bytes[0] | bytes[40959], 0);
  LocalUnlock(block);
  EXPECT_EQ(LocalFree(block), nullptr);
}

}  // namespace
