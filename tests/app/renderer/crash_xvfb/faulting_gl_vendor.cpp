// A GL vendor library that faults on a thread started as the GL driver
// starts its threads: with SIGILL, SIGABRT, SIGBUS and SIGFPE blocked
// around the creation, so that the new thread begins with them blocked.
// The entry point that the GL dispatch library calls when it loads a vendor
// (for EGL, __egl_Main; for GLX, __glx_Main) starts that thread, which
// executes an illegal instruction, and waits until the process ends. A test
// points the renderer at it with __EGL_VENDOR_LIBRARY_FILENAMES (a vendor
// file naming this library). Its pthread_create is whichever the process
// binds the name to, as the driver's is.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>

namespace {

void* ExecuteAnIllegalInstruction(void*) { __builtin_trap(); }

[[noreturn]] void FaultOnADriverThread() {
  sigset_t driver, saved;
  sigemptyset(&driver);
  for (int signal : {SIGILL, SIGABRT, SIGBUS, SIGFPE}) sigaddset(&driver, signal);
  pthread_sigmask(SIG_BLOCK, &driver, &saved);
  pthread_t thread;
  pthread_create(&thread, nullptr, ExecuteAnIllegalInstruction, nullptr);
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
