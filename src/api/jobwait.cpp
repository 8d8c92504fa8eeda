// The RIP thread's two tests of whether the link can still take swaths:
// the wait for a free queue slot and the abort test that tells an orderly
// abort from a fatal link end.
#include "api/api.h"
#include "platform/platform.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t SLOT_POLL_MS = 50;

bool IsSet(const std::atomic<uint32_t>* flag) {
  return flag != nullptr && flag->load(std::memory_order_acquire) == 1;
}

}  // namespace

SwathSlot* WaitEmptySwath(NetLink* link) {
  for (;;) {
    if (IsSet(&link->PrintEndFlag) || IsSet(&link->PrintStopFlag) || IsSet(link->pAbortFlag)) {
      return nullptr;
    }
    // A pause keeps the queue full, so PrintALine waits here until resumed.
    if (HasEmptySwath() != 0) return GetEmptySwath();
    PlatSleepMs(SLOT_POLL_MS);
  }
}

bool IsPrintAbort() {
  return IsSet(pLink->pAbortFlag) || IsSet(&pLink->PrintStopFlag);
}
