// Formatter throughput on a 1.6 m wide job at 360 dpi (also every 720-dpi
// job), beside memcpy of the same swath bytes, for each inner loop this CPU
// runs. Bytes counted are the swath image (MaxSwathSize) in every case.
//
// The machine is shared, so besides the plain memcpy benchmark every
// formatter iteration is followed by one memcpy of the image that is timed
// too: the counter x_memcpy (formatter time / memcpy time over the same
// iterations) stays comparable while the load around it changes. That copy
// and BM_MemcpySwath run in cache (image and copy: 16.6 MB); x_copy_cold and
// x_read_cold put the formatter beside memory instead (cold.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "api/api.h"
#include "cold.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

constexpr int32_t kPathPortable = 2;
constexpr int32_t kPathAvx2 = 3;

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
  void Copy() {
    std::memcpy(image.data(), copy.data(), fm.MaxSwathSize);
    benchmark::ClobberMemory();
  }
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_Format(benchmark::State& state) {
  const int32_t want = int32_t(state.range(0));
  if (FormatSetPath(want) != want) {
    FormatSetPath(0);
    state.SkipWithError("this CPU does not run that path");
    return;
  }
  Job job(int(state.range(1)));
  const uint8_t dir = uint8_t(state.range(2));
  double format = 0, copy = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    job.Format(dir);
    const auto t1 = std::chrono::steady_clock::now();
    job.Copy();
    const auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    format += Seconds(t0, t1);
    copy += Seconds(t1, t2);
  }
  FormatSetPath(0);
  state.SetBytesProcessed(int64_t(state.iterations()) * job.fm.MaxSwathSize);
  state.counters["x_memcpy"] = copy > 0 ? format / copy : 0;
  if (state.iterations() > 0) {
    kvbench::ReportCold(state, job.fm.MaxSwathSize, format / double(state.iterations()));
  }
  const char* density = state.range(1) == 2 ? "dense" : state.range(1) == 1 ? "sparse" : "blank";
  state.SetLabel(std::string(want == kPathAvx2 ? "avx2 " : "portable ") + density);
}
BENCHMARK(BM_Format)
    ->ArgNames({"path", "density", "dir"})
    ->ArgsProduct({{kPathAvx2, kPathPortable}, {2}, {0, 1}})
    ->Args({kPathAvx2, 1, 0})
    ->Args({kPathAvx2, 0, 0})
    ->Args({kPathPortable, 1, 0})
    ->Args({kPathPortable, 0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MemcpySwath(benchmark::State& state) {
  Job job(0);
  kvbench::LoopTimer timer;
  for (auto _ : state) job.Copy();
  state.SetBytesProcessed(int64_t(state.iterations()) * job.fm.MaxSwathSize);
  kvbench::ReportCold(state, job.fm.MaxSwathSize, timer.PerIteration(state));
}
BENCHMARK(BM_MemcpySwath)->Unit(benchmark::kMillisecond);

}  // namespace
