// Board replies: what each reply does to the link flags, and the read-back
// of the board's settings in the older and the newer layout.
#include <cstddef>

#include "protocol_test_support.h"

namespace {

// Builds board replies byte by byte, passes them to DispatchBoardReply and checks what it changed
// in gNetLink and UI_CurSetting. A reply has its command code in byte 0 and its status in byte 2,
// and chained setters fill the other fields a case needs. The flag tests set AwaitCode first,
// since ReplyOK or ReplyFail is set only for the awaited code, then compare all four flags at
// once. The read-back tests send a job create reply and look at the settings; the newer layout
// needs both a non-zero byte 1 and version 333 or higher.
struct Reply {
  // Starts as zeros, so a field that a case does not set reaches the dispatcher as 0.
  std::array<uint8_t, 256> b{};
  Reply(uint8_t code, uint8_t status) {
    b[0] = code;
    b[2] = status;
  }
  // Setters run in call order and a later one overwrites an earlier one, so a test can fill the
  // buffer with a pattern and then correct single bytes.
  Reply& U8(int at, uint8_t v) {
    b[at] = v;
    return *this;
  }
  Reply& U16(int at, uint16_t v) {
    PutLE16(b.data() + at, v);
    return *this;
  }
  // The version is little-endian: 400 is 0x0190, so byte 84 gets 0x90 and byte 85 gets 0x01.
  Reply& Version(uint16_t v) { return U8(84, uint8_t(v)).U8(85, uint8_t(v >> 8)); }
  Reply& Newer() { return U8(1, 1); }  // firmware layout word non-zero
};

// The default length covers every position these tests fill; a shorter one would make the bytes
// past it read as zero.
void Dispatch(const Reply& r, uint32_t len = 248) { DispatchBoardReply(r.b.data(), len, &gNetLink); }

// The order is the one used in the braces of the expected values: {1, 0, 1, 1} means OK, not
// failed, stopped and ended.
struct Flags {
  uint32_t ok, fail, stop, end;
  bool operator==(const Flags&) const = default;
};
Flags Now() {
  return {gNetLink.ReplyOK.load(), gNetLink.ReplyFail.load(), gNetLink.PrintStopFlag.load(),
          gNetLink.PrintEndFlag.load()};
}
// GoogleTest finds this operator through the type's namespace and prints the flags by name when a
// comparison fails.
std::ostream& operator<<(std::ostream& o, const Flags& f) {
  return o << "ok " << f.ok << " fail " << f.fail << " stop " << f.stop << " end " << f.end;
}

TEST_F(ProtocolTest, DispatchBranches) {
  constexpr uint8_t PE = NET_CMD_PRINT_END, SW = NET_CMD_SWATH_CREATE;
  // Stopping the job does not depend on what is awaited: a sequence error or a board cancel sets
  // stop and end in either case, and the awaited code only adds OK or fail. The print status at
  // byte 4 counts only when the reply status is 0. Awaited code 0x5808 still matches reply code 8,
  // because the marked high byte is left out of the comparison.
  struct Case {
    const char* name;
    Reply reply;
    uint32_t awaited;
    Flags want;
  } cases[] = {
      {"print end awaited, OK", Reply(PE, 0), PE, {1, 0, 0, 1}},
      {"print end awaited, failed", Reply(PE, 1), PE, {0, 1, 0, 0}},
      {"print end not awaited", Reply(PE, 0), SW, {0, 0, 0, 0}},
      {"swath OK", Reply(SW, 0).U16(6, SWATH_CREAT_OK), SW, {1, 0, 0, 0}},
      {"swath OK, sequence error", Reply(SW, 0).U16(6, SWATH_CREAT_SN_ERROR), SW, {1, 0, 1, 1}},
      {"sequence error, not awaited", Reply(SW, 0).U16(6, SWATH_CREAT_SN_ERROR), 2, {0, 0, 1, 1}},
      {"swath, print status cancel", Reply(SW, 0).U16(4, 1), SW, {1, 0, 1, 0}},
      {"swath, print status 4 only traces", Reply(SW, 0).U16(4, 4), SW, {1, 0, 0, 0}},
      {"swath, board cancelled", Reply(SW, 8), SW, {0, 1, 1, 1}},
      {"swath, board cancelled, not awaited", Reply(SW, 8), 2, {0, 0, 1, 1}},
      {"swath failed", Reply(SW, 2), SW, {0, 1, 0, 0}},
      {"debug, print status cancel", Reply(1, 0).U16(4, 1), 1, {1, 0, 1, 0}},
      {"debug failed, print status ignored", Reply(1, 3).U16(4, 1), 1, {0, 1, 0, 0}},
      {"print start OK", Reply(8, 0), 8, {1, 0, 0, 0}},
      {"job create failed", Reply(2, 1), 2, {0, 1, 0, 0}},
      {"update para failed", Reply(0xE0, 2), 0xE0, {0, 1, 0, 0}},
      {"awaited code matched on its low byte", Reply(8, 0), 0x5808, {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Needed for every case, because a stop flag left by the one before would make the dispatcher
    // ignore the next reply.
    ResetLinkForTest(&gNetLink);
    gNetLink.AwaitCode = c.awaited;
    Dispatch(c.reply);
    EXPECT_EQ(Now(), c.want) << c.name;
  }
  EXPECT_TRUE(cap_.boxes.empty());
  EXPECT_TRUE(cap_.HasLine("Recevice cancel \r\n"));
  EXPECT_TRUE(cap_.HasLine("Rx Unknow print status 4\n"));
  EXPECT_TRUE(cap_.HasLine("NetWork Cmd(18) reply fail!!!\r\n"));
  EXPECT_TRUE(cap_.HasLine("NetWork Swath(0) send state: SWATH_CREAT_SN_ERROR\r\n"));
  EXPECT_TRUE(cap_.HasLine("NET_CMD_JOB_CREATE reply Fail!!!!!!\r\n"));
}

TEST_F(ProtocolTest, WidthExceededShowsTipAndEndsJob) {
  gNetLink.AwaitCode = NET_CMD_SWATH_CREATE;
  // Status 6 fails the command and also stops and ends the job, with one message box for the user;
  // the cases in the table above open none.
  Dispatch(Reply(NET_CMD_SWATH_CREATE, 6));
  EXPECT_EQ(Now(), (Flags{0, 1, 1, 1}));
  ASSERT_EQ(cap_.boxes.size(), 1u);
  EXPECT_EQ(cap_.boxes[0], "Tip: Error: Exceed max printable width!");
  EXPECT_TRUE(cap_.HasLine("NET_CMD_SWATH_CREATE_OUT,print wid exceed\n"));
}

TEST_F(ProtocolTest, StoppedLinkIgnoresReplies) {
  gNetLink.PrintStopFlag = 1;
  gNetLink.AwaitCode = NET_CMD_JOB_CREATE;
  Dispatch(Reply(NET_CMD_JOB_CREATE, 0).U8(7, 11));
  EXPECT_EQ(Now(), (Flags{0, 0, 1, 0}));
  // A successful read-back sets magicU to 'U', so 0 shows that the reply was dropped before the
  // settings were touched.
  EXPECT_EQ(UI_CurSetting.magicU, 0);
  EXPECT_TRUE(cap_.HasLine("Rx quit for: pLink->PrintStopFlag == TRUE\n"));
}

// Bytes past the received length read as zero, not as an earlier reply's.
TEST_F(ProtocolTest, ShortReplyReadsZeroPastItsEnd) {
  // The buffer holds a cancel at byte 4 and a sequence error at byte 6, but the length of 3 covers
  // only code and status. Both must read as zero, or stop and end would be set.
  uint8_t buf[16] = {NET_CMD_SWATH_CREATE, 0, 0, 0, 1, 0, SWATH_CREAT_SN_ERROR, 0};
  gNetLink.AwaitCode = NET_CMD_SWATH_CREATE;
  DispatchBoardReply(buf, 3, &gNetLink);
  EXPECT_EQ(Now(), (Flags{1, 0, 0, 0}));
  DispatchBoardReply(buf, 0, &gNetLink);  // nothing received: nothing happens
  EXPECT_EQ(Now(), (Flags{1, 0, 0, 0}));
}

// The read-back and the flags are separate: an unawaited reply still updates the settings but
// confirms nothing to a sender waiting for another code.
TEST_F(ProtocolTest, JobCreateReadBackEvenWhenNotAwaited) {
  gNetLink.AwaitCode = NET_CMD_SWATH_CREATE;
  Dispatch(Reply(NET_CMD_JOB_CREATE, 0).U8(7, 11));
  EXPECT_EQ(UI_CurSetting.Dir, 11);
  EXPECT_EQ(Now(), (Flags{0, 0, 0, 0}));
  gNetLink.AwaitCode = NET_CMD_JOB_CREATE;
  Dispatch(Reply(NET_CMD_JOB_CREATE, 0).U8(7, 3));
  EXPECT_EQ(UI_CurSetting.Dir, 3);
  EXPECT_EQ(Now(), (Flags{1, 0, 0, 0}));
}

TEST_F(ProtocolTest, FailedJobCreateLeavesSettings) {
  // Failed, last job still held and an unknown status: none of them may start a read-back, even
  // with settings bytes in the reply.
  for (uint8_t st : {1, 8, 5}) {
    Dispatch(Reply(NET_CMD_JOB_CREATE, st).U8(7, 11));
    EXPECT_EQ(UI_CurSetting.magicU, 0);
  }
  EXPECT_TRUE(cap_.HasLine("NET_CMD_JOB_CREATE last job handup， canceling....\r\n"));
  EXPECT_TRUE(cap_.HasLine("NET_CMD_JOB_CREATE reply unkwnow status:5\r\n"));
}

// ---- read-back ----

TEST_F(ProtocolTest, OlderLayoutDefaultsAndDerivedBlocks) {
  UISetupPara& s = UI_CurSetting;
  s.chantable[2] = 0x42;  // newer-only fields keep what they held
  s.head[5].vsd3 = 9;
  s.x360_lalign[0] = -4;
  // The channel positions are left at zero, which makes the read-back use its defaults: 53, 180,
  // 22 and 4800.
  Dispatch(Reply(NET_CMD_JOB_CREATE, 0).U8(7, 11).U8(13, 3).U8(17, 1).U8(73, 0x52).U8(169, 6)
               .U16(80, 0x1111).U16(82, 0x2222).U16(88, 0x3333).U16(90, 0x4444).U8(92, 0x55)
               .U8(86, 0x66).Version(400));
  EXPECT_EQ(s.magicU, 'U');
  EXPECT_EQ(s.magicI, 'I');
  EXPECT_EQ(s.Pass, 1);
  EXPECT_EQ(s.Dir, 11);
  EXPECT_EQ(s.PrintSpeed, UI_Value_LOW_SPEED);
  EXPECT_EQ(s.spd, 25);
  EXPECT_EQ(s.hori1_ch1, 53);
  EXPECT_EQ(s.hori1_ch2, 180);
  EXPECT_EQ(s.Step, 4800);
  EXPECT_EQ(s.hori2_ch1, 22);
  EXPECT_EQ(s.hori2_ch0, 22);
  EXPECT_EQ(s.hori2_ch3, 22);
  for (uint16_t v : {s.vertch0, s.vertch1, s.vertch2, s.vertch3, s.vertch4, s.vertch5, s.vertch6,
                     s.vertch7})
    EXPECT_EQ(v, 4800);
  // Group values apply at 600 dpi and are scaled with integer division, then cut to 8 bits. At 225
  // dpi 53 gives 19 and 180 gives 67; at 900 dpi 180 gives 270, which is stored as 14.
  const uint32_t dpi[8] = {225, 300, 450, 600, 900, 1200, 1800, 2400};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(s.head[k].ingroup, uint8_t(53 * dpi[k] / 600)) << k;
    EXPECT_EQ(s.head[k].outgroup, uint8_t(180 * dpi[k] / 600)) << k;
    EXPECT_EQ(s.head[k].hori2vsd1, 22);
    EXPECT_EQ(s.head[k].hori2vsd2, 22);
  }
  EXPECT_EQ(s.head[7].outgroup, 208);  // 720 cut to 8 bits
  EXPECT_EQ(s.VERSION, 332);           // version 400 from the older layout is capped
  EXPECT_EQ(s.MainVersion, 0x1111);
  EXPECT_EQ(s.MainCode, 0x2222u);
  EXPECT_EQ(s.CarCode, 0x3333u);
  EXPECT_EQ(s.FPGAVersion, 0x4444);
  // Two separate bytes are joined here, byte 86 as the high half and byte 92 as the low half.
  EXPECT_EQ(s.FPGAVersionSuffix, 0x6655);
  // Byte 73 was 0x52 and only its low half is kept; the newer layout stores the byte as it comes.
  EXPECT_EQ(s.Language, 2);
  EXPECT_EQ(s.Resolution, 1);
  EXPECT_EQ(s.ColorLayer, 6);
  EXPECT_EQ(s.chantable[2], 0x42);
  EXPECT_EQ(s.head[5].vsd3, 9);
  EXPECT_EQ(s.x360_lalign[0], -4);
  EXPECT_TRUE(cap_.HasLine("OLD Driver"));
}

TEST_F(ProtocolTest, OlderLayoutTakesBoardValues) {
  // Non-zero channel values replace the defaults, and the head blocks follow them: 60 at 600 dpi
  // becomes 60 * 900 / 600 = 90 in head[4].
  Dispatch(Reply(NET_CMD_JOB_CREATE, 0).U8(13, 7).U16(26, 60).U16(28, 120).U16(34, 0x0130)
               .U16(50, 5000));
  UISetupPara& s = UI_CurSetting;
  EXPECT_EQ(s.PrintSpeed, UI_Value_HIGH_SPEED);
  EXPECT_EQ(s.hori1_ch1, 60);
  EXPECT_EQ(s.hori1_ch2, 120);
  EXPECT_EQ(s.hori2_ch3, 0x0130);
  EXPECT_EQ(s.head[4].ingroup, 90);
  EXPECT_EQ(s.head[4].hori2vsd1, 0x30);  // low byte only
  EXPECT_EQ(s.vertch6, 5000);
}

TEST_F(ProtocolTest, VersionDecidesNewerLayout) {
  struct Case {
    uint8_t b84, b85;
    uint16_t version;
    bool newer;
  } cases[] = {{76, 0x01, 332, false}, {0x4D, 0xC1, 333, true}, {0x4D, 0x01, 333, true}};
  // The layout byte is set in all three rows, so the version alone decides. 0xC1 and 0x01 in byte
  // 85 both give 333, as the top bits of that byte are not part of the version.
  for (const auto& c : cases) {
    // Without clearing, a channel table value from an earlier round could pass for one read from
    // this reply.
    std::memset(&UI_CurSetting, 0, sizeof UI_CurSetting);
    Dispatch(Reply(NET_CMD_JOB_CREATE, 0).Newer().U8(84, c.b84).U8(85, c.b85).U8(106, 0x77));
    EXPECT_EQ(UI_CurSetting.VERSION, c.version);
    EXPECT_EQ(UI_CurSetting.chantable[0], c.newer ? 0x77 : 0) << c.version;
  }
}

// Every word and byte of the newer table, each from its own reply position.
TEST_F(ProtocolTest, NewerLayoutFieldPositions) {
  struct Field {
    size_t at;  // offset in the settings record
    int from;   // reply offset
    int width;
  };
  // Positions follow no simple order, so each field is listed with its own source. BoardB120 and
  // headnum both come from byte 120.
  const Field fields[] = {
      {offsetof(UISetupPara, vertch0), 66, 2},   {offsetof(UISetupPara, vertch1), 40, 2},
      {offsetof(UISetupPara, vertch2), 36, 2},   {offsetof(UISetupPara, vertch3), 123, 2},
      {offsetof(UISetupPara, vertch4), 130, 2},  {offsetof(UISetupPara, vertch5), 132, 2},
      {offsetof(UISetupPara, vertch6), 134, 2},  {offsetof(UISetupPara, vertch7), 48, 2},
      {offsetof(UISetupPara, BoardR38), 38, 2},  {offsetof(UISetupPara, Language), 73, 1},
      {offsetof(UISetupPara, hori1_ch0), 16, 2}, {offsetof(UISetupPara, hori1_ch1), 18, 2},
      {offsetof(UISetupPara, hori1_ch2), 20, 2}, {offsetof(UISetupPara, hori1_ch3), 22, 2},
      {offsetof(UISetupPara, hori1_ch4), 24, 2}, {offsetof(UISetupPara, hori1_ch5), 30, 2},
      {offsetof(UISetupPara, hori1_ch6), 32, 2}, {offsetof(UISetupPara, hori1_ch7), 42, 2},
      {offsetof(UISetupPara, hori2_ch0), 46, 2}, {offsetof(UISetupPara, hori2_ch1), 52, 2},
      {offsetof(UISetupPara, hori2_ch2), 54, 2}, {offsetof(UISetupPara, hori2_ch3), 56, 2},
      {offsetof(UISetupPara, hori2_ch4), 60, 2}, {offsetof(UISetupPara, hori2_ch5), 64, 2},
      {offsetof(UISetupPara, hori2_ch6), 68, 2}, {offsetof(UISetupPara, hori2_ch7), 70, 2},
      {offsetof(UISetupPara, LogicTimeoutConut), 74, 2}, {offsetof(UISetupPara, u1txerr), 76, 2},
      {offsetof(UISetupPara, NetErrTimes), 78, 2},  {offsetof(UISetupPara, swathdataerr), 96, 2},
      {offsetof(UISetupPara, totalswath_hi), 98, 2}, {offsetof(UISetupPara, totalswath_lo), 100, 2},
      {offsetof(UISetupPara, headoffset2), 102, 2}, {offsetof(UISetupPara, headoffset2) + 2, 104, 2},
      {offsetof(UISetupPara, BoardR118), 118, 2}, {offsetof(UISetupPara, BoardB120), 120, 1},
      {offsetof(UISetupPara, headnum), 120, 1},   {offsetof(UISetupPara, BoardR116), 116, 2},
      {offsetof(UISetupPara, colors), 115, 1},    {offsetof(UISetupPara, d4c), 114, 1},
      {offsetof(UISetupPara, rev0), 156, 4},      {offsetof(UISetupPara, vertoffset), 160, 8},
      {offsetof(UISetupPara, chantable), 106, 8}, {offsetof(UISetupPara, BoardR44), 44, 2},
      {offsetof(UISetupPara, head[3]), 204, 6},   {offsetof(UISetupPara, head[7]), 228, 6},
      {offsetof(UISetupPara, flags), 234, 2},
  };
  Reply r(NET_CMD_JOB_CREATE, 0);
  // Multiplying by the odd number 7 gives every one of these 232 positions a different byte value,
  // so a field read from a wrong position cannot match by chance.
  for (int i = 16; i < 248; ++i) r.b[i] = uint8_t(i * 7 + 3);
  // Must come after the pattern, which would otherwise decide layout and version. Five heads keep
  // d4c from being cleared, and 0x10 in byte 158 is below the 0xA0 that brings in the alignment
  // tables.
  r.Newer().U8(84, 0x4D).U8(85, 0x01).U8(120, 5).U8(158, 0x10);  // version 333, 5 heads, no tables
  Dispatch(r);
  const uint8_t* rec = reinterpret_cast<const uint8_t*>(&UI_CurSetting);
  for (const auto& f : fields)
    for (int i = 0; i < f.width; ++i)
      EXPECT_EQ(rec[f.at + i], r.b[f.from + i]) << "record 0x" << std::hex << f.at + i;
  // The 450/540 class comes from the 600/720 class.
  EXPECT_EQ(UI_CurSetting.head[2].ingroup, uint8_t(r.b[204] * 450 / 600));
  // Byte 206 of the pattern is 165, and 165 * 450 / 600 gives 123. Only the two group values are
  // derived this way; vsd4 below still comes from the block's own position, 198 + 1.
  EXPECT_EQ(UI_CurSetting.head[2].outgroup, uint8_t(r.b[206] * 450 / 600));
  EXPECT_EQ(UI_CurSetting.head[2].vsd4, r.b[199]);
  EXPECT_EQ(UI_CurSetting.VERSION, 333);
  EXPECT_EQ(UI_CurSetting.spd, 25);
}

TEST_F(ProtocolTest, EightHeadsCarryNoD4c) {
  // With eight heads the 5 in byte 114 is stored as 0; with seven it is kept.
  for (auto [heads, d4c] : {std::pair{8, 0}, std::pair{7, 5}}) {
    Dispatch(Reply(NET_CMD_JOB_CREATE, 0).Newer().Version(400).U8(120, uint8_t(heads)).U8(114, 5));
    EXPECT_EQ(UI_CurSetting.d4c, d4c) << heads;
    EXPECT_EQ(UI_CurSetting.headnum, heads);
  }
}

TEST_F(ProtocolTest, AlignmentTablesFromRev160) {
  auto reply = [](uint8_t rev2) {
    Reply r(NET_CMD_JOB_CREATE, 0);
    // Each position again gets its own value, and many are negative as int8_t: byte 16 holds 0x90,
    // which reads as -112.
    for (int i = 16; i < 248; ++i) r.b[i] = uint8_t(0x80 + i);
    r.Newer().Version(500).U8(158, rev2);
    return r;
  };
  // The eight tables of eight entries lie one after another from x360_lalign on, so 64 bytes cover
  // them all.
  uint8_t* raw = reinterpret_cast<uint8_t*>(&UI_CurSetting) + offsetof(UISetupPara, x360_lalign);
  std::memset(raw, 0x11, 64);  // the eight tables
  // 0x9F is the last value that leaves the tables alone; 0xA0 below is the first that fills them.
  Dispatch(reply(0x9F));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(raw[i], 0x11) << i;

  const Reply r = reply(0xA0);
  Dispatch(r);
  const UISetupPara& s = UI_CurSetting;
  // Lists the reply position for each entry, since a table is pieced together from gaps between
  // other fields. In the head-block part the order is not rising: entry 5 of H2_x720_lalign comes
  // from 188, the outgroup byte of block 0, and entry 6 from 187.
  struct Table {
    const int8_t* t;
    int from[8];
  } tables[] = {
      {s.x360_lalign, {16, 17, 148, 149, 150, 151, 22, 23}},
      {s.x360_ralign, {152, 153, 52, 53, 54, 55, 154, 155}},
      {s.x720_lalign, {24, 25, 30, 31, 32, 33, 42, 43}},
      {s.x720_ralign, {60, 61, 64, 65, 68, 69, 70, 71}},
      // Second head: counter words, then head-block bytes (block k at 186 + 6k:
      // ingroup, vsd4, outgroup, vsd3, hori2vsd1, hori2vsd2).
      {s.H2_x360_lalign, {74, 75, 76, 77, 78, 79, 96, 97}},
      {s.H2_x720_lalign, {98, 99, 100, 101, 186, 188, 187, 189}},
      {s.H2_x360_ralign, {190, 191, 228, 230, 229, 231, 232, 233}},
      {s.H2_x720_ralign, {214, 215, 222, 224, 223, 225, 226, 227}},
  };
  for (const auto& t : tables)
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(t.t[i], int8_t(r.b[t.from[i]])) << "table at 0x" << std::hex
                                                << (reinterpret_cast<const uint8_t*>(t.t) -
                                                    reinterpret_cast<const uint8_t*>(&s))
                                                << " [" << i << "]";
}

TEST(BoardPara, CheckAcceptsEveryRecord) {
  // An all-zero record lacks even the 'U' and 'I' that a read-back sets, and is still accepted.
  UISetupPara s{};
  EXPECT_EQ(CheckBoardPara(&s), 1);
}

}  // namespace
