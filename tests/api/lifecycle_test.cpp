// The exports' life cycle: gates, refusals and their message boxes, and the
// calls that come without a job.
#include "api/support/api_fixture.h"

#include <stdlib.h>

#include <regex>

#include "link/link.h"
#include "platform/platform.h"

namespace {

using LifecycleTest = ApiTest;

TEST_F(LifecycleTest, CallsWithoutAJob) {
  const uint8_t line[16] = {1, 2, 3};
  EXPECT_EQ(API_PrintALine(line, 16), 16);
  EXPECT_EQ(API_PrintALine(line, 5), 5);
  EXPECT_EQ(gPlaneIndex, 0u);
  EXPECT_EQ(gTotalLines, 0u);
  EXPECT_EQ(API_EndPrint(), 1);
  EXPECT_EQ(API_ClosePrint(), 1);
  EXPECT_EQ(gJobActive.load(), 0u);
  EXPECT_FALSE(HasJobBuffer());
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(LifecycleTest, FlagsWorkWithOrWithoutAJob) {
  EXPECT_EQ(API_AbortPrint(), 1);
  EXPECT_EQ(gAbortFlag.load(), 1u);
  EXPECT_EQ(API_PausePrint(), 1);
  EXPECT_EQ(gPauseFlag.load(), 1u);
  EXPECT_EQ(API_ContinuePrint(), 1);
  EXPECT_EQ(gPauseFlag.load(), 0u);
  // The next job start on the board forgets a request from between jobs.
  API_PausePrint();
  ASSERT_EQ(AllocJobBuffer(360, 360, 2000), 1);  // the reset clears the queue's buffers
  ResetLink();
  EXPECT_EQ(gAbortFlag.load(), 0u);
  EXPECT_EQ(gPauseFlag.load(), 0u);
}

struct GateCase {
  uint32_t xdpi, ydpi;
  const char* title;
  const char* english;
};

// Without a board the job start ends at the connection: row 3 shows that a
// record passed the gate.
TEST_F(LifecycleTest, ResolutionGateAndConnectRefusal) {
  const GateCase cases[] = {
      {720, 540, "Error", "unsupport resolution"},
      {720, 1440, "Error", "unsupport resolution"},
      {600, 1440, "Error", "unsupport resolution"},
      {600, 360, "Error", "unsupport resolution"},
      {600, 1200, "Error Tip", "Connect fail !"},
      {720, 720, "Error Tip", "Connect fail !"},
      {540, 360, "Error Tip", "Connect fail !"},   // 540 is not gated
      {1440, 1440, "Error Tip", "Connect fail !"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xdpi << "x" << c.ydpi);
    ResetJobControlState();
    const size_t before = Boxes().size();
    JobProp job = MakeJob(c.xdpi, c.ydpi, 400, 4);
    EXPECT_EQ(API_StartPrint(&job, 0), 0);
    ASSERT_EQ(Boxes().size(), before + 1);
    EXPECT_EQ(Boxes().back().title, c.title);
    EXPECT_EQ(Boxes().back().text, c.english);
    EXPECT_EQ(gJobActive.load(), 0u);
    EXPECT_FALSE(HasJobBuffer());
  }
}

TEST_F(LifecycleTest, ChineseTextsUnderLocale2052) {
  gLanguage = PLAT_LOCALE_ZH_CN;
  JobProp gated = MakeJob(720, 540, 400, 4);
  EXPECT_EQ(API_StartPrint(&gated, 0), 0);
  JobProp unconnected = MakeJob(360, 720, 400, 4);
  EXPECT_EQ(API_StartPrint(&unconnected, 0), 0);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].title, "Error");
  EXPECT_EQ(Boxes()[0].text, "720XDPI只支持720x720和720x1080");
  EXPECT_EQ(Boxes()[1].title, "Error Tip");
  EXPECT_EQ(Boxes()[1].text, "connect fail !");
}

TEST_F(LifecycleTest, NoMemoryShowsRowTwo) {
  PlatSetAllocFailure(true);
  JobProp job = MakeJob(360, 720, 400, 4);
  EXPECT_EQ(API_StartPrint(&job, 0), 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].title, "Error");
  EXPECT_EQ(Boxes()[0].text, "Memory Fail");
  EXPECT_FALSE(HasJobBuffer());
}

TEST_F(LifecycleTest, ARunningJobIsLeftAlone) {
  ASSERT_TRUE(StartOfflineJob(MakeJob(360, 720, 400, 4)));
  const JobProp running = gJobProp;
  JobProp other = MakeJob(540, 1080, 2000, 6);
  EXPECT_EQ(API_StartPrint(&other, 0), 1);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(gJobProp.XDPI, running.XDPI);
  EXPECT_EQ(gJobProp.Width, running.Width);
  EXPECT_EQ(gSrcXDPI, 360u);
  // The resolution gate comes first, even then.
  JobProp gated = MakeJob(720, 540, 400, 4);
  EXPECT_EQ(API_StartPrint(&gated, 0), 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "unsupport resolution");
  EXPECT_EQ(gJobActive.load(), 1u);
}

struct LimitCase {
  const char* what;
  uint32_t width, bytesPerLine, ydpi, colors;
  uint32_t fault;
};

TEST_F(LifecycleTest, RecordsOutsideTheLimitsAreRefusedBeforeAnything) {
  const LimitCase cases[] = {
      {"width 7", 7, 2, 720, 4, JOB_LIMIT_WIDTH},
      {"ydpi 359", 400, 100, 359, 4, JOB_LIMIT_YDPI},
      {"33 strips", 400, 100, 11880, 4, JOB_LIMIT_YDPI},
      {"no colours", 400, 100, 720, 0, JOB_LIMIT_COLORS},
      {"7 colours", 400, 100, 720, 7, JOB_LIMIT_COLORS},
      {"2-bit line short", 1000, 100, 720, 4, JOB_LIMIT_LINE_BYTES},
      {"1-bit line short", 1001, 125, 720, 4, JOB_LIMIT_LINE_BYTES},
      {"6 x 30000", 100000, 30000, 720, 6, JOB_LIMIT_LINE_SET},
      {"1-bit doubled", 200000, 25000, 720, 6, JOB_LIMIT_LINE_SET},
      // Padding wider than the strip row the margin gives.
      {"padded line", 400, 300, 720, 4, JOB_LIMIT_STRIP_ROW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JobProp job = MakeJob(360, c.ydpi, c.width, c.colors);
    job.BytesPerLine = c.bytesPerLine;
    EXPECT_EQ(CheckJobLimits(&job, &UI_CurSetting), c.fault);
    const size_t before = Boxes().size();
    EXPECT_EQ(API_StartPrint(&job, 0), 0);
    ASSERT_EQ(Boxes().size(), before + 1);
    EXPECT_EQ(Boxes().back().title, "Error");
    EXPECT_NE(Boxes().back().text, "Connect fail !");
    EXPECT_FALSE(HasJobBuffer());
  }
  // Within the limits: 3 planes of 50000 stored bytes, 1-bit widened.
  JobProp wide = MakeJob(360, 720, 200000, 3);
  wide.BytesPerLine = 25000;
  EXPECT_EQ(CheckJobLimits(&wide, &UI_CurSetting), JOB_LIMIT_OK);
  EXPECT_EQ(API_StartPrint(nullptr, 0), 0);
  EXPECT_EQ(Boxes().back().title, "Error");
}

TEST_F(LifecycleTest, BarsThatDoNotFitTheRowAreRefused) {
  UI_CurSetting.chantable[6] = 3;   // both sides
  UI_CurSetting.colors = 0xFF;      // 15 mm bars, 15 mm gaps: 60 mm beside the image
  JobProp job = MakeJob(360, 720, 4000, 4);
  EXPECT_EQ(CheckJobLimits(&job, &UI_CurSetting), JOB_LIMIT_STRIP_ROW);
  gLanguage = PLAT_LOCALE_ZH_CN;
  EXPECT_EQ(API_StartPrint(&job, 0), 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].title, "Error");
  EXPECT_FALSE(HasJobBuffer());
  UI_CurSetting.colors = 0x55;      // 5 mm + 5 mm a side fits the 40 mm margin
  EXPECT_EQ(CheckJobLimits(&job, &UI_CurSetting), JOB_LIMIT_OK);
}

TEST_F(LifecycleTest, LimitTextsExistInBothLanguages) {
  for (uint32_t fault = 1; fault < JOB_LIMIT_COUNT; ++fault) {
    gLanguage = PLAT_LOCALE_EN_US;
    ShowLimitMessage(fault);
    gLanguage = PLAT_LOCALE_ZH_CN;
    ShowLimitMessage(fault);
  }
  ASSERT_EQ(Boxes().size(), 2 * (JOB_LIMIT_COUNT - 1));
  for (size_t i = 0; i < Boxes().size(); i += 2) {
    EXPECT_EQ(Boxes()[i].title, "Error");
    EXPECT_FALSE(Boxes()[i].text.empty());
    EXPECT_NE(Boxes()[i].text, Boxes()[i + 1].text);
  }
}

TEST_F(LifecycleTest, EveryStartBeginsAtPlaneZeroAndLineZero) {
  gPlaneIndex = 2;
  gTotalLines = 99;
  JobProp job = MakeJob(360, 720, 400, 4);
  EXPECT_EQ(API_StartPrint(&job, 0), 0);  // ends at the connection
  EXPECT_EQ(gPlaneIndex, 0u);
  EXPECT_EQ(gTotalLines, 0u);
}

TEST_F(LifecycleTest, InitPrinterEndsARunningJobAndReadsTheLocale) {
  ASSERT_TRUE(StartOfflineJob(MakeJob(360, 720, 400, 4)));
  setenv("KVPRINT_LOCALE", "2052", 1);
  gAbortFlag.store(1);
  EXPECT_EQ(API_InitPrinter(0), 1);
  unsetenv("KVPRINT_LOCALE");
  EXPECT_EQ(gLanguage, 2052u);
  EXPECT_EQ(gJobActive.load(), 0u);
  EXPECT_FALSE(HasJobBuffer());
  EXPECT_EQ(gAbortFlag.load(), 0u);
  EXPECT_EQ(pLink->pAbortFlag, &gAbortFlag);
  EXPECT_EQ(pLink->pPauseFlag, &gPauseFlag);
  const std::regex dotted(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})");
  EXPECT_TRUE(std::regex_match(gLocalIPAddr, dotted)) << gLocalIPAddr;
  EXPECT_TRUE(std::regex_match(gBoardIPAddr, dotted)) << gBoardIPAddr;
}

}  // namespace
