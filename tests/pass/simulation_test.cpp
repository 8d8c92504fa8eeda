// Print simulation: whole jobs through Lumo_PassProcess, every pass-buffer
// pixel laid on the raster line and column it lands on, and counted a
// second time at the place of the source pixel its ink was taken from.
// Image pixels are all non-zero, so "printed" is visible for every one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pass/pass.h"
#include "pass/support/passsim.h"

namespace {

struct Tally {
  uint64_t pixels = 0;
  uint64_t paperMissed = 0, paperTwice = 0, paperWrong = 0;  // on paper
  uint64_t sourceMissed = 0, sourceTwice = 0;                // at the source
  uint64_t PaperDeviations() const { return paperMissed + paperTwice + paperWrong; }
};

Tally Count(const SimOutcome& o) {
  Tally t;
  t.pixels = o.count.size();
  for (size_t i = 0; i < o.count.size(); ++i) {
    t.paperMissed += o.count[i] == 0;
    t.paperTwice += o.count[i] > 1;
    t.paperWrong += o.count[i] == 1 && o.value[i] != o.image[i];
    t.sourceMissed += o.sourceCount[i] == 0;
    t.sourceTwice += o.sourceCount[i] > 1;
  }
  return t;
}

#define REQUIRE_LINE_TABLE()                                                      \
  ASSERT_TRUE(LineTableAvailable()) << "the job-control line table (InitLineTable, " \
                                       "AddLineTable, GetLineIndex, ShiftLineTable) does not work"

// Channel layouts of the simulated colour (Y: channels 0 and 7, which lie
// 4 ingroup + 3 outgroup slices apart).
struct Apart {
  uint8_t ingroup, outgroup;
  uint32_t slices;
};
constexpr Apart kTogether{0, 0, 0};
constexpr Apart kApart9{0, 3, 9};
constexpr Apart kApart40{10, 0, 40};
constexpr Apart kApart250{40, 30, 250};

SimJob Job(bool highSpeed, uint32_t N, uint8_t speed, uint8_t mode, Apart a) {
  SimJob job;
  job.highSpeed = highSpeed;
  job.N = N;
  job.speed = speed;
  job.softenMode = mode;
  job.ingroup = a.ingroup;
  job.outgroup = a.outgroup;
  job.bpl = highSpeed ? 2600 : 3400;
  job.seed = N * 31 + speed + mode * 7 + a.slices;
  return job;
}

std::string Name(const SimJob& j, const SimOutcome& o) {
  char b[128];
  std::snprintf(b, sizeof b, "%s N%u speed%u mode%u channels %u slices apart (p %u)",
                j.highSpeed ? "HS" : "T2P", j.N, j.speed, j.softenMode,
                o.o1[0] > o.o2[0] ? o.o1[0] - o.o2[0] : o.o2[0] - o.o1[0], o.p);
  return b;
}

// What every simulated job must show: the library cut the bytes the
// reference loops cut, the paper moved as far as the line table dropped,
// and every source pixel was printed exactly once.
void ExpectSoundJob(const SimJob& job, const SimOutcome& o, const Tally& t) {
  const std::string name = Name(job, o);
  EXPECT_EQ(o.refMismatch, 0u) << name << ": differs from the byte-at-a-time loops";
  EXPECT_EQ(o.refOverflow, 0u) << name;
  uint64_t sum = 0;
  size_t whole = o.passes.size() / job.N * job.N;
  for (size_t i = 0; i < whole; ++i) sum += o.passes[i].dots;
  EXPECT_EQ(sum, uint64_t(o.p) * (job.N / 2) * whole) << name;
  EXPECT_EQ(t.sourceMissed, 0u) << name << ": source pixels never printed";
  EXPECT_EQ(t.sourceTwice, 0u) << name << ": source pixels printed twice";
}

// True2Pass: every image pixel printed exactly once, in its place, with its
// value, nothing outside the image.
void ExpectTrue2PassExact(const SimJob& job) {
  SimOutcome o = RunPrintSimulation(job);
  Tally t = Count(o);
  ExpectSoundJob(job, o, t);
  EXPECT_EQ(o.displaced, 0u) << Name(job, o);
  EXPECT_EQ(o.outside, 0u) << Name(job, o);
  EXPECT_EQ(t.PaperDeviations(), 0u) << Name(job, o) << ": missed " << t.paperMissed
                                     << " twice " << t.paperTwice << " other value "
                                     << t.paperWrong;
}

class True2PassSimulation : public testing::TestWithParam<uint32_t> {};

// With a colour's two channels at different X starts each partner's
// compensation lies on the channel of the rows that partner prints the line
// on; every seam then prints each pixel once, for every soften mode and both
// speeds. (A colour's channels at one X start is the case the bytes were
// already right for.)
TEST_P(True2PassSimulation, ChannelsApartPrintEveryPixelOnce) {
  REQUIRE_LINE_TABLE();
  const uint32_t N = GetParam();
  for (uint8_t speed : {UI_Value_HIGH_SPEED, UI_Value_LOW_SPEED})
    for (uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(2)})
      for (Apart a : {kApart9, kApart40}) ExpectTrue2PassExact(Job(false, N, speed, mode, a));
  for (uint8_t speed : {UI_Value_HIGH_SPEED, UI_Value_LOW_SPEED})
    ExpectTrue2PassExact(Job(false, N, speed, 1, kTogether));
}

// At low speed the start table steps 256 slices: with channels 250 slices
// apart a partner's compensation meets this pass's own discard on the same
// bytes. The compensation adds the partner's share and keeps the discard.
TEST_P(True2PassSimulation, CompensationMeetingADiscardKeepsIt) {
  REQUIRE_LINE_TABLE();
  ExpectTrue2PassExact(Job(false, GetParam(), UI_Value_LOW_SPEED, 1, kApart250));
}

INSTANTIATE_TEST_SUITE_P(PassCounts, True2PassSimulation, testing::Values(2u, 4u, 6u, 8u));

// High-speed decode. What stays uneven is inherent: a compensating pass
// prints another pass's blanked pixel with its own nozzles, in its own
// column phase and on its own row's line, so that pixel lands a column (and,
// for N >= 4, up to N/2 - 1 lines) beside its place. Counted at the source,
// every pixel is printed exactly once; on paper, every deviation comes from
// such a displaced pixel, and their share is bounded by the rate measured
// over every plan below (at most 1.10 % of the pixels displaced, 1.75 %
// deviating, for images as wide as two hold periods).
constexpr double kMaxDisplaced = 0.0112;
constexpr double kMaxPaperDeviations = 0.0176;

void ExpectHighSpeedSound(const SimJob& job) {
  SimOutcome o = RunPrintSimulation(job);
  Tally t = Count(o);
  const std::string name = Name(job, o);
  ExpectSoundJob(job, o, t);
  EXPECT_GT(o.displaced, 0u) << name << ": the compensation windows were not reached";
  EXPECT_LE(double(o.displaced), kMaxDisplaced * double(t.pixels)) << name;
  EXPECT_LE(double(t.PaperDeviations()), kMaxPaperDeviations * double(t.pixels)) << name;
  // Each displaced pixel leaves its own place unprinted, and nothing else does.
  EXPECT_EQ(t.paperMissed, o.displaced) << name;
  EXPECT_EQ(o.outside, 0u) << name << ": ink outside the image";
}

class HighSpeedSimulation : public testing::TestWithParam<uint32_t> {};

TEST_P(HighSpeedSimulation, EveryPixelPrintedOnceAtItsSource) {
  REQUIRE_LINE_TABLE();
  const uint32_t N = GetParam();
  for (uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(2)})
    for (Apart a : {kTogether, kApart9, kApart40})
      ExpectHighSpeedSound(Job(true, N, UI_Value_HIGH_SPEED, mode, a));
  SimJob low = Job(true, N, UI_Value_LOW_SPEED, 1, kApart40);
  low.dirmode = UI_Value_BIDIR;
  ExpectHighSpeedSound(low);
}

INSTANTIATE_TEST_SUITE_P(PassCounts, HighSpeedSimulation, testing::Values(2u, 4u, 6u, 8u));

// 720 x 1080 (N = 6) at soften mode 0: the pass step 42 gives make counters
// up to 8, and the make window with counter 8 lies where the earlier-pass
// window lies. The earlier-pass compensation still takes the lines of the
// pass before (row phase of seq - 1), not those of pass seq - 8.
TEST(HighSpeedSimulation, EarlierPassWindowReadsThePassBefore) {
  REQUIRE_LINE_TABLE();
  for (Apart a : {kTogether, kApart9}) {
    SimJob job = Job(true, 6, UI_Value_HIGH_SPEED, 0, a);
    SimOutcome o = RunPrintSimulation(job);
    ASSERT_EQ(o.p, 42u);
    Tally t = Count(o);
    ExpectSoundJob(job, o, t);
  }
}

// An odd pass step (N = 4 at soften modes 0 and 2, N = 6 at mode 2) puts the
// compensated rows on the other channel for odd make counters and for the
// earlier pass: their windows follow that channel's discard byte.
TEST(HighSpeedSimulation, OddPassStepWindowsFollowTheCompensatedRowsChannel) {
  REQUIRE_LINE_TABLE();
  struct Plan { uint32_t N; uint8_t mode; uint32_t p; };
  for (Plan pl : {Plan{4, 0, 47}, Plan{4, 2, 63}, Plan{6, 2, 49}})
    for (Apart a : {kApart9, kApart40}) {
      SimJob job = Job(true, pl.N, UI_Value_HIGH_SPEED, pl.mode, a);
      SimOutcome o = RunPrintSimulation(job);
      ASSERT_EQ(o.p, pl.p);
      Tally t = Count(o);
      ExpectSoundJob(job, o, t);
    }
}

// A compensating pass puts another row phase's pixels on its own row's line;
// below the image's last line that line is blank in every colour, and the
// pixels go to the row above instead: nothing lands after the image, whatever
// row phase its last line lies on (heights not a multiple of N / 2).
TEST(HighSpeedSimulation, NoInkBelowTheImagesLastLine) {
  REQUIRE_LINE_TABLE();
  struct Plan { uint32_t N, lines; };
  for (Plan pl : {Plan{4, 241}, Plan{4, 243}, Plan{4, 301}, Plan{6, 241}, Plan{6, 301}}) {
    SimJob job = Job(true, pl.N, UI_Value_HIGH_SPEED, 0, kApart9);
    job.imageLines = pl.lines;
    SimOutcome o = RunPrintSimulation(job);
    Tally t = Count(o);
    ExpectSoundJob(job, o, t);
    EXPECT_EQ(o.below, 0u) << Name(job, o) << ", " << pl.lines << " lines";
    EXPECT_EQ(o.outside, 0u) << Name(job, o) << ", " << pl.lines << " lines";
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
