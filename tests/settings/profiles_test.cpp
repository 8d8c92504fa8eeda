// Built-in head profiles, their alignment windows, and the dormant settings
// readers (snapshot calibration push, RIP folder probe, number formatter).
#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "link/link_dormant.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "settings/settings_dormant.h"
#include "settings/settings_internal.h"
#include "support/prnlog_fixture.h"

namespace {

// Expected values are listed by channel number, while HeadProfile keeps them in other orders, so
// the test translates through horiOrder and vertOrder before comparing. Rows with eight channels
// leave hori and vert empty here; the test fills those in from the shared tables below.
struct ProfileCase {
  uint8_t chanCount;
  uint8_t color[8];
  uint16_t hori[8];   // by channel 0..7
  uint16_t hori2[8];  // by channel
  uint16_t vert[8];   // vertch0..vertch7
};

// Shared by the four eight-channel profiles. Offsets are multiples of 755 above 128, but not in
// channel order: channel 7 sits at 128, channel 6 at 883, and channel 0 only at 3148.
constexpr uint16_t kEightHori[8] = {3148, 3903, 4658, 5413, 2393, 1638, 883, 128};
constexpr uint16_t kEightVert[8] = {384, 64, 384, 64, 64, 384, 64, 384};

// The row number is the type passed to LoadHeadProfile, so rows must stay in type order.
const ProfileCase kProfiles[7] = {
    {4, {1, 2, 3, 4, 0, 0, 0, 0}, {128, 883, 1638, 2393, 0, 0, 0, 0},
     {48, 48, 48, 48, 0, 0, 0, 0}, {384, 64, 384, 64, 0, 0, 0, 0}},
    {4, {1, 2, 3, 4, 0, 0, 0, 0}, {128, 1049, 1970, 2891, 0, 0, 0, 0},
     {48, 48, 48, 48, 0, 0, 0, 0}, {388, 280, 172, 64, 0, 0, 0, 0}},
    {6, {1, 2, 3, 4, 5, 6, 0, 0}, {1638, 2393, 3148, 3903, 883, 128, 0, 0},
     {48, 48, 48, 48, 48, 48, 0, 0}, {384, 64, 384, 64, 64, 384, 0, 0}},
    {8, {1, 2, 8, 5, 4, 3, 7, 6}, {}, {48, 48, 48, 48, 48, 48, 48, 48}, {}},
    {8, {1, 2, 3, 4, 5, 6, 0, 0}, {}, {48, 48, 48, 48, 48, 48, 48, 48}, {}},
    {8, {0, 0, 0, 0, 4, 3, 2, 1}, {}, {48, 48, 48, 48, 48, 48, 48, 48}, {}},
    {8, {1, 2, 3, 4, 0, 0, 0, 0}, {}, {48, 48, 48, 48, 48, 48, 48, 48}, {}},
};

TEST(HeadProfile, EveryBuiltInProfileHoldsItsTable) {
  std::vector<uint16_t> pids;
  for (uint8_t type = 0; type < 7; ++type) {
    ProfileCase want = kProfiles[type];
    if (want.chanCount == 8) {
      std::copy(kEightHori, kEightHori + 8, want.hori);
      std::copy(kEightVert, kEightVert + 8, want.vert);
    }
    HeadProfile p;
    // The filler makes a field that LoadHeadProfile leaves unwritten fail the comparisons below,
    // where a zeroed struct could hide it.
    std::memset(&p, 0xEE, sizeof p);
    LoadHeadProfile(&p, type);
    EXPECT_EQ(gCurProfile, &p);
    EXPECT_EQ(p.metype, type);
    EXPECT_EQ(p.ChanCount, want.chanCount) << int(type);
    EXPECT_EQ(std::memcmp(p.ChanColor, want.color, 8), 0) << int(type);
    EXPECT_EQ(p.StepDef, 4000);
    EXPECT_EQ(p.HoriTol, 256);
    EXPECT_EQ(p.Hori2Tol, 48);
    EXPECT_EQ(p.VertTol, 256);
    EXPECT_EQ(p.StepTol, 800);
    // The pid values themselves are not checked, only that no two profiles share one.
    pids.push_back(p.pid);
    // Field order as the settings record keeps it: channels 1, 4, 2, 5, 3, 6, 0, 7.
    const int horiOrder[8] = {1, 4, 2, 5, 3, 6, 0, 7};
    // Vertical defaults have an order of their own. For type 0, hori entry 0 is channel 1 and must
    // be 883, while vert entry 4 is channel 3 and must be 64.
    const int vertOrder[8] = {4, 5, 1, 2, 3, 0, 6, 7};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(p.HoriDef[i], want.hori[horiOrder[i]]) << int(type) << " hori entry " << i;
      EXPECT_EQ(p.Hori2Def[i], want.hori2[horiOrder[i]]) << int(type) << " hori2 entry " << i;
      EXPECT_EQ(p.VertDef[i], want.vert[vertOrder[i]]) << int(type) << " vert entry " << i;
    }
    // Each window is centred on the channel's default.
    for (uint32_t ch = 0; ch < 8; ++ch) {
      uint32_t lo = 0, hi = 0;
      // GetAlignWindow is given no profile; it answers for the one LoadHeadProfile has just made
      // current. Indexes 0-7 are hori, 8-15 hori2, 16-23 vert and 24 the step.
      GetAlignWindow(ch, &lo, &hi);
      EXPECT_EQ(hi, want.hori[ch] + 256u);
      // The low end stops at 0 instead of wrapping below it. A default of 128 gives 0 to 384, and
      // an unused channel with default 0 gives 0 to 256.
      EXPECT_EQ(lo, want.hori[ch] > 256 ? want.hori[ch] - 256u : 0u);
      GetAlignWindow(8 + ch, &lo, &hi);
      EXPECT_EQ(hi, want.hori2[ch] + 48u);
      EXPECT_EQ(lo, 0u);  // 48 - 48 and 0 both clamp to 0
      GetAlignWindow(16 + ch, &lo, &hi);
      EXPECT_EQ(hi, want.vert[ch] + 256u);
      EXPECT_EQ(lo, want.vert[ch] > 256 ? want.vert[ch] - 256u : 0u);
    }
  }
  // Sorting brings equal pids next to each other, which adjacent_find needs to detect a duplicate.
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(std::adjacent_find(pids.begin(), pids.end()), pids.end());
}

TEST(HeadProfile, OutOfRangeTypesLoadProfileZeroAndTheSlotTailStaysOut) {
  for (uint8_t type : {uint8_t(7), uint8_t(255)}) {
    // The area is two bytes longer than the 78 bytes of profile fields. Bytes 78 and 79 must keep
    // the filler, which shows that loading writes nothing past the last field.
    alignas(HeadProfile) uint8_t area[80];
    std::memset(area, 0xEE, sizeof area);
    HeadProfile* p = reinterpret_cast<HeadProfile*>(area);
    LoadHeadProfile(p, type);
    EXPECT_EQ(p->metype, 0);
    EXPECT_EQ(p->ChanCount, 4);
    EXPECT_EQ(p->HoriDef[0], 883);
    EXPECT_EQ(area[78], 0xEE);
    EXPECT_EQ(area[79], 0xEE);
  }
  LoadDefaultHeadProfile();
  EXPECT_EQ(gCurProfile, &gHeadProfile);
  EXPECT_EQ(gHeadProfile.metype, 0);
}

TEST(HeadProfile, AlignWindowsOfProfileZero) {
  LoadDefaultHeadProfile();
  struct WindowCase {
    uint32_t index, low, high;
  };
  // Each window is default plus or minus tolerance: index 1 is 883 ± 256, index 0 is 128 ± 256
  // with the low end clamped, index 24 is 4000 ± 800, and index 16 is 384 ± 256.
  const WindowCase cases[] = {{1, 627, 1139}, {0, 0, 384}, {24, 3200, 4800}, {16, 128, 640}};
  for (const WindowCase& c : cases) {
    uint32_t lo = 1, hi = 1;
    GetAlignWindow(c.index, &lo, &hi);
    EXPECT_EQ(lo, c.low) << c.index;
    EXPECT_EQ(hi, c.high) << c.index;
  }
  // An index past the step entry leaves both outputs as the caller set them, so callers have to
  // initialise them.
  uint32_t lo = 12345, hi = 54321;
  GetAlignWindow(25, &lo, &hi);
  EXPECT_EQ(lo, 12345u);
  EXPECT_EQ(hi, 54321u);
}

TEST(HeadProfile, ChannelsAndColourNames) {
  // Even 1000 is accepted, so a result of 1 does not bound an array index.
  for (uint32_t ch : {0u, 7u, 24u, 1000u}) EXPECT_EQ(IsChanValid(ch), 1);
  // Names are padded to five characters, and a colour past the last one reads the same as colour
  // 0.
  EXPECT_STREQ(GetChanColorText(0), "NONE ");
  EXPECT_STREQ(GetChanColorText(5), "LC/C2");
  EXPECT_STREQ(GetChanColorText(8), "K2   ");
  EXPECT_STREQ(GetChanColorText(9), "NONE ");
}

TEST(HeadProfile, FillFromSettingsCopiesTheIdentityBytes) {
  UISetupPara s{};
  uint8_t* sb = reinterpret_cast<uint8_t*>(&s);
  // Multiplying by 7 gives neighbouring bytes different values, so a copy from the wrong offset is
  // noticed. Offset 0x3C, for example, holds 60 * 7 + 1 = 421, stored as 165.
  for (size_t i = 0; i < sizeof s; ++i) sb[i] = uint8_t(i * 7 + 1);
  HeadProfile p;
  std::memset(&p, 0xEE, sizeof p);
  FillProfileFromSetting(&s, &p);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(&p);
  const struct {
    int to, from;
  } copies[] = {{0, 0x3C}, {1, 0x3D}, {2, 0x3E}, {3, 0x3F}, {4, 0x03}, {5, 0x40}, {6, 0x41},
                {7, 0x42}, {16, 0x4B}, {17, 0x68}, {18, 0x69}, {19, 0x37}};
  for (auto c : copies) EXPECT_EQ(pb[c.to], sb[c.from]) << c.to;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(pb[i], 0xEE) << i;  // channel colours untouched
  for (int i = 20; i < 78; ++i) EXPECT_EQ(pb[i], 0xEE) << i;
}

TEST(FormatDecimal, SignsDigitsAndTheExtremes) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {-7, "-7"}, {7, "7"}, {10, "10"}, {INT32_MAX, "2147483647"},
               {INT32_MIN, "-2147483648"}, {-1000000000, "-1000000000"}};
  for (auto c : cases) {
    // Twelve bytes is the exact need of the longest case: "-2147483648" has 11 characters plus the
    // terminator. The 'x' filler exposes a missing terminator.
    char text[12];
    std::memset(text, 'x', sizeof text);
    FormatDecimal(text, c.value);
    EXPECT_STREQ(text, c.text);
  }
}

// Starts every test at job 12 with change number 4 and zeroed settings, so whether a file is
// pushed depends on how its two numbers compare with these.
class SaveParaTest : public PrnlogTest {
 protected:
  void SetUp() override {
    PrnlogTest::SetUp();
    MakeDir();
    gSPara = SPara{};
    gSPara.JobId = 12;
    gSPara.changeSn = 4;
    UI_CurSetting = UISetupPara{};
    // A real link gives up at once on an ended job; nothing waits here.
    gNetLink.PrintEndFlag.store(1);
  }
  void TearDown() override {
    gNetLink.PrintEndFlag.store(0);
    PrnlogTest::TearDown();
  }
  // Each vertical field gets its own value so that a mix-up shows, and fields outside the push are
  // filled too, to prove they are not copied. A smaller size cuts the file short; it must not
  // exceed sizeof(SPara), since the bytes are read from a local record.
  void WriteFile(uint16_t jobid, uint16_t changeSn, size_t size = sizeof(SPara)) {
    SPara f{};
    f.JobId = jobid;
    f.changeSn = changeSn;
    f.setting.head[1].hori2vsd1 = 31;
    f.setting.head[1].hori2vsd2 = 32;
    f.setting.head[0].hori2vsd1 = 99;
    f.setting.vertch0 = 100;
    f.setting.vertch1 = 101;
    f.setting.vertch2 = 102;
    f.setting.vertch3 = 103;
    f.setting.vertch4 = 104;
    f.setting.vertch5 = 105;
    f.setting.vertch6 = 106;
    f.setting.vertch7 = 107;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&f);
    WriteBytes(FilePath(SAVEPARA_FILE_NAME), std::vector<uint8_t>(b, b + size));
  }
};

TEST_F(SaveParaTest, ANewerFileOfThisJobIsPushedOnce) {
  WriteFile(12, 5);
  EXPECT_EQ(ReadSaveParaFile(), 1);
  EXPECT_EQ(gSPara.changeSn, 5);
  EXPECT_EQ(UI_CurSetting.head[1].hori2vsd1, 31);
  EXPECT_EQ(UI_CurSetting.head[1].hori2vsd2, 32);
  EXPECT_EQ(UI_CurSetting.vertch1, 101);
  EXPECT_EQ(UI_CurSetting.vertch2, 102);
  EXPECT_EQ(UI_CurSetting.vertch3, 103);
  EXPECT_EQ(UI_CurSetting.vertch4, 104);
  EXPECT_EQ(UI_CurSetting.vertch5, 105);
  EXPECT_EQ(UI_CurSetting.vertch0, 0);  // not part of the push
  EXPECT_EQ(UI_CurSetting.vertch6, 0);
  EXPECT_EQ(UI_CurSetting.vertch7, 0);
  EXPECT_EQ(UI_CurSetting.head[0].hori2vsd1, 0);
  // The old change number 4 in this line shows it is traced before the new one is stored.
  EXPECT_EQ(traces_.front(), "tmpSPara.JobId:12, SPara.JobId:12, tmpSPara.changeSn:5, SPara.changeSn:4");
  EXPECT_EQ(traces_.back(), "UI_CurSetting.vertch7:0");

  // Cleared so that a second push would be visible. The first read stored change number 5, so the
  // same file no longer counts as newer.
  UI_CurSetting.vertch1 = 0;
  EXPECT_EQ(ReadSaveParaFile(), 0);  // the same file again
  EXPECT_EQ(UI_CurSetting.vertch1, 0);
}

TEST_F(SaveParaTest, OtherJobsOldChangesAndMissingFilesChangeNothing) {
  EXPECT_EQ(ReadSaveParaFile(), 0);  // missing
  const struct {
    // In turn: another job despite a higher number, then for this job a zero, an equal and an
    // older change number.
    uint16_t jobid, changeSn;
  } cases[] = {{13, 9}, {12, 0}, {12, 4}, {12, 3}};
  for (auto c : cases) {
    WriteFile(c.jobid, c.changeSn);
    EXPECT_EQ(ReadSaveParaFile(), 0) << c.jobid << " " << c.changeSn;
    EXPECT_EQ(gSPara.changeSn, 4);
    EXPECT_EQ(UI_CurSetting.vertch1, 0);
  }
  // A short file reads as padded with zeros.
  WriteFile(12, 6, 8 + 0x2A);  // up to vertch1
  // Planted so that the zero padding is seen to overwrite it: a short file is still accepted and
  // pushes zeros for the fields it lacks.
  UI_CurSetting.vertch3 = 55;
  EXPECT_EQ(ReadSaveParaFile(), 1);
  EXPECT_EQ(UI_CurSetting.vertch1, 101);
  EXPECT_EQ(UI_CurSetting.vertch3, 0);
}

TEST(RipPath, ReportsAMissingLibraryOrFunctionAndCopiesTheFolder) {
  char path[RIP_TEXT_SIZE];
  char message[RIP_TEXT_SIZE];
  EXPECT_EQ(GetRipPath(path, message), 0);
  // On failure the path holds the text "NULL", not an empty string, so callers must go by the
  // return value.
  EXPECT_STREQ(path, "NULL");
  EXPECT_EQ(std::string(message), std::string("DLL ") + RIP_COMPANION_LIB + " Load fail\n");

  // This library does load, so the call gets past the first failure and reaches the
  // missing-function one.
  EXPECT_EQ(GetRipPathFrom("libc.so.6", RIP_PATH_FUNCTION, path, message), 0);
  EXPECT_STREQ(message, "function SetSwathOverlapHeight() load fail\n");
  EXPECT_STREQ(path, "NULL");

  // Any library function of the same shape stands in for the RIP's.
  EXPECT_EQ(GetRipPathFrom("libc.so.6", "gnu_get_libc_version", path, message), 1);
  EXPECT_STREQ(path, gnu_get_libc_version());
}

using RipFolderTest = PrnlogTest;

TEST_F(RipFolderTest, ModeComesFromTheModeFileBesideThePlugin) {
  MakeDir();
  // A recognisable starting mode, so the runs that must not change it can be told from one that
  // stores something.
  gDriverMode = 0x40;
  CheckRipFolder(Dir().c_str());
  EXPECT_EQ(gDriverMode, 0x40);
  EXPECT_EQ(traces_.back(), "DLL(" + Dir() + "," + RIP_PLUGIN_FILE + ")not exsit");

  WriteBytes(FilePath(RIP_PLUGIN_FILE), {0x7F});
  CheckRipFolder(Dir().c_str());  // no mode file
  EXPECT_EQ(gDriverMode, 0x40);
  WriteBytes(FilePath(RIP_MODE_FILE), {0x00, 0x05, 0x00});
  CheckRipFolder((Dir() + "/").c_str());
  EXPECT_EQ(gDriverMode, 0x40);

  // Only the first byte differs from the file ignored above: with 0xFF there, the second byte,
  // 0x05, becomes the mode.
  WriteBytes(FilePath(RIP_MODE_FILE), {0xFF, 0x05, 0x00});
  traces_.clear();
  CheckRipFolder(Dir().c_str());
  EXPECT_EQ(gDriverMode, 0x05);
  EXPECT_NE(std::find(traces_.begin(), traces_.end(), "driver mode: 0X05"), traces_.end());
  EXPECT_NE(std::find(traces_.begin(), traces_.end(), "DLLMask"), traces_.end());
  EXPECT_EQ(traces_.back(), "driver mode(setup): 0X05");
  // The mode is a global, so it is put back for the tests that follow.
  gDriverMode = 0;
}

TEST_F(RipFolderTest, WithoutTheCompanionLibraryOnlyTheJobIsTraced) {
  // The third field, 0, does not appear in the trace, which reads 2024.3.9 8:7:6 from the others.
  PlatTime t{2024, 3, 0, 9, 8, 7, 6, 0};
  PlatSetFixedTime(&t, nullptr);
  gDriverMode = 0;
  CheckRipPlugin();
  // The real clock returns before the ASSERT, which would leave the test early on failure and keep
  // the time fixed for later tests.
  PlatSetFixedTime(nullptr, nullptr);
  ASSERT_GE(traces_.size(), 1u);
  EXPECT_EQ(traces_.front(), "NewJob * 2024.3.9 8:7:6");
  EXPECT_EQ(gDriverMode, 0);
}

}  // namespace
