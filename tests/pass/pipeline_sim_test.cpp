// Print simulation carried on through formatting: every pass of a simulated
// job is cut by Lumo_PassProcess, formatted into the swath image in the
// direction the pipeline step gives it, and the image is read back through
// each head channel's X start. The read-back must be the pass buffers bit for
// bit, with no other bit set, and the slices swath building copies must hold
// every inked slice.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "pass/pass.h"
#include "pass/support/passsim.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

// What the lines fed before a pass hold.
enum class Feed : uint8_t { Dense, Sparse, Blank };

struct PipeJob {
  SimJob sim;
  bool trims = false;   // per-channel alignment trims and a reverse shift
  uint8_t reverseShift = 0;  // the right-to-left alignment value, when not 0
  uint32_t passes = 0;  // passes to run
  // Feed of pass i: dense first, then sparse, then blank to the end.
  uint32_t sparseFrom = ~0u, blankFrom = ~0u;
};

std::string Name(const PipeJob& j) {
  char b[128];
  std::snprintf(b, sizeof b, "%s xdpi%u N%u speed%u dirmode%u ingroup%u bpl%u trims%d",
                j.sim.highSpeed ? "HS" : "T2P", j.sim.xdpi, j.sim.N, j.sim.speed, j.sim.dirmode,
                j.sim.ingroup, j.sim.bpl, int(j.trims));
  return b;
}

uint8_t ChannelColour(const FormatMsg& fm, uint8_t ch) {
  uint8_t c = 0;
  while (c < fm.colors && fm.C1[c] != ch && fm.C2[c] != ch) ++c;
  return c;
}

struct Readback {
  std::vector<uint8_t> buf[6];
  bool used[6] = {};
  uint64_t outside = 0;  // pixels whose slice lies outside the image
};

// Reads every channel's pixels back out of the swath image: nozzle r of an
// odd channel is line 2r of its colour, of an even channel line 2r + 1;
// byte column col, pixel k sits at slice off + 4 col + k (mirrored: off - ...).
Readback ReadSwathImage(const uint8_t* image, const FormatMsg& fm, uint8_t dir) {
  Readback rb;
  const uint32_t bpl = fm.bytesperline;
  const int64_t limit = fm.MaxSwathSize / SLICE_BYTES;
  for (auto& b : rb.buf) b.assign(size_t(360) * bpl, 0);
  for (uint8_t ch = 0; ch < 8; ++ch) {
    const uint8_t c = ChannelColour(fm, ch);
    if (c >= 6) continue;
    rb.used[c] = true;
    const int64_t off = int32_t(GetChanOffset(ch, gJobProp.XDPI, dir, &UI_CurSetting));
    const int64_t stride = dir == L_TO_R ? 1 : -1;
    const uint8_t bit = fm.chanbit[ch];
    uint8_t* first = rb.buf[c].data() + ((ch & 1) ? 0 : bpl);
    for (uint32_t col = 0; col < bpl; ++col) {
      for (uint32_t k = 0; k < 4; ++k) {
        const int64_t s = off + stride * (4 * int64_t(col) + k);
        if (s < 0 || s >= limit) {
          rb.outside += 180;
          continue;
        }
        const uint8_t* slice = image + size_t(s) * SLICE_BYTES;
        const uint32_t sh = 6 - 2 * k;
        for (uint32_t r = 0; r < 180; ++r) {
          const uint32_t px = ((slice[r] >> bit) & 1u) << 1 | ((slice[180 + r] >> bit) & 1u);
          first[size_t(r) * 2 * bpl + col] |= uint8_t(px << sh);
        }
      }
    }
  }
  return rb;
}

uint64_t Bits(const uint8_t* p, size_t n) {
  uint64_t s = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    s += std::popcount(w);
  }
  for (; i < n; ++i) s += std::popcount(p[i]);
  return s;
}

// Writes the lines of one pass feed into the ring rows the next pass adds.
void FeedLines(Feed f, std::mt19937& rng) {
  const uint32_t lineBytes = gJobProp.BytesPerLine;
  uint32_t row = gLineInPtr;
  for (uint32_t i = 0; i < gPassInfo.LinesPerPass; ++i) {
    for (uint32_t c = 0; c < gPassInfo.colors; ++c) {
      uint8_t* line = pSrc[c] + size_t(row) * lineBytes;
      for (uint32_t x = 0; x < lineBytes; ++x) {
        uint8_t v = 0;
        if (f == Feed::Dense) v = uint8_t(rng());
        else if (f == Feed::Sparse && rng() % 61 == 0) v = uint8_t(rng() | 0x40);
        line[x] = v;
      }
    }
    row = row + 1 == gLinesPerStrip ? 0 : row + 1;
  }
}

// Bits of the image outside the slices swath building copies for the
// rounded range start..end.
uint64_t BitsOutsideWindow(const std::vector<uint32_t>& sliceBits, uint32_t start, uint32_t end,
                           uint8_t dir) {
  const uint32_t ps = CalcPstart(gJobProp.XDPI, start, end, gPrintSliceNum, dir);
  const uint32_t pe = CalcPend(gJobProp.XDPI, start, end, gPrintSliceNum, dir);
  const int64_t ds = int32_t(GetDataStartSlice(gJobProp.XDPI, ps, gPrintSliceNum, dir));
  const int64_t n = CalcSwathSlices(gJobProp.XDPI, ps, pe);
  uint64_t bits = 0;
  for (size_t s = 0; s < sliceBits.size(); ++s)
    if (int64_t(s) < ds || int64_t(s) >= ds + n) bits += sliceBits[s];
  return bits;
}

void RoundUsedRange(uint32_t& start, uint32_t& end) {
  start &= ~0xFu;
  if (end != 0) end = (end + 16) & ~0xFu;
}

struct JobTally {
  uint32_t formatted = 0, blank = 0, reversed = 0;
  // Bits of reverse swaths the formatter's range alone would leave out of
  // the copied slices: below the data start, past the window's far end.
  uint64_t lostLow = 0, lostHigh = 0;
  // Bits of forward swaths past the window's end for the range alone.
  uint64_t lostForward = 0;
};

// One job through cut and format, every pass checked.
JobTally RunPipeJob(const PipeJob& job) {
  JobTally t;
  const std::string name = Name(job);
  struct Restore {
    uint32_t srcXdpi = gIntake.SrcXDPI, maxSwath = MaxSwathSize;
    ~Restore() {
      gIntake.SrcXDPI = srcXdpi;
      MaxSwathSize = maxSwath;
    }
  } restore;
  // The pass mode and with it the formatter's line width follow the caller's XDPI.
  gIntake.SrcXDPI = job.sim.highSpeed ? 720 : job.sim.xdpi;
  SimBuffers b;
  SetUpSimJob(job.sim, b);
  if (job.trims) {
    std::mt19937 trim(job.sim.seed);
    for (int i = 0; i < 8; ++i) {
      UI_CurSetting.x360_lalign[i] = int8_t(int(trim() % 41) - 20);
      UI_CurSetting.x360_ralign[i] = int8_t(int(trim() % 41) - 20);
    }
    UI_CurSetting.head[GetXdpiIndex(gJobProp.XDPI)].hori2vsd1 = uint8_t(trim() % 40);
  }
  if (job.reverseShift != 0) {
    // Whichever field the job's VSD mode selects.
    auto& h = UI_CurSetting.head[GetXdpiIndex(gJobProp.XDPI)];
    h.vsd4 = h.vsd3 = h.hori2vsd1 = h.hori2vsd2 = job.reverseShift;
  }
  MaxSwathSize = CalcMaxSwathSize(gPrintSliceNum);
  InitFormatInfo(&gJobProp, &UI_CurSetting);
  EXPECT_EQ(FormatInfo.bytesperline, gPassInfo.bytesperline) << name;
  std::vector<uint8_t> image(FormatInfo.MaxSwathSize);
  uint8_t* const bufs[6] = {b.Pass(0), b.Pass(1), b.Pass(2), b.Pass(3), b.Pass(4), b.Pass(5)};

  std::mt19937 rng(job.sim.seed * 977 + 5);
  for (uint32_t i = 0; i < job.passes; ++i) {
    SCOPED_TRACE(testing::Message() << name << " pass " << i);
    FeedLines(i >= job.blankFrom ? Feed::Blank : i >= job.sparseFrom ? Feed::Sparse : Feed::Dense,
              rng);
    // As the pipeline step: direction first (this test's pass count stands
    // in for the builder's swath count, one swath a pass), then the cut.
    gPassInfo.dir = GetSwathDir(i, &UI_CurSetting, 1);
    RunSimPass(b);
    if (gPassInfo.blankpass != 0) {
      ++t.blank;
      continue;
    }
    FormatInfo.dir = gPassInfo.dir;
    uint32_t start = 0xFFFFFFFF, end = 0;
    Lumo_FormatProcess360(bufs[0], bufs[1], bufs[2], bufs[3], bufs[4], bufs[5], image.data(),
                          &FormatInfo, &start, &end);
    ++t.formatted;
    t.reversed += FormatInfo.dir == R_TO_L;

    const Readback rb = ReadSwathImage(image.data(), FormatInfo, FormatInfo.dir);
    EXPECT_EQ(rb.outside, 0u) << "pixels placed outside the swath image";
    uint64_t passBits = 0;
    for (uint32_t c = 0; c < 6; ++c) {
      if (!rb.used[c]) continue;
      passBits += Bits(bufs[c], b.pass[c].size());
      const size_t diff = size_t(
          std::mismatch(rb.buf[c].begin(), rb.buf[c].end(), b.pass[c].begin()).first -
          rb.buf[c].begin());
      if (diff != rb.buf[c].size()) {
        ADD_FAILURE() << "colour " << c << " line " << diff / FormatInfo.bytesperline
                      << " column " << diff % FormatInfo.bytesperline << ": read back "
                      << int(rb.buf[c][diff]) << ", pass buffer " << int(b.pass[c][diff]);
        return t;
      }
    }
    const uint32_t limit = FormatInfo.MaxSwathSize / SLICE_BYTES;
    std::vector<uint32_t> sliceBits(limit);
    uint64_t imageBits = 0;
    for (uint32_t s = 0; s < limit; ++s) {
      sliceBits[s] = uint32_t(Bits(image.data() + size_t(s) * SLICE_BYTES, SLICE_BYTES));
      imageBits += sliceBits[s];
    }
    // Each pixel bit has its own place, so equal counts mean no stray bits.
    EXPECT_EQ(imageBits, passBits);

    // The slices swath building copies, from the range as the step fits
    // and rounds it: every inked slice, in either direction.
    if (end == 0) continue;
    const uint8_t dir = FormatInfo.dir;
    uint32_t fs = start, fe = end;
    (dir == R_TO_L ? FitReverseUsedRange : FitForwardUsedRange)(gJobProp.XDPI, gPrintSliceNum,
                                                                &fs, &fe);
    RoundUsedRange(fs, fe);
    EXPECT_EQ(BitsOutsideWindow(sliceBits, fs, fe, dir), 0u)
        << "inked slices outside the copied range, used range " << start << ".." << end;
    if (dir == R_TO_L) {
      RoundUsedRange(start, end);
      const uint32_t ps = CalcPstart(gJobProp.XDPI, start, end, gPrintSliceNum, dir);
      const uint32_t ds = GetDataStartSlice(gJobProp.XDPI, ps, gPrintSliceNum, dir);
      const uint64_t outside = BitsOutsideWindow(sliceBits, start, end, dir);
      uint64_t low = 0;
      for (uint32_t s = 0; s < ds && s < limit; ++s) low += sliceBits[s];
      t.lostLow += low;
      t.lostHigh += outside - low;
    } else {
      RoundUsedRange(start, end);
      t.lostForward += BitsOutsideWindow(sliceBits, start, end, dir);
    }
    if (testing::Test::HasFailure()) return t;
  }
  return t;
}

// Whole cycles of passes (every row phase, pair mask and hold start) plus
// two, in both directions, at both speeds, with the channels of a colour at
// one X start and apart; the later passes run over sparse and then blank
// lines, so the used range shrinks and blank passes appear.
TEST(PipelineSimulation, SwathImagesReadBackToThePassBuffers) {
  ASSERT_TRUE(LineTableAvailable()) << "the job-control line table does not work";
  uint32_t seed = 1;
  for (bool hs : {false, true})
    for (uint32_t N : {2u, 4u, 6u, 8u}) {
      PipeJob job;
      job.sim.highSpeed = hs;
      job.sim.N = N;
      job.sim.speed = (N / 2) % 2 ? UI_Value_HIGH_SPEED : UI_Value_LOW_SPEED;
      job.sim.softenMode = uint8_t(N % 3);
      job.sim.dirmode = N == 6 ? 0 : UI_Value_BIDIR;
      job.sim.colors = 4;
      job.sim.bpl = 400;
      job.sim.ingroup = N == 4 ? 0 : 10;
      job.sim.outgroup = N == 4 ? 0 : 30;
      job.sim.seed = seed++;
      job.passes = N + 2;
      job.sparseFrom = N;
      job.blankFrom = N + 1;
      const JobTally t = RunPipeJob(job);
      if (HasFailure()) return;
      EXPECT_GT(t.formatted, N / 2) << Name(job);
      if (job.sim.dirmode == UI_Value_BIDIR) {
        EXPECT_GT(t.reversed, 0u) << Name(job);
      }
    }
}

// The channels' alignment trims and the reverse shift move each channel's
// pixels on their own; they must still all come back, none overwriting
// another channel's. A wider image reaches the second hold section.
TEST(PipelineSimulation, TrimmedChannelsReadBackInBothDirections) {
  ASSERT_TRUE(LineTableAvailable()) << "the job-control line table does not work";
  for (bool hs : {false, true}) {
    PipeJob job;
    job.sim.highSpeed = hs;
    job.sim.N = 4;
    job.sim.speed = UI_Value_LOW_SPEED;
    job.sim.dirmode = UI_Value_BIDIR;
    job.sim.colors = 4;
    job.sim.bpl = 1700;
    job.sim.ingroup = 7;
    job.sim.outgroup = 19;
    job.sim.seed = hs ? 41 : 42;
    job.trims = true;
    job.passes = 4;
    const JobTally t = RunPipeJob(job);
    if (HasFailure()) return;
    EXPECT_EQ(t.formatted, 4u) << Name(job);
    EXPECT_EQ(t.reversed, 2u) << Name(job);
  }
}

// Two passes printing both ways, 640 bytes per line: one swath each way.
PipeJob TwoSwathJob(uint8_t ingroup, uint8_t outgroup, uint8_t reverseShift) {
  PipeJob job;
  job.sim.N = 2;
  job.sim.dirmode = UI_Value_BIDIR;
  job.sim.colors = 4;
  job.sim.bpl = 640;
  job.sim.ingroup = ingroup;
  job.sim.outgroup = outgroup;
  job.sim.seed = reverseShift != 0 ? reverseShift : job.sim.seed;
  job.reverseShift = reverseShift;
  job.passes = 2;
  return job;
}

// Without any trim a reverse swath's mirrored image reaches a few slices
// below the data start the formatter's range alone gives, when the last
// inked column's first slice lies 7 or more past a multiple of 16 (in=1,
// out=1 and 640 bytes per line put channel 0's there). The fitted range
// must take them in.
TEST(PipelineSimulation, ReverseSwathKeepsTheLastSlicesBelowItsDataStart) {
  ASSERT_TRUE(LineTableAvailable()) << "the job-control line table does not work";
  const JobTally t = RunPipeJob(TwoSwathJob(1, 1, 0));
  if (HasFailure()) return;
  EXPECT_EQ(t.reversed, 1u);
  EXPECT_GT(t.lostLow, 0u) << "the case no longer reaches below the data start";
}

// A large right-to-left alignment value moves the mirrored image so far
// that its first inked columns lie past the 32-position overrun of the
// swath's far end; the fitted range must reach them too.
TEST(PipelineSimulation, ReverseSwathKeepsColumnsPastItsOverrun) {
  ASSERT_TRUE(LineTableAvailable()) << "the job-control line table does not work";
  for (uint8_t shift : {80, 200}) {
    const JobTally t = RunPipeJob(TwoSwathJob(10, 30, shift));
    if (HasFailure()) return;
    EXPECT_EQ(t.reversed, 1u);
    EXPECT_GT(t.lostHigh, 0u) << "shift " << int(shift) << " stays inside the overrun";
  }
}

// At 225/270 dpi (1.5 slices per position) Pend's rounding to 16 positions
// ends a forward swath's window up to 7 slices short of its last column
// when that column's first slice lies 25..31 past a multiple of 48; twelve
// widths a byte apart put it at every residue its channel layout allows.
// Printing both ways runs the mirrored swaths at these XDPIs too.
TEST(PipelineSimulation, OneAndAHalfSlicePositionsKeepTheLastColumn) {
  ASSERT_TRUE(LineTableAvailable()) << "the job-control line table does not work";
  for (uint32_t xdpi : {225u, 270u}) {
    JobTally all;
    for (uint32_t bpl = 640; bpl < 652; ++bpl) {
      for (uint8_t dirmode : {uint8_t(0), uint8_t(UI_Value_BIDIR)}) {
        PipeJob job;
        job.sim.xdpi = xdpi;
        job.sim.N = 2;
        job.sim.dirmode = dirmode;
        job.sim.colors = 4;
        job.sim.bpl = bpl;
        job.sim.ingroup = 10;
        job.sim.outgroup = 30;
        job.sim.seed = bpl + xdpi;
        job.passes = 2;
        const JobTally t = RunPipeJob(job);
        if (HasFailure()) return;
        EXPECT_EQ(t.formatted, 2u) << Name(job);
        all.lostForward += t.lostForward;
        all.reversed += t.reversed;
      }
    }
    EXPECT_GT(all.lostForward, 0u) << "xdpi " << xdpi << ": no width reaches past the window";
    EXPECT_GT(all.reversed, 0u) << "xdpi " << xdpi;
  }
}

// A high-speed job that ends in blank lines: its last passes are flagged
// blank and, as in the pipeline step, not formatted.
TEST(PipelineSimulation, BlankHighSpeedPassesAreNotFormatted) {
  ASSERT_TRUE(LineTableAvailable()) << "the job-control line table does not work";
  PipeJob job;
  job.sim.highSpeed = true;
  job.sim.N = 2;
  job.sim.dirmode = UI_Value_BIDIR;
  job.sim.colors = 4;
  job.sim.bpl = 320;
  job.passes = 8;
  job.sparseFrom = 1;
  job.blankFrom = 2;
  const JobTally t = RunPipeJob(job);
  EXPECT_GT(t.blank, 0u);
  EXPECT_GT(t.formatted, 0u);
}

}  // namespace
