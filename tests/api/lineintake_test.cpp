// Strip-row layout with the side colour bars, 1-bit widening, line table.
#include "api/support/api_fixture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using LineIntakeTest = ApiTest;

// Each input byte becomes two output bytes, high nibble first, and a set bit becomes a 2-bit pixel
// holding the dot size. At size 3, 0xA5 splits into 1010 and 0101 and gives 0xCC, 0x33; at size 2,
// 0x81 gives 0x80, 0x02.
TEST_F(LineIntakeTest, OneBitExpansionAtEachDotSize) {
  struct {
    uint8_t dot, in, out0, out1;
  } const cases[] = {
      {3, 0x80, 0xC0, 0x00}, {2, 0xFF, 0xAA, 0xAA}, {1, 0x0F, 0x00, 0x55},
      {3, 0xA5, 0xCC, 0x33}, {2, 0x81, 0x80, 0x02}, {0, 0x80, 0xC0, 0x00},  // 0 reads as 3
      {4, 0xFF, 0xFF, 0xFF},
  };
  for (const auto& c : cases) {
    // ExpandDotLine takes no dot size, so the table has to be rebuilt before each case.
    BuildDotSizeTable(c.dot);
    uint8_t out[2] = {};
    ExpandDotLine(out, &c.in, 1);
    EXPECT_EQ(out[0], c.out0) << "dot " << int(c.dot) << " in " << int(c.in);
    EXPECT_EQ(out[1], c.out1) << "dot " << int(c.dot) << " in " << int(c.in);
  }
  // A 125-byte line widens to 250 bytes and no further.
  BuildDotSizeTable(3);
  // The output has one byte more than the 250 needed; its 0x5A fill shows a write past the end.
  std::vector<uint8_t> in(125, 0xF0), out(251, 0x5A);
  ExpandDotLine(out.data(), in.data(), 125);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[249], 0x00);
  EXPECT_EQ(out[250], 0x5A);
}

TEST_F(LineIntakeTest, BarSizesFromMillimetres) {
  // The low nibble is the bar and the high nibble the gap, both in millimetres: 0xA is 10, 0x5 is
  // 5.
  UI_CurSetting.colors = 0x5A;  // 10 mm bar, 5 mm gap
  gIntake.SrcXDPI = 360;
  EXPECT_EQ(GetColorBarWidthMM(), 10);
  EXPECT_EQ(GetColorBarGapMM(), 5);
  // Sizes are rounded up to 16 pixels and returned in bytes of four 2-bit pixels: 144 / 4 = 36 and
  // 80 / 4 = 20.
  EXPECT_EQ(GetColorBarWidth(), 36u);  // 141 px -> 144 px
  EXPECT_EQ(GetColorBarGap(), 20u);    // 70 px -> 80 px
  // The upper bits of the byte do not count: 0xFD ends in binary 01, which is mode 1.
  UI_CurSetting.chantable[6] = 0xFD;
  EXPECT_EQ(GetColorBarMode(), 1);
}

// A small strip: rows of 32 bytes, an image of 8, bars of 4 (1 mm at 360
// dpi: 14 px -> 16 px) and gaps of 4.
class StripRowTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    for (int k = 0; k < 6; ++k) {
      rings_[k].assign(kRow * kRows, 0);
      // pSrc borrows the vectors' storage, so rings_ must not be resized while a test runs.
      pSrc[k] = rings_[k].data();
    }
    gJobProp = JobProp{};
    gJobProp.BytesPerLine = kRow;
    gJobProp.Height = 1;
    gLinesPerStrip = kRows;
    gLineInPtr = 0;
    gLineTableNum = 0;
    // With Height 1 this counts as a line of the image, so its bars are inked; a count above
    // Height makes the stripes blank.
    gIntake.TotalLines = 1;
    gPassInfo.collet = 0;
    // Each plane has its own fill, 0x11 for plane 0 up to 0x66 for plane 5, so a dumped row shows
    // which plane was copied.
    for (int k = 0; k < 6; ++k) lines_[k].assign(8, uint8_t(0x11 * (k + 1)));
  }
  // The pointers go before the base tear-down and before the vectors are destroyed, so nothing
  // later finds pSrc aimed at freed storage.
  void TearDown() override {
    for (auto& p : pSrc) p = nullptr;
    ApiTest::TearDown();
  }
  // Writes one line of 8 bytes per plane through the global layout gStripRow, which must be
  // computed first. The write also moves gLineInPtr on by one row.
  void Write(uint8_t mode, uint32_t colors) {
    UISetupPara settings{};
    settings.chantable[6] = mode;
    settings.colors = 0x11;
    gStripRow = CalcStripRowLayout(&settings, 360);
    const uint8_t* planes[6];
    for (int k = 0; k < 6; ++k) planes[k] = lines_[k].data();
    WriteStripLine(planes, 8, colors);
  }
  // Dumps a ring row in groups of four bytes, the width of one bar or gap here, so each group in
  // the expected strings is one unit of the layout.
  std::string Row(int plane, uint32_t row = 0) const {
    std::string hex;
    char byte[3];
    for (uint32_t i = 0; i < kRow; ++i) {
      std::snprintf(byte, sizeof byte, "%02X", rings_[plane][row * kRow + i]);
      hex += byte;
      if (i % 4 == 3 && i + 1 < kRow) hex += ' ';
    }
    return hex;
  }
  static constexpr uint32_t kRow = 32, kRows = 4;
  std::vector<uint8_t> rings_[6];
  std::vector<uint8_t> lines_[6];
};

// Mode 0 none, 1 right, 2 left, 3 both. Y's stripe is first from the left
// and last on the right; LC and LM sit at the image offset without stripes.
TEST_F(StripRowTest, BarLayoutsByMode) {
  // In mode 3 the left bar takes bytes 0-3, the image 8-15 and the right bar 20-23, with gaps
  // between. A colour's stripe is one byte, mirrored on the right: plane 1 has it at byte 1 and at
  // byte 22. Without a left bar the image starts at byte 0.
  struct {
    uint8_t mode;
    int plane;
    const char* row;
  } const cases[] = {
      {0, 0, "11111111 11111111 00000000 00000000 00000000 00000000 00000000 00000000"},
      {0, 3, "44444444 44444444 00000000 00000000 00000000 00000000 00000000 00000000"},
      {1, 0, "11111111 11111111 00000000 000000FF 00000000 00000000 00000000 00000000"},
      {1, 3, "44444444 44444444 00000000 FF000000 00000000 00000000 00000000 00000000"},
      {2, 0, "FF000000 00000000 11111111 11111111 00000000 00000000 00000000 00000000"},
      {2, 2, "0000FF00 00000000 33333333 33333333 00000000 00000000 00000000 00000000"},
      {3, 0, "FF000000 00000000 11111111 11111111 00000000 000000FF 00000000 00000000"},
      {3, 1, "00FF0000 00000000 22222222 22222222 00000000 0000FF00 00000000 00000000"},
      {3, 3, "000000FF 00000000 44444444 44444444 00000000 FF000000 00000000 00000000"},
      {3, 4, "00000000 00000000 55555555 55555555 00000000 00000000 00000000 00000000"},
      {3, 5, "00000000 00000000 66666666 66666666 00000000 00000000 00000000 00000000"},
  };
  for (const auto& c : cases) {
    // The last case's ink is cleared and the write pointer put back, because Row() reads row 0
    // while each write moves on a row.
    for (auto& ring : rings_) std::fill(ring.begin(), ring.end(), 0);
    gLineInPtr = 0;
    Write(c.mode, 6);
    EXPECT_EQ(Row(c.plane), c.row) << "mode " << int(c.mode) << " plane " << c.plane;
  }
}

TEST_F(StripRowTest, BlankLinesAfterTheImageHaveBlankStripes) {
  gIntake.TotalLines = 2;  // Height 1: the first blank line of the tail
  // The stripes lose their ink but the bars keep their room: the image still starts at byte 8.
  Write(3, 4);
  EXPECT_EQ(Row(0), "00000000 00000000 11111111 11111111 00000000 00000000 00000000 00000000");
}

TEST_F(StripRowTest, RingRowsWrapAndTheTableFollows) {
  // Starting at row 1 of 4 makes the writes land in rows 1, 2, 3 and 0, so the table's order
  // differs from the ring's.
  gLineInPtr = 1;
  for (uint32_t i = 0; i < kRows; ++i) Write(0, 1);
  EXPECT_EQ(gLineInPtr, 1u);  // back where it started
  EXPECT_EQ(gLineTableNum, kRows);
  const uint32_t rows[] = {1, 2, 3, 0};
  for (uint32_t i = 0; i < kRows; ++i) EXPECT_EQ(GetLineIndex(i), rows[i]);
  EXPECT_EQ(gPassInfo.collet, kRows);
  // A true answer also uses up the count. Asking for 5 lines with 4 collected leaves the count
  // alone; asking for 4 succeeds and sets it to zero, so the order of these two calls matters.
  EXPECT_FALSE(IsPassReady(kRows + 1));
  EXPECT_TRUE(IsPassReady(kRows));
  EXPECT_EQ(gPassInfo.collet, 0u);
}

TEST_F(LineIntakeTest, LineTableShift) {
  gLineTableNum = 5;
  InitLineTable(5);
  AddLineTable(42);
  // The table holds 0, 1, 2, 3, 4, 42 here; the shift drops the two oldest entries and moves the
  // rest to the front.
  ShiftLineTable(2);
  ASSERT_EQ(gLineTableNum, 4u);
  const uint32_t left[] = {2, 3, 4, 42};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(GetLineIndex(i), left[i]);
  ShiftLineTable(4);  // equal to the count empties it
  EXPECT_EQ(gLineTableNum, 0u);
  gLineTableNum = 3;
  // A shift beyond the count must empty the table; a plain unsigned 3 - 10 would wrap to a huge
  // count.
  ShiftLineTable(10);
  EXPECT_EQ(gLineTableNum, 0u);
  // A full table drops further rows instead of running past its end.
  gLineTableNum = LINE_TABLE_SIZE;
  AddLineTable(7);
  EXPECT_EQ(gLineTableNum, LINE_TABLE_SIZE);
  // This index is one past the last entry and reads as 0.
  EXPECT_EQ(GetLineIndex(LINE_TABLE_SIZE), 0u);
  gLineTableNum = 0;
}

TEST_F(LineIntakeTest, RowFitCountsBarsGapsAndImage) {
  const StripRowLayout row{36, 20, 20, 36};
  // 36 + 20 + 100 + 20 + 36 is exactly 212, and an exact fit is accepted; one more image byte
  // makes 213. An empty layout leaves the whole row to the image.
  EXPECT_TRUE(StripRowFits(row, 100, 212));
  EXPECT_FALSE(StripRowFits(row, 101, 212));
  EXPECT_TRUE(StripRowFits(StripRowLayout{}, 212, 212));
}

}  // namespace
