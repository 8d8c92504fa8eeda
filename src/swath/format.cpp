// Swath formatter: turns the pass buffers of one pass into the head's slice
// layout. Each slice holds, per nozzle, one byte of the high pixel bits and
// one of the low pixel bits, one bit per head channel; a right-to-left swath
// is laid out mirrored from each channel's reverse X start.
//
// The hot loop works on tiles of 16 nozzle rows x 16 slice groups (a group
// is four slices, one source byte after alignment). Per channel it shifts
// the source bytes so that byte boundaries fall on group boundaries, turns
// the 16 x 16 byte tile round so that one vector holds one column for 16
// nozzles, then an 8 x 8 bit transpose across the eight channels yields the
// eight slice rows of the group directly. Each output byte is written once,
// whole, so zero tiles are just left as cleared.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "api/api.h"
#include "common/trace.h"
#include "platform/platform.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t kNozzles = 180;   // nozzles of one channel
constexpr uint32_t kPlaneLow = 180;  // offset of the low bit plane in a slice

struct ChanPlan {
  const uint8_t* line0;  // nozzle 0's source line; null: channel not formatted
  int64_t off;           // X start in the swath's direction (may be off the image)
  uint32_t off0;         // forward X start, for the used range
  uint8_t bit;           // chanbit of the channel; 8 or more: no bit in a byte
  uint8_t colour;
  // Slice groups the channel touches, and its alignment inside a group.
  int64_t gFirst, gLast;
  int64_t d;             // fwd: column = g - d; rev: column = d - g
  uint32_t shift;        // left shift (in pixels) that aligns a column to a group
  uint32_t cmin, cmax;   // inked byte columns
};

int64_t FloorDiv4(int64_t v) { return v >= 0 ? v / 4 : -((-v + 3) / 4); }

// Where channel ch's pixels land, for a pass buffer of bpl bytes per line.
void PlanChannel(ChanPlan& p, uint32_t bpl, bool rev) {
  const int64_t a = FloorDiv4(p.off);
  const int64_t b = p.off - 4 * a;
  const int64_t w = 4 * int64_t(bpl);
  if (!rev) {
    p.gFirst = a;
    p.gLast = FloorDiv4(p.off + w - 1);
    p.d = a + (b != 0 ? 1 : 0);
    p.shift = b != 0 ? uint32_t(4 - b) : 0;
  } else {
    // A group's four slices read four pixels that descend; align the lowest
    // one and mirror the pixel order at the output.
    p.gFirst = FloorDiv4(p.off - w + 1);
    p.gLast = a;
    p.d = a - (b == 3 ? 0 : 1);
    p.shift = b == 3 ? 0 : uint32_t(b + 1);
  }
  p.cmin = 0xFFFFFFFFu;
  p.cmax = 0;
}

// Inked byte columns of one channel, by a plain scan (used where the tile
// walk does not cover every column).
void ScanInkColumns(ChanPlan& p, uint32_t bpl) {
  for (uint32_t r = 0; r < kNozzles; ++r) {
    const uint8_t* line = p.line0 + size_t(r) * 2 * bpl;
    for (uint32_t col = 0; col < bpl; ++col) {
      if (line[col] == 0) continue;
      if (col < p.cmin) p.cmin = col;
      if (col > p.cmax) p.cmax = col;
    }
  }
}

// Straightforward layout, one pixel at a time; for images too narrow for a
// tile and for targets without SSE2. Pixels that fall outside the cleared
// image are dropped.
void FormatPlain(ChanPlan* plan, uint32_t bpl, bool rev, uint8_t* image, int64_t limitSlices) {
  for (uint32_t ch = 0; ch < 8; ++ch) {
    ChanPlan& p = plan[ch];
    if (p.line0 == nullptr) continue;
    const uint8_t mask = p.bit < 8 ? uint8_t(1u << p.bit) : 0;
    for (uint32_t r = 0; r < kNozzles; ++r) {
      const uint8_t* line = p.line0 + size_t(r) * 2 * bpl;
      for (uint32_t col = 0; col < bpl; ++col) {
        const uint8_t v = line[col];
        if (v == 0) continue;
        if (col < p.cmin) p.cmin = col;
        if (col > p.cmax) p.cmax = col;
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t px = (v >> (6 - 2 * k)) & 3u;
          const int64_t s = rev ? p.off - 4 * int64_t(col) - k : p.off + 4 * int64_t(col) + k;
          if (px == 0 || s < 0 || s >= limitSlices) continue;
          uint8_t* slice = image + size_t(s) * SLICE_BYTES;
          if (px & 2) slice[r] |= mask;
          if (px & 1) slice[kPlaneLow + r] |= mask;
        }
      }
    }
  }
}

#if defined(__SSE2__)

constexpr int kTile = 16;  // nozzle rows and slice groups of one tile

// 16 x 16 byte transpose: four rounds of interleaving halves.
inline void InterleaveHalves(const __m128i* in, __m128i* out) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = _mm_unpacklo_epi8(in[i], in[i + 8]);
    out[2 * i + 1] = _mm_unpackhi_epi8(in[i], in[i + 8]);
  }
}
inline void Transpose16x16(__m128i v[16]) {
  __m128i t[16];
  InterleaveHalves(v, t);
  InterleaveHalves(t, v);
  InterleaveHalves(v, t);
  InterleaveHalves(t, v);
}

// Per byte lane: afterwards bit c of v[b] is bit b of v[c] before.
void TransposeBits8x8(__m128i v[8]) {
  const __m128i m4 = _mm_set1_epi8(0x0F);
  const __m128i m2 = _mm_set1_epi8(0x33);
  const __m128i m1 = _mm_set1_epi8(0x55);
#pragma GCC unroll 4
  for (int p = 0; p < 4; ++p) {
    const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(v[p], 4), v[p + 4]), m4);
    v[p + 4] = _mm_xor_si128(v[p + 4], t);
    v[p] = _mm_xor_si128(v[p], _mm_slli_epi16(t, 4));
  }
  for (int p : {0, 1, 4, 5}) {
    const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(v[p], 2), v[p + 2]), m2);
    v[p + 2] = _mm_xor_si128(v[p + 2], t);
    v[p] = _mm_xor_si128(v[p], _mm_slli_epi16(t, 2));
  }
#pragma GCC unroll 4
  for (int p = 0; p < 8; p += 2) {
    const __m128i t = _mm_and_si128(_mm_xor_si128(_mm_srli_epi16(v[p], 1), v[p + 1]), m1);
    v[p + 1] = _mm_xor_si128(v[p + 1], t);
    v[p] = _mm_xor_si128(v[p], _mm_slli_epi16(t, 1));
  }
}

// Loads 16 source bytes from column q0 (x) and from q0 + 1 (y) of a line;
// columns outside 0..bpl-1 read as zero.
inline void LoadWindow(const uint8_t* line, int64_t q0, uint32_t bpl, __m128i& x, __m128i& y) {
  if (q0 >= 0 && q0 + 17 <= int64_t(bpl)) {
    x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + q0));
    y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + q0 + 1));
    return;
  }
  alignas(16) uint8_t tmp[33] = {};
  const int64_t lo = q0 < 0 ? 0 : q0;
  const int64_t hi = q0 + 17 < int64_t(bpl) ? q0 + 17 : int64_t(bpl);
  if (hi > lo) std::memcpy(tmp + (lo - q0), line + lo, size_t(hi - lo));
  x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tmp));
  y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tmp + 1));
}

// Ink columns q0..q0+15 of a channel from the OR of its window loads.
inline void NoteInk(ChanPlan& p, int64_t q0, __m128i ink) {
  const __m128i zero = _mm_setzero_si128();
  const uint32_t nz = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(ink, zero))) & 0xFFFFu;
  if (nz == 0) return;
  // Window columns outside the line were read as zero, so these are real.
  const uint32_t lo = uint32_t(q0 + __builtin_ctz(nz));
  const uint32_t hi = uint32_t(q0 + 31 - __builtin_clz(nz));
  if (lo < p.cmin) p.cmin = lo;
  if (hi > p.cmax) p.cmax = hi;
}

// Blocks of kWide tiles side by side: each source row is visited once for
// kWide windows, which keeps the 128 rows of a block (16 nozzles x 8
// channels, each on its own page) from thrashing the TLB.
constexpr int kWide = 4;
constexpr int64_t kBlock = int64_t(kWide) * kTile;  // slice groups of one block

struct BlockCols {
  __m128i v[kWide][kTile][8];  // [tile][group][bit slot]
};

// One channel's rows r0..r0+15 over a block starting at group gt: aligned,
// turned round, and put into the channel's bit slot. false: no ink there.
bool LoadChannel(ChanPlan& p, uint32_t bpl, bool rev, int64_t gt, uint32_t r0, BlockCols& out,
                 bool first) {
  const __m128i zero = _mm_setzero_si128();
  const size_t lineStep = size_t(2) * bpl;
  const __m128i sl = _mm_cvtsi32_si128(int(2 * p.shift));
  const __m128i sr = _mm_cvtsi32_si128(int(8 - 2 * p.shift));
  const __m128i keepHi = _mm_set1_epi8(char(uint8_t(0xFF << (2 * p.shift))));
  const __m128i keepLo = _mm_set1_epi8(char(uint8_t(0xFF >> (8 - 2 * p.shift))));
  int64_t q0[kWide];
  for (int t = 0; t < kWide; ++t)
    q0[t] = rev ? p.d - (gt + t * kTile) - (kTile - 1) : gt + t * kTile - p.d;

  __m128i rows[kWide][kTile];
  __m128i ink[kWide], aligned[kWide];
  for (int t = 0; t < kWide; ++t) ink[t] = aligned[t] = zero;
  const uint8_t* line = p.line0 + r0 * lineStep;
  const int64_t qLo = rev ? q0[kWide - 1] : q0[0];
  const bool inside = qLo >= 0 && qLo + kBlock + 1 <= int64_t(bpl);
  // The rows lie a line pair apart, too far apart for the hardware to see
  // the streams: ask for the next block's bytes of each row now.
  const int64_t ahead = rev ? qLo - 2 * kBlock : qLo + 2 * kBlock;
  for (int i = 0; i < kTile; ++i, line += lineStep) {
    if (ahead >= 0 && ahead + kBlock <= int64_t(bpl)) {
      _mm_prefetch(reinterpret_cast<const char*>(line + ahead), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(line + ahead + kBlock), _MM_HINT_T0);
    }
#pragma GCC unroll 4
    for (int t = 0; t < kWide; ++t) {
      __m128i x, y;
      if (inside) {
        x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + q0[t]));
        y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + q0[t] + 1));
      } else {
        LoadWindow(line, q0[t], bpl, x, y);
      }
      ink[t] = _mm_or_si128(ink[t], x);
      const __m128i a = p.shift == 0
                            ? x
                            : _mm_or_si128(_mm_and_si128(_mm_sll_epi16(x, sl), keepHi),
                                           _mm_and_si128(_mm_srl_epi16(y, sr), keepLo));
      rows[t][i] = a;
      aligned[t] = _mm_or_si128(aligned[t], a);
    }
  }
  bool any = false;
  for (int t = 0; t < kWide; ++t) {
    NoteInk(p, q0[t], ink[t]);
    const bool blank = _mm_movemask_epi8(_mm_cmpeq_epi8(aligned[t], zero)) == 0xFFFF;
    if (p.bit >= 8) continue;
    if (blank) {
      if (first)
        for (int j = 0; j < kTile; ++j) out.v[t][j][p.bit] = zero;
      continue;
    }
    Transpose16x16(rows[t]);
    for (int w = 0; w < kTile; ++w) {
      const int j = rev ? kTile - 1 - w : w;
      __m128i& slot = out.v[t][j][p.bit];
      slot = first ? rows[t][w] : _mm_or_si128(slot, rows[t][w]);
    }
    any = true;
  }
  return any;
}

// One block: slice groups gt..gt+kBlock-1, nozzle rows r0..r0+15.
void FormatBlock(ChanPlan* plan, uint32_t bpl, bool rev, uint8_t* image, int64_t gt,
                 uint32_t r0) {
  const __m128i zero = _mm_setzero_si128();
  BlockCols cols;
  uint32_t filled = 0;  // bit slots that hold a channel
  bool any = false;
  for (int ch = 0; ch < 8; ++ch) {
    ChanPlan& p = plan[ch];
    if (p.line0 == nullptr || gt > p.gLast || gt + kBlock - 1 < p.gFirst) continue;
    const bool first = p.bit < 8 && (filled & (1u << p.bit)) == 0;
    any |= LoadChannel(p, bpl, rev, gt, r0, cols, first);
    if (p.bit < 8) filled |= 1u << p.bit;
  }
  if (!any) return;
  for (uint32_t b = 0; b < 8; ++b) {
    if (filled & (1u << b)) continue;
    for (int t = 0; t < kWide; ++t)
      for (int j = 0; j < kTile; ++j) cols.v[t][j][b] = zero;
  }

  for (int t = 0; t < kWide; ++t) {
    for (int j = 0; j < kTile; ++j) {
      __m128i* v = cols.v[t][j];
      __m128i all = _mm_or_si128(_mm_or_si128(v[0], v[1]), _mm_or_si128(v[2], v[3]));
      all = _mm_or_si128(all, _mm_or_si128(_mm_or_si128(v[4], v[5]), _mm_or_si128(v[6], v[7])));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(all, zero)) == 0xFFFF) continue;
      TransposeBits8x8(v);
      // v[b] now holds pixel bit b of every channel: bits 7, 5, 3, 1 are the
      // high bits of pixels 0..3, bits 6, 4, 2, 0 the low bits.
      uint8_t* group = image + size_t(gt + t * kTile + j) * 4 * SLICE_BYTES + r0;
      for (uint32_t b = 0; b < 8; ++b) {
        const uint32_t k = rev ? b / 2 : (7 - b) / 2;
        uint8_t* dst = group + k * SLICE_BYTES + ((b & 1) ? 0 : kPlaneLow);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v[b]);
      }
    }
  }
}

// Bands of blocks keep one band's part of the image in the cache while all
// nozzle rows pass over it.
constexpr int64_t kBand = 4 * kBlock;

void FormatTiles(ChanPlan* plan, uint32_t bpl, bool rev, uint8_t* image, int64_t gBegin,
                 int64_t gEnd, int64_t limitGroups) {
  // 180 rows in tiles of 16: the last tile overlaps the one before.
  constexpr uint32_t kRowStarts[] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 164};
  for (int64_t band = gBegin; band < gEnd; band += kBand) {
    const int64_t bandEnd = band + kBand < gEnd ? band + kBand : gEnd;
    for (uint32_t r0 : kRowStarts) {
      for (int64_t g0 = band; g0 < bandEnd; g0 += kBlock) {
        // The last block is pulled back inside the image; groups computed
        // twice come out the same, as every output byte is a whole function
        // of the input.
        const int64_t gt = g0 + kBlock > limitGroups ? limitGroups - kBlock : g0;
        FormatBlock(plan, bpl, rev, image, gt, r0);
      }
    }
  }
}

#endif  // __SSE2__

}  // namespace

int32_t FormatFitsSwathImage(uint32_t printSliceNum) {
  return uint64_t(printSliceNum) + 128 <= MAX_SLICE_NUMBER ? 1 : 0;
}

void Lumo_FormatProcess360(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                           const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                           uint8_t* image, const FormatMsg* fmsg, uint32_t* start,
                           uint32_t* end) {
  const uint32_t t0 = PlatTickMs();
  std::memset(image, 0, fmsg->MaxSwathSize);
  *start = 0;
  *end = 0;

  const uint8_t* bufs[6] = {b0, b1, b2, b3, b4, b5};
  const uint32_t bpl = fmsg->bytesperline;
  const bool rev = fmsg->dir != L_TO_R;
  const int64_t limitSlices = fmsg->MaxSwathSize / SLICE_BYTES;
  const int64_t limitGroups = limitSlices / 4;

  ChanPlan plan[8];
  int64_t gFirst = INT64_MAX, gLast = INT64_MIN;
  for (uint8_t ch = 0; ch < 8; ++ch) {
    ChanPlan& p = plan[ch];
    uint8_t c = 0;
    while (c < fmsg->colors && fmsg->C1[c] != ch && fmsg->C2[c] != ch) ++c;
    p.colour = c;
    const uint8_t* buf = c < 6 ? bufs[c] : nullptr;
    // Odd channels print the even lines, even channels the odd ones.
    p.line0 = (buf == nullptr || bpl == 0) ? nullptr : buf + ((ch & 1) ? 0 : bpl);
    p.bit = fmsg->chanbit[ch];
    p.off = int32_t(GetChanOffset(ch, gJobProp.XDPI, fmsg->dir, &UI_CurSetting));
    p.off0 = GetChanOffset(ch, gJobProp.XDPI, L_TO_R, &UI_CurSetting);
    PlanChannel(p, bpl, rev);
    if (p.line0 == nullptr) continue;
    if (p.gFirst < gFirst) gFirst = p.gFirst;
    if (p.gLast > gLast) gLast = p.gLast;
  }

  bool tiled = false;
#if defined(__SSE2__)
  if (limitGroups >= kBlock && gFirst <= gLast) {
    const int64_t gBegin = gFirst < 0 ? 0 : gFirst;
    const int64_t gEnd = gLast + 1 > limitGroups ? limitGroups : gLast + 1;
    if (gBegin < gEnd) FormatTiles(plan, bpl, rev, image, gBegin, gEnd, limitGroups);
    // A channel reaching past the image edge has columns the tiles never read.
    for (ChanPlan& p : plan) {
      if (p.line0 != nullptr && (p.gFirst < gBegin || p.gLast >= gEnd)) {
        p.cmin = 0xFFFFFFFFu;
        p.cmax = 0;
        ScanInkColumns(p, bpl);
      }
    }
    tiled = true;
  }
#endif
  if (!tiled && gFirst <= gLast) FormatPlain(plan, bpl, rev, image, limitSlices);

  uint32_t gmin = 0xFFFFFFFFu, gmax = 0;
  for (uint8_t ch = 0; ch < 8; ++ch) {
    const ChanPlan& p = plan[ch];
    // A channel whose only ink is in column 0 counts as empty, as the board
    // expects; its pixels are in the image all the same.
    if (p.cmax == 0) {
      LogTrace("COLOR:%d CHAN:%d empty\n", int(p.colour), int(ch));
      continue;
    }
    const uint32_t lo = p.off0 + 4 * p.cmin;
    const uint32_t hi = p.off0 + 4 * p.cmax;
    if (lo < gmin) gmin = lo;
    if (hi > gmax) gmax = hi;
  }
  if (gmax != 0) {
    *start = gmin;
    *end = gmax;
  }
  LogTrace("Lumo_FormatProcess360 Use ticks: %d\n", int(PlatTickMs() - t0));
}
