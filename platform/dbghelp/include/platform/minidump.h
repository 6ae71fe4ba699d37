// Linux-side crash helpers of the dump writer (dbghelp.h), for a crash
// filter that must not depend on anything but async-signal-safe calls.
//
// The dump format ("BQDUMP 1"), a text file of lines:
//   BQDUMP 1
//   pid <decimal>                    the crashed process
//   tid <decimal>                    the thread named by the caller (ThreadId)
//   signal <decimal> <name>          0 none when written outside a crash
//   si_code <decimal>                the kernel's reason code for the signal
//   exception_code 0x<8 hex>         the EXCEPTION_RECORD code (0 outside a crash)
//   exception_address 0x<16 hex>     the faulting instruction
//   fault_address 0x<16 hex>         the address the signal reports (si_addr), for a fault
//   sent_by pid <decimal> uid <decimal>   in its place for a signal a process sent (kill, tgkill,
//                                    sigqueue; the program's own abort): its sender ("sent_by
//                                    unknown" when the kernel names none)
//   access read|write|execute|unknown
//   [registers]                      "<name> 0x<16 hex>" a line, host names (rip, rsp, ... / x0 ... pc)
//   [backtrace]                      "#<n> 0x<16 hex>" a line, innermost first; after a jump to an
//                                    address without code, #1 is the call that jumped; past code
//                                    without unwind tables the walk goes on from a return address
//                                    found on the stack; it ends early at a frame it cannot read
//   [stack]                          "0x<address> 0x<word>" a line, from the stack pointer up (64 words at most)
//   [maps]                           /proc/self/maps verbatim (the module map)
//   [end]
// Sections without data (no registers outside a crash) are written empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbghelp.h"

namespace platform::dbghelp {

// Writes the dump to "<path>.<pid>.tmp" (created afresh, mode 0600) and
// renames it over path once it is whole: a dump that cannot be finished
// leaves what was at path as it was. A link, directory or other non-regular
// file at path is refused. Async-signal-safe. FALSE with the last error set
// on failure.
BOOL WriteMiniDumpFile(const char* path, PMINIDUMP_EXCEPTION_INFORMATION info);

// The dump file's path: the temporary folder of the layer followed by
// "minidump.dmp" (or "./minidump.dmp" when there is none), fixed when a
// filter is installed so that a crash filter need not build it. Empty before.
const char* DumpFilePath();

// Copies up to size bytes of this process's memory at address into buffer,
// through the kernel: the copy ends cleanly where the readable memory ends
// (a stack's last page) instead of faulting again. The bytes copied (0 for a
// null address). Async-signal-safe.
size_t ReadOwnMemory(uintptr_t address, void* buffer, size_t size);

// A process that a crash filter starts (the report process): program and
// arguments (the first is the program's own name, as argv[0]) are kept in
// memory reserved here, before any crash. Replaces an earlier preparation;
// false (nothing prepared) when the texts do not fit in 32 KiB or exceed 15
// arguments.
bool PrepareCrashProcess(const std::string& program, const std::vector<std::string>& arguments);

// Starts the prepared process with this process's environment, without a
// blocked or ignored signal of the crashed thread; true once the program
// runs (false when nothing is prepared or it could not be started).
// Async-signal-safe: a fork without the fork handlers (which take the
// allocator's locks), execve, and a close-on-exec pipe that tells whether
// execve succeeded.
bool StartCrashProcess();

// A crash filter that hangs (a lock held by the crashed code) must not keep
// the process alive: while a filter runs, an alarm ends the process after
// this many seconds. A filter that shows UI calls DisarmCrashWatchdog first.
constexpr unsigned kCrashWatchdogSeconds = 60;
void DisarmCrashWatchdog();

}  // namespace platform::dbghelp
