// Formatter throughput on a 1.6 m wide job at 360 dpi (also every 720-dpi
// job), beside memcpy of the same swath bytes. Bytes counted are the swath
// image (MaxSwathSize) in every case.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "api/api.h"
#include "swath/swath.h"

namespace {

struct Job {
  std::vector<uint8_t> bufs[6];
  std::vector<uint8_t> image;
  std::vector<uint8_t> copy;
  FormatMsg fm{};

  // density: 0 no ink, 1 one byte in a hundred, 2 every byte random.
  explicit Job(int density) {
    UI_CurSetting = UISetupPara{};
    UI_CurSetting.VERSION = 400;
    UI_CurSetting.head[1] = HeadBlock{52, 20, 180, 20, 22, 22};
    gJobProp = JobProp{};
    gJobProp.XDPI = 360;
    gJobProp.Width = 22677 + 576;  // 1.6 m at 360 dpi plus the 40 mm margin
    gJobProp.BytesPerLine = ((gJobProp.Width / 4) + 7) & ~7u;
    gJobProp.Colors = 4;
    gPrintSliceNum = CalcPrintSliceNum(&gJobProp, &UI_CurSetting);
    MaxSwathSize = std::min(gPrintSliceNum + 128, MAX_SLICE_NUMBER) * SLICE_BYTES;
    InitFormatInfo(&gJobProp, &UI_CurSetting);
    fm = FormatInfo;
    fm.bytesperline = gJobProp.BytesPerLine;
    std::mt19937 rng(42);
    for (auto& b : bufs) {
      b.assign(size_t(360) * fm.bytesperline, 0);
      for (auto& v : b) {
        if (density == 2) v = uint8_t(rng());
        else if (density == 1 && rng() % 100 == 0) v = uint8_t(rng() | 1);
      }
    }
    image.assign(fm.MaxSwathSize, 0);
    copy.assign(fm.MaxSwathSize, 1);
  }

  void Format(uint8_t dir) {
    fm.dir = dir;
    uint32_t start = 0, end = 0;
    Lumo_FormatProcess360(bufs[0].data(), bufs[1].data(), bufs[2].data(), bufs[3].data(),
                          bufs[4].data(), bufs[5].data(), image.data(), &fm, &start, &end);
    benchmark::DoNotOptimize(start);
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
};

void BM_Format(benchmark::State& state) {
  Job job(int(state.range(0)));
  const uint8_t dir = uint8_t(state.range(1));
  for (auto _ : state) job.Format(dir);
  state.SetBytesProcessed(int64_t(state.iterations()) * job.fm.MaxSwathSize);
  state.SetLabel(state.range(0) == 2 ? "dense" : state.range(0) == 1 ? "sparse" : "blank");
}
BENCHMARK(BM_Format)
    ->ArgNames({"density", "dir"})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

void BM_MemcpySwath(benchmark::State& state) {
  Job job(0);
  for (auto _ : state) {
    std::memcpy(job.image.data(), job.copy.data(), job.fm.MaxSwathSize);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * job.fm.MaxSwathSize);
}
BENCHMARK(BM_MemcpySwath)->Unit(benchmark::kMillisecond);

}  // namespace
