// System information from sysconf, /proc, /sys and uname.
#include "win32/sysinfo.h"

#include "kernel_builtin.h"
#include "platform/log.h"
#include "win32/errors.h"
#include "win32/module.h"

#if defined(__x86_64__) || defined(__i386__)
#define BQ_HAVE_CPUID 1
#endif

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <vector>

namespace {

constexpr DWORD kReportedMajor = 10;
constexpr DWORD kReportedMinor = 0;
constexpr DWORD kReportedBuild = 26100;
// The platform's sizes of the wide version records, which some callers pass
// as literal numbers.
constexpr ULONG kPlatformOsVersionInfoWSize = 276;
constexpr ULONG kPlatformOsVersionInfoExWSize = 284;

DWORD ProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<DWORD>(n) : 1;
}

bool ReadULong(const std::string& path, unsigned long& value) {
  std::ifstream in(path);
  return static_cast<bool>(in >> value);
}

// "cpu MHz" of every processor listed in /proc/cpuinfo.
std::vector<double> CpuInfoMhz() {
  std::vector<double> result;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("cpu MHz", 0) != 0) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The kernel writes "." as the decimal point whatever the locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    result.push_back(strtod_l(line.c_str() + colon + 1, nullptr, cLocale));
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Processor and memory
// ---------------------------------------------------------------------------

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof(*info));
#if defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = PROCESSOR_AMD_X8664;
#elif defined(__i386__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  info->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
#elif defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
  long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress =
      reinterpret_cast<LPVOID>(static_cast<uintptr_t>(sizeof(void*) == 8 ? 0x7FFFFFFEFFFFull : 0x7FFEFFFFull));
  info->dwNumberOfProcessors = ProcessorCount();
  const unsigned bits = sizeof(DWORD_PTR) * 8;
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= bits ? ~DWORD_PTR{0} : ((DWORD_PTR{1} << info->dwNumberOfProcessors) - 1);
  info->dwAllocationGranularity = 65536;
  int regs[4] = {0, 0, 0, 0};
  __cpuid(regs, 1);
  const unsigned eax = static_cast<unsigned>(regs[0]);
  unsigned family = (eax >> 8) & 0xF;
  unsigned model = (eax >> 4) & 0xF;
  if (family == 0xF) family += (eax >> 20) & 0xFF;
  if (family >= 6) model += ((eax >> 16) & 0xF) << 4;
  info->wProcessorLevel = static_cast<WORD>(family);
  info->wProcessorRevision = static_cast<WORD>((model << 8) | (eax & 0xF));
}

void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) { GetSystemInfo(lpSystemInfo); }

BOOL IsWow64Process(HANDLE, PBOOL Wow64Process) {
  if (!Wow64Process) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *Wow64Process = FALSE;
  return TRUE;
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo si{};
  if (sysinfo(&si) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  const DWORDLONG unit = si.mem_unit ? si.mem_unit : 1;
  DWORDLONG available = static_cast<DWORDLONG>(si.freeram + si.bufferram) * unit;
  // MemAvailable is the better figure when the kernel has it.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long kb = 0;
  std::string unitText;
  while (meminfo >> key >> kb >> unitText) {
    if (key == "MemAvailable:") {
      available = static_cast<DWORDLONG>(kb) * 1024;
      break;
    }
  }
  status->ullTotalPhys = static_cast<DWORDLONG>(si.totalram) * unit;
  status->ullAvailPhys = available < status->ullTotalPhys ? available : status->ullTotalPhys;
  status->ullTotalPageFile = status->ullTotalPhys + static_cast<DWORDLONG>(si.totalswap) * unit;
  status->ullAvailPageFile = status->ullAvailPhys + static_cast<DWORDLONG>(si.freeswap) * unit;
  status->ullTotalVirtual = sizeof(void*) == 8 ? 0x7FFFFFFE0000ull : 0x7FFE0000ull;
  status->ullAvailVirtual = status->ullTotalVirtual;
  status->ullAvailExtendedVirtual = 0;
  status->dwMemoryLoad =
      status->ullTotalPhys
          ? static_cast<DWORD>(100 - (status->ullAvailPhys * 100) / status->ullTotalPhys)
          : 0;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Version
// ---------------------------------------------------------------------------

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info ||
      (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const bool extended = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA);
  info->dwMajorVersion = kReportedMajor;
  info->dwMinorVersion = kReportedMinor;
  info->dwBuildNumber = kReportedBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  if (extended) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

BOOL GetProductInfo(DWORD, DWORD, DWORD, DWORD, PDWORD pdwReturnedProductType) {
  if (!pdwReturnedProductType) return FALSE;
  *pdwReturnedProductType = PRODUCT_UNDEFINED;
  return TRUE;
}

ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) {
  for (int bit = 0; bit < 8; ++bit) {
    if (typeMask & (1u << bit)) {
      mask &= ~(ULONGLONG{7} << (bit * 3));
      mask |= static_cast<ULONGLONG>(condition & 7) << (bit * 3);
    }
  }
  return mask;
}

namespace {

bool Compare(ULONGLONG actual, ULONGLONG wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return actual == wanted;
    case VER_GREATER: return actual > wanted;
    case VER_GREATER_EQUAL: return actual >= wanted;
    case VER_LESS: return actual < wanted;
    case VER_LESS_EQUAL: return actual <= wanted;
    default: return false;
  }
}

}  // namespace

BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask, DWORDLONG conditions) {
  if (!info || typeMask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto conditionOf = [&](DWORD type) {
    int bit = 0;
    while ((1u << bit) != type) ++bit;
    return static_cast<BYTE>((conditions >> (bit * 3)) & 7);
  };
  bool ok = true;
  // Major, minor and service pack compare as one version number under the
  // condition of the most significant part asked for.
  const DWORD versionParts = VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR;
  if (typeMask & versionParts) {
    ULONGLONG actual = 0, wanted = 0;
    BYTE condition = 0;
    const struct {
      DWORD type;
      ULONGLONG actual, wanted;
    } parts[] = {{VER_MAJORVERSION, kReportedMajor, info->dwMajorVersion},
                 {VER_MINORVERSION, kReportedMinor, info->dwMinorVersion},
                 {VER_SERVICEPACKMAJOR, 0, info->wServicePackMajor},
                 {VER_SERVICEPACKMINOR, 0, info->wServicePackMinor}};
    for (const auto& part : parts) {
      actual <<= 16;
      wanted <<= 16;
      if (typeMask & part.type) {
        actual |= part.actual;
        wanted |= part.wanted;
        if (!condition) condition = conditionOf(part.type);
      }
    }
    ok = Compare(actual, wanted, condition);
  }
  if (ok && (typeMask & VER_BUILDNUMBER)) {
    ok = Compare(kReportedBuild, info->dwBuildNumber, conditionOf(VER_BUILDNUMBER));
  }
  if (ok && (typeMask & VER_PLATFORMID)) {
    ok = Compare(VER_PLATFORM_WIN32_NT, info->dwPlatformId, conditionOf(VER_PLATFORMID));
  }
  if (ok && (typeMask & VER_PRODUCT_TYPE)) {
    ok = Compare(VER_NT_WORKSTATION, info->wProductType, conditionOf(VER_PRODUCT_TYPE));
  }
  if (!ok) SetLastError(ERROR_OLD_WIN_VERSION);
  return ok ? TRUE : FALSE;
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW info) {
  if (!info) return STATUS_INVALID_PARAMETER;
  const ULONG size = info->dwOSVersionInfoSize;
  const bool extended = size == sizeof(RTL_OSVERSIONINFOEXW) || size == kPlatformOsVersionInfoExWSize;
  if (!extended && size != sizeof(RTL_OSVERSIONINFOW) && size != kPlatformOsVersionInfoWSize) {
    return STATUS_INVALID_PARAMETER;
  }
  info->dwMajorVersion = kReportedMajor;
  info->dwMinorVersion = kReportedMinor;
  info->dwBuildNumber = kReportedBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  if (extended) {
    auto* ex = reinterpret_cast<PRTL_OSVERSIONINFOEXW>(info);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Power information
// ---------------------------------------------------------------------------

NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL level, PVOID, ULONG, PVOID out, ULONG outLength) {
  if (level != ProcessorInformation) return STATUS_INVALID_PARAMETER;
  const DWORD count = ProcessorCount();
  if (!out || outLength < count * sizeof(PROCESSOR_POWER_INFORMATION)) return STATUS_BUFFER_TOO_SMALL;
  std::vector<PROCESSOR_POWER_INFORMATION> records(count);
  std::vector<double> cpuinfo;
  bool any = false;
  for (DWORD i = 0; i < count; ++i) {
    PROCESSOR_POWER_INFORMATION& r = records[i];
    r = PROCESSOR_POWER_INFORMATION{};
    r.Number = i;
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/";
    unsigned long khz = 0;
    if (ReadULong(base + "cpuinfo_max_freq", khz)) r.MaxMhz = static_cast<ULONG>(khz / 1000);
    if (ReadULong(base + "scaling_cur_freq", khz)) r.CurrentMhz = static_cast<ULONG>(khz / 1000);
    if (ReadULong(base + "scaling_max_freq", khz)) r.MhzLimit = static_cast<ULONG>(khz / 1000);
    if (r.CurrentMhz == 0) {
      if (cpuinfo.empty()) cpuinfo = CpuInfoMhz();
      if (i < cpuinfo.size()) r.CurrentMhz = static_cast<ULONG>(cpuinfo[i] + 0.5);
    }
    if (r.MaxMhz == 0) r.MaxMhz = r.CurrentMhz;
    if (r.MhzLimit == 0) r.MhzLimit = r.MaxMhz;
    any = any || r.CurrentMhz != 0;
  }
  if (!any) return STATUS_UNSUCCESSFUL;
  std::memcpy(out, records.data(), count * sizeof(PROCESSOR_POWER_INFORMATION));
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// CPUID
// ---------------------------------------------------------------------------

#ifdef BQ_HAVE_CPUID
namespace {

void RawCpuid(unsigned leaf, unsigned subleaf, unsigned& a, unsigned& b, unsigned& c, unsigned& d) {
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "0"(leaf), "2"(subleaf));
}

}  // namespace
#endif

void platform::Cpuid(int cpuInfo[4], int function_id, int subfunction_id) {
  cpuInfo[0] = cpuInfo[1] = cpuInfo[2] = cpuInfo[3] = 0;
#ifdef BQ_HAVE_CPUID
  unsigned a, b, c, d;
  const unsigned leaf = static_cast<unsigned>(function_id);
  // Leaves beyond the highest supported one return zeros, not garbage.
  RawCpuid(leaf & 0x80000000u, 0, a, b, c, d);
  if (a < leaf) return;
  RawCpuid(leaf, static_cast<unsigned>(subfunction_id), a, b, c, d);
  cpuInfo[0] = static_cast<int>(a);
  cpuInfo[1] = static_cast<int>(b);
  cpuInfo[2] = static_cast<int>(c);
  cpuInfo[3] = static_cast<int>(d);
#else
  (void)function_id;
  (void)subfunction_id;
#endif
}

// ---------------------------------------------------------------------------
// Local and global memory
// ---------------------------------------------------------------------------

namespace {

// Each block carries its size in front of the address handed out.
constexpr size_t kHeader = 16;

void* AllocBlock(UINT flags, SIZE_T bytes) {
  if (bytes > SIZE_MAX - kHeader) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* raw = static_cast<unsigned char*>((flags & LMEM_ZEROINIT) ? std::calloc(1, bytes + kHeader)
                                                                  : std::malloc(bytes + kHeader));
  if (!raw) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(raw, &bytes, sizeof(bytes));
  return raw + kHeader;
}

void FreeBlock(void* block) {
  if (block) std::free(static_cast<unsigned char*>(block) - kHeader);
}

SIZE_T BlockSize(void* block) {
  if (!block) return 0;
  SIZE_T bytes;
  std::memcpy(&bytes, static_cast<unsigned char*>(block) - kHeader, sizeof(bytes));
  return bytes;
}

}  // namespace

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) { return AllocBlock(uFlags, uBytes); }
HLOCAL LocalFree(HLOCAL hMem) {
  FreeBlock(hMem);
  return nullptr;
}
LPVOID LocalLock(HLOCAL hMem) { return hMem; }
BOOL LocalUnlock(HLOCAL) { return FALSE; }  // FALSE with no error: not locked any more
SIZE_T LocalSize(HLOCAL hMem) { return BlockSize(hMem); }
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) { return AllocBlock(uFlags, dwBytes); }
HGLOBAL GlobalFree(HGLOBAL hMem) {
  FreeBlock(hMem);
  return nullptr;
}
LPVOID GlobalLock(HGLOBAL hMem) { return hMem; }
BOOL GlobalUnlock(HGLOBAL) { return FALSE; }
SIZE_T GlobalSize(HGLOBAL hMem) { return BlockSize(hMem); }

// ---------------------------------------------------------------------------
// Host description and built-in modules
// ---------------------------------------------------------------------------

namespace platform {

const char* BuildArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string GetHostOsDescription() {
  std::string name = "Linux";
  std::ifstream osRelease("/etc/os-release");
  std::string line;
  while (std::getline(osRelease, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (!value.empty()) name = value;
    break;
  }
  utsname uts{};
  if (uname(&uts) == 0) {
    name += std::string(", ") + uts.sysname + " " + uts.release + ", " + uts.machine;
  }
  return name;
}

}  // namespace platform

namespace platform::kernel {

void RegisterKernelModules() {
  static const BuiltinExport kKernel32[] = {
      {"GetNativeSystemInfo", 0, ToFarProc(&GetNativeSystemInfo)},
      {"GetSystemInfo", 0, ToFarProc(&GetSystemInfo)},
      {"IsWow64Process", 0, ToFarProc(&IsWow64Process)},
      {"GlobalMemoryStatusEx", 0, ToFarProc(&GlobalMemoryStatusEx)},
      {nullptr, 0, nullptr},
  };
  static const BuiltinExport kNtdll[] = {
      {"RtlGetVersion", 0, ToFarProc(&RtlGetVersion)},
      {nullptr, 0, nullptr},
  };
  RegisterBuiltinModule("kernel32", kKernel32);
  RegisterBuiltinModule("ntdll", kNtdll);
}

}  // namespace platform::kernel
