// Alternate signal stacks for the threads the layer starts, so that a fatal
// signal on any of them, a stack overflow included, still reaches the crash
// handler.
#pragma once

#include <cstddef>

namespace platform {

// Bytes of each thread's alternate signal stack.
constexpr size_t kSignalStackSize = 256 * 1024;

// Gives the calling thread an alternate signal stack of kSignalStackSize
// bytes unless it has one at least that large. A stack made here is given up
// and freed when the thread ends. Cheap to call again.
void EnsureSignalStack();

}  // namespace platform
