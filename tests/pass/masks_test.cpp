// The mask tables' invariants, the row-to-column transpose and the seam
// masks built from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"

namespace {

// Pixels are packed four to a byte with the leftmost in the top two bits: px 5 reads byte 1 with
// shift 4. There is no bounds check, so px must stay below four times the row's byte count.
int Pixel(const uint8_t* row, uint32_t px) { return (row[px / 4] >> (6 - 2 * (px % 4))) & 3; }

// Counts only pixels of value 3; a 1 or 2 is not counted, so the shares taken from this mean most
// where GroupsAre00Or11 also holds.
uint32_t Passed(const uint8_t* row, uint32_t bytes) {
  uint32_t n = 0;
  for (uint32_t px = 0; px < 4 * bytes; ++px) n += Pixel(row, px) == 3 ? 1 : 0;
  return n;
}

bool GroupsAre00Or11(const uint8_t* t, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i)
    for (int s = 0; s < 8; s += 2)
      if (((t[i] >> s) & 3) != 0 && ((t[i] >> s) & 3) != 3) return false;
  return true;
}

// The bytes are promoted to int, so the sum cannot wrap, and 255 results only when b is the
// bitwise inverse of a, as with 0x0F and 0xF0.
bool Complements(const uint8_t* a, const uint8_t* b, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i)
    if (a[i] + b[i] != 255) return false;
  return true;
}

struct Named {
  const char* name;
  const SoftenRampPair* pair;
  // The width is in bytes, so 512 stands for 2048 pixels per row.
  uint16_t width, rows;
  double slack;  // allowed distance of a row's share from (k + 0.5) / rows
};

// Order matters: the selection-order test compares the leading entries with gSoftenRampPairs by
// index, so the seam ramp has to stay behind them.
const Named kRamps[] = {
    {"512x32", &SoftenRamp512x32, 512, 32, 0.17},    {"512x64", &SoftenRamp512x64, 512, 64, 0.17},
    {"512x80", &SoftenRamp512x80, 512, 80, 0.17},    {"512x108", &SoftenRamp512x108, 512, 108, 0.17},
    {"512x172A", &SoftenRamp512x172A, 512, 172, 0.17},
    {"512x172B", &SoftenRamp512x172B, 512, 172, 0.17},
    {"512x172C", &SoftenRamp512x172C, 512, 172, 0.17},
    {"880x144", &SoftenRamp880x144, 880, 144, 0.17}, {"880x26", &SoftenRamp880x26, 880, 26, 0.17},
    {"880x36", &SoftenRamp880x36, 880, 36, 0.17},    {"880x44", &SoftenRamp880x44, 880, 44, 0.17},
    {"880x50", &SoftenRamp880x50, 880, 50, 0.17},    {"880x64", &SoftenRamp880x64, 880, 64, 0.17},
    {"seam 128x49", &SeamRamp128x49, 128, 49, 0.10},
};

TEST(MaskTables, EveryRampPairKeepsItsInvariants) {
  for (const Named& t : kRamps) {
    SCOPED_TRACE(t.name);
    const SoftenRampPair& p = *t.pair;
    // Fatal checks, because the sizes used for every read below come from these fields.
    ASSERT_EQ(p.width, t.width);
    ASSERT_EQ(p.rows, t.rows);
    const uint32_t bytes = uint32_t{p.width} * p.rows;
    EXPECT_TRUE(GroupsAre00Or11(p.in, bytes));
    EXPECT_TRUE(Complements(p.in, p.out, bytes));
    for (uint32_t k = 0; k < p.rows; ++k) {
      const uint8_t* row = p.in + k * p.width;
      const double share = Passed(row, p.width) / (4.0 * p.width);
      // With 32 rows the target runs from 0.5 / 32 = 0.016 in row 0 to 31.5 / 32 = 0.984 in row
      // 31.
      EXPECT_NEAR(share, (k + 0.5) / p.rows, t.slack) << "row " << k;
      if (k == 0) continue;
      // Row k passes every pixel that row k - 1 passes.
      const uint8_t* prev = row - p.width;
      for (uint32_t i = 0; i < p.width; ++i)
        ASSERT_EQ(prev[i] & row[i], prev[i]) << "row " << k << " byte " << i;
    }
    // The first row is (nearly) empty and the last (nearly) full.
    EXPECT_LT(Passed(p.in, p.width), 4u * p.width / 20);
    EXPECT_GT(Passed(p.in + (p.rows - 1u) * p.width, p.width), 4u * p.width * 19 / 20);
  }
}

TEST(MaskTables, ThirteenSeparatePairsInSelectionOrder) {
  for (uint32_t i = 0; i < SOFTEN_RAMP_PAIRS; ++i) EXPECT_EQ(gSoftenRampPairs[i], kRamps[i].pair);
  // The three 512 x 172 pairs are tables of their own, not one table thrice.
  const uint32_t bytes = 512 * 172;
  // Vectors compare contents, so equal copies at different addresses fail here too.
  EXPECT_NE(std::vector<uint8_t>(SoftenRamp512x172A.in, SoftenRamp512x172A.in + bytes),
            std::vector<uint8_t>(SoftenRamp512x172B.in, SoftenRamp512x172B.in + bytes));
  EXPECT_NE(std::vector<uint8_t>(SoftenRamp512x172B.in, SoftenRamp512x172B.in + bytes),
            std::vector<uint8_t>(SoftenRamp512x172C.in, SoftenRamp512x172C.in + bytes));
}

TEST(MaskTables, PairMasksSplitEveryLineInHalves) {
  const uint32_t bytes = PAIR_MASK_ROWS * PAIR_MASK_WIDTH;
  ASSERT_NE(PairMaskA, nullptr);
  EXPECT_TRUE(GroupsAre00Or11(PairMaskA, bytes));
  EXPECT_TRUE(Complements(PairMaskA, PairMaskB, bytes));
  uint32_t total = 0;
  for (uint32_t r = 0; r < PAIR_MASK_ROWS; ++r) {
    const uint32_t n = Passed(PairMaskA + r * PAIR_MASK_WIDTH, PAIR_MASK_WIDTH);
    // Integer division makes the accepted range 230 to 281 of 512 pixels.
    EXPECT_GE(n, 512u * 45 / 100) << "row " << r;
    EXPECT_LE(n, 512u * 55 / 100) << "row " << r;
    total += n;
  }
  // Much tighter than the per-row limits: single rows may lean either way, but their deviations
  // have to cancel out over the table.
  EXPECT_NEAR(total / (512.0 * PAIR_MASK_ROWS), 0.5, 0.005);
  for (uint32_t px = 0; px < 4 * PAIR_MASK_WIDTH; ++px) {
    uint32_t n = 0;
    for (uint32_t r = 0; r < PAIR_MASK_ROWS; ++r)
      n += Pixel(PairMaskA + r * PAIR_MASK_WIDTH, px) == 3 ? 1 : 0;
    EXPECT_NEAR(n / double{PAIR_MASK_ROWS}, 0.5, 0.1) << "column " << px;
  }
}

// ---- Row-to-column transpose ----

TEST(RowToColTable, FillerRowsComeFirstAndColumnsBecomeRows) {
  // Six rows of one byte: row r holds pixels (r, r+1, r+2, r+3) mod 4.
  uint8_t src[6];
  // Row 1, for example, holds pixels 1, 2, 3, 0, which is 0x6C.
  for (uint8_t r = 0; r < 6; ++r)
    src[r] = static_cast<uint8_t>((r % 4) << 6 | ((r + 1) % 4) << 4 | ((r + 2) % 4) << 2 | (r + 3) % 4);
  // One source byte gives four columns, hence four output rows; six source rows are filled up to
  // eight pixels, hence two bytes each.
  uint8_t dst[4 * 2] = {};
  ASSERT_EQ(BuildRowToColTable(src, dst, 6, 1, 1), 1u);
  for (uint32_t c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    const uint8_t* row = dst + c * 2;
    EXPECT_EQ(Pixel(row, 0), 3);  // two filler pixels of 3
    EXPECT_EQ(Pixel(row, 1), 3);
    for (uint32_t r = 0; r < 6; ++r) EXPECT_EQ(Pixel(row, 2 + r), static_cast<int>((r + c) % 4));
  }
  // pad 0 fills with 0; a multiple of four rows takes no filler.
  ASSERT_EQ(BuildRowToColTable(src, dst, 6, 1, 0), 1u);
  // The high nibble holds the two filler pixels; the low one already belongs to source rows 0 and
  // 1.
  EXPECT_EQ(dst[0] >> 4, 0);
  ASSERT_EQ(BuildRowToColTable(src, dst, 4, 1, 1), 1u);
  EXPECT_EQ(dst[0], 0x1B);  // column 0 of rows 0..3: pixels 0 1 2 3
}

TEST(RowToColTable, RefusesTablesBeyondItsWorkArray) {
  // The source has a spare row for the 361-row call, and the destination exceeds the 512 * 91
  // bytes that 364 filled rows would need.
  std::vector<uint8_t> src(360 * 128 + 128, 0x55), dst(512 * 92, 0xAA);
  EXPECT_EQ(BuildRowToColTable(src.data(), dst.data(), 360, 128, 0), 1u);  // exactly the array
  // The accepted call above has overwritten dst, so the marker is restored for the final check.
  std::fill(dst.begin(), dst.end(), 0xAA);
  EXPECT_EQ(BuildRowToColTable(src.data(), dst.data(), 361, 128, 0), 0u);  // 364 filled rows
  // 4 * 11521 = 46084 bytes, just over the 360 * 128 = 46080 accepted above.
  EXPECT_EQ(BuildRowToColTable(src.data(), dst.data(), 4, 11521, 0), 0u);
  EXPECT_EQ(BuildRowToColTable(nullptr, dst.data(), 4, 1, 0), 0u);
  EXPECT_EQ(dst[0], 0xAA);  // a refused call writes nothing
}

// ---- Seam masks ----

std::vector<std::string>* gLines;
// The line is copied into a string; gLines must point to a live vector for as long as this sink is
// installed.
void Collect(const char* line, void*) { gLines->push_back(line); }

TEST(SeamTable, TransposedSeamRampComplementaryAndStable) {
  std::vector<std::string> lines;
  gLines = &lines;
  SetTraceSink(&Collect, nullptr);
  BuildSeamTable();
  // A copy, since the second build writes to the same table.
  const std::vector<uint8_t> first(SeamMaskIn, SeamMaskIn + 512 * 12);
  BuildSeamTable();
  SetTraceSink(nullptr, nullptr);

  EXPECT_EQ(maxfidwid, 12);
  EXPECT_TRUE(Complements(SeamMaskIn, SeamMaskOut, 512 * 12));
  EXPECT_EQ(std::vector<uint8_t>(SeamMaskIn, SeamMaskIn + 512 * 12), first);
  // Column r of the ramp becomes mask row r, and ramp row i its pixel i. Twelve bytes hold 48
  // pixels, so the last of the 49 ramp rows is not compared.
  for (uint32_t r = 0; r < 512; ++r)
    for (uint32_t i = 0; i < 48; ++i)
      ASSERT_EQ(Pixel(SeamMaskIn + r * 12, i), Pixel(SeamRamp128x49.in + i * 128, r))
          << "row " << r << " pixel " << i;
  // One line per build shows that BuildSeamTable runs the check itself.
  EXPECT_EQ(lines, (std::vector<std::string>{"CheckRowToColTable  ok *************",
                                             "CheckRowToColTable  ok *************"}));
}

TEST(SeamTable, CheckReportsTheFirstByteThatIsNoComplement) {
  std::vector<uint8_t> in(3 * 12, 0x0F), out(3 * 12, 0xF0);
  // Byte 5 of row 1 now gives 0x0F + 0x30 = 0x3F. The message calls the mask row "Line" and the
  // byte index "row".
  out[12 + 5] = 0x30;
  std::vector<std::string> lines;
  gLines = &lines;
  SetTraceSink(&Collect, nullptr);
  CheckRowToColTable(in.data(), out.data(), 48, 3);
  SetTraceSink(nullptr, nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"CheckRowToColTable fail Line:1 row:5 result:0x3f...."}));
}

}  // namespace
