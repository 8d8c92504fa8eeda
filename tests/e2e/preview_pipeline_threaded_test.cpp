// The print preview against whole jobs through the library's pipeline (no
// connection; a consumer thread plays the Tx thread): the paper it rebuilds
// matches the test chart pixel for pixel in both pass modes, apart from the
// windows the pass splitting is known to leave uneven, and a broken channel
// offset, feed or mask shows up as unexplained deviations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/api.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"
#include "e2e/support/preview_rig.h"

namespace {

struct Mode {
  const char* name;
  uint32_t xdpi, ydpi, width, height;
};
// True2Pass at 360 x 720 (4 passes) and the 720-dpi decode at 720 x 720.
const Mode kTwoPass{"two-pass 360x720", 360, 720, 720, 300};
const Mode kHighSpeed{"720-dpi 720x720", 720, 720, 1440, 300};

std::string Describe(const PreviewCompare& c) {
  char b[200];
  std::snprintf(b, sizeof b, "twice %llu never %llu extra %llu other size %llu; explained %llu",
                (unsigned long long)c.twice, (unsigned long long)c.never,
                (unsigned long long)c.extra, (unsigned long long)c.wrongValue,
                (unsigned long long)c.explained);
  return b;
}

BoardSettings Board(uint8_t dir) {
  BoardSettings s;
  s.dir = dir;
  return s;
}

TEST(PreviewPipeline, ChartPrintsPixelForPixelInBothPassModes) {
  for (const Mode& m : {kTwoPass, kHighSpeed})
    for (uint8_t dir : {UI_Value_BIDIR, uint8_t(0)}) {
      SCOPED_TRACE(std::string(m.name) + (dir == UI_Value_BIDIR ? " bidirectional" : " one way"));
      const Raster chart = MakeTestChart(m.xdpi, m.ydpi, m.width, m.height, 4);
      const BoardSettings board = Board(dir);
      OfflineJob job = RunOfflineJob(chart, board);
      ASSERT_TRUE(job.started);
      EXPECT_EQ(job.passes, 4u);
      PreviewStats stats;
      PreviewCompare c = PreviewOfflineJob(job, chart, board, nullptr, &stats);
      EXPECT_GT(stats.dataSwaths, 3u);
      EXPECT_EQ(stats.feedMismatches, 0u);
      EXPECT_EQ(c.unexplained, 0u) << Describe(c);
      // Outside the windows nothing deviates, and the windows are narrow.
      EXPECT_LT(c.explained, c.compared / 100) << Describe(c);
      if (m.xdpi != 720) {
        EXPECT_EQ(c.wrongValue, 0u) << Describe(c);
      }
      if (dir == UI_Value_BIDIR) {
        EXPECT_GT(stats.rightToLeft, 0u);
      }
    }
}

// What each fault breaks on the library's side while the board keeps what it
// announced; restore puts back what tamper changed outside the job.
struct Fault {
  const char* name;
  bool twoPass, highSpeed;  // the pass modes whose path the fault lies on
  std::function<void()> tamper;
  std::function<void()> restore;
};

std::vector<uint8_t> gBrokenPairMask;
const uint8_t* gSavedPairMask = nullptr;

// Pair mask A with one row passing everything: its partner pass prints
// that row's pixels too.
void OpenPairMaskRow() {
  gSavedPairMask = PairMaskA;
  gBrokenPairMask.assign(PairMaskA, PairMaskA + PAIR_MASK_ROWS * PAIR_MASK_WIDTH);
  std::memset(gBrokenPairMask.data() + 340 * PAIR_MASK_WIDTH, 0xFF, PAIR_MASK_WIDTH);
  PairMaskA = gBrokenPairMask.data();
}
void RestorePairMask() { PairMaskA = gSavedPairMask; }

TEST(PreviewPipeline, BrokenOffsetFeedOrMaskIsCaught) {
  const Fault faults[] = {
      {"channel 2 trimmed 3 slices", true, true, [] { UI_CurSetting.x360_lalign[2] = 3; }, {}},
      {"channel 5 bidirectional trim", true, true, [] { UI_CurSetting.x360_ralign[5] = -2; }, {}},
      {"feed calibration 4000 for 4800", true, true, [] { UI_CurSetting.vertch3 = 4000; }, {}},
      {"pair mask row opened", true, false, OpenPairMaskRow, RestorePairMask},
      {"soften mask row opened", false, true,
       [] { std::memset(SoftenBuf + 300 * SoftenWidth, 0xFF, SoftenWidth); }, {}},
      {"soften mask row closed", false, true,
       [] { std::memset(SoftenBuf + 330 * SoftenWidth, 0x00, SoftenWidth); }, {}},
  };
  for (const Mode& m : {kTwoPass, kHighSpeed}) {
    const Raster chart = MakeTestChart(m.xdpi, m.ydpi, m.width, m.height, 4);
    const BoardSettings board = Board(UI_Value_BIDIR);
    for (const Fault& f : faults) {
      if (!(m.xdpi == 720 ? f.highSpeed : f.twoPass)) continue;
      SCOPED_TRACE(std::string(m.name) + ": " + f.name);
      OfflineJob job = RunOfflineJob(chart, board, f.tamper);
      if (f.restore) f.restore();
      ASSERT_TRUE(job.started);
      PreviewCompare c = PreviewOfflineJob(job, chart, board);
      EXPECT_GT(c.unexplained, 100u) << Describe(c);
    }
  }
}

}  // namespace
