// Command packets in the pending-command slot: which bytes each code writes,
// their values, what the slot carries over from earlier builds, the job id
// and the settings snapshot written at print start.
#include <cstdio>
#include <set>

#include "api/api.h"
#include "protocol_test_support.h"
#include "swath/swath.h"

namespace {

using Bytes = std::array<uint8_t, 64>;

// Copies the 64 bytes out, because each build writes gNetCmdSlot in place and would change an
// earlier result under the test's hands.
Bytes Slot() {
  Bytes b;
  std::memcpy(b.data(), gNetCmdSlot.cmd.Bytes, 64);
  return b;
}

// Builds code twice, over a slot of all 0x00 and of all 0xFF: the bytes that
// agree are the ones the build wrote.
std::set<int> WrittenBytes(uint8_t code) {
  // A byte the build leaves alone reads 0x00 in the first copy and 0xFF in the second, so it drops
  // out; job create's byte 0 reads 2 both times and stays in. This needs builds that give the same
  // values twice, which is why the time-based fields depend on the fixed clock from SetUp.
  std::memset(gNetCmdSlot.cmd.Bytes, 0x00, 64);
  Qz_BuildNetCommand(&gNetLink, code);
  Bytes a = Slot();
  std::memset(gNetCmdSlot.cmd.Bytes, 0xFF, 64);
  Qz_BuildNetCommand(&gNetLink, code);
  Bytes b = Slot();
  std::set<int> w;
  for (int i = 0; i < 64; ++i)
    if (a[i] == b[i]) w.insert(i);
  return w;
}

std::set<int> Range(int from, int to) {  // [from, to]
  std::set<int> s;
  for (int i = from; i <= to; ++i) s.insert(i);
  return s;
}

// Parts may overlap, since the set keeps one of each index; a single byte is passed as a braced
// set such as {30}.
std::set<int> Join(std::initializer_list<std::set<int>> parts) {
  std::set<int> s;
  for (const auto& p : parts) s.insert(p.begin(), p.end());
  return s;
}

// Keeps local time and UTC eight hours apart, so a test can tell which clock a field came from.
// Local 11:50:18 gives job id 0x461A, while UTC 03:50:18 on the same date gives 0x4612.
class CommandTest : public ProtocolTest {
 protected:
  // A job's create and print start; -> the slot as the print start left it.
  static Bytes StartJob() {
    // Create has to come first: it makes the job id that print start then reuses. Both write the
    // same slot, so the copy returned holds bytes of both builds.
    Qz_BuildNetCommand(&gNetLink, NET_CMD_JOB_CREATE);
    Qz_BuildNetCommand(&gNetLink, NET_CMD_PRINT_START);
    return Slot();
  }
  void SetUp() override {
    ProtocolTest::SetUp();
    PlatTime local = MakeTime(2026, 12, 19, 11, 50, 18);
    PlatTime utc = MakeTime(2026, 12, 19, 3, 50, 18);
    PlatSetFixedTime(&local, &utc);
  }
};

TEST_F(CommandTest, EachCodeWritesExactlyItsBytes) {
  // No set in this test holds bytes 2 and 3, so a build that starts to write them fails here.
  const std::set<int> job = Join({Range(0, 1), Range(4, 15), Range(26, 30), Range(38, 39)});
  const std::set<int> debug = Join({Range(0, 1), Range(4, 7)});
  struct Case {
    uint8_t code;
    std::set<int> bytes;
  } cases[] = {
      {NET_CMD_JOB_CREATE, job},
      {NET_CMD_PRINT_START, Join({job, Range(16, 23), Range(31, 33), Range(36, 37)})},
      {NET_CMD_PRINT_END, Join({Range(0, 1), Range(4, 7), {30}})},
      {NET_DEBUG_PAUSE, debug},
      {NET_DEBUG_RESUME, debug},
      {NET_DEBUG_STOP, debug},
      {NET_DEBUG_SYNCY, debug},
      {NET_CMD_SWATH_CREATE, Join({Range(0, 1), Range(4, 7), Range(46, 47)})},
      {NET_CMD_OLD_PAUSE, Join({Range(0, 1), Range(4, 7), Range(38, 39), Range(52, 55)})},
      {NET_CMD_PRINTTING_UPDATE_PARA, Join({Range(0, 1), Range(6, 51)})},
      {NET_CMD_HOST_JOB_CREATE, Join({Range(0, 1), Range(4, 6), Range(8, 15), Range(26, 30),
                                      Range(38, 39)})},  // no d4c byte
  };
  // The pending command is the slot's own storage and not a copy, so a change made in the slot is
  // seen through the pointer.
  for (const auto& c : cases) {
    EXPECT_EQ(WrittenBytes(c.code), c.bytes) << "code " << int(c.code);
    EXPECT_EQ(gNetCmdSlot.status.load(), NET_COMMAND_WAITING) << "code " << int(c.code);
    EXPECT_EQ(GetPendingCommand(), &gNetCmdSlot.cmd);
  }
}

TEST_F(CommandTest, UndefinedCodeOnlyTraces) {
  // 3 and 17 lie right beside job create (2) and print end (0x12), so a code matched too loosely
  // would show up.
  for (uint8_t code : {0, 3, 10, 17, 24, 0xE1, 0xFF}) {
    // The 0xA5 fill and the answered state are both things a real build would change, to command
    // bytes and to waiting.
    std::memset(gNetCmdSlot.cmd.Bytes, 0xA5, 64);
    gNetCmdSlot.status = NET_COMMAND_ANSWERED;
    Qz_BuildNetCommand(&gNetLink, code);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(gNetCmdSlot.cmd.Bytes[i], 0xA5) << int(code);
    EXPECT_EQ(gNetCmdSlot.status.load(), NET_COMMAND_ANSWERED);
    EXPECT_TRUE(cap_.HasLine("undefine cmd... " + std::to_string(code) + "\r\n"));
  }
  // An answered slot is not pending, so the getter gives null although the command bytes are still
  // there.
  EXPECT_EQ(GetPendingCommand(), nullptr);
}

// Bytes pair up as little-endian words, and whatever overflows 16 bits is added back at the low
// end. The last row is the fixture's local date and time as bytes: 0x3212 + 0x000B + 0x0C13 +
// 0x07EA = 0x461A.
TEST(FoldSum16, SumsWordsAndFolds) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint16_t want;
  } cases[] = {
      {{}, 0},
      {{0x34, 0x12}, 0x1234},
      {{0x34, 0x12, 0x05}, 0x1239},              // odd last byte added alone
      {{0xFF, 0xFF, 0x01, 0x00}, 0x0001},        // 0x10000 folds to 1
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00}, 0x0002},  // 0x20000 -> 2, folded twice over
      {{0x12, 0x32, 0x0B, 0x00, 0x13, 0x0C, 0xEA, 0x07}, 0x461A},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FoldSum16(c.bytes.data(), uint16_t(c.bytes.size())), c.want);
}

TEST(JobId, FoldsTimeAndDateNeverZero) {
  // Hour, minute and second each take a byte from bit 16 down: 11, 50, 18 are 0x0B, 0x32, 0x12.
  // The date word has the year in its upper 16 bits, then month and day.
  EXPECT_EQ(PackTimeWord(11, 50, 18), 0x000B3212u);
  EXPECT_EQ(PackDateWord(2026, 12, 19), 0x07EA0C13u);
  struct Case {
    PlatTime t;
    uint16_t want;
  } cases[] = {
      {MakeTime(2026, 12, 19, 11, 50, 18), 0x461A},
      // 47247 + 23 + 0x0C1F + 0x3B3B = 0x10000, which folds to 1
      {MakeTime(47247, 12, 31, 23, 59, 59), 1},
      {MakeTime(0, 0, 0, 0, 0, 0), 1},  // a folded 0 goes out as 1
  };
  for (const auto& c : cases) EXPECT_EQ(MakeJobId(&c.t), c.want) << c.t.year;
}

TEST_F(CommandTest, JobCreateTakesNewIdFromLocalTime) {
  UI_CurSetting.d4c = 5;
  // The 0xEE fill makes the bytes that create does not write recognisable, which the check of byte
  // 16 uses.
  std::memset(gNetCmdSlot.cmd.Bytes, 0xEE, 64);
  Qz_BuildNetCommand(&gNetLink, NET_CMD_JOB_CREATE);
  const uint8_t* p = gNetCmdSlot.cmd.Bytes;
  EXPECT_EQ(gNetLink.JobId.load(), 0x461A);
  EXPECT_EQ(GetLE16(p + 0), 2);
  EXPECT_EQ(GetLE16(p + 4), 0x461A);
  EXPECT_EQ(p[6], 3);
  EXPECT_EQ(p[7], GetD4c());
  EXPECT_EQ(GetLE16(p + 8), GetCmdSeqA() | 0x0080);  // mode flag 0 in every job
  EXPECT_EQ(GetLE16(p + 10), 0x2B3C);
  // X resolution sits in bits 0..3, Y resolution in bits 4..7 and the pass number from bit 8: with
  // 1, 2 and 4 the word would be 0x0421.
  EXPECT_EQ(GetLE16(p + 12), (GetXRes() & 0xF) | (GetYRes() & 0xF) << 4 | GetPassNum() << 8);
  EXPECT_EQ(GetLE16(p + 14), GetVsdWord());
  EXPECT_EQ(GetLE16(p + 26), GetCmdSeqB());
  EXPECT_EQ(GetLE16(p + 28), 0x0070);
  EXPECT_EQ(p[30], 0x66);
  EXPECT_EQ(GetLE16(p + 38), GetCmdSeqC());
  EXPECT_EQ(p[16], 0xEE);  // left as the last build left it
  EXPECT_TRUE(cap_.HasLine("NEW print JOB(id=0x461a) create time: 2026-12-19 11:50:18"));
}

TEST_F(CommandTest, PrintStartCarriesUtcDateAndBoardBand) {
  // The two clocks are on different days, so day 19 in bytes 16..19 can come from UTC alone.
  PlatTime local = MakeTime(2026, 12, 20, 1, 0, 0);
  PlatTime utc = MakeTime(2026, 12, 19, 17, 0, 0);
  PlatSetFixedTime(&local, &utc);
  struct Case {
    uint16_t version;
    uint8_t band;
  } cases[] = {{0, 4}, {249, 4}, {250, 6}, {700, 6}};
  // 249 and 250 stand on either side of the step from band 4 to band 6.
  for (const auto& c : cases) {
    UI_CurSetting.VERSION = c.version;
    gNetLink.JobId = 0x1234;
    Qz_BuildNetCommand(&gNetLink, NET_CMD_PRINT_START);
    const uint8_t* p = gNetCmdSlot.cmd.Bytes;
    EXPECT_EQ(GetLE16(p + 0), 8);
    EXPECT_EQ(GetLE16(p + 4), 0x1234);  // the current id, no new one
    EXPECT_EQ(p[30], 0x68);
    EXPECT_EQ(GetLE32(p + 16), PackDateWord(2026, 12, 19));
    EXPECT_EQ(GetLE32(p + 20), 0x00008C14u);
    EXPECT_EQ(p[31], GetColors());
    EXPECT_EQ(p[32], c.band) << c.version;
    EXPECT_EQ(p[33], 0);
    EXPECT_EQ(GetLE16(p + 36), GetStepAlignPara(GetPassNum(), &UI_CurSetting));
  }
}

// The second job's create carries what the first job's print start left in
// bytes 16..23, 31..33 and 36..37.
TEST_F(CommandTest, TwoJobsInARowCarryOverPrintStartBytes) {
  // Any version from 250 up gives band 6 in byte 32, the value looked for in the second job below.
  UI_CurSetting.VERSION = 400;
  const Bytes start = StartJob();
  Qz_BuildNetCommand(&gNetLink, NET_CMD_PRINT_END);

  PlatTime local = MakeTime(2027, 1, 2, 8, 0, 0);
  // The clock moves on to 2027, yet the date expected in bytes 16..19 is still the first job's:
  // create writes only the new id and its own bytes.
  PlatSetFixedTime(&local, nullptr);
  Qz_BuildNetCommand(&gNetLink, NET_CMD_JOB_CREATE);
  const Bytes second = Slot();
  for (int i : Join({Range(16, 23), Range(31, 33), Range(36, 37)}))
    EXPECT_EQ(second[i], start[i]) << "byte " << i;
  EXPECT_EQ(GetLE32(second.data() + 16), PackDateWord(2026, 12, 19));
  EXPECT_EQ(second[32], 6);
  EXPECT_EQ(second[30], 0x66);
  EXPECT_NE(GetLE16(second.data() + 4), 0x461A);
}

TEST_F(CommandTest, PrintEndAfterPauseRestoresJobBytes) {
  UI_CurSetting.d4c = 7;
  const Bytes start = StartJob();
  // Pause puts its sub-command where the job id was, in bytes 4..5, and moves the id to bytes
  // 6..7. Print end therefore has to write bytes 4..7 again, while the rest of the job's bytes
  // survive from print start.
  Qz_BuildNetCommand(&gNetLink, NET_DEBUG_PAUSE);
  const Bytes pause = Slot();
  EXPECT_EQ(GetLE16(pause.data() + 0), 1);
  EXPECT_EQ(GetLE16(pause.data() + 4), NET_DEBUG_PAUSE);
  EXPECT_EQ(GetLE16(pause.data() + 6), 0x461A);
  Qz_BuildNetCommand(&gNetLink, NET_CMD_PRINT_END);
  const Bytes end = Slot();
  EXPECT_EQ(GetLE16(end.data() + 0), 0x12);
  EXPECT_EQ(GetLE16(end.data() + 4), 0x461A);
  EXPECT_EQ(end[6], 3);
  EXPECT_EQ(end[7], GetD4c());
  EXPECT_EQ(end[30], 0x65);
  for (int i : Join({Range(8, 29), Range(31, 39)})) EXPECT_EQ(end[i], start[i]) << "byte " << i;
  EXPECT_TRUE(cap_.HasLine("Send NET_CMD_DEBUG * 20  \r\n"));
}

// The sender marks byte 1 in place; the next build must put the plain code back.
TEST_F(CommandTest, NextBuildRewritesMarkedCodeByte) {
  for (uint8_t code : {NET_CMD_JOB_CREATE, NET_CMD_PRINT_START, NET_CMD_PRINT_END, NET_DEBUG_SYNCY}) {
    // The mark turns print start's code from 0x0008 into 0x5808. A build must write the code as a
    // full 16-bit word, because writing byte 0 alone would leave 0x58 behind.
    gNetCmdSlot.cmd.Bytes[1] |= 0x58;
    Qz_BuildNetCommand(&gNetLink, code);
    EXPECT_EQ(gNetCmdSlot.cmd.Bytes[1], 0) << int(code);
  }
}

TEST_F(CommandTest, PrintStartWritesSnapshotWithItsJobId) {
  UI_CurSetting.VERSION = 671;
  UI_CurSetting.chantable[2] = 0x21;
  // Reaching the very end of the record shows that the whole of it gets into the file.
  UI_CurSetting.rsv12A[117] = 0x5A;  // last byte of the record
  StartJob();
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/SaveParafile.cfg"));  // not under the lock
  // Building print start only leaves a snapshot due; the file appears at the flush, which returns
  // 1 when it wrote one and 0 when nothing was due.
  EXPECT_EQ(FlushSettingsSnapshot(), 1);
  EXPECT_EQ(FlushSettingsSnapshot(), 0);  // written once
  FILE* f = std::fopen((dir_ + "/SaveParafile.cfg").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Larger than the 424 bytes expected, 8 of header and 416 of settings, so that a file grown too
  // long is noticed as well.
  uint8_t file[500];
  size_t n = std::fread(file, 1, sizeof file, f);
  std::fclose(f);
  ASSERT_EQ(n, 424u);
  EXPECT_EQ(GetLE16(file + 0), GetLE16(gNetCmdSlot.cmd.Bytes + 4));
  EXPECT_EQ(GetLE16(file + 2), 0);
  EXPECT_EQ(GetLE16(file + 4), 0);
  EXPECT_EQ(GetLE16(file + 6), 0);
  EXPECT_EQ(std::memcmp(file + 8, &UI_CurSetting, 416), 0);
  EXPECT_EQ(GetLE16(file + 8 + 0xCC), 0);  // VoltageBaseDiv is never written
  EXPECT_TRUE(cap_.HasLine("start SaveParafile UI_CurSetting.VoltageBaseDiv:0\n"));
}

TEST_F(CommandTest, PrintStartGoesOnWithoutPrnlogFolder) {
  // With the folder missing the snapshot cannot be written, but the command must still be built
  // and left waiting: a failed log file does not hold up a print.
  setenv("KVPRINT_PRNLOG_DIR", (dir_ + "/missing").c_str(), 1);
  Qz_BuildNetCommand(&gNetLink, NET_CMD_PRINT_START);
  EXPECT_EQ(gNetCmdSlot.status.load(), NET_COMMAND_WAITING);
  EXPECT_EQ(GetLE16(gNetCmdSlot.cmd.Bytes), 8);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing/SaveParafile.cfg"));
  EXPECT_EQ(WriteSettingsSnapshot(1), 0);
}

TEST_F(CommandTest, UpdateParaPayloadFromSettings) {
  UISetupPara& s = UI_CurSetting;
  // Nearly every field gets a value that tells where it came from, so two fields exchanged in the
  // payload give a wrong byte.
  s.hori1_ch1 = 0x1101;
  s.hori1_ch2 = 0x1102;
  s.hori2_ch0 = 0x2200;
  s.hori2_ch3 = 0x2203;
  s.head[1] = HeadBlock{1, 0x14, 2, 0x13, 0x11, 0x12};
  s.head[3] = HeadBlock{3, 0x34, 4, 0x33, 0x31, 0x32};
  s.rsvWord6A = 0x6A6A;
  s.rsvWord6C = 0x6C6C;
  // Negative offsets show that the sign survives the byte copy: -1 goes out as 0xFF and is read
  // back as -1.
  for (int i = 0; i < 8; ++i) s.vertoffset[i] = int8_t(-1 - i);
  uint16_t* vert[8] = {&s.vertch0, &s.vertch1, &s.vertch2, &s.vertch3,
                       &s.vertch4, &s.vertch5, &s.vertch6, &s.vertch7};
  for (int i = 0; i < 8; ++i) *vert[i] = uint16_t(0x7000 + i);

  uint8_t p[64] = {};
  // The result is the offset just past the last byte written, counted from the start of the
  // packet: the last eight words begin at 36 and end before 52.
  EXPECT_EQ(BuildUpdateParaPayload(p), 52u);
  EXPECT_EQ(GetLE32(p + 6), 0x8C14u);
  EXPECT_EQ(GetLE16(p + 10), GetStepAlignPara(GetPassNum(), &s));
  // The first four equal the low bytes of hori1_ch1, hori1_ch2, hori2_ch0 and hori2_ch3. Then
  // heads 1 and 3 follow in the order hori2vsd1, hori2vsd2, vsd3, vsd4, which differs from the
  // order inside HeadBlock.
  const uint8_t want12[12] = {0x01, 0x02, 0x00, 0x03, 0x11, 0x12, 0x13, 0x14, 0x31, 0x32, 0x33, 0x34};
  EXPECT_EQ(std::memcmp(p + 12, want12, 12), 0);
  EXPECT_EQ(GetLE16(p + 24), 0x6A6A);
  EXPECT_EQ(GetLE16(p + 26), 0x6C6C);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(int8_t(p[28 + i]), -1 - i);
    EXPECT_EQ(GetLE16(p + 36 + 2 * i), 0x7000 + i);
  }
  EXPECT_EQ(p[52], 0);
}

TEST_F(CommandTest, DormantHostJobCreateUsesUtcId) {
  Qz_BuildNetCommand(&gNetLink, NET_CMD_HOST_JOB_CREATE);
  const uint8_t* p = gNetCmdSlot.cmd.Bytes;
  PlatTime utc = MakeTime(2026, 12, 19, 3, 50, 18);
  EXPECT_EQ(GetLE16(p + 4), MakeJobId(&utc));
  EXPECT_EQ(gNetLink.JobId.load(), MakeJobId(&utc));
  // Bit 0x0080 is clear here, while the ordinary job create sets it in the same word.
  EXPECT_EQ(GetLE16(p + 8), GetCmdSeqA() & ~0x0080);
  EXPECT_EQ(p[30], 0x65);
  // The address is split over two words that lie apart: 0x7F000001 would put 0x0001 at byte 14 and
  // 0x7F00 at byte 26. An ordinary create keeps other values in both places.
  const uint32_t ip = GetLocalIpInt();
  EXPECT_EQ(GetLE16(p + 14), uint16_t(ip));
  EXPECT_EQ(GetLE16(p + 26), uint16_t(ip >> 16));
}

TEST_F(CommandTest, JobStartResets) {
  std::memset(gNetCmdSlot.cmd.Bytes, 0x33, 64);
  gNetCmdSlot.status = NET_COMMAND_WAITING;
  QSendEnable = 1;
  QHead = 2;
  QTail = 1;
  ResetTxQueue();
  EXPECT_EQ(gNetCmdSlot.status.load(), NET_COMMAND_IDLE);
  EXPECT_EQ(GetLE16(gNetCmdSlot.cmd.Bytes + 4), NET_DEBUG_SYNCY);
  EXPECT_EQ(gNetCmdSlot.cmd.Bytes[0], 0x33);  // only the sub-command word is preset
  EXPECT_EQ(QSendEnable.load(), 0u);
  EXPECT_EQ(QHead.load(), 0);
  EXPECT_EQ(QTail.load(), 0);
  EXPECT_EQ(GetPendingCommand(), nullptr);

  // Each field starts with a value other than the one expected after the reset. SwathSeq goes back
  // to 1 and not to 0.
  gLinkReconnecting = 1;
  gNetLink.ReplyOK = 0;
  gNetLink.ReplyFail = 1;
  gNetLink.SwathSeq = 77;
  gNetLink.PrintEndFlag = 1;
  gNetLink.PrintStopFlag = 1;
  ResetLinkFlags(&gNetLink);
  EXPECT_EQ(gLinkReconnecting.load(), 0u);
  EXPECT_EQ(gNetLink.ReplyOK.load(), 1u);
  EXPECT_EQ(gNetLink.ReplyFail.load(), 0u);
  EXPECT_EQ(gNetLink.SwathSeq.load(), 1u);
  EXPECT_EQ(gNetLink.PrintEndFlag.load(), 0u);
  EXPECT_EQ(gNetLink.PrintStopFlag.load(), 1u);  // the job start clears it, not this
  EXPECT_EQ(gTransport, 1);
}

}  // namespace
