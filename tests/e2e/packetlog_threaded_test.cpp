// What the board receives for a fixed set of jobs, compared byte for byte
// with the packet logs kept in tests/e2e/packetlogs/. Any change of a command
// packet, a swath header or a byte of swath data shows here; a change that
// is meant (a mended fault) is recorded again with
//   KVPRINT_UPDATE_PACKETLOGS=1 ctest -R PacketLog
// and the new logs are reviewed and committed with it.
//
// The clocks are pinned, so job ids and dates are the same in every run.
// What depends on thread timing is left out: the idle syncs, how often a
// pause or cancel is repeated while it lasts, and the resends of a swath.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/board_log.h"
#include "link/link.h"
#include "printapi.h"
#include "testkit.h"
#include "e2e/support/job_kit.h"

namespace {

constexpr uint32_t kScale = 50;

std::filesystem::path LogDir() {
  return std::filesystem::path(__FILE__).parent_path() / "packetlogs";
}

enum class Event { kNone, kPause, kAbort };

struct PacketJob {
  const char* name;
  uint32_t xdpi, ydpi, colors, height;
  const char* board;  // settings description
  BoardFaults faults;
  Event event;
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const PacketJob& job, std::ostream* os) { *os << job.name; }

BoardFaults DropSecondSwath() {
  BoardFaults f;
  f.dropSwath = 2;
  return f;
}

BoardFaults FailThirdSwath() {
  BoardFaults f;
  f.failSwath = 3;
  return f;
}

const PacketJob kJobs[] = {
    {"360x720_4_bidir", 360, 720, 4, 160, "layout=new version=670 dir=11", {}, Event::kNone},
    {"360x720_4_oneway", 360, 720, 4, 160, "layout=new version=670 dir=0", {}, Event::kNone},
    {"720x720_4_bidir", 720, 720, 4, 160, "layout=new version=670 dir=11", {}, Event::kNone},
    {"720x720_4_oneway_old", 720, 720, 4, 160, "layout=old version=300 dir=0", {}, Event::kNone},
    {"360x720_1", 360, 720, 1, 160, "layout=new version=670 dir=11", {}, Event::kNone},
    {"720x720_1", 720, 720, 1, 160, "layout=new version=670 dir=11", {}, Event::kNone},
    {"360x720_6", 360, 720, 6, 120, "layout=new version=670 dir=11", {}, Event::kNone},
    {"360x720_4_pause", 360, 720, 4, 160, "layout=new version=670 dir=11", {}, Event::kPause},
    {"360x720_4_abort", 360, 720, 4, 800, "layout=new version=670 dir=11", {}, Event::kAbort},
    {"360x720_4_dropped_swath", 360, 720, 4, 160, "layout=new version=670 dir=11",
     DropSecondSwath(), Event::kNone},
    {"720x720_4_failed_swath", 720, 720, 4, 160, "layout=new version=670 dir=11",
     FailThirdSwath(), Event::kNone},
};

class PacketLogTest : public ::testing::TestWithParam<PacketJob> {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<KvTestScratch>("kvprint-packetlog", kScale);
    ASSERT_FALSE(scratch_->dir().empty());
    KvPinJobClocks();
    // The older reply layout leaves part of the settings record as the last
    // board's reply set it; the rows use boards of both layouts.
    UI_CurSetting = UISetupPara{};
  }
  void TearDown() override {
    KvEndJobTest(board_.get());
    scratch_.reset();
  }

  // The fed raster: stripes and blocks that leave blank stretches, ink at
  // both edges and every dot size.
  static bool Feed(const JobProp& job, uint32_t from, uint32_t to) {
    return KvFeedRaster(job, from, to, KvStripedLine);
  }

  bool WaitForDebug(uint32_t sub) { return KvWaitForDebug(board_.get(), sub); }

  // Real-time wait until the board's accepted swaths stop growing.
  void WaitSwathsSettle() {
    size_t last = SIZE_MAX;
    int still = 0;
    for (int i = 0; i < 1000 && still < 40; ++i) {
      size_t now = board_->Swaths().size();
      still = now == last ? still + 1 : 0;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void RunJob(const PacketJob& p) {
    std::string error;
    board_ = KvStartBoard(p.faults, p.board, &error);
    ASSERT_NE(board_, nullptr) << error;
    ASSERT_EQ(InitPrinter(0), 1);
    KvLoopbackHost(&net_);
    JobProp job{};
    job.XDPI = p.xdpi;
    job.YDPI = p.ydpi;
    job.Width = p.xdpi / 2;
    job.BytesPerLine = (job.Width + 3) / 4;
    job.Height = p.height;
    job.Colors = p.colors;
    JobProp copy = job;
    ASSERT_EQ(StartPrint(&copy, 0), 1) << (scratch_->Boxes().empty() ? "" : scratch_->Boxes().back());
    switch (p.event) {
      case Event::kNone:
        ASSERT_TRUE(Feed(job, 0, job.Height));
        EXPECT_EQ(EndPrint(), 1);
        break;
      case Event::kPause: {
        ASSERT_EQ(PausePrint(), 1);
        std::thread rip([&] {
          EXPECT_TRUE(Feed(job, 0, job.Height));
          EndPrint();
        });
        EXPECT_TRUE(WaitForDebug(NET_DEBUG_PAUSE));
        ContinuePrint();
        rip.join();
        break;
      }
      case Event::kAbort:
        ASSERT_TRUE(Feed(job, 0, job.Height / 2));
        WaitSwathsSettle();
        AbortPrint();
        break;
    }
    ClosePrint();
  }

  PlatNetFake net_;
  std::unique_ptr<KvBoard> board_;
  std::unique_ptr<KvTestScratch> scratch_;
};

TEST_P(PacketLogTest, BoardSeesTheRecordedPackets) {
  const PacketJob& p = GetParam();
  RunJob(p);
  if (HasFatalFailure()) return;
  std::string got = BoardPacketDigest(board_.get());
  std::filesystem::path file = LogDir() / (std::string(p.name) + ".log");
  const char* update = getenv("KVPRINT_UPDATE_PACKETLOGS");
  if (update != nullptr && std::strcmp(update, "1") == 0) {
    std::filesystem::create_directories(LogDir());
    std::ofstream(file, std::ios::binary) << got;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in.good()) << file << " is missing: record it with KVPRINT_UPDATE_PACKETLOGS=1";
  std::stringstream want;
  want << in.rdbuf();
  // Name the first line that differs rather than print two long logs.
  const std::string diff = KvFirstDifferentLine(want.str(), got, "recorded: ", "now:      ");
  if (!diff.empty()) ADD_FAILURE() << p.name << ": " << diff;
}

INSTANTIATE_TEST_SUITE_P(Jobs, PacketLogTest, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<PacketJob>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
