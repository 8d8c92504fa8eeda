// Pass cutters that no accepted job runs: the one-pass copy and the True1Pass
// cut that the dispatch names for plans the set-up never makes, the 180-row
// interleave splitters with the wide-line split, and the older cutters. They
// share the live cutters' contract: the eight arguments of Lumo_PassProcess,
// rows cut from the strip rings through the line table, colours below
// `colors` only, and pass buffers of 360 rows of `bytesperline` bytes.
#include <cstddef>
#include <cstring>

#include "common/common.h"
#include "pass/pass_dormant.h"
#include "pass/pass_internal.h"
#include "pass/pass.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t kMaxRows = 360;        // rows of a pass buffer
constexpr uint32_t kRows180 = 180;        // rows a 180-row head prints
constexpr uint32_t kWideLineBytes = 2638; // longer lines are split between passes
constexpr uint32_t kPairWidth = 128;      // PairMaskA/B and the older ramps' rows

// One pass as every cutter sees it.
struct Cut {
  uint8_t* bufs[6];  // pass buffers of colours 3, 2, 1, 0, 4, 5
  PassInfo* info;
  const uint8_t* soften;
  uint32_t seq, n, R, ydpi, bpl, p, S, W, Q;
};

Cut BeginCut(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4, uint8_t* b5,
             uint8_t* softenbuf, PassInfo* info) {
  Cut c{{b0, b1, b2, b3, b4, b5}, info, softenbuf, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  c.seq = gPassSeq.load(std::memory_order_relaxed);
  c.n = info->PassNum != 0 ? info->PassNum : 1;  // a plan without passes cuts as one pass
  c.R = info->nozzlerows != 0 && info->nozzlerows < kMaxRows ? info->nozzlerows : kMaxRows;
  c.ydpi = info->Dpi;
  c.bpl = info->bytesperline;
  c.p = info->softendots;
  c.S = softlines;
  c.W = SoftenWidth;
  c.Q = c.p * c.ydpi / c.R;
  return c;
}

uint8_t* PlaneRows(const Cut& cut, uint32_t c) { return PlanePassBuf(cut.bufs, c); }

bool HasPlane(const Cut& cut, uint32_t c) { return PlaneRows(cut, c) != nullptr && pSrc[c] != nullptr; }

const uint8_t* SourceLine(uint32_t c, uint32_t index, uint32_t stride) {
  return pSrc[c] + size_t(GetLineIndex(index)) * stride;
}

uint8_t* Row(const Cut& cut, uint32_t c, uint32_t j) { return PlaneRows(cut, c) + size_t(j) * cut.bpl; }

void ClearRows(const Cut& cut, uint32_t c, uint32_t first, uint32_t end) {
  if (end > first) std::memset(Row(cut, c, first), 0, size_t(end - first) * cut.bpl);
}

// Soften-buffer byte of row j at column k shifted by shift bytes; all-pass
// when the job has no soften buffer.
uint8_t SoftenByte(const Cut& cut, uint32_t j, uint32_t k, uint32_t shift) {
  if (cut.soften == nullptr || cut.W == 0) return 0xFF;
  return cut.soften[size_t(j) * cut.W + (k + shift) % cut.W];
}

const uint8_t* PairMaskOf(uint32_t seq) { return (seq & 1) == 0 ? PairMaskA : PairMaskB; }

uint32_t FirstActiveRow(uint32_t R, int64_t active) { return active >= R ? 0 : uint32_t(R - active); }

void EndCut(const Cut& cut, uint32_t dots) {
  cut.info->cutrows = cut.R;
  cut.info->dots = dots;
  cut.info->PassSec = uint8_t(cut.info->PassSec + 1);
}

// The older high-speed advance: Q - 1 but at the last pass of each half cycle.
uint32_t HalfCycleDots(const Cut& cut) {
  const uint32_t half = cut.n / 2 != 0 ? cut.n / 2 : 1;
  return cut.seq % half == half - 1 ? cut.Q + half - 1 : cut.Q - 1;
}

uint32_t HalfCyclePhase(const Cut& cut) {
  const uint32_t half = cut.n / 2 != 0 ? cut.n / 2 : 1;
  return half - 1 - cut.seq % half;
}

bool IsWideRow(uint32_t bpl) { return bpl > kWideLineBytes && GetHeadMode() != 1; }

// Keeps one side of a row split at byte b: the left part fading out through
// fadeOut over the seam bytes [b - w + 1, b], or the right part fading in
// through fadeIn over the same bytes; the two complementary masks make the
// halves of two passes print each seam pixel once.
void SplitRow(uint8_t* row, uint32_t bpl, uint32_t b, uint32_t w, bool keepLeft,
              const uint8_t* fadeOut, const uint8_t* fadeIn) {
  if (w == 0 || b + 1 < w || b >= bpl) return;
  const uint32_t seam = b - w + 1;
  const uint8_t* m = keepLeft ? fadeOut : fadeIn;
  for (uint32_t t = 0; t < w; ++t) row[seam + t] &= m[t];
  if (keepLeft)
    std::memset(row + b + 1, 0, bpl - b - 1);
  else
    std::memset(row, 0, seam);
}

bool KeepsLeft(const PassInfo* info) { return (info->dir == L_TO_R) == (info->seqgate != 0); }

// True1Pass family: rows below the active ones cleared, row j from line
// j x YDPI / R + phase masked with SoftenBuf shifted by (seq mod N) x (W / N).
void CutTrue1(const Cut& cut, uint32_t firstRow, uint32_t phase) {
  const uint32_t shift = cut.W != 0 ? (cut.seq % cut.n) * (cut.W / cut.n) : 0;
  for (uint32_t c = 0; c < cut.info->colors && c < 6; ++c) {
    if (!HasPlane(cut, c)) continue;
    ClearRows(cut, c, 0, firstRow);
    for (uint32_t j = firstRow; j < cut.R; ++j) {
      const uint8_t* src = SourceLine(c, j * cut.ydpi / cut.R + phase, cut.bpl);
      uint8_t* row = Row(cut, c, j);
      for (uint32_t k = 0; k < cut.bpl; ++k) row[k] = src[k] & SoftenByte(cut, j, k, shift);
    }
  }
}

// Pair-mask family: rows [first, rows) from line j x YDPI / rows + phase,
// masked with the pass's pair mask; rows above cleared.
void CutPairMasked(const Cut& cut, uint32_t rows, uint32_t first, uint32_t phase) {
  const uint8_t* own = PairMaskOf(cut.seq);
  for (uint32_t c = 0; c < cut.info->colors && c < 6; ++c) {
    if (!HasPlane(cut, c)) continue;
    ClearRows(cut, c, 0, first);
    for (uint32_t j = first; j < rows; ++j) {
      const uint8_t* src = SourceLine(c, j * cut.ydpi / rows + phase, cut.bpl);
      uint8_t* row = Row(cut, c, j);
      const uint8_t* mask = own + size_t(j) * kPairWidth;
      for (uint32_t k = 0; k < cut.bpl; ++k) row[k] = src[k] & mask[k % kPairWidth];
    }
  }
}

// High-speed family: source lines twice the row, one column phase per pass,
// row j from line j x YDPI / 360 + rowPhase. With clearTo set, rows below it
// are cleared and the rest copied unmasked; else every row from first is
// masked with SoftenBuf shifted by shift bytes.
void CutPhased(const Cut& cut, uint32_t first, uint32_t colPhase, uint32_t rowPhase,
               uint32_t shift, bool unmasked) {
  for (uint32_t c = 0; c < cut.info->colors && c < 6; ++c) {
    if (!HasPlane(cut, c)) continue;
    ClearRows(cut, c, 0, first);
    for (uint32_t j = first; j < cut.R; ++j) {
      const uint8_t* src = SourceLine(c, j * cut.ydpi / kNozzlePitch + rowPhase, 2 * cut.bpl);
      uint8_t* row = Row(cut, c, j);
      for (uint32_t k = 0; k < cut.bpl; ++k) {
        const uint8_t b = PhaseByte(src, k, colPhase);
        row[k] = unmasked ? b : uint8_t(b & SoftenByte(cut, j, k, shift));
      }
    }
  }
}

// 180-row interleave: row j from line e + j x n, e by the pass's place in the
// cycle; rows outside [maskEnd, maskStart) masked (when a mask is given),
// row 179 cleared, wide lines split.
void Split180(const Cut& cut, uint32_t n, const uint8_t* order, const uint8_t* mask,
              uint32_t maskEnd, uint32_t maskStart, uint32_t dots) {
  BuildDormantMasks();
  const uint32_t e = order[cut.seq % n];
  const bool wide = IsWideRow(cut.bpl);
  for (uint32_t c = 0; c < cut.info->colors && c < 6; ++c) {
    if (!HasPlane(cut, c)) continue;
    for (uint32_t j = 0; j < kRows180; ++j) {
      uint8_t* row = Row(cut, c, j);
      if (j == kRows180 - 1) {
        std::memset(row, 0, cut.bpl);
        continue;
      }
      const uint8_t* src = SourceLine(c, e + j * n, cut.bpl);
      if (mask != nullptr && (j < maskEnd || j >= maskStart)) {
        const uint8_t* m = mask + size_t(j) * SPLIT_MASK_WIDTH;
        for (uint32_t k = 0; k < cut.bpl; ++k) row[k] = src[k] & m[k % SPLIT_MASK_WIDTH];
      } else {
        std::memcpy(row, src, cut.bpl);
      }
      if (wide) Lumo_SplitWideLine(row, j, cut.seq, cut.info);
    }
  }
  cut.info->dots = dots;
  cut.info->PassSec = uint8_t(cut.info->PassSec + 1);
}

}  // namespace

#define KV_CUT_ARGS uint8_t *b0, uint8_t *b1, uint8_t *b2, uint8_t *b3, uint8_t *b4, uint8_t *b5, \
                    uint8_t *softenbuf, PassInfo *info
#define KV_BEGIN_CUT BeginCut(b0, b1, b2, b3, b4, b5, softenbuf, info)

void Lumo_OnePassProcess(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  LogTrace("Lumo_OnePassProcess");
  for (uint32_t c = 0; c < info->colors && c < 6; ++c) {
    if (!HasPlane(cut, c)) continue;
    for (uint32_t j = 0; j < cut.R; ++j) std::memcpy(Row(cut, c, j), SourceLine(c, j, cut.bpl), cut.bpl);
  }
  info->dots = cut.ydpi;
}

void Lumo_HighResolutionTrue1PassProcess(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  LogTrace("Lumo_HighResolutionTrue1PassProcess");
  const uint32_t r = cut.seq % cut.n;
  CutTrue1(cut, FirstActiveRow(cut.R, int64_t(cut.p) * cut.n + cut.S), cut.n - 1 - r);
  EndCut(cut, r == cut.n - 1 ? cut.Q + cut.n - 1 : cut.Q - 1);
}

void Lumo_HighResolutionTrue1PassProcessHighPass(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  CutTrue1(cut, FirstActiveRow(cut.R, int64_t(cut.p) * cut.n + cut.S), HalfCyclePhase(cut));
  EndCut(cut, HalfCycleDots(cut));
}

void Lumo_HighResolutionTrue1PassProcess_ZT(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  CutPairMasked(cut, cut.R, FirstActiveRow(cut.R, int64_t(cut.p) * cut.n + cut.S + 1),
                (cut.seq % cut.n) / 2);
  EndCut(cut, cut.Q + 1);
}

void Lumo_HighResolutionTrue1PassProcess180DecodeB(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  CutPairMasked(cut, kRows180, FirstActiveRow(kRows180, int64_t(cut.p) * cut.n + cut.S),
                (cut.seq % cut.n) / 2);
  EndCut(cut, (cut.seq & 1) != 0 ? cut.Q + cut.n / 2 - 1 : cut.Q);
}

void Lumo_LowSpeedCompensateProcess(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  CutPairMasked(cut, cut.R, 0, (cut.seq % cut.n) / 2);
  const bool left = KeepsLeft(info);
  BuildDormantMasks();
  const uint32_t w = gPassTWidth <= PASST_MAX_WIDTH ? gPassTWidth : PASST_MAX_WIDTH;
  for (uint32_t c = 0; c < info->colors && c < 6; ++c) {
    if (!HasPlane(cut, c)) continue;
    for (uint32_t j = 0; j < cut.R; ++j)
      SplitRow(Row(cut, c, j), cut.bpl, cut.bpl / 2, w, left, PassT2 + j * PASST_MAX_WIDTH,
               PassT1 + j * PASST_MAX_WIDTH);
  }
  EndCut(cut, cut.Q + 1);
}

void Lumo_HighResolutionTrue2PassProcess(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  const uint32_t f = FirstActiveRow(cut.R, int64_t(cut.p) * cut.n + cut.S + 1);
  const uint32_t h = (cut.seq % cut.n) / 2;
  CutPairMasked(cut, cut.R, f, h);
  const bool ramps = info->softenmode != 3 && SoftenRampIn != nullptr && SoftenRampOut != nullptr;
  const bool wide = cut.bpl > kWideLineBytes;
  for (uint32_t c = 0; c < info->colors && c < 6; ++c) {
    if (!HasPlane(cut, c)) continue;
    for (uint32_t j = f; j < cut.R; ++j) {
      uint8_t* row = Row(cut, c, j);
      // The ramps are read as 128-byte rows, as the older tables were laid out.
      if (ramps && j < f + cut.S) {
        const uint8_t* in = SoftenRampIn + size_t(j - f) * kPairWidth;
        for (uint32_t k = 0; k < cut.bpl; ++k) row[k] &= in[k % kPairWidth];
      }
      if (ramps && j + cut.S >= cut.R) {
        const uint8_t* out = SoftenRampOut + size_t(j + cut.S - cut.R) * kPairWidth;
        for (uint32_t k = 0; k < cut.bpl; ++k) row[k] &= out[k % kPairWidth];
      }
      if (wide) Lumo_SplitWideLine(row, j, cut.seq, info);
    }
  }
  EndCut(cut, cut.Q + (cut.seq & 1));
}

void Lumo_HighSpeedPassProcess_ZT(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  const uint32_t phase = (cut.seq & 1) ^ (info->dirmode == UI_Value_BIDIR ? 1u : 0u);
  const bool m3 = info->softenmode == 3;
  CutPhased(cut, m3 ? FirstActiveRow(cut.R, int64_t(cut.p) * cut.n) : 0, phase,
            (cut.seq % cut.n) / 2, 0, m3);
  EndCut(cut, CalcPassDots(cut.seq, cut.n, cut.Q));
}

void Lumo_HighSpeedPassProcess(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  const uint32_t r = cut.seq % cut.n;
  bool even;
  if (cut.n == 2) even = (cut.seq & 1) == 0;
  else if (cut.n == 4) even = r == 0 || r == 3;
  else even = (r & 1) == 0;
  CutPhased(cut, FirstActiveRow(cut.R, int64_t(cut.p) * cut.n + cut.S), even ? 0 : 1,
            HalfCyclePhase(cut), 0, false);
  EndCut(cut, HalfCycleDots(cut));
}

void Lumo_HighSpeedPassProcessLineIndex_ZT(KV_CUT_ARGS) {
  const Cut cut = KV_BEGIN_CUT;
  const uint32_t r = cut.seq % cut.n;
  const bool m3 = info->softenmode == 3;
  const uint32_t shift = cut.W != 0 ? r * (cut.W / cut.n) : 0;
  CutPhased(cut, m3 ? FirstActiveRow(cut.R, int64_t(cut.p) * cut.n) : 0, r < cut.n / 2 ? 0 : 1,
            HalfCyclePhase(cut), shift, m3);
  EndCut(cut, HalfCycleDots(cut));
}

void Lumo_SplitWideLine(uint8_t* row, uint32_t j, uint32_t seq, const PassInfo* info) {
  const uint32_t mf = maxfidwid;
  if (mf == 0 || j >= SEAM_MASK_BYTES / mf) return;
  uint32_t b = info->bytesperline / 2;
  if (seq % 3 == 1) b -= mf + 2;
  if (seq % 3 == 2) b += mf + 2;
  SplitRow(row, info->bytesperline, b, mf, KeepsLeft(info), SeamMaskOut + size_t(j) * mf,
           SeamMaskIn + size_t(j) * mf);
}

void Lumo_Split3Pass180(KV_CUT_ARGS) {
  static const uint8_t kOrder[3] = {0, 2, 1};
  Split180(KV_BEGIN_CUT, 3, kOrder, gSplitMask3, 42, 137, 138);
}

void Lumo_Split4Pass180(KV_CUT_ARGS) {
  static const uint8_t kOrder[4] = {3, 2, 1, 0};
  Split180(KV_BEGIN_CUT, 4, kOrder, gSplitMask4, 60, 119, 120);
}

void Lumo_Split6Pass180(KV_CUT_ARGS) {
  static const uint8_t kOrder[6] = {5, 4, 3, 2, 1, 0};
  Split180(KV_BEGIN_CUT, 6, kOrder, gSplitMask6, 42, 137, 138);
}

void Lumo_Split8Pass180(KV_CUT_ARGS) {
  static const uint8_t kOrder[8] = {3, 6, 1, 4, 7, 2, 5, 0};
  Split180(KV_BEGIN_CUT, 8, kOrder, nullptr, 0, kRows180, 176);
}

uint32_t Lumo_PassProcess180(KV_CUT_ARGS) {
  LogTrace("Lumo_PassProcess180 YDPI:%u", info->Dpi);
  switch (info->Dpi) {
    case 540: Lumo_Split3Pass180(b0, b1, b2, b3, b4, b5, softenbuf, info); break;
    case 720: Lumo_Split4Pass180(b0, b1, b2, b3, b4, b5, softenbuf, info); break;
    case 1080: Lumo_Split6Pass180(b0, b1, b2, b3, b4, b5, softenbuf, info); break;
    case 1440: Lumo_Split8Pass180(b0, b1, b2, b3, b4, b5, softenbuf, info); break;
    default: break;
  }
  if (info->seqgate != 0) gPassSeq.store(gPassSeq.load(std::memory_order_relaxed) + 1);
  return 1;
}

#undef KV_BEGIN_CUT
#undef KV_CUT_ARGS
