// The dump's stack walk: the frames of the crashed thread, innermost first.
// The walk is backtrace() from the writer through the signal frame into the
// crashed thread, whose registers the kernel saved there; where that walk
// cannot start (a jump to an address without code) or stops at the
// interrupted instruction (code without unwind tables, as generated code is),
// the saved registers are moved to a caller found on the stack for another
// walk and put back after it. Everything here runs inside the crash handler:
// no heap, no locks of its own, only async-signal-safe calls (open, read,
// close, process_vm_readv) and the guarded backtrace().
//
// Sections: reading memory, code and calls, the crashed thread's registers,
// walks, the entry point.
#include <execinfo.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dump_writer.h"
#include "platform/minidump.h"

namespace platform::dbghelp {
namespace {

constexpr uintptr_t kWord = sizeof(uintptr_t);

// ---------------------------------------------------------------------------
// Reading memory
// ---------------------------------------------------------------------------

// Whether a byte at address can be read, asked of the kernel (no fault).
bool Readable(uintptr_t address) {
  char byte;
  return ReadOwnMemory(address, &byte, 1) == 1;
}

bool ReadWord(uintptr_t address, uintptr_t* word) {
  return ReadOwnMemory(address, word, sizeof(*word)) == sizeof(*word);
}

// ---------------------------------------------------------------------------
// Code and calls
// ---------------------------------------------------------------------------

// The executable mappings of the process, in address order as the kernel
// lists them, read afresh by each walk of a crash (only the crashed thread
// walks). A process with more keeps the first ones.
struct SCodeRange {
  uintptr_t begin;
  uintptr_t end;
};
constexpr int kMaxCodeRanges = 2048;
SCodeRange g_code[kMaxCodeRanges];
int g_codeCount = 0;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Each line of the map begins "<begin>-<end> <permissions> ": the two hex
// numbers and the third permission letter ('x') are all the walk needs.
void ReadCodeRanges() {
  g_codeCount = 0;
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  enum { kBegin, kEnd, kPermissions, kRest } field = kBegin;
  uintptr_t begin = 0, end = 0;
  int letter = 0;
  bool executable = false;
  char chunk[1024];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[i];
      if (c == '\n') {
        if (executable && begin < end && g_codeCount < kMaxCodeRanges) g_code[g_codeCount++] = {begin, end};
        field = kBegin;
        begin = end = 0;
        letter = 0;
        executable = false;
      } else if (field == kBegin) {
        if (c == '-') field = kEnd;
        else begin = begin * 16 + static_cast<uintptr_t>(HexValue(c));
      } else if (field == kEnd) {
        if (c == ' ') field = kPermissions;
        else end = end * 16 + static_cast<uintptr_t>(HexValue(c));
      } else if (field == kPermissions) {
        if (c == ' ') field = kRest;
        else if (letter++ == 2) executable = c == 'x';
      }
    }
  }
  close(fd);
}

// The executable mapping address lies in: its index, -1 when none.
int CodeRangeOf(uintptr_t address) {
  int low = 0, high = g_codeCount;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (address < g_code[middle].begin) high = middle;
    else if (address >= g_code[middle].end) low = middle + 1;
    else return middle;
  }
  return -1;
}

bool InCode(uintptr_t address) { return CodeRangeOf(address) >= 0; }

#if defined(__x86_64__) || defined(__i386__)
// The instruction that ends at address, as far as the walk tells calls apart:
// a direct call (E8 and a 32-bit offset to code), whose target is kept, or
// an indirect near call (FF /2) in any of its addressing forms.
enum class ECall { kNone, kDirect, kIndirect };

ECall CallBefore(uintptr_t address, uintptr_t* target) {
  unsigned char code[8];
  if (!InCode(address) || address < sizeof(code) ||
      ReadOwnMemory(address - sizeof(code), code, sizeof(code)) != sizeof(code))
    return ECall::kNone;
  const unsigned char* const end = code + sizeof(code);
  if (end[-5] == 0xE8) {
    int32_t offset;
    std::memcpy(&offset, end - 4, sizeof(offset));
    const uintptr_t to = address + static_cast<uintptr_t>(static_cast<intptr_t>(offset));
    if (InCode(to)) {
      *target = to;
      return ECall::kDirect;
    }
  }
  for (int length = 2; length <= 7; ++length) {
    const unsigned char* const op = end - length;
    const unsigned mod = op[1] >> 6, reg = (op[1] >> 3) & 7, rm = op[1] & 7;
    if (op[0] != 0xFF || reg != 2) continue;
    int size = 2;
    if (mod != 3 && rm == 4) {  // a SIB byte; base 5 without a displacement byte takes a 32-bit one
      if (length < 3) continue;
      ++size;
      if (mod == 0 && (op[2] & 7) == 5) size += 4;
    }
    if (mod == 1) size += 1;
    if (mod == 2 || (mod == 0 && rm == 5)) size += 4;
    if (size == length) return ECall::kIndirect;
  }
  return ECall::kNone;
}

// Whether address is a return address: it lies in code, after a call.
bool IsReturnAddress(uintptr_t address) {
  uintptr_t target;
  return CallBefore(address, &target) != ECall::kNone;
}

// Where a linkage stub (an optional branch-target marker and bound prefix,
// then a jump through a table word) at address jumps to; 0 when the code
// there is no such stub.
uintptr_t StubTarget(uintptr_t address) {
  unsigned char code[11];
  if (ReadOwnMemory(address, code, sizeof(code)) != sizeof(code)) return 0;
  size_t at = 0;
  if (code[0] == 0xF3 && code[1] == 0x0F && code[2] == 0x1E && (code[3] == 0xFA || code[3] == 0xFB)) at = 4;
  if (code[at] == 0xF2) ++at;
  if (code[at] != 0xFF || code[at + 1] != 0x25) return 0;
  int32_t displacement;
  std::memcpy(&displacement, code + at + 2, sizeof(displacement));
#if defined(__x86_64__)
  // Relative to the next instruction.
  const uintptr_t slot = address + at + 6 + static_cast<uintptr_t>(static_cast<intptr_t>(displacement));
#else
  // An absolute address (a stub of position-dependent code).
  const uintptr_t slot = static_cast<uintptr_t>(static_cast<intptr_t>(displacement));
#endif
  uintptr_t target = 0;
  return ReadWord(slot, &target) ? target : 0;
}

// Whether the call before address may be the one that entered the code of
// mapping range: an indirect call, or a direct one to that code (itself or
// through a linkage stub). A direct call elsewhere left a return address of
// an earlier call, one that a frame not yet written over still holds.
bool MayHaveEntered(uintptr_t address, int range) {
  uintptr_t target = 0;
  switch (CallBefore(address, &target)) {
    case ECall::kIndirect: return true;
    case ECall::kDirect: return range >= 0 && (CodeRangeOf(target) == range || CodeRangeOf(StubTarget(target)) == range);
    default: return false;
  }
}
#endif

// ---------------------------------------------------------------------------
// The crashed thread's registers
// ---------------------------------------------------------------------------

// The registers a walk starts from; the link register on AArch64 (0 elsewhere).
struct SFrame {
  uintptr_t pc = 0;
  uintptr_t sp = 0;
  uintptr_t fp = 0;
  uintptr_t lr = 0;
};

// The one place that names them in the saved registers. SetFrame leaves the
// link register alone.
SFrame FrameOf(const ucontext_t& uc) {
  SFrame f;
#if defined(__x86_64__)
  f.pc = static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RIP]);
  f.sp = static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RSP]);
  f.fp = static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RBP]);
#elif defined(__i386__)
  f.pc = static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_EIP]);
  f.sp = static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_ESP]);
  f.fp = static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_EBP]);
#elif defined(__aarch64__)
  f.pc = uc.uc_mcontext.pc;
  f.sp = uc.uc_mcontext.sp;
  f.fp = uc.uc_mcontext.regs[29];
  f.lr = uc.uc_mcontext.regs[30];
#else
  (void)uc;
#endif
  return f;
}

void SetFrame(ucontext_t& uc, const SFrame& f) {
#if defined(__x86_64__)
  uc.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(f.pc);
  uc.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(f.sp);
  uc.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(f.fp);
#elif defined(__i386__)
  uc.uc_mcontext.gregs[REG_EIP] = static_cast<greg_t>(f.pc);
  uc.uc_mcontext.gregs[REG_ESP] = static_cast<greg_t>(f.sp);
  uc.uc_mcontext.gregs[REG_EBP] = static_cast<greg_t>(f.fp);
#elif defined(__aarch64__)
  uc.uc_mcontext.pc = f.pc;
  uc.uc_mcontext.sp = f.sp;
  uc.uc_mcontext.regs[29] = f.fp;
#else
  (void)uc;
  (void)f;
#endif
}

// ---------------------------------------------------------------------------
// Walks
// ---------------------------------------------------------------------------

constexpr int kMaxFrames = 64;

struct SStackWalk {
  void* frames[kMaxFrames];
  int count;
  bool complete;  // not ended by a fault
};

void RunBacktrace(void* walk) {
  auto* w = static_cast<SStackWalk*>(walk);
  w->count = backtrace(w->frames, kMaxFrames);
}

// A walk from here, through the handler's frames and the signal frame into
// the crashed thread's (from the registers saved there).
void Walk(SStackWalk& walk) {
  std::memset(&walk, 0, sizeof(walk));
  walk.complete = RunGuarded(RunBacktrace, &walk);
  // A walk that faulted keeps the frames it had listed (they are filled in
  // one by one).
  if (!walk.complete) {
    while (walk.count < kMaxFrames && walk.frames[walk.count]) ++walk.count;
  }
}

// A walk with the crashed thread's registers moved to from, put back after.
void WalkFrom(ucontext_t& uc, const SFrame& from, SStackWalk& walk) {
  const SFrame saved = FrameOf(uc);
  SetFrame(uc, from);
  Walk(walk);
  SetFrame(uc, saved);
}

// Where pc is listed from frame from on; -1 when it is not.
int IndexOf(const SStackWalk& walk, uintptr_t pc, int from = 0) {
  for (int i = from; i < walk.count; ++i) {
    const uintptr_t frame = reinterpret_cast<uintptr_t>(walk.frames[i]);
    if (frame == pc || frame == pc + 1) return i;
  }
  return -1;
}

// Where the crashed thread jumped to an address without code, the frame the
// jump came from: the call left its return address on top of the stack (in
// the link register on AArch64). False when the pc has code or no return
// address is there.
bool CallerOfAJumpToNoCode(const SFrame& at, SFrame* caller) {
  if (Readable(at.pc)) return false;
#if defined(__x86_64__) || defined(__i386__)
  uintptr_t returnAddress = 0;
  if (!ReadWord(at.sp, &returnAddress) || !IsReturnAddress(returnAddress)) return false;
  *caller = at;
  caller->pc = returnAddress;
  caller->sp = at.sp + kWord;
  return true;
#elif defined(__aarch64__)
  if (!InCode(at.lr)) return false;
  *caller = at;
  caller->pc = at.lr;
  return true;
#else
  (void)caller;
  return false;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// The walk with the registers moved to caller, into walk, when it gets past
// the caller to another return address (the caller's code has unwind tables
// and its frame is whole).
bool WalkGoesOnFrom(ucontext_t& uc, const SFrame& caller, SStackWalk& walk) {
  WalkFrom(uc, caller, walk);
  const int at = IndexOf(walk, caller.pc);
  return at >= 0 && at + 1 < walk.count && IsReturnAddress(reinterpret_cast<uintptr_t>(walk.frames[at + 1]));
}

// A frame the frame pointer points at lies above the stack pointer, within
// this much of it; the stack is searched this far for a return address, with
// a walk tried from this many words at most.
constexpr uintptr_t kMaxFrameSize = 1024 * 1024;
constexpr uintptr_t kSearchedStack = 32 * 1024;
constexpr int kMaxTries = 16;

// The walk stopped at the interrupted instruction at: its code has no unwind
// tables. The walk is made again from a caller, into walk, whose return
// address this returns (0: none found). First the frame the frame pointer
// points at (where a frameless leaf was interrupted, that may skip its
// caller, but lists no frame that is not one). Generated code often keeps no
// frame pointer (or clears it): then the stack is searched upwards from the
// stack pointer for a word that may be the return address of the call that
// entered the code, and the first from which the walk goes on is taken. The
// caller's frame pointer is the one in the register while it points above
// the word; otherwise the word below it, where code that saves the register
// pushes it first.
uintptr_t WalkPastCodeWithoutUnwindTables(ucontext_t& uc, const SFrame& at, SStackWalk& walk) {
  uintptr_t callerFp = 0, returnAddress = 0;
  if (at.fp >= at.sp && at.fp - at.sp <= kMaxFrameSize && at.fp % kWord == 0 && ReadWord(at.fp, &callerFp) &&
      ReadWord(at.fp + kWord, &returnAddress) && IsReturnAddress(returnAddress)) {
    SFrame caller;
    caller.pc = returnAddress;
    caller.sp = at.fp + 2 * kWord;
    caller.fp = callerFp;
    if (WalkGoesOnFrom(uc, caller, walk)) return returnAddress;
  }
  const int range = CodeRangeOf(at.pc);
  int tries = 0;
  uintptr_t words[64];
  for (uintptr_t base = at.sp; base - at.sp < kSearchedStack && tries < kMaxTries;) {
    const size_t got = ReadOwnMemory(base, words, sizeof(words)) / kWord;
    if (got == 0) break;
    for (size_t i = 0; i < got && tries < kMaxTries; ++i) {
      if (!MayHaveEntered(words[i], range)) continue;
      ++tries;
      const uintptr_t slot = base + i * kWord;
      SFrame caller;
      caller.pc = words[i];
      caller.sp = slot + kWord;
      caller.fp = at.fp;
      uintptr_t saved = 0;
      if (caller.fp <= slot && ReadWord(slot - kWord, &saved) && saved > slot) caller.fp = saved;
      if (WalkGoesOnFrom(uc, caller, walk)) return words[i];
    }
    base += got * kWord;
  }
  return 0;
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// The entry point
// ---------------------------------------------------------------------------

int WalkCrashStack(const EXCEPTION_POINTERS* pointers, uintptr_t faultPc, uintptr_t* frames, int capacity) {
  ucontext_t* const uc = CrashedThreadRegisters(pointers);
  SFrame at;
  if (uc) {
    ReadCodeRanges();
    at = FrameOf(*uc);
  }
  SStackWalk walk;
  SFrame from;
  uintptr_t caller = 0;
  if (uc && CallerOfAJumpToNoCode(at, &from)) {
    caller = from.pc;
    WalkFrom(*uc, from, walk);
  } else {
    Walk(walk);
  }
  // Inside a crash the first frames are this writer, the filter and the
  // signal handler: start at the faulting instruction when it is listed (at
  // its caller when the walk started there).
  const uintptr_t start = caller ? caller : faultPc;
  int first = start ? IndexOf(walk, start) : 0;
#if defined(__x86_64__) || defined(__i386__)
  if (uc && !caller && faultPc && first >= 0 && first == walk.count - 1) {
    // The unwinder got no further than the interrupted instruction.
    SStackWalk again;
    if (const uintptr_t found = WalkPastCodeWithoutUnwindTables(*uc, at, again)) {
      walk = again;
      caller = found;
      first = IndexOf(walk, caller);
    }
  }
#endif
  int count = walk.count;
  // A walk that faulted before it got there listed only the handler's own
  // frames.
  if (first < 0 && !walk.complete) count = 0;
  int n = 0;
  if (first < 0 || caller) {  // not listed (or not walked): named first
    if (n < capacity) frames[n++] = faultPc;
    if (first < 0) first = 0;
  }
  for (int i = first; i < count && n < capacity; ++i) frames[n++] = reinterpret_cast<uintptr_t>(walk.frames[i]);
  return n;
}

}  // namespace platform::dbghelp
