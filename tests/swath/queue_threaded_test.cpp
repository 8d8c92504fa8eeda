#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/queue_rig.h"

using swathtest::FakeTx;
using swathtest::QueueRig;
using swathtest::SentSwath;

namespace {

constexpr uint32_t PAYLOAD = 256;

uint8_t PatternByte(uint32_t seq, uint32_t i) { return uint8_t(seq * 31 + i); }

// The builder's pattern over the raw queue: hold each slot until the next
// one is handed out, then release it, now and then at once. The consumer checks every swath
// arrives once, in order, with the fields and bytes written for it.
TEST(SwathQueueThreads, HeldBackProducerAndConsumerKeepEverySwathInOrder) {
  QueueRig rig(PAYLOAD);
  constexpr uint32_t COUNT = 100000;
  std::atomic<uint32_t> faults{0};
  std::atomic<uint32_t> received{0};

  std::thread consumer([&] {
    uint32_t expect = 0;
    while (expect < COUNT) {
      const uint8_t head = QHead.load();
      SwathSlot* s = GetReadySwath();
      if (s == nullptr) {
        PlatSleepMs(0);
        continue;
      }
      if (s != &gSwathQueue[head] || s->state.load() != SWATH_SLOT_READY) faults++;
      if (s->Len != expect || s->Pstart != expect * 3 || s->STEP != uint16_t(expect)) faults++;
      for (uint32_t i = 0; i < PAYLOAD; ++i) {
        if (s->data[i] != PatternByte(expect, i)) {
          faults++;
          break;
        }
      }
      FreeSwath(s);
      ++expect;
      received.store(expect);
    }
  });

  SwathSlot* held = nullptr;
  for (uint32_t seq = 0; seq < COUNT; ++seq) {
    SwathSlot* s;
    while ((s = GetEmptySwath()) == nullptr) PlatSleepMs(0);
    // Never a slot that is out: not ready, not the held one.
    if (s->state.load() == SWATH_SLOT_READY || s == held) faults++;
    const uint8_t head = QHead.load(), tail = QTail.load();
    if ((tail + 3 - head) % 3 > 2 || tail > 2) faults++;
    s->Len = seq;
    s->Pstart = seq * 3;
    s->STEP = uint16_t(seq);
    s->data = s->ownbuf;
    for (uint32_t i = 0; i < PAYLOAD; ++i) s->ownbuf[i] = PatternByte(seq, i);
    if (held != nullptr) SetSwathReady(held);
    held = s;
    if (seq % 7 == 3) {  // as a data-less swath: released alone and drained
      SetSwathReady(held);
      held = nullptr;
      while (received.load() <= seq) PlatSleepMs(0);
    }
  }
  QFlush.store(1);
  if (held != nullptr) SetSwathReady(held);
  WaitAllSwathFinish(pLink);
  consumer.join();

  EXPECT_EQ(faults.load(), 0u);
  EXPECT_EQ(received.load(), COUNT);
  EXPECT_EQ(QHead.load(), QTail.load());
  EXPECT_EQ(QFlush.load(), 0u);
}

// The real builder against a consumer that also runs the Tx thread's live
// step updates and header totals: every data swath arrives once, in order,
// with the image bytes of its pass.
TEST(SwathQueueThreads, BuilderAgainstTxThreadLosesNothing) {
  constexpr uint32_t SLICES = 400;
  QueueRig rig((SLICES + 64) * SLICE_BYTES);
  ASSERT_TRUE(swathtest::JobControlReady()) << "the slot wait or the head getters fail";
  const PassInfo savedInfo = gPassInfo;
  swathtest::SetUpBuilderJob();
  UI_CurSetting.Dir = UI_Value_BIDIR;
  gIntake.SrcWidth = 7000;

  std::vector<uint8_t> image((SLICES + 64) * SLICE_BYTES);
  FakeTx tx;
  uint32_t updates = 0;
  tx.onSent = [&](const SentSwath&) {
    Lumo_DynUpdateStepAlignPara(uint16_t(4000 + (updates++ % 800)), &UI_CurSetting);
    (void)GetSwathArea(gPassSeq.load());
    (void)GetSwathLength(gPassSeq.load());
  };
  tx.Start();

  constexpr uint32_t PASSES = 1001;  // the last pass inked
  std::vector<uint8_t> firstByte;
  for (uint32_t p = 0; p < PASSES; ++p) {
    const uint8_t dir = GetSwathDir(SwNum, &UI_CurSetting, 1);
    const bool blank = p % 7 == 3;
    const uint32_t s = (p * 16) % 160;
    const uint32_t e = blank ? 0 : s + 32 + (p % 11) * 16;
    // The pass's ink: every byte of the image says which pass it is.
    std::memset(image.data(), uint8_t(p), image.size());
    const uint32_t step = CalcStep(&gPassInfo, &UI_CurSetting);
    ASSERT_EQ(BuildSwath(image.data(), dir, s, e, SLICES, step, 2, 0, 0, 0, 0), 1);
    if (!blank) firstByte.push_back(uint8_t(p));
  }
  swathtest::EndJob();
  tx.Stop();

  std::vector<uint8_t> got;
  for (const SentSwath& s : tx.sent) {
    if (s.Len == 0) continue;  // feed of the blank passes
    const uint32_t copied = CalcSwathSlices(360, s.Pstart, s.Pend) * SLICE_BYTES;
    bool same = true;
    for (uint32_t i = 0; i < copied; ++i) same = same && s.data[i] == s.data[0];
    for (uint32_t i = copied; i < s.Len; ++i) same = same && s.data[i] == 0;
    EXPECT_TRUE(same) << "swath " << got.size();
    got.push_back(s.data[0]);
  }
  EXPECT_EQ(got, firstByte);
  EXPECT_EQ(tx.sent.back().NextHeadPos, 0u);

  swathtest::ClearBuilderJob(savedInfo);
}

}  // namespace
