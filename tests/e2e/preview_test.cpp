// The print preview on hand-made swaths: the job read from the board's
// command log, where one dot of a forward and of a reverse swath lands, the
// feed between them, and what the comparison counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "preview.h"

namespace {

std::string CommandLine(const uint8_t bytes[64]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s = "cmd n=2 code=8 mark=0x58 hex=";
  for (int i = 0; i < 64; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

TEST(PreviewJobLog, ReadFromThePrintStartInTheLog) {
  uint8_t start[64] = {};
  start[0] = NET_CMD_PRINT_START;
  start[1] = 0x58;
  const uint16_t resPass = 2 | 4 << 4 | 4 << 8;  // X code 2, Y code 4, 4 passes
  std::memcpy(start + 12, &resPass, 2);
  const uint16_t vsd = 0x8641;
  std::memcpy(start + 14, &vsd, 2);
  start[31] = 4;
  const std::vector<std::string> log = {"connect 1", "cmd n=1 code=2 hex=zz", CommandLine(start)};
  PreviewJob job;
  ASSERT_TRUE(PreviewJobFromLog(log, 0, &job));
  EXPECT_EQ(job.xdpi, 360u);
  EXPECT_EQ(job.ydpi, 720u);
  EXPECT_EQ(job.passes, 4u);
  EXPECT_EQ(job.colors, 4u);
  EXPECT_EQ(job.vsdMode, 2);
  ASSERT_TRUE(PreviewJobFromLog(log, 720, &job));
  EXPECT_EQ(job.xdpi, 720u);
  EXPECT_FALSE(PreviewJobFromLog({"connect 1"}, 0, &job));
}

class HandMadeSwaths : public ::testing::Test {
 protected:
  void SetUp() override {
    job_.xdpi = 360;
    job_.ydpi = 720;
    job_.passes = 4;
    job_.colors = 4;
    job_.vsdMode = 2;
    settings_.VERSION = 670;
    settings_.head[1].ingroup = 10;
    settings_.head[1].outgroup = 30;
    settings_.head[1].hori2vsd2 = 20;
    settings_.vertch3 = 4800;
    head_ = MakePreviewHead(settings_, job_);
  }
  // A swath of `slices` slices with one pixel: nozzle r of channel ch at slice i.
  static StoredSwath Swath(uint8_t dir, uint16_t pstart, uint32_t slices, uint32_t i, uint32_t r,
                           uint32_t ch, uint8_t value, uint32_t step) {
    StoredSwath s{};
    s.header.len = slices * SLICE_BYTES;
    s.header.dir = dir;
    s.header.pstart = pstart;
    s.header.step = step;
    s.header.mode = 1;
    s.data.assign(s.header.len, 0);
    if (value & 2) s.data[i * SLICE_BYTES + r] |= uint8_t(1 << ch);
    if (value & 1) s.data[i * SLICE_BYTES + 180 + r] |= uint8_t(1 << ch);
    return s;
  }
  PreviewJob job_;
  UISetupPara settings_{};
  PreviewHead head_;
};

TEST_F(HandMadeSwaths, DotsLandAtTheirChannelsPlaceInBothDirections) {
  // Built-in map: K on channels 6 and 7; channel 6 lies one ingroup from 7.
  EXPECT_EQ(head_.plane[6], 3);
  EXPECT_EQ(head_.plane[0], 0);
  EXPECT_EQ(head_.fwd[7], 1350);
  EXPECT_EQ(head_.fwd[6], 1360);
  EXPECT_EQ(head_.fwd[0], 1350 + 40 + 90);
  // Forward: Pstart 1000 is carriage slice 2000; slice 2 of channel 6 is
  // paper column 2002 - 1360, nozzle 10 of an even channel head row 21.
  // STEP 2689 at 4800 is 90 lines at 720 dpi. Reverse: Pstart 1500 is slice
  // 3000, slice 5 fires at 2995; channel 7 sits 1350 - (20 - 7) behind.
  std::vector<StoredSwath> swaths = {Swath(0, 1000, 8, 2, 10, 6, 2, 2689),
                                     Swath(1, 1500, 8, 5, 0, 7, 1, 2689)};
  PreviewPaper paper;
  PreviewStats stats;
  RenderPreview(swaths, job_, head_, &paper, &stats);
  EXPECT_EQ(stats.swaths, 2u);
  EXPECT_EQ(stats.rightToLeft, 1u);
  EXPECT_EQ(stats.feedLines, 180u);
  EXPECT_EQ(stats.dots, 2u);
  EXPECT_EQ(paper.originX, 0);
  EXPECT_EQ(paper.firstInkLine, 42);
  ASSERT_EQ(paper.lines, 90u + 0 - 42 + 1);
  EXPECT_EQ(paper.value[paper.At(3, 0, 642)], 2);
  EXPECT_EQ(paper.count[paper.At(3, 0, 642)], 1);
  EXPECT_EQ(paper.value[paper.At(3, 48, 2995 - 1337)], 1);
}

TEST_F(HandMadeSwaths, ComparisonCountsTwiceNeverAndExtra) {
  // Two swaths fire the same K pixel; the reference wants it and one more.
  std::vector<StoredSwath> swaths = {Swath(0, 1000, 8, 2, 10, 6, 3, 0),
                                     Swath(0, 1000, 8, 2, 10, 6, 3, 0),
                                     Swath(0, 1000, 8, 3, 10, 6, 3, 0)};
  PreviewPaper paper;
  PreviewStats stats;
  RenderPreview(swaths, job_, head_, &paper, &stats);
  Raster ref;
  ref.xdpi = 360;
  ref.ydpi = 720;
  ref.Resize(700, 2, 4);
  ref.px[ref.At(3, 0, 642)] = 3;  // printed twice
  ref.px[ref.At(3, 0, 600)] = 3;  // never printed; 643 is printed but not wanted
  PreviewCompare c = ComparePreview(paper, ref, job_, head_);
  EXPECT_EQ(c.twice, 1u);
  EXPECT_EQ(c.never, 1u);
  EXPECT_EQ(c.extra, 1u);
  EXPECT_EQ(c.explained + c.unexplained, 3u);
  EXPECT_FALSE(c.Clean());
  EXPECT_EQ(c.compared, 700u * 2 * 4);
}

}  // namespace
