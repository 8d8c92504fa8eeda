// The transport table's receive and wake, which the Rx thread's one loop
// relies on: what each transport answers for a reply, a lost connection, a
// rebuild or a board stop, and that the in-call flags are down afterwards.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>

#include "usb_test_support.h"

namespace {

struct RecvCase {
  const char* name;
  bool reply;          // the board side has sent "abc" before the receive
  bool boardCloses;    // the board side has closed before the receive
  bool reconnecting;   // gLinkReconnecting
  bool closing;        // gLinkClosing
  bool noSocket;       // the link holds no socket
  int32_t result;      // literals: 0 hold, 1 done, -1 lost
  uint32_t got;
};
// Names the row, so the test's name is the same in every build.
void PrintTo(const RecvCase& c, std::ostream* os) { *os << c.name; }

class TcpReceiveTest : public ::testing::TestWithParam<RecvCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
    gTransport = 1;
    link_.socket = sv_[0];
    gLinkReconnecting = 0;
    gLinkClosing = 0;
  }
  void TearDown() override {
    gLinkReconnecting = 0;
    gLinkClosing = 0;
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
  }
  NetLink link_{};
  int sv_[2] = {-1, -1};
};

TEST_P(TcpReceiveTest, AnswersAndLeavesTheInCallFlagDown) {
  const RecvCase& c = GetParam();
  if (c.reply) {
    ASSERT_EQ(write(sv_[1], "abc", 3), 3);
  }
  if (c.boardCloses) {
    close(sv_[1]);
    sv_[1] = -1;
  }
  gLinkReconnecting = c.reconnecting ? 1 : 0;
  gLinkClosing = c.closing ? 1 : 0;
  if (c.noSocket) link_.socket = -1;
  uint8_t buf[NET_RECV_BUF_SIZE] = {};
  uint32_t got = 99;
  EXPECT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), c.result);
  EXPECT_EQ(got, c.got);
  if (c.got == 3) {
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
  }
  EXPECT_EQ(gRxInReceive.load(), 0u);
  if (c.reply && c.result == 0) {
    // A hold reads nothing: the reply is still there for the next receive.
    gLinkReconnecting = 0;
    gLinkClosing = 0;
    EXPECT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), 1);
    EXPECT_EQ(got, 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpReceiveTest,
    ::testing::Values(RecvCase{"Reply", true, false, false, false, false, 1, 3},
                      RecvCase{"BoardClosed", false, true, false, false, false, -1, 0},
                      RecvCase{"ReplyThenClosed", true, true, false, false, false, 1, 3},
                      RecvCase{"NoSocket", false, false, false, false, true, -1, 0},
                      RecvCase{"Rebuilding", true, false, true, false, false, 0, 0},
                      RecvCase{"ClosingForARebuild", true, false, false, true, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpReceiveTest, WakeEndsTheReadSideUnlessARebuildRuns) {
  ASSERT_EQ(write(sv_[1], "abc", 3), 3);
  uint8_t buf[NET_RECV_BUF_SIZE] = {};
  uint32_t got = 0;
  // A rebuild owns the socket: the wake leaves it alone.
  gLinkReconnecting = 1;
  WakeNetReceive(&link_);
  EXPECT_EQ(gTxInSend.load(), 0u);
  gLinkReconnecting = 0;
  ASSERT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 3u);
  // Woken, a receive with nothing more to come returns at once as lost.
  WakeNetReceive(&link_);
  EXPECT_EQ(gTxInSend.load(), 0u);
  EXPECT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), -1);
  EXPECT_EQ(got, 0u);
}

class UsbReceiveTableTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    gTransport = 0;
  }
  void TearDown() override {
    gTransport = 1;
    UsbTest::TearDown();
  }
  NetLink link_{};
};

TEST_F(UsbReceiveTableTest, CompleteMessagesOnlyAndHoldsOnAStopOrRebuild) {
  Open();
  uint8_t buf[NET_RECV_BUF_SIZE] = {};
  uint32_t got = 99;
  // Nothing arrived: done, no bytes.
  EXPECT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 0u);

  const Bytes reply = Counting(50);  // two fragments of 47 and 3 words
  const Bytes wire = Framed(reply);
  ASSERT_EQ(wire.size(), 256u);
  fake_.Feed(wire.data(), wire.size());
  fake_.SetReadPieces({128, 128});

  // The board's stop, or a rebuild, holds: the device is not read.
  link_.PrintStopFlag = 1;
  EXPECT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), 0);
  link_.PrintStopFlag = 0;
  gLinkReconnecting = 1;
  EXPECT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), 0);
  gLinkReconnecting = 0;
  EXPECT_EQ(fake_.Queued(), 256u);

  EXPECT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 0u);  // the first fragment alone is no message yet
  EXPECT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), 1);
  ASSERT_EQ(got, 100u);
  EXPECT_EQ(GetLE16(buf), 1u);
  EXPECT_EQ(GetLE16(buf + 98), 50u);
  EXPECT_EQ(gUsbRecvBusy.load(), 0u);

  fake_.failReceives = true;
  EXPECT_EQ(ReceiveNetReply(&link_, buf, sizeof buf, &got), -1);
  EXPECT_EQ(got, 0u);
}

TEST_F(UsbReceiveTableTest, WakeLeavesTheDeviceAlone) {
  Open();
  link_.socket = -1;
  WakeNetReceive(&link_);
  EXPECT_EQ(fake_.OpenHandles(), 2u);
  EXPECT_EQ(gTxInSend.load(), 0u);
}

}  // namespace
