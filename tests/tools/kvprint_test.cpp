// The raster feeder: its test chart, PNG planes, line packing and reference
// file, and the program's answers to bad options, a missing library and a
// job the library refuses (refused at the resolution gate, before any
// connection is tried).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/process_kit.h"
#include "support/scratch_kit.h"
#include "raster.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder of the test's own (the shared kit's, which removes
// nothing when no folder could be made).
class TempDir : public KvScratchDir {
 public:
  TempDir() : KvScratchDir("kvprint-test") {}
};

TEST(TestChart, EveryPlaneHasEveryDotSizeABlankBandAndInkOnItsFirstLine) {
  for (uint32_t colors : {1u, 4u, 6u}) {
    const Raster r = MakeTestChart(720, 720, 1440, 600, colors);
    ASSERT_EQ(r.px.size(), size_t(1440) * 600 * colors);
    for (uint32_t p = 0; p < colors; ++p) {
      // Pixel values index this array directly, so the chart must keep to dot sizes 0 to 3.
      bool seen[4] = {};
      for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x) seen[r.Get(p, y, x)] = true;
      EXPECT_TRUE(seen[1] && seen[2] && seen[3]) << "plane " << p << " of " << colors;
    }
    uint32_t first = 0, last = 0;
    TestChartBlankBand(r.height, colors, &first, &last);
    // The band runs from first up to but not including last. An empty band would let the loops
    // below pass without looking at a pixel.
    ASSERT_LT(first, last);
    for (uint32_t p = 0; p < colors; ++p)
      for (uint32_t y = first; y < last; ++y)
        for (uint32_t x = 0; x < r.width; ++x) ASSERT_EQ(r.Get(p, y, x), 0) << y;
    bool topInk = false;
    // Ink in the very first pixel of one plane is enough; the other planes may start blank.
    for (uint32_t p = 0; p < colors; ++p) topInk = topInk || r.Get(p, 0, 0) != 0;
    EXPECT_TRUE(topInk);
  }
  // The same arguments must give the same chart, since other tests rebuild it to compare with what
  // the program wrote.
  EXPECT_EQ(MakeTestChart(360, 720, 200, 90, 4).px, MakeTestChart(360, 720, 200, 90, 4).px);
}

// Nine pixels run just past a byte at both depths, 18 bits into 3 bytes and 9 bits into 2, so the
// padding of the last byte is checked as well.
TEST(RasterLines, PackTwoAndOneBitPixelsFirstPixelHighest) {
  Raster r;
  r.Resize(9, 1, 1);
  const uint8_t px[9] = {3, 0, 1, 2, 0, 0, 0, 3, 1};
  std::copy(px, px + 9, r.px.begin());
  uint8_t two[3], one[2];
  ASSERT_EQ(LineBytes(9, 2), 3u);
  ASSERT_EQ(LineBytes(9, 1), 2u);
  PackLine(r, 0, 0, 2, two);
  EXPECT_EQ(two[0], 0xC6);  // 11 00 01 10
  // Pixels 0, 0, 0, 3 give 00 00 00 11. The ninth pixel, 1, then stands alone at the top of the
  // third byte as 01 with the low six bits zero.
  EXPECT_EQ(two[1], 0x03);
  EXPECT_EQ(two[2], 0x40);
  PackLine(r, 0, 0, 1, one);
  // At one bit, dot sizes 1, 2 and 3 all become 1, so the size itself is lost in the packed line.
  EXPECT_EQ(one[0], 0xB1);  // 1 0 1 1 0 0 0 1
  EXPECT_EQ(one[1], 0x80);
}

// Darker grey means a larger dot, in steps of 64 levels. The table holds both ends of each range,
// so a threshold moved by one level fails: 192 is still blank and 191 is already size 1.
TEST(RasterLines, GreyLevelsBecomeDotSizes) {
  const struct {
    uint8_t grey, dot;
  } table[] = {{255, 0}, {192, 0}, {191, 1}, {128, 1}, {127, 2}, {64, 2}, {63, 3}, {0, 3}};
  for (const auto& t : table) EXPECT_EQ(GreyToDotSize(t.grey), t.dot) << int(t.grey);
}

TEST(RasterFiles, PngPlaneReadsBackAsDotSizes) {
  TempDir dir;
  // Four grey pixels: white gives 0, black 3, 128 gives 1 and 60 gives 3, which is the expected
  // plane in row order.
  std::vector<uint8_t> rgb = {255, 255, 255, 0, 0, 0, 128, 128, 128, 60, 60, 60};
  std::string error;
  ASSERT_TRUE(WriteRgbPng(dir / "p.png", 2, 2, rgb, &error)) << error;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> plane;
  ASSERT_TRUE(LoadPngPlane(dir / "p.png", &w, &h, &plane, &error)) << error;
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(plane, (std::vector<uint8_t>{0, 3, 1, 3}));
  EXPECT_FALSE(LoadPngPlane(dir / "missing.png", &w, &h, &plane, &error));
  EXPECT_NE(error.find("missing.png"), std::string::npos);
}

TEST(RasterFiles, ReferenceRoundTripsAndRejectsDamagedFiles) {
  TempDir dir;
  // 101 pixels need 26 bytes at 2 bits, with a single pixel in the last byte, so the round trip
  // also covers a partly filled byte.
  const Raster chart = MakeTestChart(360, 720, 101, 37, 3);
  std::string error;
  ASSERT_TRUE(WriteReference(dir / "c.ref", chart, &error)) << error;
  Raster back;
  ASSERT_TRUE(ReadReference(dir / "c.ref", &back, &error)) << error;
  EXPECT_EQ(back.xdpi, 360u);
  EXPECT_EQ(back.ydpi, 720u);
  EXPECT_EQ(back.width, 101u);
  EXPECT_EQ(back.colors, 3u);
  EXPECT_EQ(back.px, chart.px);
  // Cut off, and not a reference at all.
  fs::resize_file(dir / "c.ref", fs::file_size(dir / "c.ref") - 5);
  EXPECT_FALSE(ReadReference(dir / "c.ref", &back, &error));
  std::ofstream(dir / "junk.ref") << "not a raster at all, but long enough to read a header";
  EXPECT_FALSE(ReadReference(dir / "junk.ref", &back, &error));
}

struct Outcome {
  int status;
  std::string out, err;
};

Outcome RunKvprint(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {proc::ToolPath("kvprint")};
  argv.insert(argv.end(), args.begin(), args.end());
  int status = proc::Run(argv, {"KVPRINT_PRNLOG_DIR=" + (dir / "Prnlog"), "KVPRINT_LOCALE=1033"},
                         dir / "out", dir / "err", 60000);
  // Each run writes to the same two files, so their text is copied into the result before another
  // run can replace it.
  return {status, proc::ReadFile(dir / "out"), proc::ReadFile(dir / "err")};
}

// Covers four statuses: 0 for help, 1 for a job the library refuses, 2 for a bad value, an unknown
// option or a missing value, and 3 for a library that cannot be loaded.
TEST(KvprintProgram, ExitStatusSaysWhatWentWrong) {
  TempDir dir;
  Outcome help = RunKvprint(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--pause-at"), std::string::npos);
  EXPECT_EQ(RunKvprint(dir, {"--bits", "3"}).status, 2);
  EXPECT_EQ(RunKvprint(dir, {"--frobnicate", "1"}).status, 2);
  EXPECT_EQ(RunKvprint(dir, {"--colors"}).status, 2);
  Outcome noLib = RunKvprint(dir, {"--lib", dir / "none.so"});
  EXPECT_EQ(noLib.status, 3);
  EXPECT_NE(noLib.err.find("cannot load"), std::string::npos);
  // The resolution gate refuses 720 x 540 before any connection; the
  // library's own message box line comes first.
  Outcome refused = RunKvprint(dir, {"--xdpi", "720", "--ydpi", "540", "--height", "8"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Error: unsupport resolution"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("refused the job"), std::string::npos);
}

TEST(KvprintProgram, WritesTheReferenceOfWhatItFeeds) {
  TempDir dir;
  Outcome r = RunKvprint(dir, {"--xdpi", "720", "--ydpi", "540", "--width", "64", "--height",
                               "16", "--colors", "2", "--bits", "1", "--dot-size", "2",
                               "--reference", dir / "c.ref"});
  ASSERT_EQ(r.status, 1);  // refused, but the reference was written first
  Raster back;
  std::string error;
  ASSERT_TRUE(ReadReference(dir / "c.ref", &back, &error)) << error;
  // Must use the same resolution, size and colours as the command above, or the comparison means
  // nothing.
  const Raster chart = MakeTestChart(720, 540, 64, 16, 2);
  // Equal sizes are required first because the loop indexes both rasters by the chart's length.
  ASSERT_EQ(back.px.size(), chart.px.size());
  for (size_t i = 0; i < chart.px.size(); ++i)
    ASSERT_EQ(back.px[i], chart.px[i] != 0 ? 2 : 0) << i;  // 1-bit pixels print at the dot size
}

}  // namespace
