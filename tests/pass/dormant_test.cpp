// Further pass variants, soften code for other heads, mask data and mask
// tools: the rules each states, on small hand-built jobs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "common/trace.h"
#include "pass/pass.h"
#include "pass/pass_dormant.h"
#include "pass/pass_internal.h"
#include "support/scratch_kit.h"

namespace {

struct TraceLog {
  std::vector<std::string> lines;
  static void Sink(const char* line, void* ctx) { static_cast<TraceLog*>(ctx)->lines.push_back(line); }
  bool Has(const std::string& s) const {
    for (const auto& l : lines)
      if (l.find(s) != std::string::npos) return true;
    return false;
  }
};

struct TraceCapture {
  TraceLog log;
  TraceCapture() { SetTraceSink(&TraceLog::Sink, &log); }
  ~TraceCapture() { SetTraceSink(nullptr, nullptr); }
};

uint8_t LineByte(uint32_t c, uint32_t line, uint32_t k) { return uint8_t(line * 31 + k * 7 + c * 5 + 1); }

bool Is0011(uint8_t b) {
  for (int k = 0; k < 4; ++k) {
    const int v = (b >> (2 * k)) & 3;
    if (v == 1 || v == 2) return false;
  }
  return true;
}

double Share(const uint8_t* row, uint32_t bytes) {
  uint32_t on = 0;
  for (uint32_t i = 0; i < bytes; ++i)
    for (int k = 0; k < 4; ++k) on += ((row[i] >> (2 * k)) & 3) == 3;
  return double(on) / (4.0 * bytes);
}

// A job of `colors` planes whose strip-ring row r holds LineByte(c, r, k),
// with the line table the identity, so line index i is ring row i.
class DormantCut : public ::testing::Test {
 protected:
  static constexpr uint32_t kLines = 2000;
  uint32_t stride = 0;
  std::vector<uint8_t> ring[6];
  std::vector<uint8_t> pass[6];
  std::vector<uint8_t> soften = std::vector<uint8_t>(360 * 4096);

  void SetUpJob(uint32_t bpl, uint32_t ydpi, uint32_t n, uint8_t colors, uint32_t ringStride) {
    stride = ringStride;
    gPassInfo = PassInfo{};
    gPassInfo.PassNum = uint8_t(n);
    gPassInfo.passperline = 2;
    gPassInfo.colors = colors;
    gPassInfo.PassSec = 1;
    gPassInfo.bytesperline = bpl;
    gPassInfo.nozzlerows = 360;
    gPassInfo.NozzleYDPI = 360;
    gPassInfo.xdpi = 360;
    gPassInfo.Dpi = ydpi;
    gPassInfo.passmode = 2;
    gPassInfo.seqgate = 2;
    for (uint32_t c = 0; c < 6; ++c) {
      ring[c].assign(size_t(kLines) * stride, 0);
      for (uint32_t r = 0; r < kLines; ++r)
        for (uint32_t k = 0; k < stride; ++k) ring[c][size_t(r) * stride + k] = LineByte(c, r, k);
      pSrc[c] = ring[c].data();
      pass[c].assign(size_t(360) * bpl, 0xA5);
    }
    gLineTableNum = 0;
    InitLineTable(kLines);
    gLineTableNum = kLines;
    gPassSeq = 0;
  }
  void TearDown() override {
    for (auto& p : pSrc) p = nullptr;
  }
  // Buffer of input plane c, as the cutters take them (3, 2, 1, 0, 4, 5).
  uint8_t* Plane(uint32_t c) { return pass[c <= 3 ? 3 - c : c].data(); }
  uint8_t* Row(uint32_t c, uint32_t j) { return Plane(c) + size_t(j) * gPassInfo.bytesperline; }
  const uint8_t* Line(uint32_t c, uint32_t i) { return ring[c].data() + size_t(i) * stride; }
  template <typename Fn>
  void Cut(Fn fn) {
    fn(pass[0].data(), pass[1].data(), pass[2].data(), pass[3].data(), pass[4].data(),
       pass[5].data(), soften.data(), &gPassInfo);
  }
  bool RowIs(uint32_t c, uint32_t j, uint8_t v) {
    for (uint32_t k = 0; k < gPassInfo.bytesperline; ++k)
      if (Row(c, j)[k] != v) return false;
    return true;
  }
};

TEST(HighLinePass, ChangesNothingAndSaysNothing) {
  BuildDormantMasks();
  std::vector<uint8_t> masks;
  for (uint8_t* t : gPassMasks) masks.insert(masks.end(), t, t + PASS_MASK_ROWS * PASS_MASK_WIDTH);
  const PassInfo before = gPassInfo;
  const uint32_t seq = gPassSeq, width = SoftenWidth;
  TraceCapture t;
  BuildHighLinePass();
  EXPECT_TRUE(t.log.lines.empty());
  EXPECT_EQ(std::memcmp(&before, &gPassInfo, sizeof before), 0);
  EXPECT_EQ(gPassSeq, seq);
  EXPECT_EQ(SoftenWidth, width);
  std::vector<uint8_t> after;
  for (uint8_t* tb : gPassMasks) after.insert(after.end(), tb, tb + PASS_MASK_ROWS * PASS_MASK_WIDTH);
  EXPECT_EQ(masks, after);
}

TEST(PassMaskTools, TwoInOneAndBackRestoreEveryTable) {
  constexpr uint32_t kBytes = PASS_MASK_ROWS * PASS_MASK_WIDTH;
  std::vector<std::vector<uint8_t>> orig;
  BuildDormantMasks();
  for (uint8_t* t : gPassMasks) orig.emplace_back(t, t + kBytes);
  {
    TraceCapture t;
    RebuildAll2in1PassTable();
    EXPECT_TRUE(t.log.Has("\nRebuildAll2in1PassTable"));
    EXPECT_TRUE(t.log.Has("Uint8 pass6mask[] =\n{"));
    EXPECT_TRUE(t.log.Has("};"));
  }
  for (uint32_t i = 0; i < PASS_MASK_COUNT; ++i) {
    for (uint32_t r = 0; r < PASS_MASK_ROWS; ++r) {
      const uint8_t* row = gPassMasks[i] + r * PASS_MASK_WIDTH;
      const uint8_t* src = orig[i].data() + r * PASS_MASK_WIDTH;
      for (uint32_t at = 4; at < PASS_MASK_WIDTH; ++at) ASSERT_EQ(row[at], row[at % 4]);
      // Pixel x of the 2-bit row is bit 31 - x of the 1-bit row, set for 11.
      for (uint32_t x = 0; x < 32; ++x) {
        const bool on = ((src[x / 4] >> (6 - 2 * (x % 4))) & 3) == 3;
        ASSERT_EQ(((row[x / 8] >> (7 - x % 8)) & 1) != 0, on) << i << " " << r << " " << x;
      }
    }
  }
  // The 1-bit form went back and forth too: 1-to-2 then 2-to-1 restores it.
  std::vector<uint8_t> oneBit(gPassMasks[0], gPassMasks[0] + kBytes);
  Rebuild1to2PassMask(gPassMasks[0], 2);
  Rebuild2in1PassMask(gPassMasks[0], 2);
  EXPECT_EQ(std::vector<uint8_t>(gPassMasks[0], gPassMasks[0] + kBytes), oneBit);
  {
    TraceCapture t;
    RebuildAll1to2PassTable();
    EXPECT_TRUE(t.log.Has("\nRebuildAll1to2PassTable"));
  }
  for (uint32_t i = 0; i < PASS_MASK_COUNT; ++i)
    EXPECT_EQ(std::vector<uint8_t>(gPassMasks[i], gPassMasks[i] + kBytes), orig[i]) << i;
}

TEST(MaskData, FurtherTablesHoldTheirProperties) {
  BuildDormantMasks();
  for (const SoftenRampPair* p : gDormantRampPairs) {
    const size_t bytes = size_t(p->width) * p->rows;
    for (size_t i = 0; i < bytes; ++i) {
      ASSERT_TRUE(Is0011(p->in[i]));
      ASSERT_EQ(p->out[i], 0xFF - p->in[i]);
    }
    for (uint32_t k = 0; k < p->rows; ++k)
      EXPECT_NEAR(Share(p->in + size_t(k) * p->width, p->width), (k + 0.5) / p->rows, 0.17);
  }
  for (uint32_t i = 0; i < PASS_MASK_COUNT; ++i) {
    const uint8_t* t = gPassMasks[i];
    for (uint32_t r = 0; r < 180; ++r)
      for (uint32_t b = 0; b < PASS_MASK_WIDTH; ++b) {
        ASSERT_TRUE(Is0011(t[r * 16 + b]));
        ASSERT_EQ(t[(r + 180) * 16 + b], 0xFF - t[r * 16 + b]);
        ASSERT_EQ(t[r * 16 + b], t[r * 16 + b % 8]);
      }
  }
  for (uint32_t i = 0; i < PASST_ROWS * PASST_MAX_WIDTH; ++i) {
    ASSERT_TRUE(Is0011(PassT1[i]));
    ASSERT_EQ(PassT2[i], 0xFF - PassT1[i]);
  }
  EXPECT_EQ(gPassTWidth, 23);
  EXPECT_EQ(std::memcmp(gSplitMask3, gSplitMask6, SPLIT_MASK_ROWS * SPLIT_MASK_WIDTH), 0);
  EXPECT_NE(std::memcmp(gSplitMask3, gSplitMask4, SPLIT_MASK_ROWS * SPLIT_MASK_WIDTH), 0);
  // The out band of a splitter mask passes what its in band blocks.
  for (uint32_t k = 0; k < 42; ++k)
    for (uint32_t b = 0; b < SPLIT_MASK_WIDTH; ++b)
      ASSERT_EQ(gSplitMask3[(137 + k) * 256 + b], 0xFF - gSplitMask3[k * 256 + b]);
}

// Each splitter interleaves its rows n lines apart from the start line its
// place in the cycle gives, masks the outer bands and clears row 179.
TEST_F(DormantCut, SplittersFollowTheirRowAndDotsRules) {
  struct Case {
    uint32_t ydpi, n;
    std::vector<uint32_t> order;
    const uint8_t* mask;
    uint32_t maskEnd, maskStart, dots;
  };
  const Case cases[] = {
      {540, 3, {0, 2, 1}, gSplitMask3, 42, 137, 138},
      {720, 4, {3, 2, 1, 0}, gSplitMask4, 60, 119, 120},
      {1080, 6, {5, 4, 3, 2, 1, 0}, gSplitMask6, 42, 137, 138},
      {1440, 8, {3, 6, 1, 4, 7, 2, 5, 0}, nullptr, 0, 180, 176},
  };
  for (const Case& cs : cases) {
    SetUpJob(300, cs.ydpi, cs.n, 2, 300);
    for (uint32_t s = 0; s < cs.n; ++s) {
      const uint8_t sec = gPassInfo.PassSec;
      Cut(Lumo_PassProcess180);
      EXPECT_EQ(gPassSeq, s + 1);
      EXPECT_EQ(gPassInfo.dots, cs.dots);
      EXPECT_EQ(gPassInfo.PassSec, uint8_t(sec + 1));
      for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t j = 0; j < 179; ++j) {
          const uint8_t* src = Line(c, cs.order[s] + j * cs.n);
          const bool masked = cs.mask != nullptr && (j < cs.maskEnd || j >= cs.maskStart);
          for (uint32_t k = 0; k < 300; ++k) {
            const uint8_t m = masked ? cs.mask[j * 256 + k % 256] : 0xFF;
            ASSERT_EQ(Row(c, j)[k], src[k] & m) << cs.n << " s" << s << " j" << j << " k" << k;
          }
        }
        EXPECT_TRUE(RowIs(c, 179, 0));
        EXPECT_TRUE(RowIs(c, 180, 0xA5)) << "rows beyond the 180-row head stay";
      }
      EXPECT_TRUE(RowIs(2, 0, 0xA5)) << "colours beyond `colors` stay";
    }
  }
  // A YDPI without a splitter cuts nothing, but the pass still counts.
  SetUpJob(300, 600, 2, 1, 300);
  Cut(Lumo_PassProcess180);
  EXPECT_TRUE(RowIs(0, 0, 0xA5));
  EXPECT_EQ(gPassSeq, 1u);
  gPassInfo.seqgate = 0;
  Cut(Lumo_PassProcess180);
  EXPECT_EQ(gPassSeq, 1u);
}

// A wide line keeps one half per pass; the halves of the two sides share the
// seam bytes through complementary seam rows, so together they give the line.
TEST_F(DormantCut, WideLineSplitsAtTheMovingMiddle) {
  BuildSeamTable();
  const uint32_t bpl = 3000, mf = maxfidwid;
  SetUpJob(bpl, 540, 3, 1, bpl);
  for (uint32_t s = 0; s < 3; ++s) {
    const uint32_t b = bpl / 2 + (s % 3 == 2 ? mf + 2 : 0) - (s % 3 == 1 ? mf + 2 : 0);
    std::vector<uint8_t> src(bpl, 0xFF), left = src, right = src;
    gPassInfo.dir = L_TO_R;
    Lumo_SplitWideLine(left.data(), 40, s, &gPassInfo);
    gPassInfo.dir = R_TO_L;
    Lumo_SplitWideLine(right.data(), 40, s, &gPassInfo);
    for (uint32_t k = 0; k < bpl; ++k) {
      if (k + mf <= b) {
        ASSERT_EQ(left[k], 0xFF);
        ASSERT_EQ(right[k], 0);
      } else if (k <= b) {
        ASSERT_EQ(left[k], SeamMaskOut[40 * mf + k - (b - mf + 1)]);
        ASSERT_EQ(left[k] | right[k], 0xFF);
        ASSERT_EQ(left[k] & right[k], 0);
      } else {
        ASSERT_EQ(left[k], 0);
        ASSERT_EQ(right[k], 0xFF);
      }
    }
  }
  // The splitters send every row of a wide line through it.
  gPassSeq = 0;
  gPassInfo.dir = L_TO_R;
  Cut(Lumo_Split3Pass180);
  EXPECT_EQ(Row(0, 60)[bpl / 2 + 1], 0);
  EXPECT_EQ(Row(0, 60)[10], Line(0, 180)[10]);
}

TEST_F(DormantCut, DispatchRunsOnePassCopyAndTrue1Pass) {
  // One pass: every row the line of its own index, whole; dots the YDPI.
  SetUpJob(64, 720, 1, 1, 64);
  const uint8_t sec = gPassInfo.PassSec;
  Cut(Lumo_PassProcess);
  for (uint32_t j = 0; j < 360; ++j) ASSERT_EQ(std::memcmp(Row(0, j), Line(0, j), 64), 0) << j;
  EXPECT_EQ(gPassInfo.dots, 720u);
  EXPECT_EQ(gPassInfo.PassSec, sec);
  EXPECT_EQ(gPassSeq, 1u);

  // True1Pass: N 4, p 40, S 26 -> 186 active rows; row phase N - 1 - s mod N,
  // the soften mask shifted W / N bytes more each pass.
  SetUpJob(64, 720, 4, 1, 64);
  gPassInfo.passperline = 1;
  gPassInfo.softendots = 40;
  SoftenWidth = 880;
  softlines = 26;
  for (size_t i = 0; i < soften.size(); ++i) soften[i] = uint8_t(i * 13 + i / 880);
  const uint32_t Q = 40 * 720 / 360;
  const uint32_t dots[4] = {Q - 1, Q - 1, Q - 1, Q + 3};
  for (uint32_t s = 0; s < 4; ++s) {
    Cut(Lumo_PassProcess);
    EXPECT_EQ(gPassInfo.dots, dots[s]);
    EXPECT_EQ(gPassInfo.cutrows, 360u);
    EXPECT_TRUE(RowIs(0, 173, 0));
    for (uint32_t j = 174; j < 360; ++j) {
      const uint8_t* src = Line(0, j * 2 + 3 - s);
      for (uint32_t k = 0; k < 64; ++k)
        ASSERT_EQ(Row(0, j)[k], src[k] & soften[j * 880 + (k + s * 220) % 880]) << s << " " << j;
    }
  }
  EXPECT_EQ(gPassInfo.PassSec, uint8_t(5));
}

// The older cutters: where their active rows begin, their column phase and
// that their advances add up to Q per pass over a cycle.
TEST_F(DormantCut, OlderCuttersClearAboveTheirRowsAndKeepTheFeed) {
  using CutFn = void (*)(uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, PassInfo*);
  struct Case {
    CutFn fn;
    bool wideSource;
    uint32_t firstRow;  // p 40, N 4, S 26
  };
  const Case cases[] = {
      {Lumo_HighResolutionTrue2PassProcess, false, 360 - 160 - 26 - 1},
      {Lumo_HighSpeedPassProcess, true, 360 - 160 - 26},
      {Lumo_HighResolutionTrue1PassProcessHighPass, false, 360 - 160 - 26},
      {Lumo_HighResolutionTrue1PassProcess_ZT, false, 360 - 160 - 26 - 1},
      {Lumo_HighSpeedPassProcess_ZT, true, 0},
      {Lumo_HighSpeedPassProcessLineIndex_ZT, true, 0},
      {Lumo_LowSpeedCompensateProcess, false, 0},
  };
  for (const Case& cs : cases) {
    SetUpJob(64, 720, 4, 1, cs.wideSource ? 128 : 64);
    gPassInfo.softendots = 40;
    softlines = 26;
    SoftenWidth = 880;
    std::fill(soften.begin(), soften.end(), 0xFF);
    const uint32_t Q = 80;
    uint32_t sum = 0;
    for (uint32_t s = 0; s < 4; ++s) {
      Cut(cs.fn);
      sum += gPassInfo.dots;
      EXPECT_EQ(gPassInfo.cutrows, 360u);
      if (cs.firstRow > 0) {
        EXPECT_TRUE(RowIs(0, cs.firstRow - 1, 0)) << s;
        EXPECT_FALSE(RowIs(0, cs.firstRow + 30, 0)) << s;
      }
      gPassSeq = s + 1;
    }
    // Three older cutters advance by rules of their own (Q + 1, or Q plus 1
    // on odd passes); the others feed Q per pass over a cycle.
    if (cs.fn != Lumo_HighResolutionTrue1PassProcess_ZT && cs.fn != Lumo_LowSpeedCompensateProcess &&
        cs.fn != Lumo_HighResolutionTrue2PassProcess) {
      EXPECT_EQ(sum, 4 * Q);
    }
    EXPECT_EQ(gPassInfo.PassSec, uint8_t(5));
  }
  // Column phase of the high-speed ZT cut: even passes take the even source
  // columns, and bidirectional printing swaps them.
  SetUpJob(64, 720, 4, 1, 128);
  std::fill(soften.begin(), soften.end(), 0xFF);
  SoftenWidth = 880;
  gPassInfo.dirmode = UI_Value_BIDIR;
  Cut(Lumo_HighSpeedPassProcess_ZT);
  const uint8_t a = Line(0, 0)[0], b = Line(0, 0)[1];
  const uint8_t odd = uint8_t(((a >> 4) & 3) << 6 | (a & 3) << 4 | ((b >> 4) & 3) << 2 | (b & 3));
  EXPECT_EQ(Row(0, 0)[0], odd);
}

TEST(DormantSoften, PassStepsAndBandsOfOtherHeads) {
  struct Step {
    uint32_t n;
    uint8_t mode;
    uint16_t step;
  };
  for (Step s : {Step{2, 0, 62}, Step{3, 1, 44}, Step{4, 2, 36}, Step{4, 0, 26}, Step{6, 2, 24},
                 Step{6, 1, 20}, Step{8, 2, 20}, Step{8, 0, 16}, Step{12, 2, 12},
                 Step{10, 0, (180 - 5 - 23) / 10}, Step{0, 0, 0}, Step{400, 0, 0}}) {
    JobProp job{};
    job.Pass = s.n;
    UISetupPara set{};
    set.chantable[0] = s.mode;
    EXPECT_EQ(Lumo_GetSoftenDots180(&job, &set), s.step) << s.n << " " << int(s.mode);
    EXPECT_EQ(Lumo_GetSoftenDots720(&job, &set), 28);
  }

  // 180-row soften mask: N 2 at p 62 gives b = 125 active rows below 6 empty
  // ones, a 49-row band of each ramp, the full rows between.
  std::vector<uint8_t> buf(360 * 4096, 0x5A);
  PassInfo info{};
  info.PassNum = 2;
  info.softendots = 62;
  BuildSoftenTable180(buf.data(), &info);
  EXPECT_EQ(SoftenWidth, 128u);
  EXPECT_EQ(softlines, 49);
  const uint32_t b = 62 * 2 + 1, a = 49, top = 180 - a - b;
  for (uint32_t r = 0; r < 180; ++r) {
    const uint8_t* row = buf.data() + r * 128;
    for (uint32_t k = 0; k < 128; ++k) {
      uint8_t want = 0;
      if (r >= 180 - a) want = SeamRamp128x49.out[(r - (180 - a)) * 128 + k];
      else if (r >= 180 - b) want = 0xFF;
      else if (r >= top) want = SeamRamp128x49.in[(r - top) * 128 + k];
      ASSERT_EQ(row[k], want) << r << " " << k;
    }
  }
  EXPECT_EQ(buf[180 * 128], 0x5A) << "nothing past 180 rows";

  // The older 128-byte builder starts its bands one row above the 360-row one.
  info = PassInfo{};
  info.PassNum = 4;
  info.softenmode = 1;
  info.softendots = 60;
  BuildSoftenTable128(buf.data(), &info);
  EXPECT_EQ(softlines, 96);
  const uint32_t e = 360 - (60 * 4 + 96) - 1;
  EXPECT_EQ(std::memcmp(buf.data() + e * 128, SoftenRamp128x96.in, 128), 0);
  EXPECT_EQ(buf[(e - 1) * 128], 0);
  EXPECT_EQ(buf[(e + 96) * 128], 0xFF);
  EXPECT_EQ(std::memcmp(buf.data() + (360 - 96) * 128, SoftenRamp128x96.out, 96 * 128), 0);
  EXPECT_EQ(GetSoftenLines128(5, 0), 0);
  EXPECT_EQ(GetSoftenLines128(8, 0), 168);
  EXPECT_EQ(GetSoftenLines128(2, 2), 24);

  // The dual builder writes the second pair's mask behind the first.
  info.PassNum = 8;
  info.softenmode = 0;
  info.softendots = 20;
  BuildSoftenTableDual(buf.data(), &info);
  EXPECT_EQ(SoftenWidth, 880u);
  EXPECT_EQ(softlines, 90);
  const uint8_t* second = buf.data() + 360 * 880;
  const uint32_t e2 = 360 - (20 * 8 + 90);
  EXPECT_EQ(std::memcmp(second + e2 * 880, SoftenRamp880x90B.in, 90 * 880), 0);
  EXPECT_EQ(std::memcmp(second + 270 * 880, SoftenRamp880x90B.out, 90 * 880), 0);
  EXPECT_EQ(std::memcmp(buf.data() + e2 * 880, SoftenRamp880x90A.in, 90 * 880), 0);

  JobProp job{};
  UISetupPara set{};
  job.YDPI = 720;
  const uint16_t at720[3] = {70, 80, 84};
  for (uint8_t m : {0, 1, 2}) {
    set.chantable[0] = m;
    EXPECT_EQ(GetSoftenDotsByYdpi(&job, &set), at720[m]);
  }
  job.YDPI = 900;
  job.Pass = 5;
  EXPECT_EQ(GetSoftenDotsByYdpi(&job, &set), 360 / 5 - 1);
  job.Pass = 0;
  EXPECT_EQ(GetSoftenDotsByYdpi(&job, &set), 0);

  set.chantable[0] = 0xF0;
  for (uint8_t v : {3, 0, 1, 2, 9}) {
    SetSoftenMode(&set, v);
    EXPECT_EQ(set.chantable[0], 0xF0 | (v == 3 ? 3 : v == 0 ? 0 : 2));
  }
}

TEST(MaskTools, RandomMaskFileGoesIntoPrnlog) {
  KvPrnlogDir prnlog("kvdormant");
  ASSERT_FALSE(prnlog.dir().empty());
  const std::filesystem::path dir = prnlog.dir();
  const bool cwdHad = std::filesystem::exists("tt.bin");
  std::vector<uint8_t> mask(PASS_MASK_ROWS * PASS_MASK_WIDTH);
  EXPECT_EQ(MakeRandomPassMask(mask.data(), 7), 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "tt.bin"));
  EXPECT_EQ(std::filesystem::exists("tt.bin"), cwdHad);
  std::ifstream in(dir / "tt.bin");
  std::string first;
  std::getline(in, first);
  char hex[5];
  FormatHexByte(hex, mask[0]);
  EXPECT_EQ(first.substr(0, 5), std::string(hex) + ",");
  for (uint32_t i = 0; i < 180 * 16; ++i) {
    ASSERT_TRUE(Is0011(mask[i]));
    ASSERT_EQ(mask[i + 180 * 16], 0xFF - mask[i]);
  }

  FormatHexByte(hex, 0xA7);
  EXPECT_STREQ(hex, "0xa7");
  const uint8_t* t = MakeRandomTable(3);
  for (uint32_t i = 0; i < RANDOM_TABLE_ROWS * RANDOM_TABLE_WIDTH; ++i) ASSERT_LT(t[i], 40);

  // Packing the unpacked PassT1 gives it back, and the row width stays 23.
  BuildDormantMasks();
  std::vector<uint8_t> px(PASST_ROWS * 92);
  for (uint32_t i = 0; i < px.size(); ++i) px[i] = (PassT1[i / 4] >> (6 - 2 * (i % 4))) & 3;
  const std::vector<uint8_t> t1(PassT1, PassT1 + sizeof PassT1);
  TraceCapture cap;
  PackPassT1(px.data());
  EXPECT_EQ(std::vector<uint8_t>(PassT1, PassT1 + sizeof PassT1), t1);
  EXPECT_EQ(gPassTWidth, 23);
  EXPECT_TRUE(cap.log.Has("\nUint8 PassT1[23*360]={"));
  TraceCapture none;
  DumpSoftenTables180();
  EXPECT_TRUE(none.log.lines.empty());
}

}  // namespace

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace

// Loading the library builds none of the further mask data: a fresh process
// (the threadsafe death-test style re-runs this binary for this test alone)
// finds the tables empty until the first call builds them, and a second call
// leaves them as the first made them.
TEST(MaskDataDeathTest, FurtherTablesAreBuiltOnFirstUseNotAtLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr size_t kMask = PASS_MASK_ROWS * PASS_MASK_WIDTH;
        constexpr size_t kSplit = SPLIT_MASK_ROWS * SPLIT_MASK_WIDTH;
        const bool empty = AllZero(pass2mask, kMask) && AllZero(PassT1, sizeof PassT1) &&
                           AllZero(gSplitMask4, kSplit) &&
                           AllZero(SoftenRamp880x90A.out, 880 * 90);
        BuildDormantMasks();
        const std::vector<uint8_t> first(pass2mask, pass2mask + kMask);
        const bool built = !AllZero(pass2mask, kMask) && !AllZero(PassT1, sizeof PassT1) &&
                           !AllZero(gSplitMask4, kSplit) &&
                           !AllZero(SoftenRamp880x90A.out, 880 * 90);
        BuildDormantMasks();
        const bool kept = std::memcmp(first.data(), pass2mask, kMask) == 0;
        std::_Exit(empty && built && kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
