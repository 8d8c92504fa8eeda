// The seeded checksum, the sum-guarded small files and the dot-size rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings_internal.h"
#include "support/prnlog_fixture.h"

namespace {

struct SumCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t length;  // UINT32_MAX: the whole vector
  uint32_t seed;
  uint16_t expected;
};

TEST(CalcCheckSum, WorkedExamplesAndFolding) {
  const std::vector<uint8_t> abc = {0x61, 0x62, 0x63};
  // Bytes add up as little-endian words, an odd last byte as a word of its own: abc gives 0x7800 +
  // 0x6261 + 0x0063 = 0xDAC4. A carry out of 16 bits is added back at the bottom: four 0xFF bytes
  // give 0x277FE, folded 0x77FE + 2 = 0x7800.
  const SumCase cases[] = {
      {"abc seed 0", abc, UINT32_MAX, CFG_SUM_SEED, 0xDAC4},
      {"abc seed 0xABCC", abc, UINT32_MAX, CHECKFILE_SUM_SEED, 0x0F91},
      {"empty seed 0", {}, 0, 0, 0x7800},
      {"empty seed 0xABCC", {}, 0, 0xABCC, 0xACCC},
      {"one byte", {0x01}, UINT32_MAX, 0, 0x7801},
      {"carries fold back", {0xFF, 0xFF, 0xFF, 0xFF}, UINT32_MAX, 0, 0x7800},
      {"abc seed 204 = seed 0xABCC", abc, UINT32_MAX, 204, 0x0F91},
      {"only the seed's low byte counts", abc, UINT32_MAX, 0xFFFFFF00, 0xDAC4},
  };
  for (const SumCase& c : cases) {
    // An empty row may hand over a null pointer, so length 0 must read nothing.
    uint32_t len = c.length == UINT32_MAX ? uint32_t(c.bytes.size()) : c.length;
    EXPECT_EQ(CalcCheckSum(c.bytes.data(), len, c.seed), c.expected) << c.name;
  }
}

TEST(CalcCheckSum, OnlyTheLowSixteenBitsOfTheLengthCount) {
  std::vector<uint8_t> big(65537, 0x11);
  EXPECT_EQ(CalcCheckSum(big.data(), 65536, 0), 0x7800);         // sums nothing
  EXPECT_EQ(CalcCheckSum(big.data(), 65537, 0), 0x7800 + 0x11);  // one byte
  // The largest length: 32767 words and a byte, no overflow.
  std::vector<uint8_t> ones(65535, 0xFF);
  // The unfolded total is 0x7FFEF900, which fits 32 bits; folding gives 0x178FE, then 0x78FF. The
  // loop repeats because one fold can carry again.
  uint32_t acc = 0x7800 + 32767u * 0xFFFF + 0xFF;
  while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
  EXPECT_EQ(CalcCheckSum(ones.data(), 65535, 0), acc);
}

using CheckFileTest = PrnlogTest;

TEST_F(CheckFileTest, WrittenFileReadsBackAndBytesBeyondAreIgnored) {
  MakeDir();
  std::string path = FilePath("small.cfg");
  uint8_t rec[8] = {1, 2, 3, 4, 5, 6, 0, 0};
  ASSERT_EQ(WriteCheckFile(path.c_str(), rec, sizeof rec), 1);
  // The writer puts the sum into the caller's buffer too, low byte first, over the bytes before
  // it: 0xACCC + 0x0201 + 0x0403 + 0x0605 = 0xB8D5, so rec ends in D5 B8.
  EXPECT_EQ(GetLE16(rec + 6), CalcCheckSum(rec, 6, CHECKFILE_SUM_SEED));
  EXPECT_EQ(ReadBytes(path), std::vector<uint8_t>(rec, rec + 8));
  EXPECT_TRUE(std::find(traces_.begin(), traces_.end(), "\ncreate:" + path + " OK ***") !=
              traces_.end());

  uint8_t back[8] = {};
  EXPECT_EQ(ReadCheckFile(path.c_str(), back, sizeof back), 1);
  EXPECT_EQ(std::memcmp(back, rec, sizeof rec), 0);

  std::vector<uint8_t> longer(rec, rec + 8);
  longer.push_back(0xEE);
  WriteBytes(path, longer);
  EXPECT_EQ(ReadCheckFile(path.c_str(), back, sizeof back), 1);
}

TEST_F(CheckFileTest, RefusesMissingShortWrongAndTooSmallRecords) {
  MakeDir();
  std::string path = FilePath("small.cfg");
  uint8_t buf[6] = {};
  EXPECT_EQ(ReadCheckFile(path.c_str(), buf, 6), 0);  // missing

  uint8_t rec[6] = {2, 0, 0, 0, 0, 0};
  ASSERT_EQ(WriteCheckFile(path.c_str(), rec, 6), 1);
  EXPECT_EQ(ReadCheckFile(path.c_str(), buf, 7), 0);  // file shorter than n

  std::vector<uint8_t> bad = ReadBytes(path);
  // Byte 4 is the stored sum's low byte; the guarded bytes stay intact, so only the comparison can
  // refuse this file.
  bad[4] ^= 1;
  WriteBytes(path, bad);
  EXPECT_EQ(ReadCheckFile(path.c_str(), buf, 6), 0);

  // No room for a sum and a byte it guards: nothing read, nothing written.
  uint8_t tiny[2] = {0x55, 0x66};
  EXPECT_EQ(ReadCheckFile(path.c_str(), tiny, 2), 0);
  EXPECT_EQ(WriteCheckFile(FilePath("tiny.cfg").c_str(), tiny, 2), 0);
  EXPECT_FALSE(Exists(FilePath("tiny.cfg")));
  EXPECT_EQ(tiny[0], 0x55);
  // The writer fails on a missing folder rather than creating it.
  EXPECT_EQ(WriteCheckFile(FilePath("nofolder/x.cfg").c_str(), rec, 6), 0);
}

struct DotCase {
  const char* name;
  std::vector<uint8_t> file;  // empty: no file
  bool fixSum;                // store the right checksum in bytes 4..5
  uint8_t expected;
};

// The first byte counts only when the sum holds and the value is 1 to 3; a missing, short or
// damaged file falls back to 3, as do 0 and 4.
TEST_F(CheckFileTest, DotSizeComesFromAValidFileElseThree) {
  const DotCase cases[] = {
      {"missing", {}, false, 3},
      {"1 valid", {1, 0, 0, 0, 0, 0}, true, 1},
      {"2 valid", {2, 9, 9, 9, 0, 0}, true, 2},
      {"3 valid", {3, 0, 0, 0, 0, 0}, true, 3},
      {"0 valid", {0, 0, 0, 0, 0, 0}, true, 3},
      {"4 valid", {4, 0, 0, 0, 0, 0}, true, 3},
      {"2 wrong sum", {2, 0, 0, 0, 0x12, 0x34}, false, 3},
      {"5 bytes", {1, 0, 0, 0, 0}, false, 3},
      {"longer file", {1, 0, 0, 0, 0, 0, 7, 7}, true, 1},
  };
  MakeDir();
  std::string path = FilePath(DOTSIZE_FILE_NAME);
  for (const DotCase& c : cases) {
    // The cases share one path, so a file left by the previous row would spoil the missing one.
    std::filesystem::remove(path);
    if (!c.file.empty()) {
      std::vector<uint8_t> bytes = c.file;
      // The sum covers bytes 0..3 only, so the two extra bytes of the longer file stay outside it.
      // For a first byte of 2 and zeros it would be 0xACCE, not the 0x3412 stored in the wrong-sum
      // row.
      if (c.fixSum) PutLE16(bytes.data() + 4, CalcCheckSum(bytes.data(), 4, CHECKFILE_SUM_SEED));
      WriteBytes(path, bytes);
    }
    EXPECT_EQ(ReadDotSize(), c.expected) << c.name;
  }
}

}  // namespace
