// Fatal signals as unhandled exceptions: SetUnhandledExceptionFilter installs
// handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that run the
// filter with an EXCEPTION_POINTERS built from the signal, then let the
// process die by that signal. One crash is handled at a time: the handler
// blocks the five signals on its thread, and a fatal signal on another thread
// waits until the first crash has ended the process. Also SetErrorMode, the
// dump path, and the guarded calls and the crash's state for the dump
// writer (whose stack walk is in stack_walk.cpp).
//
// Sections: state, translating a signal, guarded calls, the handler,
// installation, the crash for the dump writer, entry points.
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
// of the dump unwinds through them).
ucontext_t* g_savedRegisters = nullptr;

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
  int code = info ? info->si_code : 0;
  // A signal a process sent (si_code 0 or below; the kernel's own are above)
  // has no fault address: si_addr overlaps the sender's id, and the saved
  // trap number is an earlier fault's.
  const bool sent = info && code <= 0;
  uintptr_t faultAddress = info && !sent ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
  if (sent) access = "unknown";

  std::memset(&g_record, 0, sizeof(g_record));
  g_record.ExceptionCode = ExceptionCodeOf(signal, code, faultAddress, sp);
  g_record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  g_record.ExceptionAddress = reinterpret_cast<PVOID>(pc);
  if (!sent &&
      (g_record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || g_record.ExceptionCode == EXCEPTION_STACK_OVERFLOW)) {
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
  g_info.sent = sent;
  // kill, sigqueue, tgkill and a message queue's notice name their sender.
  g_info.senderKnown = sent && (code == SI_USER || code == SI_QUEUE || code == SI_TKILL || code == SI_MESGQ);
  g_info.senderPid = g_info.senderKnown ? info->si_pid : 0;
  g_info.senderUid = g_info.senderKnown ? info->si_uid : 0;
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

// ---------------------------------------------------------------------------
// The crash for the dump writer
// ---------------------------------------------------------------------------

const SCrashInfo* CrashInfoFor(const EXCEPTION_POINTERS* pointers) {
  return pointers && pointers == &g_pointers && g_crashThread.load() != 0 ? &g_info : nullptr;
}

ucontext_t* CrashedThreadRegisters(const EXCEPTION_POINTERS* pointers) {
  return pointers && pointers == &g_pointers && g_crashThread.load() == syscall(SYS_gettid) ? g_savedRegisters
                                                                                          : nullptr;
}

const char* DumpFilePath() { return g_dumpPath; }

void DisarmCrashWatchdog() { alarm(0); }

}  // namespace platform::dbghelp

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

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
