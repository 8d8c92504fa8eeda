// A live alignment update from the control program lands on the Tx thread
// at any moment, also between formatting a swath and fitting the window that
// swath building copies. Whole jobs through the pipeline (no connection; a
// consumer thread plays the Tx thread): every bit the formatter puts into
// the swath image must reach the board, swath for swath.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "api/api.h"
#include "common/trace.h"
#include "e2e/support/preview_rig.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

constexpr char kFormatDone[] = "Lumo_FormatProcess360 Use ticks";

struct Watch {
  std::vector<uint64_t> formatted;  // image bits of every formatted swath with ink
  uint8_t newAlign = 0;             // the right-to-left alignment the update sets
  bool injected = false;
};

uint64_t ImageBits(const uint8_t* p, size_t n) {
  uint64_t bits = 0;
  for (size_t i = 0; i < n; ++i) bits += std::popcount(p[i]);
  return bits;
}

void StoreAlign(uint8_t& field, uint8_t v) {
  std::atomic_ref<uint8_t>(field).store(v, std::memory_order_relaxed);
}

// Runs on the RIP's thread right after each swath is formatted, before its
// window is fitted: counts the image, and at the first right-to-left swath
// changes the alignment as the Tx thread's live update does (one byte
// stored; the sink must not trace, so the update routine is not called).
void AfterFormat(const char* line, void* ctx) {
  if (std::strncmp(line, kFormatDone, sizeof kFormatDone - 1) != 0) return;
  Watch* w = static_cast<Watch*>(ctx);
  const uint64_t bits = ImageBits(SwathImage, FormatInfo.MaxSwathSize);
  if (bits != 0) w->formatted.push_back(bits);
  if (w->injected || FormatInfo.dir != R_TO_L) return;
  HeadBlock& h = UI_CurSetting.head[GetXdpiIndex(gJobProp.XDPI)];
  for (uint8_t* f : {&h.vsd4, &h.vsd3, &h.hori2vsd1, &h.hori2vsd2}) StoreAlign(*f, w->newAlign);
  w->injected = true;
}

// A large right-to-left alignment moves the mirrored image well past the
// 32-position overrun, so the window must be widened by that alignment; an
// update to the other value between format and fit must not make the fit
// use the new one for the swath formatted with the old.
TEST(LiveAlignment, AnUpdateBetweenFormatAndFitLosesNoInk) {
  struct Case {
    uint8_t from, to;
  } cases[] = {{200, 0}, {0, 200}, {80, 10}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "alignment " << int(k.from) << " -> " << int(k.to));
    const Raster chart = MakeTestChart(360, 720, 720, 240, 4);
    BoardSettings board;
    board.dir = UI_Value_BIDIR;
    Watch watch;
    watch.newAlign = k.to;
    OfflineJob job = RunOfflineJob(chart, board, [&] {
      HeadBlock& h = UI_CurSetting.head[GetXdpiIndex(gJobProp.XDPI)];
      h.vsd4 = h.vsd3 = h.hori2vsd1 = h.hori2vsd2 = k.from;
      SetTraceSink(AfterFormat, &watch);
    });
    SetTraceSink(nullptr, nullptr);
    ASSERT_TRUE(job.started);
    ASSERT_TRUE(watch.injected);
    std::vector<uint64_t> sent;
    for (const StoredSwath& s : job.swaths) {
      if (s.header.len == 0) continue;
      // The slices copied; the rest up to len is padding to 320 bytes.
      const size_t bytes = size_t(CalcSwathSlices(360, s.header.pstart, s.header.pend)) * 360;
      ASSERT_LE(bytes, s.data.size());
      sent.push_back(ImageBits(s.data.data(), bytes));
    }
    ASSERT_EQ(sent.size(), watch.formatted.size());
    for (size_t i = 0; i < sent.size(); ++i)
      EXPECT_EQ(sent[i], watch.formatted[i]) << "swath " << i << " lost ink";
  }
}

}  // namespace
