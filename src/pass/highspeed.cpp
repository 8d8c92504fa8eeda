// High-speed decode for 720-dpi jobs: each pass prints one column phase of
// its lines through the soften mask buffer; at every hold section it blanks a
// narrow window with feathered seams, and the neighbouring passes print what
// it blanks in their compensation windows.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/common.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t DISCARD_WIDTH = 5;  // bytes blanked at each section
constexpr uint32_t MAKE_SEC_WIDTH = 232;  // 928 slices: sections of consecutive passes

// Merge rule of a compensation byte x against the pass byte p: where the two
// pixels are (2, 2), (2, 1) or (1, 2), x's pixel becomes 3.
inline uint8_t MergeByte(uint8_t p, uint8_t x) {
  uint32_t ph = (p >> 1) & 0x55, pl = p & 0x55, xh = (x >> 1) & 0x55, xl = x & 0x55;
  uint32_t p2 = ph & ~pl & 0x55, p1 = ~ph & pl & 0x55;
  uint32_t x2 = xh & ~xl & 0x55, x1 = ~xh & xl & 0x55;
  uint32_t hit = (p2 & (x2 | x1)) | (p1 & x2);
  return uint8_t(x | hit | (hit << 1));
}

// Everything a row's byte loop needs besides its own line.
struct HsPass {
  uint32_t seq, N, R, n, p, q, valid, ydpi, nydpi, W, mf, bw, h, phase;
  const uint8_t* soften;   // SoftenBuf
  const uint8_t* ring;     // strip ring of the colour
};

inline uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Phase bytes of eight source bytes (little-endian word w), four results in
// the low 32 bits: each byte shrinks to its phase nibble, pairs of nibbles
// join (first byte high), and the four 16-bit lanes pack down.
inline uint64_t PhaseWord(uint64_t w, uint32_t shift) {
  uint64_t t = (w >> shift) & 0x3333333333333333ull;
  t = (t | (t >> 2)) & 0x0F0F0F0F0F0F0F0Full;
  t = ((t << 4) & 0x00F000F000F000F0ull) | ((t >> 8) & 0x000F000F000F000Full);
  t = (t | (t >> 8)) & 0x0000FFFF0000FFFFull;
  return (t | (t >> 16)) & 0x00000000FFFFFFFFull;
}

#if defined(__SSE2__)
// Sixteen phase bytes per step, ANDed with the mask row: the first and the
// second byte of each source pair are split apart (E, O), then the wanted
// pixels of E go to the high nibble and those of O to the low one. Every
// field is masked before it is shifted, so nothing crosses a byte. -> the
// bytes done (a multiple of 16).
template <uint32_t PH>
uint32_t PhaseRun(uint8_t* o, const uint8_t* s, const uint8_t* r, uint32_t len) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  // Phase 0 takes pixels 0 and 2 (bits 7..6, 3..2), phase 1 pixels 1 and 3.
  const __m128i mA = _mm_set1_epi8(char(PH ? 0x30 : 0xC0));
  const __m128i mB = _mm_set1_epi8(char(PH ? 0x03 : 0x0C));
  uint32_t i = 0;
  for (; i + 16 <= len; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i + 16));
    const __m128i e = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    const __m128i q = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    __m128i hi, lo;
    if (PH) {
      hi = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(e, mA), 2),
                        _mm_slli_epi16(_mm_and_si128(e, mB), 4));
      lo = _mm_or_si128(_mm_srli_epi16(_mm_and_si128(q, mA), 2), _mm_and_si128(q, mB));
    } else {
      hi = _mm_or_si128(_mm_and_si128(e, mA), _mm_slli_epi16(_mm_and_si128(e, mB), 2));
      lo = _mm_or_si128(_mm_srli_epi16(_mm_and_si128(q, mA), 4),
                        _mm_srli_epi16(_mm_and_si128(q, mB), 2));
    }
    const __m128i v = _mm_and_si128(_mm_or_si128(hi, lo),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), v);
  }
  return i;
}
#endif

// Base fill: out[k] = phase byte & SoftenBuf row, in runs between mask edges.
void FillOwn(uint8_t* out, const uint8_t* src, const uint8_t* sb, const HsPass& P) {
  uint32_t k = 0, kw = 0;
  const uint32_t shift = P.phase ? 0 : 2;
  while (k < P.n) {
    uint32_t len = P.n - k;
    if (P.W - kw < len) len = P.W - kw;
    const uint8_t* s = src + 2 * size_t(k);
    const uint8_t* r = sb + kw;
    uint8_t* o = out + k;
    uint32_t i = 0;
#if defined(__SSE2__)
    i = P.phase ? PhaseRun<1>(o, s, r, len) : PhaseRun<0>(o, s, r, len);
#endif
    for (; i + 8 <= len; i += 8) {
      uint64_t v = PhaseWord(Load8(s + 2 * i), shift) | PhaseWord(Load8(s + 2 * i + 8), shift) << 32;
      v &= Load8(r + i);
      std::memcpy(o + i, &v, 8);
    }
    for (; i < len; ++i)
      o[i] = uint8_t(((PhaseNibble(s[2 * i], shift) << 4) | PhaseNibble(s[2 * i + 1], shift)) &
                     r[i]);
    k += len;
    kw += len;
    if (kw == P.W) kw = 0;
  }
}

const uint8_t* LineOf(const HsPass& P, uint32_t j, uint32_t phaseRow) {
  return P.ring + size_t(GetLineIndex(j * P.ydpi / P.nydpi + phaseRow)) * 2 * P.n;
}

// A compensation window [a, b) split in three parts: the first mf bytes
// through SeamMaskIn of row r, the middle unmasked, the last mf bytes through
// SeamMaskOut. A part whose start lies before byte 0 is skipped whole.
template <typename SourceAt>
void Compensate(uint8_t* out, const HsPass& P, int64_t a, int64_t b, uint32_t r,
                SourceAt&& sourceAt) {
  const uint8_t* sb = P.soften + size_t(r) * P.W;
  const uint8_t* sin = SeamMaskIn + size_t(r) * P.mf;
  const uint8_t* sout = SeamMaskOut + size_t(r) * P.mf;
  const int64_t mf = P.mf;
  const int64_t part[3][2] = {{a, a + mf}, {a + mf, b - mf}, {b - mf, b}};
  for (int pi = 0; pi < 3; ++pi) {
    int64_t x = part[pi][0], y = part[pi][1];
    if (x < 0 || x >= int64_t(P.n)) continue;
    if (y > int64_t(P.n)) y = P.n;
    uint32_t kw = uint32_t(x % P.W);  // once per window part
    for (int64_t k = x; k < y; ++k) {
      uint8_t src = sourceAt(k);
      uint8_t mask = sb[kw];
      if (pi == 0) mask &= sin[k - a];
      if (pi == 2) mask &= sout[k - (b - mf)];
      uint8_t v = MergeByte(out[k], src);
      out[k] = uint8_t(out[k] | (v & mask));
      if (++kw == P.W) kw = 0;
    }
  }
}

// Discard windows over a row that holds nothing but its base fill: the
// window bytes cleared, the seams ANDed with the seam masks of row j. A left
// seam that would start before byte 0 is skipped whole.
void DiscardOwn(uint8_t* out, int64_t D, uint32_t j, const HsPass& P) {
  const uint8_t* sin = SeamMaskIn + size_t(j) * P.mf;
  const uint8_t* sout = SeamMaskOut + size_t(j) * P.mf;
  const int64_t bw = P.bw, mf = P.mf, n = P.n;
  for (int64_t x = D; x - mf < n; x += bw) {
    if (x - mf >= 0)
      for (int64_t k = x - mf; k < x && k < n; ++k) out[k] &= sout[k - x + mf];
    const int64_t xe = x + DISCARD_WIDTH < n ? x + DISCARD_WIDTH : n;
    if (xe > x) std::memset(out + x, 0, size_t(xe - x));
    const int64_t se = x + DISCARD_WIDTH + mf < n ? x + DISCARD_WIDTH + mf : n;
    for (int64_t k = x + DISCARD_WIDTH; k < se; ++k) out[k] &= sin[k - x - DISCARD_WIDTH];
  }
}

// Discard bytes of the colour's two channels: [0] even rows, [1] odd rows.
struct RowDiscards {
  uint32_t d[2];
  int64_t Of(uint32_t row) const { return d[row & 1]; }
};

// A compensating pass has no nozzle over the line whose pixels it takes over
// when that line lies on another row phase: the pixels land on this row's
// line, up to N/2 - 1 lines beside it. When this row's line is blank in every
// colour (as the lines after the image are) and would lie below their line,
// they go to the row above instead, which lies above their line.
uint8_t* CompensationRow(uint8_t* out, uint8_t* above, uint32_t phaseRow, const HsPass& P) {
  return above != nullptr && phaseRow < P.h ? above : out;
}

// above: row j - 1 when row j's own line is blank in every colour, else null.
void CutRow(uint8_t* out, uint8_t* above, uint32_t j, const RowDiscards& dd, const HsPass& P) {
  const uint8_t* src = LineOf(P, j, P.h);
  const uint8_t* sbj = P.soften + size_t(j) * P.W;
  FillOwn(out, src, sbj, P);
  const int64_t D = dd.Of(j), bw = P.bw, mf = P.mf, n = P.n;
  const uint32_t half = P.N / 2 ? P.N / 2 : 1;

  // Earlier-pass compensation: the pass before blanked these bytes in its
  // row j + p, on the channel of that row, from its own row phase.
  const bool earlier = P.seq > 0 && j + 2 * P.p >= P.R && j + P.p < P.R;
  if (earlier) {
    const int64_t Dp = dd.Of(j + P.p);
    int64_t e = Dp - MAKE_SEC_WIDTH - mf;
    int64_t fEnd = Dp - MAKE_SEC_WIDTH + DISCARD_WIDTH + mf;
    if (fEnd < 0) { e += bw; fEnd += bw; }
    const uint32_t hp = ((P.seq - 1) >> 1) % half;
    const uint8_t* pv = LineOf(P, j, hp);
    const uint32_t phPrev = 1 - P.phase;
    uint8_t* to = CompensationRow(out, above, hp, P);
    for (; e < n; e += bw, fEnd += bw)
      Compensate(to, P, e, fEnd, j + P.p,
                 [&](int64_t k) { return PhaseByte(pv, uint32_t(k), phPrev); });
  }

  // Discard window and its seams, every bytewid bytes along the row.
  const uint8_t* sin = SeamMaskIn + size_t(j) * P.mf;
  const uint8_t* sout = SeamMaskOut + size_t(j) * P.mf;
  if (!earlier && bw >= int64_t(DISCARD_WIDTH) + 2 * mf) {
    // The row still holds the base fill and no two sections' seams meet, so
    // the seams only mask what is there.
    DiscardOwn(out, D, j, P);
  } else for (int64_t x = D; x - mf < n; x += bw) {
    // A left seam that would start before byte 0 is skipped whole.
    int64_t k0 = x - mf >= 0 ? x - mf : x;
    int64_t k1 = x + DISCARD_WIDTH + mf < n ? x + DISCARD_WIDTH + mf : n;
    uint32_t kw = uint32_t(k0 % P.W);  // once per section
    for (int64_t k = k0; k < k1; ++k, kw = kw + 1 == P.W ? 0 : kw + 1) {
      if (k >= x && k < x + DISCARD_WIDTH) {
        out[k] = 0;
        continue;
      }
      uint8_t own = uint8_t(PhaseByte(src, uint32_t(k), P.phase) & sbj[kw]);
      out[k] = k < x ? uint8_t(own & sout[k - x + mf]) : uint8_t(own & sin[k - x - DISCARD_WIDTH]);
    }
  }

  // Make windows: the later passes seq + m blanked these bytes in their row
  // j - m p (on that row's channel); the last p rows (fewer for the last
  // counter) print them. Window m of every section lies m x 232 bytes after
  // the section's own discard of pass seq + m.
  const int64_t win = DISCARD_WIDTH + 2 * mf;
  for (uint32_t m = 1; m <= P.q; ++m) {
    if (j < HsMakeStartRow(m, P.p, P.valid, P.R)) continue;
    // Plans with valid < m p would reach rows above row 0: those are skipped.
    if (int64_t(j) - int64_t(m) * P.p < 0) continue;
    const uint32_t r = j - m * P.p;
    int64_t ms = dd.Of(r) + int64_t(m) * MAKE_SEC_WIDTH - mf;
    while (ms - bw + win > 0) ms -= bw;  // the first window that reaches into the row
    const uint32_t hm = ((P.seq + m) >> 1) % half;
    const uint8_t* nx = LineOf(P, j, hm);
    const uint32_t ph = P.phase ^ (m & 1);
    uint8_t* to = CompensationRow(out, above, hm, P);
    for (; ms < n; ms += bw)
      Compensate(to, P, ms, ms + win, r,
                 [&](int64_t k) { return PhaseByte(nx, uint32_t(k), ph); });
  }
}

}  // namespace

uint32_t HsMakeStartRow(uint32_t m, uint32_t p, uint32_t valid, uint32_t R) {
  uint32_t rest = valid - m * p;  // unsigned: a negative rest keeps the full p rows
  uint32_t start = rest < p ? R - rest : R - p;
  return start > R ? R : start;
}

void Lumo_HighSpeedPassProcessDecode(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3,
                                     uint8_t* b4, uint8_t* b5, uint8_t* softenbuf,
                                     PassInfo* info) {
  uint8_t* const bufs[6] = {b0, b1, b2, b3, b4, b5};
  HsPass P{};
  P.seq = gPassSeq.load(std::memory_order_relaxed);
  P.N = info->PassNum;
  P.R = info->nozzlerows;
  P.n = info->bytesperline;
  P.p = info->softendots;
  P.q = P.p ? uint8_t(360 / P.p) : 0;
  P.valid = P.p * P.N + softlines;
  P.ydpi = info->Dpi;
  P.W = SoftenWidth;
  P.mf = maxfidwid;
  P.soften = softenbuf;
  P.nydpi = info->NozzleYDPI ? info->NozzleYDPI : 360;
  P.phase = (P.seq & 1) ^ (info->dirmode == UI_Value_BIDIR ? 1u : 0u);

  HoldGeometry g = CalcHoldGeometry(PassVariant::HighSpeed, UI_CurSetting.PrintSpeed, P.seq,
                                    P.N, gPrintSliceNum);
  PublishHoldStarts(g, info->xdpi);
  info->cutrows = P.R;
  P.bw = g.bytewid;
  P.h = g.rowPhase;
  const uint32_t nozzleYdpi = P.nydpi;

  // Blank test: a pass none of whose own lines holds a dot is not cut.
  info->blankpass = 1;
  const size_t lineBytes = 2 * size_t(P.n);
  for (uint32_t c = 0; c < info->colors && c < 6 && info->blankpass; ++c) {
    uint32_t prevRow = ~0u;
    for (uint32_t j = 0; j < P.R; ++j) {
      uint32_t row = GetLineIndex(j * P.ydpi / nozzleYdpi + P.h);
      if (row == prevRow) continue;
      prevRow = row;
      if (std::memcmp(pSrc[c] + row * lineBytes, ZeroLine, lineBytes) != 0) {
        info->blankpass = 0;
        break;
      }
    }
  }

  if (!info->blankpass) {
    // Rows that compensate (the last 2p) whose own line is blank in every colour.
    uint8_t rowBlank[360] = {};
    const uint32_t rows = P.R < 360 ? P.R : 360;
    for (uint32_t j = P.R > 2 * P.p ? P.R - 2 * P.p : 0; j < rows; ++j) {
      const uint32_t row = GetLineIndex(j * P.ydpi / nozzleYdpi + P.h);
      bool blank = true;
      for (uint32_t c = 0; c < info->colors && c < 6 && blank; ++c)
        blank = std::memcmp(pSrc[c] + row * lineBytes, ZeroLine, lineBytes) == 0;
      rowBlank[j] = blank;
    }
    for (uint32_t c = 0; c < info->colors && c < 6; ++c) {
      uint8_t* out = PlanePassBuf(bufs, c);
      P.ring = pSrc[c];
      uint8_t chan2 = GetPlaneChan2(uint8_t(c));
      uint8_t chan1 = GetPlaneChan1(uint8_t(c));
      uint32_t o2 = GetChanOffset(chan2, gJobProp.XDPI, L_TO_R, &UI_CurSetting);
      uint32_t o1 = GetChanOffset(chan1, gJobProp.XDPI, L_TO_R, &UI_CurSetting);
      uint32_t discard2 = SectionByteStart(g.X0, o2, g.holdwid);
      uint32_t discard1 = SectionByteStart(g.X0, o1, g.holdwid);
      LogTrace("c:%u chan1:%u chan2:%u discard1:%u discard2:%u", c, chan1, chan2, discard1,
               discard2);
      const RowDiscards dd{{discard2, discard1}};
      for (uint32_t j = 0; j < P.R; ++j) {
        uint8_t* row = out + size_t(j) * P.n;
        uint8_t* above = j > 0 && j < rows && rowBlank[j] ? row - P.n : nullptr;
        CutRow(row, above, j, dd, P);
      }
    }
  }

  info->dots = CalcPassDots(P.seq, P.N, P.p * P.ydpi / nozzleYdpi);
  info->PassSec = uint8_t(info->PassSec + 1);
}
