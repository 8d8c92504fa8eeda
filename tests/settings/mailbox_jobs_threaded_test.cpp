// Jobs one after another in processes of their own, on one Prnlog folder,
// each against its own substitute board, with kvctl as the control program:
// what the control program asked of one job never reaches the next. And a
// FIFO where the settings snapshot goes holds neither the job start nor the
// Tx thread. Each job runs in a child process with a deadline.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/trace.h"
#include "e2e/board_log.h"
#include "support/process_kit.h"
#include "support/scratch_kit.h"
#include "printapi.h"
#include "settings/settings_internal.h"
#include "testkit.h"

namespace {

constexpr uint32_t kScale = 50;
constexpr uint32_t kJobDeadlineMs = 20000;

JobProp MakeJob() {
  JobProp job{};
  job.XDPI = 360;
  job.YDPI = 720;
  job.Width = 180;
  job.BytesPerLine = 45;
  job.Height = 400;
  job.Colors = 4;
  return job;
}

// Feeds lines [0, Height) of an inked raster; -> false when a line was refused.
bool Feed(const JobProp& job) {
  std::vector<uint8_t> line(job.BytesPerLine);
  for (uint32_t y = 0; y < job.Height; ++y)
    for (uint32_t c = 0; c < job.Colors; ++c) {
      for (uint32_t i = 0; i < line.size(); ++i) line[i] = uint8_t((y * 7 + c * 3 + i) | 0x41);
      if (PrintALine(line.data(), uint32_t(line.size())) != int32_t(line.size())) return false;
    }
  return true;
}

int Kvctl(const std::string& dir, const std::string& args) {
  std::string out = dir + "/../kvctl.out", err = dir + "/../kvctl.err";
  return proc::Run({proc::ToolPath("kvctl"), args}, {"KVPRINT_PRNLOG_DIR=" + dir}, out, err,
                   20000);
}

bool WaitForDebug(KvBoard* board, uint32_t sub) {
  for (int i = 0; i < 2000; ++i) {
    for (uint32_t s : BoardDebugSubs(board))
      if (s == sub) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Child side: the first failed check's number (0: all held), told on stderr.
int Checks(const char* who, std::initializer_list<bool> checks) {
  int n = 1;
  for (bool ok : checks) {
    if (!ok) {
      std::fprintf(stderr, "%s: check %d failed\n", who, n);
      return n;
    }
    ++n;
  }
  return 0;
}

enum class JobEnd {
  kKvctlCancel,     // kvctl cancels it at its first swath
  kKvctlPause,      // kvctl pauses it; the RIP then aborts it, the pause left in the file
  kWhole,           // printed to its end; the board's count goes to the result file
};

// One job as a RIP process runs it: InitPrinter to ClosePrint.
// snapshots = how many settings snapshots a whole job writes.
int RunJob(const std::string& dir, JobEnd end, const std::string& result, int snapshots) {
  // The traces and the adapter listing of a whole job are no news here, but
  // for one: when the snapshot is written, the command lock must be free
  // (tried from another thread, as the Tx thread would take it).
  static std::atomic<int> snapshotUnderLock{0};
  static std::atomic<int> written{0};
  SetTraceSink(
      [](const char* line, void*) {
        if (std::strncmp(line, "start SaveParafile", 18) != 0) return;
        ++written;
        std::thread probe([] {
          if (!gNetCmdLock.try_lock()) {
            ++snapshotUnderLock;
            return;
          }
          gNetCmdLock.unlock();
        });
        probe.join();
      },
      nullptr);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 89;
  PlatSetTimeScale(kScale);
  std::string error;
  std::unique_ptr<KvBoard> board = KvStartBoard({}, "", &error);
  if (!board) {
    std::fprintf(stderr, "board: %s\n", error.c_str());
    return 90;
  }
  if (InitPrinter(0) != 1) return 91;
  PlatNetFake net;
  KvLoopbackHost(&net);
  JobProp job = MakeJob();
  if (StartPrint(&job, 0) != 1) return 92;
  int status = 0;
  if (end == JobEnd::kKvctlCancel) {
    bool placed = Kvctl(dir, "cancel") == 0;
    Feed(job);
    EndPrint();
    ClosePrint();
    status = Checks("job A (cancel)",
                    {placed, gAbortFlag.load() == 1, WaitForDebug(board.get(), NET_DEBUG_STOP)});
  } else if (end == JobEnd::kKvctlPause) {
    bool placed = Kvctl(dir, "pause") == 0;
    std::thread rip([&] {
      Feed(job);
      EndPrint();
    });
    bool paused = WaitForDebug(board.get(), NET_DEBUG_PAUSE);
    AbortPrint();
    rip.join();
    ClosePrint();
    status = Checks("job A (pause)", {placed, paused});
  } else {
    bool fed = Feed(job);
    bool ended = EndPrint() == 1;
    bool closed = ClosePrint() == 1;
    std::vector<uint32_t> subs;
    for (uint32_t s : BoardDebugSubs(board.get()))
      if (s != NET_DEBUG_SYNCY) subs.push_back(s);
    std::vector<uint32_t> jobCommands;
    for (uint32_t c : BoardCommandCodes(board.get()))
      if (c != NET_CMD_DEBUG) jobCommands.push_back(c);
    std::vector<uint32_t> accepted = BoardAcceptedSeqs(board.get());
    bool consecutive = true;
    for (size_t i = 0; i < accepted.size(); ++i) consecutive = consecutive && accepted[i] == i + 1;
    size_t bytes = 0;
    for (const auto& s : board->Swaths()) bytes += s.data.size();
    std::ofstream(result) << accepted.size() << " " << bytes << "\n";
    status = Checks("job B", {written.load() == snapshots, snapshotUnderLock.load() == 0, fed, ended, closed,
                              gAbortFlag.load() == 0,
                              gPauseFlag.load() == 0, subs.empty(), consecutive,
                              jobCommands == std::vector<uint32_t>{2, 8, 0x12}});
  }
  board->Stop();
  PlatSetNet(nullptr);
  return status;
}

class MailboxJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    root_ = scratch_.path();
  }
  // A fresh Prnlog folder named name under this test's root.
  std::string UseFolder(const std::string& name) {
    std::string dir = root_ + "/" + name;
    prnlogEnv_.Set(dir.c_str());
    return dir;
  }
  int Job(const std::string& dir, JobEnd end, const std::string& result = "", int snapshots = 1) {
    return proc::RunForked([&] { return RunJob(dir, end, result, snapshots); }, kJobDeadlineMs);
  }
  KvScratchDir scratch_{"kvprint-mailbox-jobs"};
  KvScopedEnv prnlogEnv_{"KVPRINT_PRNLOG_DIR", (scratch_ / "Prnlog").c_str()};
  KvScopedEnv localeEnv_{"KVPRINT_LOCALE", "1033"};
  std::string root_;
};

TEST_F(MailboxJobsTest, TheNextJobPrintsWholeAfterKvctlCancelledOrPausedTheLastOne) {
  ASSERT_TRUE(std::filesystem::exists(proc::ToolPath("kvctl"))) << "build the kvctl tool";
  // What the job gives on a folder nobody else touched.
  std::string clean = UseFolder("clean");
  ASSERT_EQ(Job(clean, JobEnd::kWhole, root_ + "/clean.result"), 0);
  const std::string whole = proc::ReadFile(root_ + "/clean.result");
  ASSERT_NE(whole.rfind("0 ", 0), 0u) << whole;  // some swaths at all

  const struct {
    const char* name;
    JobEnd first;
  } cases[] = {{"cancel", JobEnd::kKvctlCancel}, {"pause", JobEnd::kKvctlPause}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = UseFolder(c.name);
    ASSERT_EQ(Job(dir, c.first), 0) << "job A";
    PrintCfgRecord rec{};
    ASSERT_EQ(PeekCfgFile(&rec), 0);  // idle, the request still in it
    EXPECT_EQ(rec.Request, c.first == JobEnd::kKvctlCancel ? CFG_REQ_CANCEL : CFG_REQ_PAUSE);
    // Job B, and a job C after it: nobody touches kvctl any more.
    for (const char* next : {"B", "C"}) {
      SCOPED_TRACE(next);
      std::string result = root_ + "/" + c.name + next + ".result";
      EXPECT_EQ(Job(dir, JobEnd::kWhole, result), 0) << "job " << next << " (" << proc::kTimedOut
                                                     << ": still running at the deadline)";
      EXPECT_EQ(proc::ReadFile(result), whole);
    }
  }
}

// A FIFO at SaveParafile.cfg: the print start skips the snapshot at once,
// the Tx thread is never held, and the job prints whole.
TEST_F(MailboxJobsTest, FifoAtTheSnapshotHoldsNeitherTheStartNorTheTxThread) {
  std::string clean = UseFolder("clean");
  ASSERT_EQ(Job(clean, JobEnd::kWhole, root_ + "/clean.result"), 0);
  std::string dir = UseFolder("fifo");
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mkfifo((dir + "/" + SAVEPARA_FILE_NAME).c_str(), 0644), 0);
  EXPECT_EQ(Job(dir, JobEnd::kWhole, root_ + "/fifo.result", 0), 0);
  EXPECT_EQ(proc::ReadFile(root_ + "/fifo.result"), proc::ReadFile(root_ + "/clean.result"));
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/" + SAVEPARA_FILE_NAME).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
