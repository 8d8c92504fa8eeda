// True2Pass decode: every raster line is shared between the two passes of a
// pair through the complementary pair masks, the soften bands between two
// cycles through the ramp pair, and every hold-fire section start is hidden
// by a feathered discard in this pass and a compensation in its partner.
#include <cstring>

#include "common/common.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t PAIR_WIDTH = 128;  // bytes per pair-mask row
constexpr uint64_t NO_WINDOW = ~uint64_t(0);

// One row's masks. Columns: pair mask k & 127, ramps k mod W.
struct RowMasks {
  const uint8_t* own;        // Own pair-mask row ad
  const uint8_t* other;      // Other pair-mask row ad
  const uint8_t* band;       // band ramp row sr, or null
  const uint8_t* seamIn;     // seam rows ad
  const uint8_t* seamOut;
  uint32_t W;
};

// A compensation start and the ramp under which its partner prints the row.
struct CompStart {
  uint64_t start;            // byte of the first section, NO_WINDOW for none
  const uint8_t* pramp;      // partner ramp row, or null (all pass)
};

inline uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// o = a & b & c (c may be null) over len bytes, eight at a time.
void AndRun(uint8_t* o, const uint8_t* a, const uint8_t* b, const uint8_t* c, uint32_t len) {
  uint32_t i = 0;
  if (c == nullptr) {
    for (; i + 8 <= len; i += 8) Store8(o + i, Load8(a + i) & Load8(b + i));
    for (; i < len; ++i) o[i] = a[i] & b[i];
    return;
  }
  for (; i + 8 <= len; i += 8) Store8(o + i, Load8(a + i) & Load8(b + i) & Load8(c + i));
  for (; i < len; ++i) o[i] = a[i] & b[i] & c[i];
}

// out[k] = src[k] & own[k & 127] (& band[k mod W]) for k in [0, n), in runs
// that never cross a mask period edge.
void FillBase(uint8_t* out, const uint8_t* src, const RowMasks& m, uint32_t n) {
  uint32_t k = 0, kw = 0;
  while (k < n) {
    uint32_t c = k & (PAIR_WIDTH - 1);
    uint32_t len = n - k;
    if (PAIR_WIDTH - c < len) len = PAIR_WIDTH - c;
    if (m.band && m.W - kw < len) len = m.W - kw;
    AndRun(out + k, src + k, m.own + c, m.band ? m.band + kw : nullptr, len);
    k += len;
    kw += len;
    if (kw == m.W) kw = 0;
  }
}

enum class Win : uint8_t { Disc1, Disc2, Comp1, Comp2 };

// Bytes [k0, k1) of the window of mf bytes that starts at byte `first`
// (seam column k - first), clipped to the row. A discard window masks this
// pass's own share; a compensation window adds the partner's share on top of
// what the row holds there, so where it meets a discard both hold.
void ApplyWindow(uint8_t* out, const uint8_t* src, const RowMasks& m, uint32_t n, int64_t first,
                 int64_t k0, int64_t k1, Win kind, const uint8_t* pramp) {
  if (k0 < 0 || k0 >= int64_t(n)) return;
  if (k1 > int64_t(n)) k1 = n;
  uint32_t kw = uint32_t(k0 % m.W);  // once per window
  const uint8_t* seam = (kind == Win::Disc1 || kind == Win::Comp2) ? m.seamIn : m.seamOut;
  for (uint32_t k = uint32_t(k0); k < uint32_t(k1); ++k) {
    uint32_t c = k & (PAIR_WIDTH - 1);
    uint8_t band = m.band ? m.band[kw] : 0xFF;
    uint8_t sm = seam[k - first];
    if (kind == Win::Disc1 || kind == Win::Disc2) {
      out[k] = src[k] & m.own[c] & band & sm;
    } else {
      uint8_t pr = pramp ? pramp[kw] : 0xFF;
      out[k] = uint8_t(out[k] | (src[k] & m.other[c] & pr & sm & band));
    }
    if (++kw == m.W) kw = 0;
  }
}

// The window starts move on one at a time, discard first: at byte D + mf the
// discard start moves by bytewid, else at C + mf the first compensation start,
// else C' + mf the second. A start that reaches its move point at a byte where
// another one moves stays where it is and has no further windows; `last`
// receives the last section start of each (NO_WINDOW: no limit in the row).
void TrackStarts(const uint64_t start[3], uint64_t last[3], uint32_t n, uint32_t mf,
                 uint32_t bw) {
  uint64_t s[3] = {start[0], start[1], start[2]};
  bool live[3];
  for (int i = 0; i < 3; ++i) {
    live[i] = start[i] != NO_WINDOW;
    last[i] = NO_WINDOW;
  }
  for (;;) {
    uint64_t ev = NO_WINDOW;
    for (int i = 0; i < 3; ++i)
      if (live[i] && s[i] + mf < ev) ev = s[i] + mf;
    if (ev >= n) return;
    int moved = -1;
    for (int i = 0; i < 3; ++i) {
      if (!live[i] || s[i] + mf != ev) continue;
      if (moved < 0) {
        moved = i;
      } else {
        live[i] = false;
        last[i] = s[i];
      }
    }
    s[moved] += bw;
  }
}

// Applies both windows of every section of one start, up to `last`. Window
// 2 [x + 2 - mf, x + 2) ends inside window 1 [x, x + mf); on the two bytes
// they share window 2 holds, unless it starts left of byte 0 and so is not
// applied at all.
void ApplySections(uint8_t* out, const uint8_t* src, const RowMasks& m, uint32_t n, uint32_t mf,
                   uint32_t bw, uint64_t start, uint64_t last, Win w1, Win w2,
                   const uint8_t* pramp) {
  if (start == NO_WINDOW) return;
  // Window 2 ends at x + 2, so a start up to mf - 3 bytes past the row end
  // still reaches into the row's last bytes.
  for (uint64_t x = start; x < uint64_t(n) + mf && x <= last; x += bw) {
    const int64_t x1 = int64_t(x), x2 = x1 + 2 - int64_t(mf);
    const bool second = x2 >= 0;
    ApplyWindow(out, src, m, n, x1, second ? x1 + 2 : x1, x1 + mf, w1, pramp);
    if (second) ApplyWindow(out, src, m, n, x2, x2, x2 + mf, w2, pramp);
  }
}

}  // namespace

void Lumo_HighResolutionTrue2PassProcessDecode_6Pass(uint8_t* b0, uint8_t* b1, uint8_t* b2,
                                                     uint8_t* b3, uint8_t* b4, uint8_t* b5,
                                                     uint8_t* /*softenbuf*/, PassInfo* info) {
  uint8_t* const bufs[6] = {b0, b1, b2, b3, b4, b5};
  const uint32_t seq = gPassSeq.load(std::memory_order_relaxed);
  const uint32_t N = info->PassNum;
  const uint32_t R = info->nozzlerows;
  const uint32_t n = info->bytesperline;
  const uint32_t p = info->softendots;
  const uint32_t ydpi = info->Dpi;
  const uint32_t mf = maxfidwid;
  const uint32_t W = SoftenWidth;
  // The bands tile the active rows only while S <= p; longer ramps are cut
  // to p rows (their rows stay complementary, so the soften split holds).
  const uint32_t S = softlines < p ? softlines : p;
  const uint8_t speed = UI_CurSetting.PrintSpeed;

  HoldGeometry g = CalcHoldGeometry(PassVariant::True2Pass, speed, seq, N, gPrintSliceNum);
  PublishHoldStarts(g, info->xdpi);
  info->cutrows = R;
  const uint32_t active = p * N + S;
  const uint32_t f = active < R ? R - active : 0;
  const uint32_t h = g.rowPhase;
  const bool odd = (seq & 1) != 0;
  const uint8_t* own = odd ? PairMaskB : PairMaskA;
  const uint8_t* other = odd ? PairMaskA : PairMaskB;
  const uint32_t bw = g.bytewid;

  for (uint32_t c = 0; c < info->colors && c < 6; ++c) {
    uint8_t* out = PlanePassBuf(bufs, c);
    const uint8_t* ring = pSrc[c];
    uint8_t chan2 = GetPlaneChan2(uint8_t(c));
    uint8_t chan1 = GetPlaneChan1(uint8_t(c));
    uint32_t o2 = GetChanOffset(chan2, gJobProp.XDPI, L_TO_R, &UI_CurSetting);
    uint32_t o1 = GetChanOffset(chan1, gJobProp.XDPI, L_TO_R, &UI_CurSetting);
    // Byte of the first section of start x on the rows of parity par, as
    // seen by the channel that prints those rows.
    auto start = [&](uint32_t x, uint32_t par) -> uint64_t {
      return x == NO_HOLD_START ? NO_WINDOW : SectionByteStart(x, par ? o1 : o2, g.holdwid);
    };
    // Both partners print a row's line on rows p, or an odd multiple of p,
    // away: their discards lie on the channel of the parity (j + p) & 1.
    const uint32_t pflip = p & 1;
    uint64_t own0[2], pair0[2], cross0[2];
    for (uint32_t par = 0; par < 2; ++par) {
      own0[par] = start(g.X0, par);
      pair0[par] = start(g.pairX, par ^ pflip);
      cross0[par] = start(g.crossX, par ^ pflip);
    }
    LogTrace("c:%u chan1:%u chan2:%u discard1:%u discard2:%u", c, chan1, chan2,
             uint32_t(own0[1]), uint32_t(own0[0]));

    for (uint32_t j = 0; j < f; ++j) std::memset(out + size_t(j) * n, 0, n);
    for (uint32_t j = f; j < R; ++j) {
      const uint32_t par = j & 1;
      uint32_t ad, sr = 0;
      const uint8_t* band = nullptr;
      CompStart cA{NO_WINDOW, nullptr}, cB{NO_WINDOW, nullptr};
      const uint64_t pairStart = pair0[par], crossStart = cross0[par];
      if (!odd) {
        if (j < f + S) {                       // ramp-in
          ad = j + N * p; sr = j - f; band = SoftenRampIn;
          cA.start = crossStart;
        } else if (j < f + p) {                // full 1
          ad = j; cA.start = crossStart;
        } else if (j < f + p + S) {            // compensation
          ad = j; sr = j - (f + p);
          cA = {crossStart, SoftenRampOut + size_t(sr) * W};
          cB = {pairStart, SoftenRampIn + size_t(sr) * W};
        } else if (j < R - S) {                // full 2
          ad = j; cA.start = pairStart;
        } else {                               // ramp-out
          ad = j; sr = j - (R - S); band = SoftenRampOut;
          cA.start = pairStart;
        }
      } else {
        if (j < f + S) {                       // ramp-in
          ad = j + p; sr = j - f; band = SoftenRampIn;
          cA.start = pairStart;
        } else if (j < R - p - S) {            // full 1
          ad = j + p; cA.start = pairStart;
        } else if (j < R - p) {                // compensation
          ad = j + p; sr = j - (R - p - S);
          cA = {pairStart, SoftenRampOut + size_t(sr) * W};
          cB = {crossStart, SoftenRampIn + size_t(sr) * W};
        } else if (j < R - S) {                // full 2
          ad = j - (N - 1) * p; cA.start = crossStart;
        } else {                               // ramp-out
          ad = j - (N - 1) * p; sr = j - (R - S); band = SoftenRampOut;
          cA.start = crossStart;
        }
      }
      RowMasks m{own + size_t(ad) * PAIR_WIDTH, other + size_t(ad) * PAIR_WIDTH,
                 band ? band + size_t(sr) * W : nullptr, SeamMaskIn + size_t(ad) * mf,
                 SeamMaskOut + size_t(ad) * mf, W};
      const uint8_t* src = ring + size_t(GetLineIndex(j * ydpi / 360 + h)) * n;
      uint8_t* row = out + size_t(j) * n;
      FillBase(row, src, m, n);

      uint64_t st[3] = {own0[par], cA.start, cB.start}, last[3];
      TrackStarts(st, last, n, mf, bw);
      ApplySections(row, src, m, n, mf, bw, st[0], last[0], Win::Disc1, Win::Disc2, nullptr);
      ApplySections(row, src, m, n, mf, bw, st[1], last[1], Win::Comp1, Win::Comp2, cA.pramp);
      ApplySections(row, src, m, n, mf, bw, st[2], last[2], Win::Comp1, Win::Comp2, cB.pramp);
    }
  }

  info->dots = CalcPassDots(seq, N, R == 0 ? 0 : p * ydpi / R);
  info->PassSec = uint8_t(info->PassSec + 1);
}
