// Alternate signal stacks per thread.
#include "platform/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

#include "platform/log.h"

namespace platform {
namespace {

// The stack this thread was given here; switched off and unmapped when the
// thread ends.
class CThreadSignalStack {
 public:
  ~CThreadSignalStack() {
    if (!m_pMemory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(m_pMemory, kSignalStackSize);
  }
  void Ensure() {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kSignalStackSize)
      return;
    void* memory = mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      platform::LogOnce("signal-stack", "No memory for a thread's signal stack; a crash on it may leave no dump");
      return;
    }
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSignalStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      platform::LogOnce("signal-stack", "A thread's signal stack could not be set; a crash on it may leave no dump");
      munmap(memory, kSignalStackSize);
      return;
    }
    if (m_pMemory) munmap(m_pMemory, kSignalStackSize);  // replaced by the larger one
    m_pMemory = memory;
  }

 private:
  void* m_pMemory = nullptr;
};

thread_local CThreadSignalStack t_stack;

}  // namespace

void EnsureSignalStack() { t_stack.Ensure(); }

}  // namespace platform
