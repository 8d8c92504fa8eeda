// Swath headers: the fixed fields, each mode, the version bands of the
// feed and hold-fire fields, and the hold mask of the newer firmware.
#include <map>
#include <vector>

#include "pass/pass.h"
#include "protocol_test_support.h"
#include "swath/swath.h"

namespace {

constexpr uint16_t HF = 0x08;  // SwathMode: the swath has hold-fire windows

// Slots hold an atomic state and cannot be copied: cases carry this instead.
struct SlotSpec {
  uint16_t mode;
  uint8_t dir;
  std::vector<uint16_t> holds = {};
};

void FillSlot(SwathSlot& s, const SlotSpec& spec) {
  s.Len = 0x00012340;
  s.Pstart = 0x00051234;  // only the low 16 bits go out
  s.Pend = 0x00065678;
  s.NextHeadPos = 0x00079ABC;
  s.STEP = 0xBEEF;
  s.dir = spec.dir;
  s.SwathMode = spec.mode;
  int k = 0;
  for (uint16_t h : spec.holds) {
    s.Hold[2 * k] = h;
    s.Hold[2 * k + 1] = uint16_t(h + 100);  // ends are not sent
    ++k;
  }
  s.HoldCode = spec.holds.size() ? 6 : 0;
  s.shiftdot = 0x0BB8;
}

std::array<uint8_t, 64> HeaderOf(const SwathSlot& s, uint16_t version, uint8_t spd) {
  SwathHeaderArgs a{0x01020304, 0x0A0B0C0D, 0x0000FEDC, spd, version};
  std::array<uint8_t, 64> out;
  out.fill(0xCC);
  FormatSwathHeader(&s, &a, out.data());
  return out;
}

std::array<uint8_t, 64> Header(const SlotSpec& spec, uint16_t version, uint8_t spd = 25) {
  SwathSlot s{};
  FillSlot(s, spec);
  return HeaderOf(s, version, spd);
}

TEST(SwathHeader, FixedFieldsOfEverySwath) {
  const auto h = Header(SlotSpec{0, L_TO_R}, 700, 53);
  EXPECT_EQ(GetLE16(h.data() + 0), 9);
  EXPECT_EQ(GetLE32(h.data() + 4), 0x00012340u);
  EXPECT_EQ(GetLE32(h.data() + 8), 0x0A0B0C0Du);
  EXPECT_EQ(GetLE32(h.data() + 12), 0x0000FEDCu);
  EXPECT_EQ(GetLE32(h.data() + 32), 0x0000BEEFu);
  EXPECT_EQ(GetLE16(h.data() + 36), 53 * 600);
  EXPECT_EQ(GetLE16(h.data() + 38), 0x1234);
  EXPECT_EQ(GetLE16(h.data() + 40), 0x5678);
  EXPECT_EQ(GetLE16(h.data() + 44), 0x9ABC);
  EXPECT_EQ(GetLE32(h.data() + 52), 0x01020304u);
  for (int i : {2, 3, 16, 17, 20, 27, 50, 51, 60, 63}) EXPECT_EQ(h[i], 0) << "byte " << i;
}

// Expected bytes by offset; every byte not named is 0.
struct HeaderCase {
  const char* name;
  SlotSpec slot;
  uint16_t version;
  std::map<int, uint32_t> u8, u16, u32;
};

TEST(SwathHeader, ModesAndVersionBands) {
  const SlotSpec hold{2 | HF, L_TO_R, {0x0101, 0x0202, 0x0303, 0x0404}};
  const HeaderCase cases[] = {
      {"mode 0 LtoR, feed from 670", SlotSpec{0, L_TO_R}, 670, {{29, 1}, {30, 0}, {42, 1}}, {{48, 0x0BB8}}, {}},
      {"mode 0 RtoL, 669 leaves 48", SlotSpec{0, R_TO_L}, 669, {{29, 1}, {30, 1}, {42, 0}}, {}, {}},
      {"mode 0 at 366 carries the feed", SlotSpec{0, L_TO_R}, 366, {{29, 1}, {42, 1}}, {{48, 0x0BB8}}, {}},
      {"mode 0 at 500 leaves 48", SlotSpec{0, L_TO_R}, 500, {{29, 1}, {42, 1}}, {}, {}},
      {"mode 1", SlotSpec{1, R_TO_L}, 500, {{29, 0xBB}, {30, 1}}, {{46, 5}}, {}},
      {"mode 2 delay from speed", SlotSpec{2, L_TO_R}, 500, {{29, 0xBF}, {42, 1}}, {{46, 66666 / 25}}, {}},
      {"hold-fire at 500: windows 0..3 as positions", hold, 500,
       {{28, 0xCB}, {29, 0xCF}, {31, 0x03}, {42, 13}, {43, 0x03}},
       {{46, 5}, {48, 0x0404}},
       {{56, 0x02020101}}},
      {"hold-fire at 366: feed wins byte 48", hold, 366,
       {{28, 0xCB}, {29, 0xCF}, {31, 0x03}, {42, 13}, {43, 0x03}},
       {{46, 5}, {48, 0x0BB8}},
       {{56, 0x02020101}}},
      {"hold-fire at 669: mask, start and width", hold, 669,
       {{28, 0xCB}, {29, 0xDF}, {42, 13}, {43, 0x0F}},
       {{46, 5}},
       {{56, 0x01010101}}},
      {"hold-fire at 670 RtoL", SlotSpec{HF, R_TO_L, {0x0500, 0x0300}}, 670,
       {{28, 0xCB}, {29, 0xDF}, {30, 1}, {42, 12}, {43, 0x03}},
       {{46, 5}, {48, 0x0BB8}},
       {{56, 0x02000300}}},
  };
  for (const auto& c : cases) {
    auto h = Header(c.slot, c.version);
    std::array<uint8_t, 64> want = h;
    // Clear the fixed fields checked above, then lay the case's bytes over.
    for (int i : {28, 29, 30, 31, 42, 43, 46, 47, 48, 49, 56, 57, 58, 59}) want[i] = 0;
    for (auto [o, v] : c.u8) want[o] = uint8_t(v);
    for (auto [o, v] : c.u16) PutLE16(want.data() + o, uint16_t(v));
    for (auto [o, v] : c.u32) PutLE32(want.data() + o, v);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(h[i], want[i]) << c.name << ", byte " << i;
  }
}

TEST(SwathHeader, HoldMaskCountsWindowsNotPositions) {
  struct Case {
    std::array<uint16_t, 8> starts;
    uint8_t mask;
    uint16_t start, incwid;
  } cases[] = {
      {{0, 900, 0, 0, 400, 0, 700, 0}, 0x07, 400, 300},       // windows 1, 4, 6: not 0x52
      {{0, 0, 0, 0, 0, 0, 0, 0x0200}, 0x01, 0x0200, 0xFDFF},  // one window: 0xFFFF - start
      {{300, 300, 300, 0, 0, 0, 0, 0}, 0x07, 300, 0xFFFF - 300},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 0xFF, 1, 1},
  };
  for (const auto& c : cases) {
    SwathSlot s{};
    FillSlot(s, SlotSpec{1 | HF, L_TO_R, {}});
    for (int i = 0; i < 8; ++i) s.Hold[2 * i] = c.starts[i];
    s.HoldCode = 6;
    auto h = HeaderOf(s, 700, 25);
    EXPECT_EQ(h[43], c.mask);
    EXPECT_EQ(GetLE16(h.data() + 56), c.start);
    EXPECT_EQ(GetLE16(h.data() + 58), c.incwid);
  }
}

TEST(SwathHeader, NoSpeedGivesNoDelay) {
  auto h = Header(SlotSpec{2, L_TO_R}, 700, 0);
  EXPECT_EQ(GetLE16(h.data() + 46), 0);
}

TEST_F(ProtocolTest, BuildSwathHeaderTakesAndAdvancesSequence) {
  UI_CurSetting.spd = 40;
  UI_CurSetting.VERSION = 700;
  gNetLink.SwathSeq = 41;
  SwathSlot s{};
  FillSlot(s, SlotSpec{0, L_TO_R, {}});
  uint8_t out[64];
  BuildSwathHeader(&gNetLink, &s, out);
  EXPECT_EQ(GetLE32(out + 52), 41u);
  EXPECT_EQ(gNetLink.SwathSeq.load(), 42u);
  EXPECT_EQ(GetLE16(out + 36), 40 * 600);
  EXPECT_EQ(GetLE16(out + 48), 0x0BB8);  // the version came from the settings
  EXPECT_EQ(GetLE32(out + 8), GetSwathArea(gPassSeq.load()));
  EXPECT_EQ(GetLE32(out + 12), GetSwathLength(gPassSeq.load()) & 0xFFFFu);
}

// The Tx thread takes the job's pass count through the link record: 50
// passes of 180 rows, 7200 dots wide at 360 dpi, are 500 square inches
// (32 square decimetres) and 25 inches (6 decimetres).
TEST_F(ProtocolTest, SwathHeaderTotalsFollowThePassCountTheLinkPointsTo) {
  const uint32_t xdpi = gIntake.SrcXDPI, width = gIntake.SrcWidth;
  const uint16_t dots = gPassInfo.softendots;
  const std::atomic<uint32_t>* had = gNetLink.pPassSeq;
  gIntake.SrcXDPI = 360;
  gIntake.SrcWidth = 7200;
  gPassInfo.softendots = 180;
  std::atomic<uint32_t> passes{50};
  gNetLink.pPassSeq = &passes;
  SwathSlot s{};
  FillSlot(s, SlotSpec{0, L_TO_R, {}});
  uint8_t out[64];
  BuildSwathHeader(&gNetLink, &s, out);
  EXPECT_EQ(GetLE32(out + 8), 32u);
  EXPECT_EQ(GetLE32(out + 12), 6u);
  gNetLink.pPassSeq = nullptr;  // no pass count handed in: no totals
  BuildSwathHeader(&gNetLink, &s, out);
  EXPECT_EQ(GetLE32(out + 8), 0u);
  EXPECT_EQ(GetLE32(out + 12), 0u);
  gNetLink.pPassSeq = had;
  gIntake.SrcXDPI = xdpi;
  gIntake.SrcWidth = width;
  gPassInfo.softendots = dots;
}

}  // namespace
