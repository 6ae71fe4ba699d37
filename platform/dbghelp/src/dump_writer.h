// The dump text writer: formats into a fixed buffer and hands full buffers
// to a sink. No heap, no locks, no stdio: safe inside a signal handler.
#pragma once

#include <ucontext.h>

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

// What the signal handler knows beyond the exception pointers. A signal
// sent by a process (kill, sigqueue, tgkill; the program's own abort) has no
// fault address: its sender is known instead, when the kernel names it.
struct SCrashInfo {
  int signal = 0;
  int code = 0;
  uintptr_t faultAddress = 0;
  const char* access = "unknown";
  bool sent = false;
  bool senderKnown = false;
  long senderPid = 0;
  unsigned long senderUid = 0;
};

// The crash being handled, if info->ExceptionPointers is the handler's own.
const SCrashInfo* CrashInfoFor(const EXCEPTION_POINTERS* pointers);

// Runs call(argument) so that a fault inside it (the stack walk meeting a
// frame it cannot read) ends only the call, while the crash handler is
// installed: false when it was ended that way. Async-signal-safe.
bool RunGuarded(void (*call)(void*), void* argument);

// The crashed thread's registers as the kernel saved them, when pointers are
// the handler's own and this is the crashed thread: the stack walk moves
// them to a caller for a walk and puts them back. Null otherwise.
ucontext_t* CrashedThreadRegisters(const EXCEPTION_POINTERS* pointers);

// The dump's backtrace: up to capacity return addresses into frames,
// innermost first, the first the faulting instruction faultPc; their count.
// Inside the handler's own crash the walk starts at the caller where the
// thread jumped to an address without code, and goes on past code without
// unwind tables (stack_walk.cpp). Async-signal-safe.
int WalkCrashStack(const EXCEPTION_POINTERS* pointers, uintptr_t faultPc, uintptr_t* frames, int capacity);

// Writes the whole dump (format in platform/minidump.h).
bool WriteDump(CDumpWriter& writer, DWORD threadId, const EXCEPTION_POINTERS* pointers);

}  // namespace platform::dbghelp
