// USB transport: the fragments every message goes out as, the board's
// replies found in the byte stream and put back together, the limits of the
// receive side, and the device's open, close and reconnect.
#include <cstring>

#include "usb_test_support.h"

namespace {

// ---- Sending ----

struct CmdCase {
  // Message length in 16-bit words. The sender takes bytes, so 32 words go in as 64.
  uint32_t words;
  std::vector<uint16_t> frags;  // fragment code of each packet
};
// Names and prints a row by its size, the same in every build.
void PrintTo(const CmdCase& c, std::ostream* os) {
  *os << c.words << " words in " << c.frags.size() << (c.frags.size() == 1 ? " packet" : " packets");
}
// Test names may hold only letters, digits and underscores, so the text from PrintTo() with its
// spaces can't serve here.
std::string CmdCaseName(const ::testing::TestParamInfo<CmdCase>& info) {
  return "words_" + std::to_string(info.param.words);
}

class UsbCommandFragments : public UsbTest, public ::testing::WithParamInterface<CmdCase> {};

TEST_P(UsbCommandFragments, EachPacketCarriesItsShareOfTheMessage) {
  const CmdCase& c = GetParam();
  Open();
  // A start value unlike any index or count, so a header field filled from the wrong source shows
  // up. All fragments of the message must carry it.
  gUsbMsgSeq = 0x1234;
  Bytes msg = Counting(c.words);
  ASSERT_EQ(UsbSendCommandBytes(msg.data(), int32_t(msg.size()), 0), 1);
  EXPECT_EQ(gUsbMsgSeq, 0x1235);  // one more per message, fragments or not

  auto sent = fake_.Sent();
  ASSERT_EQ(sent.size(), c.frags.size());
  for (uint32_t i = 0; i < sent.size(); ++i) {
    const Bytes& p = sent[i];
    ASSERT_EQ(p.size(), USB_PACKET_BYTES);
    // The sync fills words 0 to 6, and the header runs on to word 15.
    for (uint32_t k = 0; k < USB_SYNC_WORDS; ++k) EXPECT_EQ(Word(p, k), USB_SYNC[k]);
    EXPECT_EQ(Word(p, 7), USB_TYPE_CMD);
    EXPECT_EQ(Word(p, 8), c.frags[i]) << "packet " << i;
    EXPECT_EQ(Word(p, 9), 0x1234);
    EXPECT_EQ(Word(p, 10), i);
    // A command states a full 47 words even in a short last fragment; the true length is only in
    // words 13 and 14, high half first.
    EXPECT_EQ(Word(p, 11), 47);
    EXPECT_EQ(Word(p, 12), c.frags.size());
    EXPECT_EQ(Word(p, 13), 0);
    EXPECT_EQ(Word(p, 14), c.words);
    // The header sum covers the 15 words before it, sync included.
    EXPECT_EQ(Word(p, 15), UsbWordSum16(p.data(), 15));
    for (uint32_t k = 0; k < 47; ++k) {
      uint32_t at = i * 47 + k;
      // Counting() starts at 1, so a word's value is its position plus one and padding is zero.
      // For 48 words, packet 1 holds 48 in its first body word and 46 zeros after it.
      EXPECT_EQ(Word(p, 16 + k), at < c.words ? at + 1 : 0) << "packet " << i << " word " << k;
    }
    // The packet sum covers everything before it, header sum and padding included, so it must be
    // written last.
    EXPECT_EQ(Word(p, 63), UsbWordSum16(p.data(), 63));
    EXPECT_EQ(UsbFindPacket(p.data()), 1);
  }
}

// The sizes sit on the edges: 47 words just fill one packet, 48 spill a single word into a second,
// and 141 is exactly 3 x 47, the shortest row with a middle fragment.
INSTANTIATE_TEST_SUITE_P(
    Sizes, UsbCommandFragments,
    ::testing::Values(CmdCase{32, {USB_FRAG_SINGLE}},  // one 64-byte board command
                      CmdCase{47, {USB_FRAG_SINGLE}},
                      CmdCase{48, {USB_FRAG_FIRST, USB_FRAG_LAST}},
                      CmdCase{141, {USB_FRAG_FIRST, USB_FRAG_MIDDLE, USB_FRAG_LAST}},
                      CmdCase{0, {}}),  // nothing goes out, the number still moves
    CmdCaseName);

TEST_F(UsbTest, SwathDataGoesOutInFullFragmentsAndARest) {
  Open();
  // One word more than a data fragment holds, so the second fragment carries a single word.
  const uint32_t n = 32223;
  Bytes data = Counting(n, 0xFF00);  // wraps through 0, sums carry
  ASSERT_EQ(UsbSendDataBytes(data.data(), int32_t(data.size()), 0), 1);
  EXPECT_EQ(gUsbMsgSeq, 2);

  auto sent = fake_.Sent();
  ASSERT_EQ(sent.size(), 2u);
  const uint32_t counts[2] = {32222, 1};
  const uint16_t frags[2] = {USB_FRAG_FIRST, USB_FRAG_LAST};
  for (uint32_t i = 0; i < 2; ++i) {
    const Bytes& p = sent[i];
    uint32_t count = counts[i];
    // The 34 extra words are 16 of header, 2 of sum and 16 of zeros at the end. Unlike a command,
    // a short data fragment isn't padded to full size.
    ASSERT_EQ(p.size(), 2 * size_t(count + 34));
    EXPECT_EQ(Word(p, 7), USB_TYPE_DATA);
    EXPECT_EQ(Word(p, 8), frags[i]);
    EXPECT_EQ(Word(p, 9), 1);
    EXPECT_EQ(Word(p, 10), i);
    // Data fragments store their word count less one, so the one-word rest is sent as 0. A command
    // fragment stores the count itself.
    EXPECT_EQ(Word(p, 11), count - 1);
    EXPECT_EQ(Word(p, 12), 2);
    EXPECT_EQ(Word(p, 13), n >> 16);
    EXPECT_EQ(Word(p, 14), n & 0xFFFF);
    EXPECT_EQ(Word(p, 15), UsbWordSum16(p.data(), 15));
    EXPECT_EQ(std::memcmp(p.data() + 32, data.data() + 2 * size_t(i) * 32222, 2 * size_t(count)),
              0);
    // The data sum is 32 bits wide and covers only this fragment's data, not the header; the low
    // half goes out first.
    uint32_t sum = UsbWordSum(data.data() + 2 * size_t(i) * 32222, count);
    EXPECT_EQ(Word(p, 16 + count), sum & 0xFFFF);
    EXPECT_EQ(Word(p, 17 + count), sum >> 16);
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(Word(p, 18 + count + k), 0);
  }
  EXPECT_EQ(sent[0].size(), 64512u);  // 32256 words
}

// The number moves on only once the whole message is out, so a retry goes out under the number the
// failed attempt used.
TEST_F(UsbTest, AFailedFragmentEndsTheMessageWithoutAdvancingTheNumber) {
  Open();
  fake_.failSendAt = 2;
  Bytes msg = Counting(141);
  EXPECT_EQ(UsbSendCommandBytes(msg.data(), int32_t(msg.size()), 0), -1);
  EXPECT_EQ(fake_.Sent().size(), 1u);  // the first fragment stays sent
  EXPECT_EQ(gUsbMsgSeq, 1);
  EXPECT_TRUE(Traced("Usb send packet error:"));

  // Failed attempts count too: the command used attempts 1 and 2, so the data fragments are 3 and
  // 4. The trace counts fragments from 0, hence 1/2 for the second.
  fake_.failSendAt = 4;  // the third send: the data message's second fragment
  Bytes data = Counting(32223);
  EXPECT_EQ(UsbSendDataBytes(data.data(), int32_t(data.size()), 0), -1);
  EXPECT_TRUE(Traced("send data fail:1/2"));
  EXPECT_EQ(gUsbMsgSeq, 1);
  // The busy flags must drop on the error path as well, since UsbCloseDevice() waits on a transfer
  // that still looks busy and then gives up.
  EXPECT_EQ(gUsbCmdBusy.load(), 0);
  EXPECT_EQ(gUsbDataBusy.load(), 0);
}

TEST_F(UsbTest, WithoutADeviceOrDuringAReconnectNothingTouchesTheDevice) {
  Bytes msg = Counting(32);
  uint8_t buf[NET_RECV_BUF_SIZE];
  // Starts at a value no call returns here, so the zero below proves that the count is written
  // even without a device.
  uint32_t count = 99;
  EXPECT_EQ(UsbSendCommandBytes(msg.data(), 64, 0), -1);  // not open
  EXPECT_EQ(Find_New_Hdr(buf, &count), 0);
  EXPECT_EQ(count, 0u);

  Open();
  gLinkReconnecting = 1;
  EXPECT_EQ(UsbSendCommandBytes(msg.data(), 64, 0), -1);
  // A send during a reconnect fails with -1, but a receive answers 0, which means hold. The Rx
  // side must not take a running reconnect for a lost device.
  EXPECT_EQ(UsbReceive(buf, sizeof buf, &count), 0);
  EXPECT_TRUE(fake_.Sent().empty());
  gLinkReconnecting = 0;
  EXPECT_EQ(UsbSendCommandBytes(msg.data(), 64, 0), 1);
}

TEST_F(UsbTest, TheMessageNumberWrapsAt65536) {
  Open();
  gUsbMsgSeq = 0xFFFF;
  Bytes msg = Counting(32);
  UsbSendCommandBytes(msg.data(), 64, 0);
  UsbSendCommandBytes(msg.data(), 64, 0);
  auto sent = fake_.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Word(sent[0], 9), 0xFFFF);
  EXPECT_EQ(Word(sent[1], 9), 0);
}

// ---- Receiving ----

TEST_F(UsbTest, AReplyInTwoReadsIsDeliveredByTheSecond) {
  Open();
  Bytes reply = Counting(32);
  Bytes wire = Framed(reply);
  // 32 words make one 128-byte packet, cut here after byte 100. The first call returns 1 with no
  // bytes: an unfinished packet is no error.
  fake_.SetReadPieces({100, 28});
  fake_.Feed(wire.data(), wire.size());
  int32_t r = 0;
  EXPECT_TRUE(Receive(&r).empty());
  EXPECT_EQ(r, 1);
  EXPECT_EQ(Receive(&r), reply);
  EXPECT_EQ(r, 1);
}

TEST_F(UsbTest, OneReadCompletesOnePacketAndKeepsTheRest) {
  Open();
  Bytes a = Counting(32, 100), b = Counting(20, 200);
  Bytes wire = Framed(a);
  Bytes wb = Framed(b);
  wire.insert(wire.end(), wb.begin(), wb.end());
  // Each call makes one read and hands over at most one packet. After the second read 192 bytes
  // are in, so a goes out and 64 bytes of b must be kept for the third.
  fake_.SetReadPieces({64, 128, 64});
  fake_.Feed(wire.data(), wire.size());
  EXPECT_TRUE(Receive().empty());
  EXPECT_EQ(Receive(), a);
  EXPECT_EQ(Receive(), b);
}

TEST_F(UsbTest, GarbageBeforeTheSyncIsSkipped) {
  Open();
  Bytes reply = Counting(32);
  // Nine bytes put the real packet at an odd offset, so the search has to move byte by byte;
  // stepping in words would miss the sync.
  Bytes wire = {0xCD, 0xAB, 0x00, 0xCD, 0xAB, 0x38, 0xEC, 0x11, 0x22};  // sync starts that fail
  Bytes w = Framed(reply);
  wire.insert(wire.end(), w.begin(), w.end());
  EXPECT_EQ(Deliver(wire), std::vector<Bytes>{reply});
  EXPECT_TRUE(Traced("Find_New_Hdr"));
}

TEST_F(UsbTest, AStraySyncInTheBodyRestartsThePacketAtThatSync) {
  Open();
  Bytes reply = Counting(32);
  Bytes full = Framed(reply);
  // A packet cut off after 60 bytes, then a whole one.
  Bytes wire(full.begin(), full.begin() + 60);
  // The cut packet still has its full 32-byte header, so the receiver expects 128 bytes from it.
  // Counting on blindly would swallow the first 68 bytes of the whole packet and lose the reply.
  wire.insert(wire.end(), full.begin(), full.end());
  EXPECT_EQ(Deliver(wire), std::vector<Bytes>{reply});
}

TEST_F(UsbTest, AManyFragmentReplyIsReassembledInOrder) {
  Open();
  Bytes reply = Counting(214);  // a job-create reply of 428 bytes: five fragments
  Bytes wire = Framed(reply);
  // The 7-byte piece ends inside the second packet's 14-byte sync, and 50 and 78 split the fourth
  // packet in its body. These pieces cover 512 of the 640 bytes.
  fake_.SetReadPieces({128, 7, 121, 128, 50, 78});
  EXPECT_EQ(Deliver(wire), std::vector<Bytes>{reply});
}

TEST_F(UsbTest, AMiddleFragmentJoinsWhateverIsHeld) {
  Open();
  Bytes a = Counting(100, 1000), b = Counting(100, 5000);
  // 100 words make three fragments of 47, 47 and 6 words, and each takes a 128-byte packet, so
  // offset 128 starts at the middle one.
  Bytes fa = Framed(a), fb = Framed(b);
  // b's middle and last alone, then a's first followed by b's middle and last.
  Bytes wire(fb.begin() + 128, fb.end());
  wire.insert(wire.end(), fa.begin(), fa.begin() + 128);
  wire.insert(wire.end(), fb.begin() + 128, fb.end());
  // 94 bytes are the 47 words of the first fragment. The tail is delivered although its first
  // fragment never came, and later it joins the first fragment of a.
  Bytes tail(b.begin() + 94, b.end());
  Bytes mixed(a.begin(), a.begin() + 94);
  mixed.insert(mixed.end(), tail.begin(), tail.end());
  EXPECT_EQ(Deliver(wire), (std::vector<Bytes>{tail, mixed}));
}

struct Corruption {
  const char* name;
  // Changes one framed 128-byte packet in place. A plain function pointer is enough because the
  // lambdas capture nothing.
  void (*edit)(uint8_t* p);
};

TEST_F(UsbTest, CorruptPacketsAreDroppedAndTheSearchGoesOn) {
  // The first two rows flip one bit in a sum (word 15 and word 63) and leave it wrong. The others
  // change a header field and reseal the packet, so the field's value has to be what gets it
  // refused.
  const Corruption cases[] = {
      {"header sum", [](uint8_t* p) { p[30] ^= 1; }},
      {"packet sum", [](uint8_t* p) { p[126] ^= 1; }},
      {"data type", [](uint8_t* p) { PutLE16(p + 14, USB_TYPE_DATA), Reseal(p); }},
      {"other type", [](uint8_t* p) { PutLE16(p + 14, 0x1234), Reseal(p); }},
      {"fragment code", [](uint8_t* p) { PutLE16(p + 16, 0xF003), Reseal(p); }},
  };
  Open();
  Bytes good = Counting(32, 40);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad packet counts from 700 and the good one from 40, so a bad packet let through can't
    // be mistaken for the good one.
    Bytes wire = Framed(Counting(32, 700));
    c.edit(wire.data());
    Bytes w = Framed(good);
    wire.insert(wire.end(), w.begin(), w.end());
    EXPECT_EQ(Deliver(wire), std::vector<Bytes>{good});
  }
}

TEST_F(UsbTest, AFragmentOverItsWordLimitDropsItsWholeMessage) {
  Open();
  Bytes big = Framed(Counting(94));  // first and last fragment
  // Byte 22 is word 11, the fragment's word count, and 47 is the limit. Resealing gets the packet
  // past the sum checks to the limit check. The intact last fragment must go too, or it would be
  // delivered alone as a 47-word message.
  PutLE16(big.data() + 22, 48);      // the first claims 48 words
  Reseal(big.data());
  Bytes next = Counting(32, 300);
  Bytes w = Framed(next);
  big.insert(big.end(), w.begin(), w.end());
  EXPECT_EQ(Deliver(big), std::vector<Bytes>{next});  // not the broken message's tail
  EXPECT_TRUE(Traced("Usb recv message dropped: fragment 0 of 48 words"));
}

TEST_F(UsbTest, AMessageBeyondTheReassemblyBufferIsDroppedWhole) {
  Open();
  // Ten fragments hold 470 words, and the eleventh would bring them to 517. The next message is
  // ten full fragments and one of 42 words, exactly 512, and shows that the drop ends with the
  // broken message.
  Bytes huge = Framed(Counting(11 * 47));  // 517 words, 512 fit
  Bytes ok = Framed(Counting(512, 9));     // exactly full is fine
  huge.insert(huge.end(), ok.begin(), ok.end());
  EXPECT_EQ(Deliver(huge), std::vector<Bytes>{Counting(512, 9)});
  EXPECT_TRUE(Traced("Usb recv message dropped: fragment 10 of 47 words, 470 words held"));
}

TEST_F(UsbTest, AMessageBeyondTheCallersBufferIsDroppedWithATrace) {
  Open();
  Bytes wire = Framed(Counting(32));
  fake_.Feed(wire.data(), wire.size());
  int32_t r = 0;
  // 32 words need 64 bytes, one more than offered. The call still returns 1, so a message too long
  // for the caller isn't taken for a lost device, and nothing is delivered cut short.
  EXPECT_TRUE(Receive(&r, 63).empty());
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(Traced("Usb recv message dropped: 32 words, room for 63 bytes"));
  // The same packet again with just enough room: the dropped message must leave nothing behind to
  // join this one.
  fake_.Feed(wire.data(), wire.size());
  EXPECT_EQ(Receive(&r, 64), Counting(32));
}

TEST_F(UsbTest, AFailedReadReportsMinusOne) {
  Open();
  fake_.failReceives = true;
  int32_t r = 0;
  EXPECT_TRUE(Receive(&r).empty());
  EXPECT_EQ(r, -1);
  // A failed read must lower the flag too, or a later close would wait for a read that has already
  // ended.
  EXPECT_EQ(gUsbRecvBusy.load(), 0);
}

// ---- The device ----

TEST_F(UsbTest, OnLinuxNoBoardIsFound) {
  // Takes the fake away, so the open runs against the platform's own USB support.
  PlatSetUsb(nullptr);
  EXPECT_EQ(Usb_OpenDevice(), 0);
  EXPECT_EQ(gUsbSendHandle.load(), PLAT_USB_INVALID);
  EXPECT_EQ(gUsbRecvHandle.load(), PLAT_USB_INVALID);
  EXPECT_TRUE(Traced("USB PID:pid_0001"));
  EXPECT_TRUE(Traced("ERR,usb device no exsit"));
  EXPECT_TRUE(Traced("ERR,usb device not exsit"));
}

TEST_F(UsbTest, AFailedListingIsReported) {
  fake_.listFails = true;
  EXPECT_EQ(Usb_OpenDevice(), 0);
  EXPECT_TRUE(Traced("ERROR   -   SetupDiGetClassDevs()"));
}

TEST_F(UsbTest, TheFirstPathThatOpensAndNamesTheBoardGivesBothHandles) {
  // In order: another vendor, another product, the right ids on a path that won't open, and the
  // board in mixed case. The ids must match whatever the case, and a refused path must not end the
  // search.
  fake_.paths = {"\\\\?\\usb#vid_1111&pid_0001#a", "\\\\?\\USB#VID_5256&PID_0002#b",
                 "\\\\?\\usb#vid_5256&pid_0001#refused", "\\\\?\\USB#Vid_5256&Pid_0001#BOARD"};
  fake_.refused = {fake_.paths[2]};
  ASSERT_EQ(Usb_OpenDevice(), 1);
  EXPECT_NE(gUsbSendHandle.load(), PLAT_USB_INVALID);
  EXPECT_NE(gUsbRecvHandle.load(), PLAT_USB_INVALID);
  // Each direction has its own handle, so UsbCloseDevice() can close one side while the other is
  // still busy.
  EXPECT_NE(gUsbSendHandle.load(), gUsbRecvHandle.load());
  EXPECT_EQ(fake_.OpenHandles(), 2u);  // the other devices were closed again
  EXPECT_TRUE(Traced("Usb_OpenDevice OK In:" + std::to_string(gUsbRecvHandle.load()) +
                     " Out:" + std::to_string(gUsbSendHandle.load())));
  EXPECT_EQ(UsbCloseDevice(), 1);
  EXPECT_EQ(fake_.OpenHandles(), 0u);
  EXPECT_TRUE(Traced("CloseHandleIN"));
}

TEST_F(UsbTest, TheProductIdTableSelectsTheBoard) {
  // Masking keeps an index that is too large within the table instead of refusing it: 9 AND 7 is
  // 1, the entry for pid_0002.
  UpdateUSBDevAddr(9);  // entry 9 AND 7
  EXPECT_TRUE(Traced("UpdateUSBDevAddr: 9 pid_0002"));
  EXPECT_EQ(Usb_OpenDevice(), 0);  // the board answers to pid_0001
  fake_.paths.push_back("\\\\?\\usb#vid_5256&pid_0002#x");
  EXPECT_EQ(Usb_OpenDevice(), 1);
}

TEST_F(UsbTest, CloseWaitsForARunningTransferAndGivesUpAfter31Waits) {
  PlatSetTimeScale(10000);
  Open();
  gUsbRecvBusy = 1;
  // The two sides close independently, and the result is 0 if either one is left open. A handle
  // with a transfer still running on it is kept.
  EXPECT_EQ(UsbCloseDevice(), 0);
  EXPECT_EQ(gUsbSendHandle.load(), PLAT_USB_INVALID);  // the send side was idle
  EXPECT_NE(gUsbRecvHandle.load(), PLAT_USB_INVALID);
  EXPECT_TRUE(Traced("ColstInDeviceWait:31"));
  EXPECT_FALSE(Traced("ColstInDeviceWait:32"));
  gUsbRecvBusy = 0;
  // The second call finishes the job: the send side is already closed, which doesn't count as a
  // failure.
  EXPECT_EQ(UsbCloseDevice(), 1);

  Open();
  gUsbDataBusy = 1;
  EXPECT_EQ(UsbCloseDevice(), 0);
  EXPECT_TRUE(Traced("ColstOutDeviceWait:31"));
  EXPECT_NE(gUsbSendHandle.load(), PLAT_USB_INVALID);
}

TEST_F(UsbTest, ReconnectTriesElevenTimes) {
  PlatSetTimeScale(10000);
  fake_.paths.clear();
  EXPECT_EQ(UsbReconnect(), 0);
  EXPECT_TRUE(Traced("usb start reconnect..."));
  // Tries are numbered from 0, so the eleventh is traced as 10 and an 11 must not appear. The XXXX
  // line marks giving up after the last one.
  EXPECT_TRUE(Traced("10connect fail(error code:"));
  EXPECT_FALSE(Traced("11connect fail"));
  EXPECT_TRUE(Traced("XXXXconnect fail"));

  fake_.paths = {kBoardPath};
  EXPECT_EQ(UsbReconnect(), 1);
  EXPECT_TRUE(Traced("connect ok"));
}

TEST_F(UsbTest, SelfTestOpensReadsAndCloses) {
  Bytes wire = Framed(Counting(32));
  fake_.Feed(wire.data(), wire.size());
  EXPECT_EQ(UsbSelfTest(), 1);
  EXPECT_EQ(fake_.Queued(), 0u);
  EXPECT_EQ(fake_.OpenHandles(), 0u);
  EXPECT_TRUE(Traced("Start............."));
  EXPECT_TRUE(Traced("done........"));
}

// A sent command says 47 words in every fragment, where a reply counts its
// own: looped back, each fragment comes back whole, zero words included.
TEST_F(UsbTest, LoopedBackCommandsComeBackInWholeFragments) {
  Open();
  fake_.loopback = true;
  Bytes cmd = Counting(32, 0x5800);
  Bytes longer = Counting(200, 3);
  ASSERT_EQ(UsbSendCommandBytes(cmd.data(), 64, 0), 1);
  ASSERT_EQ(UsbSendCommandBytes(longer.data(), int32_t(longer.size()), 0), 1);
  auto got = ReceiveAll();
  ASSERT_EQ(got.size(), 2u);
  // The 32-word command comes back as 47 words, the last 15 of them zero. The 200-word one takes
  // five fragments and comes back as 235 words with 35 zeros. resize() appends those zeros to the
  // expected bytes.
  cmd.resize(2 * 47);
  longer.resize(2 * 5 * 47);
  EXPECT_EQ(got[0], cmd);
  EXPECT_EQ(got[1], longer);
}

}  // namespace
