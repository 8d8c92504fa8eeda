// The Tx thread's live alignment update against the RIP's thread reading the
// head block for the next swath: no data race, and every read sees either
// the old or the new value.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "api/api.h"
#include "swath/swath.h"

TEST(GeometryThreaded, LiveUpdateRacesCleanlyWithChannelStarts) {
  UI_CurSetting = UISetupPara{};
  UI_CurSetting.VERSION = 400;
  UI_CurSetting.PrintSpeed = UI_Value_HIGH_SPEED;
  UI_CurSetting.head[1].hori2vsd1 = 10;
  gJobProp = JobProp{};
  gJobProp.XDPI = 360;
  gPrintSliceNum = 5000;
  std::atomic<bool> done{false};
  std::thread tx([&] {
    for (int i = 0; i < 2000; ++i) Lumo_DynUpdateXHori2Para(uint16_t(i & 1 ? 10 : 30), &UI_CurSetting);
    done.store(true);
  });
  const uint8_t vsd = GetVsdMode();
  const bool follows = vsd != 2 && vsd != 3 && vsd != 4;  // reverse starts read hori2vsd1
  const uint32_t low = GetChanOffset(7, 360, R_TO_L, &UI_CurSetting) - (follows ? 10 : 0);
  int rounds = 0;
  while (!done.load() || rounds < 3) {
    const uint32_t off = GetChanOffset(7, 360, R_TO_L, &UI_CurSetting);
    if (follows) {
      EXPECT_TRUE(off == low + 10 || off == low + 30) << off;
    }
    if (rounds++ < 3) {
      gOffsetTableDirty.store(1);
      Lumo_BuildByteOffsetTable(&gJobProp, &UI_CurSetting);
    }
  }
  tx.join();
  EXPECT_EQ(UI_CurSetting.head[1].hori2vsd1, 10);  // the last update's value
}
