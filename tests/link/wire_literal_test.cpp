// What the board sees, byte for byte, written out by hand: the USB framing
// (sync words, both sums, the data packet's 32-bit sum), a job create and a
// print start as they leave on the socket, and two swath headers. Every
// expected value here is a literal worked out from the protocol tables,
// never taken from the code under test, so a changed constant fails.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "api/api_internal.h"
#include "protocol_test_support.h"
#include "usb_test_support.h"

namespace {

// Little-endian words -> bytes.
Bytes WordsToBytes(std::initializer_list<uint16_t> words, size_t total = 0) {
  Bytes out;
  for (uint16_t w : words) {
    out.push_back(uint8_t(w & 0xFF));
    out.push_back(uint8_t(w >> 8));
  }
  if (out.size() < total) out.resize(total, 0);
  return out;
}

// ---- USB framing ----

// A 64-byte board command as one single-fragment packet, message number 1.
// Header words 0..14:
//   ABCD EC38 B92B 7CAE 9899 C2F0 DC35   sync
//   0BAA F008 0001 0000 002F 0001 0000 0020
// their sum 0x6019F, word 15 = 0x019F. The command bytes 12 58 00 00 1A 46
// 03 05 are the words 5812 0000 461A 0503; word 63 = 0x6019F + 0x019F +
// 0x5812 + 0x461A + 0x0503 = 0x6A66D, so 0xA66D. Summed as bytes instead,
// word 15 would be 0x0A9C.
TEST_F(UsbTest, ABoardCommandLeavesAsTheHandBuiltPacket) {
  Open();
  gUsbMsgSeq = 1;
  uint8_t command[64] = {0x12, 0x58, 0x00, 0x00, 0x1A, 0x46, 0x03, 0x05};
  ASSERT_EQ(UsbSendCommandBytes(command, 64, 0), 1);
  Bytes want = WordsToBytes({0xABCD, 0xEC38, 0xB92B, 0x7CAE, 0x9899, 0xC2F0, 0xDC35, 0x0BAA,
                             0xF008, 0x0001, 0x0000, 0x002F, 0x0001, 0x0000, 0x0020, 0x019F,
                             0x5812, 0x0000, 0x461A, 0x0503},
                            128);
  want[126] = 0x6D;
  want[127] = 0xA6;
  auto sent = fake_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], want);
}

// Swath data of four words, message number 2: header with type 85B5 and
// word 11 = 3 (words - 1); the words 1111 2222 3333 F444; their 32-bit sum
// 0x00015AAA low word first; 16 padding words: 38 words in all.
// Header sum: sync words 0x5059C + 85B5 F008 0002 0000 0003 0001 0000 0004
// = 0x67B63, word 15 = 0x7B63.
TEST_F(UsbTest, SwathDataLeavesWithItsHandSummedHeaderAndDataSum) {
  Open();
  gUsbMsgSeq = 2;
  Bytes data = WordsToBytes({0x1111, 0x2222, 0x3333, 0xF444});
  ASSERT_EQ(UsbSendDataBytes(data.data(), int32_t(data.size()), 0), 1);
  Bytes want = WordsToBytes({0xABCD, 0xEC38, 0xB92B, 0x7CAE, 0x9899, 0xC2F0, 0xDC35, 0x85B5,
                             0xF008, 0x0002, 0x0000, 0x0003, 0x0001, 0x0000, 0x0004, 0x7B63,
                             0x1111, 0x2222, 0x3333, 0xF444, 0x5AAA, 0x0001});
  auto sent = fake_.Sent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 76u);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 44), want);  // the padding is free
}

// A board reply framed by hand (message 7, 32 data words, word 11 = 32):
// sync + 0BAA F008 0007 0000 0020 0001 0000 0020 sums to 0x60196, word 15
// = 0x0196; the reply bytes 01 58 00 00 01 00 are the words 5801 0000 0001;
// word 63 = 0x60196 + 0x0196 + 0x5801 + 0x0001 = 0x65B2E, so 0x5B2E. It is
// found and delivered; with one sync word changed it is not.
TEST_F(UsbTest, AHandFramedReplyIsFoundOnlyBehindTheRightSyncWords) {
  Open();
  Bytes wire = WordsToBytes({0xABCD, 0xEC38, 0xB92B, 0x7CAE, 0x9899, 0xC2F0, 0xDC35, 0x0BAA,
                             0xF008, 0x0007, 0x0000, 0x0020, 0x0001, 0x0000, 0x0020, 0x0196,
                             0x5801, 0x0000, 0x0001},
                            128);
  wire[126] = 0x2E;
  wire[127] = 0x5B;
  Bytes reply = WordsToBytes({0x5801, 0x0000, 0x0001}, 64);
  EXPECT_EQ(UsbFindPacket(wire.data()), 1);
  EXPECT_EQ(Deliver(wire), std::vector<Bytes>{reply});

  Bytes bad = wire;
  bad[12] ^= 0x01;  // sync word 6, DC35 -> DC34
  EXPECT_EQ(UsbFindPacket(bad.data()), 0);
  EXPECT_TRUE(Deliver(bad).empty());
}

// ---- Job commands on the socket ----

class WireCommandTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    // The worked example's local time: job id 0x461A.
    PlatTime local = MakeTime(2026, 12, 19, 11, 50, 18);
    PlatTime utc = MakeTime(2026, 12, 19, 3, 50, 18);
    PlatSetFixedTime(&local, &utc);
    savedSrcXdpi_ = gIntake.SrcXDPI;
    savedJob_ = gJobProp;
    // A 720 x 720 four-colour job in two passes on a board of version 670.
    gIntake.SrcXDPI = 720;
    gJobProp = JobProp{};
    gJobProp.Colors = 4;
    JobProp job{};
    job.XDPI = 720;
    job.YDPI = 720;
    job.Pass = 2;
    SaveJobMode(&job);
    UI_CurSetting.d4c = 5;
    UI_CurSetting.VERSION = 670;
    UI_CurSetting.vertch1 = 4800;  // the step calibration for two passes
    gTransport = 1;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
    gIntake.SrcXDPI = savedSrcXdpi_;
    gJobProp = savedJob_;
    ProtocolTest::TearDown();
  }
  // Builds code and sends the slot -> the 64 bytes the other end read.
  Bytes SendCommand(uint8_t code) {
    Qz_BuildNetCommand(&gNetLink, code);
    EXPECT_EQ(SendNetPacket(fds_[0], gNetCmdSlot.cmd.Bytes, 64, 0), 64);
    Bytes got(64);
    size_t have = 0;
    while (have < 64) {
      ssize_t n = read(fds_[1], got.data() + have, 64 - have);
      if (n <= 0) break;
      have += size_t(n);
    }
    got.resize(have);
    return got;
  }

  int fds_[2] = {-1, -1};
  uint32_t savedSrcXdpi_ = 0;
  JobProp savedJob_{};
};

// Job create: 02 58 | id 461A | 03, d4c 05 | 0x0080 | 0x2B3C | X code 2,
// Y code 4, 2 passes: 0x0242 | VSD word 0x8641 (VSD mode 1) | 0x0070 at 28
// | 0x66 at 30; nothing else written over a fresh slot.
// Print start: 08 58 and the same bytes, then the UTC date 2026-12-19 as
// 0x07EA0C13 at 16, 0x00008C14 at 20, 0x68 at 30, 4 colours at 31, 6 at 32
// (version 250 or more), the step calibration 4800 = 0x12C0 at 36.
TEST_F(WireCommandTest, JobCreateAndPrintStartAsTheBoardReadsThem) {
  const Bytes create = {
      0x02, 0x58, 0x00, 0x00, 0x1A, 0x46, 0x03, 0x05, 0x80, 0x00, 0x3C, 0x2B, 0x42, 0x02, 0x41, 0x86,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x00, 0x66, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes start = {
      0x08, 0x58, 0x00, 0x00, 0x1A, 0x46, 0x03, 0x05, 0x80, 0x00, 0x3C, 0x2B, 0x42, 0x02, 0x41, 0x86,
      0x13, 0x0C, 0xEA, 0x07, 0x14, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x00, 0x68, 0x04,
      0x06, 0x00, 0x00, 0x00, 0xC0, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(SendCommand(NET_CMD_JOB_CREATE), create);
  EXPECT_EQ(SendCommand(NET_CMD_PRINT_START), start);
  // The print end keeps what the print start left in 8..29 and 31..39.
  Bytes end = start;
  end[0] = 0x12;
  end[30] = 0x65;
  EXPECT_EQ(SendCommand(NET_CMD_PRINT_END), end);
}

// ---- Swath headers ----

// A hold-fire swath (mode 2 | 8) left to right on version 700, windows at
// positions 1, 4 and 6 only (300, 200, 500), hold code 6:
//   09 00 | Len 0x2800 | area 0x00011170 | length 0x0340 | 28: CB DF 00 00
//   32: STEP 0x1F40 | 36: 25 x 600 = 0x3A98 | Pstart 0x0123 | Pend 0x0456
//   42: 6 << 1 | 1 = 0x0D, hold mask 0x07 (three windows) | next 0x0500
//   46: delay 5 | 48: feed 0x0BB8 (version 670 and above) | 52: number 7
//   56: start offset 200 = 0x00C8, width to the next window 100 = 0x0064.
// A plain swath (mode 2) right to left on version 400: 29: 0xBF, 30: 01,
// 42: 00, delay 66666 / 25 = 2666 = 0x0A6A, nothing at 48, 0 at 56.
TEST(WireSwathHeader, TwoHeadersByHand) {
  SwathSlot s{};
  s.Len = 0x2800;
  s.Pstart = 0x0123;
  s.Pend = 0x0456;
  s.NextHeadPos = 0x0500;
  s.STEP = 0x1F40;
  s.dir = L_TO_R;
  s.SwathMode = 0x0A;
  s.Hold[2 * 1] = 300;
  s.Hold[2 * 4] = 200;
  s.Hold[2 * 6] = 500;
  s.Hold[2 * 1 + 1] = 340;
  s.Hold[2 * 4 + 1] = 240;
  s.Hold[2 * 6 + 1] = 540;
  s.HoldCode = 6;
  s.shiftdot = 0x0BB8;
  SwathHeaderArgs a{7, 0x00011170, 0x0340, 25, 700};
  std::array<uint8_t, 64> got;
  got.fill(0xCC);
  FormatSwathHeader(&s, &a, got.data());
  const std::array<uint8_t, 64> hold = {
      0x09, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00, 0x40, 0x03, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCB, 0xDF, 0x00, 0x00,
      0x40, 0x1F, 0x00, 0x00, 0x98, 0x3A, 0x23, 0x01, 0x56, 0x04, 0x0D, 0x07, 0x00, 0x05, 0x05, 0x00,
      0xB8, 0x0B, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xC8, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(got, hold);

  SwathSlot p{};
  p.Len = 0x2800;
  p.Pstart = 0x0123;
  p.Pend = 0x0456;
  p.NextHeadPos = 0x0500;
  p.STEP = 0x1F40;
  p.dir = R_TO_L;
  p.SwathMode = 2;
  p.shiftdot = 0x0BB8;
  SwathHeaderArgs b{8, 0x00011170, 0x0340, 25, 400};
  got.fill(0xCC);
  FormatSwathHeader(&p, &b, got.data());
  const std::array<uint8_t, 64> plain = {
      0x09, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00, 0x40, 0x03, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBF, 0x01, 0x00,
      0x40, 0x1F, 0x00, 0x00, 0x98, 0x3A, 0x23, 0x01, 0x56, 0x04, 0x00, 0x00, 0x00, 0x05, 0x6A, 0x0A,
      0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(got, plain);
}

}  // namespace
