// Job-control routines no job path calls, and the guard that keeps the mask
// tools out of every accepted job.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/api_dormant.h"
#include "api/api_internal.h"
#include "api/support/api_fixture.h"
#include "pass/pass.h"
#include "pass/pass_dormant.h"

namespace {

using DormantApi = ApiTest;

// At 600 XDPI the four accepted heights get one pass per 180 lines of YDPI: 540 / 180 = 3, 720 /
// 180 = 4, 1080 / 180 = 6, 1440 / 180 = 8.
TEST_F(DormantApi, PassSelectionOf180RowMode) {
  UISetupPara set{};
  set.chantable[0] = 0x3F;
  struct Case {
    uint32_t ydpi;
    uint8_t n;
  };
  for (Case cs : {Case{540, 3}, Case{720, 4}, Case{1080, 6}, Case{1440, 8}}) {
    // Cleared every round, since the previous round leaves the mode at 1 and would satisfy the
    // check below by itself.
    gDecodeMode.store(0);
    gJobProp = JobProp{};
    gJobProp.XDPI = 600;
    gJobProp.YDPI = cs.ydpi;
    EXPECT_EQ(SelectPassNum180(&set), 1);
    EXPECT_EQ(gJobProp.Pass, cs.n);
    EXPECT_EQ(JobMode.PassNum, cs.n);
    EXPECT_EQ(gDecodeMode.load(), 1u);
    // Bits 3 to 5 are dropped from 0x3F in the first round; set is kept between rounds, so later
    // ones show that they stay clear.
    EXPECT_EQ(set.chantable[0] & 0x38, 0);
  }
  gDecodeMode.store(0);
  // 600 is not a multiple of 180: refused without a message box, and the 9 shows that Pass is left
  // alone.
  gJobProp.YDPI = 600;
  gJobProp.Pass = 9;
  EXPECT_EQ(SelectPassNum180(&set), 0);
  EXPECT_EQ(gJobProp.Pass, 9u);
  EXPECT_TRUE(Boxes().empty());
  // Here the height would do but XDPI does not, and this refusal does raise a box.
  gJobProp.XDPI = 360;
  gJobProp.YDPI = 720;
  EXPECT_EQ(SelectPassNum180(&set), 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].title, "Error");
  EXPECT_EQ(Boxes()[0].text, "Error: XDPI <720 !!!");
  EXPECT_EQ(gDecodeMode.load(), 0u);
}

TEST_F(DormantApi, SettingsBitsAndStripSplit) {
  EXPECT_EQ(GetNozzleRows180(), 180);
  EXPECT_EQ(GetHeadOffsetRows(), 0u);
  EXPECT_EQ(GetSettingWordBits(0xD123), 5);
  UISetupPara set{};
  set.chantable[0] = 0x2B;
  // The value lands in the top two bits and the low six are kept: 2 x 64 = 0x80, plus 0x2B gives
  // 0xAB.
  SetSoftenHighBits(&set, 2);
  EXPECT_EQ(set.chantable[0], 0xAB);
  set.VERSION = 400;
  UI_CurSetting.VERSION = 400;
  EXPECT_EQ(GetPassModeBits(&set), 5);
  // Only the global record changes while set.VERSION stays 400, so the board generation is read
  // from UI_CurSetting.
  UI_CurSetting.VERSION = 300;  // an old board always reads 4
  EXPECT_EQ(GetPassModeBits(&set), 4);
  set.chantable[6] = 0xF0;
  SetColorBarMode(&set, 3);
  EXPECT_EQ(set.chantable[6], 0xF3);
  gLinesPerStrip = 1080;
  uint32_t q = 9, r = 9;
  // The strip height is divided by the argument: 1080 = 7 x 154 + 2. A divisor of 0 returns 0 with
  // a quotient of 0.
  EXPECT_EQ(DivStripHeight(7, &q, &r), 1);
  EXPECT_EQ(q, 154u);
  EXPECT_EQ(r, 2u);
  EXPECT_EQ(DivStripHeight(0, &q, &r), 0);
  EXPECT_EQ(q, 0u);
}

// Every accepted job leaves Bits at 1, so the 2-in-1 conversion never runs
// and the pass%dmask tables stay as built.
TEST_F(DormantApi, AcceptedJobsNeverRewriteThePassMasks) {
  // The tables must be filled before the snapshot, which the byte comparison at the end relies on.
  BuildDormantMasks();
  std::vector<uint8_t> before;
  for (uint8_t* t : gPassMasks) before.insert(before.end(), t, t + PASS_MASK_ROWS * PASS_MASK_WIDTH);
  for (uint32_t xdpi : {360u, 540u, 720u})
    for (uint32_t ydpi : {360u, 720u, 1080u}) {
      ASSERT_TRUE(StartOfflineJob(MakeJob(xdpi, ydpi, 2000, 4))) << xdpi << " " << ydpi;
      EXPECT_EQ(gJobProp.Bits, 1u);
      // Buffer and active flag are released by hand, so each combination starts without the
      // previous job's state.
      FreeJobBuffer();
      gJobActive.store(0);
    }
  std::vector<uint8_t> after;
  for (uint8_t* t : gPassMasks) after.insert(after.end(), t, t + PASS_MASK_ROWS * PASS_MASK_WIDTH);
  EXPECT_EQ(before, after);
}

}  // namespace
