// A job started after one that ended badly (the board cancelled it, it was
// aborted while paused, it was closed in the middle of a raster line) must
// begin where the first job of the process began: the board sees the same
// packets for the same clean job before and after. InitPrinter runs once,
// as a RIP loads the library once, so only the job start's resets stand
// between the jobs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/board_log.h"
#include "e2e/support/job_kit.h"
#include "printapi.h"
#include "testkit.h"

namespace {

constexpr uint32_t kScale = 50;
constexpr const char* kCleanBoard = "layout=new version=670 dir=11";

enum class Ending { kBoardCancel, kAbortWhilePaused, kClosedMidLine };

struct BadJob {
  const char* name;
  Ending ending;
  uint32_t xdpi, colors, height;
  const char* board;  // a board unlike the clean job's, so its settings would show
};

void PrintTo(const BadJob& job, std::ostream* os) { *os << job.name; }

const BadJob kBadJobs[] = {
    {"board_cancel", Ending::kBoardCancel, 720, 1, 160, "layout=old version=300 dir=0"},
    {"abort_while_paused", Ending::kAbortWhilePaused, 360, 4, 400, "layout=new version=670 dir=0"},
    {"closed_mid_line", Ending::kClosedMidLine, 720, 4, 160, "layout=old version=300 dir=11"},
};

JobProp MakeJob(uint32_t xdpi, uint32_t colors, uint32_t height) {
  JobProp job{};
  job.XDPI = xdpi;
  job.YDPI = 720;
  job.Width = xdpi / 2;
  job.BytesPerLine = (job.Width + 3) / 4;
  job.Height = height;
  job.Colors = colors;
  return job;
}

class JobAfterJobTest : public ::testing::TestWithParam<BadJob> {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<KvTestScratch>("kvprint-jobafterjob", kScale);
    ASSERT_FALSE(scratch_->dir().empty());
    KvPinJobClocks();
    ASSERT_EQ(InitPrinter(0), 1);
    KvLoopbackHost(&net_);
  }
  void TearDown() override {
    KvEndJobTest(board_.get());
    scratch_.reset();
  }

  void StartBoard(const BoardFaults& faults, const char* settings) {
    if (board_) board_->Stop();
    std::string error;
    board_ = KvStartBoard(faults, settings, &error);
    ASSERT_NE(board_, nullptr) << error;
  }

  // Stripes and blocks with blank stretches and ink at both edges.
  static bool Feed(const JobProp& job, uint32_t from, uint32_t to) {
    return KvFeedRaster(job, from, to, KvStripedLine);
  }

  bool WaitForDebug(uint32_t sub) { return KvWaitForDebug(board_.get(), sub); }

  // The clean job: 360x720, four colours, both directions, fed to its end.
  std::string RunCleanJob() {
    StartBoard({}, kCleanBoard);
    if (HasFatalFailure()) return {};
    JobProp job = MakeJob(360, 4, 160);
    JobProp copy = job;
    EXPECT_EQ(StartPrint(&copy, 0), 1);
    EXPECT_TRUE(Feed(job, 0, job.Height));
    EXPECT_EQ(EndPrint(), 1);
    EXPECT_EQ(ClosePrint(), 1);
    return Digest();
  }

  void RunBadJob(const BadJob& bad) {
    BoardFaults faults;
    if (bad.ending == Ending::kBoardCancel) faults.cancelAt = 2;
    StartBoard(faults, bad.board);
    if (HasFatalFailure()) return;
    JobProp job = MakeJob(bad.xdpi, bad.colors, bad.height);
    JobProp copy = job;
    ASSERT_EQ(StartPrint(&copy, 0), 1);
    switch (bad.ending) {
      case Ending::kBoardCancel:
        Feed(job, 0, job.Height);  // lines after the stop are taken and dropped
        EndPrint();
        EXPECT_EQ(ClosePrint(), 0);
        EXPECT_EQ(pLink->PrintStopFlag.load(), 1u);
        break;
      case Ending::kAbortWhilePaused: {
        ASSERT_EQ(PausePrint(), 1);
        std::thread rip([&] {
          Feed(job, 0, job.Height);
          EndPrint();
        });
        EXPECT_TRUE(WaitForDebug(NET_DEBUG_PAUSE));
        AbortPrint();
        rip.join();
        EXPECT_EQ(ClosePrint(), 0);
        break;
      }
      case Ending::kClosedMidLine: {
        ASSERT_TRUE(Feed(job, 0, 3));
        std::vector<uint8_t> plane(job.BytesPerLine, 0xFF);
        ASSERT_EQ(PrintALine(plane.data(), uint32_t(plane.size())), int32_t(plane.size()));
        ClosePrint();
        break;
      }
    }
  }

  // What the board saw: job commands (idle syncs left out, repeats of one
  // packet in a row folded), then each accepted swath's header and data.
  std::string Digest() { return BoardPacketDigest(board_.get()); }

  PlatNetFake net_;
  std::unique_ptr<KvBoard> board_;
  std::unique_ptr<KvTestScratch> scratch_;
};

TEST_P(JobAfterJobTest, TheNextJobSendsWhatTheFirstJobSent) {
  const std::string first = RunCleanJob();
  if (HasFatalFailure()) return;
  ASSERT_NE(first.find("swath "), std::string::npos);
  RunBadJob(GetParam());
  if (HasFatalFailure()) return;
  const std::string after = RunCleanJob();
  if (HasFatalFailure()) return;
  const std::string diff = KvFirstDifferentLine(first, after, "first: ", "after: ");
  if (!diff.empty()) ADD_FAILURE() << GetParam().name << ": " << diff;
}

INSTANTIATE_TEST_SUITE_P(Endings, JobAfterJobTest, ::testing::ValuesIn(kBadJobs),
                         [](const ::testing::TestParamInfo<BadJob>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
