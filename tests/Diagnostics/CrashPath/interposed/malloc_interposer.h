// A test allocator that can crash inside malloc (see malloc_interposer.cpp).
#pragma once

#include <cstdint>

// The next allocation of any thread faults inside the allocator and leaves it
// busy for good.
void ArmCrashInsideMalloc();

// The calling thread's next allocation faults; the allocator stays usable.
void ArmFaultInsideMallocOnThisThread();
