// The static mask tables of pass splitting: the thirteen soften ramp pairs,
// the seam source and the pair masks.
//
// The tables are generated once, when the library loads, from fixed seeds,
// so every run and every build carries the same bytes; jobs only read them.
// Each ramp table takes its thresholds from one void-and-cluster ranking of
// the pixel positions of a row (a blue-noise order on a ring as long as the
// table's period): row k passes the positions ranked below its share, so the
// pattern is even along the line at every share and row k + 1 passes every
// pixel of row k. The pair masks threshold a 2-D void-and-cluster tile at one
// half.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "pass/pass.h"
#include "pass/pass_internal.h"

namespace {

// ---- Table storage ----
uint8_t gRamp512x32In[512 * 32], gRamp512x32Out[512 * 32];
uint8_t gRamp512x64In[512 * 64], gRamp512x64Out[512 * 64];
uint8_t gRamp512x80In[512 * 80], gRamp512x80Out[512 * 80];
uint8_t gRamp512x108In[512 * 108], gRamp512x108Out[512 * 108];
uint8_t gRamp512x172AIn[512 * 172], gRamp512x172AOut[512 * 172];
uint8_t gRamp512x172BIn[512 * 172], gRamp512x172BOut[512 * 172];
uint8_t gRamp512x172CIn[512 * 172], gRamp512x172COut[512 * 172];
uint8_t gRamp880x144In[880 * 144], gRamp880x144Out[880 * 144];
uint8_t gRamp880x26In[880 * 26], gRamp880x26Out[880 * 26];
uint8_t gRamp880x36In[880 * 36], gRamp880x36Out[880 * 36];
uint8_t gRamp880x44In[880 * 44], gRamp880x44Out[880 * 44];
uint8_t gRamp880x50In[880 * 50], gRamp880x50Out[880 * 50];
uint8_t gRamp880x64In[880 * 64], gRamp880x64Out[880 * 64];
uint8_t gSeam128x49In[128 * 49], gSeam128x49Out[128 * 49];
uint8_t gPairMaskA[PAIR_MASK_ROWS * PAIR_MASK_WIDTH];
uint8_t gPairMaskB[PAIR_MASK_ROWS * PAIR_MASK_WIDTH];

// ---- Deterministic generator ----

// splitmix64: small, and the same sequence on every platform.
struct Rng {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

// Gaussian filter of sigma 1.5 in integers (x 1000 per axis), so the ranking
// never depends on floating-point rounding.
constexpr int64_t kGauss[5] = {1000, 801, 411, 135, 29};
constexpr int kRadius = 4;

// A toroidal h x w field of filled/empty cells with their filter energy,
// and two min/max trees so the tightest cluster and the largest void are
// found in log time.
class Field {
 public:
  Field(uint32_t h, uint32_t w, Rng& rng) : h_(h), w_(w), n_(h * w) {
    ry_ = std::min<int>(kRadius, static_cast<int>((h - 1) / 2));
    rx_ = std::min<int>(kRadius, static_cast<int>((w - 1) / 2));
    size_ = 1;
    while (size_ < n_) size_ <<= 1;
    filled_.assign(n_, 0);
    energy_.assign(n_, 0);
    // Equal energies are ordered by a random key, not by position, so ties
    // never line up into a regular grid.
    tie_.resize(n_);
    for (uint32_t i = 0; i < n_; ++i) tie_[i] = i;
    for (uint32_t i = n_; i > 1; --i) std::swap(tie_[i - 1], tie_[rng.Below(i)]);
    voids_.assign(2 * size_, kNone);
    clusters_.assign(2 * size_, kNone);
    Refresh(0, n_ - 1);
  }

  uint32_t Cells() const { return n_; }
  bool Filled(uint32_t i) const { return filled_[i] != 0; }
  uint32_t LargestVoid() const { return voids_[1]; }
  uint32_t TightestCluster() const { return clusters_[1]; }

  void Set(uint32_t i, bool on) {
    if (Filled(i) == on) return;
    filled_[i] = on ? 1 : 0;
    const int64_t sign = on ? 1 : -1;
    const int y0 = static_cast<int>(i / w_), x0 = static_cast<int>(i % w_);
    const int w = static_cast<int>(w_), h = static_cast<int>(h_);
    for (int dy = -ry_; dy <= ry_; ++dy) {
      const uint32_t row = static_cast<uint32_t>((y0 + dy + h) % h) * w_;
      const int64_t gy = kGauss[dy < 0 ? -dy : dy];
      for (int dx = -rx_; dx <= rx_; ++dx)
        energy_[row + static_cast<uint32_t>((x0 + dx + w) % w)] += sign * gy * kGauss[dx < 0 ? -dx : dx];
      // The window's cells of this row are one or two runs of the ring.
      const int lo = x0 - rx_, hi = x0 + rx_;
      if (lo < 0) {
        Refresh(row, row + static_cast<uint32_t>(hi));
        Refresh(row + static_cast<uint32_t>(lo + w), row + w_ - 1);
      } else if (hi >= w) {
        Refresh(row + static_cast<uint32_t>(lo), row + w_ - 1);
        Refresh(row, row + static_cast<uint32_t>(hi - w));
      } else {
        Refresh(row + static_cast<uint32_t>(lo), row + static_cast<uint32_t>(hi));
      }
    }
  }

 private:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  // Void order: empty cells by lowest energy; cluster order: filled cells by
  // highest energy; ties by the random key.
  bool VoidBefore(uint32_t a, uint32_t b) const {
    if (b == kNone) return a != kNone;
    if (a == kNone) return false;
    return energy_[a] != energy_[b] ? energy_[a] < energy_[b] : tie_[a] < tie_[b];
  }
  bool ClusterBefore(uint32_t a, uint32_t b) const {
    if (b == kNone) return a != kNone;
    if (a == kNone) return false;
    return energy_[a] != energy_[b] ? energy_[a] > energy_[b] : tie_[a] < tie_[b];
  }

  // Re-reads cells first .. last (one run) into both trees, level by level.
  void Refresh(uint32_t first, uint32_t last) {
    for (uint32_t i = first; i <= last; ++i) {
      voids_[size_ + i] = Filled(i) ? kNone : i;
      clusters_[size_ + i] = Filled(i) ? i : kNone;
    }
    for (uint32_t lo = (size_ + first) >> 1, hi = (size_ + last) >> 1; lo >= 1;
         lo >>= 1, hi >>= 1) {
      for (uint32_t node = lo; node <= hi; ++node) {
        const uint32_t l = 2 * node, r = l + 1;
        voids_[node] = VoidBefore(voids_[r], voids_[l]) ? voids_[r] : voids_[l];
        clusters_[node] = ClusterBefore(clusters_[r], clusters_[l]) ? clusters_[r] : clusters_[l];
      }
    }
  }

  uint32_t h_, w_, n_, size_;
  int ry_, rx_;
  std::vector<uint8_t> filled_;
  std::vector<int64_t> energy_;
  std::vector<uint32_t> tie_;
  std::vector<uint32_t> voids_, clusters_;
};

// Void-and-cluster: rank[i] in 0 .. h*w - 1 for every cell of an h x w torus,
// each prefix of the order spread as evenly as the filter can tell.
std::vector<uint32_t> VoidAndClusterRanks(uint32_t h, uint32_t w, uint64_t seed) {
  Rng rng{seed};
  Field start(h, w, rng);
  const uint32_t n = start.Cells();
  const uint32_t m = std::max<uint32_t>(1, n / 10);

  // Random starting pattern of one tenth, then relaxed: move the tightest
  // cluster into the largest void until the move would put it back.
  for (uint32_t placed = 0; placed < m;) {
    const uint32_t c = rng.Below(n);
    if (!start.Filled(c)) {
      start.Set(c, true);
      ++placed;
    }
  }
  for (uint32_t step = 0; step < 8 * n; ++step) {
    const uint32_t c = start.TightestCluster();
    start.Set(c, false);
    const uint32_t v = start.LargestVoid();
    start.Set(v, true);
    if (v == c) break;
  }

  std::vector<uint32_t> rank(n, 0);
  Field down = start;  // starting pattern emptied cluster by cluster: ranks m-1 .. 0
  for (uint32_t r = m; r-- > 0;) {
    const uint32_t c = down.TightestCluster();
    rank[c] = r;
    down.Set(c, false);
  }
  // Filled void by void: ranks m .. n-1. Past one half the largest void of
  // the ones is the tightest cluster of the zeros, so one rule serves both.
  for (uint32_t r = m; r < n; ++r) {
    const uint32_t v = start.LargestVoid();
    rank[v] = r;
    start.Set(v, true);
  }
  return rank;
}

void PutPixel(uint8_t* row, uint32_t px, bool pass) {
  if (pass) row[px / 4] |= static_cast<uint8_t>(0xC0u >> (2 * (px % 4)));
}

void FillComplement(const uint8_t* in, uint8_t* out, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(0xFF - in[i]);
}

// Ramp pair of rows x width bytes: row k passes the (2k + 1) / (2 rows)
// share of the positions, lowest ranks first.
void BuildRamp(const SoftenRampPair& pair, uint64_t seed) {
  // The records show the tables read-only; the storage behind them is ours.
  uint8_t* in = const_cast<uint8_t*>(pair.in);
  uint8_t* out = const_cast<uint8_t*>(pair.out);
  const uint32_t pixels = 4u * pair.width;
  const std::vector<uint32_t> rank = VoidAndClusterRanks(1, pixels, seed);
  for (uint32_t k = 0; k < pair.rows; ++k) {
    const uint32_t passed = (2 * k + 1) * pixels / (2u * pair.rows);
    uint8_t* row = in + static_cast<size_t>(k) * pair.width;
    std::fill(row, row + pair.width, 0);
    for (uint32_t px = 0; px < pixels; ++px) PutPixel(row, px, rank[px] < passed);
  }
  FillComplement(in, out, static_cast<uint32_t>(pair.width) * pair.rows);
}

// Pair masks: a 64 x 64 blue-noise tile at one half, balanced so that every
// tile row and every tile column passes exactly 32 pixels, then repeated; 64
// divides the 512-pixel row, so the period along the line stays 128 bytes.
void BuildPairMasks(uint64_t seed) {
  constexpr uint32_t kTile = 64, kHalf = kTile / 2;
  const std::vector<uint32_t> rank = VoidAndClusterRanks(kTile, kTile, seed);
  auto at = [&](uint32_t y, uint32_t x) { return static_cast<int64_t>(rank[y * kTile + x]); };

  // Each row passes its 32 lowest-ranked pixels.
  bool on[kTile][kTile];
  int64_t cut[kTile];  // rank between the row's passed and blocked pixels
  for (uint32_t y = 0; y < kTile; ++y) {
    uint32_t row[kTile];
    std::copy_n(rank.begin() + y * kTile, kTile, row);
    std::nth_element(row, row + kHalf, row + kTile);
    cut[y] = row[kHalf];
    for (uint32_t x = 0; x < kTile; ++x) on[y][x] = at(y, x) < cut[y];
  }
  // Columns: move a pass from a full column to a short one within the row
  // where that disturbs the ranking least, until all columns hold 32.
  int32_t count[kTile] = {};
  for (uint32_t y = 0; y < kTile; ++y)
    for (uint32_t x = 0; x < kTile; ++x) count[x] += on[y][x] ? 1 : 0;
  for (;;) {
    const uint32_t full = static_cast<uint32_t>(std::max_element(count, count + kTile) - count);
    const uint32_t shrt = static_cast<uint32_t>(std::min_element(count, count + kTile) - count);
    if (count[full] == static_cast<int32_t>(kHalf)) break;
    uint32_t best = kTile;
    int64_t bestCost = 0;
    for (uint32_t y = 0; y < kTile; ++y) {
      if (!on[y][full] || on[y][shrt]) continue;
      const int64_t cost = (cut[y] - at(y, full)) + (at(y, shrt) - cut[y]);
      if (best == kTile || cost < bestCost) best = y, bestCost = cost;
    }
    on[best][full] = false;
    on[best][shrt] = true;
    --count[full];
    ++count[shrt];
  }

  std::fill(std::begin(gPairMaskA), std::end(gPairMaskA), 0);
  for (uint32_t r = 0; r < PAIR_MASK_ROWS; ++r) {
    uint8_t* row = gPairMaskA + r * PAIR_MASK_WIDTH;
    for (uint32_t px = 0; px < 4 * PAIR_MASK_WIDTH; ++px) PutPixel(row, px, on[r % kTile][px % kTile]);
  }
  FillComplement(gPairMaskA, gPairMaskB, PAIR_MASK_ROWS * PAIR_MASK_WIDTH);
}

struct MaskTablesAtLoad {
  MaskTablesAtLoad() {
    uint64_t seed = 0x4B565052494E5431ull;  // fixed: the same tables in every run
    for (const SoftenRampPair* pair : gSoftenRampPairs) BuildRamp(*pair, seed++);
    BuildRamp(SeamRamp128x49, seed++);
    BuildPairMasks(seed);
  }
};

}  // namespace

// ---- The named pairs ----
const SoftenRampPair SoftenRamp512x32{gRamp512x32In, gRamp512x32Out, 512, 32};
const SoftenRampPair SoftenRamp512x64{gRamp512x64In, gRamp512x64Out, 512, 64};
const SoftenRampPair SoftenRamp512x80{gRamp512x80In, gRamp512x80Out, 512, 80};
const SoftenRampPair SoftenRamp512x108{gRamp512x108In, gRamp512x108Out, 512, 108};
const SoftenRampPair SoftenRamp512x172A{gRamp512x172AIn, gRamp512x172AOut, 512, 172};
const SoftenRampPair SoftenRamp512x172B{gRamp512x172BIn, gRamp512x172BOut, 512, 172};
const SoftenRampPair SoftenRamp512x172C{gRamp512x172CIn, gRamp512x172COut, 512, 172};
const SoftenRampPair SoftenRamp880x144{gRamp880x144In, gRamp880x144Out, 880, 144};
const SoftenRampPair SoftenRamp880x26{gRamp880x26In, gRamp880x26Out, 880, 26};
const SoftenRampPair SoftenRamp880x36{gRamp880x36In, gRamp880x36Out, 880, 36};
const SoftenRampPair SoftenRamp880x44{gRamp880x44In, gRamp880x44Out, 880, 44};
const SoftenRampPair SoftenRamp880x50{gRamp880x50In, gRamp880x50Out, 880, 50};
const SoftenRampPair SoftenRamp880x64{gRamp880x64In, gRamp880x64Out, 880, 64};
const SoftenRampPair SeamRamp128x49{gSeam128x49In, gSeam128x49Out, 128, 49};

const SoftenRampPair* const gSoftenRampPairs[SOFTEN_RAMP_PAIRS] = {
    &SoftenRamp512x32,   &SoftenRamp512x64,   &SoftenRamp512x80,   &SoftenRamp512x108,
    &SoftenRamp512x172A, &SoftenRamp512x172B, &SoftenRamp512x172C, &SoftenRamp880x144,
    &SoftenRamp880x26,   &SoftenRamp880x36,   &SoftenRamp880x44,   &SoftenRamp880x50,
    &SoftenRamp880x64,
};

const uint8_t* PairMaskA = gPairMaskA;
const uint8_t* PairMaskB = gPairMaskB;

namespace {
// The pair records and pointers above are constant-initialised; only the
// table contents are filled here, once, before main.
const MaskTablesAtLoad gMaskTablesAtLoad;
}  // namespace
