// System information, registry helpers and program start.
//
//   1. the 64-bit view test and the registry helpers
//   2. processor clock estimate
//   3. processor identification
//   4. operating system text
//   5. the system report
//   6. starting programs
#include "SystemInfo.h"

#include "Log.h"
#include "Timer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// 1. The 64-bit view test and the registry helpers
// ---------------------------------------------------------------------------

bool IsWow64() {
  using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  // Both functions are looked up by name, so a missing export gives false instead of a load
  // failure.
  HMODULE kernel = GetModuleHandleA("kernel32");
  if (!kernel) return false;
  auto getNativeSystemInfo = reinterpret_cast<GetNativeSystemInfoFn>(GetProcAddress(kernel, "GetNativeSystemInfo"));
  if (!getNativeSystemInfo) return false;
  SYSTEM_INFO info = {};
  getNativeSystemInfo(&info);
  auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process"));
  if (!isWow64Process) return false;
  BOOL wow64 = FALSE;
  if (!isWow64Process(GetCurrentProcess(), &wow64)) return false;
  return wow64 != FALSE;
}

namespace {

// The 64-bit flag is added only when asked for and running under WOW64; otherwise 0 keeps the
// default view.
REGSAM ViewFlag(bool use64BitView) { return use64BitView && IsWow64() ? KEY_WOW64_64KEY : 0; }

// Reads one value of the expected type into data (whole, whatever its size).
bool ReadValue(HKEY root, const std::string& subKey, const std::string& valueName, DWORD expectedType, REGSAM view,
               std::vector<BYTE>& data) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  bool ok = false;
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and learns only the type and size; a value of another type
  // fails here without being read.
  if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == expectedType) {
    // The value may change between the two calls; a second size query then
    // says how much is needed now.
    for (int attempt = 0; attempt < 3; ++attempt) {
      data.assign(size, 0);
      DWORD got = size;
      // An empty buffer is passed as null, so a zero-byte value still succeeds with empty data.
      LSTATUS r = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &got);
      // ERROR_MORE_DATA puts the size now needed in got; the next attempt retries with it, at most
      // three tries in all.
      if (r == ERROR_MORE_DATA) {
        size = got;
        continue;
      }
      if (r == ERROR_SUCCESS && type == expectedType) {
        // Keeps only the bytes actually returned, never more than the buffer held.
        data.resize(std::min<size_t>(got, data.size()));
        ok = true;
      }
      break;
    }
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace

HRESULT ReadRegistryString(HKEY root, const std::string& subKey, const std::string& valueName, std::string& out,
                           bool use64BitView) {
  std::vector<BYTE> data;
  // A failed read returns before out is touched.
  if (!ReadValue(root, subKey, valueName, REG_SZ, ViewFlag(use64BitView), data)) return E_FAIL;
  if (!data.empty()) {
    // Up to the first terminator (memchr: a play list's value is megabytes).
    const void* nul = std::memchr(data.data(), 0, data.size());
    // Without a zero byte the whole data is taken as the text.
    const size_t length = nul ? static_cast<size_t>(static_cast<const BYTE*>(nul) - data.data()) : data.size();
    out.assign(reinterpret_cast<const char*>(data.data()), length);
  }
  return S_OK;
}

HRESULT ReadRegistryDword(const std::string& subKey, const std::string& valueName, DWORD& out) {
  std::vector<BYTE> data;
  if (!ReadValue(HKEY_LOCAL_MACHINE, subKey, valueName, REG_DWORD, ViewFlag(true), data)) return E_FAIL;
  // A value shorter than four bytes is refused rather than read in part.
  if (data.size() < sizeof(DWORD)) return E_FAIL;
  std::memcpy(&out, data.data(), sizeof(DWORD));
  return S_OK;
}

LSTATUS StoreRegistryText(HKEY root, const std::string& subKey, REGSAM view, const std::string& valueName,
                          const std::string& text, TextTerminator terminator) {
  HKEY key = nullptr;
  LSTATUS r = RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | view, nullptr,
                              &key, nullptr);
  if (r != ERROR_SUCCESS) return r;
  // With kStored one byte more is written so the terminator is part of the data: "abc" is stored
  // as 4 bytes, or 3 with kLeftOut.
  const size_t size = text.size() + (terminator == TextTerminator::kStored ? 1 : 0);
  r = RegSetValueExA(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>(size));
  // The flush runs only after a successful set, and its error becomes the result.
  if (r == ERROR_SUCCESS) r = RegFlushKey(key);
  RegCloseKey(key);
  return r;
}

HRESULT WriteRegistryString(HKEY root, const std::string& subKey, const std::string& valueName, const std::string& text,
                            bool use64BitView) {
  // A text holding a zero byte is stored up to it, as a C string would be.
  const LSTATUS r = StoreRegistryText(root, subKey, ViewFlag(use64BitView), valueName, std::string(text.c_str()),
                                      TextTerminator::kStored);
  return r == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------
// 2. Processor clock estimate
// ---------------------------------------------------------------------------

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kHasTimeStampCounter = true;
uint64_t ReadTimeStampCounter() { return __rdtsc(); }
#else
constexpr bool kHasTimeStampCounter = false;
uint64_t ReadTimeStampCounter() { return 0; }
#endif

// Spins until `milliseconds` of the performance counter have passed. False
// when it has not got there within a quarter of a second of real time (a
// stopped test clock), so the wait never hangs. A counter that cannot be
// read ends the wait at once.
bool SpinOnPerformanceCounter(int milliseconds) {
  LARGE_INTEGER frequency = {};
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return true;  // returns at once
  // Converts milliseconds to counter ticks: at 10,000,000 ticks a second, 50 ms is 50 × 10,000 =
  // 500,000 ticks.
  const int64_t counts = milliseconds * (frequency.QuadPart / 1000);
  LARGE_INTEGER start = {};
  QueryPerformanceCounter(&start);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  for (uint32_t polls = 0;; ++polls) {
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    // With 0 milliseconds counts is 0 and the first poll returns true.
    if (now.QuadPart - start.QuadPart >= counts) return true;
    // The real-time clock is read only on every 1024th poll, starting with the first, so most
    // polls read just the performance counter.
    if ((polls & 0x3FF) == 0 && std::chrono::steady_clock::now() > giveUp) return false;
  }
}

}  // namespace

int MeasureCpuFrequency() {
  if (!kHasTimeStampCounter) return -1;
  constexpr int kWaitMs = 50;
  uint64_t start = ReadTimeStampCounter();
  // A failed wait means the performance counter did not advance in time, so no estimate is given.
  if (!SpinOnPerformanceCounter(kWaitMs)) return -1;
  const int64_t withWait = static_cast<int64_t>(ReadTimeStampCounter() - start);
  // The same set-up without the wait, so its own cost drops out.
  start = ReadTimeStampCounter();
  SpinOnPerformanceCounter(0);
  const int64_t withoutWait = static_cast<int64_t>(ReadTimeStampCounter() - start);
  // Extra cycles over 50,000 microseconds give cycles per microsecond, which is MHz: 150,000,000 /
  // 50,000 = 3000.
  return static_cast<int>((withWait - withoutWait) / (kWaitMs * 1000));
}

// Measures anew on each call; nothing is cached.
int GetCpuFrequencyMhz() { return MeasureCpuFrequency(); }

// ---------------------------------------------------------------------------
// 3. Processor identification
// ---------------------------------------------------------------------------

CpuIdSnapshot ReadCpuId() {
  CpuIdSnapshot cpu;
  __cpuid(cpu.basic0, 0);
  // Leaf 1 is read only when leaf 0 reports it exists; otherwise basic1 stays zero.
  if (cpu.basic0[0] >= 1) __cpuid(cpu.basic1, 1);
  __cpuid(cpu.extended0, static_cast<int>(0x80000000u));
  const auto highestExtended = static_cast<uint32_t>(cpu.extended0[0]);
  // Extended leaves are read only up to the highest one that leaf 0x80000000 reports; the brand
  // needs all three leaves 0x80000002 to 0x80000004.
  if (highestExtended >= 0x80000001u) __cpuid(cpu.extended1, static_cast<int>(0x80000001u));
  if (highestExtended >= 0x80000004u) {
    for (int i = 0; i < 3; ++i) __cpuid(cpu.brand[i], static_cast<int>(0x80000002u + i));
  }
  return cpu;
}

std::string FormatCpuReport(const CpuIdSnapshot& cpu) {
  char vendor[13] = {};
  // The vendor text is held in the order EBX, EDX, ECX, so the copies follow that order rather
  // than the array order.
  std::memcpy(vendor + 0, &cpu.basic0[1], 4);  // EBX
  std::memcpy(vendor + 4, &cpu.basic0[3], 4);  // EDX
  std::memcpy(vendor + 8, &cpu.basic0[2], 4);  // ECX
  const std::string vendorText(vendor);        // stops at a zero byte
  // The comparisons are exact, so only these two vendor texts enable the vendor-specific features
  // below.
  const bool amd = vendorText == "AuthenticAMD";
  const bool intel = vendorText == "GenuineIntel";
  const auto highestExtended = static_cast<uint32_t>(cpu.extended0[0]);

  std::string report;
  // Without the brand leaves only the vendor is reported.
  if (highestExtended < 0x80000004u) {
    report = "CPU: " + vendorText + "\n";
  } else {
    char brand[49] = {};
    std::memcpy(brand, cpu.brand, 48);
    std::string brandText(brand);
    while (!brandText.empty() && brandText.back() == ' ') brandText.pop_back();
    report = "CPU: " + brandText + " (" + vendorText + ")\n";
  }

  // A highest basic function of 0 means leaf 1 was never read, so no features are listed.
  if (cpu.basic0[0] != 0) {
    const auto ecx = static_cast<uint32_t>(cpu.basic1[2]);
    const auto edx = static_cast<uint32_t>(cpu.basic1[3]);
    auto bit = [](uint32_t reg, int n) { return (reg >> n) & 1u; };
    std::string features;
    if (bit(edx, 0)) features += "FPU ";
    if (bit(edx, 23)) features += "MMX ";
    if (bit(edx, 25)) features += "SSE ";
    if (bit(edx, 26)) features += "SSE2 ";
    if (bit(ecx, 0)) features += "SSE3 ";
    // SSSE3 and EST are listed only for an Intel vendor, and the 3DNow! family below only for AMD
    // with extended leaf 1 present.
    if (intel && bit(ecx, 9)) features += "SSSE3 ";
    if (intel && bit(ecx, 7)) features += "EST ";
    if (bit(edx, 28)) features += "HTT ";
    if (amd && highestExtended > 0x80000000u) {
      const auto extEdx = static_cast<uint32_t>(cpu.extended1[3]);
      if (bit(extEdx, 31)) features += "3DNow! ";
      if (bit(extEdx, 30)) features += "Ex3DNow! ";
      if (bit(extEdx, 22)) features += "MmxExt ";
    }
    // Each name ends in a space, so the line keeps a trailing space.
    if (!features.empty()) report += " features: " + features + "\n";
  }
  return report;
}

// ---------------------------------------------------------------------------
// 4. Operating system text
// ---------------------------------------------------------------------------

bool GetWindowsVersionText(std::string& out) {
  // The report names the real host; the version the layer reports to
  // version checks is a fixed stand-in and says nothing about it.
  out = platform::GetHostOsDescription();
  if (out.size() > 255) out.resize(255);
  return true;
}

std::string LogWindowsVersion() {
  std::string text;
  if (!GetWindowsVersionText(text)) return "Unsupported Windows version";
  return text;
}

// ---------------------------------------------------------------------------
// 5. The system report
// ---------------------------------------------------------------------------

namespace {

void LogClockRates(CLog* log) {
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  // At least one record is allocated, so the buffer is never empty even if no processors are
  // reported.
  const DWORD count = std::max<DWORD>(info.dwNumberOfProcessors, 1);
  std::vector<PROCESSOR_POWER_INFORMATION> records(count);
  const NTSTATUS status =
      CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(),
                             static_cast<ULONG>(records.size() * sizeof(PROCESSOR_POWER_INFORMATION)));
  // Any status other than STATUS_SUCCESS falls back to the time-stamp estimate.
  if (status == STATUS_SUCCESS) {
    for (DWORD i = 0; i < count; ++i)
      LogMessage(log, " core %i frequency: current %u Mhz, maximum %u Mhz\n", static_cast<int>(i),
                 static_cast<unsigned>(records[i].CurrentMhz), static_cast<unsigned>(records[i].MaxMhz));
    return;
  }
  // The estimate, which can be -1, is measured before the failure status is logged; both lines are
  // always written on this path.
  const int estimate = MeasureCpuFrequency();
  LogMessage(log, "CallNtPowerInformation call failed (error: %x).\n", static_cast<unsigned>(status));
  LogMessage(log, "CPU ~ %i Mhz.\n", estimate);
}

bool UserIsAdministrator() {
  // Builds the SID of the built-in Administrators group from its two sub-authorities.
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &administrators))
    return false;
  BOOL member = FALSE;
  // A null token checks the calling thread's token; a failed check counts as not a member, and the
  // SID is freed either way.
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

}  // namespace

void LogSystemInfo() {
  CLog* log = GetProgramLog();

  SYSTEMTIME now = {};
  ClockGetLocalTime(&now);
  // Printed as day.month.year, then the day of the week as a number, then hour:minute:second.
  LogMessage(log, "Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", now.wDay, now.wMonth, now.wYear,
             now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond);

  const std::string cpu = FormatCpuReport(ReadCpuId());
  LogMessage(log, "%s", cpu.c_str());

  LogClockRates(log);

  const std::string version = LogWindowsVersion();
  LogMessage(log, "%s\n", version.c_str());

  LogMessage(log, "User has administrative rights: %s\n", UserIsAdministrator() ? "yes" : "no");

  BOOL active = FALSE;
  // Each screensaver line is written only when its query succeeds.
  if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0))
    LogMessage(log, "Screensaver active: %s\n", active ? "yes" : "no");
  int timeout = 0;
  if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
    LogMessage(log, "Screensaver timeout: %i\n", timeout);
}

// ---------------------------------------------------------------------------
// 6. Starting programs
// ---------------------------------------------------------------------------

bool StartProgram(const std::string& program, const std::string& parameters, bool useShell) {
  // The optional helper library that starts programs on the secure
  // screensaver desktop does not exist here and is never loaded.
  if (useShell && !program.empty() && !platform::IsExecutableFile(program)) {
    // ShellExecuteA gets the parameters when they are not empty; a result above 32 means it
    // succeeded.
    const INT_PTR result = reinterpret_cast<INT_PTR>(ShellExecuteA(
        nullptr, nullptr, program.c_str(), parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOWNORMAL));
    return result > 32;
  }
  if (program.empty() && parameters.empty()) return false;

  // The child sees its program as the first token of the command line, so the
  // program goes in front of the parameters: without it the first parameter
  // would be taken for the program's name and lost.
  std::string commandLine = program.empty() ? parameters : platform::QuoteArgument(program, true);
  // Program and parameters are joined by one space; with no program the parameters alone form the
  // command line and CreateProcessA gets a null application name.
  if (!program.empty() && !parameters.empty()) commandLine += " " + parameters;
  // CreateProcessA may write into its command line, so a mutable, zero-terminated copy is passed.
  std::vector<char> writable(commandLine.begin(), commandLine.end());
  writable.push_back('\0');

  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(program.empty() ? nullptr : program.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return false;
  // The child is not waited for; both handles are closed at once and the process runs on.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

// ---------------------------------------------------------------------------
// Small facts
// ---------------------------------------------------------------------------

bool GetRtlVersion(DWORD& major, DWORD& minor, DWORD& build, std::string& servicePack) {
  using RtlGetVersionFn = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
  HMODULE ntdll = GetModuleHandleA("ntdll");
  auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  if (!rtlGetVersion) return false;
  RTL_OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (rtlGetVersion(&info) != 0) return false;
  major = info.dwMajorVersion;
  minor = info.dwMinorVersion;
  build = info.dwBuildNumber;
  servicePack.clear();
  // Copies the service-pack text up to its terminator, at most 128 characters, each non-ASCII
  // character becoming '?'.
  for (const WCHAR* c = info.szCSDVersion; *c && c < info.szCSDVersion + 128; ++c)
    servicePack.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  return true;
}

bool IsWindows7OrLater() {
  using RtlGetVersionFn = NTSTATUS(WINAPI*)(PRTL_OSVERSIONINFOW);
  HMODULE ntdll = GetModuleHandleA("ntdll");
  auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFn>(GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
  if (!rtlGetVersion) return false;
  RTL_OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (rtlGetVersion(&info) != 0) return false;
  // Version 6.0 gives 600 and fails; 6.1 gives 601 and passes, as does any higher major version.
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion * 100 + info.dwMinorVersion > 600;
}

bool IsCompositionEnabled() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Any non-empty WAYLAND_DISPLAY is enough; otherwise BQ_COMPOSITING_MANAGER must be set,
  // non-empty and not exactly "0".
  if (wayland && *wayland) return true;
  const char* manager = std::getenv("BQ_COMPOSITING_MANAGER");
  return manager && *manager && std::string(manager) != "0";
}

bool Is64BitWindows() {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  // Only x64 counts; any other native architecture gives false.
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

uint64_t GetFileSizeByName(const std::string& fileName, bool& found) {
  found = false;
  if (fileName.empty()) return 0;
  // Names are taken as the layer takes them (backslashes, any letter case).
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // A failed lookup or a folder leaves found false and returns 0.
  if (!GetFileAttributesExA(fileName.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return 0;
  found = true;
  // Joins the two 32-bit halves: high 1 and low 16 give 4,294,967,312 bytes.
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
