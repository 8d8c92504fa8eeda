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

uint64_t Fnv64(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

std::string Hex(const uint8_t* p, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", p[i]);
    out += two;
  }
  return out;
}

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
    PlatTime local{2026, 12, 6, 19, 11, 50, 18, 0};
    PlatTime utc{2026, 12, 6, 19, 3, 50, 18, 0};
    PlatSetFixedTime(&local, &utc);
    ASSERT_EQ(InitPrinter(0), 1);
    KvLoopbackHost(&net_);
  }
  void TearDown() override {
    ClosePrint();
    if (board_) board_->Stop();
    PlatSetFixedTime(nullptr, nullptr);
    PlatSetNet(nullptr);
    unsetenv("KVPRINT_BOARD_PORT");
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
    std::vector<uint8_t> line(job.BytesPerLine);
    for (uint32_t y = from; y < to; ++y)
      for (uint32_t c = 0; c < job.Colors; ++c) {
        for (uint32_t i = 0; i < line.size(); ++i) {
          const uint32_t band = (i * 4 / uint32_t(line.size()) + c) & 3;
          const bool blank = ((y / 24 + c) % 5) == 4 || band == 3;
          line[i] = blank ? 0 : uint8_t(((y * 5 + c * 11 + i * 3) & 0xFF) | 0x41);
        }
        if (y % 37 == 0) line[0] = 0xC0;
        if (y % 41 == 0) line[line.size() - 1] = 0x03;
        if (PrintALine(line.data(), uint32_t(line.size())) != int32_t(line.size())) return false;
      }
    return true;
  }

  bool WaitForDebug(uint32_t sub) {
    for (int i = 0; i < 2000; ++i) {
      for (uint32_t s : BoardDebugSubs(board_.get()))
        if (s == sub) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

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
  std::string Digest() {
    std::ostringstream out;
    std::string last;
    for (const std::string& l : board_->LogLines("cmd ")) {
      if (BoardLogField(l, "code") == NET_CMD_DEBUG && BoardLogField(l, "word4") == NET_DEBUG_SYNCY)
        continue;
      std::string hex = l.substr(l.find("hex=") + 4);
      if (hex == last) continue;
      last = hex;
      out << "cmd " << hex << "\n";
    }
    for (const StoredSwath& s : board_->Swaths())
      out << "swath " << Hex(s.header.raw, 64) << " len=" << s.data.size() << " fnv="
          << std::hex << Fnv64(s.data) << std::dec << "\n";
    return out.str();
  }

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
  if (after == first) return;
  std::istringstream a(first), b(after);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
    if (!ha && !hb) break;
    if (!ha || !hb || la != lb) {
      ADD_FAILURE() << GetParam().name << ": line " << n << " differs\n  first: "
                    << (ha ? la : "(end)") << "\n  after: " << (hb ? lb : "(end)");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, JobAfterJobTest, ::testing::ValuesIn(kBadJobs),
                         [](const ::testing::TestParamInfo<BadJob>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
