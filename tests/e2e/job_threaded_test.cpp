// Whole jobs from InitPrinter to ClosePrint through the eleven exports,
// against the in-process substitute board: what the board logs for each job
// shape and board, the jobs StartPrint refuses after the connect, and the
// faults a job meets (silent or cancelling board, closed connection, pause,
// abort, the control program's cancel, the kvctl program as the control
// program). Waits run fast through the clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "printapi.h"
#include "settings/settings_internal.h"
#include "e2e/board_log.h"
#include "e2e/support/job_kit.h"
#include "support/process_kit.h"
#include "testkit.h"

namespace {

constexpr uint32_t kScale = 50;

struct Shape {
  uint32_t xdpi, ydpi, colors;
};

JobProp MakeJob(const Shape& s, uint32_t widthInches10 = 5, uint32_t height = 48) {
  JobProp job{};
  job.XDPI = s.xdpi;
  job.YDPI = s.ydpi;
  job.Width = s.xdpi * widthInches10 / 10;
  job.BytesPerLine = (job.Width + 3) / 4;
  job.Height = height;
  job.Colors = s.colors;
  return job;
}

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<KvTestScratch>("kvprint-e2e", kScale);
    ASSERT_FALSE(scratch_->dir().empty());
    dir_ = scratch_->dir();
  }
  void TearDown() override {
    KvEndJobTest(board_.get());
    scratch_.reset();
  }
  std::vector<std::string> Boxes() { return scratch_->Boxes(); }

  void StartBoard(const BoardFaults& faults = {}, const char* settings = "") {
    if (board_) board_->Stop();
    std::string error;
    board_ = KvStartBoard(faults, settings, &error);
    ASSERT_NE(board_, nullptr) << error;
    ASSERT_EQ(InitPrinter(0), 1);
    KvLoopbackHost(&net_);  // after InitPrinter, which takes the addresses from the state file
  }

  // Feeds lines [from, to) of an inked raster; -> false when a line was refused (-1).
  static bool Feed(const JobProp& job, uint32_t from, uint32_t to) {
    return KvFeedRaster(job, from, to, KvInkedLine);
  }

  // A whole job: start, every line, end, close -> StartPrint's result.
  int32_t RunJob(const JobProp& job) {
    JobProp copy = job;
    int32_t started = StartPrint(&copy, 0);
    if (started != 1) return started;
    EXPECT_TRUE(Feed(job, 0, job.Height));
    EXPECT_EQ(EndPrint(), 1);
    EXPECT_EQ(ClosePrint(), 1);
    return 1;
  }

  std::vector<uint32_t> CommandCodes() { return BoardCommandCodes(board_.get()); }
  std::vector<uint32_t> DebugSubs() { return BoardDebugSubs(board_.get()); }
  std::vector<uint32_t> SwathSeqs() { return BoardSwathSeqs(board_.get()); }
  std::vector<uint32_t> AcceptedSeqs() { return BoardAcceptedSeqs(board_.get()); }
  static void ExpectConsecutive(const std::vector<uint32_t>& seqs) {
    for (size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1) << "at " << i;
  }
  // Job commands only (no DEBUG syncs).
  std::vector<uint32_t> JobCommands() { return BoardJobCommands(board_.get()); }
  // args run by the kvctl of this build on the job's Prnlog folder -> its
  // exit status; *out = what it printed.
  int Kvctl(const std::string& args, std::string* out = nullptr) {
    std::string exe = proc::ToolPath("kvctl");
    if (!std::filesystem::exists(exe)) {
      ADD_FAILURE() << exe << " (build the kvctl tool)";
      return -1;
    }
    std::string outPath = dir_ + "/kvctl.out", errPath = dir_ + "/kvctl.err";
    int status = proc::Run({exe, args}, {"KVPRINT_PRNLOG_DIR=" + dir_},
                           outPath, errPath, 20000);
    if (out != nullptr) *out = proc::ReadFile(outPath) + proc::ReadFile(errPath);
    return status;
  }
  // Polls (real time, up to 20 s) until the board has seen the DEBUG sub-command sub.
  bool WaitForDebug(uint32_t sub) { return KvWaitForDebug(board_.get(), sub); }
  // The DEBUG sub-commands but the idle syncs: pause, resume, cancel.
  std::vector<uint32_t> StateSubs() {
    std::vector<uint32_t> out;
    for (uint32_t s : DebugSubs())
      if (s != NET_DEBUG_SYNCY) out.push_back(s);
    return out;
  }
  // -> DEBUG sub-commands the board saw after the first sub.
  size_t SubsAfter(uint32_t sub) {
    auto subs = DebugSubs();
    for (size_t i = 0; i < subs.size(); ++i)
      if (subs[i] == sub) return subs.size() - i - 1;
    return 0;
  }
  // seqs with the repeats of a resend taken out.
  static std::vector<uint32_t> Distinct(const std::vector<uint32_t>& seqs) {
    std::vector<uint32_t> out;
    for (uint32_t s : seqs)
      if (out.empty() || out.back() != s) out.push_back(s);
    return out;
  }
  bool LinkIdle() {
    return pLink->TxEnded.load() == 1 && pLink->RxEnded.load() == 1 &&
           pLink->TxThread == nullptr && pLink->RxThread == nullptr &&
           board_->WaitForLine("peer-closed", 2000);
  }

  PlatNetFake net_;
  std::unique_ptr<KvBoard> board_;
  std::unique_ptr<KvTestScratch> scratch_;
  std::string dir_;
};

struct WholeJobCase {
  Shape shape;
  const char* board;
};

TEST_F(JobTest, WholeJobsShowCreateStartEverySwathInOrderAndEnd) {
  const WholeJobCase cases[] = {
      {{360, 720, 4}, "layout=new version=670 dir=11"},
      {{360, 720, 6}, "layout=new version=670 dir=0"},
      {{720, 720, 4}, "layout=new version=670 dir=0"},
      {{720, 720, 6}, "layout=new version=670 dir=11"},
      {{360, 720, 4}, "layout=old version=300 dir=0"},
      {{360, 720, 6}, "layout=old version=300 dir=11"},
      {{720, 720, 4}, "layout=old version=300 dir=11"},
      {{720, 720, 6}, "layout=old version=300 dir=0"},
  };
  for (const WholeJobCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.shape.xdpi) + "x" + std::to_string(c.shape.ydpi) + " " +
                 std::to_string(c.shape.colors) + " colours, board " + c.board);
    StartBoard({}, c.board);
    ASSERT_EQ(RunJob(MakeJob(c.shape)), 1) << (Boxes().empty() ? "" : Boxes().back());
    auto codes = JobCommands();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), NET_CMD_JOB_CREATE);
    EXPECT_EQ(codes[1], NET_CMD_PRINT_START);
    EXPECT_EQ(codes.back(), NET_CMD_PRINT_END);
    EXPECT_EQ(codes.size(), 3u);
    auto seqs = SwathSeqs();
    EXPECT_GE(seqs.size(), 2u);
    ExpectConsecutive(seqs);
    EXPECT_EQ(AcceptedSeqs(), seqs);
    // Every swath comes between the print start and the print end.
    auto log = board_->Log();
    size_t start = 0, end = 0, first = 0, last = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].rfind("cmd ", 0) == 0 && BoardLogField(log[i], "code") == NET_CMD_PRINT_START) start = i;
      if (log[i].rfind("cmd ", 0) == 0 && BoardLogField(log[i], "code") == NET_CMD_PRINT_END) end = i;
      if (log[i].rfind("swath ", 0) == 0) {
        if (first == 0) first = i;
        last = i;
      }
    }
    EXPECT_LT(start, first);
    EXPECT_LT(last, end);
    EXPECT_TRUE(LinkIdle());
    EXPECT_TRUE(Boxes().empty());
  }
}

TEST_F(JobTest, RefusedAfterTheConnectTheBoardSeesCreateStartAndEndAndNoSwath) {
  const Shape refused[] = {{1440, 1440, 4}, {360, 540, 4}};
  for (const Shape& s : refused) {
    SCOPED_TRACE(std::to_string(s.xdpi) + "x" + std::to_string(s.ydpi));
    StartBoard();
    JobProp job = MakeJob(s);
    EXPECT_EQ(StartPrint(&job, 0), 0);
    EXPECT_EQ(JobCommands(), (std::vector<uint32_t>{2, 8, 0x12}));
    EXPECT_TRUE(SwathSeqs().empty());
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_TRUE(LinkIdle());
    scratch_->ClearBoxes();
  }
}

TEST_F(JobTest, BoardThatNeverAnswersJobCreateFailsTheStart) {
  PlatSetTimeScale(200);
  BoardFaults faults;
  faults.neverAnswerCode = NET_CMD_JOB_CREATE;
  StartBoard(faults);
  JobProp job = MakeJob({360, 720, 4});
  EXPECT_EQ(StartPrint(&job, 0), 0);
  EXPECT_TRUE(LinkIdle());
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].find("Connect fail"), std::string::npos) << Boxes()[0];
  EXPECT_TRUE(board_->WaitForLine("peer-closed", 2000));  // the connection was closed
  EXPECT_TRUE(SwathSeqs().empty());
}

TEST_F(JobTest, SwathAnsweredAfterRetriesAndConnectionLossesIsPrintedOnce) {
  BoardFaults faults;
  faults.dropSwath = 2;
  faults.closeAfter = 3;
  faults.closeUnanswered = 5;
  StartBoard(faults);
  ASSERT_EQ(RunJob(MakeJob({360, 720, 4}, 5, 400)), 1);
  auto accepted = AcceptedSeqs();
  ASSERT_GE(accepted.size(), 4u);
  ExpectConsecutive(accepted);
  EXPECT_TRUE(board_->LogLines("seq-gap").empty());
  EXPECT_GE(board_->Connections(), 3u);
  EXPECT_EQ(JobCommands().back(), NET_CMD_PRINT_END);
}

// The connection breaks inside swath 3: the board gets half its data and
// then neither the rest nor the close, the library reconnects after its
// silent waits, and the board drops the stalled side and goes on with the
// new connection. The paper is the same as without the break.
TEST_F(JobTest, JobSurvivesAReconnectWhileTheBoardHoldsHalfASwath) {
  const JobProp job = MakeJob({360, 720, 4}, 5, 400);
  StartBoard();
  ASSERT_EQ(RunJob(job), 1);
  const std::vector<StoredSwath> clean = board_->Swaths();
  ASSERT_GE(clean.size(), 5u);

  BoardFaults faults;
  faults.stallSwath = 3;
  StartBoard(faults);
  // Bounded: a board that keeps serving the stalled side never answers the
  // new connection, and the job is aborted after a while.
  std::atomic<bool> done{false};
  std::thread rip([&] {
    RunJob(job);
    done = true;
  });
  for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) {
    ADD_FAILURE() << "the job did not end within 30 s";
    AbortPrint();
  }
  rip.join();
  EXPECT_EQ(board_->LogLines("fault stall swath 3").size(), 1u);
  EXPECT_EQ(board_->LogLines("dropped 1 partial swath n=3 seq=3").size(), 1u);
  EXPECT_EQ(board_->LogLines("replaced 1").size(), 1u);
  EXPECT_EQ(board_->Connections(), 2u);
  EXPECT_TRUE(board_->LogLines("seq-gap").empty());
  EXPECT_EQ(JobCommands(), (std::vector<uint32_t>{2, 8, 0x12}));  // no second job create
  EXPECT_TRUE(board_->PrintEnded());
  const std::vector<StoredSwath> got = board_->Swaths();
  ASSERT_EQ(got.size(), clean.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(std::memcmp(got[i].header.raw, clean[i].header.raw, 64), 0) << "swath " << i + 1;
    EXPECT_EQ(got[i].data, clean[i].data) << "swath " << i + 1;
  }
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(JobTest, BoardStopsTheJobAndClosePrintSendsNoPrintEnd) {
  BoardFaults cancel, width, seq, panel;
  cancel.cancelAt = 2;
  width.widthAt = 2;
  seq.seqErrorAt = 2;
  panel.panelCancelAt = 2;
  const BoardFaults* cases[] = {&cancel, &width, &seq, &panel};
  for (const BoardFaults* f : cases) {
    StartBoard(*f);
    JobProp job = MakeJob({360, 720, 4}, 5, 96);
    ASSERT_EQ(StartPrint(&job, 0), 1);
    Feed(job, 0, job.Height);  // lines after the stop are taken and dropped
    EndPrint();
    EXPECT_EQ(ClosePrint(), 0);  // the RIP learns that the job did not print to its end
    EXPECT_EQ(pLink->PrintStopFlag.load(), 1u);
    auto codes = JobCommands();
    EXPECT_EQ(codes, (std::vector<uint32_t>{2, 8}));
    EXPECT_EQ(SwathSeqs().size(), 2u);
    EXPECT_TRUE(LinkIdle());
  }
}

TEST_F(JobTest, PauseAndContinueHoldTheSwathsAndResumeThem) {
  StartBoard();
  JobProp job = MakeJob({360, 720, 4}, 5, 400);
  ASSERT_EQ(StartPrint(&job, 0), 1);
  ASSERT_EQ(PausePrint(), 1);
  std::thread rip([&] {
    EXPECT_TRUE(Feed(job, 0, job.Height));
    EndPrint();
  });
  for (int i = 0; i < 3000 && DebugSubs().size() < 13; ++i) PlatSleepMs(10);
  auto subs = DebugSubs();
  ASSERT_GE(subs.size(), 13u);
  EXPECT_EQ(subs[0], NET_DEBUG_PAUSE);
  for (int i = 1; i < 12; ++i) EXPECT_EQ(subs[i], NET_DEBUG_SYNCY) << i;
  EXPECT_EQ(subs[12], NET_DEBUG_PAUSE);  // sent again after 11 syncs
  EXPECT_TRUE(SwathSeqs().empty());      // nothing goes out while paused
  ASSERT_EQ(ContinuePrint(), 1);
  rip.join();
  ClosePrint();
  subs = DebugSubs();
  bool resumed = false;
  for (uint32_t s : subs) resumed = resumed || s == NET_DEBUG_RESUME;
  EXPECT_TRUE(resumed);
  EXPECT_FALSE(SwathSeqs().empty());
  ExpectConsecutive(AcceptedSeqs());
  EXPECT_EQ(AcceptedSeqs(), SwathSeqs());
  EXPECT_EQ(JobCommands().back(), NET_CMD_PRINT_END);
}

TEST_F(JobTest, AbortWhileALineWaitsForASlotReturnsWithinOneQueuePoll) {
  PlatSetTimeScale(5);
  StartBoard();
  JobProp job = MakeJob({360, 720, 4}, 5, 100000);
  ASSERT_EQ(StartPrint(&job, 0), 1);
  PausePrint();  // the queue fills and stays full
  std::atomic<uint32_t> lines{0};
  std::atomic<uint32_t> returnedAt{0};
  std::atomic<bool> aborted{false};
  std::thread rip([&] {
    std::vector<uint8_t> line(job.BytesPerLine, 0x55);
    while (lines < job.Height) {
      for (uint32_t c = 0; c < job.Colors; ++c) PrintALine(line.data(), uint32_t(line.size()));
      if (aborted) {
        returnedAt = PlatTickMs();  // the call that was waiting when the abort came
        break;
      }
      ++lines;
    }
  });
  // Wait until the line count stalls: PrintALine is waiting for a slot.
  uint32_t seen = 0;
  for (int stable = 0; stable < 30;) {
    PlatSleepMs(50);
    uint32_t now = lines.load();
    stable = now == seen ? stable + 1 : 0;
    seen = now;
  }
  ASSERT_LT(lines.load(), job.Height);
  uint32_t abortAt = PlatTickMs();
  aborted = true;
  AbortPrint();
  rip.join();
  EXPECT_LE(returnedAt.load() - abortAt, 50u + 100u);  // one 50 ms poll, plus scheduling
  EXPECT_EQ(ClosePrint(), 0);  // aborted: not printed to its end
  EXPECT_EQ(DebugSubs().front(), NET_DEBUG_PAUSE);
  bool cancelled = false;
  for (uint32_t s : DebugSubs()) cancelled = cancelled || s == NET_DEBUG_STOP;
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(JobCommands(), (std::vector<uint32_t>{2, 8}));
}

TEST_F(JobTest, ControlProgramCancelDuringASwathWaitGivesTheSwathUp) {
  BoardFaults faults;
  faults.dropSwath = 1;  // the first swath waits in vain
  StartBoard(faults);
  JobProp job = MakeJob({360, 720, 4}, 5, 96);
  ASSERT_EQ(StartPrint(&job, 0), 1);
  // The control program asks for a cancel of this job.
  PrintCfgRecord rec{};
  ASSERT_EQ(ReadCfgFile(&rec), 1);
  rec.Request = CFG_REQ_CANCEL;
  ASSERT_EQ(PutCfgRequest(&rec), 1);
  Feed(job, 0, job.Height);
  EndPrint();
  ClosePrint();
  EXPECT_EQ(gAbortFlag.load(), 1u);
  EXPECT_EQ(SwathSeqs(), (std::vector<uint32_t>{1}));  // given up, not resent
  auto subs = StateSubs();  // an idle sync may come first on a slow machine
  ASSERT_FALSE(subs.empty());
  EXPECT_EQ(subs.front(), NET_DEBUG_STOP);
  ASSERT_EQ(ReadCfgFile(&rec), 1);
  EXPECT_EQ(rec.ReportCode, CFG_REQ_CANCEL);  // the cancel report
  EXPECT_EQ(JobCommands(), (std::vector<uint32_t>{2, 8}));
}

// kvctl, run beside the job as the control program, pauses it at its first
// swath and lets it go on again. A slow machine may see idle syncs before the
// pause and a swath resent after a late answer: neither is what is looked at.
TEST_F(JobTest, KvctlPausesAndContinuesARunningJob) {
  StartBoard();
  JobProp job = MakeJob({360, 720, 4}, 5, 400);
  ASSERT_EQ(StartPrint(&job, 0), 1);
  std::string out;
  ASSERT_EQ(Kvctl("pause", &out), 0) << out;
  EXPECT_NE(out.find("(pause) placed"), std::string::npos) << out;
  std::thread rip([&] {
    EXPECT_TRUE(Feed(job, 0, job.Height));
    EndPrint();
  });
  // The request is seen while the first swath waits for its answer; the
  // paused link then only syncs.
  ASSERT_TRUE(WaitForDebug(NET_DEBUG_PAUSE));
  for (int i = 0; i < 2000 && SubsAfter(NET_DEBUG_PAUSE) < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(SubsAfter(NET_DEBUG_PAUSE), 2u);
  EXPECT_EQ(Distinct(SwathSeqs()), (std::vector<uint32_t>{1}));  // no further swath
  ASSERT_EQ(Kvctl("show", &out), 0) << out;
  EXPECT_NE(out.find("busy, printing"), std::string::npos) << out;
  ASSERT_EQ(Kvctl("continue", &out), 0) << out;
  EXPECT_TRUE(WaitForDebug(NET_DEBUG_RESUME));
  rip.join();
  EXPECT_EQ(ClosePrint(), 1);

  // Pause (resent while it lasted), then resume; never a cancel.
  auto subs = StateSubs();
  ASSERT_GE(subs.size(), 2u);
  EXPECT_EQ(subs.front(), NET_DEBUG_PAUSE);
  size_t resumeAt = 0;
  while (resumeAt < subs.size() && subs[resumeAt] == NET_DEBUG_PAUSE) ++resumeAt;
  ASSERT_LT(resumeAt, subs.size());
  EXPECT_EQ(subs[resumeAt], NET_DEBUG_RESUME);
  for (uint32_t s : subs) EXPECT_NE(s, NET_DEBUG_STOP);
  EXPECT_GT(AcceptedSeqs().size(), 1u);
  ExpectConsecutive(AcceptedSeqs());
  EXPECT_EQ(Distinct(SwathSeqs()), AcceptedSeqs());
  EXPECT_EQ(JobCommands(), (std::vector<uint32_t>{2, 8, 0x12}));
  EXPECT_TRUE(LinkIdle());
  ASSERT_EQ(Kvctl("show", &out), 0) << out;
  EXPECT_NE(out.find("idle (no job)"), std::string::npos) << out;
}

// kvctl's cancel stops the job at its first swath: the board sees the
// cancel, no further swath and no print end.
TEST_F(JobTest, KvctlCancelsARunningJob) {
  StartBoard();
  JobProp job = MakeJob({360, 720, 4}, 5, 400);
  ASSERT_EQ(StartPrint(&job, 0), 1);
  std::string out;
  ASSERT_EQ(Kvctl("cancel", &out), 0) << out;
  Feed(job, 0, job.Height);  // lines after the cancel are taken and dropped
  EndPrint();
  EXPECT_EQ(ClosePrint(), 0);  // cancelled: not printed to its end
  EXPECT_EQ(gAbortFlag.load(), 1u);
  auto subs = StateSubs();
  ASSERT_FALSE(subs.empty());
  EXPECT_EQ(subs.front(), NET_DEBUG_STOP);
  EXPECT_EQ(SwathSeqs(), (std::vector<uint32_t>{1}));  // answered or not, never resent
  EXPECT_EQ(JobCommands(), (std::vector<uint32_t>{2, 8}));
  PrintCfgRecord rec{};
  ASSERT_EQ(ReadCfgFile(&rec), 1);
  EXPECT_EQ(rec.ReportCode, CFG_REQ_CANCEL);  // the cancel report
  // With no job printing, kvctl refuses a request and says why.
  EXPECT_EQ(Kvctl("pause", &out), 1);
  EXPECT_NE(out.find("no job is printing"), std::string::npos) << out;
}

}  // namespace
