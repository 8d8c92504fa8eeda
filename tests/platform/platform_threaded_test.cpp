#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "platform/platform.h"

namespace {

void CountBox(const char*, const char*, void* ctx) { ++*static_cast<int*>(ctx); }
void CountLine(const char*, void* ctx) { ++*static_cast<int*>(ctx); }

// The link threads poll the clock, show boxes and trace while the RIP's
// thread changes nothing but the scale; none of it may race.
TEST(PlatThreads, ClockBoxesAndTraceFromManyThreads) {
  int boxes = 0, lines = 0;
  PlatSetMessageSink(&CountBox, &boxes);
  SetTraceSink(&CountLine, &lines);
  std::atomic<bool> backwards{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      uint32_t last = PlatTickMs();
      for (int i = 0; i < 200; ++i) {
        PlatSleepMs(1);
        uint32_t now = PlatTickMs();
        if (static_cast<int32_t>(now - last) < 0) backwards = true;
        last = now;
        if (i % 50 == 0) PlatMessageBox("Tip", "poll");
        LogTrace("tick %u", now);
      }
    });
  }
  for (uint32_t scale : {10u, 100u, 1u, 1000u}) {
    PlatSetTimeScale(scale);
    PlatSleepMs(5);
  }
  for (auto& w : workers) w.join();
  PlatSetTimeScale(1);
  PlatSetMessageSink(nullptr, nullptr);
  SetTraceSink(nullptr, nullptr);
  EXPECT_FALSE(backwards);
  EXPECT_EQ(boxes, 4 * 4);
  EXPECT_EQ(lines, 4 * 200);
}

}  // namespace
