// Swath formatter: turns the pass buffers of one pass into the head's slice
// layout. Each slice holds, per nozzle, one byte of the high pixel bits and
// one of the low pixel bits, one bit per head channel; a right-to-left swath
// is laid out mirrored from each channel's reverse X start.
//
// The vector loops work on tiles of 16 nozzle rows x 16 slice groups (a
// group is four slices, one source byte after alignment). Per channel they
// shift the source bytes so that byte boundaries fall on group boundaries,
// turn the 16 x 16 byte tile round so that one vector holds one column for
// 16 nozzles, then an 8 x 8 bit transpose across the eight channels yields
// the eight slice rows of the group directly. Each output byte is written
// whole. Three inner loops give the same image: AVX2 strips where the CPU
// has them (chosen at run time), SSE2 tiles everywhere else on x86-64, and
// a pixel-by-pixel loop for narrow images and other targets.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KVPRINT_FORMAT_WIDE 1
#include <immintrin.h>
#else
#define KVPRINT_FORMAT_WIDE 0
#endif

#include "common/common.h"
#include "platform/platform.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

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

// Inner loops of the formatter, for FormatSetPath.
constexpr int32_t FORMAT_PATH_AUTO = 0;
constexpr int32_t FORMAT_PATH_PLAIN = 1;
constexpr int32_t FORMAT_PATH_SSE2 = 2;
constexpr int32_t FORMAT_PATH_AVX2 = 3;

// The OS must save the 256-bit registers too; the compiler's check covers it.
bool CpuRunsWidePath() {
#if KVPRINT_FORMAT_WIDE
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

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

// Byte columns of a channel whose pixels can land in slices sLo..sHi-1.
void ColumnsForSlices(const ChanPlan& p, uint32_t bpl, bool rev, int64_t sLo, int64_t sHi,
                      int64_t& cLo, int64_t& cHi) {
  if (!rev) {
    cLo = FloorDiv4(sLo - p.off);  // column col covers off + 4 col .. + 3
    cHi = FloorDiv4(sHi - 1 - p.off);
  } else {
    cLo = FloorDiv4(p.off + 1 - sHi);  // and here off - 4 col - 3 .. off - 4 col
    cHi = FloorDiv4(p.off - sLo);
  }
  if (cLo < 0) cLo = 0;
  if (cHi > int64_t(bpl) - 1) cHi = int64_t(bpl) - 1;
}

// Straightforward layout, one pixel at a time, of the pixels that land in
// slices sLo..sHi-1; for images too narrow for a tile, for targets without
// SSE2 and for the last, partial slice group behind the tiles. Pixels
// outside the window are dropped. wholeLines: note the inked columns of the
// whole lines, not only of the window's.
void FormatPlain(ChanPlan* plan, uint32_t bpl, bool rev, uint8_t* image, int64_t sLo,
                 int64_t sHi, bool wholeLines) {
  for (uint32_t ch = 0; ch < 8; ++ch) {
    ChanPlan& p = plan[ch];
    if (p.line0 == nullptr) continue;
    int64_t cLo = 0, cHi = int64_t(bpl) - 1;
    if (!wholeLines) ColumnsForSlices(p, bpl, rev, sLo, sHi, cLo, cHi);
    const uint8_t mask = p.bit < 8 ? uint8_t(1u << p.bit) : 0;
    for (uint32_t r = 0; r < kNozzles; ++r) {
      const uint8_t* line = p.line0 + size_t(r) * 2 * bpl;
      for (int64_t c = cLo; c <= cHi; ++c) {
        const uint32_t col = uint32_t(c);
        const uint8_t v = line[col];
        if (v == 0) continue;
        if (col < p.cmin) p.cmin = col;
        if (col > p.cmax) p.cmax = col;
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t px = (v >> (6 - 2 * k)) & 3u;
          const int64_t s = rev ? p.off - 4 * int64_t(col) - k : p.off + 4 * int64_t(col) + k;
          if (px == 0 || s < sLo || s >= sHi) continue;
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

#if KVPRINT_FORMAT_WIDE

// ---- 256-bit path, chosen at run time on CPUs with AVX2 ----
//
// The image is finished one strip of slice groups at a time, every byte of
// it written once, zeros included, so it is never cleared separately. First
// each channel's rows are aligned and turned round into the strip's scratch,
// one run of 180 nozzle bytes per bit slot and group; then each group's
// 1440 bytes are made from it by the bit transpose and stored front to back.
// Writing the image in order matters more than anything else here: scattered
// stores into it cost more than all the arithmetic.
#define KV_AVX2 __attribute__((target("avx2")))

constexpr int kWin = 32;                           // slice groups of one row window
constexpr int kWins = 2;                           // windows side by side in a strip
constexpr int64_t kStrip = int64_t(kWin) * kWins;  // slice groups of one strip
constexpr uint32_t kGroupBytes = 4 * SLICE_BYTES;
constexpr uint32_t kRun = 192;  // one bit slot of one group: 180 nozzles, padded

// [bit slot][group][nozzle]. File-level like the rest of the formatter's
// state: the formatter runs on the RIP's thread only, and the scratch is too
// big for a thread's stack.
alignas(64) uint8_t gStripScratch[8][kStrip][kRun];

KV_AVX2 inline void InterleaveHalves(const __m256i* in, __m256i* out) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = _mm256_unpacklo_epi8(in[i], in[i + 8]);
    out[2 * i + 1] = _mm256_unpackhi_epi8(in[i], in[i + 8]);
  }
}
// Two 16 x 16 byte transposes, one per 128-bit lane.
KV_AVX2 inline void Transpose16x16(__m256i v[16]) {
  __m256i t[16];
  InterleaveHalves(v, t);
  InterleaveHalves(t, v);
  InterleaveHalves(v, t);
  InterleaveHalves(t, v);
}

KV_AVX2 inline void TransposeBits8x8(__m256i v[8]) {
  const __m256i m4 = _mm256_set1_epi8(0x0F);
  const __m256i m2 = _mm256_set1_epi8(0x33);
  const __m256i m1 = _mm256_set1_epi8(0x55);
#pragma GCC unroll 4
  for (int p = 0; p < 4; ++p) {
    const __m256i t =
        _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(v[p], 4), v[p + 4]), m4);
    v[p + 4] = _mm256_xor_si256(v[p + 4], t);
    v[p] = _mm256_xor_si256(v[p], _mm256_slli_epi16(t, 4));
  }
  for (int p : {0, 1, 4, 5}) {
    const __m256i t =
        _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(v[p], 2), v[p + 2]), m2);
    v[p + 2] = _mm256_xor_si256(v[p + 2], t);
    v[p] = _mm256_xor_si256(v[p], _mm256_slli_epi16(t, 2));
  }
#pragma GCC unroll 4
  for (int p = 0; p < 8; p += 2) {
    const __m256i t =
        _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi16(v[p], 1), v[p + 1]), m1);
    v[p + 1] = _mm256_xor_si256(v[p + 1], t);
    v[p] = _mm256_xor_si256(v[p], _mm256_slli_epi16(t, 1));
  }
}

// 32 source bytes from column q0 (x) and from q0 + 1 (y); columns outside
// 0..bpl-1 read as zero.
KV_AVX2 inline void LoadWindow(const uint8_t* line, int64_t q0, uint32_t bpl, __m256i& x,
                               __m256i& y) {
  alignas(32) uint8_t tmp[64] = {};
  const int64_t lo = q0 < 0 ? 0 : q0;
  const int64_t hi = q0 + kWin + 1 < int64_t(bpl) ? q0 + kWin + 1 : int64_t(bpl);
  if (hi > lo) std::memcpy(tmp + (lo - q0), line + lo, size_t(hi - lo));
  x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tmp));
  y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tmp + 1));
}

KV_AVX2 inline void NoteInk(ChanPlan& p, int64_t q0, __m256i ink) {
  const uint32_t nz =
      ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(ink, _mm256_setzero_si256())));
  if (nz == 0) return;
  const uint32_t lo = uint32_t(q0 + __builtin_ctz(nz));
  const uint32_t hi = uint32_t(q0 + 31 - __builtin_clz(nz));
  if (lo < p.cmin) p.cmin = lo;
  if (hi > p.cmax) p.cmax = hi;
}

// First source column of window t of a strip at group gt (x loads).
inline int64_t WindowColumn(const ChanPlan& p, bool rev, int64_t gt, int t) {
  return rev ? p.d - (gt + t * kWin) - (kWin - 1) : gt + t * kWin - p.d;
}

// One channel's rows r0..r0+15 over the strip at group gt: aligned, turned
// round, stored (first) or ORed into the channel's bit slot of the scratch;
// raw bytes ORed into ink. true: ink in the aligned rows.
KV_AVX2 bool LoadChannel(const ChanPlan& p, uint32_t bpl, bool rev, int64_t gt, uint32_t r0,
                         bool first, __m256i ink[kWins]) {
  const size_t lineStep = size_t(2) * bpl;
  const __m128i sl = _mm_cvtsi32_si128(int(2 * p.shift));
  const __m128i sr = _mm_cvtsi32_si128(int(8 - 2 * p.shift));
  const __m256i keepHi = _mm256_set1_epi8(char(uint8_t(0xFF << (2 * p.shift))));
  const __m256i keepLo = _mm256_set1_epi8(char(uint8_t(0xFF >> (8 - 2 * p.shift))));
  int64_t q0[kWins];
  for (int t = 0; t < kWins; ++t) q0[t] = WindowColumn(p, rev, gt, t);
  const int64_t qLo = rev ? q0[kWins - 1] : q0[0];
  const bool inside = qLo >= 0 && qLo + kStrip + 1 <= int64_t(bpl);
  // Rows a line pair apart defeat the hardware prefetcher: fetch what the
  // strip after next reads of each row now.
  const int64_t ahead = rev ? qLo - 2 * kStrip : qLo + 2 * kStrip;
  const bool fetch = ahead >= 0 && ahead < int64_t(bpl);

  __m256i rows[kWins][kTile];
  __m256i aligned[kWins];
  for (int t = 0; t < kWins; ++t) aligned[t] = _mm256_setzero_si256();
  const uint8_t* line = p.line0 + r0 * lineStep;
  for (int i = 0; i < kTile; ++i, line += lineStep) {
    if (fetch) _mm_prefetch(reinterpret_cast<const char*>(line + ahead), _MM_HINT_T1);
#pragma GCC unroll 2
    for (int t = 0; t < kWins; ++t) {
      __m256i x, y;
      if (inside) {
        x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + q0[t]));
        y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + q0[t] + 1));
      } else {
        LoadWindow(line, q0[t], bpl, x, y);
      }
      ink[t] = _mm256_or_si256(ink[t], x);
      const __m256i a =
          p.shift == 0 ? x
                       : _mm256_or_si256(_mm256_and_si256(_mm256_sll_epi16(x, sl), keepHi),
                                         _mm256_and_si256(_mm256_srl_epi16(y, sr), keepLo));
      rows[t][i] = a;
      aligned[t] = _mm256_or_si256(aligned[t], a);
    }
  }
  bool inked = false;
  for (int t = 0; t < kWins; ++t) {
    const bool blank = _mm256_testz_si256(aligned[t], aligned[t]);
    inked |= !blank;
    if (blank && !first) continue;
    if (!blank) Transpose16x16(rows[t]);
    // Lane 0 of vector w is window column w, lane 1 column w + 16; reverse
    // windows run against the groups.
    uint8_t* slot = &gStripScratch[p.bit][t * kWin][r0];
    for (int w = 0; w < kTile; ++w) {
      const int g0 = rev ? kWin - 1 - w : w;
      const int g1 = rev ? kTile - 1 - w : w + kTile;
      __m128i* d0 = reinterpret_cast<__m128i*>(slot + size_t(g0) * kRun);
      __m128i* d1 = reinterpret_cast<__m128i*>(slot + size_t(g1) * kRun);
      __m128i v0 = _mm256_castsi256_si128(rows[t][w]);
      __m128i v1 = _mm256_extracti128_si256(rows[t][w], 1);
      if (blank) v0 = v1 = _mm_setzero_si128();
      if (!first) {
        v0 = _mm_or_si128(v0, _mm_loadu_si128(d0));
        v1 = _mm_or_si128(v1, _mm_loadu_si128(d1));
      }
      _mm_storeu_si128(d0, v0);
      _mm_storeu_si128(d1, v1);
    }
  }
  return inked;
}

// Group g of the strip from the scratch, into out (1440 bytes): nozzles in
// runs of 32 (the last run overlaps the one before), each the bit transpose
// of the eight slots.
template <bool kRev>
KV_AVX2 void FormatGroup(int g, uint32_t filled, uint8_t* out) {
  constexpr uint32_t kRunStarts[] = {0, 32, 64, 96, 128, 148};
  for (uint32_t r0 : kRunStarts) {
    __m256i v[8];
    __m256i all = _mm256_setzero_si256();
#pragma GCC unroll 8
    for (uint32_t b = 0; b < 8; ++b) {
      v[b] = (filled & (1u << b))
                 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&gStripScratch[b][g][r0]))
                 : _mm256_setzero_si256();
      all = _mm256_or_si256(all, v[b]);
    }
    if (!_mm256_testz_si256(all, all)) TransposeBits8x8(v);
    // v[b] now holds pixel bit b of every channel: bits 7, 5, 3, 1 are the
    // high bits of pixels 0..3, bits 6, 4, 2, 0 the low bits.
#pragma GCC unroll 8
    for (uint32_t b = 0; b < 8; ++b) {
      const uint32_t k = kRev ? b / 2 : (7 - b) / 2;
      uint8_t* dst = out + k * SLICE_BYTES + ((b & 1) ? 0 : kPlaneLow) + r0;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v[b]);
    }
  }
}

// The strip's groups, each built in a small buffer and then written to the
// image front to back: stores in address order keep the image writes a
// plain stream. An image aligned to 16 bytes (every group then is, as
// malloc gives) gets streaming stores, which skip reading the old image
// bytes into the cache first.
KV_AVX2 void ClearStrip(uint8_t* strip, bool streaming) {
  const size_t bytes = size_t(kStrip) * kGroupBytes;
  if (!streaming) {
    std::memset(strip, 0, bytes);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  for (size_t i = 0; i < bytes; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(strip + i), zero);
}

template <bool kRev>
KV_AVX2 void WriteGroups(uint32_t filled, uint8_t* strip, bool streaming) {
  alignas(32) uint8_t group[kGroupBytes];
  for (int g = 0; g < kStrip; ++g) {
    FormatGroup<kRev>(g, filled, group);
    uint8_t* dst = strip + size_t(g) * kGroupBytes;
    if (streaming) {
#pragma GCC unroll 5
      for (uint32_t i = 0; i < kGroupBytes; i += 32) {
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(group + i));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(v));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), _mm256_extracti128_si256(v, 1));
      }
    } else {
      std::memcpy(dst, group, kGroupBytes);
    }
  }
}

// Formats slice groups from gBegin up to gEnd in whole strips (the last one
// pulled back inside the image) and clears the rest of the image. Reports
// the groups written, [covBegin, covEnd).
KV_AVX2 void FormatStrips(ChanPlan* plan, uint32_t bpl, bool rev, uint8_t* image,
                          uint32_t imageBytes, int64_t gBegin, int64_t gEnd, int64_t limitGroups,
                          int64_t& covBegin, int64_t& covEnd) {
  covBegin = gBegin < limitGroups - kStrip ? gBegin : limitGroups - kStrip;
  const int64_t nStrips = (gEnd - gBegin + kStrip - 1) / kStrip;
  covEnd = gBegin + nStrips * kStrip;
  if (covEnd > limitGroups) covEnd = limitGroups;
  std::memset(image, 0, size_t(covBegin) * kGroupBytes);
  std::memset(image + size_t(covEnd) * kGroupBytes, 0, imageBytes - size_t(covEnd) * kGroupBytes);

  const bool streaming = (reinterpret_cast<uintptr_t>(image) & 15) == 0;
  constexpr uint32_t kRowStarts[] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 164};
  for (int64_t g0 = gBegin; g0 < gEnd; g0 += kStrip) {
    const int64_t gt = g0 + kStrip > limitGroups ? limitGroups - kStrip : g0;
    uint8_t* strip = image + size_t(gt) * kGroupBytes;
    uint8_t active[8];
    int nActive = 0;
    for (uint8_t ch = 0; ch < 8; ++ch) {
      const ChanPlan& p = plan[ch];
      if (p.line0 == nullptr || p.bit >= 8 || gt > p.gLast || gt + kStrip - 1 < p.gFirst) continue;
      active[nActive++] = ch;
    }
    __m256i ink[8][kWins];
    uint32_t filled = 0;  // bit slots that hold a channel
    bool inked = false;
    for (int i = 0; i < nActive; ++i) {
      ChanPlan& p = plan[active[i]];
      const bool first = (filled & (1u << p.bit)) == 0;
      for (int t = 0; t < kWins; ++t) ink[i][t] = _mm256_setzero_si256();
      for (uint32_t r0 : kRowStarts) inked |= LoadChannel(p, bpl, rev, gt, r0, first, ink[i]);
      filled |= 1u << p.bit;
    }
    if (!inked) ClearStrip(strip, streaming);
    else if (rev) WriteGroups<true>(filled, strip, streaming);
    else WriteGroups<false>(filled, strip, streaming);
    for (int i = 0; i < nActive; ++i) {
      ChanPlan& p = plan[active[i]];
      for (int t = 0; t < kWins; ++t) NoteInk(p, WindowColumn(p, rev, gt, t), ink[i][t]);
    }
  }
  // Streamed stores are weakly ordered: done before anyone reads the image.
  if (streaming) _mm_sfence();
}

#undef KV_AVX2
#endif  // KVPRINT_FORMAT_WIDE

// Which inner loop runs; see FormatSetPath.
int32_t gFormatPath = FORMAT_PATH_AUTO;

int32_t ResolvePath(int32_t want) {
  const bool wide = CpuRunsWidePath();
#if defined(__SSE2__)
  const int32_t portable = FORMAT_PATH_SSE2;
#else
  const int32_t portable = FORMAT_PATH_PLAIN;
#endif
  switch (want) {
    case FORMAT_PATH_PLAIN: return FORMAT_PATH_PLAIN;
    case FORMAT_PATH_SSE2: return portable;
    case FORMAT_PATH_AVX2: return wide ? FORMAT_PATH_AVX2 : portable;
    default: return wide ? FORMAT_PATH_AVX2 : portable;
  }
}

}  // namespace

// Tests and benchmarks choose the inner loop: 0 the widest this CPU runs,
// 1 pixel by pixel, 2 the SSE2 tiles, 3 AVX2. Result: the loop that will run
// (the automatic choice when the asked one is missing here).
int32_t FormatSetPath(int32_t path) {
  gFormatPath = path;
  return ResolvePath(path);
}

int32_t FormatFitsSwathImage(uint32_t printSliceNum) {
  return uint64_t(printSliceNum) + 128 <= MAX_SLICE_NUMBER ? 1 : 0;
}

namespace {

// The colour (0 K .. 3 Y) whose channels include ch, or NO_COLOUR.
constexpr uint8_t NO_COLOUR = 0xFF;
uint8_t ChannelColour(const FormatMsg* fmsg, uint8_t ch) {
  for (uint8_t c = 0; c < 4; ++c)
    if (fmsg->C1[c] == ch || fmsg->C2[c] == ch) return c;
  return NO_COLOUR;
}

// Colour c is input plane 3 - c (planes come Y, M, C, K), and pass splitting
// fills its buffer only when the job has that plane.
bool ColourInJob(uint8_t c, uint8_t colors) { return c < 4 && uint32_t(3 - c) < colors; }

// Inked pixels of a channel whose slices lie outside 0..limit-1: the
// formatter cannot place them. Columns are looked at only when the channel
// reaches past the image at all.
uint32_t CountInkOutside(const ChanPlan& p, uint32_t bpl, bool rev, int64_t limit) {
  const int64_t w = 4 * int64_t(bpl);
  const int64_t lo = rev ? p.off - w + 1 : p.off;
  const int64_t hi = rev ? p.off : p.off + w - 1;
  if (lo >= 0 && hi < limit) return 0;
  uint32_t n = 0;
  for (uint32_t col = 0; col < bpl; ++col) {
    const int64_t a = rev ? p.off - 4 * int64_t(col) - 3 : p.off + 4 * int64_t(col);
    if (a >= 0 && a + 3 < limit) continue;
    for (uint32_t r = 0; r < kNozzles; ++r) {
      const uint8_t v = p.line0[size_t(r) * 2 * bpl + col];
      if (v == 0) continue;
      for (uint32_t k = 0; k < 4; ++k) {
        const int64_t s = rev ? p.off - 4 * int64_t(col) - k : p.off + 4 * int64_t(col) + k;
        if (((v >> (6 - 2 * k)) & 3u) != 0 && (s < 0 || s >= limit)) ++n;
      }
    }
  }
  return n;
}

}  // namespace

uint32_t Lumo_FormatProcess360(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                               const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                               uint8_t* image, const FormatMsg* fmsg, const ChanOffsets* offs,
                               uint32_t* start, uint32_t* end) {
  const uint32_t t0 = PlatTickMs();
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
    // Each channel prints its own colour's buffer; a colour whose plane the
    // job lacks has nothing to print and no say in the used range.
    const uint8_t c = ChannelColour(fmsg, ch);
    p.colour = c;
    const uint8_t* buf = ColourInJob(c, fmsg->colors) ? bufs[c] : nullptr;
    // Odd channels print the even lines, even channels the odd ones.
    p.line0 = (buf == nullptr || bpl == 0) ? nullptr : buf + ((ch & 1) ? 0 : bpl);
    p.bit = fmsg->chanbit[ch];
    p.off = int32_t(rev ? offs->rev[ch] : offs->fwd[ch]);
    p.off0 = offs->fwd[ch];
    PlanChannel(p, bpl, rev);
    if (p.line0 == nullptr) continue;
    if (p.gFirst < gFirst) gFirst = p.gFirst;
    if (p.gLast > gLast) gLast = p.gLast;
  }

  const int64_t gBegin = gFirst < 0 ? 0 : gFirst;
  const int64_t gEnd = gLast + 1 > limitGroups ? limitGroups : gLast + 1;
  const int32_t path = ResolvePath(gFormatPath);
  // Groups written whole by a vector path; the plain path writes all.
  int64_t covBegin = 0, covEnd = 0;
  bool tiled = false;
#if KVPRINT_FORMAT_WIDE
  if (path == FORMAT_PATH_AVX2 && limitGroups >= kStrip && gBegin < gEnd) {
    // Clears what its strips do not write.
    FormatStrips(plan, bpl, rev, image, fmsg->MaxSwathSize, gBegin, gEnd, limitGroups, covBegin,
                 covEnd);
    tiled = true;
  }
#endif
  if (!tiled) std::memset(image, 0, fmsg->MaxSwathSize);
#if defined(__SSE2__)
  if (!tiled && path == FORMAT_PATH_SSE2 && limitGroups >= kBlock && gBegin < gEnd) {
    FormatTiles(plan, bpl, rev, image, gBegin, gEnd, limitGroups);
    covBegin = gBegin;
    covEnd = gEnd;
    tiled = true;
  }
#endif
  if (tiled) {
    for (ChanPlan& p : plan) {
      // A channel reaching past the written groups has columns never read
      // there; a channel without a bit was not read at all.
      if (p.line0 != nullptr && (p.gFirst < covBegin || p.gLast >= covEnd || p.bit >= 8)) {
        p.cmin = 0xFFFFFFFFu;
        p.cmax = 0;
        ScanInkColumns(p, bpl);
      }
    }
    // The last slices, when they do not fill a group, are past every tile.
    if (4 * limitGroups < limitSlices)
      FormatPlain(plan, bpl, rev, image, 4 * limitGroups, limitSlices, false);
  } else if (gFirst <= gLast) {
    FormatPlain(plan, bpl, rev, image, 0, limitSlices, true);
  }

  uint32_t gmin = 0xFFFFFFFFu, gmax = 0;
  bool inked = false;
  uint32_t dropped = 0;
  for (uint8_t ch = 0; ch < 8; ++ch) {
    const ChanPlan& p = plan[ch];
    // Empty means no inked byte at all: ink in byte column 0 alone (the
    // line's first four pixels) is ink like any other.
    if (p.cmin == 0xFFFFFFFFu) {
      LogTrace("COLOR:%d CHAN:%d empty\n", int(p.colour), int(ch));
      continue;
    }
    inked = true;
    const uint32_t lo = p.off0 + 4 * p.cmin;
    const uint32_t hi = p.off0 + 4 * p.cmax;
    if (lo < gmin) gmin = lo;
    if (hi > gmax) gmax = hi;
    dropped += CountInkOutside(p, bpl, rev, limitSlices);
  }
  if (inked) {
    *start = gmin;
    *end = gmax;
  }
  if (dropped != 0) {
    LogEvent("Lumo_FormatProcess360: swath %u: %u inked pixels fall outside the swath image "
             "and are not printed (alignment beyond the swath width)",
             SwNum, dropped);
  }
  LogTrace("Lumo_FormatProcess360 Use ticks: %d\n", int(PlatTickMs() - t0));
  return dropped;
}

void Lumo_FormatProcess360(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                           const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                           uint8_t* image, const FormatMsg* fmsg, uint32_t* start,
                           uint32_t* end) {
  ChanOffsets offs;
  GetChanOffsets(gJobProp.XDPI, &UI_CurSetting, &offs);
  Lumo_FormatProcess360(b0, b1, b2, b3, b4, b5, image, fmsg, &offs, start, end);
}
