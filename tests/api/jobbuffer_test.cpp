// The job buffer block: region sizes, layout, release.
#include "api/support/api_fixture.h"

#include "platform/platform.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

using JobBufferTest = ApiTest;

TEST_F(JobBufferTest, LayoutOfTheWorkedExample) {
  const JobBufferLayout l = CalcJobBufferLayout(720, 20000);
  EXPECT_EQ(l.soften, 1474560u);
  EXPECT_EQ(l.stripRing, 7208960u);
  EXPECT_EQ(l.delayRing, 327680u);
  EXPECT_EQ(l.passBuf, 3670016u);
  EXPECT_EQ(l.swathImage, 83980800u);
  EXPECT_EQ(l.swathData, 18612224u);
  EXPECT_EQ(l.zeroLine, 18677760u);
  EXPECT_EQ(l.total, 227209728u);
}

TEST_F(JobBufferTest, AnExactMultipleOf64KiBStillGrowsByOne) {
  // w x 2 / 8 = 65536 exactly: the ZeroLine tail is K(65536) = 131072.
  const JobBufferLayout l = CalcJobBufferLayout(360, 262144);
  EXPECT_EQ(l.zeroLine - l.swathData, 131072u);
}

TEST_F(JobBufferTest, RegionsFollowEachOtherInOrder) {
  ASSERT_EQ(AllocJobBuffer(360, 360, 2000), 1);
  const JobBufferLayout l = CalcJobBufferLayout(360, 2000);
  EXPECT_EQ(GetJobBufferBytes(), l.total);
  std::vector<std::pair<const uint8_t*, uint64_t>> regions;
  regions.emplace_back(SoftenBuf, l.soften);
  for (auto* p : pSrc) regions.emplace_back(p, l.stripRing);
  for (auto* p : pDelayBuf) regions.emplace_back(p, l.delayRing);
  for (auto* p : PassBuf) regions.emplace_back(p, l.passBuf);
  regions.emplace_back(SwathImage, l.swathImage);
  for (auto* p : SwathData) regions.emplace_back(p, l.swathData);
  for (size_t i = 1; i < regions.size(); ++i) {
    EXPECT_EQ(regions[i].first, regions[i - 1].first + regions[i - 1].second) << "region " << i;
  }
  EXPECT_EQ(ZeroLine, SwathData[2] + l.swathData);
  EXPECT_EQ(ZeroLine + l.zeroLine, SoftenBuf + l.total);
  EXPECT_EQ(SwathDataSize, l.swathData);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gSwathQueue[i].ownbuf, SwathData[i]);
  // Zero-filled: the blank line compares equal to cleared rows over its whole length.
  for (uint64_t i = 0; i < l.zeroLine; i += 4093) ASSERT_EQ(ZeroLine[i], 0) << i;
  EXPECT_EQ(FreeJobBuffer(), 1);
  EXPECT_FALSE(HasJobBuffer());
  EXPECT_EQ(GetJobBufferBytes(), 0u);
  EXPECT_EQ(FreeJobBuffer(), 1);  // a second release does nothing
}

TEST_F(JobBufferTest, FailureLeavesNoBlock) {
  PlatSetAllocFailure(true);
  EXPECT_EQ(AllocJobBuffer(360, 360, 2000), 0);
  EXPECT_FALSE(HasJobBuffer());
  PlatSetAllocFailure(false);
  // A block whose sizes overflow 32 bits cannot be laid out.
  EXPECT_EQ(AllocJobBuffer(360, 11879, 700000), 0);
  EXPECT_FALSE(HasJobBuffer());
}

}  // namespace

TEST_F(JobBufferTest, QueueResetAfterFreeTouchesNoReleasedMemory) {
  ASSERT_EQ(AllocJobBuffer(360, 360, 2000), 1);
  EXPECT_EQ(gSwathQueue[0].ownbuf, SwathData[0]);
  FreeJobBuffer();
  for (const SwathSlot& slot : gSwathQueue) EXPECT_EQ(slot.ownbuf, nullptr);
  InitSwathQueue();  // would clear the released block without the reset above
}
