// Swath-output routines no job path calls: the decode-mode formatter, the
// channel trim, the byte-offset lookups, the older step formula and the
// queue's give-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "api/api.h"
#include "swath/swath.h"
#include "swath/swath_dormant.h"
#include "swath/swath_internal.h"

namespace {

class DecodeFormat : public ::testing::Test {
 protected:
  static constexpr uint32_t kBpl = 64;
  FormatMsg fm{};
  std::vector<uint8_t> bufs[6];
  std::vector<uint8_t> image;
  uint32_t start = 0, end = 0;

  void SetUp() override {
    UI_CurSetting = UISetupPara{};
    UI_CurSetting.VERSION = 400;
    UI_CurSetting.head[1].ingroup = 10;
    UI_CurSetting.head[1].outgroup = 30;
    UI_CurSetting.head[1].hori2vsd1 = 4;
    UI_CurSetting.x360_ralign[7] = -3;
    UI_CurSetting.x360_lalign[7] = 2;
    gJobProp = JobProp{};
    gJobProp.XDPI = 360;
    gJobProp.YDPI = 360;
    gJobProp.Width = 4 * kBpl;
    gJobProp.BytesPerLine = kBpl;
    gJobProp.Colors = 4;
    JobMode.XDPI = 720;  // VSD mode 1: the reverse starts take hori2vsd1
    JobMode.YDPI = 720;
    gPrintSliceNum = CalcPrintSliceNum(&gJobProp, &UI_CurSetting);
    MaxSwathSize = (gPrintSliceNum + 128) * SLICE_BYTES;
    InitFormatInfo(&gJobProp, &UI_CurSetting);
    fm = FormatInfo;
    gOffsetTableDirty.store(1);
    Lumo_BuildByteOffsetTable(&gJobProp, &UI_CurSetting);
    for (auto& b : bufs) b.assign(360 * kBpl, 0);
    image.assign(fm.MaxSwathSize, 0xEE);
  }
  void Run(uint8_t dir) {
    fm.dir = dir;
    Lumo_FormatProcessDecode(bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(),
                             bufs[4].data(), bufs[5].data(), image.data(), &fm, &start, &end);
  }
  uint32_t Fwd(uint8_t ch) { return GetChanOffset(ch, 360, L_TO_R, &UI_CurSetting); }
  uint32_t Rev(uint8_t ch) { return GetChanOffset(ch, 360, R_TO_L, &UI_CurSetting); }
};

// K prints on channels 6 (even) and 7: even pixel positions of a line go to
// channel 6 left to right, to channel 7 right to left, at slice p / 2 plus
// the nozzle row j.
TEST_F(DecodeFormat, SplitsPixelsBetweenTheTwoChannels) {
  bufs[0][3 * kBpl + 5] = 0xC4;  // pixel 20 value 3, pixel 22 value 1
  Run(L_TO_R);
  const uint32_t s = Fwd(6) + 10;
  EXPECT_EQ(image[s * 360 + 3], 1 << 6);
  EXPECT_EQ(image[s * 360 + 180 + 3], 1 << 6);
  EXPECT_EQ(image[(s + 1) * 360 + 3], 0);
  EXPECT_EQ(image[(s + 1) * 360 + 180 + 3], 1 << 6);
  EXPECT_EQ(start, std::min(Fwd(6), Fwd(7)) + 10);
  EXPECT_EQ(end, std::max(Fwd(6), Fwd(7)) + 10);
  EXPECT_EQ(std::count_if(image.begin(), image.end(), [](uint8_t v) { return v != 0; }), 3);

  Run(R_TO_L);
  const uint32_t r = Rev(7) - 10;
  EXPECT_EQ(image[r * 360 + 3], 1 << 7);
  EXPECT_EQ(image[(r - 1) * 360 + 180 + 3], 1 << 7);
  EXPECT_EQ(start, std::min(Fwd(6), Fwd(7)) + 10);

  bufs[0].assign(bufs[0].size(), 0);
  Run(L_TO_R);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
}

// A two-plane job (Y, M) has its planes in buffers 3 and 2: Y goes to its
// own channels 0 and 1, and the K buffer, which the job does not fill, is
// never placed.
TEST_F(DecodeFormat, FewerPlanesPlaceOnlyTheirOwnColours) {
  fm.colors = 2;
  std::fill(bufs[0].begin(), bufs[0].end(), 0xFF);
  bufs[3][3 * kBpl + 5] = 0xC0;  // Y pixel 20 value 3
  Run(L_TO_R);
  const uint32_t s = Fwd(0) + 10;
  EXPECT_EQ(image[s * 360 + 3], 1 << 0);
  EXPECT_EQ(image[s * 360 + 180 + 3], 1 << 0);
  EXPECT_EQ(std::count_if(image.begin(), image.end(), [](uint8_t v) { return v != 0; }), 2);
  EXPECT_EQ(start, std::min(Fwd(0), Fwd(1)) + 10);
}

// Five sections: K's first channel (6, the odd lines) prints sections 0, 2
// and 4, its second (7, the even lines) sections 1 and 3.
TEST_F(DecodeFormat, FiveSectionsAlternateTheChannels) {
  SwNum = 0;  // borders at 12, 24, 36, 48 bytes for colour 0
  bufs[0][1 * kBpl + 2] = 0xC0;   // line 1, section 0: channel 6, nozzle 0
  bufs[0][0 * kBpl + 2] = 0xC0;   // line 0, section 0: not channel 7's section
  bufs[0][0 * kBpl + 14] = 0x30;  // line 0, section 1: channel 7, nozzle 0
  bufs[0][1 * kBpl + 14] = 0xC0;  // line 1, section 1: not channel 6's section
  uint32_t hold[2];
  fm.dir = L_TO_R;
  Lumo_FormatProcessDecodeNew(bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(),
                              bufs[4].data(), bufs[5].data(), image.data(), &fm, &start, &end,
                              hold);
  EXPECT_EQ(image[(Fwd(6) + 8) * 360], 1 << 6);
  EXPECT_EQ(image[(Fwd(7) + 57) * 360], 1 << 7);
  EXPECT_EQ(image[(Fwd(6) + 8) * 360 + 180], 1 << 6);
  EXPECT_EQ(std::count_if(image.begin(), image.end(), [](uint8_t v) { return v != 0; }), 4);
  EXPECT_EQ(hold[0], Fwd(6) + 48);
  EXPECT_EQ(hold[1], Fwd(7) + 96);
  EXPECT_EQ(start, std::min(Fwd(6) + 8, Fwd(7) + 56));
  EXPECT_EQ(end, std::max(Fwd(6) + 8, Fwd(7) + 56));
}

// A right-to-left start mirrored past slice 0 would write before the image;
// those pixels are dropped.
TEST_F(DecodeFormat, PixelsOutsideTheImageAreDropped) {
  std::fill(bufs[3].begin(), bufs[3].end(), 0xFF);
  gPrintSliceNum = 40;  // reverse starts now lie far left of slice 0
  gOffsetTableDirty.store(1);
  Lumo_BuildByteOffsetTable(&gJobProp, &UI_CurSetting);
  fm.MaxSwathSize = 1000 * SLICE_BYTES;
  image.assign(fm.MaxSwathSize, 0);
  Run(R_TO_L);
  EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(DecodeFormat, TrimAndLookups) {
  // sel (hori2vsd1 at VSD mode 1) + ralign - C at 360 dpi.
  EXPECT_EQ(GetVsdMode(), 1);
  EXPECT_EQ(GetChanRevTrim(7, 360, &UI_CurSetting), 4 + -3 - 7);
  EXPECT_EQ(GetFwdByteOffsetAt(6, 5, 2), 360 * (Fwd(6) + 5) + 2);
  EXPECT_EQ(GetRevByteOffsetAt(6, 5, 2), 360 * (Rev(6) - 5) + 2);
  EXPECT_EQ(GetFwdByteOffsetAt(16, 5, 2), 2u);
  EXPECT_FALSE(IsValidColorChanList());
}

TEST(DormantStep, OlderFormulaAndJointWrite) {
  UISetupPara set{};
  set.vertch3 = 4800;
  EXPECT_EQ(CalcStep720Old(90, &set), 360u * 30000 / 4800);
  set.vertch3 = 0;
  EXPECT_EQ(CalcStep720Old(90, &set), 360u * 30000);
  SetStepAlignBoth(4321, &set);
  EXPECT_EQ(set.Step, 4321);
  EXPECT_EQ(set.vertch0, 4321);
}

TEST(DormantQueue, GiveBackStepsBackOnlyForTheLastSlot) {
  InitSwathQueue();
  SwathSlot* a = GetEmptySwath();
  SwathSlot* b = GetEmptySwath();
  ASSERT_EQ(QTail.load(), 2);
  GiveBackSwath(a);  // not the last one handed out
  EXPECT_EQ(QTail.load(), 2);
  SwathSlot other{};
  GiveBackSwath(&other);
  EXPECT_EQ(QTail.load(), 2);
  GiveBackSwath(b);
  EXPECT_EQ(QTail.load(), 1);
  EXPECT_EQ(GetEmptySwath(), b);
  // At QTail 0 the last slot handed out is slot 2, and the index wraps.
  SetSwathReady(a);
  FreeSwath(a);
  SwathSlot* c = GetEmptySwath();
  ASSERT_EQ(c, &gSwathQueue[2]);
  ASSERT_EQ(QTail.load(), 0);
  GiveBackSwath(c);
  EXPECT_EQ(QTail.load(), 2);
  InitSwathQueue();
  QSendEnable.store(0);
}

}  // namespace
