// Baselines from memory rather than cache. An in-cache memcpy says what the
// CPU can move; a stage's real data (strip rings, pass buffers, swath
// images of several MB each, a job of GBs) comes from memory, so each
// benchmark also states its distance from
//   - a cold copy of the same bytes: source and destination cycle through
//     a pool of 256 MB, eight times the 32 MB last-level cache of the test
//     machines, so every copy reads and writes memory; and
//   - a cold read-only pass over the same bytes, from the same pool.
// The counters x_copy_cold and x_read_cold are the stage's time per
// iteration over these: 1.0 is as fast as a cold copy (read pass); 2.0
// takes twice as long. Each size is measured once per process, fastest of
// three short rounds (the machine is shared), about 0.1 s in all.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

namespace kvbench {

constexpr size_t kColdPoolBytes = size_t(256) << 20;
constexpr double kColdRoundSeconds = 0.015;

struct ColdBaseline {
  double copySeconds = 0;  // one cold copy of the bytes
  double readSeconds = 0;  // one cold read-only pass over them
};

inline uint8_t* ColdPool() {
  static std::unique_ptr<uint8_t[]> pool = [] {
    std::unique_ptr<uint8_t[]> p(new uint8_t[kColdPoolBytes]);
    std::memset(p.get(), 0x5A, kColdPoolBytes);  // fault every page in now, not while timed
    return p;
  }();
  return pool.get();
}

// Sums the bytes as 64-bit words (four chains, so the loads are what waits).
inline uint64_t ReadPass(const uint8_t* p, size_t bytes) {
  uint64_t a = 0, b = 0, c = 0, d = 0;
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    uint64_t w[4];
    std::memcpy(w, p + i, 32);
    a += w[0];
    b += w[1];
    c += w[2];
    d += w[3];
  }
  for (; i < bytes; ++i) a += p[i];
  return a + b + c + d;
}

// Fastest of three rounds of `step(k)`, k counting on; seconds per step.
template <typename Step>
double FastestRound(Step step) {
  using Clock = std::chrono::steady_clock;
  double best = 1e30;
  uint64_t k = 0;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = Clock::now();
    uint64_t n = 0;
    double elapsed = 0;
    do {
      step(k++);
      ++n;
      elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    } while (elapsed < kColdRoundSeconds || n < 4);
    best = std::min(best, elapsed / double(n));
  }
  return best;
}

// bytes -> the cold baselines for that many bytes (at most a quarter of
// the pool). Sizes within 2 % of one already measured reuse it, scaled.
inline ColdBaseline MeasureCold(size_t bytes) {
  static std::map<size_t, ColdBaseline> measured;
  bytes = std::max<size_t>(bytes, 64);
  for (const auto& [size, base] : measured) {
    const double r = double(bytes) / double(size);
    if (r > 0.98 && r < 1.02) return {base.copySeconds * r, base.readSeconds * r};
  }
  uint8_t* pool = ColdPool();
  const size_t slot = (bytes + 4095) / 4096 * 4096;
  const size_t slots = std::max<size_t>(kColdPoolBytes / slot, 4);
  // A copy reads slot k and writes the slot half the pool away: between two
  // touches of any slot, about the whole pool's bytes go by.
  ColdBaseline base;
  base.copySeconds = FastestRound([&](uint64_t k) {
    const size_t from = k % slots, to = (k + slots / 2) % slots;
    std::memcpy(pool + to * slot, pool + from * slot, bytes);
    benchmark::ClobberMemory();
  });
  uint64_t sum = 0;
  base.readSeconds = FastestRound([&](uint64_t k) { sum += ReadPass(pool + (k % slots) * slot, bytes); });
  benchmark::DoNotOptimize(sum);
  measured[bytes] = base;
  return base;
}

// Adds x_copy_cold and x_read_cold to the benchmark's counters: its time per
// iteration (seconds) over a cold copy and a cold read of `bytes`.
inline void ReportCold(benchmark::State& state, size_t bytes, double stageSeconds) {
  if (bytes == 0 || stageSeconds <= 0) return;
  const ColdBaseline base = MeasureCold(bytes);
  state.counters["x_copy_cold"] = stageSeconds / base.copySeconds;
  state.counters["x_read_cold"] = stageSeconds / base.readSeconds;
}

// Times the benchmark's loop from outside: construct before the loop, call
// PerIteration(state) after it.
class LoopTimer {
 public:
  LoopTimer() : t0_(std::chrono::steady_clock::now()) {}
  double PerIteration(const benchmark::State& state) const {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    return state.iterations() ? s / double(state.iterations()) : 0;
  }

 private:
  std::chrono::steady_clock::time_point t0_;
};

}  // namespace kvbench
