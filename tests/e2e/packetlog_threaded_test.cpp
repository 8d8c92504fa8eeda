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

namespace {

constexpr uint32_t kScale = 50;

std::filesystem::path LogDir() {
  return std::filesystem::path(__FILE__).parent_path() / "packetlogs";
}

// FNV-1a, 64 bits: a digest of the swath data that shows any changed byte.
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
    PlatTime local{2026, 12, 6, 19, 11, 50, 18, 0};  // a Saturday
    PlatTime utc{2026, 12, 6, 19, 3, 50, 18, 0};
    PlatSetFixedTime(&local, &utc);
    // The older reply layout leaves part of the settings record as the last
    // board's reply set it; the rows use boards of both layouts.
    UI_CurSetting = UISetupPara{};
  }
  void TearDown() override {
    ClosePrint();
    if (board_) board_->Stop();
    PlatSetFixedTime(nullptr, nullptr);
    PlatSetNet(nullptr);
    unsetenv("KVPRINT_BOARD_PORT");
    scratch_.reset();
  }

  // The fed raster: stripes and blocks that leave blank stretches, ink at
  // both edges and every dot size.
  static void Line(const JobProp& job, uint32_t y, uint32_t c, std::vector<uint8_t>* line) {
    for (uint32_t i = 0; i < line->size(); ++i) {
      uint32_t band = (i * 4 / uint32_t(line->size()) + c) & 3;
      bool blank = ((y / 24 + c) % 5) == 4 || band == 3;
      (*line)[i] = blank ? 0 : uint8_t(((y * 5 + c * 11 + i * 3) & 0xFF) | 0x41);
    }
    if (y % 37 == 0) (*line)[0] = 0xC0;              // a mark in the first pixel
    if (y % 41 == 0) (*line)[line->size() - 1] = 0x03;  // and in the last
    (void)job;
  }

  bool Feed(const JobProp& job, uint32_t from, uint32_t to) {
    std::vector<uint8_t> line(job.BytesPerLine);
    for (uint32_t y = from; y < to; ++y)
      for (uint32_t c = 0; c < job.Colors; ++c) {
        Line(job, y, c, &line);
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

  // The board's view of the job: job commands (repeats of one packet in a
  // row folded), then every accepted swath's header and data digest.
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

TEST_P(PacketLogTest, BoardSeesTheRecordedPackets) {
  const PacketJob& p = GetParam();
  RunJob(p);
  if (HasFatalFailure()) return;
  std::string got = Digest();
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
  if (want.str() == got) return;
  // Name the first line that differs rather than print two long logs.
  std::istringstream a(want.str()), b(got);
  std::string la, lb;
  for (int n = 1;; ++n) {
    bool ha = bool(std::getline(a, la)), hb = bool(std::getline(b, lb));
    if (!ha && !hb) break;
    if (!ha || !hb || la != lb) {
      ADD_FAILURE() << p.name << ": line " << n << " differs\n  recorded: "
                    << (ha ? la : "(end)") << "\n  now:      " << (hb ? lb : "(end)");
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, PacketLogTest, ::testing::ValuesIn(kJobs),
                         [](const ::testing::TestParamInfo<PacketJob>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
