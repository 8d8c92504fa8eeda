// The connection against the in-process substitute board: connect, refused
// and silent boards, the drain on close, the packet mark, single-thread
// reconnects and the link-ready gate.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "testkit.h"

namespace {

constexpr uint32_t kFast = 1000;  // library ms per real ms

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rig_.Start(kFast, &error)) << error;
    board_ = rig_.board();
    KvLoopbackHost(&net_);
  }
  // Receives one reply on the link's socket (blocking) -> its length.
  ssize_t ReadReply(uint8_t* out) { return recv(pLink->socket.load(), out, 1500, 0); }

  PlatNetFake net_;  // outlives the rig, which hands the network layer back
  KvLinkRig rig_;
  KvBoard* board_ = nullptr;
};

TEST_F(ConnectTest, ConnectsAndMarksEveryPacketAlsoOnResend) {
  ASSERT_EQ(CreateConnection(pLink), 1);
  ASSERT_GE(pLink->socket.load(), 0);
  ASSERT_TRUE(board_->WaitForLine("connect 1", 2000));

  uint8_t packet[64] = {};
  packet[0] = NET_CMD_PRINT_END;
  for (int send = 0; send < 2; ++send) {
    ASSERT_EQ(SendNetPacket(pLink->socket.load(), packet, 64, 0), 64);
    EXPECT_EQ(packet[1], 0x58);  // marked in the caller's buffer
    uint8_t reply[1500];
    ASSERT_GT(ReadReply(reply), 0);
    EXPECT_EQ(reply[0], NET_CMD_PRINT_END);
  }
  packet[1] = 0xFF;  // bits already set: unchanged
  ASSERT_EQ(SendNetPacket(pLink->socket.load(), packet, 64, 0), 64);
  uint8_t reply[1500];
  ASSERT_GT(ReadReply(reply), 0);

  auto cmds = board_->LogLines("cmd ");
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_NE(cmds[0].find("mark=0x58"), std::string::npos);
  EXPECT_NE(cmds[1].find("mark=0x58"), std::string::npos);
  EXPECT_NE(cmds[2].find("mark=0xff"), std::string::npos);
  // A board on loopback: neither the arp program nor a direct entry.
  EXPECT_TRUE(net_.Log().empty());
}

TEST_F(ConnectTest, DataOfLengthZeroSendsNothingAndSucceeds) {
  ASSERT_EQ(CreateConnection(pLink), 1);
  uint8_t header[64] = {};
  header[0] = NET_CMD_SWATH_CREATE;  // Len 0: a feed-only swath
  ASSERT_EQ(SendNetPacket(pLink->socket.load(), header, 64, 0), 64);
  EXPECT_EQ(SendNetData(pLink->socket.load(), nullptr, 0, 0), 0);
  uint8_t reply[1500];
  ASSERT_GT(ReadReply(reply), 0);
  EXPECT_EQ(reply[0], NET_CMD_SWATH_CREATE);
  EXPECT_EQ(board_->LogLines("data len=0").size(), 1u);

  std::vector<uint8_t> data(320, 0xAB);
  EXPECT_EQ(SendNetData(-1, data.data(), 320, 0), -1);
  EXPECT_EQ(SendNetPacket(-1, header, 64, 0), -1);
}

TEST_F(ConnectTest, RefusedBoardRunsOutTheConnectWait) {
  PlatSetTimeScale(100);  // coarse enough that scheduling jitter stays inside the bounds
  ASSERT_TRUE(board_->SetListening(false));
  uint32_t start = PlatTickMs();
  EXPECT_EQ(ConnectTCPIP(pLink, "127.0.0.1", "127.0.0.1"), 0);
  uint32_t took = PlatTickMs() - start;
  EXPECT_GE(took, 15000u);
  EXPECT_LT(took, 15000u + 10000u);
  EXPECT_EQ(pLink->socket.load(), -1);  // no closed number left in the record
  EXPECT_EQ(CreateConnection(pLink), 0);
}

TEST_F(ConnectTest, SilentBoardRunsOutTheConnectWait) {
  // A listener whose queue is full drops new connection requests unanswered,
  // like a board that is switched off.
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(silent, 0), 0);
  socklen_t len = sizeof(addr);
  getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  KvUseBoardPort(ntohs(addr.sin_port));

  uint32_t start = PlatTickMs();
  EXPECT_EQ(ConnectTCPIP(pLink, "127.0.0.1", "127.0.0.1"), 0);
  EXPECT_GE(PlatTickMs() - start, 15000u);
  close(filler);
  close(silent);
}

TEST_F(ConnectTest, CloseDrainsForThreeSecondsWhenTheBoardIsQuiet) {
  ASSERT_EQ(CreateConnection(pLink), 1);
  PlatSetTimeScale(100);  // coarse enough that scheduling jitter stays inside the bounds
  uint32_t start = PlatTickMs();
  CloseTcpSocket(pLink->socket.exchange(-1));
  uint32_t took = PlatTickMs() - start;
  EXPECT_GE(took, 3010u);
  EXPECT_LT(took, 3010u + 5000u);
  ASSERT_TRUE(board_->WaitForLine("peer-closed 1", 2000));
}

TEST_F(ConnectTest, CloseReturnsAtOnceWhenAReplyIsPending) {
  ASSERT_EQ(CreateConnection(pLink), 1);
  uint8_t packet[64] = {};
  packet[0] = NET_CMD_PRINT_START;
  ASSERT_EQ(SendNetPacket(pLink->socket.load(), packet, 64, 0), 64);
  ASSERT_TRUE(board_->WaitForLine("reply code=8", 2000));
  PlatSetTimeScale(1);  // real time: a wait of its own would show
  uint32_t start = PlatTickMs();
  EXPECT_EQ(CloseConnection(pLink->socket.exchange(-1)), 1);
  EXPECT_LT(PlatTickMs() - start, 1000u);
}

TEST_F(ConnectTest, ReconnectAfterTheBoardClosedTheConnection) {
  ASSERT_EQ(CreateConnection(pLink), 1);
  ASSERT_TRUE(board_->WaitForLine("connect 1", 2000));
  board_->DropConnection();
  ASSERT_TRUE(board_->WaitForLine("closed 1", 2000));

  uint32_t start = PlatTickMs();
  EXPECT_EQ(ReConnect(pLink), 1);
  EXPECT_GE(PlatTickMs() - start, 2500u);  // 2000 ms before, 500 ms after the connect
  EXPECT_EQ(gLinkReconnecting.load(), 0u);
  ASSERT_TRUE(board_->WaitForLine("connect 2", 2000));
  uint8_t packet[64] = {};
  packet[0] = NET_CMD_PRINT_END;
  EXPECT_EQ(SendNetPacket(pLink->socket.load(), packet, 64, 0), 64);
  EXPECT_TRUE(board_->WaitForLine("cmd n=1 code=18 mark=0x58", 2000));
}

TEST_F(ConnectTest, ReconnectEarlyReturns) {
  // The board stopped the job: nothing is done.
  pLink->PrintStopFlag.store(1);
  EXPECT_EQ(ReConnect(pLink), 1);
  EXPECT_EQ(board_->Connections(), 0u);
  EXPECT_EQ(gLinkReconnecting.load(), 0u);

  // Aborted: the first attempt sees it, ends the link and keeps the flag set.
  KvResetLink(pLink);
  gAbortFlag.store(1);
  EXPECT_EQ(ReConnect(pLink), 0);
  EXPECT_EQ(pLink->PrintEndFlag.load(), 1u);
  EXPECT_EQ(gLinkReconnecting.load(), 1u);
  EXPECT_EQ(board_->Connections(), 0u);

  // Job already over.
  KvResetLink(pLink);
  pLink->PrintEndFlag.store(1);
  EXPECT_EQ(ReConnect(pLink), 0);
  EXPECT_EQ(gLinkReconnecting.load(), 1u);
}

TEST_F(ConnectTest, WaitLinkReadyOnAWorkingLink) {
  struct Case {
    const char* what;
    uint32_t end, stop, abort;
    int32_t expect;
  };
  const Case cases[] = {
      {"usable", 0, 0, 0, 1},
      {"job ended", 1, 0, 0, 0},
      {"board stopped", 0, 1, 0, 0},
      {"aborted, link working", 0, 0, 1, 0},
  };
  ASSERT_EQ(CreateConnection(pLink), 1);
  for (const Case& c : cases) {
    pLink->PrintEndFlag.store(c.end);
    pLink->PrintStopFlag.store(c.stop);
    gAbortFlag.store(c.abort);
    EXPECT_EQ(WaitLinkReady(pLink), c.expect) << c.what;
  }
}

TEST(BoardPort, DefaultAndOverride) {
  struct Case {
    const char* env;
    uint16_t port;
  };
  const Case cases[] = {{nullptr, 4000}, {"4100", 4100}, {"65535", 65535}, {"0", 4000},
                        {"70000", 4000}, {"12ab", 4000}, {"", 4000},       {"-5", 4000}};
  for (const Case& c : cases) {
    if (c.env == nullptr) {
      unsetenv("KVPRINT_BOARD_PORT");
    } else {
      setenv("KVPRINT_BOARD_PORT", c.env, 1);
    }
    EXPECT_EQ(GetBoardPort(), c.port) << (c.env ? c.env : "unset");
  }
  unsetenv("KVPRINT_BOARD_PORT");
}

}  // namespace
