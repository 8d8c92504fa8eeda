// Seam masks: the feather of the hold-fire section windows. The decoders
// read a seam row as maxfidwid consecutive bytes, so the 128-byte-wide seam
// ramp is transposed once, at InitPrinter: pixel column r of the ramp becomes
// seam row r, its rows the pixels across the window.
#include <cstring>

#include "common/common.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"

uint16_t maxfidwid{};
uint8_t SeamMaskIn[SEAM_MASK_BYTES]{};
uint8_t SeamMaskOut[SEAM_MASK_BYTES]{};

namespace {

constexpr uint16_t kSeamPixels = 48;  // pixels of a seam window (selector 12)

// Working storage of BuildRowToColTable: one byte per pixel. Static, as
// only InitPrinter's thread builds tables.
uint8_t gRowToColPixels[ROW_TO_COL_PIXELS];

}  // namespace

uint32_t BuildRowToColTable(const uint8_t* src, uint8_t* dst, uint16_t rows, uint16_t width,
                            uint8_t pad) {
  if (src == nullptr || dst == nullptr) return 0;
  const uint32_t filler = (4u - rows % 4u) % 4u;
  const uint32_t filled = rows + filler;
  const uint32_t pixels = 4u * width;  // pixels of a source row = rows of the result
  if (static_cast<uint64_t>(filled) * pixels > ROW_TO_COL_PIXELS) {
    LogTrace("BuildRowToColTable refused: %u rows x %u bytes exceed %u pixels\n", rows, width,
             ROW_TO_COL_PIXELS);
    return 0;
  }

  // Filler rows first, so they take the first pixels of every result row.
  uint8_t* px = gRowToColPixels;
  std::memset(px, pad != 0 ? 3 : 0, static_cast<size_t>(filler) * pixels);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* line = src + static_cast<size_t>(r) * width;
    uint8_t* to = px + static_cast<size_t>(filler + r) * pixels;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t v = line[x];
      to[4 * x] = v >> 6;
      to[4 * x + 1] = (v >> 4) & 3;
      to[4 * x + 2] = (v >> 2) & 3;
      to[4 * x + 3] = v & 3;
    }
  }

  const uint32_t outBytes = filled / 4;
  for (uint32_t c = 0; c < pixels; ++c) {
    for (uint32_t d = 0; d < outBytes; ++d) {
      const uint8_t* p = px + static_cast<size_t>(4 * d) * pixels + c;
      dst[static_cast<size_t>(c) * outBytes + d] = static_cast<uint8_t>(
          p[0] << 6 | p[pixels] << 4 | p[2 * pixels] << 2 | p[3 * pixels]);
    }
  }
  return 1;
}

void CheckRowToColTable(const uint8_t* in, const uint8_t* out, uint32_t pixwid, uint32_t rows) {
  const uint32_t rowBytes = (pixwid + 3) / 4;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t o = 0; o < rowBytes; ++o) {
      const uint32_t i = r * rowBytes + o;
      const uint32_t sum = static_cast<uint32_t>(in[i]) + out[i];
      if (sum != 255) {
        LogTrace("CheckRowToColTable fail Line:%d row:%d result:0x%x....\n",
                 static_cast<int>(r), static_cast<int>(o), sum);
        return;
      }
    }
  }
  LogTrace("CheckRowToColTable  ok *************\n");
}

void BuildHighLinePass() {}

void BuildSeamTable() {
  const SoftenRampPair& src = SeamRamp128x49;  // its first kSeamPixels rows are used
  BuildRowToColTable(src.in, SeamMaskIn, kSeamPixels, src.width, 0);
  BuildRowToColTable(src.out, SeamMaskOut, kSeamPixels, src.width, 1);
  maxfidwid = (kSeamPixels + 3) / 4;
  CheckRowToColTable(SeamMaskIn, SeamMaskOut, kSeamPixels, 4u * src.width);
}
