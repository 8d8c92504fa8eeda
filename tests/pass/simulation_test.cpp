// Print simulation: whole jobs through Lumo_PassProcess, every pass-buffer
// pixel laid on the raster line and column it lands on. Image pixels are all
// non-zero, so "printed" is visible for every one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "pass/pass.h"
#include "pass/support/passsim.h"

namespace {

constexpr uint32_t MF = 12;  // seam window bytes

struct Deviations {
  uint64_t missed = 0, repeated = 0, wrongValue = 0;
  uint64_t outsideWindows = 0;  // deviations outside the allowed columns
};

// Counts pixels not printed exactly once with their own value; those whose
// pass-buffer byte `allowed` rejects are counted apart.
template <typename Allowed>
Deviations Check(const SimOutcome& o, bool highSpeed, Allowed&& allowed) {
  Deviations d;
  for (uint32_t c = 0; c < o.colors; ++c)
    for (uint32_t l = 0; l < o.lines; ++l)
      for (uint32_t x = 0; x < o.width; ++x) {
        size_t at = o.At(c, l, x);
        bool bad = o.count[at] != 1 || o.value[at] != o.image[at];
        if (!bad) continue;
        d.missed += o.count[at] == 0;
        d.repeated += o.count[at] > 1;
        d.wrongValue += o.count[at] == 1;
        uint32_t k = highSpeed ? x / 8 : x / 4;
        if (!allowed(c, k)) ++d.outsideWindows;
      }
  return d;
}

#define REQUIRE_LINE_TABLE()                                                      \
  ASSERT_TRUE(LineTableAvailable()) << "the job-control line table (InitLineTable, " \
                                       "AddLineTable, GetLineIndex, ShiftLineTable) does not work"

std::string Name(const SimJob& j) {
  char b[96];
  std::snprintf(b, sizeof b, "%s N%u speed%u mode%u ingroup%u", j.highSpeed ? "HS" : "T2P", j.N,
                j.speed, j.softenMode, j.ingroup);
  return b;
}

void ExpectWholeJob(const SimJob& job, const SimOutcome& o) {
  EXPECT_EQ(o.outside, 0u) << Name(job) << ": pixels printed outside the image";
  EXPECT_EQ(o.refMismatch, 0u) << Name(job) << ": differs from the byte-at-a-time loops";
  // Over whole cycles the paper moves as far as the line table drops.
  uint64_t sum = 0;
  size_t whole = o.passes.size() / job.N * job.N;
  for (size_t i = 0; i < whole; ++i) sum += o.passes[i].dots;
  EXPECT_EQ(sum, uint64_t(o.p) * (job.N / 2) * whole) << Name(job);
}

// True2Pass with both channels of a colour at one X start: every image pixel
// printed exactly once, with its value, nothing outside, for every pass
// count, both print speeds and every soften mode.
TEST(PrintSimulation, True2PassEveryPixelOnce) {
  REQUIRE_LINE_TABLE();
  for (uint32_t N : {2u, 4u, 6u, 8u})
    for (uint8_t speed : {UI_Value_HIGH_SPEED, UI_Value_LOW_SPEED})
      for (uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        SimJob job;
        job.N = N;
        job.speed = speed;
        job.softenMode = mode;
        job.colors = 2;
        job.bpl = 3400;
        job.checkReference = mode == 1;
        job.seed = N * 31 + speed + mode;
        SimOutcome o = RunPrintSimulation(job);
        ExpectWholeJob(job, o);
        Deviations d = Check(o, false, [](uint32_t, uint32_t) { return false; });
        EXPECT_EQ(d.missed + d.repeated + d.wrongValue, 0u)
            << Name(job) << ": missed " << d.missed << " repeated " << d.repeated;
      }
}

// Exception kept from the decode as specified: each band names a fixed
// channel for its partner's windows (pair partner: own channel, cross-cycle
// partner: other channel), but both partners print the line on a row of the
// same parity (p x N apart). When a colour's channels have different X starts,
// one partner's compensation is therefore shifted against that partner's
// discard by the channel distance (o1 - o2) / 4 bytes: a few pixels of a seam
// are printed twice and as many not at all. Nothing else changes: the
// deviations stay inside those seam windows, every printed value is right.
TEST(PrintSimulation, True2PassChannelDistanceShiftsOnePartnersSeam) {
  REQUIRE_LINE_TABLE();
  for (uint32_t N : {2u, 4u, 6u, 8u})
    for (uint8_t speed : {UI_Value_HIGH_SPEED, UI_Value_LOW_SPEED}) {
      SimJob job;
      job.N = N;
      job.speed = speed;
      job.ingroup = 10;
      job.outgroup = 30;
      job.bpl = 3400;
      job.seed = 7 + N;
      job.checkReference = true;
      SimOutcome o = RunPrintSimulation(job);
      ExpectWholeJob(job, o);
      const uint32_t lo = std::min(o.o1[0], o.o2[0]), hi = std::max(o.o1[0], o.o2[0]);
      ASSERT_LT(lo, hi);
      const uint32_t holdwid = speed == UI_Value_LOW_SPEED ? 6080 : 11264;
      // Byte k lies in a seam window of some section start X when it is within
      // mf bytes of (X - o) / 4 for an X start o between the two channels'.
      auto allowed = [&](uint32_t, uint32_t k) {
        for (uint32_t i = 0; i < 16; ++i)
          for (uint32_t X = GetHoldStartTab(PassVariant::True2Pass, speed, i);
               X / 4 < k + MF + hi / 4 + 1; X += holdwid) {
            int64_t a = (int64_t(X) - hi) / 4 - MF, b = (int64_t(X) - lo) / 4 + MF;
            if (int64_t(k) >= a && int64_t(k) < b) return true;
          }
        return false;
      };
      Deviations d = Check(o, false, allowed);
      EXPECT_EQ(d.outsideWindows, 0u) << Name(job);
      EXPECT_EQ(d.wrongValue, 0u) << Name(job);
      EXPECT_GT(d.missed, 0u) << Name(job) << ": the shifted seam is expected";
    }
}

// High-speed decode. Exception kept from the decode as specified: the
// compensation windows print another pass's blanked pixels in this pass's own
// column phase and row phase (its rows lie over the other pass's lines only
// on average), so inside the window columns pixels are printed beside their
// place, twice, or merged; the merge rule changes values there. Outside the
// window columns [D - mf, D + 5 + mf) of the 232-byte section grid every image
// pixel is printed exactly once with its value, and nothing lands outside the
// image, for every pass count, both speeds and both directions modes.
TEST(PrintSimulation, HighSpeedEveryPixelOnceOutsideHoldWindows) {
  REQUIRE_LINE_TABLE();
  for (uint32_t N : {2u, 4u, 6u, 8u})
    for (uint8_t speed : {UI_Value_HIGH_SPEED, UI_Value_LOW_SPEED})
      for (uint8_t ingroup : {uint8_t(0), uint8_t(10)}) {
        SimJob job;
        job.highSpeed = true;
        job.N = N;
        job.speed = speed;
        job.ingroup = ingroup;
        job.outgroup = ingroup ? 30 : 0;
        job.dirmode = N == 4 ? UI_Value_BIDIR : 0;
        job.softenMode = uint8_t(N % 3);
        job.bpl = 2600;
        job.checkReference = true;
        job.seed = 100 + N + speed;
        SimOutcome o = RunPrintSimulation(job);
        ExpectWholeJob(job, o);
        auto allowed = [&](uint32_t c, uint32_t k) {
          for (uint32_t off : {o.o1[c], o.o2[c]}) {
            int64_t base = (int64_t(1856) - off) / 4;  // section grid of the channel
            int64_t r = ((int64_t(k) - base) % 232 + 232) % 232;
            if (r < 5 + MF || r >= 232 - MF) return true;
          }
          return false;
        };
        Deviations d = Check(o, true, allowed);
        EXPECT_EQ(d.outsideWindows, 0u) << Name(job);
      }
}

// A high-speed job whose image ends early: the passes over blank lines only
// are flagged blank and print nothing; the job's lines are still all printed.
TEST(PrintSimulation, HighSpeedBlankPassesPrintNothing) {
  REQUIRE_LINE_TABLE();
  SimJob job;
  job.highSpeed = true;
  job.N = 2;
  job.bpl = 1200;
  job.imageLines = 400;
  job.blankFrom = 100;
  SimOutcome o = RunPrintSimulation(job);
  EXPECT_EQ(o.outside, 0u);
  uint32_t blank = 0;
  for (const SimPass& p : o.passes) blank += p.blank;
  EXPECT_GT(blank, 0u);
  EXPECT_EQ(o.passes.back().blank, 1);
  for (uint32_t l = 100; l < o.lines; ++l)
    for (uint32_t x = 0; x < o.width; ++x) ASSERT_EQ(o.count[o.At(0, l, x)], 0) << l;
}

}  // namespace
