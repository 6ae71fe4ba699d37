// The dump text writer: formats into a fixed buffer and hands full buffers
// to a sink. No heap, no locks, no stdio: safe inside a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbghelp.h"

namespace platform::dbghelp {

class CDumpWriter {
 public:
  // Writes size bytes; false when the target refused them.
  using Sink = bool (*)(void* target, const char* data, size_t size);

  CDumpWriter(Sink sink, void* target) : m_sink(sink), m_target(target) {}

  void Bytes(const char* data, size_t size);
  void Text(const char* text);
  void Hex(uint64_t value, int digits);  // "0x" and exactly digits hex digits
  void Decimal(int64_t value);
  void Line(const char* name, uint64_t hexValue, int digits);  // "name 0x...\n"
  bool Finish();  // flushes; false when any write failed

 private:
  void Flush();

  Sink m_sink;
  void* m_target;
  char m_buffer[2048];
  size_t m_used = 0;
  bool m_ok = true;
};

// What the signal handler knows beyond the exception pointers.
struct SCrashInfo {
  int signal = 0;
  int code = 0;
  uintptr_t faultAddress = 0;
  const char* access = "unknown";
};

// The crash being handled, if info->ExceptionPointers is the handler's own.
const SCrashInfo* CrashInfoFor(const EXCEPTION_POINTERS* pointers);

// Runs call(argument) so that a fault inside it (the stack walk meeting a
// frame it cannot read) ends only the call, while the crash handler is
// installed: false when it was ended that way. Async-signal-safe.
bool RunGuarded(void (*call)(void*), void* argument);

// Around the dump's stack walk inside the handler's own crash (pointers are
// the handler's): where the crashed thread jumped to an address without code,
// the walk starts at the caller, whose address Begin returns (0 otherwise);
// End puts the thread's registers back.
uintptr_t BeginCrashStackWalk(const EXCEPTION_POINTERS* pointers);
// Where the walk ended at the interrupted instruction (code without unwind
// tables, as generated code is), it is made again from a caller: the return
// address of the frame the frame pointer points at, or the one on top of the
// stack (a frameless leaf). Begin returns that address (0: none there, or the
// instruction before it is no call; x86 only); End puts the registers back.
enum class ECaller { kByFramePointer, kOnTopOfStack };
uintptr_t BeginCallerStackWalk(const EXCEPTION_POINTERS* pointers, ECaller how);
void EndCrashStackWalk();

// Writes the whole dump (format in platform/minidump.h).
bool WriteDump(CDumpWriter& writer, DWORD threadId, const EXCEPTION_POINTERS* pointers);

}  // namespace platform::dbghelp
