// System information: processor and memory, the Windows version the layer
// reports, processor clock rates, CPUID, and the local-heap allocator.
//
// Sections: processor and memory, version, power information, CPUID, local
// and global memory, host description.
//
// Version: the layer reports Windows NT 10.0 build 26100, workstation, no
// service pack, so that version checks written for the platform take their
// current-Windows paths. Code that describes the real host (a system report)
// uses platform::GetHostOsDescription instead.
#pragma once

#include "win32/base.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__)
// Only the general-purpose intrinsics (__rdtsc): the compiler's full
// intrinsics header costs every file that includes windows.h a second.
// Clang knows __rdtsc as a builtin, and its only header that declares it
// pulls in all the vector intrinsics (a quarter of a second a file).
#include <x86gprintrin.h>
#endif

#include <string>

typedef ULONGLONG DWORDLONG;

// ---------------------------------------------------------------------------
// Processor and memory
// ---------------------------------------------------------------------------

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF
#define PROCESSOR_INTEL_386 386
#define PROCESSOR_INTEL_486 486
#define PROCESSOR_INTEL_PENTIUM 586
#define PROCESSOR_AMD_X8664 8664

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);
typedef BOOL* PBOOL;
// Always FALSE: the build runs natively.
BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;  // set by the caller to sizeof(MEMORYSTATUSEX)
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);

// ---------------------------------------------------------------------------
// Version
// ---------------------------------------------------------------------------

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003
#define VER_SUITE_SINGLEUSERTS 0x00000100

#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080
#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7

#define PRODUCT_UNDEFINED 0x00000000

typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *POSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXA, *POSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;
typedef OSVERSIONINFOA OSVERSIONINFO;
typedef OSVERSIONINFOEXA OSVERSIONINFOEX;

typedef struct _OSVERSIONINFOW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
} RTL_OSVERSIONINFOW, *PRTL_OSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
  USHORT wServicePackMajor;
  USHORT wServicePackMinor;
  USHORT wSuiteMask;
  UCHAR wProductType;
  UCHAR wReserved;
} RTL_OSVERSIONINFOEXW, *PRTL_OSVERSIONINFOEXW;

typedef LONG NTSTATUS;
#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#endif
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)

// dwOSVersionInfoSize must be sizeof(OSVERSIONINFOA) or sizeof(OSVERSIONINFOEXA).
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
#define GetVersionEx GetVersionExA
BOOL GetProductInfo(DWORD dwOSMajorVersion, DWORD dwOSMinorVersion, DWORD dwSpMajorVersion,
                    DWORD dwSpMinorVersion, PDWORD pdwReturnedProductType);
ULONGLONG VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition);
// Fails with ERROR_OLD_WIN_VERSION when the reported version does not match.
BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA lpVersionInformation, DWORD dwTypeMask, DWORDLONG dwlConditionMask);
#define VerifyVersionInfo VerifyVersionInfoA
// Also served as an export of the built-in "ntdll" module. Accepts the size of
// RTL_OSVERSIONINFOW or RTL_OSVERSIONINFOEXW (and the platform's 276 / 284).
NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation);

// ---------------------------------------------------------------------------
// Power information
// ---------------------------------------------------------------------------

typedef enum _POWER_INFORMATION_LEVEL { ProcessorInformation = 11 } POWER_INFORMATION_LEVEL;

typedef struct _PROCESSOR_POWER_INFORMATION {
  ULONG Number;
  ULONG MaxMhz;
  ULONG CurrentMhz;
  ULONG MhzLimit;
  ULONG MaxIdleState;
  ULONG CurrentIdleState;
} PROCESSOR_POWER_INFORMATION, *PPROCESSOR_POWER_INFORMATION;

// ProcessorInformation only: one record per logical processor from the
// host's cpufreq data (or the clock /proc/cpuinfo reports).
// STATUS_BUFFER_TOO_SMALL when the buffer holds fewer records than there are
// processors; STATUS_UNSUCCESSFUL when the host reports no clock rates.
NTSTATUS CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);

// ---------------------------------------------------------------------------
// CPUID (zeros for leaves the processor does not have, and off x86)
// ---------------------------------------------------------------------------

namespace platform {
void Cpuid(int cpuInfo[4], int function_id, int subfunction_id);
}  // namespace platform

#if defined(__x86_64__) || defined(__i386__)
// The compiler's header provides __cpuidex; its __cpuid macro (five
// arguments) gives way to the two-argument function callers expect.
#include <cpuid.h>
#undef __cpuid
#else
inline void __cpuidex(int cpuInfo[4], int function_id, int subfunction_id) {
  platform::Cpuid(cpuInfo, function_id, subfunction_id);
}
#endif
inline void __cpuid(int cpuInfo[4], int function_id) { platform::Cpuid(cpuInfo, function_id, 0); }

// ---------------------------------------------------------------------------
// Local and global memory (fixed blocks; handles are the block addresses)
// ---------------------------------------------------------------------------

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Returns null on success, the block on failure (as the platform).
HLOCAL LocalFree(HLOCAL hMem);
LPVOID LocalLock(HLOCAL hMem);
BOOL LocalUnlock(HLOCAL hMem);
SIZE_T LocalSize(HLOCAL hMem);
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
HGLOBAL GlobalFree(HGLOBAL hMem);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);

// ---------------------------------------------------------------------------
// Host description
// ---------------------------------------------------------------------------

namespace platform {

// The real host for reports, e.g. "Debian GNU/Linux 12 (bookworm), Linux
// 6.1.0-18-amd64, x86_64": PRETTY_NAME of /etc/os-release (or "Linux"), the
// kernel release and the machine from uname.
std::string GetHostOsDescription();

// The build's architecture as uname names it ("x86_64", "aarch64", "i686").
const char* BuildArchitecture();

}  // namespace platform
