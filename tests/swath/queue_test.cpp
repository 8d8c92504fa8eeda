#include <gtest/gtest.h>

#include "support/queue_rig.h"

using swathtest::QueueRig;

namespace {

TEST(SwathQueue, ResetClearsBuffersFreesSlotsAndIdlesCommandSlot) {
  QueueRig rig;
  gNetCmdSlot.status.store(NET_COMMAND_WAITING);
  QHead.store(2);
  QTail.store(1);
  for (SwathSlot& s : gSwathQueue) s.state.store(SWATH_SLOT_READY);
  QFlush.store(1);
  InitSwathQueue();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gSwathQueue[i].state.load(), SWATH_SLOT_FREE);
    for (uint8_t b : rig.buf[i]) ASSERT_EQ(b, 0);
  }
  EXPECT_EQ(gNetCmdSlot.status.load(), NET_COMMAND_IDLE);
  EXPECT_EQ(QHead.load(), 0);
  EXPECT_EQ(QTail.load(), 0);
  EXPECT_EQ(QFlush.load(), 1u);  // left to the job end's wait
}

TEST(SwathQueue, FreshQueueHasRoomAndNothingToSend) {
  QueueRig rig;
  QFlush.store(1);
  EXPECT_EQ(GetReadySwath(), nullptr);
  EXPECT_EQ(HasEmptySwath(), 1);
  WaitAllSwathFinish(pLink);  // nothing out: returns at once
  EXPECT_EQ(QFlush.load(), 0u);
}

TEST(SwathQueue, ThirdGetWithoutFreeGivesNone) {
  QueueRig rig;
  SwathSlot* a = GetEmptySwath();
  ASSERT_EQ(a, &gSwathQueue[0]);
  EXPECT_EQ(a->state.load(), SWATH_SLOT_FREE);  // the first slot of a job goes out free
  EXPECT_EQ(gSwathQueue[1].state.load(), SWATH_SLOT_NEXT);
  SwathSlot* b = GetEmptySwath();
  ASSERT_EQ(b, &gSwathQueue[1]);
  EXPECT_EQ(b->state.load(), SWATH_SLOT_NEXT);
  EXPECT_EQ(HasEmptySwath(), 0);
  EXPECT_EQ(GetEmptySwath(), nullptr);
  EXPECT_EQ(QTail.load(), 2);
  EXPECT_EQ(QHead.load(), 0);
}

TEST(SwathQueue, LoneReadySwathWaitsForSecondOrFlush) {
  QueueRig rig;
  SwathSlot* a = GetEmptySwath();
  SetSwathReady(a);
  EXPECT_EQ(a->state.load(), SWATH_SLOT_READY);
  EXPECT_EQ(QSendEnable.load(), 0u);
  EXPECT_EQ(GetReadySwath(), nullptr);  // one slot out, no flush: unsent

  SwathSlot* b = GetEmptySwath();  // the builder holds the next one
  EXPECT_EQ(GetReadySwath(), nullptr);
  SetSwathReady(b);  // two out
  EXPECT_EQ(QSendEnable.load(), 1u);
  EXPECT_EQ(GetReadySwath(), a);
}

TEST(SwathQueue, FlushSendsLoneSwath) {
  QueueRig rig;
  QFlush.store(1);
  SwathSlot* a = GetEmptySwath();
  SetSwathReady(a);
  EXPECT_EQ(QSendEnable.load(), 1u);
  ASSERT_EQ(GetReadySwath(), a);
  FreeSwath(a);
  WaitAllSwathFinish(pLink);
  EXPECT_EQ(QFlush.load(), 0u);
}

TEST(SwathQueue, SendEnableStaysForTheJob) {
  QueueRig rig;
  SwathSlot* a = GetEmptySwath();
  SwathSlot* b = GetEmptySwath();
  SetSwathReady(a);  // released while b is held: two out
  EXPECT_EQ(QSendEnable.load(), 1u);
  ASSERT_EQ(GetReadySwath(), a);
  FreeSwath(a);
  SetSwathReady(b);  // now alone, still sent
  ASSERT_EQ(GetReadySwath(), b);
  FreeSwath(b);
  SwathSlot* c = GetEmptySwath();
  SetSwathReady(c);
  EXPECT_EQ(QSendEnable.load(), 1u);
  EXPECT_EQ(GetReadySwath(), c);
}

TEST(SwathQueue, HeldSlotAtHeadBlocksLaterReadySlot) {
  QueueRig rig;
  SwathSlot* held = GetEmptySwath();
  SwathSlot* later = GetEmptySwath();
  SetSwathReady(later);
  EXPECT_EQ(QSendEnable.load(), 1u);
  EXPECT_EQ(GetReadySwath(), nullptr);  // QHead's slot is still being filled
  SetSwathReady(held);
  EXPECT_EQ(GetReadySwath(), held);
}

// Slots go round 0, 1, 2, 0 ...; freeing at QHead 2 wraps it to 0.
TEST(SwathQueue, SlotsCycleAndHeadWraps) {
  QueueRig rig;
  QFlush.store(1);
  for (int i = 0; i < 7; ++i) {
    SwathSlot* s = GetEmptySwath();
    ASSERT_EQ(QueueRig::SlotIndex(s), i % 3) << "swath " << i;
    SetSwathReady(s);
    ASSERT_EQ(GetReadySwath(), s);
    EXPECT_EQ(QHead.load(), i % 3);
    FreeSwath(s);
    EXPECT_EQ(s->state.load(), SWATH_SLOT_FREE);
    EXPECT_EQ(QHead.load(), (i + 1) % 3);
  }
}

// A failed send leaves the slot ready at QHead until the next job start.
TEST(SwathQueue, UnfreedSlotStaysAtHead) {
  QueueRig rig;
  QFlush.store(1);
  SwathSlot* a = GetEmptySwath();
  SetSwathReady(a);
  EXPECT_EQ(GetReadySwath(), a);
  EXPECT_EQ(GetReadySwath(), a);
  EXPECT_EQ(QHead.load(), 0);
}

// Slots that will never be sent are not waited for once the link is over.
TEST(SwathQueue, DrainWaitEndsWhenLinkEnds) {
  struct Case {
    const char* what;
    std::atomic<uint32_t>* flag;
  } cases[] = {{"print end", &gNetLink.PrintEndFlag},
               {"board stop", &gNetLink.PrintStopFlag},
               {"abort", &gAbortFlag}};
  for (const Case& c : cases) {
    QueueRig rig;
    QFlush.store(1);
    SetSwathReady(GetEmptySwath());
    c.flag->store(1);
    WaitAllSwathFinish(pLink);
    EXPECT_EQ(QFlush.load(), 0u) << c.what;
    EXPECT_NE(QHead.load(), QTail.load()) << c.what;
    c.flag->store(0);
  }
}

TEST(SwathQueue, DrainWaitReturnsAfterConsumerFrees) {
  QueueRig rig;
  swathtest::FakeTx tx;
  tx.Start();
  QFlush.store(1);
  SwathSlot* a = GetEmptySwath();
  a->Len = 0;
  SetSwathReady(a);
  WaitAllSwathFinish(pLink);
  EXPECT_EQ(QHead.load(), QTail.load());
  EXPECT_EQ(QFlush.load(), 0u);
  tx.Stop();
  ASSERT_EQ(tx.sent.size(), 1u);
}

// A lone ready swath released before the flush was asked for is sent by
// the flushing wait of the job end.
TEST(SwathQueue, FlushingWaitSendsSwathReleasedBeforeTheFlush) {
  QueueRig rig;
  SwathSlot* a = GetEmptySwath();
  a->Len = 0;
  SetSwathReady(a);
  ASSERT_EQ(QSendEnable.load(), 0u);
  swathtest::FakeTx tx;
  tx.Start();
  QFlush.store(1);
  WaitAllSwathFinish(pLink);
  tx.Stop();
  EXPECT_EQ(QHead.load(), QTail.load());
  EXPECT_EQ(tx.sent.size(), 1u);
}

}  // namespace
