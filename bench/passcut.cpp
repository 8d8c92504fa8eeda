// Pass cut throughput of both decoders on a 1.6 m wide job, in pass-buffer
// bytes per second, beside memcpy of the same bytes in the same run. That
// memcpy reads the strip ring and writes the pass buffers (about 30 MB at
// 720 dpi), much of it in cache; x_copy_cold and x_read_cold give every
// benchmark's distance from a cold copy and a cold read of the pass-buffer
// bytes (cold.h).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "api/api_internal.h"
#include "cold.h"
#include "pass/pass.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t COLORS = 4;
constexpr uint32_t ROWS = 360;

struct Job {
  std::vector<uint8_t> soften = std::vector<uint8_t>(360 * 4096);
  std::vector<uint8_t> ring[6];
  std::vector<uint8_t> pass[6];
  std::vector<uint8_t> zero;
  uint32_t bpl = 0;
};

// 1.6 m at the caller's XDPI plus the 40 mm margin, as the job set-up widens it.
uint32_t WidenedBytesPerLine(uint32_t xdpi) {
  uint32_t px = uint32_t(1600.0 / 25.4 * xdpi);
  uint32_t margin = (uint32_t(xdpi * 40 / 25.4) + 31) & ~31u;
  return ((px + margin) / 4 + 7) & ~7u;
}

void SetUp(Job& j, bool highSpeed) {
  const uint32_t N = 4, ydpi = 720;
  UI_CurSetting = UISetupPara{};
  UI_CurSetting.PrintSpeed = UI_Value_HIGH_SPEED;
  UI_CurSetting.chantable[0] = 1;
  UI_CurSetting.head[GetXdpiIndex(360)].ingroup = 10;
  UI_CurSetting.head[GetXdpiIndex(360)].outgroup = 30;
  gJobProp = JobProp{};
  gJobProp.XDPI = 360;
  gJobProp.YDPI = ydpi;
  gJobProp.BytesPerLine = WidenedBytesPerLine(highSpeed ? 720 : 360);
  gJobProp.Width = gJobProp.BytesPerLine * 4 / (highSpeed ? 2 : 1);
  gJobProp.Colors = COLORS;
  gJobProp.Pass = N;
  InitFormatInfo(&gJobProp, &UI_CurSetting);
  j.bpl = highSpeed ? (gJobProp.BytesPerLine + 1) / 2 : gJobProp.BytesPerLine;
  gPrintSliceNum = j.bpl * 4 + 4096;
  gPassInfo = PassInfo{};
  gPassInfo.PassNum = N;
  gPassInfo.passperline = highSpeed ? 1 : 2;
  gPassInfo.colors = COLORS;
  gPassInfo.PassSec = 1;
  gPassInfo.bytesperline = j.bpl;
  gPassInfo.nozzlerows = ROWS;
  gPassInfo.xdpi = 360;
  gPassInfo.Dpi = ydpi;
  gPassInfo.softenmode = GetSoftenMode(&UI_CurSetting);
  gPassInfo.passmode = highSpeed ? 1 : 2;
  gPassInfo.NozzleYDPI = 360;
  gPassInfo.softendots = Lumo_GetSoftenDots(&gJobProp, &UI_CurSetting);
  BuildSeamTable();
  BuildSoftenTable360(j.soften.data(), &gPassInfo);
  gLinesPerStrip = 360 * (ydpi / 360);
  InitLineTable(gLinesPerStrip);
  gLineTableNum = gLinesPerStrip;
  std::mt19937 rng(5);
  for (int c = 0; c < 6; ++c) {
    j.ring[c].resize(size_t(gLinesPerStrip) * gJobProp.BytesPerLine);
    for (auto& v : j.ring[c]) v = uint8_t(rng());
    j.pass[c].assign(size_t(ROWS) * j.bpl, 0);
    pSrc[c] = j.ring[c].data();
  }
  j.zero.assign(gJobProp.BytesPerLine, 0);
  ZeroLine = j.zero.data();
  gPassSeq = 0;
}

void Cut(benchmark::State& state, bool highSpeed) {
  Job j;
  SetUp(j, highSpeed);
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    gPassInfo.seqgate = 2;
    gPassInfo.blankpass = 0;
    Lumo_PassProcess(j.pass[0].data(), j.pass[1].data(), j.pass[2].data(), j.pass[3].data(),
                     j.pass[4].data(), j.pass[5].data(), j.soften.data(), &gPassInfo);
    benchmark::DoNotOptimize(j.pass[0].data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * ROWS * j.bpl * COLORS);
  state.counters["bytesperline"] = j.bpl;
  kvbench::ReportCold(state, size_t(ROWS) * j.bpl * COLORS, timer.PerIteration(state));
}

// memcpy of the same pass-buffer bytes, row by row from the strip ring.
void Copy(benchmark::State& state, bool highSpeed) {
  Job j;
  SetUp(j, highSpeed);
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    for (uint32_t c = 0; c < COLORS; ++c)
      for (uint32_t r = 0; r < ROWS; ++r)
        std::memcpy(j.pass[c].data() + size_t(r) * j.bpl,
                    j.ring[c].data() + size_t(r) * gJobProp.BytesPerLine, j.bpl);
    benchmark::DoNotOptimize(j.pass[0].data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * ROWS * j.bpl * COLORS);
  kvbench::ReportCold(state, size_t(ROWS) * j.bpl * COLORS, timer.PerIteration(state));
}

void BM_True2PassCut_360x720_N4(benchmark::State& s) { Cut(s, false); }
void BM_True2PassMemcpy_360x720_N4(benchmark::State& s) { Copy(s, false); }
void BM_HighSpeedCut_720x720_N4(benchmark::State& s) { Cut(s, true); }
void BM_HighSpeedMemcpy_720x720_N4(benchmark::State& s) { Copy(s, true); }

BENCHMARK(BM_True2PassCut_360x720_N4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_True2PassMemcpy_360x720_N4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HighSpeedCut_720x720_N4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HighSpeedMemcpy_720x720_N4)->Unit(benchmark::kMicrosecond);

}  // namespace
