#include <gtest/gtest.h>

#include <cstdio>

#include "pass/support/passsim.h"

namespace {

struct Tally {
  uint64_t once = 0, missed = 0, twice = 0, wrongValue = 0;
};

Tally Count(const SimOutcome& o) {
  Tally t;
  for (size_t i = 0; i < o.count.size(); ++i) {
    if (o.count[i] == 0) ++t.missed;
    else if (o.count[i] > 1) ++t.twice;
    else ++t.once;
    if (o.count[i] == 1 && o.value[i] != o.image[i]) ++t.wrongValue;
  }
  return t;
}

TEST(PrintSimulationExplore, Stats) {
  for (int hs = 0; hs < 2; ++hs)
    for (uint32_t N : {2u, 4u, 6u, 8u})
      for (uint8_t speed : {uint8_t(7), uint8_t(5)})
        for (int eq = 0; eq < 2; ++eq) {
          SimJob job;
          job.highSpeed = hs;
          job.N = N;
          job.speed = speed;
          if (!eq) { job.ingroup = 10; job.outgroup = 30; }
          job.checkReference = true;
          job.bpl = 2600;
          SimOutcome o = RunPrintSimulation(job);
          Tally t = Count(o);
          std::printf("hs%d N%u spd%u eq%d p%u S%u passes%zu: once %llu missed %llu twice %llu wrong %llu outside %llu ref %llu\n",
                      hs, N, speed, eq, o.p, o.S, o.passes.size(), (unsigned long long)t.once,
                      (unsigned long long)t.missed, (unsigned long long)t.twice,
                      (unsigned long long)t.wrongValue, (unsigned long long)o.outside, (unsigned long long)o.refMismatch);
        }
}

}  // namespace

namespace {
TEST(PrintSimulationExplore, HsHistogram) {
  for (uint32_t N : {2u, 4u}) {
    SimJob job;
    job.highSpeed = true;
    job.N = N;
    SimOutcome o = RunPrintSimulation(job);
    uint32_t base = (1856 - o.o2[0]) / 4;
    std::vector<int> miss(232), dbl(232), wrong(232);
    std::vector<int> missPh(2), missLine(4);
    for (uint32_t l = 0; l < o.lines; ++l)
      for (uint32_t x = 0; x < o.width; ++x) {
        size_t at = o.At(0, l, x);
        uint32_t kk = x / 8;
        int off = int((kk + 232 * 100 - base) % 232);
        if (o.count[at] == 0) { miss[off]++; missPh[x & 1]++; missLine[l % 4]++; }
        if (o.count[at] > 1) dbl[off]++;
        if (o.count[at] == 1 && o.value[at] != o.image[at]) wrong[off]++;
      }
    std::printf("N%u base %u o2 %u o1 %u\n", N, base, o.o2[0], o.o1[0]);
    for (int i = 0; i < 232; ++i)
      if (miss[i] || dbl[i] || wrong[i]) std::printf("  off %3d miss %6d dbl %6d wrong %6d\n", i - (i > 200 ? 232 : 0), miss[i], dbl[i], wrong[i]);
    std::printf(" missPh %d %d lines %d %d %d %d\n", missPh[0], missPh[1], missLine[0], missLine[1], missLine[2], missLine[3]);
  }
}
}  // namespace
