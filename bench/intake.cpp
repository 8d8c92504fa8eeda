// Raster-line intake (plane copy or 1-bit widening, strip store with side
// bars) beside memcpy of the same bytes. The job never completes a swath.
// Every benchmark also reports its distance from a cold copy and a cold
// read of the line's bytes as the RIP hands them over (cold.h).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "api/api.h"
#include "cold.h"

namespace {

constexpr uint32_t kColors = 4;

// Plans a job as StartPrint does once the board has accepted it.
bool StartBenchJob(uint32_t width, uint32_t bytesPerLine) {
  JobProp job{};
  job.XDPI = 360;
  job.YDPI = 720;
  job.Width = width;
  job.BytesPerLine = bytesPerLine;
  job.Height = 1u << 30;
  job.Colors = kColors;
  UI_CurSetting = UISetupPara{};
  UI_CurSetting.chantable[6] = 3;  // bars on both sides
  UI_CurSetting.colors = 0x55;     // 5 mm bars, 5 mm gaps
  if (CheckJobLimits(&job, &UI_CurSetting) != JOB_LIMIT_OK || !PrepareJob(&job)) return false;
  SelectPassNum(&UI_CurSetting);
  PlanPrintJob();
  gPassInfo.LinesPerPass = 0xFFFFFFFF;
  gJobActive.store(1);
  return true;
}

void StopBenchJob() {
  gJobActive.store(0);
  FreeJobBuffer();
}

void RunIntake(benchmark::State& state, uint32_t bytesPerLine) {
  const uint32_t width = 20000;
  if (!StartBenchJob(width, bytesPerLine)) {
    state.SkipWithError("job set-up failed");
    return;
  }
  std::vector<uint8_t> line(bytesPerLine, 0x5A);
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    for (uint32_t c = 0; c < kColors; ++c) {
      benchmark::DoNotOptimize(API_PrintALine(line.data(), bytesPerLine));
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kColors * bytesPerLine);
  kvbench::ReportCold(state, size_t(kColors) * bytesPerLine, timer.PerIteration(state));
  StopBenchJob();
}

void BM_PrintALine2Bit(benchmark::State& state) { RunIntake(state, 5000); }
void BM_PrintALine1Bit(benchmark::State& state) { RunIntake(state, 2500); }

// The same bytes of one raster line copied twice, as intake does for 2-bit
// input (into the collection buffer, then into the strip rows).
void BM_MemcpyLine(benchmark::State& state) {
  const size_t bytes = size_t(kColors) * 5000;
  std::vector<uint8_t> src(bytes, 0x5A), mid(bytes), dst(bytes * 64);
  size_t row = 0;
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    std::memcpy(mid.data(), src.data(), bytes);
    std::memcpy(dst.data() + row * bytes, mid.data(), bytes);
    row = (row + 1) % 64;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  kvbench::ReportCold(state, bytes, timer.PerIteration(state));
}

BENCHMARK(BM_PrintALine2Bit);
BENCHMARK(BM_PrintALine1Bit);
BENCHMARK(BM_MemcpyLine);

}  // namespace
