// Storing complete raster lines into the per-plane strip rings, with the side
// colour bars beside the image, and widening 1-bit input on intake.
#include <cmath>
#include <cstring>

#include "api/api_internal.h"
#include "settings/settings.h"

// Turns complete raster lines into rows of the per-plane strip rings. Lumo_InitStripData fixes the
// bar layout in gStripRow and clears the rings; WriteStripLine then copies one line per call,
// stamps the bars, enters the row in the line table and counts it for IsPassReady. For 1-bit
// input, BuildDotSizeTable has to fill the table before ExpandDotLine widens a line.
uint8_t gLineSetBuf[LINESET_BYTES]{};
uint8_t gDotSizeTable[256][2]{};
StripRowLayout gStripRow{};
LineIntake gIntake{};

void ResetIntakeState() { gIntake = LineIntake{}; }

namespace {

// Pixels of mm at xdpi, rounded up to 16 pixels, as bytes of 2-bit pixels.
uint32_t BarBytes(uint32_t mm, uint32_t xdpi) {
  const auto px = uint32_t(std::floor(double(mm) * double(xdpi) / 25.4));
  // A multiple of 16 pixels is a multiple of 4 bytes, so WriteStripLine can split a bar into four
  // equal stripes. For 3 mm at 720 dpi, 85 pixels are rounded up to 96 and give 24 bytes.
  return ((px + 15) & ~15u) / 4;
}

uint8_t BarMode(const UISetupPara* settings) { return settings->chantable[6] & 3; }

// Four 1-bit pixels (bits 3..0 of nibble) as one byte of 2-bit pixels.
uint8_t ExpandNibble(uint32_t nibble, uint8_t dot) {
  uint32_t out = 0;
  for (int j = 0; j < 4; ++j) {
    // The highest bit is the leftmost pixel and lands in the top two bits: nibble 1010 with dot 3
    // gives 0xCC.
    if (nibble & (0x8u >> j)) out |= uint32_t(dot) << (6 - 2 * j);
  }
  return uint8_t(out);
}

}  // namespace

void BuildDotSizeTable(uint8_t dot) {
  // Zero would print nothing, and a value above 3 would spill into the neighbouring pixel's bits.
  if (dot < 1 || dot > 3) dot = 3;
  for (uint32_t i = 0; i < 256; ++i) {
    gDotSizeTable[i][0] = ExpandNibble(i >> 4, dot);
    gDotSizeTable[i][1] = ExpandNibble(i & 0xF, dot);
  }
}

void InitDotSizeTable() { BuildDotSizeTable(ReadDotSize()); }

void ExpandDotLine(uint8_t* out, const uint8_t* in, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    std::memcpy(out + 2 * i, gDotSizeTable[in[i]], 2);
  }
}

uint8_t GetColorBarMode() { return BarMode(&UI_CurSetting); }
uint8_t GetColorBarWidthMM() { return UI_CurSetting.colors & 0x0F; }
uint8_t GetColorBarGapMM() { return UI_CurSetting.colors >> 4; }
uint32_t GetColorBarWidth() { return BarBytes(GetColorBarWidthMM(), gIntake.SrcXDPI); }
uint32_t GetColorBarGap() { return BarBytes(GetColorBarGapMM(), gIntake.SrcXDPI); }

StripRowLayout CalcStripRowLayout(const UISetupPara* settings, uint32_t xdpi) {
  const uint8_t mode = BarMode(settings);
  const uint32_t bar = BarBytes(settings->colors & 0x0F, xdpi);
  const uint32_t gap = BarBytes(settings->colors >> 4, xdpi);
  StripRowLayout row{};
  if (mode == 2 || mode == 3) { row.leftBar = bar; row.leftGap = gap; }
  if (mode == 1 || mode == 3) { row.rightBar = bar; row.rightGap = gap; }
  return row;
}

bool StripRowFits(const StripRowLayout& row, uint32_t b, uint32_t s) {
  const uint64_t used =
      uint64_t(row.leftBar) + row.leftGap + b + row.rightGap + row.rightBar;
  return used <= s;
}

int32_t WriteStripLine(const uint8_t* const planes[6], uint32_t b, uint32_t colors) {
  uint32_t r = gLineInPtr;
  if (r >= gLinesPerStrip) r = 0;
  const uint8_t u = gIntake.TotalLines <= gJobProp.Height ? 0xFF : 0x00;
  const StripRowLayout& L = gStripRow;
  const uint32_t s = gJobProp.BytesPerLine;
  const uint32_t image = L.leftBar + L.leftGap;
  const uint32_t right = image + b + L.rightGap;
  const uint32_t leftStripe = L.leftBar / 4;
  const uint32_t rightStripe = L.rightBar / 4;
  if (colors > 6) colors = 6;
  for (uint32_t k = 0; k < colors; ++k) {
    uint8_t* row = pSrc[k] + size_t(r) * s;
    // The gaps are not written here; they stay blank from the clearing in Lumo_InitStripData.
    std::memcpy(row + image, planes[k], b);
    if (k < 4) {
      // Y's stripe is first from the left and last on the right.
      std::memset(row + k * leftStripe, u, leftStripe);
      std::memset(row + right + (3 - k) * rightStripe, u, rightStripe);
    }
  }
  AddLineTable(r);
  gPassInfo.collet += 1;
  gLineInPtr = r + 1 >= gLinesPerStrip ? 0 : r + 1;
  return 1;
}

void Lumo_InitStripData(const JobProp* job, const UISetupPara* settings) {
  gStripRow = CalcStripRowLayout(settings, gIntake.SrcXDPI);
  std::memset(ZeroLine, 0, gIntake.SrcLineBytes);
  const size_t ringBytes = size_t(job->BytesPerLine) * job->YDPI;
  // At 720 dpi this covers 64 rows, at 360 dpi 32.
  const size_t delayBytes = size_t(job->BytesPerLine) * (job->YDPI * 32 / 360);
  for (auto* ring : pSrc) std::memset(ring, 0, ringBytes);
  for (auto* ring : pDelayBuf) std::memset(ring, 0, delayBytes);
}
