// What the engine asks of the system itself.
//
//   IsWow64                               whether registry access needs the 64-bit view
//   ReadRegistryString, ReadRegistryDword,
//   WriteRegistryString, StoreRegistryText single registry values under a root key
//   MeasureCpuFrequency                   processor clock estimate from the time-stamp counter
//   CpuIdSnapshot, FormatCpuReport        the processor lines of the system report
//   GetWindowsVersionText                 the operating system line of the report
//   LogSystemInfo                         the start-up system report in the program log
//   StartProgram                          starts another program (argument vector, no shell)
//   GetRtlVersion, IsWindows7OrLater, IsCompositionEnabled,
//   Is64BitWindows, GetFileSizeByName     small facts about the system and files
//
// Main thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// True when a 32-bit build runs on a 64-bit system, which is when every
// registry access must ask for the 64-bit view so that both programs share
// one settings key. Looks GetNativeSystemInfo and IsWow64Process up in
// "kernel32"; false when either is missing or the call fails.
bool IsWow64();

// Reads the REG_SZ value root\subKey\valueName into out (the stored
// characters up to the first zero byte). KEY_WOW64_64KEY is added when
// use64BitView is set and IsWow64() is true. A missing key or value, another
// type or a failed read gives E_FAIL and leaves out unchanged; a value of
// no bytes at all also leaves it unchanged (and gives S_OK).
HRESULT ReadRegistryString(HKEY root, const std::string& subKey, const std::string& valueName, std::string& out,
                           bool use64BitView);

// The same under HKEY_LOCAL_MACHINE for a REG_DWORD value, always in the
// 64-bit view on a 64-bit system.
HRESULT ReadRegistryDword(const std::string& subKey, const std::string& valueName, DWORD& out);

// Creates or opens root\subKey and sets valueName to text as REG_SZ (the
// characters and a terminating zero byte), then flushes. S_OK or E_FAIL.
HRESULT WriteRegistryString(HKEY root, const std::string& subKey, const std::string& valueName, const std::string& text,
                            bool use64BitView);

// Whether a REG_SZ value's data ends with the text's terminating zero byte.
enum class TextTerminator { kStored, kLeftOut };

// Creates or opens root\subKey for KEY_SET_VALUE with the view flags given
// and sets valueName to every character of text as REG_SZ, with or without
// the terminating zero byte; flushes the key once the value is set.
// ERROR_SUCCESS, or the error of the call that failed.
LSTATUS StoreRegistryText(HKEY root, const std::string& subKey, REGSAM view, const std::string& valueName,
                          const std::string& text, TextTerminator terminator);

// The processor clock in MHz from the time-stamp cycles counted across a
// 50 ms busy wait on the performance counter; -1 when it cannot be
// measured (no time-stamp counter, or a counter that does not move, as
// under a stopped test clock).
int MeasureCpuFrequency();
// A fresh measurement, as MeasureCpuFrequency.
int GetCpuFrequencyMhz();

// The CPUID leaves the report reads. Leaves that the processor does not
// offer stay zero.
struct CpuIdSnapshot {
  int basic0[4] = {};     // function 0: highest basic function, vendor text in EBX, EDX, ECX
  int basic1[4] = {};     // function 1: feature bits
  int extended0[4] = {};  // function 0x80000000: highest extended function
  int extended1[4] = {};  // function 0x80000001: extended feature bits
  int brand[3][4] = {};   // functions 0x80000002 to 0x80000004: brand text
};

// Reads the leaves from the running processor (all zero where there is no
// CPUID).
CpuIdSnapshot ReadCpuId();

// The report's processor lines: "CPU: <vendor>\n" or "CPU: <brand> (<vendor>)\n",
// then " features: <names>\n" when the feature list is not empty.
std::string FormatCpuReport(const CpuIdSnapshot& cpu);

// The operating system of the report (distribution, kernel release and
// machine, at most 255 characters). Always true on this system.
bool GetWindowsVersionText(std::string& out);
// The text of GetWindowsVersionText, or "Unsupported Windows version".
std::string LogWindowsVersion();

// Writes the system report to the program log: local date and time, the
// processor, per-core clock rates, the operating system, administrator
// rights, and the screensaver state and timeout.
void LogSystemInfo();

// Starts program with parameters (a command-line text split by the
// platform's rules into separate arguments, never given to a shell). With
// useShell, a program that is not an executable file (a document or a web
// address) is opened by the desktop's default application instead, without
// the parameters. True when the program was started.
bool StartProgram(const std::string& program, const std::string& parameters, bool useShell);

// The version numbers and service-pack text the system reports through
// RtlGetVersion of "ntdll"; false when that cannot be asked.
bool GetRtlVersion(DWORD& major, DWORD& minor, DWORD& build, std::string& servicePack);

// True for the NT family with major * 100 + minor above 600, by the version
// RtlGetVersion reports.
bool IsWindows7OrLater();

// Whether the desktop composes windows: on this platform, true in a Wayland
// session (every Wayland desktop composes) or when an X11 compositing
// manager announces itself through BQ_COMPOSITING_MANAGER; false otherwise.
bool IsCompositionEnabled();

// True when the system's native processor architecture is x64.
bool Is64BitWindows();

// The size of a disk file; found tells whether the file exists (a folder is
// not a file). 0 when it does not.
uint64_t GetFileSizeByName(const std::string& fileName, bool& found);
