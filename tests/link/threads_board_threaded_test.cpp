// The link threads and exchanges against the in-process substitute board:
// job commands through the slot, swaths through the queue, and the board's
// faults (silence, failure answers, closed connections, cancel, width,
// sequence error), pause, resume, abort and the idle sync. The library's
// waits run fast through the platform clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"
#include "e2e/board_log.h"
#include "testkit.h"

namespace {

// 1 s of library time = 100 ms: well above a loopback round trip, also when
// a small write waits out the peer's delayed acknowledgement (about 40 ms).
constexpr uint32_t kScale = 10;

class LinkBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<KvTestScratch>("kvprint-threads", kScale);
    ASSERT_FALSE(scratch_->dir().empty());
    KvLoopbackHost(&net_);
    for (int i = 0; i < 3; ++i) {
      buf_[i].assign(64 * 1024, 0);
      gSwathQueue[i].ownbuf = nullptr;
    }
  }
  void TearDown() override {
    if (running_) StopLinkThreads(pLink);
    int32_t fd = pLink->socket.exchange(-1);
    if (fd >= 0) close(fd);
    if (board_) board_->Stop();
    PlatSetNet(nullptr);
    unsetenv("KVPRINT_BOARD_PORT");
    QFlush = 0;
    scratch_.reset();
  }

  // Starts the board with faults and settings, and the link as a job start does.
  void Begin(const BoardFaults& faults = {}, const char* settings = "") {
    std::string error;
    board_ = KvStartBoard(faults, settings, &error);
    ASSERT_NE(board_, nullptr) << error;
    KvResetLink(pLink);
    ResetTxQueue();
    InitSwathQueue();
    ResetLinkFlags(pLink);
    gTxState = TX_NORMAL_STATUS;
    QFlush = 1;  // every swath goes out alone, as at a job's end
    ASSERT_EQ(CreateConnection(pLink), 1);
    ASSERT_EQ(StartLinkThreads(pLink), 1);
    running_ = true;
  }

  void CreateAndStart() {
    ASSERT_EQ(Qz_ExcuseCommand(NET_CMD_JOB_CREATE, pLink), 1);
    ASSERT_EQ(Qz_ExcuseCommand(NET_CMD_PRINT_START, pLink), 1);
  }

  // Queues one swath of len bytes filled with fill, as swath building does;
  // false when the link ended before a slot was free.
  bool QueueSwath(uint32_t len, uint8_t fill) {
    for (;;) {
      if (pLink->PrintEndFlag == 1 || pLink->PrintStopFlag == 1 || gAbortFlag == 1) return false;
      if (HasEmptySwath()) break;
      PlatSleepMs(50);
    }
    SwathSlot* slot = GetEmptySwath();
    int index = int(slot - gSwathQueue);
    std::memset(buf_[index].data(), fill, len);
    slot->data = buf_[index].data();
    slot->Len = len;
    slot->STEP = 100;
    slot->Pstart = 10;
    slot->Pend = 10 + len / SLICE_BYTES;
    SetSwathReady(slot);
    return true;
  }

  void End() {
    WaitAllSwathFinish(pLink);
    Qz_ExcuseCommand(NET_CMD_PRINT_END, pLink);
    StopLinkThreads(pLink);
    running_ = false;
  }

  std::vector<std::string> Lines(const std::string& prefix) { return board_->LogLines(prefix); }
  // Codes of every command the board received, in order.
  std::vector<uint32_t> CommandCodes() { return BoardCommandCodes(board_.get()); }
  // DEBUG sub-commands the board received, in order.
  std::vector<uint32_t> DebugSubs() { return BoardDebugSubs(board_.get()); }
  std::vector<uint32_t> SwathSeqs() { return BoardSwathSeqs(board_.get()); }
  std::vector<uint32_t> AcceptedSeqs() { return BoardAcceptedSeqs(board_.get()); }
  static std::vector<uint32_t> Range(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    for (uint32_t i = from; i <= to; ++i) out.push_back(i);
    return out;
  }

  PlatNetFake net_;
  std::unique_ptr<KvBoard> board_;
  std::vector<uint8_t> buf_[3];
  std::unique_ptr<KvTestScratch> scratch_;
  bool running_ = false;
};

TEST_F(LinkBoardTest, JobCommandsAndSwathsGoOutInOrderAndTheThreadsEndByThemselves) {
  Begin({}, "layout=new version=670");
  CreateAndStart();
  EXPECT_EQ(UI_CurSetting.VERSION, 670);  // the read-back was complete when create returned
  for (uint8_t i = 0; i < 5; ++i) ASSERT_TRUE(QueueSwath(3 * 3600 + 320 * i, uint8_t(i + 1)));
  WaitAllSwathFinish(pLink);
  // The board's answer to the print end ends the link.
  Qz_ExcuseCommand(NET_CMD_PRINT_END, pLink);
  EXPECT_EQ(pLink->PrintEndFlag.load(), 1u);
  EXPECT_TRUE(board_->PrintEnded());
  for (int i = 0; i < 200 && (pLink->TxEnded == 0 || pLink->RxEnded == 0); ++i) PlatSleepMs(10);
  EXPECT_EQ(pLink->TxEnded.load(), 1u);
  EXPECT_EQ(pLink->RxEnded.load(), 1u);
  End();

  EXPECT_EQ(CommandCodes(), (std::vector<uint32_t>{2, 8, 0x12}));
  EXPECT_EQ(SwathSeqs(), Range(1, 5));
  EXPECT_EQ(AcceptedSeqs(), Range(1, 5));
  auto data = Lines("data ");
  ASSERT_EQ(data.size(), 5u);
  EXPECT_EQ(BoardLogField(data[4], "len"), 3u * 3600 + 320 * 4);
  EXPECT_EQ(board_->Swaths()[2].data[0], 3);
  for (const auto& l : Lines("swath ")) EXPECT_EQ(BoardLogField(l, "mark"), 0x58u);
  EXPECT_EQ(board_->Connections(), 1u);
}

TEST_F(LinkBoardTest, SilentSwathIsResentWithItsSequenceNumberAndAcceptedOnce) {
  BoardFaults faults;
  faults.dropSwath = 2;  // the second header received: swath 2's first send
  Begin(faults);
  CreateAndStart();
  for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(QueueSwath(640, 7));
  End();
  EXPECT_EQ(SwathSeqs(), (std::vector<uint32_t>{1, 2, 2, 3}));
  EXPECT_EQ(AcceptedSeqs(), Range(1, 3));
  EXPECT_EQ(board_->Connections(), 1u);
}

TEST_F(LinkBoardTest, SwathAnsweredOnlyAfterTheThirdSendIsAcceptedOnce) {
  BoardFaults faults;
  faults.dropSwath = 2;  // swath 2's first send and its first resend go unanswered
  faults.dropSwathTimes = 2;
  Begin(faults);
  CreateAndStart();
  for (uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(QueueSwath(640, uint8_t(20 + i)));
  End();
  EXPECT_EQ(SwathSeqs(), (std::vector<uint32_t>{1, 2, 2, 2, 3}));
  EXPECT_EQ(Lines("fault drop swath").size(), 2u);
  EXPECT_EQ(AcceptedSeqs(), Range(1, 3));
  EXPECT_EQ(board_->Swaths()[1].data[0], 21);  // the resent data is swath 2's own
  auto replies = Lines("reply code=9");
  ASSERT_EQ(replies.size(), 3u);  // one answer per swath: the resends were not answered twice
  for (const auto& r : replies) EXPECT_EQ(BoardLogField(r, "state"), BOARD_SWATH_OK);
  EXPECT_EQ(board_->Connections(), 1u);  // two silent waits are far from a reconnect
}

TEST_F(LinkBoardTest, FailureAnswersAreResentWithoutAReconnect) {
  BoardFaults faults;
  faults.failCmd = 1;    // the job create
  faults.failSwath = 1;  // the first swath
  Begin(faults);
  uint32_t t0 = PlatTickMs();
  CreateAndStart();
  // The failed create went out again after its 1500 ms pause, plus 500 ms per command.
  EXPECT_GE(PlatTickMs() - t0, 1500u + 3 * 500);
  ASSERT_TRUE(QueueSwath(640, 1));
  ASSERT_TRUE(QueueSwath(640, 2));
  End();
  EXPECT_EQ(CommandCodes(), (std::vector<uint32_t>{2, 2, 8, 0x12}));
  EXPECT_EQ(SwathSeqs(), (std::vector<uint32_t>{1, 1, 2}));
  EXPECT_EQ(AcceptedSeqs(), Range(1, 2));
  EXPECT_EQ(board_->Connections(), 1u);
}

TEST_F(LinkBoardTest, ConnectionClosedMidJobLosesAndDuplicatesNoSwath) {
  BoardFaults faults;
  faults.closeAfter = 2;       // answered, then the board hangs up
  faults.closeUnanswered = 5;  // read, never answered, and the board hangs up
  Begin(faults);
  CreateAndStart();
  for (uint8_t i = 0; i < 6; ++i) ASSERT_TRUE(QueueSwath(960, uint8_t(10 + i)));
  End();
  EXPECT_EQ(AcceptedSeqs(), Range(1, 6));
  EXPECT_TRUE(Lines("seq-gap").empty());
  EXPECT_GE(board_->Connections(), 3u);
  EXPECT_EQ(CommandCodes().back(), 0x12u);
}

TEST_F(LinkBoardTest, SilentBoardReconnectsAfterTheSeventhWait) {
  PlatSetTimeScale(100);
  BoardFaults faults;
  faults.neverAnswerCode = NET_CMD_JOB_CREATE;
  Begin(faults);
  uint32_t t0 = PlatTickMs();
  EXPECT_EQ(Qz_ExcuseCommand(NET_CMD_JOB_CREATE, pLink), 0);
  EXPECT_GE(PlatTickMs() - t0, 88000u);  // about 88 s of 10 ms polls
  StopLinkThreads(pLink);
  running_ = false;
  // Seven sends on the first connection, then a new connection.
  auto log = board_->Log();
  int sendsBeforeReconnect = 0;
  for (const auto& l : log) {
    if (l.rfind("connect 2", 0) == 0) break;
    if (l.rfind("cmd ", 0) == 0) ++sendsBeforeReconnect;
  }
  EXPECT_EQ(sendsBeforeReconnect, 7);
  EXPECT_GE(board_->Connections(), 2u);
}

struct StopCase {
  const char* name;
  BoardFaults faults;
  const char* box;  // expected message box, or ""
};

TEST_F(LinkBoardTest, BoardStopsEndTheLinkAndNothingMoreIsSent) {
  BoardFaults cancel, width, seq;
  cancel.cancelAt = 2;
  width.widthAt = 2;
  seq.seqErrorAt = 2;
  const StopCase cases[] = {
      {"board cancel", cancel, ""},
      {"width exceeded", width, "Tip: Error: Exceed max printable width!"},
      {"sequence error", seq, ""},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_->ClearBoxes();
    Begin(c.faults);
    CreateAndStart();
    ASSERT_TRUE(QueueSwath(640, 1));
    ASSERT_TRUE(QueueSwath(640, 2));
    for (int i = 0; i < 500 && pLink->TxEnded == 0; ++i) PlatSleepMs(10);
    EXPECT_EQ(pLink->PrintStopFlag.load(), 1u);
    EXPECT_EQ(pLink->TxEnded.load(), 1u);
    EXPECT_FALSE(QueueSwath(640, 3));  // the queue wait ends at once
    EXPECT_EQ(Qz_ExcuseCommand(NET_CMD_PRINT_END, pLink), 0);
    StopLinkThreads(pLink);
    running_ = false;
    EXPECT_EQ(SwathSeqs(), Range(1, 2));
    EXPECT_EQ(CommandCodes(), (std::vector<uint32_t>{2, 8}));
    if (c.box[0] != '\0') {
      EXPECT_EQ(scratch_->Boxes(), std::vector<std::string>{c.box});
    } else {
      EXPECT_TRUE(scratch_->Boxes().empty());
    }
    int32_t fd = pLink->socket.exchange(-1);
    if (fd >= 0) close(fd);
    board_->Stop();
  }
}

TEST_F(LinkBoardTest, PauseHoldsSwathsSyncsAndResendsThenResumeLetsThemGo) {
  Begin();
  CreateAndStart();
  ASSERT_TRUE(QueueSwath(640, 1));
  WaitAllSwathFinish(pLink);
  gPauseFlag = 1;
  ASSERT_TRUE(QueueSwath(640, 2));
  // Pause, 11 syncs, the pause again, then one more sync.
  for (int i = 0; i < 2000 && DebugSubs().size() < 14; ++i) PlatSleepMs(10);
  std::vector<uint32_t> want = {20};
  for (int i = 0; i < 11; ++i) want.push_back(23);
  want.push_back(20);
  want.push_back(23);
  auto subs = DebugSubs();
  subs.resize(14);
  EXPECT_EQ(subs, want);
  EXPECT_EQ(SwathSeqs(), Range(1, 1));  // nothing while paused
  gPauseFlag = 0;
  End();
  subs = DebugSubs();
  ASSERT_GE(subs.size(), 3u);
  // Resume, then one sync, then the swath.
  auto codes = CommandCodes();
  std::vector<uint32_t> tail(codes.end() - 3, codes.end());
  EXPECT_EQ(tail, (std::vector<uint32_t>{1, 1, 0x12}));
  EXPECT_EQ(std::vector<uint32_t>(subs.end() - 2, subs.end()), (std::vector<uint32_t>{21, 23}));
  EXPECT_EQ(AcceptedSeqs(), Range(1, 2));
}

TEST_F(LinkBoardTest, AbortSendsCancelUntilTheBoardStopsTheJob) {
  Begin();
  CreateAndStart();
  ASSERT_TRUE(QueueSwath(640, 1));
  WaitAllSwathFinish(pLink);
  gAbortFlag = 1;
  for (int i = 0; i < 1000 && pLink->TxEnded == 0; ++i) PlatSleepMs(10);
  EXPECT_EQ(pLink->TxEnded.load(), 1u);
  EXPECT_EQ(gTxState.load(), TX_QUIT_STATUS);
  // The machine has quit: the job end's print end counts as done, unsent.
  EXPECT_EQ(Qz_ExcuseCommand(NET_CMD_PRINT_END, pLink), 1);
  StopLinkThreads(pLink);
  running_ = false;
  EXPECT_EQ(DebugSubs(), (std::vector<uint32_t>{22}));  // the board's answer stopped it
  EXPECT_EQ(CommandCodes(), (std::vector<uint32_t>{2, 8, 1}));
}

TEST_F(LinkBoardTest, IdleLinkSendsASyncAfterAbout15Seconds) {
  // Slow enough that a loaded machine's scheduling delays stay small against
  // the 15 s: t0 is taken a little after the Tx thread starts counting.
  PlatSetTimeScale(20);
  Begin();
  CreateAndStart();
  uint32_t t0 = PlatTickMs();
  while (DebugSubs().empty() && PlatTickMs() - t0 < 30000) PlatSleepMs(10);
  EXPECT_GE(PlatTickMs() - t0, 14000u);
  EXPECT_EQ(DebugSubs(), (std::vector<uint32_t>{23}));
  End();
}

TEST_F(LinkBoardTest, BoardClosingAnIdleLinkIsReconnectedNotSpunOn) {
  Begin();
  CreateAndStart();
  board_->DropConnection();
  ASSERT_TRUE(board_->WaitForLine("connect 2", 5000));
  ASSERT_TRUE(QueueSwath(640, 1));
  End();
  EXPECT_EQ(AcceptedSeqs(), Range(1, 1));
  EXPECT_EQ(board_->Connections(), 2u);
}

TEST_F(LinkBoardTest, StopUnblocksThreadsThatDoNotEndWithinTheirPolls) {
  BoardFaults faults;
  faults.neverAnswerCode = NET_CMD_JOB_CREATE;
  Begin(faults);
  // The RIP's thread posts the create and gives up; the Rx thread stays blocked.
  std::thread rip([] { Qz_ExcuseCommand(NET_CMD_JOB_CREATE, pLink); });
  ASSERT_TRUE(board_->WaitForLine("cmd ", 5000));
  uint32_t t0 = PlatTickMs();
  StopLinkThreads(pLink);
  running_ = false;
  uint32_t took = PlatTickMs() - t0;
  rip.join();
  EXPECT_EQ(pLink->TxEnded.load(), 1u);
  EXPECT_EQ(pLink->RxEnded.load(), 1u);
  EXPECT_EQ(pLink->TxThread, nullptr);
  EXPECT_EQ(pLink->RxThread, nullptr);
  // The Tx thread sees the end flag at its next poll; the Rx thread gets its 22.
  EXPECT_GE(took, 2200u);
  EXPECT_LT(took, 8000u);
}

// The RIP's thread posting while the Tx thread builds pause, resume and sync
// commands: every post reaches the board and is answered as its own.
TEST_F(LinkBoardTest, PostsAndStateMachineBuildsNeverOverwriteEachOther) {
  // Faster clocks make the 88 s give-up of a post shorter than a loaded
  // machine's scheduling delays.
  PlatSetTimeScale(20);
  Begin();
  CreateAndStart();
  std::atomic<bool> done{false};
  std::thread toggler([&] {
    // Off long enough each time for the machine to come back to normal.
    while (!done) {
      gPauseFlag = 1;
      PlatSleepMs(600);
      gPauseFlag = 0;
      PlatSleepMs(3000);
    }
  });
  int posted = 0;
  for (int i = 0; i < 12; ++i) {
    const int32_t answered = Qz_ExcuseCommand(NET_CMD_PRINT_START, pLink);
    EXPECT_EQ(answered, 1) << i;
    if (answered != 1) break;  // the toggler still has to be joined
    ++posted;
  }
  done = true;
  toggler.join();
  End();
  int starts = 0;
  for (uint32_t c : CommandCodes()) starts += c == NET_CMD_PRINT_START;
  EXPECT_EQ(starts, posted + 1);
  int pauses = 0;
  for (uint32_t s : DebugSubs()) pauses += s == NET_DEBUG_PAUSE;
  EXPECT_GT(pauses, 0);  // the machine did build between the posts
}

// An abort the Tx thread has not acted on yet goes out before a job command
// posted right after it: the board gets the cancel, not the print end.
TEST_F(LinkBoardTest, AbortJustBeforeTheJobEndSendsTheCancelNotThePrintEnd) {
  Begin();
  CreateAndStart();
  gAbortFlag = 1;
  // The wait ends with 1 when it sees the machine quit, or with 0 when the
  // board's answer to the cancel ends the link first; either way the print
  // end is never posted.
  Qz_ExcuseCommand(NET_CMD_PRINT_END, pLink);
  StopLinkThreads(pLink);
  running_ = false;
  EXPECT_EQ(DebugSubs(), (std::vector<uint32_t>{22}));
  EXPECT_EQ(CommandCodes(), (std::vector<uint32_t>{2, 8, 1}));
}

}  // namespace
