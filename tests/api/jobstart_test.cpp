// The job-control side of the board link: per-job reset, the connect
// sequence's refusal, and the tests that end a wait for a queue slot.
#include "api/support/api_fixture.h"

#include "link/link_internal.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

// The link reset clears the queue slots' buffers: they must be a held block's.
class JobStartTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_EQ(AllocJobBuffer(360, 360, 2000), 1);
  }
};

TEST_F(JobStartTest, ResetLinkClearsEveryJobRequest) {
  pLink->pAbortFlag = nullptr;
  pLink->pPauseFlag = nullptr;
  gAbortFlag.store(1);
  gPauseFlag.store(1);
  pLink->PrintStopFlag.store(1);
  pLink->PrintEndFlag.store(1);
  gTxState.store(TX_ALL_PAUSE);
  gLinkReconnecting.store(1);
  ResetLink();
  EXPECT_EQ(pLink->pAbortFlag, &gAbortFlag);
  EXPECT_EQ(pLink->pPauseFlag, &gPauseFlag);
  EXPECT_EQ(gAbortFlag.load(), 0u);
  EXPECT_EQ(gPauseFlag.load(), 0u);
  EXPECT_EQ(pLink->PrintStopFlag.load(), 0u);
  EXPECT_EQ(pLink->PrintEndFlag.load(), 0u);
  EXPECT_EQ(gTxState.load(), TX_NORMAL_STATUS);
  EXPECT_EQ(gLinkReconnecting.load(), 0u);
}

// What an earlier job leaves in the queue and the command slot: EndPrint's
// flush of a job the board then stopped, a wait count of the Tx state
// machine, an awaited reply, the bytes of its last commands.
TEST_F(JobStartTest, ResetLinkForgetsWhatTheLastJobLeft) {
  QFlush.store(1);
  QSendEnable.store(1);
  gTxStepCount = 7;
  pLink->AwaitCode.store(9);
  pLink->SwathSeq.store(40);
  for (uint8_t& b : gNetCmdSlot.cmd.Bytes) b = 0xA5;
  gNetCmdSlot.status.store(NET_COMMAND_WAITING);
  ResetLink();
  EXPECT_EQ(QFlush.load(), 0u);
  EXPECT_EQ(QSendEnable.load(), 0u);
  EXPECT_EQ(gTxStepCount, 0u);
  EXPECT_EQ(pLink->AwaitCode.load(), 0u);
  EXPECT_EQ(pLink->SwathSeq.load(), 1u);
  EXPECT_EQ(gNetCmdSlot.status.load(), NET_COMMAND_IDLE);
  // As at load, with the idle sync (DEBUG sub-command 23) preset at offset 4.
  uint8_t want[64] = {};
  want[4] = 0x17;
  for (int i = 0; i < 64; ++i) EXPECT_EQ(gNetCmdSlot.cmd.Bytes[i], want[i]) << "byte " << i;
  EXPECT_EQ(GetHeldSwath(), nullptr);
}

TEST_F(JobStartTest, IsPrintAbortByAbortOrBoardStop) {
  struct {
    uint32_t abort, stop, end;
    bool result;
  } const cases[] = {
      {0, 0, 0, false}, {1, 0, 0, true}, {0, 1, 0, true}, {0, 0, 1, false}, {1, 1, 1, true},
  };
  for (const auto& c : cases) {
    gAbortFlag.store(c.abort);
    pLink->PrintStopFlag.store(c.stop);
    pLink->PrintEndFlag.store(c.end);
    EXPECT_EQ(IsPrintAbort(), c.result) << c.abort << c.stop << c.end;
  }
}

TEST_F(JobStartTest, NoSlotOnceTheJobEndsStopsOrAborts) {
  const int which[] = {0, 1, 2};
  for (int w : which) {
    ResetJobControlState();
    if (w == 0) pLink->PrintEndFlag.store(1);
    if (w == 1) pLink->PrintStopFlag.store(1);
    if (w == 2) gAbortFlag.store(1);
    EXPECT_EQ(WaitEmptySwath(pLink), nullptr) << w;
  }
}

TEST_F(JobStartTest, ConnectWithoutABoardFailsWithNothingLeftOpen) {
  pLink->socket.store(-1);
  EXPECT_FALSE(ConnectPrinter());
  EXPECT_EQ(pLink->socket.load(), -1);
}

}  // namespace
