// Soften mode, ramp pair selection, pass step and the soften mask buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/api_internal.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"

namespace {

// Nozzle rows covered by the soften mask. A plan splits them into e blank rows, p x N rows of pass
// steps and one ramp of b rows.
constexpr uint32_t R = 360;

UISetupPara SettingsWithMode(uint8_t chantable0) {
  UISetupPara s{};
  s.chantable[0] = chantable0;
  return s;
}

TEST(SoftenMode, LowTwoBitsWithThreeReadAsTwo) {
  // The upper six bits must not leak into the mode: 0xFB ends in binary 11 and reads as 2, while
  // 0xFC ends in 00 and reads as 0.
  const struct { uint8_t byte, mode; } cases[] = {
      {0x00, 0}, {0x01, 1}, {0x02, 2}, {0x03, 2}, {0x38 | 0x01, 1}, {0xFB, 2}, {0xFC, 0}};
  for (const auto& c : cases) {
    const UISetupPara s = SettingsWithMode(c.byte);
    EXPECT_EQ(GetSoftenMode(&s), c.mode) << int{c.byte};
  }
}

// GetSoftenLines returns the ramp's row count and leaves the ramp pointers and the width in
// globals, so all four are checked. gPassInfo.passmode chooses the table, n the row and the soften
// mode the column; it has to be set before the call.
TEST(SoftenLines, SelectionTablesOfBothPassModes) {
  struct Case { uint8_t passmode; uint32_t n; const SoftenRampPair* m2; const SoftenRampPair* m1;
                const SoftenRampPair* m0; };
  const Case cases[] = {
      {1, 2, &SoftenRamp512x64, &SoftenRamp512x108, &SoftenRamp512x172A},
      {1, 3, &SoftenRamp512x64, &SoftenRamp512x108, &SoftenRamp512x172A},
      {1, 4, &SoftenRamp512x108, &SoftenRamp880x144, &SoftenRamp512x172A},
      {1, 6, &SoftenRamp512x64, &SoftenRamp512x80, &SoftenRamp512x108},
      {1, 8, &SoftenRamp512x32, &SoftenRamp512x80, &SoftenRamp512x172B},
      {1, 12, &SoftenRamp512x64, &SoftenRamp512x80, &SoftenRamp512x172C},
      {1, 0, &SoftenRamp512x64, &SoftenRamp512x80, &SoftenRamp512x172B},
      {1, 5, &SoftenRamp512x64, &SoftenRamp512x80, &SoftenRamp512x172B},
      {1, 10, &SoftenRamp512x64, &SoftenRamp512x80, &SoftenRamp512x172B},
      {1, 14, &SoftenRamp512x64, &SoftenRamp512x80, &SoftenRamp512x172B},
      {2, 4, &SoftenRamp880x36, &SoftenRamp880x50, &SoftenRamp880x64},
      {2, 6, &SoftenRamp880x36, &SoftenRamp880x44, &SoftenRamp880x50},
      {2, 8, &SoftenRamp880x26, &SoftenRamp880x36, &SoftenRamp880x36},
      {2, 2, &SoftenRamp880x26, &SoftenRamp880x26, &SoftenRamp880x26},
      {2, 12, &SoftenRamp880x26, &SoftenRamp880x26, &SoftenRamp880x26},
  };
  for (const Case& c : cases) {
    gPassInfo.passmode = c.passmode;
    // Any mode other than 1 and 2 takes the mode 0 column.
    const struct { uint8_t mode; const SoftenRampPair* want; } picks[] = {
        {2, c.m2}, {1, c.m1}, {0, c.m0}, {3, c.m0}, {200, c.m0}};
    for (const auto& p : picks) {
      SCOPED_TRACE(testing::Message() << "passmode " << int{c.passmode} << " N " << c.n
                                      << " mode " << int{p.mode});
      // Cleared before each pick, since neighbouring cases often want the same pair and a leftover
      // value would pass unnoticed.
      SoftenRampIn = SoftenRampOut = nullptr;
      SoftenWidth = 0;
      EXPECT_EQ(GetSoftenLines(c.n, p.mode), p.want->rows);
      EXPECT_EQ(SoftenRampIn, p.want->in);
      EXPECT_EQ(SoftenRampOut, p.want->out);
      EXPECT_EQ(SoftenWidth, p.want->width);
    }
  }
}

// The pass plan as InitPassInfo leaves it before the soften mask is built.
PassInfo PlanFor(uint8_t passmode, uint32_t ydpi, uint8_t mode) {
  gPassInfo = PassInfo{};
  gPassInfo.passmode = passmode;
  // The integer division comes first: 600 dpi gives 600 / 360 = 1 and so 2 passes, 1080 dpi gives
  // 3 and so 6.
  gPassInfo.PassNum = static_cast<uint8_t>(ydpi / 360 * 2);
  const UISetupPara s = SettingsWithMode(mode);
  gPassInfo.softenmode = GetSoftenMode(&s);
  JobProp job{};
  job.YDPI = ydpi;
  // Has to follow the passmode assignment, because the ramp selection that decides the step reads
  // it from gPassInfo.
  gPassInfo.softendots = Lumo_GetSoftenDots(&job, &s);
  return gPassInfo;
}

// The step p is (360 - L) / N rounded down, and e is the remainder. With L = 80 and N = 6, 280 / 6
// gives p = 46 and e = 4; with L = 64 and N = 2, 296 / 2 gives p = 148 and e = 0.
TEST(SoftenTable, WorkedBandsPerPassModeAndPassCount) {
  struct Case { uint8_t passmode; uint32_t ydpi; uint8_t mode; uint32_t L, p, e; };
  const Case cases[] = {
      {1, 600, 2, 64, 148, 0},  {1, 600, 0, 172, 94, 0}, {1, 720, 1, 144, 54, 0},
      {1, 1080, 1, 80, 46, 4},  {2, 600, 0, 26, 167, 0}, {2, 600, 1, 26, 167, 0},
      {2, 600, 2, 26, 167, 0},  {2, 720, 1, 50, 77, 2},  {2, 1080, 0, 50, 51, 4},
      {2, 1440, 2, 26, 41, 6},  {1, 600, 3, 64, 148, 0},  // mode 3 is mode 2
  };
  std::vector<uint8_t> buf(360 * 4096);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "passmode " << int{c.passmode} << " ydpi " << c.ydpi
                                    << " mode " << int{c.mode});
    PassInfo plan = PlanFor(c.passmode, c.ydpi, c.mode);
    EXPECT_EQ(plan.softendots, c.p);
    // Refilled for each case, so that rows left by the previous table cannot pass for new ones and
    // a write past the stride shows.
    std::fill(buf.begin(), buf.end(), 0x5A);
    BuildSoftenTable360(buf.data(), &plan);
    const uint32_t b = c.L, e = c.e, w = SoftenWidth;
    ASSERT_EQ(softlines, b);
    ASSERT_EQ(R - (plan.softendots * plan.PassNum + b), e);
    const uint8_t* row = buf.data();
    for (uint32_t j = 0; j < R; ++j, row += w) {
      for (uint32_t i = 0; i < w; ++i) {
        uint8_t want;
        // Four zones from the top: blank, ramp in, full, ramp out. For L = 80 and e = 4 these are
        // rows 0-3, 4-83, 84-279 and 280-359.
        if (j < e) want = 0;
        else if (j < e + b) want = SoftenRampIn[(j - e) * w + i];
        else if (j < R - b) want = 0xFF;
        else want = SoftenRampOut[(j - (R - b)) * w + i];
        ASSERT_EQ(row[i], want) << "row " << j << " byte " << i;
      }
    }
    // Rows p x N apart complement each other: every pixel prints once.
    for (uint32_t k = 0; k < b; ++k)
      for (uint32_t i = 0; i < w; ++i) {
        // The two rows are R - b - e = p x N apart, the paper's travel over N passes: with p = 46
        // and N = 6, row 4 pairs with row 280.
        const uint8_t in = buf[(e + k) * w + i], out = buf[(R - b + k) * w + i];
        ASSERT_EQ(in | out, 0xFF);
        ASSERT_EQ(in & out, 0);
      }
    // Nothing beyond the 360 rows of the stride is touched.
    EXPECT_EQ(buf[R * w], 0x5A);
  }
}

TEST(SoftenTable, OnlyHighSpeedFourPassesAtModeOneStridesBy880) {
  PassInfo plan = PlanFor(1, 720, 1);
  std::vector<uint8_t> buf(360 * 4096);
  BuildSoftenTable360(buf.data(), &plan);
  EXPECT_EQ(SoftenWidth, 880u);
  // Compares the second row, since the first would match at any stride. Here e is 360 - (54 x 4 +
  // 144) = 0, so mask row 1 is ramp row 1.
  EXPECT_EQ(std::memcmp(buf.data() + 880, SoftenRamp880x144.in + 880, 880), 0);
}

TEST(SoftenDots, NoPassBelow360DpiGivesZeroInsteadOfDividing) {
  gPassInfo.passmode = 2;
  JobProp job{};
  // 300 / 360 is 0 in integer arithmetic, which makes the pass count, the divisor of the step, 0
  // as well.
  job.YDPI = 300;
  const UISetupPara s = SettingsWithMode(0);
  EXPECT_EQ(Lumo_GetSoftenDots(&job, &s), 0);
}

}  // namespace
