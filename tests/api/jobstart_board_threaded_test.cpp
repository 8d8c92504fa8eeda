// StartPrint against the in-process substitute board: the side colour bars
// are decided with the settings the board reports for this job, not with
// the ones an earlier job (or nothing) left behind.
#include "api/support/api_fixture.h"

#include <memory>
#include <string>
#include <vector>

#include "e2e/board_log.h"
#include "testkit.h"

namespace {

constexpr uint32_t kScale = 50;

// Bar mode byte (chantable[6]) and bar size byte (colors: width mm in the
// low nibble, gap mm in the high one).
struct Bars {
  uint8_t mode, sizes;
};
constexpr Bars kNoBars{0, 0x00};
constexpr Bars kNarrowBars{3, 0x55};  // 5 mm bar + 5 mm gap a side: inside the 40 mm margin
constexpr Bars kWideBars{3, 0xFF};    // 15 mm + 15 mm a side: 60 mm beside the image

class BoardBarsTest : public ApiTest {
 protected:
  void TearDown() override {
    API_ClosePrint();
    rig_.reset();
    ApiTest::TearDown();
  }

  // A board that reports bars, the library initialised and pointed at it,
  // and held bars standing for what the last job's board reported.
  void Begin(Bars reported, Bars held) {
    rig_ = std::make_unique<KvLinkRig>();
    rig_->options().settings.chantable[6] = reported.mode;
    rig_->options().settings.colors = reported.sizes;
    std::string error;
    ASSERT_TRUE(rig_->Start(kScale, &error)) << error;
    ASSERT_EQ(API_InitPrinter(0), 1);
    KvLoopbackHost(&net_);
    UI_CurSetting.chantable[6] = held.mode;
    UI_CurSetting.colors = held.sizes;
  }

  std::vector<uint32_t> JobCommands() {
    std::vector<uint32_t> out;
    for (uint32_t c : BoardCommandCodes(rig_->board()))
      if (c != NET_CMD_DEBUG) out.push_back(c);
    return out;
  }

  bool LinkIdle() {
    return pLink->TxEnded.load() == 1 && pLink->RxEnded.load() == 1 &&
           pLink->TxThread == nullptr && pLink->RxThread == nullptr &&
           rig_->board()->WaitForLine("peer-closed", 2000);
  }

  // 4000 pixels at 360 dpi: a strip row of 1144 bytes for an image of 1000.
  static JobProp Job() {
    JobProp job = MakeJob(360, 720, 4000, 4);
    job.Height = 40;
    return job;
  }

  PlatNetFake net_;
  std::unique_ptr<KvLinkRig> rig_;
};

TEST_F(BoardBarsTest, AJobThatFitsThisBoardsBarsIsTakenWhateverWasHeldBefore) {
  const struct {
    const char* what;
    Bars reported, held;
    uint32_t barBytes;  // each bar and each gap, from the reported settings
  } cases[] = {
      {"wide bars held, none reported", kNoBars, kWideBars, 0},
      {"wide bars held, narrow reported", kNarrowBars, kWideBars, 20},
      {"nothing held, narrow reported", kNarrowBars, kNoBars, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Begin(c.reported, c.held);
    JobProp job = Job();
    ASSERT_EQ(API_StartPrint(&job, 0), 1)
        << (Boxes().empty() ? "" : Boxes().back().title + ": " + Boxes().back().text);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(gStripRow.leftBar, c.barBytes);
    EXPECT_EQ(gStripRow.leftGap, c.barBytes);
    EXPECT_EQ(gStripRow.rightBar, c.barBytes);
    std::vector<uint8_t> line(job.BytesPerLine, 0x55);
    for (uint32_t y = 0; y < job.Height; ++y)
      for (uint32_t k = 0; k < job.Colors; ++k)
        ASSERT_EQ(API_PrintALine(line.data(), uint32_t(line.size())), int32_t(line.size()));
    EXPECT_EQ(API_EndPrint(), 1);
    EXPECT_EQ(API_ClosePrint(), 1);
    const auto codes = JobCommands();
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes.front(), NET_CMD_JOB_CREATE);
    EXPECT_EQ(codes.back(), NET_CMD_PRINT_END);
    EXPECT_FALSE(BoardSwathSeqs(rig_->board()).empty());
    EXPECT_TRUE(LinkIdle());
    rig_.reset();
  }
}

TEST_F(BoardBarsTest, AJobThatDoesNotFitThisBoardsBarsIsEndedAfterTheReply) {
  for (const Bars held : {kNoBars, kWideBars}) {
    SCOPED_TRACE(held.sizes);
    Begin(kWideBars, held);
    const size_t before = Boxes().size();
    JobProp job = Job();
    EXPECT_EQ(API_StartPrint(&job, 0), 0);
    ASSERT_EQ(Boxes().size(), before + 1);
    EXPECT_EQ(Boxes().back().title, "Error");
    EXPECT_EQ(Boxes().back().text, "colour bars, gaps and image wider than the print row");
    // Created and started on the board, then ended at once: nothing printed.
    EXPECT_EQ(JobCommands(),
              (std::vector<uint32_t>{NET_CMD_JOB_CREATE, NET_CMD_PRINT_START, NET_CMD_PRINT_END}));
    EXPECT_TRUE(BoardSwathSeqs(rig_->board()).empty());
    EXPECT_TRUE(LinkIdle());
    EXPECT_FALSE(HasJobBuffer());
    EXPECT_EQ(gJobActive.load(), 0u);
    rig_.reset();
  }
}

}  // namespace
