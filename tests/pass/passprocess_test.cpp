// Pass process entry, per-pass state and hold sections; decoder edge cases
// that the print simulation does not single out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "common/trace.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"
#include "pass/support/passsim.h"
#include "swath/swath.h"

namespace {

constexpr uint8_t HIGH = UI_Value_HIGH_SPEED, LOW = UI_Value_LOW_SPEED;

// A pass buffer still holding the stale bytes the simulation set up.
bool Untouched(const std::vector<uint8_t>& buf) {
  return std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0xA5; });
}

TEST(HoldSections, StartTablesCycle) {
  for (uint32_t s = 0; s < 40; ++s) {
    EXPECT_EQ(GetHoldStartTab(PassVariant::True2Pass, HIGH, s), 2432 + 384 * (s % 16));
    EXPECT_EQ(GetHoldStartTab(PassVariant::True2Pass, LOW, s), 2304 + 256 * (s % 16));
    EXPECT_EQ(GetHoldStartTab(PassVariant::HighSpeed, HIGH, s), 1856 + 928 * (s % 9));
    EXPECT_EQ(GetHoldStartTab(PassVariant::HighSpeed, LOW, s), 1856 + 928 * (s % 9));
  }
  EXPECT_EQ(GetHoldStartTab(PassVariant::True2Pass, HIGH, 15), 8192u);
  EXPECT_EQ(GetHoldStartTab(PassVariant::HighSpeed, HIGH, 8), 9280u);
}

TEST(HoldSections, WidthsAndPartners) {
  HoldGeometry g = CalcHoldGeometry(PassVariant::True2Pass, HIGH, 0, 4, 30000);
  EXPECT_EQ(g.holdwid, 11264u);
  EXPECT_EQ(g.bytewid, 2816u);
  EXPECT_EQ(g.pairX, 2816u);             // Tab(1)
  EXPECT_EQ(g.crossX, NO_HOLD_START);    // even pass of the first cycle
  g = CalcHoldGeometry(PassVariant::True2Pass, HIGH, 2, 4, 30000);
  EXPECT_EQ(g.crossX, NO_HOLD_START);
  g = CalcHoldGeometry(PassVariant::True2Pass, HIGH, 6, 4, 30000);
  EXPECT_EQ(g.pairX, 2432u + 384 * 7);
  EXPECT_EQ(g.crossX, 2432u + 384 * 3);  // s - N + 1
  g = CalcHoldGeometry(PassVariant::True2Pass, LOW, 5, 4, 30000);
  EXPECT_EQ(g.holdwid, 6080u);
  EXPECT_EQ(g.bytewid, 1520u);
  EXPECT_EQ(g.pairX, 2304u + 256 * 4);   // s - 1
  EXPECT_EQ(g.crossX, 2304u + 256 * 8);  // s + N - 1
  g = CalcHoldGeometry(PassVariant::HighSpeed, LOW, 0, 2, 30000);
  EXPECT_EQ(g.holdwid, 8352u);
  EXPECT_EQ(g.bytewid, 2088u);
}

TEST(HoldSections, PublishedPositions) {
  struct Case {
    uint32_t xdpi, seq, slices;
    uint8_t speed;
    uint32_t maxSec;
    std::vector<uint32_t> pos;
  };
  const Case cases[] = {
      {360, 0, 30000, HIGH, 3, {1216, 6848, 12480, 0, 0, 0, 0, 0}},
      // d = 3: each quotient truncated by itself, 3754 + 810 = 4564.
      {450, 0, 30000, HIGH, 3, {810, 4564, 8318, 0, 0, 0, 0, 0}},
      {720, 1, 14000, HIGH, 1, {704, 0, 0, 0, 0, 0, 0, 0}},
      // Narrower than X0: no section.
      {360, 0, 2000, HIGH, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      // Ten sections fit: only eight positions are published.
      {360, 0, 2304 + 9 * 6080, LOW, 10, {1152, 4192, 7232, 10272, 13312, 16352, 19392, 22432}},
      // 225/270 dpi use 1.5 slices per position, 150/180 dpi 2.
      {225, 0, 30000, HIGH, 3, {1621, 9130, 16639, 0, 0, 0, 0, 0}},
      {180, 0, 30000, HIGH, 3, {1216, 6848, 12480, 0, 0, 0, 0, 0}},
      {1200, 0, 30000, HIGH, 3, {304, 1712, 3120, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    HoldGeometry g = CalcHoldGeometry(PassVariant::True2Pass, c.speed, c.seq, 4, c.slices);
    EXPECT_EQ(g.maxSecNum, c.maxSec) << c.xdpi << " " << c.slices;
    std::fill(std::begin(gHoldStartPos), std::end(gHoldStartPos), 77u);
    PublishHoldStarts(g, c.xdpi);
    EXPECT_EQ(std::vector<uint32_t>(gHoldStartPos, gHoldStartPos + 8), c.pos)
        << c.xdpi << " " << c.slices;
  }
}

TEST(PassState, DotsAndRowPhase) {
  // N = 4, p = 50, YDPI 720: Q = 100.
  const uint32_t dots4[] = {100, 101, 100, 99, 100, 101, 100, 99};
  const uint32_t h4[] = {0, 0, 1, 1, 0, 0, 1, 1};
  for (uint32_t s = 0; s < 8; ++s) {
    EXPECT_EQ(CalcPassDots(s, 4, 100), dots4[s]) << s;
    EXPECT_EQ(GetRowPhase(s, 4), h4[s]) << s;
  }
  const uint32_t dots6[] = {60, 61, 60, 61, 60, 58};
  for (uint32_t s = 0; s < 12; ++s) EXPECT_EQ(CalcPassDots(s, 6, 60), dots6[s % 6]) << s;
  for (uint32_t s = 0; s < 6; ++s) EXPECT_EQ(CalcPassDots(s, 2, 167), 167u);
  EXPECT_EQ(GetRowPhase(18, 20), 9u);
  EXPECT_EQ(GetRowPhase(39, 20), 9u);
  for (uint32_t N : {2u, 4u, 6u, 8u, 20u}) {
    uint32_t sum = 0;
    for (uint32_t s = 0; s < N; ++s) sum += CalcPassDots(s + 3 * N, N, 90);
    EXPECT_EQ(sum, 90 * N);
  }
}

TEST(PassState, SectionByteStarts) {
  // XDPI 360 example, channel X starts 100 (even rows) and 140 (odd rows).
  EXPECT_EQ(SectionByteStart(2432, 100, 11264), 583u);
  EXPECT_EQ(SectionByteStart(2432, 140, 11264), 573u);
  EXPECT_EQ(SectionByteStart(2816, 100, 11264), 679u);
  EXPECT_EQ(SectionByteStart(2816, 140, 11264), 669u);
  EXPECT_EQ(SectionByteStart(2432, 100, 11264) + 2816, 3399u);
  // A start left of the channel: its first section inside the row.
  EXPECT_EQ(SectionByteStart(2304, 2700, 6080), (2304u + 6080 - 2700) / 4);
  EXPECT_EQ(SectionByteStart(2700, 2700, 6080), 0u);
  EXPECT_EQ(HsMakeStartRow(5, 63, 360, 360), 315u);  // N 4, soften mode 2
  EXPECT_EQ(HsMakeStartRow(4, 63, 360, 360), 297u);
  EXPECT_EQ(HsMakeStartRow(8, 42, 360, 360), 336u);  // N 6, soften mode 0
  EXPECT_EQ(HsMakeStartRow(15, 24, 352, 360), 336u); // negative rest keeps p rows
}

struct TraceLines {
  std::vector<std::string> lines;
  static void Sink(const char* line, void* ctx) {
    static_cast<TraceLines*>(ctx)->lines.emplace_back(line);
  }
  bool Has(const std::string& s) const {
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
};

// A plan no row of the dispatch names cuts nothing and says so; the pass
// sequence still advances. seqgate 0 holds it. (The two rows for plans the
// set-up never makes run the further variants; their tests lie beside them.)
TEST(PassDispatch, UnknownPlanCutsNothing) {
  SimJob job;
  job.bpl = 256;
  SimBuffers b;
  SetUpSimJob(job, b);
  struct Row {
    uint8_t passmode, passnum, perline;
    const char* trace;
  };
  for (Row r : {Row{1, 4, 2, "no variant"}}) {
    TraceLines t;
    SetTraceSink(&TraceLines::Sink, &t);
    gPassInfo.passmode = r.passmode;
    gPassInfo.PassNum = r.passnum;
    gPassInfo.passperline = r.perline;
    uint32_t seq = gPassSeq;
    RunSimPass(b);
    SetTraceSink(nullptr, nullptr);
    EXPECT_TRUE(t.Has(r.trace)) << r.trace;
    EXPECT_EQ(gPassSeq, seq + 1);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(Untouched(b.pass[i]));
  }
  gPassInfo.passmode = 2;
  gPassInfo.PassNum = 4;
  gPassInfo.passperline = 2;
  uint32_t seq = gPassSeq;
  std::memset(gHoldStartPos, 0, sizeof gHoldStartPos);
  gPassInfo.seqgate = 0;
  Lumo_PassProcess(b.Pass(0), b.Pass(1), b.Pass(2), b.Pass(3), b.Pass(4), b.Pass(5),
                   b.soften.data(), &gPassInfo);
  EXPECT_EQ(gPassSeq, seq);
}

// Fills the strip rings of every colour with a pattern so a cut writes
// non-trivial bytes.
void FillRings(SimBuffers& b, uint8_t v) {
  for (auto& r : b.ring) std::fill(r.begin(), r.end(), v);
}

TEST(PassDecode, FourColoursLeaveBuffersFourAndFiveAlone) {
  for (bool hs : {false, true}) {
    SimJob job;
    job.highSpeed = hs;
    job.colors = 4;
    job.bpl = 600;
    SimBuffers b;
    SetUpSimJob(job, b);
    FillRings(b, 0xE4);
    for (int i = 0; i < 3; ++i) RunSimPass(b);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Untouched(b.pass[i]), i >= 4) << hs << " buffer " << i;
    EXPECT_EQ(gPassInfo.cutrows, 360u);
  }
}

TEST(PassDecode, TrueTwoPassClearsRowsAboveTheActiveRows) {
  SimJob job;
  job.N = 8;  // p 40, S 36: f = 4
  job.bpl = 300;
  SimBuffers b;
  SetUpSimJob(job, b);
  FillRings(b, 0xFF);
  RunSimPass(b);
  const uint32_t f = 360 - (gPassInfo.softendots * 8 + softlines);
  ASSERT_EQ(f, 4u);
  const uint8_t* y = b.Pass(3);
  for (uint32_t k = 0; k < f * 300; ++k) ASSERT_EQ(y[k], 0) << k;
  EXPECT_NE(std::count(y + f * 300, y + 360 * 300, 0), 360 * 300 - f * 300);
}

// A section whose start byte lies just past the row end still has its
// second discard window (mf bytes ending at start + 2) over the row's last
// bytes.
TEST(PassDecode, TrueTwoPassSeamBeforeTheRowEndOfALaterStart) {
  SimJob job;  // N 4: p 77, S 50, f 2
  job.bpl = 64;
  SimBuffers probe;
  SetUpSimJob(job, probe);
  const uint32_t o2 = GetChanOffset(GetPlaneChan2(0), gJobProp.XDPI, L_TO_R, &UI_CurSetting);
  const uint32_t mf = maxfidwid;
  for (uint32_t past : {0u, 1u, mf - 3}) {
    // X0 = 2432 of pass 0 falls `past` bytes beyond the last byte of an even row.
    job.bpl = (2432 - o2) / 4 - past;
    SimBuffers b;
    SetUpSimJob(job, b);
    FillRings(b, 0xFF);
    RunSimPass(b);
    const uint32_t n = job.bpl, D = n + past;
    // Even rows between the ramp bands: mask row ad = j, no ramp, no partner window.
    for (uint32_t j = 52; j < 310; j += 2) {
      const uint8_t* row = b.Pass(3) + size_t(j) * n;
      for (uint32_t k = D + 2 - mf; k < n; ++k) {
        const uint8_t want =
            PairMaskA[j * 128 + k % 128] & SeamMaskOut[j * mf + (k - (D + 2 - mf))];
        ASSERT_EQ(int(row[k]), int(want)) << "past " << past << " row " << j << " byte " << k;
      }
      ASSERT_EQ(int(row[D - mf]), int(PairMaskA[j * 128 + (D - mf) % 128])) << "past " << past;
    }
  }
}

TEST(PassDecode, HighSpeedBlankPassKeepsBuffersAndAdvances) {
  SimJob job;
  job.highSpeed = true;
  job.bpl = 800;
  job.colors = 2;
  SimBuffers b;
  SetUpSimJob(job, b);
  gPassSeq = 4;
  uint8_t sec = gPassInfo.PassSec;
  RunSimPass(b);
  EXPECT_EQ(gPassInfo.blankpass, 1);
  EXPECT_EQ(gPassSeq, 5u);
  EXPECT_EQ(gPassInfo.PassSec, uint8_t(sec + 1));
  EXPECT_EQ(gPassInfo.dots, CalcPassDots(4, 2, gPassInfo.LinesPerPass));
  EXPECT_EQ(gHoldStartPos[0], (1856u + 928 * 4) / 2);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(Untouched(b.pass[i]));
  // Dots in the second colour only make the pass non-blank.
  std::fill(b.ring[1].begin(), b.ring[1].end(), 0x40);
  RunSimPass(b);
  EXPECT_EQ(gPassInfo.blankpass, 0);
}

TEST(PassDecode, PassSecWraps) {
  SimJob job;
  job.bpl = 64;
  SimBuffers b;
  SetUpSimJob(job, b);
  gPassInfo.PassSec = 255;
  RunSimPass(b);
  EXPECT_EQ(gPassInfo.PassSec, 0);
}

}  // namespace
