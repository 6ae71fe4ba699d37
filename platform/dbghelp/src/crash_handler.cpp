// Fatal signals as unhandled exceptions: SetUnhandledExceptionFilter installs
// handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that run the
// filter with an EXCEPTION_POINTERS built from the signal, then let the
// process die by that signal. One crash is handled at a time: the handler
// blocks the five signals on its thread, and a fatal signal on another thread
// waits until the first crash has ended the process. Also SetErrorMode, the
// dump path and the guarded calls of the dump writer.
//
// Sections: state, translating a signal, guarded calls, the handler,
// installation.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <execinfo.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "dump_writer.h"
#include "platform/signal_stack.h"
#include "platform/minidump.h"
#include "platform/log.h"
#include "win32/exception.h"
#include "win32/file.h"

namespace platform::dbghelp {
namespace {

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

std::mutex g_installMutex;
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
bool g_installed = false;
struct sigaction g_previous[kSignalCount];
std::atomic<UINT> g_errorMode{0};
char g_dumpPath[MAX_PATH + 16] = "";

// The crash being handled: filled by the handler, owned by the thread that
// won g_crashThread.
std::atomic<long> g_crashThread{0};
EXCEPTION_RECORD g_record;
CONTEXT g_context;
EXCEPTION_POINTERS g_pointers;
SCrashInfo g_info;
// The crashed thread's registers as the kernel saved them (the stack walk
// of the dump unwinds through them), and what a walk changed in them.
ucontext_t* g_savedRegisters = nullptr;
uintptr_t g_walkSavedPc = 0;
uintptr_t g_walkSavedSp = 0;
bool g_walkChanged = false;
#if defined(__x86_64__) || defined(__i386__)
uintptr_t g_walkSavedFp = 0;  // restored with the others: a walk may change it
#endif

// ---------------------------------------------------------------------------
// Translating a signal
// ---------------------------------------------------------------------------

DWORD ExceptionCodeOf(int signal, int code, uintptr_t faultAddress, uintptr_t sp) {
  switch (signal) {
    case SIGSEGV: {
      // A fault within reach of the stack pointer is the guard page.
      uintptr_t distance = faultAddress > sp ? faultAddress - sp : sp - faultAddress;
      return faultAddress && sp && distance < 64 * 1024 ? EXCEPTION_STACK_OVERFLOW : EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
      return code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (code) {
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTINV: return EXCEPTION_FLT_INVALID_OPERATION;
        default: return EXCEPTION_INT_DIVIDE_BY_ZERO;
      }
    default:
      return STATUS_FATAL_APP_EXIT;
  }
}

// Registers of the interrupted thread, and its instruction and stack
// pointers. The access kind is known on x86-64 from the page-fault code.
void FillContext(const ucontext_t* uc, CONTEXT* c, uintptr_t* pc, uintptr_t* sp, const char** access) {
  std::memset(c, 0, sizeof(*c));
  *pc = 0;
  *sp = 0;
  *access = "unknown";
  if (!uc) return;
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  c->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  c->Rax = g[REG_RAX]; c->Rbx = g[REG_RBX]; c->Rcx = g[REG_RCX]; c->Rdx = g[REG_RDX];
  c->Rsi = g[REG_RSI]; c->Rdi = g[REG_RDI]; c->Rbp = g[REG_RBP]; c->Rsp = g[REG_RSP];
  c->R8 = g[REG_R8]; c->R9 = g[REG_R9]; c->R10 = g[REG_R10]; c->R11 = g[REG_R11];
  c->R12 = g[REG_R12]; c->R13 = g[REG_R13]; c->R14 = g[REG_R14]; c->R15 = g[REG_R15];
  c->Rip = g[REG_RIP];
  c->EFlags = static_cast<DWORD>(g[REG_EFL]);
  uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);  // cs, gs, fs, ss in 16-bit fields
  c->SegCs = static_cast<WORD>(segments);
  c->SegGs = static_cast<WORD>(segments >> 16);
  c->SegFs = static_cast<WORD>(segments >> 32);
  c->SegSs = static_cast<WORD>(segments >> 48);
  *pc = c->Rip;
  *sp = c->Rsp;
  if (g[REG_TRAPNO] == 14) {  // page fault: bit 1 write, bit 4 instruction fetch
    greg_t error = g[REG_ERR];
    *access = (error & 0x10) ? "execute" : (error & 0x2) ? "write" : "read";
  }
#elif defined(__aarch64__)
  const mcontext_t& m = uc->uc_mcontext;
  c->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  for (int i = 0; i < 29; ++i) c->X[i] = m.regs[i];
  c->Fp = m.regs[29];
  c->Lr = m.regs[30];
  c->Sp = m.sp;
  c->Pc = m.pc;
  c->Cpsr = static_cast<DWORD>(m.pstate);
  *pc = c->Pc;
  *sp = c->Sp;
#elif defined(__i386__)
  const greg_t* g = uc->uc_mcontext.gregs;
  c->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
  c->Eax = g[REG_EAX]; c->Ebx = g[REG_EBX]; c->Ecx = g[REG_ECX]; c->Edx = g[REG_EDX];
  c->Esi = g[REG_ESI]; c->Edi = g[REG_EDI]; c->Ebp = g[REG_EBP]; c->Esp = g[REG_ESP];
  c->Eip = g[REG_EIP]; c->EFlags = g[REG_EFL];
  c->SegCs = g[REG_CS]; c->SegDs = g[REG_DS]; c->SegEs = g[REG_ES]; c->SegFs = g[REG_FS];
  c->SegGs = g[REG_GS]; c->SegSs = g[REG_SS];
  *pc = c->Eip;
  *sp = c->Esp;
#endif
}

// ---------------------------------------------------------------------------
// Guarded calls
// ---------------------------------------------------------------------------

// The guarded call running on this thread, if any. Initial-exec: the handler
// reads it without a lazy allocation of the thread's storage.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf* t_guard = nullptr;

// A fault the kernel raised for an instruction (not a signal someone sent).
bool IsFault(int signal, const siginfo_t* info) {
  return info && info->si_code > 0 && (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE);
}

// ---------------------------------------------------------------------------
// The handler
// ---------------------------------------------------------------------------

// Ends the process by the signal with the default action: once the handler
// returns, the pending signal (or the faulting instruction run again) kills it.
// Should the default action not be set, raising the signal would only enter
// this handler again: the process ends at once instead, with the shell's
// code for death by that signal.
void DieBy(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal, &action, nullptr) != 0) _exit(128 + signal);
  raise(signal);
}

void OnFatalSignal(int signal, siginfo_t* info, void* ucontext) {
  // A fault inside a guarded call (the dump's stack walk meeting a frame it
  // cannot read) ends only that call.
  if (t_guard && IsFault(signal, info)) siglongjmp(*t_guard, 1);
  int savedErrno = errno;
  long self = syscall(SYS_gettid);
  long expected = 0;
  if (!g_crashThread.compare_exchange_strong(expected, self)) {
    if (expected != self) {
      // Another thread is handling its crash, which ends the process (its
      // watchdog sees to that should its filter hang): wait for that end.
      for (;;) {
        timespec second{1, 0};
        nanosleep(&second, nullptr);
      }
    }
    // This thread is handling a crash already. A signal sent meanwhile (it
    // reaches the handler only while a guarded call unblocks the faults)
    // changes nothing: the crash under way ends the process. A fault of the
    // filter itself ends the process at once.
    if (!IsFault(signal, info)) {
      errno = savedErrno;
      return;
    }
    DieBy(signal);
    errno = savedErrno;
    return;
  }

  // A filter stuck on a lock the crashed code held must not hang the process.
  // The watchdog is armed only when its signal's default action (ending the
  // process) is set: a program's own alarm handler must not run in a crash.
  struct sigaction alarmAction;
  std::memset(&alarmAction, 0, sizeof(alarmAction));
  alarmAction.sa_handler = SIG_DFL;
  if (sigaction(SIGALRM, &alarmAction, nullptr) == 0) alarm(kCrashWatchdogSeconds);

  uintptr_t pc, sp;
  const char* access;
  FillContext(static_cast<const ucontext_t*>(ucontext), &g_context, &pc, &sp, &access);
  uintptr_t faultAddress = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  int code = info ? info->si_code : 0;

  std::memset(&g_record, 0, sizeof(g_record));
  g_record.ExceptionCode = ExceptionCodeOf(signal, code, faultAddress, sp);
  g_record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  g_record.ExceptionAddress = reinterpret_cast<PVOID>(pc);
  if (g_record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || g_record.ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    g_record.NumberParameters = 2;
    g_record.ExceptionInformation[0] = std::strcmp(access, "write") == 0 ? 1 : std::strcmp(access, "execute") == 0 ? 8 : 0;
    g_record.ExceptionInformation[1] = faultAddress;
  }
  g_pointers.ExceptionRecord = &g_record;
  g_pointers.ContextRecord = &g_context;
  g_info.signal = signal;
  g_info.code = code;
  g_info.faultAddress = faultAddress;
  g_info.access = access;
  g_savedRegisters = static_cast<ucontext_t*>(ucontext);

  if (LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load()) filter(&g_pointers);
  // Whatever the verdict, the process ends by the signal it got.
  DieBy(signal);
  errno = savedErrno;
}

// ---------------------------------------------------------------------------
// Installation
// ---------------------------------------------------------------------------

// The calling thread's alternate stack, so that a stack overflow can still
// run the filter; the layer's own threads get theirs when they start.
void EnsureAlternateStack() { platform::EnsureSignalStack(); }

void ComputeDumpPath() {
  char folder[MAX_PATH + 1] = "";
  DWORD length = GetTempPathA(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) std::strcpy(folder, "./");
  std::strcpy(g_dumpPath, folder);
  std::strcat(g_dumpPath, "minidump.dmp");
}

void InstallHandlersLocked() {
  // backtrace() loads its unwinder on first use; do that now, not in a crash.
  void* frame[1];
  backtrace(frame, 1);
  ComputeDumpPath();
  EnsureAlternateStack();
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // While a crash is handled, the other fatal signals wait on its thread
  // (a process-wide one goes to another thread, which waits there).
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
      platform::LogOnce("dbghelp-sigaction", "dbghelp: crash handler for signal %d not installed", kSignals[i]);
    }
  }
  g_installed = true;
}

void RemoveHandlersLocked() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], &g_previous[i], nullptr) != 0)
      platform::LogOnce("dbghelp-sigaction-restore",
                        "dbghelp: the handler before the crash handler for signal %d not restored", kSignals[i]);
  }
  g_installed = false;
}

}  // namespace

bool RunGuarded(void (*call)(void*), void* argument) {
  sigjmp_buf jump;
  // The mask is saved here (inside a crash the handler's, with the faults
  // blocked) and comes back with the jump.
  if (sigsetjmp(jump, 1) != 0) {
    t_guard = nullptr;
    return false;
  }
  sigset_t faults, saved;
  sigemptyset(&faults);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaddset(&faults, signal);
  // A fault while its signal is blocked would end the process without the
  // handler: the faults are let through for the call.
  pthread_sigmask(SIG_UNBLOCK, &faults, &saved);
  t_guard = &jump;
  call(argument);
  t_guard = nullptr;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return true;
}

namespace {

// Whether a byte at address can be read, asked of the kernel (no fault).
bool Readable(uintptr_t address) {
  char byte;
  return ReadOwnMemory(address, &byte, 1) == 1;
}

bool ReadWord(uintptr_t address, uintptr_t* word) {
  return ReadOwnMemory(address, word, sizeof(*word)) == sizeof(*word);
}

// Whether the pointers are this thread's crash, whose saved registers the
// walk may change.
bool IsOwnCrash(const EXCEPTION_POINTERS* pointers) {
  return pointers && pointers == &g_pointers && g_crashThread.load() == syscall(SYS_gettid) && g_savedRegisters;
}

#if defined(__x86_64__) || defined(__i386__)
// Whether the instruction that ends at address is a call, so that address is
// a return address: a direct call (E8 and a 32-bit offset to readable code)
// or an indirect near call (FF /2) in any of its addressing forms.
bool FollowsACall(uintptr_t address) {
  unsigned char code[8];
  if (address < sizeof(code) || ReadOwnMemory(address - sizeof(code), code, sizeof(code)) != sizeof(code)) return false;
  const unsigned char* const end = code + sizeof(code);
  if (end[-5] == 0xE8) {
    int32_t offset;
    std::memcpy(&offset, end - 4, sizeof(offset));
    if (Readable(address + static_cast<uintptr_t>(static_cast<intptr_t>(offset)))) return true;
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
    if (size == length) return true;
  }
  return false;
}
#endif

}  // namespace

uintptr_t BeginCrashStackWalk(const EXCEPTION_POINTERS* pointers) {
  if (!IsOwnCrash(pointers)) return 0;
  // The walk reads the code at every address it meets; where the crashed
  // thread jumped to an address without code, the frame the jump came from
  // is taken as the first: the call left its return address on top of the
  // stack (in the link register on AArch64).
#if defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
  greg_t& pc = g_savedRegisters->uc_mcontext.gregs[REG_RIP];
  greg_t& sp = g_savedRegisters->uc_mcontext.gregs[REG_RSP];
  const greg_t fp = g_savedRegisters->uc_mcontext.gregs[REG_RBP];
#else
  greg_t& pc = g_savedRegisters->uc_mcontext.gregs[REG_EIP];
  greg_t& sp = g_savedRegisters->uc_mcontext.gregs[REG_ESP];
  const greg_t fp = g_savedRegisters->uc_mcontext.gregs[REG_EBP];
#endif
  uintptr_t returnAddress = 0;
  if (Readable(static_cast<uintptr_t>(pc)) || !ReadWord(static_cast<uintptr_t>(sp), &returnAddress) ||
      !Readable(returnAddress))
    return 0;
  g_walkSavedPc = static_cast<uintptr_t>(pc);
  g_walkSavedSp = static_cast<uintptr_t>(sp);
  g_walkSavedFp = static_cast<uintptr_t>(fp);
  pc = static_cast<greg_t>(returnAddress);
  sp = static_cast<greg_t>(g_walkSavedSp + sizeof(uintptr_t));
  g_walkChanged = true;
  return returnAddress;
#elif defined(__aarch64__)
  mcontext_t& m = g_savedRegisters->uc_mcontext;
  const uintptr_t returnAddress = m.regs[30];
  if (Readable(m.pc) || !Readable(returnAddress)) return 0;
  g_walkSavedPc = m.pc;
  g_walkSavedSp = m.sp;
  m.pc = returnAddress;
  g_walkChanged = true;
  return returnAddress;
#else
  return 0;
#endif
}

uintptr_t BeginCallerStackWalk(const EXCEPTION_POINTERS* pointers, ECaller how) {
  if (!IsOwnCrash(pointers)) return 0;
#if defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
  greg_t& pc = g_savedRegisters->uc_mcontext.gregs[REG_RIP];
  greg_t& sp = g_savedRegisters->uc_mcontext.gregs[REG_RSP];
  greg_t& fp = g_savedRegisters->uc_mcontext.gregs[REG_RBP];
#else
  greg_t& pc = g_savedRegisters->uc_mcontext.gregs[REG_EIP];
  greg_t& sp = g_savedRegisters->uc_mcontext.gregs[REG_ESP];
  greg_t& fp = g_savedRegisters->uc_mcontext.gregs[REG_EBP];
#endif
  // A frame the frame pointer points at lies above the stack pointer, within
  // this much of it.
  constexpr uintptr_t kMaxFrameSize = 1024 * 1024;
  const uintptr_t stack = static_cast<uintptr_t>(sp);
  const uintptr_t frame = static_cast<uintptr_t>(fp);
  uintptr_t returnAddress = 0, callerSp = 0, callerFp = frame;
  if (how == ECaller::kByFramePointer) {
    // The frame pointer points at the caller's frame pointer, saved just
    // below the return address.
    if (frame < stack || frame - stack > kMaxFrameSize || frame % sizeof(uintptr_t) != 0 ||
        !ReadWord(frame, &callerFp) || !ReadWord(frame + sizeof(uintptr_t), &returnAddress))
      return 0;
    callerSp = frame + 2 * sizeof(uintptr_t);
  } else {
    if (!ReadWord(stack, &returnAddress)) return 0;
    callerSp = stack + sizeof(uintptr_t);
  }
  if (!FollowsACall(returnAddress)) return 0;
  g_walkSavedPc = static_cast<uintptr_t>(pc);
  g_walkSavedSp = stack;
  g_walkSavedFp = frame;
  pc = static_cast<greg_t>(returnAddress);
  sp = static_cast<greg_t>(callerSp);
  fp = static_cast<greg_t>(callerFp);
  g_walkChanged = true;
  return returnAddress;
#else
  (void)how;
  return 0;
#endif
}

void EndCrashStackWalk() {
  if (!g_walkChanged) return;
  g_walkChanged = false;
#if defined(__x86_64__)
  g_savedRegisters->uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(g_walkSavedPc);
  g_savedRegisters->uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(g_walkSavedSp);
  g_savedRegisters->uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(g_walkSavedFp);
#elif defined(__i386__)
  g_savedRegisters->uc_mcontext.gregs[REG_EIP] = static_cast<greg_t>(g_walkSavedPc);
  g_savedRegisters->uc_mcontext.gregs[REG_ESP] = static_cast<greg_t>(g_walkSavedSp);
  g_savedRegisters->uc_mcontext.gregs[REG_EBP] = static_cast<greg_t>(g_walkSavedFp);
#elif defined(__aarch64__)
  g_savedRegisters->uc_mcontext.pc = g_walkSavedPc;
  g_savedRegisters->uc_mcontext.sp = g_walkSavedSp;
#endif
}

const SCrashInfo* CrashInfoFor(const EXCEPTION_POINTERS* pointers) {
  return pointers && pointers == &g_pointers && g_crashThread.load() != 0 ? &g_info : nullptr;
}

const char* DumpFilePath() { return g_dumpPath; }

void DisarmCrashWatchdog() { alarm(0); }

}  // namespace platform::dbghelp

using namespace platform::dbghelp;

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  std::lock_guard<std::mutex> lock(g_installMutex);
  LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(lpTopLevelExceptionFilter);
  if (lpTopLevelExceptionFilter && !g_installed) {
    InstallHandlersLocked();
  } else if (!lpTopLevelExceptionFilter && g_installed) {
    RemoveHandlersLocked();
  }
  return previous;
}

UINT SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }

UINT GetErrorMode() { return g_errorMode.load(); }
