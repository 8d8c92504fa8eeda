// Swath-output routines that no job path calls: the formatter of the 180-row
// decode mode, which places pixels through the byte-offset tables, the
// right-to-left trim of a channel, the byte-offset lookups, the older
// 720-dpi step formula, the joint step write, and the queue's give-back.
#include <atomic>
#include <cstring>

#include "api/api.h"
#include "common/trace.h"
#include "platform/platform.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t kDecodeRows = 180;    // nozzle rows of the decode mode
constexpr uint32_t kLowPlane = SLICE_BYTES / 2;
constexpr uint32_t kNoInk = 0xFFFFFFFFu;

// Pixels of one colour's line j go to its two channels, even pixel positions
// to one of them and odd to the other; returns false when the colour has no
// channels to place them on.
struct DecodeColour {
  const uint32_t* table[2];  // byte-offset tables of the even / odd positions' channel
  uint8_t mask[2];
  uint32_t fwd[2];           // forward X starts of the two channels
};

bool SetUpColour(const FormatMsg* fmsg, uint32_t c, DecodeColour* out) {
  const uint8_t ch1 = fmsg->C1[c], ch2 = fmsg->C2[c];
  if (ch1 >= 16 || ch2 >= 16) return false;
  const uint8_t even = (ch1 & 1) == 0 ? ch1 : ch2;
  const uint8_t other = even == ch1 ? ch2 : ch1;
  // Right to left the mirrored layout swaps which channel takes even positions.
  const uint8_t chans[2] = {fmsg->dir == L_TO_R ? even : other, fmsg->dir == L_TO_R ? other : even};
  for (uint32_t i = 0; i < 2; ++i) {
    out->table[i] = fmsg->dir == L_TO_R ? gFwdByteOffset[chans[i]] : gRevByteOffset[chans[i]];
    out->mask[i] = uint8_t(1u << (fmsg->chanbit[chans[i]] & 7));
    out->fwd[i] = GetChanOffset(chans[i], gJobProp.XDPI, L_TO_R, &UI_CurSetting);
  }
  return true;
}

}  // namespace

void Lumo_FormatProcessDecode(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                              const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                              uint8_t* image, const FormatMsg* fmsg, uint32_t* start,
                              uint32_t* end) {
  const uint32_t t0 = PlatTickMs();
  const uint8_t* bufs[6] = {b0, b1, b2, b3, b4, b5};
  const uint32_t size = fmsg->MaxSwathSize;
  const uint32_t bpl = fmsg->bytesperline;
  std::memset(image, 0, size);
  uint32_t gmin = kNoInk, gmax = 0;
  bool any = false;
  // Only the four colours with head channels are placed.
  for (uint32_t c = 0; c < fmsg->colors && c < 4; ++c) {
    DecodeColour dc;
    if (bufs[c] == nullptr || !SetUpColour(fmsg, c, &dc)) continue;
    uint32_t cmin = kNoInk, cmax = 0;
    for (uint32_t j = 0; j < kDecodeRows; ++j) {
      const uint8_t* line = bufs[c] + size_t(j) * bpl;
      for (uint32_t col = 0; col < bpl; ++col) {
        const uint8_t b = line[col];
        if (b == 0) continue;
        cmin = col < cmin ? col : cmin;
        cmax = col > cmax ? col : cmax;
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t v = (b >> (6 - 2 * k)) & 3;
          const uint32_t p = 4 * col + k;
          if (v == 0 || p / 2 >= MAX_SLICE_NUMBER) continue;
          const uint32_t i = p & 1;
          const uint32_t at = dc.table[i][p / 2] + j;
          // A slice outside the swath image (a start mirrored past slice 0)
          // is dropped rather than written over other memory.
          if (at >= size || size - at <= kLowPlane) continue;
          if (v & 2) image[at] |= dc.mask[i];
          if (v & 1) image[at + kLowPlane] |= dc.mask[i];
        }
      }
    }
    if (cmin == kNoInk) continue;
    any = true;
    const uint32_t lo = (dc.fwd[0] < dc.fwd[1] ? dc.fwd[0] : dc.fwd[1]) + 2 * cmin;
    const uint32_t hi = (dc.fwd[0] > dc.fwd[1] ? dc.fwd[0] : dc.fwd[1]) + 2 * cmax;
    gmin = lo < gmin ? lo : gmin;
    gmax = hi > gmax ? hi : gmax;
  }
  *start = any ? gmin : 0;
  *end = any ? gmax : 0;
  LogTrace("swathstart:%d swathend:%d\n", int(*start), int(*end));
  LogTrace("Use ticks: %d\n", int(PlatTickMs() - t0));
}

int32_t GetChanRevTrim(uint8_t ch, uint32_t xdpi, const UISetupPara* settings) {
  // Reverse start = width - (base + group) - C + sel + ralign, forward start
  // = base + group - lalign: their sum less the width gives the trim.
  int32_t lalign = 0;
  const bool x360 = xdpi == 300 || xdpi == 360;
  if (ch < 8) lalign = x360 ? settings->x360_lalign[ch] : settings->x720_lalign[ch];
  else if (ch < 16) lalign = x360 ? settings->H2_x360_lalign[ch - 8] : settings->H2_x720_lalign[ch - 8];
  const uint32_t fwd = GetChanOffset(ch, xdpi, L_TO_R, settings);
  const uint32_t rev = GetChanOffset(ch, xdpi, R_TO_L, settings);
  return int32_t(rev + fwd + uint32_t(lalign) - gPrintSliceNum);
}

bool IsValidColorChanList() { return false; }

void TraceValidColorChanList() {
  if (IsValidColorChanList()) LogTrace("GetValid color chan list\n");
}

uint32_t GetFwdByteOffsetAt(uint8_t ch, uint32_t j, uint32_t base) {
  return ch < 16 && j < MAX_SLICE_NUMBER ? gFwdByteOffset[ch][j] + base : base;
}

uint32_t GetRevByteOffsetAt(uint8_t ch, uint32_t j, uint32_t base) {
  return ch < 16 && j < MAX_SLICE_NUMBER ? gRevByteOffset[ch][j] + base : base;
}

uint32_t CalcStep720Old(uint32_t value, const UISetupPara* settings) {
  uint32_t para = std::atomic_ref<uint16_t>(const_cast<uint16_t&>(settings->vertch3)).load(
      std::memory_order_relaxed);
  // A board that reports 0 would divide by zero; 1 as the step calibration does.
  if (para == 0) para = 1;
  const uint32_t step = (value * 2880 / 720) * 30000 / para;
  LogTrace("STEP:%d Dots:%d Dpi:720 para:%d \n", int(step), int(value), int(para));
  return step;
}

void SetStepAlignBoth(uint16_t value, UISetupPara* settings) {
  std::atomic_ref<uint16_t>(settings->Step).store(value, std::memory_order_relaxed);
  std::atomic_ref<uint16_t>(settings->vertch0).store(value, std::memory_order_relaxed);
}

void GiveBackSwath(SwathSlot* slot) {
  uint32_t i = 0;
  while (i < 3 && slot != &gSwathQueue[i]) ++i;
  // A slot that is none of the three gives nothing back.
  if (i == 3) return;
  const uint8_t tail = QTail.load(std::memory_order_relaxed);
  if ((i + 1) % 3 == tail) QTail.store(uint8_t(tail == 0 ? 2 : tail - 1), std::memory_order_release);
}
