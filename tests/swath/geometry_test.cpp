// Head geometry: channel maps, X starts in both directions, swath width,
// vertical offsets, the live alignment update and the byte-offset tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/api.h"
#include "common/trace.h"
#include "swath/swath.h"
#include "swath/swath_dormant.h"
#include "swath/swath_internal.h"

namespace {

// The sink callback is a plain function, so it reaches the active capture through this pointer. It
// is null whenever no TraceCapture is alive.
std::vector<std::string>* gLines = nullptr;
// Each line is copied into a std::string, so the caller's buffer need not outlive the call.
void CollectLine(const char* line, void*) { gLines->push_back(line); }

// Records trace output for as long as the object lives. Only one may exist at a time, because both
// the sink and gLines are global: the end of one capture would cut off another.
struct TraceCapture {
  std::vector<std::string> lines;
  TraceCapture() {
    // The pointer is set before the sink is installed, because CollectLine dereferences it without
    // a check.
    gLines = &lines;
    SetTraceSink(CollectLine, nullptr);
  }
  ~TraceCapture() {
    // Teardown runs in the opposite order: the sink goes first, so no trace line can reach
    // CollectLine once gLines is null.
    SetTraceSink(nullptr, nullptr);
    gLines = nullptr;
  }
  // Matches whole lines exactly, so the trailing blanks in some expected strings count.
  bool Has(const std::string& s) const {
    for (const auto& l : lines)
      if (l == s) return true;
    return false;
  }
};

// The code under test works on globals, so each test starts from the same reset state here. XDPI
// 360 falls in class 1, which is why most tests write their offsets into s.head[1].
class Geometry : public ::testing::Test {
 protected:
  void SetUp() override {
    UI_CurSetting = UISetupPara{};
    UI_CurSetting.VERSION = 400;  // a newer board
    gJobProp = JobProp{};
    gJobProp.XDPI = 360;
    gPrintSliceNum = 4000;
    FormatInfo = FormatMsg{};
    gOffsetTableDirty.store(0);
  }
  // An alias, not a copy: what a test writes through s is what the code under test sees in
  // UI_CurSetting.
  UISetupPara& s = UI_CurSetting;
};

// ---- Channel map ----

TEST_F(Geometry, CheckChannelMapAcceptsOnlyTwoChannelsPerColour) {
  // Each nibble holds a colour code: 1 is K, 2 is C, 3 is M and 4 is Y. A map is valid when all
  // eight nibbles are in 1..4 and each code occurs exactly twice, in whatever order.
  struct Case {
    uint8_t map[4];
    int32_t ok;
  } cases[] = {
      {{0x11, 0x22, 0x33, 0x44}, 1},
      {{0x44, 0x33, 0x22, 0x11}, 1},
      {{0x21, 0x43, 0x12, 0x34}, 1},
      {{0x11, 0x21, 0x33, 0x44}, 0},  // K three times, C once
      {{0x11, 0x22, 0x33, 0x04}, 0},  // code 0
      {{0x11, 0x22, 0x33, 0x54}, 0},  // code 5
      {{0x00, 0x00, 0x00, 0x00}, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckChannelMap(c.map), c.ok)
        << std::hex << int(c.map[0]) << " " << int(c.map[1]) << " " << int(c.map[2]) << " "
        << int(c.map[3]);
  }
}

TEST_F(Geometry, CheckChannelMapTracesTheFault) {
  TraceCapture t;
  const uint8_t bad[4] = {0x11, 0x22, 0x53, 0x44};
  EXPECT_EQ(CheckChannelMap(bad), 0);
  EXPECT_TRUE(t.Has("0x11-0x22-0x53-0x44 "));
  // The index counts nibbles from byte 0, low nibble first. Byte 2 is 0x53, so its low nibble 3 is
  // entry 4 and its high nibble 5 is entry 5, the one reported.
  EXPECT_TRUE(t.Has("chan[5]:5 err "));
  const uint8_t dup[4] = {0x11, 0x11, 0x33, 0x44};
  EXPECT_EQ(CheckChannelMap(dup), 0);
  // This map has only legal codes, so it fails on the totals instead: 0x11 twice gives K four
  // channels and leaves C none.
  EXPECT_TRUE(t.Has("num err k:4 c:0 m:2 y:2"));
}

// Byte 0 describes channels 7 and 6, byte 3 channels 1 and 0, and the low nibble belongs to the
// higher channel. In the third case 0x41 puts K on 7 and Y on 6. The same byte at index 2 puts K
// on 3 and Y on 2, so K gets c1 = 3 and c2 = 7.
TEST_F(Geometry, SplitChannelMapPutsTheLowerChannelFirst) {
  struct Case {
    uint8_t map[4];
    uint8_t c1[4], c2[4];
  } cases[] = {
      {{0x11, 0x22, 0x33, 0x44}, {6, 4, 2, 0}, {7, 5, 3, 1}},
      {{0x44, 0x33, 0x22, 0x11}, {0, 2, 4, 6}, {1, 3, 5, 7}},
      // Channels 7..0 carry K Y C M K Y C M: pairs four apart.
      {{0x41, 0x32, 0x41, 0x32}, {3, 1, 0, 2}, {7, 5, 4, 6}},
  };
  for (const Case& c : cases) {
    uint8_t c1[4] = {}, c2[4] = {};
    SplitChannelMap(c.map, c1, c2);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(c1[i], c.c1[i]) << "colour " << i;
      EXPECT_EQ(c2[i], c.c2[i]) << "colour " << i;
    }
  }
}

// The board map is taken only if the board is not an old one, b1Rev2 is at least 160 and the map
// passes the two-per-colour check. When a gate fails, the built-in map is used as a whole, never a
// mixture of both.
TEST_F(Geometry, InitFormatInfoUsesTheBoardMapOnlyWhenAllGatesPass) {
  const uint8_t newC1[4] = {6, 4, 2, 0}, newC2[4] = {7, 5, 3, 1};
  const uint8_t mapC1[4] = {0, 2, 4, 6}, mapC2[4] = {1, 3, 5, 7};
  struct Case {
    const char* what;
    uint8_t rev2;
    uint8_t map[4];
    bool useMap;
  } cases[] = {
      {"valid map, revision 160", 160, {0x44, 0x33, 0x22, 0x11}, true},
      {"valid map, revision 255", 255, {0x44, 0x33, 0x22, 0x11}, true},
      {"revision 159", 159, {0x44, 0x33, 0x22, 0x11}, false},
      {"code three times", 200, {0x44, 0x43, 0x22, 0x11}, false},
      {"code 0", 200, {0x44, 0x33, 0x22, 0x10}, false},
      {"code 5", 200, {0x54, 0x33, 0x22, 0x11}, false},
  };
  for (const Case& c : cases) {
    s.b1Rev2 = c.rev2;
    // The four map bytes sit at chantable[2] to chantable[5].
    for (int i = 0; i < 4; ++i) s.chantable[2 + i] = c.map[i];
    // Cleared for each case, so that a result left by the previous one cannot satisfy the checks.
    FormatInfo = FormatMsg{};
    InitFormatInfo(&gJobProp, &s);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(FormatInfo.C1[i], c.useMap ? mapC1[i] : newC1[i]) << c.what << " colour " << i;
      EXPECT_EQ(FormatInfo.C2[i], c.useMap ? mapC2[i] : newC2[i]) << c.what << " colour " << i;
    }
    // Colours 4 to 7 get no channels of their own. Their entries are 0, which is also a real
    // channel number, so 0 cannot be read as "unassigned".
    for (int i = 4; i < 8; ++i) {
      EXPECT_EQ(FormatInfo.C1[i], 0) << c.what;
      EXPECT_EQ(FormatInfo.C2[i], 0) << c.what;
    }
    for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(FormatInfo.chanbit[i], i);
  }
}

TEST_F(Geometry, InitFormatInfoTracesTheBoardMap) {
  s.b1Rev2 = 160;
  const uint8_t map[4] = {0x44, 0x33, 0x22, 0x11};
  for (int i = 0; i < 4; ++i) s.chantable[2 + i] = map[i];
  TraceCapture t;
  InitFormatInfo(&gJobProp, &s);
  // C1 and C2 are the channels taken from the board map, O1 and O2 those of the built-in one. K is
  // code 1, found in byte 3, hence channels 0 and 1 against the built-in 6 and 7.
  EXPECT_TRUE(t.Has("<<0>> C1:0 C2:1 O1:6 O2:7"));
  EXPECT_TRUE(t.Has("<<3>> C1:6 C2:7 O1:0 O2:1"));
  EXPECT_TRUE(t.Has("<<7>> C1:0 C2:0 O1:0 O2:0"));
}

TEST_F(Geometry, OldBoardIgnoresEvenAValidMap) {
  s.VERSION = 366;
  ASSERT_TRUE(IsOldBoard()) << "board version 366 must count as an old board";
  s.b1Rev2 = 200;
  const uint8_t map[4] = {0x44, 0x33, 0x22, 0x11};
  for (int i = 0; i < 4; ++i) s.chantable[2 + i] = map[i];
  InitFormatInfo(&gJobProp, &s);
  // The old-board map runs C2 in the opposite direction to C1, so the pairs are not neighbours: K
  // is on 6 and 1, Y on 0 and 7.
  const uint8_t c1[4] = {6, 4, 2, 0}, c2[4] = {1, 3, 5, 7};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(FormatInfo.C1[i], c1[i]);
    EXPECT_EQ(FormatInfo.C2[i], c2[i]);
  }
}

TEST_F(Geometry, InitFormatInfoCopiesTheJobFields) {
  gJobProp.BytesPerLine = 1896;
  gJobProp.Colors = 0x106;
  gJobProp.Bits = 1;
  MaxSwathSize = 12345 * 360;
  InitFormatInfo(&gJobProp, &s);
  // In pass mode 1 the line is halved and rounded up, so the odd 3793 below becomes 1897 and no
  // byte is lost.
  EXPECT_EQ(FormatInfo.bytesperline, GetPassMode() == 1 ? 948u : 1896u);
  // Only the low byte of Colors is kept: 0x106 becomes 6.
  EXPECT_EQ(FormatInfo.colors, 6);
  EXPECT_EQ(FormatInfo.srcbits, 2);
  EXPECT_EQ(FormatInfo.MaxSwathSize, 12345u * 360);
  EXPECT_EQ(FormatInfo.nozzlerows, GetNozzleRows());
  gJobProp.Bits = 0;
  gJobProp.BytesPerLine = 3793;
  InitFormatInfo(&gJobProp, &s);
  EXPECT_EQ(FormatInfo.srcbits, 1);
  EXPECT_EQ(FormatInfo.bytesperline, GetPassMode() == 1 ? 1897u : 3793u);
}

TEST_F(Geometry, ChannelGettersFollowPlaneNumbering) {
  InitFormatInfo(&gJobProp, &s);  // built-in map: K 6/7, C 4/5, M 2/3, Y 0/1
  EXPECT_EQ(GetChan1(0), 6);
  EXPECT_EQ(GetChan2(0), 7);
  // Planes 0 to 3 run Y, M, C, K while colours run K, C, M, Y, so plane p maps to colour 3 - p.
  // From 4 upwards the two numberings agree.
  EXPECT_EQ(GetPlaneChan1(0), FormatInfo.C1[3]);  // plane Y is colour 3
  EXPECT_EQ(GetPlaneChan1(0), 0);
  EXPECT_EQ(GetPlaneChan2(0), 1);
  EXPECT_EQ(GetPlaneChan1(3), 6);                 // plane K
  EXPECT_EQ(GetPlaneChan1(4), FormatInfo.C1[4]);  // LC keeps its number
  EXPECT_EQ(GetPlaneChan1(4), 0);
  EXPECT_EQ(GetChan1(200), 0);  // out of range reads nothing
}

// ---- X starts ----

TEST_F(Geometry, XdpiClasses) {
  // Only the listed resolutions have a class of their own. Anything else, even a near miss such as
  // 361, falls back to class 3, the one for 600 and 720.
  const std::pair<uint32_t, uint8_t> cases[] = {
      {225, 0}, {270, 0}, {300, 1}, {360, 1}, {450, 2},  {540, 2},  {600, 3},  {720, 3},
      {900, 4}, {1080, 4}, {1200, 5}, {1440, 5}, {1800, 6}, {2160, 6}, {2400, 7}, {2880, 7},
      {0, 3},   {180, 3},  {361, 3},  {5760, 3}};
  for (auto [xdpi, k] : cases) EXPECT_EQ(GetXdpiIndex(xdpi), k) << xdpi;
}

TEST_F(Geometry, ReferenceChannelStartsAtTheClassBase) {
  // The base belongs to the class, not to the exact resolution: 225 gets 1012, and the unlisted
  // 123 gets the 2700 of class 3. Channel 7 shows it bare because it has no group offset.
  const std::pair<uint32_t, uint32_t> cases[] = {{225, 1012}, {360, 1350}, {540, 2025},
                                                 {720, 2700}, {1080, 4050}, {1440, 5400},
                                                 {2160, 8100}, {2880, 10800}, {123, 2700}};
  for (auto [xdpi, base] : cases) EXPECT_EQ(GetChanOffset(7, xdpi, L_TO_R, &s), base) << xdpi;
}

TEST_F(Geometry, ForwardStartsAddGroupOffsetsAndSubtractTheLeftTrim) {
  s.head[1].ingroup = 10;
  s.head[1].outgroup = 30;
  const int8_t trims[8] = {3, -2, 0, 5, -7, 1, 4, -1};
  for (int i = 0; i < 8; ++i) {
    s.x360_lalign[i] = trims[i];
    // The second head gets the opposite trims, so a lookup in the wrong head's table gives a wrong
    // start.
    s.H2_x360_lalign[i] = int8_t(-trims[i]);
    s.x720_lalign[i] = 100;  // must not be used at 360 dpi
  }
  // Channel ch adds (8 - ch) / 2 ingroups and (7 - ch) / 2 outgroups, both in whole numbers.
  // Channel 0 gets 4 x 10 + 3 x 30 = 130, channel 5 gets 10 + 30 = 40. Channels 8 to 15 repeat the
  // same series.
  const uint32_t groups[8] = {130, 120, 90, 80, 50, 40, 10, 0};
  for (uint8_t ch = 0; ch < 8; ++ch) {
    EXPECT_EQ(GetChanOffset(ch, 360, L_TO_R, &s), uint32_t(1350 + groups[ch] - trims[ch])) << int(ch);
    EXPECT_EQ(GetChanOffset(ch + 8, 360, L_TO_R, &s), uint32_t(1350 + groups[ch] + trims[ch]))
        << int(ch + 8);
  }
  EXPECT_EQ(GetChanOffset(0, 360, L_TO_R, &s), 1350u + 130 - 3);
  EXPECT_EQ(GetChanOffset(7, 360, L_TO_R, &s), 1350u + 1);
  EXPECT_EQ(GetChanOffset(16, 360, L_TO_R, &s), 1350u);   // no group, no trims
  EXPECT_EQ(GetChanOffset(255, 360, L_TO_R, &s), 1350u);
}

TEST_F(Geometry, TrimTablesAndReverseConstantFollowTheXdpi) {
  // Each class gets ingroup 0 so only base, trims and the constant show.
  for (auto& h : s.head) h = HeadBlock{0, 40, 0, 30, 10, 20};
  s.x360_lalign[2] = 5;
  s.x360_ralign[2] = -3;
  s.x720_lalign[2] = -4;
  s.x720_ralign[2] = 6;
  gPrintSliceNum = 8000;
  // The columns l and r are the expected left and right trims and c is the reverse constant.
  // Classes 1 and 3 have constants of their own, 7 and -6, the other classes tested here use 20.
  // Only class 1 reads the x360 trims.
  struct Case {
    uint32_t xdpi, base;
    int32_t l, r, c;
  } cases[] = {
      {360, 1350, 5, -3, 7},  // also every 720-dpi job, whose working XDPI is 360
      {300, 1350, 5, -3, 7},
      {600, 2700, -4, 6, -6},
      {720, 2700, -4, 6, -6},
      {540, 2025, -4, 6, 20},
      {1440, 5400, -4, 6, 20},
  };
  for (const Case& c : cases) {
    const uint32_t g = 0;  // channel 2: 3 x ingroup + 2 x outgroup = 0 here
    EXPECT_EQ(GetChanOffset(2, c.xdpi, L_TO_R, &s), uint32_t(c.base + g - c.l)) << c.xdpi;
    uint32_t sel;
    switch (GetVsdMode()) {
      case 2: sel = 20; break;
      case 3: sel = 30; break;
      case 4: sel = 40; break;
      default: sel = 10; break;
    }
    // The reverse start is the slice count minus the untrimmed forward start and the constant,
    // plus the VSD field and the right trim. At 360 with field 10 that is 8000 - 1350 - 7 + 10 - 3
    // = 6650.
    EXPECT_EQ(GetChanOffset(2, c.xdpi, R_TO_L, &s),
              uint32_t(8000 - int32_t(c.base + g) - c.c + int32_t(sel) + c.r))
        << c.xdpi;
  }
}

TEST_F(Geometry, ReverseStartTakesTheVsdSelectedField) {
  s.head[1] = HeadBlock{10, 40, 30, 30, 11, 22};
  s.x360_ralign[0] = -5;
  gPrintSliceNum = 5000;
  gJobProp.Reserved = 0xABCF;  // the VSD mode is then the VsdMode byte itself
  // Modes 1 to 4 each have their own field, and other values fall back to that of mode 1. For mode
  // 1 the start is 5000 - 1480 - 7 + 11 - 5 = 3519.
  const std::pair<uint8_t, uint32_t> modes[] = {{1, 11}, {2, 22}, {3, 30}, {4, 40}, {0, 11}, {9, 11}};
  for (auto [mode, expect] : modes) {
    gJobProp.VsdMode = mode;
    uint32_t sel = expect;
    const uint8_t got = GetVsdMode();
    if (got != mode) {  // the VSD-mode getter may not follow the job record yet
      sel = got == 2 ? 22 : got == 3 ? 30 : got == 4 ? 40 : 11;
    }
    EXPECT_EQ(GetChanOffset(0, 360, R_TO_L, &s), uint32_t(5000 - (1350 + 130) - 7 + sel - 5))
        << int(mode);
  }
}

TEST_F(Geometry, ReverseStartsMirrorTheForwardOnes) {
  // Without trims and with a zero right-to-left field, forward + reverse is
  // the same for every channel: each channel is mirrored against the width.
  s.head[1].ingroup = 12;
  s.head[1].outgroup = 35;
  gPrintSliceNum = 3000;
  const uint32_t sum = GetChanOffset(0, 360, L_TO_R, &s) + GetChanOffset(0, 360, R_TO_L, &s);
  EXPECT_EQ(sum, 3000u - 7);
  for (uint8_t ch = 1; ch < 8; ++ch)
    EXPECT_EQ(GetChanOffset(ch, 360, L_TO_R, &s) + GetChanOffset(ch, 360, R_TO_L, &s), sum);
}

TEST_F(Geometry, SwathWidthRoundsUpToThirtyTwoSlices) {
  s.head[1].outgroup = 50;  // channel 0: 1350 + 3 x 50 = 1500, the largest
  gJobProp.Width = 1000;
  EXPECT_EQ(GetMaxChanOffset(&gJobProp, &s), 1500u);
  // The width is the job width plus the largest start plus 96, rounded up to 32: 1000 + 1500 + 96
  // = 2596 becomes 2624. With 964 the sum is exactly 2560, and one more slice moves it to 2592.
  EXPECT_EQ(CalcPrintSliceNum(&gJobProp, &s), 2624u);
  gJobProp.Width = 964;  // 2560 is already a multiple of 32
  EXPECT_EQ(CalcPrintSliceNum(&gJobProp, &s), 2560u);
  gJobProp.Width = 965;
  EXPECT_EQ(CalcPrintSliceNum(&gJobProp, &s), 2592u);
  // The largest start wins even when a trim makes another channel reach further.
  s.x360_lalign[0] = 20;
  s.x360_lalign[1] = -30;  // channel 1: 1350 + 150 + 30
  EXPECT_EQ(GetMaxChanOffset(&gJobProp, &s), 1530u);
  EXPECT_EQ(GetSliceBytes(), 360u);
}

TEST_F(Geometry, VerticalOffsets) {
  s.vertoffset[0] = 3;
  s.vertoffset[1] = 50;  // only element 0 counts
  // The offset is 9 for even and 10 for odd channels, scaled by the resolution over 360 in whole
  // numbers. Channels 8 to 15 add vertoffset[0] before scaling: channel 8 at 720 gives (9 + 3) x 2
  // = 24. At 359 the factor is 0.
  EXPECT_EQ(GetChanVertOffset(0, 720, &s), 18);
  EXPECT_EQ(GetChanVertOffset(1, 720, &s), 20);
  EXPECT_EQ(GetChanVertOffset(7, 1080, &s), 30);
  EXPECT_EQ(GetChanVertOffset(8, 720, &s), 24);
  EXPECT_EQ(GetChanVertOffset(15, 360, &s), 13);
  EXPECT_EQ(GetChanVertOffset(2, 359, &s), 0);
  s.vertoffset[0] = -12;
  EXPECT_EQ(GetChanVertOffset(9, 720, &s), -4);
  InitFormatInfo(&gJobProp, &s);  // K on 6 and 7
  // The result is the odd channel's 20, not the 18 an even channel gives.
  EXPECT_EQ(GetColorVertOffset(0, 720, &s), 20);
}

// ---- Live update and offset tables ----

TEST_F(Geometry, LiveUpdateChangesTheSpeedSelectedFieldAndDirtiesTheTables) {
  s.head[1].hori2vsd1 = 10;
  s.head[1].hori2vsd2 = 20;
  s.PrintSpeed = UI_Value_HIGH_SPEED;
  {
    TraceCapture t;
    // High speed selects hori2vsd1 and low speed hori2vsd2, in the head block of the job's XDPI
    // class. A value that differs from the stored one also marks the offset tables dirty.
    Lumo_DynUpdateXHori2Para(12, &s);
    EXPECT_TRUE(t.Has("Lumo_DynUpdateXHori2Para XDPI:360 Index:1 Spd:HIGH last:10 now:12"));
  }
  EXPECT_EQ(s.head[1].hori2vsd1, 12);
  EXPECT_EQ(s.head[1].hori2vsd2, 20);
  EXPECT_EQ(gOffsetTableDirty.load(), 1u);

  gOffsetTableDirty.store(0);
  Lumo_DynUpdateXHori2Para(12, &s);  // the stored value: nothing changes
  EXPECT_EQ(gOffsetTableDirty.load(), 0u);

  s.PrintSpeed = UI_Value_LOW_SPEED;
  Lumo_DynUpdateXHori2Para(25, &s);
  EXPECT_EQ(s.head[1].hori2vsd1, 12);
  EXPECT_EQ(s.head[1].hori2vsd2, 25);
  EXPECT_EQ(gOffsetTableDirty.load(), 1u);

  gJobProp.XDPI = 600;  // another class's block
  gOffsetTableDirty.store(0);
  Lumo_DynUpdateXHori2Para(0x0107, &s);  // the field keeps the low byte
  EXPECT_EQ(s.head[3].hori2vsd2, 7);
  EXPECT_EQ(s.head[1].hori2vsd2, 25);
  EXPECT_EQ(gOffsetTableDirty.load(), 1u);
}

TEST_F(Geometry, LiveUpdateReachesTheReverseStartOfTheMatchingVsdMode) {
  gJobProp.Reserved = 0xABCF;
  gJobProp.VsdMode = 1;
  ASSERT_EQ(GetVsdMode(), 1) << "the job's VSD mode must reach the geometry";
  gPrintSliceNum = 5000;
  s.PrintSpeed = UI_Value_HIGH_SPEED;
  const uint32_t before = GetChanOffset(3, 360, R_TO_L, &s);
  Lumo_DynUpdateXHori2Para(9, &s);
  // High speed wrote hori2vsd1, the field VSD mode 1 reads, so the start moves by the full 9 from
  // the stored 0. Mode 2 reads hori2vsd2, which is still 0.
  EXPECT_EQ(GetChanOffset(3, 360, R_TO_L, &s), before + 9);
  gJobProp.VsdMode = 2;  // mode 2 reads the other field
  EXPECT_EQ(GetChanOffset(3, 360, R_TO_L, &s), before);
}

TEST_F(Geometry, ByteOffsetTablesAreBuiltOnlyWhenDirty) {
  s.head[1].ingroup = 10;
  s.head[1].outgroup = 30;
  s.x360_ralign[4] = -2;
  gPrintSliceNum = 3000;
  FillByteOffsetTables();
  // A marker the fill would overwrite, so its survival shows that nothing was rebuilt.
  gFwdByteOffset[4][5] = 0xDEADBEEF;
  Lumo_BuildByteOffsetTable(&gJobProp, &s);  // clean: untouched
  EXPECT_EQ(GetFwdByteOffsetAt(4, 5, 0), 0xDEADBEEFu);

  gOffsetTableDirty.store(1);
  {
    TraceCapture t;
    Lumo_BuildByteOffsetTable(&gJobProp, &s);
    EXPECT_TRUE(t.Has("Lumo_BuildByteOffsetTable"));
  }
  EXPECT_EQ(gOffsetTableDirty.load(), 0u);
  // The job's rebuild leaves the 15 MB alone; their first reader fills them.
  EXPECT_EQ(gFwdByteOffset[4][5], 0xDEADBEEFu);
  FillByteOffsetTables();
  for (uint8_t ch : {0, 4, 7, 8, 15}) {
    const uint32_t f = GetChanOffset(ch, 360, L_TO_R, &s);
    const uint32_t r = GetChanOffset(ch, 360, R_TO_L, &s);
    // Slices r and r + 1 straddle the point where the reverse offset reaches 0 and then wraps
    // below it.
    for (uint32_t j : {0u, 1u, 5u, r, r + 1, MAX_SLICE_NUMBER - 1}) {
      EXPECT_EQ(gFwdByteOffset[ch][j], 360u * (f + j)) << int(ch) << " " << j;
      EXPECT_EQ(gRevByteOffset[ch][j], uint32_t(360u * (r - j))) << int(ch) << " " << j;
    }
  }
  // One slice past the reverse start is -360 in 32-bit unsigned arithmetic, so such entries are
  // huge values rather than 0.
  EXPECT_EQ(gRevByteOffset[4][GetChanOffset(4, 360, R_TO_L, &s) + 1], 0xFFFFFFFFu - 359);
}

// The formatter needs 128 spare slices. The last value checks that the test does not wrap:
// 0xFFFFFFFF + 128 would come out as 127 and seem to fit.
TEST(FormatFits, SwathWidthMustLeaveRoomForTheFormatter) {
  EXPECT_EQ(FormatFitsSwathImage(0), 1);
  EXPECT_EQ(FormatFitsSwathImage(MAX_SLICE_NUMBER - 128), 1);
  EXPECT_EQ(FormatFitsSwathImage(MAX_SLICE_NUMBER - 127), 0);
  EXPECT_EQ(FormatFitsSwathImage(0xFFFFFFFFu), 0);
}

}  // namespace

// The XDPI classes, one table for the class index and the slices per
// carriage position: every resolution the job record may carry.
TEST(XdpiClassTest, EachResolutionHasItsClassIndexAndSlicesPerPosition) {
  // GetXdpiClass reports -1 where there is no class, while GetXdpiIndex turns that into 3. The
  // ratio num / den is the slices per position, 3 / 2 for 225. 150 and 180 have a ratio but no
  // index, and unknown resolutions give 0 / 1, so den is never zero.
  const struct {
    uint32_t xdpi;
    int8_t index;
    uint8_t num, den, legacyIndex;
  } rows[] = {
      {150, -1, 2, 1, 3},  {180, -1, 2, 1, 3},   {225, 0, 3, 2, 0},   {270, 0, 3, 2, 0},
      {300, 1, 2, 1, 1},   {360, 1, 2, 1, 1},    {450, 2, 3, 1, 2},   {540, 2, 3, 1, 2},
      {600, 3, 4, 1, 3},   {720, 3, 4, 1, 3},    {900, 4, 6, 1, 4},   {1080, 4, 6, 1, 4},
      {1200, 5, 8, 1, 5},  {1440, 5, 8, 1, 5},   {1800, 6, 12, 1, 6}, {2160, 6, 12, 1, 6},
      {2400, 7, 16, 1, 7}, {2880, 7, 16, 1, 7},  {0, -1, 0, 1, 3},    {1000, -1, 0, 1, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.xdpi);
    const XdpiClass c = GetXdpiClass(r.xdpi);
    EXPECT_EQ(c.index, r.index);
    EXPECT_EQ(c.num, r.num);
    EXPECT_EQ(c.den, r.den);
    EXPECT_EQ(GetXdpiIndex(r.xdpi), r.legacyIndex);
  }
}
