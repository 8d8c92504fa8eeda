// The global memory block of a job.
#include <atomic>
#include <cstdlib>

#include "platform/platform.h"

namespace {
std::atomic<bool> gForceAllocFailure{false};
}

void* PlatGlobalAlloc(size_t bytes) {
  if (gForceAllocFailure.load(std::memory_order_relaxed)) return nullptr;
  // A zero-byte request still gets a block of its own, as a handle would.
  return std::calloc(1, bytes != 0 ? bytes : 1);
}

void PlatGlobalFree(void* block) { std::free(block); }

void PlatSetAllocFailure(bool fail) { gForceAllocFailure.store(fail, std::memory_order_relaxed); }
