// The whole per-pass pipeline (cut, format, build into a queue slot) on a
// dense random job 1.6 m wide, printing both ways, beside memcpy of the same
// output bytes (the swath bytes put into the slots) in the same run. Lines
// are already in the strip rings: only the line table advances, as intake
// leaves it. The RIP's thread frees each ready slot right after the build,
// standing in for the Tx thread. The swath memcpy runs in cache;
// x_copy_cold and x_read_cold give each benchmark's distance from a cold
// copy and a cold read of one swath's bytes (cold.h).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "api/api_internal.h"
#include "cold.h"
#include "pass/pass.h"
#include "platform/platform.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t COLORS = 4;

// 1.6 m at the caller's XDPI.
uint32_t WidthPixels(uint32_t xdpi) { return uint32_t(1600.0 / 25.4 * xdpi); }

// Plans the job as StartPrint does once the board has accepted it; fills
// every strip-ring row with random bytes.
bool StartBenchJob(uint32_t xdpi, uint32_t ydpi) {
  JobProp job{};
  job.XDPI = xdpi;
  job.YDPI = ydpi;
  job.Width = WidthPixels(xdpi);
  job.BytesPerLine = (job.Width + 3) / 4;
  job.Height = 1u << 30;
  job.Colors = COLORS;
  UI_CurSetting = UISetupPara{};
  UI_CurSetting.VERSION = 400;
  UI_CurSetting.Dir = UI_Value_BIDIR;
  UI_CurSetting.PrintSpeed = UI_Value_HIGH_SPEED;
  UI_CurSetting.chantable[0] = 1;  // soften mode 1
  UI_CurSetting.vertch3 = 4800;
  for (HeadBlock& h : UI_CurSetting.head) {
    h.ingroup = 10;
    h.outgroup = 30;
  }
  gIntake.SrcXDPI = xdpi;
  if (CheckJobLimits(&job, &UI_CurSetting) != JOB_LIMIT_OK || !PrepareJob(&job)) return false;
  ResetLink();
  SelectPassNum(&UI_CurSetting);
  PlanPrintJob();
  gJobActive.store(1);
  std::mt19937_64 rng(7);
  const size_t ring = size_t(gLinesPerStrip) * gJobProp.BytesPerLine;
  for (uint32_t c = 0; c < COLORS; ++c)
    for (size_t i = 0; i + 8 <= ring; i += 8) {
      const uint64_t v = rng();
      std::memcpy(pSrc[c] + i, &v, 8);
    }
  return true;
}

void StopBenchJob() {
  gJobActive.store(0);
  ResetSwathState();
  FreeJobBuffer();
  ResetIntakeState();
}

// One pass's worth of lines joins the line table, as PrintALine leaves it.
void CollectPass() {
  for (uint32_t i = 0; i < gPassInfo.LinesPerPass; ++i) {
    AddLineTable(gLineInPtr);
    gLineInPtr = gLineInPtr + 1 == gLinesPerStrip ? 0 : gLineInPtr + 1;
  }
}

// The consumer: sends (here: frees) whatever is ready. -> bytes taken
uint64_t DrainQueue() {
  uint64_t bytes = 0;
  while (SwathSlot* s = GetReadySwath()) {
    bytes += s->Len;
    FreeSwath(s);
  }
  return bytes;
}

void Pipeline(benchmark::State& state, uint32_t xdpi) {
  if (!StartBenchJob(xdpi, 720)) {
    state.SkipWithError("job set-up failed");
    return;
  }
  uint64_t bytes = 0, swaths = 0;
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    CollectPass();
    if (!RunPipelineStep()) {
      state.SkipWithError("no queue slot");
      break;
    }
    const uint64_t b = DrainQueue();
    bytes += b;
    swaths += b != 0;
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["swath_bytes"] = swaths ? double(bytes) / double(swaths) : 0;
  state.counters["passbuf_bytes"] = double(360) * FormatInfo.bytesperline * COLORS;
  // Per pipeline step, beside the mean swath it puts out.
  if (state.iterations() > 0) {
    kvbench::ReportCold(state, size_t(bytes / state.iterations()), timer.PerIteration(state));
  }
  StopBenchJob();
}

// memcpy of one swath's bytes: the mean slot length of a few pipeline passes.
void Memcpy(benchmark::State& state, uint32_t xdpi) {
  if (!StartBenchJob(xdpi, 720)) {
    state.SkipWithError("job set-up failed");
    return;
  }
  uint64_t bytes = 0, swaths = 0;
  for (int i = 0; i < 8; ++i) {
    CollectPass();
    RunPipelineStep();
    const uint64_t b = DrainQueue();
    bytes += b;
    swaths += b != 0;
  }
  const size_t len = swaths ? size_t(bytes / swaths) : 0;
  std::vector<uint8_t> src(len, 0x5A), dst(len);
  StopBenchJob();
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), len);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(len));
  kvbench::ReportCold(state, len, timer.PerIteration(state));
  state.counters["swath_bytes"] = double(len);
}

void BM_Pipeline_True2Pass_360x720(benchmark::State& s) { Pipeline(s, 360); }
void BM_PipelineMemcpy_True2Pass_360x720(benchmark::State& s) { Memcpy(s, 360); }
void BM_Pipeline_HighSpeed_720x720(benchmark::State& s) { Pipeline(s, 720); }
void BM_PipelineMemcpy_HighSpeed_720x720(benchmark::State& s) { Memcpy(s, 720); }

BENCHMARK(BM_Pipeline_True2Pass_360x720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineMemcpy_True2Pass_360x720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline_HighSpeed_720x720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineMemcpy_HighSpeed_720x720)->Unit(benchmark::kMillisecond);

}  // namespace
