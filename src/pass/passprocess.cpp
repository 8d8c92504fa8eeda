// Pass process entry: variant dispatch, the pass sequence number and the
// per-pass geometry (hold sections, row phase, paper advance) that both live
// decoders share.
#include "common/common.h"
#include "pass/pass.h"
#include "pass/pass_dormant.h"  // the variant switch of Lumo_PassProcess
#include "swath/swath.h"
#include "pass/pass_internal.h"

std::atomic<uint32_t> gPassSeq{0};
uint32_t gHoldStartPos[8]{};

void ResetPassState() {
  gPassSeq.store(0);
  for (uint32_t& pos : gHoldStartPos) pos = 0;
}

namespace {

// Section widths and start tables, in slices; every value a multiple of 32.
constexpr uint32_t T2P_HOLDWID = 11268u & ~31u;  // 11264
constexpr uint32_t T2P_HOLDWID_LOW = 6080;
constexpr uint32_t T2P_TAB_ENTRIES = 16;
constexpr uint32_t HS_HOLDWID = 8352;
constexpr uint32_t HS_TAB_ENTRIES = 9;

bool IsLowSpeed(uint8_t speed) { return speed == UI_Value_LOW_SPEED; }

// Slices per carriage position as a fraction num/den. 300..720 dpi use the
// divisor of the XDPI class; 150..270 dpi take the class factor of swath
// building (1.5 for 225/270, 2 for 150/180) so the hold windows land on the
// same positions the swath is laid out in; anything else divides by 8.
void HoldDivisor(uint32_t xdpi, uint32_t* num, uint32_t* den) {
  const XdpiClass c = GetXdpiClass(xdpi);
  if (c.num != 0 && c.index <= 3) {  // 150 .. 720 dpi
    *num = c.num;
    *den = c.den;
    return;
  }
  *num = 8;
  *den = 1;
}

}  // namespace

uint32_t GetHoldStartTab(PassVariant v, uint8_t speed, uint32_t x) {
  if (v == PassVariant::HighSpeed) return 1856 + 928 * (x % HS_TAB_ENTRIES);
  uint32_t i = x % T2P_TAB_ENTRIES;
  return IsLowSpeed(speed) ? 2304 + 256 * i : 2432 + 384 * i;
}

HoldGeometry CalcHoldGeometry(PassVariant v, uint8_t speed, uint32_t seq, uint32_t n,
                              uint32_t slices) {
  HoldGeometry g{};
  if (v == PassVariant::HighSpeed) {
    g.holdwid = HS_HOLDWID;
  } else {
    g.holdwid = IsLowSpeed(speed) ? T2P_HOLDWID_LOW : T2P_HOLDWID;
  }
  g.bytewid = g.holdwid / 4;
  g.X0 = GetHoldStartTab(v, speed, seq);
  if ((seq & 1) == 0) {
    g.pairX = GetHoldStartTab(v, speed, seq + 1);
    g.crossX = seq >= n ? GetHoldStartTab(v, speed, seq - n + 1) : NO_HOLD_START;
  } else {
    g.pairX = GetHoldStartTab(v, speed, seq - 1);
    g.crossX = GetHoldStartTab(v, speed, seq + n - 1);
  }
  g.maxSecNum = g.X0 > slices ? 0 : (slices - g.X0) / g.holdwid + 1;
  g.rowPhase = GetRowPhase(seq, n);
  return g;
}

uint32_t HoldSliceToPos(uint32_t x, uint32_t xdpi) {
  uint32_t num, den;
  HoldDivisor(xdpi, &num, &den);
  return uint32_t(uint64_t(x) * den / num);
}

void PublishHoldStarts(const HoldGeometry& g, uint32_t xdpi) {
  // Each quotient is truncated on its own, as swath building expects.
  uint32_t first = HoldSliceToPos(g.X0, xdpi);
  uint32_t step = HoldSliceToPos(g.holdwid, xdpi);
  uint32_t published = g.maxSecNum < 8 ? g.maxSecNum : 8;
  for (uint32_t i = 0; i < 8; ++i) gHoldStartPos[i] = i < published ? first + i * step : 0;
  LogTrace("MaxSecNum:%u holdstartpos:%u holdwid:%u bytewid:%u", g.maxSecNum, first, step,
           g.bytewid);
}

uint32_t CalcPassDots(uint32_t seq, uint32_t n, uint32_t q) {
  if (n == 0) return q;
  bool odd = (seq & 1) != 0;
  if (!odd) return q;
  if (seq % n + 2 < n) return q + 1;
  return q - (n / 2 - 1);
}

uint32_t GetRowPhase(uint32_t seq, uint32_t n) { return n == 0 ? 0 : (seq % n) / 2; }

uint32_t SectionByteStart(uint32_t x, uint32_t o, uint32_t holdwid) {
  if (x >= o) return (x - o) / 4;
  uint32_t k = (o - x + holdwid - 1) / holdwid;  // first section at or right of o
  return uint32_t((uint64_t(x) + uint64_t(k) * holdwid - o) / 4);
}

uint32_t Lumo_PassProcess(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                          uint8_t* b5, uint8_t* softenbuf, PassInfo* info) {
  LogTrace("Lumo_PassProcess");
  bool highres = info->passmode == 0 || info->passmode == 2;
  if (highres) {
    LogTrace("HIGH_RESOLUTION_MODE");
    if (info->PassNum == 1) {
      // Pass plans the job set-up never makes.
      Lumo_OnePassProcess(b0, b1, b2, b3, b4, b5, softenbuf, info);
    } else if (info->passperline == 1) {
      Lumo_HighResolutionTrue1PassProcess(b0, b1, b2, b3, b4, b5, softenbuf, info);
    } else {
      Lumo_HighResolutionTrue2PassProcessDecode_6Pass(b0, b1, b2, b3, b4, b5, softenbuf, info);
    }
  } else {
    LogTrace("not HIGH_RESOLUTION_MODE");
    if (info->passperline == 1) {
      Lumo_HighSpeedPassProcessDecode(b0, b1, b2, b3, b4, b5, softenbuf, info);
    } else {
      LogTrace("Lumo_PassProcess: no variant for passmode %u passperline %u, pass not cut",
               info->passmode, info->passperline);
    }
  }
  if (info->seqgate != 0) gPassSeq.store(gPassSeq.load(std::memory_order_relaxed) + 1);
  return 1;
}
