// Swath formatter: placement of single pixels, bit planes, the used range,
// and a round-trip property: every formatted image decodes back through the
// channel X starts into the pass buffers it came from, in both directions.
// Every round trip runs on each inner loop this CPU has (pixel by pixel, the
// portable SSE2 tiles, AVX2), which must agree byte for byte.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api/api.h"
#include "common/trace.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

constexpr uint32_t kRows = 360;

// The inner loops this CPU runs, the pixel-by-pixel reference first.
std::vector<int32_t> Paths() {
  std::vector<int32_t> paths;
  for (int32_t p : {1, 2, 3})
    if (FormatSetPath(p) == p) paths.push_back(p);
  FormatSetPath(0);
  return paths;
}
constexpr uint32_t kGuard = 8192;  // bytes past MaxSwathSize that must stay untouched
constexpr uint8_t kGuardByte = 0xA5;

std::vector<std::string>* gLines = nullptr;
void CollectLine(const char* line, void*) { gLines->push_back(line); }

class Format : public ::testing::Test {
 protected:
  void SetUp() override {
    UI_CurSetting = UISetupPara{};
    UI_CurSetting.VERSION = 400;
    UI_CurSetting.head[1].ingroup = 10;
    UI_CurSetting.head[1].outgroup = 30;
    gJobProp = JobProp{};
    gJobProp.XDPI = 360;
    Setup(64, 4);
  }
  void TearDown() override { FormatSetPath(0); }

  // A job of bpl bytes per pass-buffer line: swath width, image and buffers.
  void Setup(uint32_t bpl, uint8_t colors) {
    gJobProp.Width = 4 * bpl;
    gJobProp.BytesPerLine = bpl;
    gJobProp.Colors = colors;
    gPrintSliceNum = CalcPrintSliceNum(&gJobProp, &UI_CurSetting);
    const uint32_t slices = std::min(gPrintSliceNum + 128, MAX_SLICE_NUMBER);
    MaxSwathSize = slices * SLICE_BYTES;
    InitFormatInfo(&gJobProp, &UI_CurSetting);
    fm = FormatInfo;
    fm.bytesperline = bpl;  // whatever the pass mode, the buffers here have bpl
    Alloc();
  }
  void Alloc() {
    image.assign(fm.MaxSwathSize + kGuard, kGuardByte);
    for (auto& b : bufs) b.assign(size_t(kRows) * fm.bytesperline, 0);
  }

  // Formats on every inner loop, each over an image of stale bytes, and
  // keeps the last; all must give the same image and range.
  void RunAllPaths(uint8_t dir) {
    std::vector<uint8_t> first;
    uint32_t firstStart = 0, firstEnd = 0;
    for (int32_t path : Paths()) {
      SCOPED_TRACE(testing::Message() << "path " << path);
      FormatSetPath(path);
      std::fill(image.begin(), image.begin() + fm.MaxSwathSize, uint8_t(0x5A + path));
      Run(dir);
      if (HasFatalFailure()) return;
      if (first.empty()) {
        first.assign(image.begin(), image.begin() + fm.MaxSwathSize);
        firstStart = start;
        firstEnd = end;
        continue;
      }
      EXPECT_EQ(start, firstStart);
      EXPECT_EQ(end, firstEnd);
      for (uint32_t i = 0; i < fm.MaxSwathSize; ++i) {
        ASSERT_EQ(int(image[i]), int(first[i]))
            << "slice " << i / SLICE_BYTES << " byte " << i % SLICE_BYTES;
      }
    }
    FormatSetPath(0);
  }

  void Run(uint8_t dir) {
    fm.dir = dir;
    ChanOffsets offs;
    GetChanOffsets(gJobProp.XDPI, &UI_CurSetting, &offs);
    dropped = Lumo_FormatProcess360(bufs[0].data(), bufs[1].data(), bufs[2].data(),
                                    bufs[3].data(), bufs[4].data(), bufs[5].data(), image.data(),
                                    &fm, &offs, &start, &end);
    for (uint32_t i = 0; i < kGuard; ++i)
      ASSERT_EQ(image[fm.MaxSwathSize + i], kGuardByte) << "write past the image at +" << i;
  }

  void SetPixel(uint8_t colour, uint32_t line, uint32_t px, uint8_t v) {
    uint8_t& b = bufs[colour][size_t(line) * fm.bytesperline + px / 4];
    const uint32_t sh = 6 - 2 * (px % 4);
    b = uint8_t((b & ~(3u << sh)) | (uint32_t(v) << sh));
  }
  bool Bit(uint32_t slice, bool low, uint32_t nozzle, uint8_t bit) const {
    return (image[size_t(slice) * SLICE_BYTES + (low ? 180 : 0) + nozzle] >> bit) & 1;
  }
  uint64_t ImageBits() const {
    uint64_t n = 0;
    for (uint32_t i = 0; i < fm.MaxSwathSize; ++i) n += std::popcount(image[i]);
    return n;
  }
  // The colour (0 K .. 3 Y) of head channel ch by the channel map.
  uint8_t ChannelColour(uint8_t ch) const {
    for (uint8_t c = 0; c < 4; ++c)
      if (fm.C1[c] == ch || fm.C2[c] == ch) return c;
    return 0xFF;
  }
  // Planes come Y, M, C, K: colour c is plane 3 - c, printed when the job has it.
  bool Printed(uint8_t c) const { return c < 4 && 3 - c < fm.colors; }
  uint32_t Off(uint8_t ch, uint8_t dir) const {
    return GetChanOffset(ch, gJobProp.XDPI, dir, &UI_CurSetting);
  }

  FormatMsg fm{};
  std::vector<uint8_t> image;
  std::vector<uint8_t> bufs[6];
  uint32_t start = 0, end = 0;
  uint32_t dropped = 0;
};

TEST_F(Format, SinglePixelLandsAtTheChannelStartForward) {
  bufs[0][21 * fm.bytesperline + 5] = 0xC0;  // K, line 21 = nozzle 10 of channel 6
  Run(L_TO_R);
  const uint32_t s = Off(6, L_TO_R) + 20;
  EXPECT_TRUE(Bit(s, false, 10, 6));
  EXPECT_TRUE(Bit(s, true, 10, 6));
  EXPECT_EQ(ImageBits(), 2u);
  EXPECT_EQ(start, Off(6, L_TO_R) + 20);
  EXPECT_EQ(end, start);
}

TEST_F(Format, SinglePixelIsMirroredForReverseSwaths) {
  UI_CurSetting.x360_lalign[6] = 3;
  UI_CurSetting.x360_ralign[6] = -4;
  bufs[0][21 * fm.bytesperline + 5] = 0xC0;
  Run(R_TO_L);
  const uint32_t s = Off(6, R_TO_L) - 20;
  EXPECT_TRUE(Bit(s, false, 10, 6));
  EXPECT_TRUE(Bit(s, true, 10, 6));
  EXPECT_EQ(ImageBits(), 2u);
  // The used range is in forward slices whatever the direction.
  EXPECT_EQ(start, Off(6, L_TO_R) + 20);
  EXPECT_EQ(end, start);
}

TEST_F(Format, PixelValueSelectsTheBitPlanes) {
  struct Case {
    uint8_t v;
    bool high, low;
  } cases[] = {{1, false, true}, {2, true, false}, {3, true, true}};
  for (uint8_t dir : {L_TO_R, R_TO_L}) {
    for (const Case& c : cases) {
      Alloc();
      SetPixel(2, 40, 4 * 7 + 2, c.v);  // M, even line 40: nozzle 20 of channel 3
      Run(dir);
      const uint32_t s = dir == L_TO_R ? Off(3, dir) + 30 : Off(3, dir) - 30;
      EXPECT_EQ(Bit(s, false, 20, 3), c.high) << int(c.v) << " dir " << int(dir);
      EXPECT_EQ(Bit(s, true, 20, 3), c.low) << int(c.v) << " dir " << int(dir);
      EXPECT_EQ(ImageBits(), uint64_t(c.high) + c.low);
    }
  }
}

// The line's first four pixels are byte column 0: ink there alone is ink
// like any other, and the range starts at the channel's X start.
TEST_F(Format, InkOnlyInColumnZeroCountsInTheRange) {
  for (uint8_t c = 0; c < 4; ++c)
    for (uint32_t line = 0; line < kRows; ++line) bufs[c][line * fm.bytesperline] = 0xFF;
  std::vector<std::string> lines;
  gLines = &lines;
  SetTraceSink(CollectLine, nullptr);
  Run(L_TO_R);
  SetTraceSink(nullptr, nullptr);
  // ingroup 10, outgroup 30 at 360 dpi: channel 7 starts at 1350, channel 0
  // at 1350 + 4 x 10 + 3 x 30 = 1480.
  EXPECT_EQ(start, 1350u);
  EXPECT_EQ(end, 1480u);
  EXPECT_EQ(ImageBits(), 8u * 180 * 4 * 2);
  int empty = 0;
  for (const auto& l : lines) empty += l.find(" empty") != std::string::npos;
  EXPECT_EQ(empty, 0);
  bool ticks = false;
  for (const auto& l : lines) ticks |= l.rfind("Lumo_FormatProcess360 Use ticks: ", 0) == 0;
  EXPECT_TRUE(ticks);
}

// One channel inked only in column 0 beside others inked far to the right:
// the range reaches down to it (a K line at the left edge beside Y ink at
// the right edge).
TEST_F(Format, ColumnZeroInkOfOneChannelWidensTheRange) {
  for (uint8_t dir : {L_TO_R, R_TO_L}) {
    Alloc();
    bufs[0][21 * fm.bytesperline + 0] = 0x03;   // K, odd line: channel 6, pixel 3
    bufs[3][1 * fm.bytesperline + 60] = 0xC0;   // Y, odd line: channel 0, column 60
    Run(dir);
    // Channel 6 starts at 1350 + 10 = 1360, channel 0 at 1480.
    EXPECT_EQ(start, 1360u) << int(dir);
    EXPECT_EQ(end, 1480u + 240) << int(dir);
  }
}

TEST_F(Format, EmptyChannelsAreTracedAndGiveNoRange) {
  std::vector<std::string> lines;
  gLines = &lines;
  SetTraceSink(CollectLine, nullptr);
  Run(L_TO_R);
  SetTraceSink(nullptr, nullptr);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
  int empty = 0;
  for (const auto& l : lines) empty += l.rfind("COLOR:", 0) == 0 && l.find(" empty") != std::string::npos;
  EXPECT_EQ(empty, 8);
  bool k6 = false;
  for (const auto& l : lines) k6 |= l == "COLOR:0 CHAN:6 empty";
  EXPECT_TRUE(k6);
}

// Each head channel prints its own colour's buffer (K 0, C 1, M 2, Y 3) when
// the job has that colour's plane (planes come Y, M, C, K); the buffers of
// the planes a job lacks are never read, whatever they hold.
TEST_F(Format, EachChannelPrintsItsOwnColourWhenTheJobHasIt) {
  struct Case {
    uint8_t colors;
    uint8_t channels;  // bits of the channels that must carry ink (defaults: Y 0/1, M 2/3, C 4/5, K 6/7)
  } cases[] = {{1, 0x03}, {2, 0x0F}, {3, 0x3F}, {4, 0xFF}, {5, 0xFF}, {6, 0xFF}};
  for (const Case& c : cases)
    for (uint8_t dir : {L_TO_R, R_TO_L}) {
      SCOPED_TRACE(testing::Message() << "colors " << int(c.colors) << " dir " << int(dir));
      Setup(32, c.colors);
      for (uint8_t b = 0; b < 6; ++b) std::fill(bufs[b].begin(), bufs[b].end(), 0xFF);
      Run(dir);
      uint8_t seen = 0;
      for (uint32_t i = 0; i < fm.MaxSwathSize; ++i) seen |= image[i];
      EXPECT_EQ(int(seen), int(c.channels));
      // Every printed channel carries its whole buffer: 180 nozzles x 128 pixels x 2 bits.
      EXPECT_EQ(ImageBits(), uint64_t(std::popcount(c.channels)) * 180 * 128 * 2);
      EXPECT_NE(end, 0u);
    }
}

// A Y-only job: the Y plane goes to buffer 3 and prints on channels 0 and 1
// only; with a stale K buffer its range is the Y channels' alone.
TEST_F(Format, OnePlaneJobPrintsYOnItsChannels) {
  Setup(64, 1);
  std::fill(bufs[0].begin(), bufs[0].end(), 0xFF);  // stale bytes of an absent plane
  bufs[3][1 * fm.bytesperline + 5] = 0x80;          // Y, odd line 1: channel 0, nozzle 0
  bufs[3][2 * fm.bytesperline + 7] = 0x01;          // Y, even line 2: channel 1, nozzle 1
  Run(L_TO_R);
  // Channel 0 starts at 1480, channel 1 at 1350 + 3 x 10 + 3 x 30 = 1470.
  EXPECT_TRUE(Bit(1480 + 20, false, 0, 0));
  EXPECT_TRUE(Bit(1470 + 28 + 3, true, 1, 1));
  EXPECT_EQ(ImageBits(), 2u);
  EXPECT_EQ(start, 1470u + 28);
  EXPECT_EQ(end, 1480u + 20);
}

// Reverse trims so far out that a mirrored channel would start before slice
// 0: the pixels it cannot place are counted and traced, not lost unseen.
TEST_F(Format, InkBeyondTheImageIsCountedAndTraced) {
  // Width 256, widest start 1480: swath width 1832 rounded up to 1856.
  // Channel 0 reverse: 1856 - 1480 - 7 + 0 - 128 = 241, so its pixels at
  // 4 col + k > 241 (columns 60..63, 14 pixels a line) fall before slice 0.
  UI_CurSetting.x360_ralign[0] = -128;
  Setup(64, 4);
  ASSERT_EQ(gPrintSliceNum, 1856u);
  for (uint32_t r = 0; r < 180; ++r)
    std::fill_n(bufs[3].begin() + (2 * r + 1) * fm.bytesperline, fm.bytesperline, 0xFF);
  std::vector<std::string> lines;
  gLines = &lines;
  SetTraceSink(CollectLine, nullptr);
  RunAllPaths(R_TO_L);
  SetTraceSink(nullptr, nullptr);
  EXPECT_EQ(dropped, 14u * 180);
  EXPECT_EQ(ImageBits(), (256u - 14) * 180 * 2);
  int traced = 0;
  for (const auto& l : lines)
    traced += l.find("Lumo_FormatProcess360: swath") == 0 &&
              l.find(": 2520 inked pixels fall outside the swath image") != std::string::npos;
  EXPECT_EQ(traced, int(Paths().size()));
  // Forward, the same channel fits.
  Run(L_TO_R);
  EXPECT_EQ(dropped, 0u);
}

TEST_F(Format, RangeSpansTheInkedColumnsOfAllChannels) {
  bufs[3][1 * fm.bytesperline + 9] = 0x01;   // Y, odd line: channel 0
  bufs[0][100 * fm.bytesperline + 50] = 0x40;  // K, even line: channel 7
  Run(R_TO_L);
  EXPECT_EQ(start, std::min(Off(0, 0) + 36, Off(7, 0) + 200));
  EXPECT_EQ(end, std::max(Off(0, 0) + 36, Off(7, 0) + 200));
}

TEST_F(Format, LightColoursAreNeverRead) {
  Setup(64, 6);
  std::fill(bufs[4].begin(), bufs[4].end(), 0xFF);
  std::fill(bufs[5].begin(), bufs[5].end(), 0xFF);
  Run(L_TO_R);
  EXPECT_EQ(ImageBits(), 0u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 0u);
}

TEST_F(Format, ImageIsClearedFirst) {
  std::fill(image.begin(), image.begin() + fm.MaxSwathSize, 0x5A);
  Run(L_TO_R);
  EXPECT_EQ(ImageBits(), 0u);
}

// ---- Round trip ----

struct Params {
  uint32_t bpl;
  uint8_t colors;
  uint8_t dir;
  int density;  // 0 zero, 1 sparse, 2 dense
  bool boardMap;
  bool trims;
  uint32_t clipSlices;  // 0: the job's MaxSwathSize; else a narrower image
  int32_t widthDelta;   // added to gPrintSliceNum (reverse starts move with it)
  int32_t rev7 = -1;    // >= 0: move the swath width so channel 7's reverse start is here
};

class FormatRoundTrip : public Format {
 protected:
  void RunCase(const Params& p, uint32_t seed) {
    std::mt19937 rng(seed);
    UI_CurSetting = UISetupPara{};
    UI_CurSetting.VERSION = 400;
    HeadBlock& h = UI_CurSetting.head[GetXdpiIndex(gJobProp.XDPI)];
    h.ingroup = uint8_t(rng() % 64);
    h.outgroup = uint8_t(rng() % 128);
    h.hori2vsd1 = uint8_t(rng() % 40);
    h.hori2vsd2 = uint8_t(rng() % 40);
    if (p.trims) {
      for (int i = 0; i < 8; ++i) {
        UI_CurSetting.x360_lalign[i] = int8_t(int(rng() % 41) - 20);
        UI_CurSetting.x360_ralign[i] = int8_t(int(rng() % 41) - 20);
        UI_CurSetting.x720_lalign[i] = int8_t(int(rng() % 41) - 20);
        UI_CurSetting.x720_ralign[i] = int8_t(int(rng() % 41) - 20);
      }
    }
    if (p.boardMap) {
      // Each colour gets one odd channel (even lines) and one even channel
      // (odd lines), as the head's nozzle rows interleave that way.
      uint8_t odd[4] = {1, 2, 3, 4}, even[4] = {1, 2, 3, 4};
      std::shuffle(odd, odd + 4, rng);
      std::shuffle(even, even + 4, rng);
      uint8_t codes[8];  // code j is channel 7 - j
      for (int j = 0; j < 8; ++j) codes[j] = ((7 - j) & 1) ? odd[j / 2] : even[j / 2];
      for (int i = 0; i < 4; ++i) UI_CurSetting.chantable[2 + i] = uint8_t(codes[2 * i] | codes[2 * i + 1] << 4);
      UI_CurSetting.b1Rev2 = 160;
    }
    Setup(p.bpl, p.colors);
    gPrintSliceNum = uint32_t(int32_t(gPrintSliceNum) + p.widthDelta);
    if (p.rev7 >= 0) gPrintSliceNum = uint32_t(int32_t(gPrintSliceNum) + p.rev7 - int32_t(Off(7, R_TO_L)));
    if (p.clipSlices != 0) {
      fm.MaxSwathSize = p.clipSlices * SLICE_BYTES;
      Alloc();
    }
    for (auto& b : bufs) {
      for (auto& v : b) {
        if (p.density == 2) v = uint8_t(rng());
        else if (p.density == 1) v = rng() % 97 == 0 ? uint8_t(rng() | 1) : 0;
      }
    }
    RunAllPaths(p.dir);
    if (HasFatalFailure()) return;

    const int64_t limit = fm.MaxSwathSize / SLICE_BYTES;
    const uint32_t bpl = fm.bytesperline;
    std::vector<uint8_t> back[6];
    for (auto& b : back) b.assign(size_t(kRows) * bpl, 0);
    uint64_t expectBits = 0, expectDropped = 0;
    uint32_t gmin = 0xFFFFFFFF, gmax = 0;
    bool inked = false;
    for (uint8_t ch = 0; ch < 8; ++ch) {
      const uint8_t c = ChannelColour(ch);
      ASSERT_LT(c, 4);
      if (!Printed(c)) continue;
      const int64_t off = int32_t(Off(ch, p.dir));
      uint32_t cmin = 0xFFFFFFFF, cmax = 0;
      for (uint32_t r = 0; r < 180; ++r) {
        const uint32_t line = (ch & 1) ? 2 * r : 2 * r + 1;
        for (uint32_t col = 0; col < bpl; ++col) {
          const uint8_t src = bufs[c][size_t(line) * bpl + col];
          if (src != 0) {
            cmin = std::min(cmin, col);
            cmax = std::max(cmax, col);
          }
          for (uint32_t k = 0; k < 4; ++k) {
            const int64_t s = p.dir == L_TO_R ? off + 4 * col + k : off - 4 * col - k;
            if (s < 0 || s >= limit) continue;
            const uint32_t sh = 6 - 2 * k;
            expectBits += std::popcount(unsigned((src >> sh) & 3));
            const uint8_t v = uint8_t(Bit(uint32_t(s), false, r, ch) << 1 | Bit(uint32_t(s), true, r, ch));
            back[c][size_t(line) * bpl + col] |= uint8_t(v << sh);
          }
          // Pixels that fall outside the image cannot come back; they are counted.
          for (uint32_t k = 0; k < 4; ++k) {
            const int64_t s = p.dir == L_TO_R ? off + 4 * col + k : off - 4 * col - k;
            if (s >= 0 && s < limit) continue;
            back[c][size_t(line) * bpl + col] |= src & (3u << (6 - 2 * k));
            expectDropped += ((src >> (6 - 2 * k)) & 3) != 0;
          }
        }
      }
      if (cmin != 0xFFFFFFFF) {
        inked = true;
        gmin = std::min(gmin, Off(ch, L_TO_R) + 4 * cmin);
        gmax = std::max(gmax, Off(ch, L_TO_R) + 4 * cmax);
      }
    }
    for (uint8_t c = 0; c < 4; ++c) {
      if (!Printed(c)) continue;
      for (size_t i = 0; i < back[c].size(); ++i) {
        ASSERT_EQ(int(back[c][i]), int(bufs[c][i]))
            << "colour " << int(c) << " line " << i / bpl << " column " << i % bpl;
      }
    }
    EXPECT_EQ(ImageBits(), expectBits);
    EXPECT_EQ(dropped, expectDropped);
    EXPECT_EQ(start, inked ? gmin : 0u);
    EXPECT_EQ(end, inked ? gmax : 0u);
  }
};

TEST_F(FormatRoundTrip, DecodesBackToThePassBuffersBothDirections) {
  const uint32_t bpls[] = {1, 3, 15, 16, 17, 33, 64, 131};
  uint32_t seed = 1;
  for (uint32_t bpl : bpls) {
    for (uint8_t dir : {L_TO_R, R_TO_L}) {
      for (int density : {0, 1, 2}) {
        for (bool boardMap : {false, true}) {
          const Params p{bpl, 4, dir, density, boardMap, seed % 3 != 0, 0, 0};
          SCOPED_TRACE(testing::Message() << "bpl " << bpl << " dir " << int(dir) << " density "
                                          << density << " map " << boardMap << " seed " << seed);
          RunCase(p, seed++);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST_F(FormatRoundTrip, FewerColoursPrintTheirOwnBuffersOnly) {
  uint32_t seed = 100;
  for (uint8_t colors : {1, 2, 3, 5, 6}) {
    for (uint8_t dir : {L_TO_R, R_TO_L}) {
      SCOPED_TRACE(testing::Message() << "colors " << int(colors) << " dir " << int(dir));
      RunCase(Params{40, colors, dir, 2, false, true, 0, 0}, seed++);
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(FormatRoundTrip, PixelsOutsideTheImageAreDroppedNotWritten) {
  uint32_t seed = 200;
  struct Case {
    const char* what;
    uint32_t bpl;
    uint8_t dir;
    uint32_t clip;
    int32_t widthDelta;
    int32_t rev7;
  } cases[] = {
      // Forward channels run past a narrow image's end.
      {"forward past the end", 64, L_TO_R, 1400, 0, -1},
      {"forward, image narrower than a tile", 64, L_TO_R, 40, 0, -1},
      // A narrow swath width moves the reverse starts towards slice 0, so the
      // mirrored image would begin before the buffer.
      {"reverse before slice 0", 64, R_TO_L, 0, -300, -1},
      {"reverse near slice 0", 64, R_TO_L, 0, 0, 70},
      {"reverse, image narrower than a tile", 64, R_TO_L, 60, 0, 58},
      {"reverse entirely before slice 0", 20, R_TO_L, 0, -2500, -1},
      // The image ends two slices into a group: those slices still get ink.
      {"forward into a partial last group", 400, L_TO_R, 1402, 0, -1},
      {"reverse into a partial last group", 400, R_TO_L, 1403, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunCase(Params{c.bpl, 4, c.dir, 2, false, true, c.clip, c.widthDelta, c.rev7}, seed++);
    if (HasFatalFailure()) return;
  }
}

TEST_F(FormatRoundTrip, WideDenseJob) {
  gJobProp.XDPI = 720;  // 600/720 class: other base and trims
  RunCase(Params{1896, 4, R_TO_L, 2, true, true, 0, 0}, 7);
  gJobProp.XDPI = 360;
  RunCase(Params{1896, 4, L_TO_R, 1, true, true, 0, 0}, 8);
}

// The inner loops against each other over random set-ups, including ones
// the round trip cannot decode: channel bits shared or missing, ink in
// blocks with blank stretches between, images cut anywhere.
TEST_F(Format, InnerLoopsAgreeOnRandomJobs) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 60; ++round) {
    UI_CurSetting = UISetupPara{};
    UI_CurSetting.VERSION = 400;
    gJobProp.XDPI = rng() % 2 ? 360 : 720;
    HeadBlock& h = UI_CurSetting.head[GetXdpiIndex(gJobProp.XDPI)];
    h.ingroup = uint8_t(rng() % 64);
    h.outgroup = uint8_t(rng() % 128);
    h.hori2vsd1 = uint8_t(rng() % 40);
    for (int i = 0; i < 8; ++i) {
      UI_CurSetting.x360_lalign[i] = int8_t(int(rng() % 41) - 20);
      UI_CurSetting.x360_ralign[i] = int8_t(int(rng() % 41) - 20);
      UI_CurSetting.x720_lalign[i] = int8_t(int(rng() % 41) - 20);
      UI_CurSetting.x720_ralign[i] = int8_t(int(rng() % 41) - 20);
    }
    const uint32_t bpl = 1 + rng() % (round % 4 == 0 ? 900 : 200);
    Setup(bpl, uint8_t(1 + rng() % 6));
    gPrintSliceNum = uint32_t(std::max<int64_t>(1, int64_t(gPrintSliceNum) + int64_t(rng() % 400) - 300));
    if (rng() % 3 == 0) {
      fm.MaxSwathSize = uint32_t(1 + rng() % (fm.MaxSwathSize / SLICE_BYTES)) * SLICE_BYTES;
      Alloc();
    }
    const int bits = int(rng() % 3);  // 0 as the board has them, 1 shuffled, 2 shared or none
    for (uint8_t ch = 0; ch < 8; ++ch) {
      if (bits == 1) fm.chanbit[ch] = uint8_t((ch + round) % 8);
      if (bits == 2) fm.chanbit[ch] = uint8_t(rng() % 10);
    }
    const int density = int(rng() % 4);  // 0 zero, 1 sparse, 2 dense, 3 blocks
    for (auto& b : bufs) {
      for (size_t i = 0; i < b.size(); ++i) {
        const uint32_t col = uint32_t(i % bpl);
        uint8_t v = 0;
        if (density == 1) v = rng() % 61 == 0 ? uint8_t(rng()) : 0;
        if (density == 2) v = uint8_t(rng());
        if (density == 3) v = (col / 97) % 3 == 1 ? uint8_t(rng()) : 0;
        b[i] = v;
      }
    }
    const uint8_t dir = uint8_t(rng() % 2);
    SCOPED_TRACE(testing::Message() << "round " << round << " bpl " << bpl << " dir " << int(dir)
                                    << " density " << density << " bits " << bits << " slices "
                                    << fm.MaxSwathSize / SLICE_BYTES);
    RunAllPaths(dir);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
