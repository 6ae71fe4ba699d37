// A GL vendor library that faults on a thread started as the GL driver
// starts its threads: with SIGILL, SIGABRT, SIGBUS and SIGFPE blocked
// around the creation, so that the new thread begins with them blocked, and
// with no alternate signal stack of its own. The entry point that the GL
// dispatch library calls when it loads a vendor (for EGL, __egl_Main; for
// GLX, __glx_Main) starts that thread and waits until the process ends. A
// test points the renderer at it with __EGL_VENDOR_LIBRARY_FILENAMES (a
// vendor file naming this library) and picks the thread's fault with
// BQ_TEST_VENDOR_FAULT: "illegal-instruction" (also when unset),
// "stack-overflow" (unbounded recursion) or "bad-stack-pointer" (the stack
// pointer moved to an unmapped page, then a write to address 0). Its
// pthread_create is whichever the process binds the name to, as the
// driver's is.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

volatile bool g_recurse = true;

// Each call keeps a frame of its own on the stack until the guard page.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[512];
  frame[depth % sizeof(frame)] = static_cast<char>(depth);
  if (!g_recurse) return frame[0];
  return Recurse(depth + 1) + frame[depth % sizeof(frame)];
}

void* Fault(void* kind) {
  const char* name = static_cast<const char*>(kind);
  if (name && std::strcmp(name, "stack-overflow") == 0) {
    Recurse(0);
  } else if (name && std::strcmp(name, "bad-stack-pointer") == 0) {
#if defined(__x86_64__)
    asm volatile("mov %0, %%rsp\n\tmovb $0, (%1)" : : "r"(uintptr_t{0x1000}), "r"(uintptr_t{0}) : "memory");
#elif defined(__aarch64__)
    asm volatile("mov sp, %0\n\tstrb wzr, [%1]" : : "r"(uintptr_t{0x1000}), "r"(uintptr_t{0}) : "memory");
#else
#error "no bad stack pointer for this processor"
#endif
  }
  __builtin_trap();
}

[[noreturn]] void FaultOnADriverThread() {
  sigset_t driver, saved;
  sigemptyset(&driver);
  for (int signal : {SIGILL, SIGABRT, SIGBUS, SIGFPE}) sigaddset(&driver, signal);
  pthread_sigmask(SIG_BLOCK, &driver, &saved);
  pthread_t thread;
  pthread_create(&thread, nullptr, Fault, std::getenv("BQ_TEST_VENDOR_FAULT"));
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  for (;;) pause();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) unsigned __egl_Main(uint32_t, const void*, void*, void*) {
  FaultOnADriverThread();
}

extern "C" __attribute__((visibility("default"))) int __glx_Main(uint32_t, const void*, void*, void*) {
  FaultOnADriverThread();
}
