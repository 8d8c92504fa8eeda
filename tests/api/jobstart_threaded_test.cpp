// An abort from another thread ends the RIP thread's wait for a queue slot.
#include "api/support/api_fixture.h"

#include <thread>

#include "link/link.h"
#include "platform/platform.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

using JobStartThreadedTest = ApiTest;

TEST_F(JobStartThreadedTest, AbortEndsTheWaitForASlot) {
  ASSERT_EQ(AllocJobBuffer(360, 360, 2000), 1);  // the queue clears its slots' buffers
  InitSwathQueue();
  // Fill the queue so the wait has to poll.
  while (HasEmptySwath()) {
    SwathSlot* slot = GetEmptySwath();
    if (slot == nullptr) break;
    SetSwathReady(slot);
  }
  ASSERT_FALSE(HasEmptySwath()) << "the queue did not fill";
  std::thread canceller([] {
    PlatSleepMs(200);
    API_AbortPrint();
  });
  SwathSlot* slot = WaitEmptySwath(pLink);
  canceller.join();
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(IsPrintAbort());
  InitSwathQueue();
}

}  // namespace
