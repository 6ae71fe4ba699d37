// The C library's allocator behind functions of the same names, with two
// additions: once armed, the next allocation marks the allocator busy and
// faults right there, as a crash inside malloc does. Any allocation after
// that (by the crash path, say) waits for the allocator forever, as it would
// on the real allocator's lock. Or, armed for one thread, that thread's next
// allocation faults and the allocator stays usable: a crash wherever that
// allocation is made, with whatever locks its caller holds.
#include "malloc_interposer.h"

#include <atomic>
#include <cstddef>

#include <sched.h>

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

std::atomic<bool> g_armed{false};
std::atomic<bool> g_busy{false};
volatile uintptr_t g_faultAddress = 40;
thread_local bool t_faultNext = false;

void Enter() {
  if (t_faultNext) {
    t_faultNext = false;
    *reinterpret_cast<volatile int*>(g_faultAddress) = 1;  // faults inside "malloc"
  }
  if (g_armed.exchange(false)) {
    g_busy.store(true);
    *reinterpret_cast<volatile int*>(g_faultAddress) = 1;  // faults inside "malloc"
  }
  while (g_busy.load()) sched_yield();  // the allocator's lock, never given back
}

}  // namespace

void ArmCrashInsideMalloc() { g_armed.store(true); }

void ArmFaultInsideMallocOnThisThread() { t_faultNext = true; }

extern "C" {

void* malloc(size_t size) {
  Enter();
  return __libc_malloc(size);
}

void free(void* p) {
  if (p) Enter();
  __libc_free(p);
}

void* calloc(size_t count, size_t size) {
  Enter();
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
  Enter();
  return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
  Enter();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}

}  // extern "C"
