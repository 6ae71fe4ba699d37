// Every thread of the renderer takes a fault's signal to the crash handler.
//
// The GL driver starts its threads with SIGILL, SIGABRT, SIGBUS and SIGFPE
// blocked (it blocks signals around its thread creation, and a new thread
// inherits the mask), and no thread starts with an alternate signal stack.
// A fault whose signal is blocked never reaches a handler, nor does one
// whose handler has no stack to run on (the thread's own used up by a
// runaway recursion, or its stack pointer pointing at no memory): the
// kernel ends the process at once, without a dump, a log line or a report.
// The program's own pthread_create, exported so that the libraries loaded
// into the program (the driver's too) bind to it, starts every thread
// through a routine that unblocks the signals of a fault and gives the
// thread an alternate signal stack (platform::EnsureSignalStack, freed when
// the thread ends, however it ends) before the thread's own routine runs.
// Blocking the signals again, or setting a signal stack of its own, is the
// thread's own choice later.
//
// Not built with the sanitizers: their runtime, linked into the program,
// already defines pthread_create (its interceptor); a second definition
// would take its place, and the next definition after the program is the C
// library's, so threads would start without the sanitizer's bookkeeping.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "platform/signal_stack.h"

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct ThreadStart {
  void* (*routine)(void*);
  void* argument;
};

void* StartWithFaultSignals(void* data) {
  const ThreadStart start = *static_cast<ThreadStart*>(data);
  std::free(data);
  sigset_t faults;
  sigemptyset(&faults);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) sigaddset(&faults, signal);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  platform::EnsureSignalStack();
  return start.routine(start.argument);
}

// The C library's pthread_create: the next definition after the program's.
CreateFunction NextCreate() {
  static const CreateFunction next = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
  return next;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attributes,
                                                                     void* (*routine)(void*), void* argument) noexcept {
  const CreateFunction next = NextCreate();
  if (next == nullptr) return EAGAIN;
  auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
  // Without memory for the start's record the thread starts as asked.
  if (start == nullptr) return next(thread, attributes, routine, argument);
  *start = {routine, argument};
  const int result = next(thread, attributes, StartWithFaultSignals, start);
  if (result != 0) std::free(start);
  return result;
}
