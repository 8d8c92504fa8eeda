// Every wait of a job ends against a board that does not do its part: a
// cancel the board never confirms (answered without print status 1, or not
// answered), also when the abort comes during a pause, a board that goes away
// for good, and a board that leaves swaths unanswered. ClosePrint returns
// within the bound each time. Waits run fast through the clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "printapi.h"
#include "e2e/board_log.h"
#include "e2e/support/job_kit.h"
#include "testkit.h"

namespace {

constexpr uint32_t kHung = 0xFFFFFFFFu;

JobProp MakeJob(uint32_t height) {
  JobProp job{};
  job.XDPI = 360;
  job.YDPI = 720;
  job.Width = 180;
  job.BytesPerLine = 45;
  job.Height = height;
  job.Colors = 4;
  return job;
}

class WaitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<KvTestScratch>("kvprint-waits", 50);
    ASSERT_FALSE(scratch_->dir().empty());
  }
  void TearDown() override {
    KvEndJobTest(board_.get());
    scratch_.reset();
  }

  void StartBoard(const BoardFaults& faults) {
    if (board_) board_->Stop();
    std::string error;
    board_ = KvStartBoard(faults, "", &error);
    ASSERT_NE(board_, nullptr) << error;
    ASSERT_EQ(InitPrinter(0), 1);
    KvLoopbackHost(&net_);
  }

  // Feeds lines [from, to) of an inked raster -> false at the first refused line.
  static bool Feed(const JobProp& job, uint32_t from, uint32_t to) {
    return KvFeedRaster(job, from, to, KvInkedLine);
  }

  // The whole job from the RIP's side: every line (refused once the link has
  // ended), the end and the close.
  static void FeedEndAndClose(const JobProp& job) {
    Feed(job, 0, job.Height);
    EndPrint();
    ClosePrint();
  }

  // Runs call on a thread of its own, then meanwhile on this one, which
  // gives the library time since which the wait is counted; waits for call
  // up to limitMs from then -> library ms from since to its return, or
  // kHung. A call still running at the limit is let go (the link is stopped
  // by hand) so that the test ends.
  static uint32_t TimedCall(const std::function<void()>& call,
                            const std::function<uint32_t()>& meanwhile, uint32_t limitMs) {
    std::atomic<bool> done{false};
    std::atomic<uint32_t> returnedAt{0};
    std::thread t([&] {
      call();
      returnedAt = PlatTickMs();
      done = true;
    });
    const uint32_t since = meanwhile();
    while (!done && PlatTickMs() - since < limitMs) PlatSleepMs(100);
    const bool hung = !done;
    if (hung) {
      pLink->PrintStopFlag.store(1);
      pLink->PrintEndFlag.store(1);
    }
    t.join();
    return hung ? kHung : returnedAt.load() - since;
  }

  // Polls (real time, up to 20 s) until the board has seen the DEBUG sub-command sub.
  bool WaitForDebug(uint32_t sub) { return KvWaitForDebug(board_.get(), sub); }

  std::vector<uint32_t> JobCommands() { return BoardJobCommands(board_.get()); }

  std::unique_ptr<KvTestScratch> scratch_;
  std::unique_ptr<KvBoard> board_;
  PlatNetFake net_;
};

// The board never confirms the cancel: about five cancel rounds (30 s) after
// the abort, the job ends as a board stop would and ClosePrint returns; no
// print end is sent. The same when the abort comes while the job is paused
// and the RIP's thread waits for a queue slot.
TEST_F(WaitsTest, ClosePrintReturnsWhenTheBoardNeverConfirmsTheCancel) {
  struct Case {
    const char* name;
    uint32_t mode;  // 1 answered without print status 1, 2 not answered
    bool paused;
  };
  const Case cases[] = {
      {"answered", 1, false},
      {"silent", 2, false},
      {"answered, paused", 1, true},
      {"silent, paused", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardFaults faults;
    faults.noCancelConfirm = c.mode;
    StartBoard(faults);
    JobProp job = MakeJob(100000);
    ASSERT_EQ(StartPrint(&job, 0), 1);
    std::thread rip;
    std::atomic<bool> aborted{false};
    if (c.paused) {
      ASSERT_EQ(PausePrint(), 1);
      rip = std::thread([&] {
        // Stalls on the full queue until the abort; then the job is left.
        for (uint32_t y = 0; y < job.Height && !aborted; ++y) Feed(job, y, y + 1);
        EndPrint();
      });
      ASSERT_TRUE(WaitForDebug(NET_DEBUG_PAUSE));
    } else {
      ASSERT_TRUE(Feed(job, 0, 96));
    }
    const uint32_t abortAt = PlatTickMs();
    aborted = true;
    ASSERT_EQ(AbortPrint(), 1);
    if (rip.joinable()) rip.join();
    const uint32_t took = TimedCall([] { ClosePrint(); }, [=] { return abortAt; }, 120000);
    EXPECT_NE(took, kHung) << "ClosePrint did not return";
    if (took == kHung) continue;
    // 30 s for the board to confirm, then the close (its 1 s pause among it).
    EXPECT_LE(took, 45000u);
    EXPECT_GE(took, 25000u);
    EXPECT_EQ(pLink->PrintStopFlag.load(), 1u);
    size_t cancels = 0;
    for (uint32_t s : BoardDebugSubs(board_.get())) cancels += s == NET_DEBUG_STOP ? 1 : 0;
    EXPECT_GE(cancels, 2u);  // the cancel went out again before the job was given up
    EXPECT_LE(cancels, 8u);
    EXPECT_EQ(JobCommands(), (std::vector<uint32_t>{2, 8}));
  }
}

// A board that goes away for good (it stops listening), or one that stays
// connected and never answers a swath, or a pause: after two minutes without
// an answer the link ends, the RIP's thread stops waiting for a slot, and
// ClosePrint returns; nobody aborts.
TEST_F(WaitsTest, ClosePrintReturnsWhenTheBoardIsGone) {
  PlatSetTimeScale(200);
  enum Kind { kUnplug, kSilentSwath, kSilentPause };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {{"stops listening", kUnplug},
                        {"never answers a swath", kSilentSwath},
                        {"never answers a pause", kSilentPause}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardFaults faults;
    if (c.kind == kSilentSwath) {
      faults.dropSwath = 2;
      faults.dropSwathTimes = 1000000;
    }
    if (c.kind == kSilentPause) faults.neverAnswerCode = NET_CMD_DEBUG;
    StartBoard(faults);
    JobProp job = MakeJob(100000);
    ASSERT_EQ(StartPrint(&job, 0), 1);
    if (c.kind == kSilentPause) {
      ASSERT_EQ(PausePrint(), 1);
    }
    const bool unplug = c.kind == kUnplug;
    bool sawSwath = false;
    const uint32_t took = TimedCall(
        [&] { FeedEndAndClose(job); },
        [&] {
          sawSwath = board_->WaitForLine(c.kind == kSilentPause ? "cmd n=3" : "swath ", 20000);
          if (unplug) {
            board_->SetListening(false);
            board_->DropConnection();
          }
          return PlatTickMs();
        },
        400000);
    EXPECT_TRUE(sawSwath);
    EXPECT_NE(took, kHung) << "the job did not end";
    if (took == kHung) continue;
    // Two minutes without an answer, the connect attempt running then, and the close.
    EXPECT_LE(took, 180000u);
    EXPECT_EQ(pLink->PrintEndFlag.load(), 1u);
    EXPECT_EQ(JobCommands(), (std::vector<uint32_t>{2, 8}));
    if (unplug) {
      ASSERT_TRUE(board_->SetListening(true));
    }
  }
}

// A board that answers, but only with failures (every swath from the second
// on, or every command after the print start): after ten minutes of failure
// answers to one exchange the link ends and ClosePrint returns; nobody aborts.
TEST_F(WaitsTest, ClosePrintReturnsWhenTheBoardKeepsFailing) {
  PlatSetTimeScale(200);
  struct Case {
    const char* name;
    bool swaths;
  };
  const Case cases[] = {{"every swath fails", true}, {"every command fails", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardFaults faults;
    if (c.swaths) {
      faults.failSwath = 2;
      faults.failSwathTimes = 100000000;
    } else {
      faults.failCmd = 3;
      faults.failCmdTimes = 100000000;
    }
    StartBoard(faults);
    JobProp job = MakeJob(100000);
    ASSERT_EQ(StartPrint(&job, 0), 1);
    bool sawFault = false;
    const uint32_t took = TimedCall(
        [&] { FeedEndAndClose(job); },
        [&] {
          sawFault = board_->WaitForLine("fault ", 20000);
          return PlatTickMs();
        },
        1200000);
    EXPECT_TRUE(sawFault);
    EXPECT_NE(took, kHung) << "the job did not end";
    if (took == kHung) continue;
    // At most ten minutes of failures, the last attempt's wait, and the close
    // (with room for a loaded machine's scheduling at this clock speed).
    if (c.swaths) {
      EXPECT_GE(took, 590000u);
    }
    EXPECT_LE(took, 800000u);
    EXPECT_EQ(pLink->PrintEndFlag.load(), 1u);
    // A failing print end is sent again until the link ends; when the Tx
    // thread is still on a failing sync as the job ends, there is none.
    std::vector<uint32_t> commands;
    for (uint32_t code : JobCommands())
      if (commands.empty() || commands.back() != code) commands.push_back(code);
    if (c.swaths || commands.size() == 2) {
      EXPECT_EQ(commands, (std::vector<uint32_t>{2, 8}));
    } else {
      EXPECT_EQ(commands, (std::vector<uint32_t>{2, 8, 0x12}));
    }
  }
}

// AbortPrint while the link waits for a board that does not take the
// connection: the connect wait ends at once, not after its 15 s.
TEST_F(WaitsTest, AbortDuringARebuildEndsTheConnectWait) {
  StartBoard({});
  JobProp job = MakeJob(100000);
  ASSERT_EQ(StartPrint(&job, 0), 1);
  std::atomic<bool> aborted{false};
  std::thread rip([&] {
    for (uint32_t y = 0; y < job.Height && !aborted; ++y) Feed(job, y, y + 1);
  });
  ASSERT_TRUE(board_->WaitForLine("swath ", 20000));
  ASSERT_TRUE(board_->SetListening(false));
  board_->DropConnection();
  // Past the 2 s pause of the rebuild: its first connect is waiting.
  for (int i = 0; i < 2000 && gLinkReconnecting.load() == 0; ++i) PlatSleepMs(10);
  ASSERT_EQ(gLinkReconnecting.load(), 1u);
  PlatSleepMs(5000);
  const uint32_t abortAt = PlatTickMs();
  aborted = true;
  ASSERT_EQ(AbortPrint(), 1);
  rip.join();
  const uint32_t took = TimedCall([] { ClosePrint(); }, [=] { return abortAt; }, 60000);
  EXPECT_NE(took, kHung);
  // The queue wait's 1 s poll and the close's own 1.1 s, no connect wait
  // (15 s); room for a sanitizer's slower threads at this clock speed.
  EXPECT_LE(took, 10000u);
  EXPECT_TRUE(board_->SetListening(true));
}

}  // namespace
