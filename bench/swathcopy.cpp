// Swath building's one bulk step, the copy of a pass's slices into its
// queue slot, beside a plain memcpy of the same bytes on the same footprint:
// one swath image copied into the three queue slots in turn, as swath
// building fills them (four 8.3 MB buffers, about the size of the last-level
// cache). A 1.6 m wide job at 360 dpi: about 22,800 slices, 8.2 MB per
// swath. Both also report their distance from a cold copy and a cold read
// of the same bytes (cold.h).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "api/api.h"
#include "cold.h"
#include "pass/pass.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

constexpr uint32_t SLICES = 23000;
constexpr uint32_t INK_END = 22800;

struct Job {
  std::vector<uint8_t> image;
  std::vector<uint8_t> slot[3];
  uint32_t bytes = 0;

  Job() {
    const size_t imageBytes = size_t(SLICES + 128) * SLICE_BYTES;
    image.resize(imageBytes);
    for (size_t i = 0; i < imageBytes; ++i) image[i] = uint8_t(i * 2654435761u >> 24);
    SwathDataSize = uint32_t(imageBytes + 4096);
    for (int i = 0; i < 3; ++i) {
      slot[i].assign(SwathDataSize, 0);
      gSwathQueue[i].ownbuf = slot[i].data();
    }
    gNetLink.pAbortFlag = &gAbortFlag;
    gNetLink.pPauseFlag = &gPauseFlag;
    QSendEnable.store(0);
    QFlush.store(0);
    InitSwathQueue();
    gJobProp.XDPI = 360;
    gPassInfo.PassNum = 4;
    gPassInfo.dots = 90;
    gPassInfo.Dpi = 720;
    UI_CurSetting.vertch3 = 4800;
    ResetSwathBuild();
    const uint32_t ps = CalcPstart(360, 0, INK_END, SLICES, L_TO_R);
    const uint32_t pe = CalcPend(360, 0, INK_END, SLICES, L_TO_R);
    bytes = CalcSwathSlices(360, ps, pe) * SLICE_BYTES;
  }
};

Job& TheJob() {
  static Job job;
  return job;
}

void BM_BuildSwath(benchmark::State& state) {
  Job& job = TheJob();
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    if (BuildSwath(job.image.data(), L_TO_R, 0, INK_END, SLICES, 2689, 2, 0, 0, 0, 0) != 1) {
      state.SkipWithError("no queue slot: job control's slot wait is not built yet");
      break;
    }
    // The Tx thread's part, inline: send nothing, free what is ready.
    while (SwathSlot* s = GetReadySwath()) FreeSwath(s);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * job.bytes);
  kvbench::ReportCold(state, job.bytes, timer.PerIteration(state));
}
BENCHMARK(BM_BuildSwath)->Unit(benchmark::kMicrosecond);

// The same bytes from the same image into `slots` queue slots in turn.
void MemcpyIntoSlots(benchmark::State& state, uint32_t slots) {
  Job& job = TheJob();
  uint32_t k = 0;
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    std::memcpy(job.slot[k].data(), job.image.data(), job.bytes);
    k = k + 1 == slots ? 0 : k + 1;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * job.bytes);
  kvbench::ReportCold(state, job.bytes, timer.PerIteration(state));
}

// Like BuildSwath's footprint: the three slots in turn.
void BM_MemcpySameFootprint(benchmark::State& state) { MemcpyIntoSlots(state, 3); }
BENCHMARK(BM_MemcpySameFootprint)->Unit(benchmark::kMicrosecond);

// The old baseline: always the same slot, 16.6 MB in all, cache-resident.
void BM_MemcpyOneSlot(benchmark::State& state) { MemcpyIntoSlots(state, 1); }
BENCHMARK(BM_MemcpyOneSlot)->Unit(benchmark::kMicrosecond);

}  // namespace
