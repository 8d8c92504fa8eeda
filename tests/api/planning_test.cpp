// Job record adjustment and print-mode planning.
#include "api/support/api_fixture.h"

#include "link/link_internal.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

using PlanningTest = ApiTest;

// The first row is the caller's record, the second what AdjustJobRecord must leave in gIntake and
// in the record.
struct AdjustCase {
  uint32_t xdpi, ydpi, width, bytesPerLine;
  uint32_t oneBit, srcLineBytes, widenedWidth, widenedBytes, pass;
};

TEST_F(PlanningTest, AdjustsTheRecord) {
  // The width grows by the margin, and the bytes are a quarter of it rounded up to a multiple of
  // 8: 1000 + 576 = 1576 dots, 394 bytes, stored as 400. The pass count is YDPI / 360, so 1080
  // gives 3.
  const AdjustCase cases[] = {
      // 2-bit: ratio 2.
      {360, 720, 1000, 250, 0, 250, 1576, 400, 2},
      // 1-bit: ratio 1, stored lines twice as long.
      {360, 720, 1000, 125, 1, 250, 1576, 400, 2},
      {360, 360, 7000, 1750, 0, 1750, 7576, 1896, 1},
      {720, 720, 14000, 3500, 0, 3500, 15152, 3792, 2},
      {540, 1080, 1000, 250, 0, 250, 1864, 472, 3},
      // 12 pixels: 2 bytes are 1-bit (the ratio 2 / 1 alone would miss it), 3 are 2-bit.
      {360, 720, 12, 2, 1, 4, 588, 152, 2},
      {360, 720, 12, 3, 0, 3, 588, 152, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xdpi << "x" << c.ydpi << " w " << c.width);
    JobProp job = MakeJob(c.xdpi, c.ydpi, c.width, 4);
    job.BytesPerLine = c.bytesPerLine;
    // Bits and Pass get values no case expects, to show that the adjustment overwrites what the
    // caller sent.
    job.Bits = 8;
    job.Pass = 99;
    gIntake.SrcXDPI = c.xdpi;
    // This field is both input and output: it goes in as the caller's line size and comes back as
    // the stored size, doubled for 1-bit input (125 becomes 250).
    gIntake.SrcLineBytes = c.bytesPerLine;
    AdjustJobRecord(&job);
    EXPECT_EQ(gIntake.OneBitInput, c.oneBit);
    EXPECT_EQ(gIntake.SrcLineBytes, c.srcLineBytes);
    EXPECT_EQ(job.Width, c.widenedWidth);
    EXPECT_EQ(job.BytesPerLine, c.widenedBytes);
    EXPECT_EQ(job.Bits, 1u);
    EXPECT_EQ(job.Pass, c.pass);
  }
}

TEST_F(PlanningTest, MarginIsFortyMillimetresInWholeWords) {
  // The dots are rounded up to a multiple of 32, which is 8 bytes of 2-bit pixels: 40 mm at 360
  // dpi is about 567 dots and gives 576, at 720 dpi about 1134 and gives 1152.
  const uint32_t cases[][2] = {{360, 576}, {540, 864}, {600, 960}, {720, 1152}, {0, 0}};
  JobProp job{};
  for (const auto& c : cases) {
    // The resolution comes from gIntake.SrcXDPI; the record passed in stays zeroed throughout.
    gIntake.SrcXDPI = c[0];
    EXPECT_EQ(GetMarginDots(&job), c[1]) << c[0];
  }
  EXPECT_EQ(GetMarginDots(nullptr), 0u);
}

struct PlanCase {
  uint32_t xdpi, ydpi, width;
  uint32_t passNum, workXdpi, workWidth, linesPerStrip, passPerLine, passMode, bytesPerLine;
};

TEST_F(PlanningTest, PlansPassCountAndStrip) {
  // The planned count is twice YDPI / 360: 1080 gives 6. XDPI 720 is worked at 360, so the widened
  // 14000 + 1152 = 15152 dots are halved to 7576, or 1896 bytes after rounding. The other
  // resolutions keep their XDPI and take two passes per line instead of one.
  const PlanCase cases[] = {
      {720, 720, 14000, 4, 360, 7576, 720, 1, 1, 1896},
      {360, 1080, 1000, 6, 360, 1576, 1080, 2, 2, 400},
      {600, 720, 1000, 4, 600, 1960, 720, 2, 2, 496},
      {540, 360, 1000, 2, 540, 1864, 360, 2, 2, 472},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xdpi << "x" << c.ydpi);
    // A start while a job is active leaves that job as it is, so each case needs the state reset
    // first.
    ResetJobControlState();
    JobProp job = MakeJob(c.xdpi, c.ydpi, c.width, 4);
    ASSERT_TRUE(StartOfflineJob(job));
    EXPECT_EQ(gJobProp.Pass, c.passNum);
    EXPECT_EQ(JobMode.PassNum, c.passNum);
    EXPECT_EQ(JobMode.XDPI, c.xdpi);  // the board commands carry the caller's values
    EXPECT_EQ(gJobProp.XDPI, c.workXdpi);
    EXPECT_EQ(gJobProp.Width, c.workWidth);
    EXPECT_EQ(gPassInfo.PassNum, c.passNum);
    EXPECT_EQ(gPassInfo.passperline, c.passPerLine);
    EXPECT_EQ(gPassInfo.passmode, c.passMode);
    EXPECT_EQ(gPassInfo.bytesperline, c.bytesPerLine);
    EXPECT_EQ(gPassInfo.xdpi, c.workXdpi);
    EXPECT_EQ(gPassInfo.Dpi, c.ydpi);
    EXPECT_EQ(gPassInfo.nozzlerows, 360u);
    EXPECT_EQ(gPassInfo.PassSec, 1u);
    EXPECT_EQ(gPassInfo.collet, 0u);
    EXPECT_EQ(gLinesPerStrip, c.linesPerStrip);
    // The table starts with the cleared rows that lie above the image.
    const uint32_t ahead = gLinesPerStrip - gPassInfo.LinesPerPass;
    // The write pointer and the table count start together, with entry i naming row i, so the
    // first line taken goes to the row right after the cleared ones. The loop below samples every
    // 97th entry.
    EXPECT_EQ(gLineInPtr, ahead);
    EXPECT_EQ(gLineTableNum, ahead);
    for (uint32_t i = 0; i < ahead; i += 97) EXPECT_EQ(GetLineIndex(i), i);
  }
}

TEST_F(PlanningTest, PassSelectionClearsThePassModeBits) {
  UISetupPara settings{};
  settings.chantable[0] = 0xFF;
  // SelectPassNum gets just the settings; the job and its source resolution have to be in the
  // globals beforehand.
  gJobProp = MakeJob(360, 720, 1000, 4);
  gIntake.SrcXDPI = 360;
  SelectPassNum(&settings);
  // 0xC7 is binary 11000111: bits 3 to 5 are cleared and the other bits of the byte survive.
  EXPECT_EQ(settings.chantable[0], 0xC7);
  SetPassModeBits(&settings, 3);
  EXPECT_EQ(settings.chantable[0], 0xC7 | (3 << 3));
  // 5 would fit in the three bits, yet it is treated as no mode at all and does not spill into the
  // neighbouring bits.
  SetPassModeBits(&settings, 5);  // out of range clears
  EXPECT_EQ(settings.chantable[0], 0xC7);
}

TEST_F(PlanningTest, LinesPerPassFollowsThePassStep) {
  PassInfo plan{};
  plan.softendots = 90;
  // With several passes the step is softendots scaled from 360 dpi to YDPI: 90 * 720 / 360 = 180,
  // and 90 * 1080 / 360 = 270. With one pass softendots plays no part: 720 * 720 / 360 = 1440.
  EXPECT_EQ(GetLinesPerPass(&plan, 0, 360, 720, 4), 180u);
  EXPECT_EQ(GetLinesPerPass(&plan, 7, 600, 1080, 6), 270u);  // sequence and xdpi do not matter
  EXPECT_EQ(GetLinesPerPass(&plan, 0, 360, 720, 1), 1440u);  // one pass: ydpi x ydpi / 360
}

struct VsdCase {
  uint32_t x, y, vsdByte, reserved;
  uint8_t mode;
  uint16_t word;
};

TEST_F(PlanningTest, VsdModeAndWord) {
  // With Reserved at 0xABCE or 0xABCF the low byte of VsdMode is taken as it is, so 0x103 gives 3.
  // Otherwise the resolution decides too: a requested 4 stands at 600x1080 and 720x2160 but
  // becomes 1 at 600x720 and 600x2400. The word follows the resulting mode: 4 gives 0x8241, 3
  // gives 0x8421, and 1, 2 and 7 give 0x8641.
  const VsdCase cases[] = {
      {300, 720, 0, 0, 2, 0x8641},      {300, 1080, 0, 0, 1, 0x8641},
      {600, 600, 0, 0, 2, 0x8641},      {600, 720, 4, 0, 1, 0x8641},
      {600, 1080, 4, 0, 4, 0x8241},     {600, 1080, 1, 0, 1, 0x8641},
      {720, 2160, 4, 0, 4, 0x8241},     {600, 2400, 4, 0, 1, 0x8641},
      {600, 1080, 3, 0, 1, 0x8641},     // mode 3 only through Reserved
      {300, 720, 3, 0xABCF, 3, 0x8421}, {1440, 360, 0x103, 0xABCE, 3, 0x8421},
      {600, 1080, 7, 0xABCF, 7, 0x8641},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "x" << c.y << " vsd " << c.vsdByte);
    JobProp job = MakeJob(c.x, c.y, 1000, 4);
    job.VsdMode = c.vsdByte;
    job.Reserved = c.reserved;
    // The getters below take no arguments, so both the saved job mode and gJobProp must describe
    // this case.
    SaveJobMode(&job);
    gJobProp = job;
    EXPECT_EQ(GetVsdMode(), c.mode);
    EXPECT_EQ(GetVsdWord(), c.word);
  }
}

TEST_F(PlanningTest, ResolutionCodes) {
  // 720 is coded differently on the two axes: 2 in X, like 360, but 4 in Y, like 600. A resolution
  // without a code, such as 100 in X or 1000 in Y, gives 0.
  const uint32_t xcodes[][2] = {{150, 1},  {180, 1},  {225, 1},  {270, 1},  {300, 2},
                                {360, 2},  {720, 2},  {600, 4},  {450, 3},  {540, 3},
                                {900, 5},  {1080, 5}, {1200, 6}, {1440, 6}, {1800, 7},
                                {2160, 7}, {2400, 8}, {2880, 8}, {100, 0}};
  for (const auto& c : xcodes) {
    // Both copies of the source XDPI get the same value, so the result does not depend on which
    // one is read.
    gIntake.SrcXDPI = c[0];
    JobMode.XDPI = c[0];
    EXPECT_EQ(GetXRes(), c[1]) << c[0];
  }
  const uint32_t ycodes[][2] = {{180, 1}, {360, 2}, {540, 3}, {600, 4}, {720, 4}, {1080, 5},
                                {1200, 6}, {1440, 6}, {2160, 7}, {2400, 8}, {1000, 0}};
  for (const auto& c : ycodes) {
    JobMode.YDPI = c[0];
    EXPECT_EQ(GetYRes(), c[1]) << c[0];
  }
}

TEST_F(PlanningTest, SwathFrequencyByXdpiAndSpeed) {
  struct {
    uint32_t xdpi;
    uint8_t speed;
    uint32_t vsd;
    uint8_t spd;
  } const cases[] = {{225, 7, 0, 60}, {225, 5, 0, 53}, {270, 7, 0, 53}, {270, 5, 0, 48},
                     {300, 5, 0, 46}, {360, 7, 0, 40}, {360, 5, 0, 35}, {450, 5, 0, 32},
                     {540, 7, 0, 28}, {600, 7, 0, 23}, {1440, 5, 0, 23}};
  for (const auto& c : cases) {
    UISetupPara settings{};
    settings.PrintSpeed = c.speed;
    JobProp job = MakeJob(c.xdpi, 720, 1000, 4);
    SaveJobMode(&job);
    gJobProp = job;
    SetSwathFreqPara(&job, &settings);
    EXPECT_EQ(settings.spd, c.spd) << c.xdpi << " speed " << int(c.speed);
  }
  // XDPI 300 at VSD mode 4 (given through Reserved).
  UISetupPara settings{};
  JobProp job = MakeJob(300, 720, 1000, 4);
  // This Reserved value makes the requested mode 4 stand at 300x720, where the resolution alone
  // would give mode 2.
  job.Reserved = 0xABCF;
  job.VsdMode = 4;
  gJobProp = job;
  SetSwathFreqPara(&job, &settings);
  EXPECT_EQ(settings.spd, 42);
}

TEST_F(PlanningTest, MaxSwathSizeIsCappedAtTheLargestSwath) {
  // The size is the line's bytes plus 128, capped at 116640, times 360 rows. 116512 reaches the
  // cap exactly, 116480 stays 32 bytes below it, and an empty line still gets the 128 extra bytes
  // per row.
  EXPECT_EQ(CalcMaxSwathSize(116512), 116640u * 360);
  EXPECT_EQ(CalcMaxSwathSize(200000), 116640u * 360);
  EXPECT_EQ(CalcMaxSwathSize(116480), 116608u * 360);
  EXPECT_EQ(CalcMaxSwathSize(0), 128u * 360);
}

TEST_F(PlanningTest, HeadGettersAndBoardAge) {
  EXPECT_EQ(GetNozzleRows(), 360);
  EXPECT_EQ(GetNozzleYDPI(), 360);
  EXPECT_EQ(GetHeadMode(), 2u);
  EXPECT_FALSE(IsHeadMode1());
  EXPECT_EQ(GetTailPassNum(), 2u);
  // Both thresholds are tested on either side: a line is wide from 2639 on, and a board is old up
  // to version 366.
  EXPECT_FALSE(IsWideLine(2638));
  EXPECT_TRUE(IsWideLine(2639));
  UI_CurSetting.VERSION = 366;
  EXPECT_TRUE(IsOldBoard());
  UI_CurSetting.VERSION = 367;
  EXPECT_FALSE(IsOldBoard());
  UI_CurSetting.d4c = 0x5A;
  EXPECT_EQ(GetD4c(), 0x5A);
  // The pass mode follows the source XDPI, not the working one: 720 gives 1 although such a job is
  // worked at 360.
  gIntake.SrcXDPI = 720;
  EXPECT_EQ(GetPassMode(), 1);
  gIntake.SrcXDPI = 600;
  EXPECT_EQ(GetPassMode(), 2);
}

}  // namespace
