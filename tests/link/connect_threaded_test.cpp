// Reconnects with both link threads at once: only one rebuilds the
// connection, the other waits and goes on; abort and board stop while the
// connects keep failing end every waiter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "testkit.h"

namespace {

class ReconnectThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // Slow enough that the two threads' reconnects overlap for certain.
    std::string error;
    ASSERT_TRUE(rig_.Start(20, &error)) << error;
    board_ = rig_.board();
    KvLoopbackHost(&net_);
    ASSERT_EQ(CreateConnection(pLink), 1);
    ASSERT_TRUE(board_->WaitForLine("connect 1", 2000));
  }

  PlatNetFake net_;  // outlives the rig, which hands the network layer back
  KvLinkRig rig_;
  KvBoard* board_ = nullptr;
};

TEST_F(ReconnectThreads, OnlyOneThreadReconnectsTheOtherWaitsAndGoesOn) {
  board_->DropConnection();
  ASSERT_TRUE(board_->WaitForLine("closed 1", 2000));
  std::atomic<int> ready{0};
  int32_t results[2] = {-1, -1};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      results[t] = ReConnect(pLink);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(results[0], 1);
  EXPECT_EQ(results[1], 1);
  EXPECT_EQ(gLinkReconnecting.load(), 0u);
  EXPECT_EQ(board_->Connections(), 2u);  // one new connection, not two
  EXPECT_TRUE(net_.Log().empty());       // a board on loopback: nothing asked of the host

  // Both threads go on with the new socket.
  uint8_t packet[64] = {};
  packet[0] = NET_CMD_PRINT_START;
  EXPECT_EQ(SendNetPacket(pLink->socket.load(), packet, 64, 0), 64);
  EXPECT_TRUE(board_->WaitForLine("cmd n=1 code=8 mark=0x58", 2000));
}

// One thread reconnects against a board that refuses; the other waits in
// the reconnect or at the link gate. fault() ends the attempts.
void RunFailingReconnect(KvBoard* board, bool waiterInGate, void (*fault)(),
                         int32_t expectReconnect, int32_t expectWaiter) {
  PlatSetTimeScale(200);  // each refused attempt runs out its 15 s wait
  board->SetListening(false);
  int32_t reconnect = -1, waiter = -1;
  std::thread first([&] { reconnect = ReConnect(pLink); });
  while (gLinkReconnecting.load() == 0) std::this_thread::yield();
  std::thread second([&] { waiter = waiterInGate ? WaitLinkReady(pLink) : ReConnect(pLink); });
  PlatSleepMs(20000);  // a failing attempt or so
  fault();
  first.join();
  second.join();
  EXPECT_EQ(reconnect, expectReconnect);
  EXPECT_EQ(waiter, expectWaiter);
  EXPECT_EQ(gLinkReconnecting.load(), 1u);  // a reconnect that gave up keeps it set
}

TEST_F(ReconnectThreads, AbortEndsTheReconnectAndItsWaiters) {
  for (bool inGate : {false, true}) {
    KvResetLink(pLink);
    RunFailingReconnect(board_, inGate, [] { gAbortFlag.store(1); }, 0, 0);
    EXPECT_EQ(pLink->PrintEndFlag.load(), 1u) << inGate;
  }
}

TEST_F(ReconnectThreads, BoardStopEndsTheReconnectAndItsWaiters) {
  // The reconnect goes on (1) with the flag left set; a waiter in the
  // reconnect goes on too, the link gate says the link is not usable.
  KvResetLink(pLink);
  RunFailingReconnect(board_, false, [] { pLink->PrintStopFlag.store(1); }, 1, 1);
  KvResetLink(pLink);
  RunFailingReconnect(board_, true, [] { pLink->PrintStopFlag.store(1); }, 1, 0);
  EXPECT_EQ(pLink->PrintEndFlag.load(), 0u);
}

TEST_F(ReconnectThreads, LinkGateWaitsForTheReconnect) {
  board_->DropConnection();
  int32_t gate = -1;
  std::thread reconnect([&] { ReConnect(pLink); });
  while (gLinkReconnecting.load() == 0) std::this_thread::yield();
  std::thread waiter([&] { gate = WaitLinkReady(pLink); });
  reconnect.join();
  waiter.join();
  EXPECT_EQ(gate, 1);
  EXPECT_EQ(gLinkReconnecting.load(), 0u);
  EXPECT_EQ(board_->Connections(), 2u);
}

}  // namespace
