// Mask-table tools: convert the pass%dmask tables between their 2-bit and
// 1-bit forms, make random pass masks and tables, pack the PassT1/PassT2
// pair, and print tables as source text through the trace hook. No job path
// calls them but StartPrint's RebuildAll2in1PassTable under a guard that
// never holds.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/common.h"
#include "pass/pass_dormant.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kValuesPerLine = 16;

// Bits 3..0 of the nibble of one byte of four 2-bit pixels: the pixel in bits
// 7..6 gives bit 3, the pixel in the lowest two bits bit 0; only 11 sets it.
uint8_t PixelsToBits(uint8_t b) {
  uint8_t v = 0;
  for (uint32_t k = 0; k < 4; ++k)
    if (((b >> (6 - 2 * k)) & 3) == 3) v |= uint8_t(8u >> k);
  return v;
}

uint8_t BitsToPixels(uint8_t nibble) {
  uint8_t v = 0;
  for (uint32_t k = 0; k < 4; ++k)
    if (nibble & (8u >> k)) v |= uint8_t(0xC0u >> (2 * k));
  return v;
}

// One line of source text: the values bytes as "0x..," each.
std::string HexLine(const uint8_t* bytes, uint32_t count) {
  std::string line;
  char hex[5];
  for (uint32_t i = 0; i < count; ++i) {
    FormatHexByte(hex, bytes[i]);
    line += hex;
    line += ',';
  }
  return line;
}

void PrintRows(const uint8_t* table, uint32_t bytes) {
  for (uint32_t at = 0; at < bytes; at += kValuesPerLine) {
    const uint32_t n = bytes - at < kValuesPerLine ? bytes - at : kValuesPerLine;
    LogTrace("%s\n", HexLine(table + at, n).c_str());
  }
}

uint32_t NextRandom(uint32_t& s) {
  // xorshift32: a tool's random numbers, reproducible from the seed.
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

void PackPassT(const uint8_t* pixels, uint8_t* table, const char* name) {
  BuildDormantMasks();  // else a later first build would overwrite what is packed here
  constexpr uint32_t kPixels = PASST_MAX_WIDTH * 4;
  for (uint32_t r = 0; r < PASST_ROWS; ++r) {
    uint8_t* row = table + r * PASST_MAX_WIDTH;
    const uint8_t* px = pixels + r * kPixels;
    for (uint32_t x = 0; x < PASST_MAX_WIDTH; ++x)
      row[x] = uint8_t((px[4 * x] & 3) << 6 | (px[4 * x + 1] & 3) << 4 | (px[4 * x + 2] & 3) << 2 |
                       (px[4 * x + 3] & 3));
  }
  LogTrace("\nUint8 %s[%d*360]={\n", name, int(gPassTWidth));
  PrintRows(table, PASST_ROWS * PASST_MAX_WIDTH);
  LogTrace("};\n");
}

}  // namespace

void FormatHexByte(char* out, uint8_t value) {
  static const char kDigits[] = "0123456789abcdef";
  out[0] = '0';
  out[1] = 'x';
  out[2] = kDigits[value >> 4];
  out[3] = kDigits[value & 0xF];
  out[4] = '\0';
}

void PrintPassMask(const uint8_t* table, uint32_t n) {
  BuildDormantMasks();
  LogTrace("Uint8 pass%dmask[] =\n{\n", int(n));
  PrintRows(table, PASS_MASK_ROWS * PASS_MASK_WIDTH);
  LogTrace("};\n\n\n");
}

void Rebuild2in1PassMask(uint8_t* table, uint32_t n) {
  BuildDormantMasks();  // the table may be one of the pass%dmask tables
  for (uint32_t r = 0; r < PASS_MASK_ROWS; ++r) {
    uint8_t* row = table + r * PASS_MASK_WIDTH;
    uint8_t bits[4];
    for (uint32_t i = 0; i < 4; ++i)
      bits[i] = uint8_t(PixelsToBits(row[2 * i]) << 4 | PixelsToBits(row[2 * i + 1]));
    for (uint32_t at = 0; at < PASS_MASK_WIDTH; at += 4) std::memcpy(row + at, bits, 4);
  }
  PrintPassMask(table, n);
}

void Rebuild1to2PassMask(uint8_t* table, uint32_t n) {
  BuildDormantMasks();
  for (uint32_t r = 0; r < PASS_MASK_ROWS; ++r) {
    uint8_t* row = table + r * PASS_MASK_WIDTH;
    uint8_t px[8];
    for (uint32_t i = 0; i < 4; ++i) {
      px[2 * i] = BitsToPixels(row[i] >> 4);
      px[2 * i + 1] = BitsToPixels(row[i] & 0xF);
    }
    std::memcpy(row, px, 8);
    std::memcpy(row + 8, px, 8);
  }
  PrintPassMask(table, n);
}

void RebuildAll2in1PassTable() {
  for (uint32_t i = 0; i < PASS_MASK_COUNT; ++i) Rebuild2in1PassMask(gPassMasks[i], kPassMaskCounts[i]);
  LogTrace("\nRebuildAll2in1PassTable\n");
}

void RebuildAll1to2PassTable() {
  for (uint32_t i = 0; i < PASS_MASK_COUNT; ++i) Rebuild1to2PassMask(gPassMasks[i], kPassMaskCounts[i]);
  LogTrace("\nRebuildAll1to2PassTable\n");
}

int32_t MakeRandomPassMask(uint8_t* mask, uint32_t seed) {
  BuildDormantMasks();  // mask may be one of the pass%dmask tables
  constexpr uint32_t kHalf = PASS_MASK_ROWS / 2;
  uint32_t s = seed != 0 ? seed : 0x2545F491u;  // xorshift needs a non-zero state
  for (uint32_t i = 0; i < kHalf * PASS_MASK_WIDTH; ++i) {
    uint8_t b = 0;
    for (uint32_t k = 0; k < 4; ++k)
      if (NextRandom(s) & 0x100) b |= uint8_t(0xC0u >> (2 * k));
    mask[i] = b;
    mask[i + kHalf * PASS_MASK_WIDTH] = uint8_t(0xFF - b);
  }
  // The text goes into the library's own folder, never the working one.
  const std::string path = PlatPrnlogPath("tt.bin");
  int32_t written = 0;
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    for (uint32_t r = 0; r < PASS_MASK_ROWS; ++r)
      std::fprintf(f, "%s\n", HexLine(mask + r * PASS_MASK_WIDTH, PASS_MASK_WIDTH).c_str());
    written = std::fclose(f) == 0 ? 1 : 0;
  } else {
    LogTrace("MakeRandomPassMask: %s not written\n", path.c_str());
  }
  PrintPassMask(mask, 0);
  return written;
}

const uint8_t* MakeRandomTable(uint32_t seed) {
  static uint8_t table[RANDOM_TABLE_ROWS * RANDOM_TABLE_WIDTH];
  uint32_t s = seed != 0 ? seed : 0x2545F491u;
  for (uint8_t& v : table) v = uint8_t(NextRandom(s) % 40);
  return table;
}

void PackPassT1(const uint8_t* pixels) {
  gPassTWidth = PASST_MAX_WIDTH;
  PackPassT(pixels, PassT1, "PassT1");
}

void PackPassT2(const uint8_t* pixels) { PackPassT(pixels, PassT2, "PassT2"); }
