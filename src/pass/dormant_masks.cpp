// Mask data that only the further pass variants and the mask tools read: the
// 128- and 880-byte-wide ramp pairs, the soften masks of the 180-row
// splitters, the pass%dmask tables and the PassT1/PassT2 seam pair.
//
// They are made once from fixed seeds, so every run carries the same bytes
// and no job changes them; unlike the live tables they are made on first
// use (BuildDormantMasks), since no job reads them and loading the library
// should not pay for them.
// A ramp row k passes the pixel positions whose place in one random order of
// the row lies below (2k + 1) / (2 rows) of the row, so every row holds its
// share exactly and row k + 1 passes every pixel of row k.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <numeric>
#include <vector>

#include "pass/pass_dormant.h"
#include "pass/pass_internal.h"

namespace {

// PCG32 (O'Neill): tiny and the same on every platform.
struct Pcg32 {
  uint64_t state;
  uint64_t inc;
  Pcg32(uint64_t seed, uint64_t stream) : state(0), inc((stream << 1) | 1) {
    Next();
    state += seed;
    Next();
  }
  uint32_t Next() {
    const uint64_t old = state;
    state = old * 6364136223846793005ull + inc;
    const uint32_t xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
    const uint32_t rot = static_cast<uint32_t>(old >> 59);
    return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((uint64_t(Next()) * n) >> 32); }
};

// place[i] = position of item i in a random order of n items.
std::vector<uint32_t> RandomPlaces(uint32_t n, Pcg32& rng) {
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  for (uint32_t i = n; i > 1; --i) std::swap(order[i - 1], order[rng.Below(i)]);
  std::vector<uint32_t> place(n);
  for (uint32_t i = 0; i < n; ++i) place[order[i]] = i;
  return place;
}

void SetPixel(uint8_t* row, uint32_t px) { row[px / 4] |= static_cast<uint8_t>(0xC0u >> (2 * (px % 4))); }

void Complement(const uint8_t* in, uint8_t* out, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(0xFF - in[i]);
}

// ---- Storage ----
template <uint32_t W, uint32_t R>
struct PairStore {
  uint8_t in[W * R];
  uint8_t out[W * R];
};
PairStore<128, 12> gSeam12;
PairStore<128, 16> gSeam16;
PairStore<128, 31> gSeam31;
PairStore<128, 23> gRamp180x23;
PairStore<128, 39> gRamp180x39;
PairStore<128, 70> gRamp180x70;
PairStore<128, 24> gOld24;
PairStore<128, 96> gOld96;
PairStore<128, 168> gOld168;
PairStore<128, 180> gOld180;
PairStore<880, 72> g880x72A, g880x72B;
PairStore<880, 88> g880x88A, g880x88B;
PairStore<880, 90> g880x90A, g880x90B;
PairStore<880, 104> g880x104A, g880x104B;
PairStore<880, 108> g880x108A;

uint8_t gSplitMaskA[SPLIT_MASK_ROWS * SPLIT_MASK_WIDTH];  // 3 passes
uint8_t gSplitMaskB[SPLIT_MASK_ROWS * SPLIT_MASK_WIDTH];  // 4 passes
uint8_t gSplitMaskC[SPLIT_MASK_ROWS * SPLIT_MASK_WIDTH];  // 6 passes, same bytes as A

void BuildRampPair(const SoftenRampPair& pair, uint64_t seed) {
  // The records show the tables read-only; the storage behind them is ours.
  uint8_t* in = const_cast<uint8_t*>(pair.in);
  const uint32_t pixels = 4u * pair.width;
  Pcg32 rng(seed, 1);
  const std::vector<uint32_t> place = RandomPlaces(pixels, rng);
  std::memset(in, 0, size_t(pair.width) * pair.rows);
  for (uint32_t k = 0; k < pair.rows; ++k) {
    const uint32_t passed = (2 * k + 1) * pixels / (2u * pair.rows);
    uint8_t* row = in + size_t(k) * pair.width;
    for (uint32_t px = 0; px < pixels; ++px)
      if (place[px] < passed) SetPixel(row, px);
  }
  Complement(in, const_cast<uint8_t*>(pair.out), size_t(pair.width) * pair.rows);
}

// Splitter mask: a bit-level ramp over rows [0, band), full rows up to
// outStart, and rows from outStart the complements of the ramp rows, so a
// line met by the band's two ends of consecutive passes is printed once.
void BuildSplitMask(uint8_t* mask, uint32_t band, uint32_t outStart, uint64_t seed) {
  constexpr uint32_t kBits = SPLIT_MASK_WIDTH * 8;
  Pcg32 rng(seed, 2);
  const std::vector<uint32_t> place = RandomPlaces(kBits, rng);
  std::memset(mask, 0, SPLIT_MASK_ROWS * SPLIT_MASK_WIDTH);
  for (uint32_t k = 0; k < band; ++k) {
    const uint32_t passed = (2 * k + 1) * kBits / (2 * band);
    uint8_t* row = mask + k * SPLIT_MASK_WIDTH;
    for (uint32_t b = 0; b < kBits; ++b)
      if (place[b] < passed) row[b / 8] |= static_cast<uint8_t>(0x80u >> (b % 8));
  }
  std::memset(mask + band * SPLIT_MASK_WIDTH, 0xFF, (outStart - band) * SPLIT_MASK_WIDTH);
  for (uint32_t r = outStart; r < SPLIT_MASK_ROWS; ++r) {
    const uint32_t k = r - outStart;
    if (k < band) Complement(mask + k * SPLIT_MASK_WIDTH, mask + r * SPLIT_MASK_WIDTH, SPLIT_MASK_WIDTH);
  }
}

// pass%dmask for n passes: rows 0..179 pass 32 / n of the 32 pixels of an
// 8-byte pattern, rows 180..359 the complements; bytes 8..15 repeat 0..7,
// so the 1-bit form (32 pixels a row) carries the whole row.
void BuildPassMask(uint8_t* table, uint32_t n, uint64_t seed) {
  constexpr uint32_t kHalf = PASS_MASK_ROWS / 2, kPixels = 32;
  Pcg32 rng(seed, 3);
  std::memset(table, 0, PASS_MASK_ROWS * PASS_MASK_WIDTH);
  for (uint32_t r = 0; r < kHalf; ++r) {
    uint8_t* row = table + r * PASS_MASK_WIDTH;
    const std::vector<uint32_t> place = RandomPlaces(kPixels, rng);
    for (uint32_t px = 0; px < kPixels; ++px)
      if (place[px] < kPixels / n) SetPixel(row, px);
    std::memcpy(row + 8, row, 8);
    Complement(row, table + (r + kHalf) * PASS_MASK_WIDTH, PASS_MASK_WIDTH);
  }
}

// PassT1: every row fades in across its 92 pixels (pixel i passes below
// (i + 0.5) / 92 of a random threshold of the row); PassT2 the complement.
void BuildPassT(uint64_t seed) {
  constexpr uint32_t kPixels = PASST_MAX_WIDTH * 4;
  Pcg32 rng(seed, 4);
  std::memset(PassT1, 0, sizeof PassT1);
  for (uint32_t r = 0; r < PASST_ROWS; ++r) {
    const std::vector<uint32_t> place = RandomPlaces(kPixels, rng);
    for (uint32_t px = 0; px < kPixels; ++px)
      if (place[px] < px + 1) SetPixel(PassT1 + r * PASST_MAX_WIDTH, px);
  }
  Complement(PassT1, PassT2, sizeof PassT1);
}

void BuildAllDormantMasks() {
  uint64_t seed = 0x4B56444F524D3031ull;  // fixed: the same tables in every run
  for (const SoftenRampPair* pair : gDormantRampPairs) BuildRampPair(*pair, seed++);
  BuildSplitMask(gSplitMaskA, 42, 137, seed++);
  BuildSplitMask(gSplitMaskB, 60, 119, seed++);
  std::memcpy(gSplitMaskC, gSplitMaskA, sizeof gSplitMaskC);
  for (uint32_t i = 0; i < PASS_MASK_COUNT; ++i) BuildPassMask(gPassMasks[i], kPassMaskCounts[i], seed++);
  BuildPassT(seed);
}

}  // namespace

#define KV_PAIR(name, store, w, r) const SoftenRampPair name{store.in, store.out, w, r}
KV_PAIR(SeamRamp128x12, gSeam12, 128, 12);
KV_PAIR(SeamRamp128x16, gSeam16, 128, 16);
KV_PAIR(SeamRamp128x31, gSeam31, 128, 31);
KV_PAIR(SoftenRamp128x23, gRamp180x23, 128, 23);
KV_PAIR(SoftenRamp128x39, gRamp180x39, 128, 39);
KV_PAIR(SoftenRamp128x70, gRamp180x70, 128, 70);
KV_PAIR(SoftenRamp128x24, gOld24, 128, 24);
KV_PAIR(SoftenRamp128x96, gOld96, 128, 96);
KV_PAIR(SoftenRamp128x168, gOld168, 128, 168);
KV_PAIR(SoftenRamp128x180, gOld180, 128, 180);
KV_PAIR(SoftenRamp880x72A, g880x72A, 880, 72);
KV_PAIR(SoftenRamp880x72B, g880x72B, 880, 72);
KV_PAIR(SoftenRamp880x88A, g880x88A, 880, 88);
KV_PAIR(SoftenRamp880x88B, g880x88B, 880, 88);
KV_PAIR(SoftenRamp880x90A, g880x90A, 880, 90);
KV_PAIR(SoftenRamp880x90B, g880x90B, 880, 90);
KV_PAIR(SoftenRamp880x104A, g880x104A, 880, 104);
KV_PAIR(SoftenRamp880x104B, g880x104B, 880, 104);
KV_PAIR(SoftenRamp880x108A, g880x108A, 880, 108);
#undef KV_PAIR

const SoftenRampPair* const gDormantRampPairs[DORMANT_RAMP_PAIRS] = {
    &SeamRamp128x12,     &SeamRamp128x16,     &SeamRamp128x31,    &SoftenRamp128x23,
    &SoftenRamp128x39,   &SoftenRamp128x70,   &SoftenRamp128x24,  &SoftenRamp128x96,
    &SoftenRamp128x168,  &SoftenRamp128x180,  &SoftenRamp880x72A, &SoftenRamp880x72B,
    &SoftenRamp880x88A,  &SoftenRamp880x88B,  &SoftenRamp880x90A, &SoftenRamp880x90B,
    &SoftenRamp880x104A, &SoftenRamp880x104B, &SoftenRamp880x108A,
};

const uint8_t* const gSplitMask3 = gSplitMaskA;
const uint8_t* const gSplitMask4 = gSplitMaskB;
const uint8_t* const gSplitMask6 = gSplitMaskC;

const uint8_t kPassMaskCounts[PASS_MASK_COUNT] = {2, 3, 4, 6, 8};
uint8_t pass2mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
uint8_t pass3mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
uint8_t pass4mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
uint8_t pass6mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
uint8_t pass8mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
uint8_t* const gPassMasks[PASS_MASK_COUNT] = {pass2mask, pass3mask, pass4mask, pass6mask,
                                               pass8mask};
uint8_t PassT1[PASST_ROWS * PASST_MAX_WIDTH];
uint8_t PassT2[PASST_ROWS * PASST_MAX_WIDTH];
uint16_t gPassTWidth = PASST_MAX_WIDTH;

// The records and pointers above are constant-initialised; only the table
// contents are filled here, once, by whichever thread first needs them.
void BuildDormantMasks() {
  static std::once_flag once;
  std::call_once(once, BuildAllDormantMasks);
}
