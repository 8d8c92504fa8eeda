#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <memory>
#include <random>

#include "support/queue_rig.h"

using swathtest::FakeTx;
using swathtest::QueueRig;
using swathtest::SentSwath;
using swathtest::EndJob;

namespace {

// ---- Positions, slices and data start, one row per XDPI class ----

struct PosCase {
  uint32_t xdpi, s, e, slices;
  uint8_t dir;
  uint32_t pstart, pend, swathSlices, dataStart;
};

TEST(SwathPositions, WorkedRangesForEveryXdpiClass) {
  const PosCase cases[] = {
      {360, 1000, 3000, 4000, L_TO_R, 498, 1502, 2010, 996},
      {360, 1000, 3000, 4000, R_TO_L, 1500, 468, 2066, 1000},
      {270, 96, 400, 4000, L_TO_R, 62, 274, 319, 93},     // f 1.5, Pend to 16 then even
      {225, 30, 90, 1000, R_TO_L, 60, 0, 91, 910},        // f 1.5 mirrored, Pend clamps
      {360, 50, 3000, 4000, R_TO_L, 1500, 0, 3002, 1000},  // s below 64: Pend 0
      {540, 300, 900, 4000, L_TO_R, 98, 302, 615, 294},
      {720, 400, 1200, 2000, R_TO_L, 300, 68, 932, 800},
      {1080, 600, 1200, 5000, L_TO_R, 98, 202, 630, 588},
      {1200, 800, 800, 5000, L_TO_R, 98, 102, 40, 784},
      {2160, 1200, 2400, 5000, R_TO_L, 200, 68, 1596, 2600},
      {2880, 0, 160, 100, L_TO_R, 0, 12, 208, 0},         // v 0 is not stepped back
      {500, 10, 20, 100, L_TO_R, 4, 12, 18, 8},           // unknown XDPI counts as 2
      {360, 0, 200, 100, L_TO_R, 0, 100, 202, 0},         // at the swath width: no step out
  };
  for (const PosCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "xdpi " << c.xdpi << " dir " << int(c.dir) << " s "
                                    << c.s << " e " << c.e);
    const uint32_t ps = CalcPstart(c.xdpi, c.s, c.e, c.slices, c.dir);
    const uint32_t pe = CalcPend(c.xdpi, c.s, c.e, c.slices, c.dir);
    EXPECT_EQ(ps, c.pstart);
    EXPECT_EQ(pe, c.pend);
    EXPECT_EQ(CalcSwathSlices(c.xdpi, ps, pe), c.swathSlices);
    EXPECT_EQ(GetDataStartSlice(c.xdpi, ps, c.slices, c.dir), c.dataStart);
    EXPECT_EQ(ps % 2, 0u);
    EXPECT_EQ(pe % 2, 0u);
  }
  EXPECT_EQ(CalcSwathSlices(360, 700, 700), 0u);
}

// Window [first, last) that BuildSwath copies for the range, rounded as
// the pipeline step does.
void CopiedWindow(uint32_t xdpi, uint32_t start, uint32_t end, uint32_t slices, uint8_t dir,
                  int64_t& first, int64_t& last) {
  const uint32_t s = start & ~0xFu, e = (end + 16) & ~0xFu;
  const uint32_t ps = CalcPstart(xdpi, s, e, slices, dir);
  const uint32_t pe = CalcPend(xdpi, s, e, slices, dir);
  first = int32_t(GetDataStartSlice(xdpi, ps, slices, dir));
  last = first + CalcSwathSlices(xdpi, ps, pe);
}

// ---- Fitting a left-to-right swath's used range ----

// At 225/270 dpi Pend's rounding to 16 positions can end the window up to 7
// slices short of the last inked column (end .. end + 3); the fitted end is
// one group further, and ranges whose window already holds it keep theirs.
TEST(ForwardFit, WorkedRanges) {
  const struct {
    uint32_t xdpi, start, end, slices, fitEnd;
    int64_t last, fitLast;  // window end before and after the fit
  } cases[] = {
      {270, 0, 31, 4000, 47, 28, 52},        // ink to 34: 7 slices short
      {225, 100, 265, 4000, 287, 268, 292},  // ink to 268: 1 short
      {270, 1000, 3001, 4000, 3023, 3004, 3028},
      {270, 96, 390, 4000, 390, 412, 412},   // rounds to 96..400: Pstart 62, Pend 274
      {270, 0, 24, 4000, 24, 28, 28},        // ink to 27 fits
      {270, 0, 31, 48, 47, 28, 52},          // one group more still within the width
      {270, 0, 31, 40, 31, 28, 28},          // never past the swath width
      {360, 0, 31, 4000, 31, 38, 38},        // whole slices per position: always fits
      {270, 0, 0, 4000, 0, 0, 0},            // an empty swath stays empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "xdpi " << c.xdpi << " range " << c.start << ".." << c.end
                                    << " slices " << c.slices);
    uint32_t s = c.start, e = c.end;
    int64_t first, last;
    if (c.end != 0) {
      CopiedWindow(c.xdpi, s, e, c.slices, L_TO_R, first, last);
      EXPECT_EQ(last, c.last);
    }
    FitForwardUsedRange(c.xdpi, c.slices, &s, &e);
    EXPECT_EQ(s, c.start);
    EXPECT_EQ(e, c.fitEnd);
    if (c.end == 0) continue;
    int64_t fitFirst;
    CopiedWindow(c.xdpi, s, e, c.slices, L_TO_R, fitFirst, last);
    EXPECT_EQ(last, c.fitLast);
    EXPECT_EQ(fitFirst, first);  // Pstart and the data start stay
  }
}

// Every XDPI class: the fitted window holds start .. end + 3, the start is
// never moved, a widened end needs its group, and only the 1.5-slice
// classes ever widen.
TEST(ForwardFit, WindowHoldsTheLastColumnAtEveryXdpi) {
  std::mt19937 rng(11);
  const uint32_t slices = 4000;
  for (uint32_t xdpi : {225u, 270u, 300u, 360u, 450u, 540u, 600u, 720u, 900u, 1080u, 1200u,
                        1440u, 1800u, 2160u, 2400u, 2880u, 500u}) {
    uint32_t widened = 0;
    for (int round = 0; round < 2000; ++round) {
      const uint32_t start = rng() % 2000;
      const uint32_t end = start + rng() % 1900;
      SCOPED_TRACE(testing::Message() << "xdpi " << xdpi << " range " << start << ".." << end);
      uint32_t s = start, e = end;
      FitForwardUsedRange(xdpi, slices, &s, &e);
      int64_t first, last;
      CopiedWindow(xdpi, s, e, slices, L_TO_R, first, last);
      ASSERT_EQ(s, start);
      ASSERT_LE(first, int64_t(start));
      ASSERT_GT(last, int64_t(end) + 3);
      ASSERT_GE(e, end);
      if (((e + 16) & ~0xFu) != ((end + 16) & ~0xFu)) {
        ++widened;
        int64_t f2, l2;
        CopiedWindow(xdpi, s, e - 16, slices, L_TO_R, f2, l2);
        EXPECT_LE(l2, int64_t(end) + 3);
      } else {
        ASSERT_EQ(e, end);
      }
    }
    if (xdpi == 225 || xdpi == 270) {
      EXPECT_GT(widened, 100u) << "xdpi " << xdpi;
    } else {
      EXPECT_EQ(widened, 0u) << "xdpi " << xdpi;
    }
  }
}

// ---- Fitting a right-to-left swath's used range ----

// Head settings for the reverse fit: the job's XDPI, the swath width, and
// every channel's reverse alignment and trims.
class ReverseFit : public testing::Test {
 protected:
  UISetupPara savedSet{};
  uint32_t savedSlices = 0;
  void SetUp() override {
    savedSet = UI_CurSetting;
    savedSlices = gPrintSliceNum;
    UI_CurSetting = UISetupPara{};
    gPrintSliceNum = 4000;
  }
  void TearDown() override {
    UI_CurSetting = savedSet;
    gPrintSliceNum = savedSlices;
  }
  static void SetReverseAlign(uint32_t xdpi, uint8_t v) {
    auto& h = UI_CurSetting.head[GetXdpiIndex(xdpi)];
    h.vsd4 = h.vsd3 = h.hori2vsd1 = h.hori2vsd2 = v;
  }
  // Mirrored slices of forward slices start..end+3 over all channels: the
  // most the formatter's range can stand for.
  static void MirroredSpan(uint32_t xdpi, uint32_t start, uint32_t end, int64_t& lo, int64_t& hi) {
    lo = INT64_MAX;
    hi = INT64_MIN;
    for (uint8_t ch = 0; ch < 8; ++ch) {
      const int64_t fwd = GetChanOffset(ch, xdpi, L_TO_R, &UI_CurSetting);
      const int64_t rev = int32_t(GetChanOffset(ch, xdpi, R_TO_L, &UI_CurSetting));
      lo = std::min(lo, rev - (int64_t(end) + 3 - fwd));
      hi = std::max(hi, rev - (int64_t(start) - fwd));
    }
    lo = std::max<int64_t>(lo, 0);
  }
  static void Window(uint32_t xdpi, uint32_t start, uint32_t end, int64_t& first, int64_t& last) {
    CopiedWindow(xdpi, start, end, gPrintSliceNum, R_TO_L, first, last);
  }
};

TEST_F(ReverseFit, WorkedRangesAt360Dpi) {
  const struct {
    uint8_t align;
    uint32_t start, end, fitStart, fitEnd;
  } cases[] = {
      {0, 1000, 2980, 1000, 2980},   // mirror shift -7: 2992 covers the last column
      {0, 1000, 2985, 1000, 3007},   // 2992 rounded, the last column needs 2995
      {0, 1000, 0, 1000, 0},         // an empty swath stays empty
      {100, 1000, 2980, 960, 2980},  // shift 93 reaches 3093, past the overrun
      {39, 1000, 2980, 1000, 2980},  // shift 32 stays inside the overrun
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "align " << int(c.align) << " range " << c.start << ".."
                                    << c.end);
    SetReverseAlign(360, c.align);
    uint32_t s = c.start, e = c.end;
    FitReverseUsedRange(360, gPrintSliceNum, &s, &e);
    EXPECT_EQ(s, c.fitStart);
    EXPECT_EQ(e, c.fitEnd);
  }
}

// Every XDPI class that prints, with random trims and alignment values: the
// fitted window holds every mirrored slice, a range that fits is left
// alone, and a widened one is widened by no more than it needs.
TEST_F(ReverseFit, WindowHoldsEveryMirroredSliceAtEveryXdpi) {
  std::mt19937 rng(7);
  uint32_t widenedStart = 0, widenedEnd = 0;
  for (uint32_t xdpi : {225u, 270u, 300u, 360u, 450u, 540u, 600u, 720u, 500u}) {
    for (int round = 0; round < 300; ++round) {
      for (int i = 0; i < 8; ++i) {
        UI_CurSetting.x360_lalign[i] = UI_CurSetting.x720_lalign[i] = int8_t(int(rng() % 81) - 40);
        UI_CurSetting.x360_ralign[i] = UI_CurSetting.x720_ralign[i] = int8_t(int(rng() % 81) - 40);
      }
      SetReverseAlign(xdpi, uint8_t(rng() % 256));
      auto& h = UI_CurSetting.head[GetXdpiIndex(xdpi)];
      h.ingroup = uint8_t(rng() % 40);
      h.outgroup = uint8_t(rng() % 80);
      // The formatter's range starts at a channel's forward X start or later.
      uint32_t fwdMin = UINT32_MAX;
      for (uint8_t ch = 0; ch < 8; ++ch)
        fwdMin = std::min(fwdMin, GetChanOffset(ch, xdpi, L_TO_R, &UI_CurSetting));
      const uint32_t start = fwdMin + rng() % 1500;
      const uint32_t end = start + rng() % 1500;
      SCOPED_TRACE(testing::Message() << "xdpi " << xdpi << " range " << start << ".." << end);
      int64_t lo, hi, first, last;
      MirroredSpan(xdpi, start, end, lo, hi);
      uint32_t s = start, e = end;
      FitReverseUsedRange(xdpi, gPrintSliceNum, &s, &e);
      Window(xdpi, s, e, first, last);
      ASSERT_LE(first, lo);
      ASSERT_GT(last, hi);
      ASSERT_LE(s, start);
      ASSERT_GE(e, end);
      // One group less on a widened side would not do.
      if ((s & ~0xFu) != (start & ~0xFu)) {
        ++widenedStart;
        int64_t f2, l2;
        Window(xdpi, s + 16, e, f2, l2);
        EXPECT_LE(l2, hi);
      }
      if (((e + 16) & ~0xFu) != ((end + 16) & ~0xFu)) {
        ++widenedEnd;
        int64_t f2, l2;
        Window(xdpi, s, e - 16, f2, l2);
        EXPECT_GT(f2, lo);
      }
    }
  }
  // Both ends were reached in the sweep.
  EXPECT_GT(widenedStart, 100u);
  EXPECT_GT(widenedEnd, 100u);
}

// ---- Feed step and its calibration ----

struct StepRig {
  PassInfo info{};
  UISetupPara set{};
  StepRig() {
    set.vertch0 = 100;
    set.vertch1 = 201;
    set.vertch2 = 302;
    set.vertch3 = 403;
    set.vertch4 = 504;
    set.vertch5 = 605;
    set.vertch6 = 706;
    set.vertch7 = 807;
    set.Step = 908;
  }
};

TEST(SwathStep, WorkedStepAndShiftdot) {
  PassInfo info{};
  info.PassNum = 4;
  info.dots = 90;
  info.Dpi = 720;
  UISetupPara set{};
  set.vertch3 = 4800;
  EXPECT_EQ(CalcFeed2880(&info), 360u);
  EXPECT_EQ(CalcStep(&info, &set), 2689u);  // 2689.5 truncated
  set.vertch3 = 0;                          // a stored 0 divides by 1
  EXPECT_EQ(GetStepAlignPara(4, &set), 1);
  EXPECT_EQ(CalcStep(&info, &set), 360u * 35860u);
}

TEST(SwathStep, CalibrationFieldPerPassCount) {
  StepRig r;
  const struct {
    uint8_t passes;
    uint16_t want;
  } cases[] = {{2, 201}, {3, 302}, {4, 403}, {6, 504}, {8, 605},
               {12, 504}, {16, 605}, {1, 504}, {5, 504}, {64, 504}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetStepAlignPara(c.passes, &r.set), c.want) << int(c.passes) << " passes";
    r.info.PassNum = c.passes;
    EXPECT_EQ(GetCurStepAlignPara(&r.info, &r.set), c.want);
  }
}

// A live update takes effect at every pass count, 1, 12, 16 and odd counts
// included, and changes no other calibration field.
TEST(SwathStep, LiveUpdateChangesTheNextStepAtEveryPassCount) {
  const PassInfo saved = gPassInfo;
  for (uint8_t passes : {1, 2, 3, 4, 6, 8, 12, 16, 5, 64}) {
    StepRig r;
    r.info.PassNum = passes;
    r.info.dots = 90;
    r.info.Dpi = 720;
    gPassInfo.PassNum = passes;
    const uint32_t before = CalcStep(&r.info, &r.set);
    const UISetupPara old = r.set;
    Lumo_DynUpdateStepAlignPara(4800, &r.set);
    EXPECT_EQ(GetStepAlignPara(passes, &r.set), 4800) << int(passes) << " passes";
    EXPECT_EQ(CalcStep(&r.info, &r.set), 2689u) << int(passes) << " passes";
    EXPECT_NE(before, 2689u);
    int changed = 0;
    for (auto m : {&UISetupPara::vertch0, &UISetupPara::vertch1, &UISetupPara::vertch2,
                   &UISetupPara::vertch3, &UISetupPara::vertch4, &UISetupPara::vertch5,
                   &UISetupPara::vertch6, &UISetupPara::vertch7, &UISetupPara::Step}) {
      if (r.set.*m != old.*m) ++changed;
    }
    EXPECT_EQ(changed, 1) << int(passes) << " passes";
  }
  gPassInfo = saved;
}

// ---- Direction ----

TEST(SwathDir, AlternatesPerPassOnlyWhenPrintingBothWays) {
  UISetupPara set{};
  set.Dir = UI_Value_BIDIR;
  const uint8_t want[] = {0, 1, 0, 1, 0, 1};
  for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(GetSwathDir(n, &set, 1), want[n]) << n;
  EXPECT_EQ(GetSwathDir(6, &set, 0), 1);  // no toggle: unchanged
  EXPECT_EQ(GetSwathDir(0, &set, 1), 0);  // swath 0 starts left to right again
  set.Dir = 0;
  for (uint32_t n = 0; n < 4; ++n) EXPECT_EQ(GetSwathDir(n, &set, 1), L_TO_R) << n;
}

// ---- Header totals ----

TEST(SwathTotals, AreaAndLengthAfterThousandPasses) {
  ASSERT_EQ(GetNozzleYDPI(), 360u) << "the head's nozzle pitch is 360 dpi";
  const PassInfo saved = gPassInfo;
  gIntake.SrcXDPI = 720;
  gIntake.SrcWidth = 14400;
  gPassInfo.softendots = 90;
  EXPECT_EQ(GetSwathArea(1000), 322u);   // 5000 square inches
  EXPECT_EQ(GetSwathLength(1000), 63u);  // 250 inches
  EXPECT_EQ(GetSwathArea(0), 0u);
  EXPECT_EQ(GetSwathLength(0), 0u);
  gIntake.SrcXDPI = 0;  // no job: no division by zero
  EXPECT_EQ(GetSwathArea(1000), 0u);
  gIntake.SrcWidth = 0;
  gPassInfo = saved;
}

// ---- BuildSwath ----

constexpr uint32_t SLICES = 4000;
constexpr uint32_t SLOT_BYTES = 1u << 20;

class BuildSwathTest : public testing::Test {
 protected:
  std::unique_ptr<QueueRig> rig;
  std::vector<uint8_t> image;
  PassInfo savedInfo{};

  void SetUp() override {
    rig = std::make_unique<QueueRig>(SLOT_BYTES);
    ASSERT_TRUE(swathtest::JobControlReady()) << "the slot wait or the head getters fail";
    rig->StaleBuffers();
    image.resize((SLICES + 200) * SLICE_BYTES);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + i / SLICE_BYTES);
    savedInfo = gPassInfo;
    swathtest::SetUpBuilderJob();
  }
  void TearDown() override {
    swathtest::ClearBuilderJob(savedInfo);
    rig.reset();
  }
  int32_t Build(uint8_t dir, uint32_t s, uint32_t e, uint32_t step = 2689) {
    return BuildSwath(image.data(), dir, s, e, SLICES, step, 2, 0, 0, 0, 0);
  }
  void ExpectImageData(const SwathSlot* s, uint32_t ds, uint32_t len) {
    ASSERT_EQ(s->data, s->ownbuf);
    ASSERT_EQ(0, std::memcmp(s->ownbuf, image.data() + size_t(ds) * SLICE_BYTES, len));
    for (uint32_t i = len; i < s->Len; ++i) ASSERT_EQ(s->ownbuf[i], 0) << "pad byte " << i;
  }
};

TEST_F(BuildSwathTest, LeftToRightSwathIsHeldWithItsFields) {
  ASSERT_EQ(Build(L_TO_R, 1000, 3000), 1);
  const SwathSlot* s = GetHeldSwath();
  ASSERT_EQ(s, &gSwathQueue[0]);
  EXPECT_EQ(s->Pstart, 498u);
  EXPECT_EQ(s->Pend, 1502u);
  EXPECT_EQ(s->NextHeadPos, 1502u);
  EXPECT_EQ(s->Len, 723840u);  // 723600 copied, to the next multiple of 320
  ExpectImageData(s, 996, 723600);
  EXPECT_EQ(s->STEP, 2689);
  EXPECT_EQ(s->shiftdot, 360);
  EXPECT_EQ(s->dir, L_TO_R);
  EXPECT_EQ(s->SwathMode, 0);
  EXPECT_EQ(s->HoldCode, 0);
  EXPECT_NE(s->state.load(), SWATH_SLOT_READY);  // invisible to the Tx thread
  EXPECT_EQ(GetReadySwath(), nullptr);
  EXPECT_EQ(SwNum, 1u);
}

TEST_F(BuildSwathTest, RightToLeftSwathCopiesTheMirroredRange) {
  ASSERT_EQ(Build(R_TO_L, 1000, 3000), 1);
  const SwathSlot* s = GetHeldSwath();
  EXPECT_EQ(s->Pstart, 1500u);
  EXPECT_EQ(s->Pend, 468u);
  EXPECT_EQ(s->Len, 744000u);  // 2066 slices = 743760 bytes, rounded to 320
  ExpectImageData(s, 1000, 743760);
  EXPECT_EQ(s->dir, R_TO_L);
}

TEST_F(BuildSwathTest, LengthRoundingTable) {
  const struct {
    uint32_t xdpi, s, e, copied, len;
  } cases[] = {
      {360, 98, 98, 2160, 2240},      // the smallest swath: 6 slices
      {1200, 800, 800, 14400, 14400},  // already a multiple of 320
      {270, 96, 400, 319 * 360, 114880},
  };
  for (const auto& c : cases) {
    ResetSwathBuild();
    InitSwathQueue();
    rig->StaleBuffers();
    gJobProp.XDPI = c.xdpi;
    ASSERT_EQ(Build(L_TO_R, c.s, c.e), 1);
    const SwathSlot* s = GetHeldSwath();
    EXPECT_EQ(s->Len, c.len) << c.xdpi;
    const uint32_t ds = GetDataStartSlice(c.xdpi, s->Pstart, SLICES, L_TO_R);
    ExpectImageData(s, ds, c.copied);
  }
}

TEST_F(BuildSwathTest, NoShiftdotWhenStepIsZero) {
  ASSERT_EQ(Build(L_TO_R, 1000, 3000, 0x10000), 1);  // low 16 bits of STEP are 0
  EXPECT_EQ(GetHeldSwath()->STEP, 0);
  EXPECT_EQ(GetHeldSwath()->shiftdot, 0);
}

TEST_F(BuildSwathTest, HoldFireWindows) {
  struct Case {
    uint8_t dir;
    uint32_t holds[8];
    uint16_t want[16];
    uint16_t mode, code;
  } cases[] = {
      // Pstart 498, Pend 1502: 600 and 1501 inside; Pstart and Pend themselves are not.
      {L_TO_R, {600, 498, 1502, 1501, 0, 0, 0, 0},
       {103, 135, 0, 0, 0, 0, 1004, 1036, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 6},
      {L_TO_R, {498, 0, 0, 0, 0, 0, 0, 0}, {}, 8, 6},
      {L_TO_R, {0, 0, 0, 0, 0, 0, 0, 2000}, {}, 8, 6},
      {L_TO_R, {}, {}, 0, 0},
      // Pstart 1500, Pend 468.
      {R_TO_L, {1000, 1600, 469, 0, 0, 0, 0, 0},
       {501, 533, 0, 0, 1032, 1064, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 6},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    ResetSwathBuild();
    InitSwathQueue();
    SetSwathHoldStarts(c.holds);
    ASSERT_EQ(Build(c.dir, 1000, 3000), 1);
    const SwathSlot* s = GetHeldSwath();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s->Hold[i], c.want[i]) << "hold word " << i;
    EXPECT_EQ(s->SwathMode, c.mode);
    EXPECT_EQ(s->HoldCode, c.code);
  }
}

TEST_F(BuildSwathTest, HighSpeedModesOf720DpiJobs) {
  gIntake.SrcXDPI = 720;
  ASSERT_EQ(GetPassMode(), 1) << "a 720 dpi job runs in the high-speed pass mode";
  FakeTx tx;
  tx.Start();
  // Both ways: mode by direction.
  UI_CurSetting.Dir = UI_Value_BIDIR;
  ASSERT_EQ(Build(L_TO_R, 1000, 3000), 1);
  EXPECT_EQ(GetHeldSwath()->SwathMode, 1);
  ASSERT_EQ(Build(R_TO_L, 1000, 3000), 1);
  EXPECT_EQ(GetHeldSwath()->SwathMode, 2);
  const uint32_t oneHold[8] = {1000}, noHolds[8] = {};
  SetSwathHoldStarts(oneHold);
  ASSERT_EQ(Build(R_TO_L, 1000, 3000), 1);
  EXPECT_EQ(GetHeldSwath()->SwathMode, 2 | 8);
  SetSwathHoldStarts(noHolds);
  // One way: mode by the swath's number, before it is counted.
  UI_CurSetting.Dir = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t number = SwNum;
    ASSERT_EQ(Build(L_TO_R, 1000, 3000), 1);
    EXPECT_EQ(GetHeldSwath()->SwathMode, number % 2 == 1 ? 2 : 1) << "swath " << number;
  }
  EndJob();
  tx.Stop();
}

struct NextPosCase {
  uint8_t bidir;
  uint8_t heldDir;
  uint32_t heldS, heldE;
  uint8_t newDir;
  uint32_t newS, newE;
  uint32_t want;
};

TEST_F(BuildSwathTest, HeldSwathCarriesNextHeadPosition) {
  const NextPosCase cases[] = {
      // Held L_TO_R Pend 1502, new R_TO_L Pstart 1400: the larger.
      {1, L_TO_R, 1000, 3000, R_TO_L, 1000, 2797, 1502},
      // Held R_TO_L Pend 468, new L_TO_R Pstart 498: the smaller.
      {1, R_TO_L, 1000, 3000, L_TO_R, 1000, 3000, 468},
      // One way: the new Pstart.
      {0, L_TO_R, 1000, 3000, L_TO_R, 2000, 3000, 998},
  };
  for (const NextPosCase& c : cases) {
    ResetSwathBuild();
    InitSwathQueue();
    UI_CurSetting.Dir = c.bidir ? UI_Value_BIDIR : 0;
    ASSERT_EQ(Build(c.heldDir, c.heldS, c.heldE), 1);
    SwathSlot* held = GetHeldSwath();
    ASSERT_EQ(Build(c.newDir, c.newS, c.newE), 1);
    EXPECT_EQ(held->state.load(), SWATH_SLOT_READY);
    EXPECT_EQ(held->NextHeadPos, c.want);
    EXPECT_EQ(GetReadySwath(), held);  // two out: sending starts
    EXPECT_NE(GetHeldSwath(), held);
  }
}

// Two empty passes of STEP 20000 between two data passes: the first data
// swath goes at the first empty pass with its own Pend as next position,
// then two data-less swaths 32767 + 7233 before the second data swath.
TEST_F(BuildSwathTest, EmptyPassesFeedInChunksBeforeTheNextDataSwath) {
  rig->DirtySlotFields();
  FakeTx tx;
  tx.Start();
  ASSERT_EQ(Build(L_TO_R, 1000, 3000), 1);
  ASSERT_EQ(Build(L_TO_R, 0, 0, 20000), 1);
  EXPECT_EQ(GetHeldSwath(), nullptr);
  ASSERT_EQ(Build(L_TO_R, 0, 0, 20000), 1);
  EXPECT_EQ(gEmptySwathCount, 2u);
  EXPECT_EQ(gEmptyFeed, 40000u);
  ASSERT_EQ(Build(L_TO_R, 2000, 3000), 1);
  EXPECT_EQ(gEmptyFeed, 0u);
  EXPECT_EQ(gEmptySwathCount, 0u);
  EXPECT_EQ(SwNum, 4u);
  EndJob();
  tx.Stop();

  ASSERT_EQ(tx.sent.size(), 4u);
  EXPECT_EQ(tx.sent[0].Len, 723840u);
  EXPECT_EQ(tx.sent[0].NextHeadPos, 1502u);
  for (int i : {1, 2}) {
    const SentSwath& d = tx.sent[i];
    EXPECT_EQ(d.STEP, i == 1 ? 32767 : 7233);
    EXPECT_EQ(d.Len, 0u);
    EXPECT_EQ(d.shiftdot, 0);
    // Nothing of the slot's previous use goes to the board.
    EXPECT_EQ(d.Pstart, 0u);
    EXPECT_EQ(d.Pend, 0u);
    EXPECT_EQ(d.NextHeadPos, 0u);
    EXPECT_EQ(d.dir, L_TO_R);
    EXPECT_EQ(d.SwathMode, 0);
    EXPECT_EQ(d.HoldCode, 0);
    for (uint16_t h : d.Hold) EXPECT_EQ(h, 0);
    EXPECT_TRUE(d.dataIsOwnBuf);
  }
  EXPECT_EQ(tx.sent[3].Pstart, 998u);
  EXPECT_EQ(tx.sent[3].NextHeadPos, 0u);
}

// The job's only data swath is followed by empty passes to the end: it is
// released alone before the flush, and the job end must still send it.
TEST_F(BuildSwathTest, LoneDataSwathBeforeEmptyPassesIsSentAtJobEnd) {
  FakeTx tx;
  tx.Start();
  ASSERT_EQ(Build(L_TO_R, 1000, 3000), 1);
  ASSERT_EQ(Build(L_TO_R, 0, 0, 20000), 1);
  EXPECT_EQ(QSendEnable.load(), 0u);  // lone ready swath, no flush yet
  EXPECT_EQ(GetReadySwath(), nullptr);
  // Should the job end wait for good, the link's end lets the test finish.
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 2000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gNetLink.PrintEndFlag.store(1);
  });
  EndJob();
  done.store(true);
  watchdog.join();
  gNetLink.PrintEndFlag.store(0);
  tx.Stop();
  ASSERT_EQ(tx.sent.size(), 1u);
  EXPECT_EQ(tx.sent[0].NextHeadPos, 1502u);
  EXPECT_EQ(gEmptyFeed, 20000u);  // feed after the last data swath is not sent
}

// A right-to-left swath whose start lies right of the image's first
// mirrored slice: the slices before the image are sent blank.
TEST_F(BuildSwathTest, RightToLeftSwathStartingBeyondTheImage) {
  const uint32_t slices = 1001;
  const uint32_t ps = CalcPstart(360, 900, 1001, slices, R_TO_L);  // (1002 / 2) + 1 -> 502
  ASSERT_EQ(ps, 502u);
  ASSERT_EQ(BuildSwath(image.data(), R_TO_L, 900, 1001, slices, 2689, 2, 0, 0, 0, 0), 1);
  const SwathSlot* s = GetHeldSwath();
  const uint32_t len = CalcSwathSlices(360, s->Pstart, s->Pend) * SLICE_BYTES;
  const uint32_t lead = 2 * ps - slices;  // 3 slices right of the image
  for (uint32_t i = 0; i < lead * SLICE_BYTES; ++i) ASSERT_EQ(s->ownbuf[i], 0) << i;
  ASSERT_EQ(0, std::memcmp(s->ownbuf + lead * SLICE_BYTES, image.data(), len - lead * SLICE_BYTES));
}

TEST_F(BuildSwathTest, UncountedEmptyPassDoesNothing) {
  ASSERT_EQ(Build(L_TO_R, 1000, 3000), 1);
  ASSERT_EQ(BuildSwath(image.data(), L_TO_R, 0, 0, SLICES, 20000, 0, 0, 0, 0, 0), 1);
  EXPECT_NE(GetHeldSwath(), nullptr);
  EXPECT_EQ(gEmptyFeed, 0u);
  EXPECT_EQ(SwNum, 1u);
}

TEST_F(BuildSwathTest, DirectionsAlternateOverAJobWithEmptyPasses) {
  UI_CurSetting.Dir = UI_Value_BIDIR;
  FakeTx tx;
  tx.Start();
  const bool inked[] = {true, true, false, true, true, true, false, false, true};
  std::vector<uint8_t> dataDirs;
  for (size_t p = 0; p < std::size(inked); ++p) {
    const uint8_t dir = GetSwathDir(SwNum, &UI_CurSetting, 1);
    EXPECT_EQ(dir, p % 2) << "pass " << p;
    if (inked[p]) dataDirs.push_back(dir);
    ASSERT_EQ(Build(dir, inked[p] ? 1000 : 0, inked[p] ? 3000 : 0), 1);
  }
  EndJob();
  tx.Stop();
  std::vector<uint8_t> sentDirs;
  for (const SentSwath& s : tx.sent) {
    if (s.Len != 0) sentDirs.push_back(s.dir);
  }
  EXPECT_EQ(sentDirs, dataDirs);
}

TEST_F(BuildSwathTest, NoSlotKeepsTheHeldSwathAndTheCount) {
  ASSERT_EQ(Build(L_TO_R, 1000, 3000), 1);
  SwathSlot* held = GetHeldSwath();
  gAbortFlag.store(1);
  EXPECT_EQ(Build(L_TO_R, 1000, 3000), 0);
  EXPECT_EQ(GetHeldSwath(), held);
  EXPECT_EQ(SwNum, 1u);
  EXPECT_NE(held->state.load(), SWATH_SLOT_READY);
  gAbortFlag.store(0);
}

// The board stops the job after the first data-less swath: the feed still
// owed stays in gEmptyFeed, the part already sent does not.
TEST_F(BuildSwathTest, InterruptedEmptyFeedKeepsOnlyTheUnsentPart) {
  FakeTx tx;
  tx.onSent = [](const SentSwath& s) {
    if (s.Len == 0) gNetLink.PrintStopFlag.store(1);
  };
  tx.Start();
  ASSERT_EQ(Build(L_TO_R, 1000, 3000), 1);
  ASSERT_EQ(Build(L_TO_R, 0, 0, 20000), 1);
  ASSERT_EQ(Build(L_TO_R, 0, 0, 20000), 1);
  EXPECT_EQ(Build(L_TO_R, 2000, 3000), 0);
  tx.Stop();
  EXPECT_EQ(gEmptyFeed, 7233u);
  ASSERT_EQ(tx.sent.size(), 2u);
  EXPECT_EQ(tx.sent[1].STEP, 32767);
  gNetLink.PrintStopFlag.store(0);
}

}  // namespace
