// What the print preview's comparison lets pass: nothing for two-pass jobs,
// and for 720-dpi jobs only deviations in the compensation windows, up to the
// share the pass splitting's own simulation measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "preview.h"

namespace {

PreviewHead Head(uint32_t xdpi) {
  PreviewJob job;
  job.xdpi = xdpi;
  job.ydpi = 720;
  job.passes = 4;
  job.colors = 4;
  UISetupPara s{};
  s.VERSION = 670;
  for (auto& h : s.head) {
    h.ingroup = 10;
    h.outgroup = 30;
  }
  s.vertch3 = 4800;
  return MakePreviewHead(s, job);
}

// A two-pass job prints every pixel once, seams between a colour's two
// channel starts included: no column of any plane is exempt.
TEST(PreviewExemption, TwoPassJobsHaveNone) {
  const PreviewHead head = Head(360);
  for (uint32_t plane = 0; plane < 4; ++plane)
    for (uint32_t x = 0; x < 20000; ++x) ASSERT_FALSE(DeviationExplained(head, plane, x)) << x;
  // Slice 2432 is the first section start of pass 0 at normal speed.
  int32_t lo = head.fwdStart[0], hi = head.fwdStart[0];
  for (uint32_t ch = 0; ch < 8; ++ch)
    if (head.plane[ch] == 0) {
      lo = std::min(lo, head.fwdStart[ch]);
      hi = std::max(hi, head.fwdStart[ch]);
    }
  EXPECT_LT(lo, hi);
  EXPECT_FALSE(DeviationExplained(head, 0, uint32_t(2432 - hi)));
}

// 720-dpi jobs: the window columns are exempt, the columns between them not,
// and only up to 1.76 % of the compared pixels.
TEST(PreviewExemption, HighSpeedWindowsUpToTheMeasuredShare) {
  const PreviewHead head = Head(720);
  uint32_t inWindow = 0, between = 0;
  std::vector<uint32_t> windowCols;
  for (uint32_t x = 0; x < 4000; ++x) {
    if (DeviationExplained(head, 0, x)) {
      ++inWindow;
      windowCols.push_back(x);
    } else {
      ++between;
    }
  }
  ASSERT_GT(inWindow, 0u);
  EXPECT_GT(between, 2 * inWindow);

  // A reference of 4000 x 100 pixels, 4 planes, nothing printed: ink in
  // window columns of plane 0 only.
  PreviewJob job;
  job.xdpi = 720;
  job.ydpi = 720;
  PreviewPaper paper;
  Raster ref;
  ref.Resize(4000, 100, 4);
  const uint64_t compared = uint64_t(4000) * 100 * 4;
  const uint64_t allowed = compared * 176 / 10000;
  // Below the share: all explained.
  uint64_t inked = 0;
  for (uint32_t y = 0; y < 100 && inked < allowed / 2; ++y)
    for (uint32_t x : windowCols)
      if (inked < allowed / 2) {
        ref.px[ref.At(0, y, x)] = 3;
        ++inked;
      }
  PreviewCompare c = ComparePreview(paper, ref, job, head);
  EXPECT_EQ(c.compared, compared);
  EXPECT_EQ(c.never, inked);
  EXPECT_EQ(c.explained, inked);
  EXPECT_TRUE(c.Clean());
  // Past the share: the rest is a mismatch.
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x : windowCols) ref.px[ref.At(0, y, x)] = 3;
  inked = uint64_t(100) * windowCols.size();
  ASSERT_GT(inked, allowed);
  c = ComparePreview(paper, ref, job, head);
  EXPECT_EQ(c.explained, allowed);
  EXPECT_EQ(c.unexplained, inked - allowed);
  EXPECT_FALSE(c.Clean());
}

}  // namespace
