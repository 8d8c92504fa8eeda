// What the RIP feeds reaches the paper, plane by plane and out to the
// line's first pixels: whole jobs through the library's pipeline (no
// connection; a consumer thread plays the Tx thread), rebuilt by the print
// preview and compared with the raster fed, pixel for pixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "api/api.h"
#include "e2e/support/preview_rig.h"

namespace {

std::string Describe(const PreviewCompare& c) {
  char b[240];
  std::snprintf(b, sizeof b,
                "twice %llu never %llu extra %llu other size %llu; explained %llu unexplained "
                "%llu of %llu",
                (unsigned long long)c.twice, (unsigned long long)c.never,
                (unsigned long long)c.extra, (unsigned long long)c.wrongValue,
                (unsigned long long)c.explained, (unsigned long long)c.unexplained,
                (unsigned long long)c.compared);
  return b;
}

bool ExactlyOnce(const PreviewCompare& c) {
  return c.twice == 0 && c.never == 0 && c.extra == 0 && c.wrongValue == 0;
}

BoardSettings Board(uint8_t dir) {
  BoardSettings s;
  s.dir = dir;
  return s;
}

// Jobs of one to six planes: each plane Y, M, C, K lands on its own channels
// and nowhere else, and LC and LM, which have no head channels, are reported
// as such. The two-pass chart prints every fed pixel exactly once, whole
// image, with a colour's two channels at one X start or apart. The 720-dpi
// decode's compensation windows print some pixels beside their place:
// nothing deviates outside them, and inside at most 0.4 % of the pixels.
TEST(PreviewPlanes, JobsOfOneToSixPlanesPrintEveryPlaneOnItsOwnChannels) {
  struct Mode {
    uint32_t xdpi, width;
    uint16_t ingroup;  // one-way alignment of channel 1: the slices between a pair's channels
  } modes[] = {{360, 720, 0}, {360, 720, 53}, {720, 1440, 53}};
  for (const Mode& m : modes)
    for (uint8_t dir : {uint8_t(UI_Value_BIDIR), uint8_t(0)})
      for (uint32_t colors = 1; colors <= 6; ++colors) {
        SCOPED_TRACE(testing::Message() << m.xdpi << " x 720, pair " << m.ingroup << " apart, "
                                        << colors << " planes, "
                                        << (dir == UI_Value_BIDIR ? "both ways" : "one way"));
        const Raster chart = MakeTestChart(m.xdpi, 720, m.width, 240, colors);
        BoardSettings board = Board(dir);
        board.hori1[1] = m.ingroup;
        OfflineJob job = RunOfflineJob(chart, board);
        ASSERT_TRUE(job.started);
        PreviewStats stats;
        const PreviewCompare c = PreviewOfflineJob(job, chart, board, nullptr, &stats);
        EXPECT_GT(stats.dataSwaths, 3u);
        EXPECT_EQ(c.unprintedPlanes, colors > 4 ? colors - 4 : 0u);
        EXPECT_EQ(c.compared, uint64_t(std::min(colors, 4u)) * m.width * 240);
        EXPECT_EQ(c.unexplained, 0u) << Describe(c);
        if (m.xdpi == 360 || m.ingroup == 0) {
          EXPECT_TRUE(ExactlyOnce(c)) << Describe(c);
        } else {
          EXPECT_LT(c.explained, c.compared * 4 / 1000) << Describe(c);
        }
      }
}

// Ink only in the first pixels of every line (a registration or cut mark at
// the left edge), and a K line at the left edge beside Y, M and C ink at the
// right edge: every pixel of the left-edge line reaches the paper exactly
// once, and nothing deviates outside the 720-dpi decode's windows (which the
// right-edge ink can meet).
TEST(PreviewPlanes, InkInTheFirstFourPixelsOfALineIsPrinted) {
  struct Image {
    const char* name;
    bool rightInk;  // Y, M, C inked at the right edge too
  } images[] = {{"left-edge line alone", false}, {"K at the left, Y M C at the right", true}};
  for (uint32_t xdpi : {360u, 720u})
    for (const Image& im : images)
      for (uint32_t lineWidth : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << xdpi << " x 720, " << im.name << ", " << lineWidth
                                        << " pixels wide");
        Raster r;
        r.xdpi = xdpi;
        r.ydpi = 720;
        r.Resize(720, 200, 4);
        for (uint32_t y = 0; y < r.height; ++y) {
          for (uint32_t x = 0; x < lineWidth; ++x) r.px[r.At(3, y, x)] = uint8_t(1 + (x + y) % 3);
          if (!im.rightInk) continue;
          for (uint32_t p = 0; p < 3; ++p)
            for (uint32_t x = r.width - 12; x < r.width; ++x) r.px[r.At(p, y, x)] = 3;
        }
        BoardSettings board = Board(UI_Value_BIDIR);
        board.hori1[1] = 0;  // a colour's two channels at one X start: no two-pass seams
        OfflineJob job = RunOfflineJob(r, board);
        ASSERT_TRUE(job.started);
        PreviewPaper paper;
        PreviewStats stats;
        const PreviewCompare c = PreviewOfflineJob(job, r, board, &paper, &stats);
        EXPECT_GT(stats.dataSwaths, 0u);
        EXPECT_EQ(c.unexplained, 0u) << Describe(c);
        if (xdpi == 360 || !im.rightInk) {
          EXPECT_TRUE(ExactlyOnce(c)) << Describe(c);
        } else {
          EXPECT_LT(c.explained, c.compared / 1000) << Describe(c);
        }
        // The left-edge line pixel by pixel: one dot each, of the size fed.
        PreviewJob pj;
        PreviewJobFromLog(job.log, xdpi, &pj);
        const PreviewHead head = MakePreviewHead(AnnouncedSettings(board), pj);
        const int64_t colOffset = int64_t(head.imageLeft) - paper.originX;
        uint64_t once = 0;
        for (uint32_t y = 0; y < r.height; ++y)
          for (uint32_t x = 0; x < lineWidth; ++x) {
            const int64_t cy = int64_t(y) + c.lineOffset, cx = int64_t(x) + colOffset;
            if (cy < 0 || cy >= paper.lines || cx < 0 || cx >= paper.width) continue;
            const size_t i = paper.At(3, uint32_t(cy), uint32_t(cx));
            once += paper.count[i] == 1 && paper.value[i] == r.Get(3, y, x);
          }
        EXPECT_EQ(once, uint64_t(r.height) * lineWidth);
      }
}

}  // namespace
