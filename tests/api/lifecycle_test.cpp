// The exports' life cycle: gates, refusals and their message boxes, and the
// calls that come without a job.
#include "api/support/api_fixture.h"

#include <stdlib.h>

#include "link/link.h"
#include "platform/platform.h"
#include "support/regex.h"

namespace {

using LifecycleTest = ApiTest;

TEST_F(LifecycleTest, CallsWithoutAJob) {
  const uint8_t line[16] = {1, 2, 3};
  EXPECT_EQ(API_PrintALine(line, 16), 16);
  EXPECT_EQ(API_PrintALine(line, 5), 5);
  EXPECT_EQ(gIntake.PlaneIndex, 0u);
  EXPECT_EQ(gIntake.TotalLines, 0u);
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
      {600, 1080, "Error Tip", "Connect fail !"},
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

// One pass spans 360 nozzle rows at 360 dpi: a YDPI off that pitch leaves
// rows without their lines. It is refused before anything is held or
// connected (without a board a connect would show "Connect fail !").
TEST_F(LifecycleTest, YdpiOffTheNozzlePitchIsRefusedBeforeAnything) {
  const struct {
    uint32_t xdpi, ydpi;
    const char* english;
    const char* chinese;
  } refused[] = {
      {600, 600, "vertical resolution 600 dpi is not a multiple of 360 dpi",
       "纵向精度600dpi不是360dpi的整数倍"},
      {720, 1000, "vertical resolution 1000 dpi is not a multiple of 360 dpi",
       "纵向精度1000dpi不是360dpi的整数倍"},
      {600, 1200, "vertical resolution 1200 dpi is not a multiple of 360 dpi",
       "纵向精度1200dpi不是360dpi的整数倍"},
      {360, 900, "vertical resolution 900 dpi is not a multiple of 360 dpi",
       "纵向精度900dpi不是360dpi的整数倍"},
      {1440, 2400, "vertical resolution 2400 dpi is not a multiple of 360 dpi",
       "纵向精度2400dpi不是360dpi的整数倍"},
      {540, 11879, "vertical resolution 11879 dpi is not a multiple of 360 dpi",
       "纵向精度11879dpi不是360dpi的整数倍"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.xdpi << "x" << c.ydpi);
    for (const uint32_t language : {PLAT_LOCALE_EN_US, PLAT_LOCALE_ZH_CN}) {
      ResetJobControlState();
      gLanguage = language;
      pLink->socket.store(-1);
      const size_t before = Boxes().size();
      JobProp job = MakeJob(c.xdpi, c.ydpi, 400, 4);
      EXPECT_EQ(CheckJobLimits(&job, nullptr), JOB_LIMIT_YDPI_PITCH);
      EXPECT_EQ(API_StartPrint(&job, 0), 0);
      ASSERT_EQ(Boxes().size(), before + 1);
      EXPECT_EQ(Boxes().back().title, "Error");
      EXPECT_EQ(Boxes().back().text, language == PLAT_LOCALE_ZH_CN ? c.chinese : c.english);
      EXPECT_FALSE(HasJobBuffer());
      EXPECT_EQ(pLink->socket.load(), -1);
      EXPECT_EQ(gJobActive.load(), 0u);
    }
  }
  // Multiples of the pitch pass; 540 keeps its own refusal after the connect.
  for (const uint32_t ydpi : {360u, 720u, 1080u, 1440u, 2160u, 11520u}) {
    JobProp job = MakeJob(360, ydpi, 400, 4);
    EXPECT_EQ(CheckJobLimits(&job, nullptr), JOB_LIMIT_OK) << ydpi;
  }
  ResetJobControlState();
  JobProp y540 = MakeJob(360, 540, 400, 4);
  EXPECT_EQ(CheckJobLimits(&y540, nullptr), JOB_LIMIT_OK);
  EXPECT_EQ(API_StartPrint(&y540, 0), 0);
  EXPECT_EQ(Boxes().back().text, "Connect fail !");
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
  EXPECT_EQ(gIntake.SrcXDPI, 360u);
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

// The bars are the board's: the settings held before its reply are the last
// job's, so they decide nothing (the check after the reply is in
// jobstart_board_threaded_test).
TEST_F(LifecycleTest, BarsAreCheckedWithTheSettingsGivenAndNotBeforeTheReply) {
  UI_CurSetting.chantable[6] = 3;   // both sides
  UI_CurSetting.colors = 0xFF;      // 15 mm bars, 15 mm gaps: 60 mm beside the image
  JobProp job = MakeJob(360, 720, 4000, 4);
  EXPECT_EQ(CheckJobLimits(&job, &UI_CurSetting), JOB_LIMIT_STRIP_ROW);
  EXPECT_EQ(CheckJobLimits(&job, nullptr), JOB_LIMIT_OK);
  UI_CurSetting.colors = 0x55;      // 5 mm + 5 mm a side fits the 40 mm margin
  EXPECT_EQ(CheckJobLimits(&job, &UI_CurSetting), JOB_LIMIT_OK);
  // A job the last job's bars would not fit goes on to the connect.
  UI_CurSetting.colors = 0xFF;
  gLanguage = PLAT_LOCALE_ZH_CN;
  EXPECT_EQ(API_StartPrint(&job, 0), 0);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].title, "Error Tip");
  EXPECT_EQ(Boxes()[0].text, "connect fail !");
  EXPECT_FALSE(HasJobBuffer());
}

TEST_F(LifecycleTest, LimitTextsExistInBothLanguages) {
  const JobProp job = MakeJob(360, 600, 12, 4);
  for (const JobProp* record : {static_cast<const JobProp*>(nullptr), &job}) {
    for (uint32_t fault = 1; fault < JOB_LIMIT_COUNT; ++fault) {
      gLanguage = PLAT_LOCALE_EN_US;
      ShowLimitMessage(fault, record);
      gLanguage = PLAT_LOCALE_ZH_CN;
      ShowLimitMessage(fault, record);
    }
  }
  ASSERT_EQ(Boxes().size(), 4 * (JOB_LIMIT_COUNT - 1));
  for (size_t i = 0; i < Boxes().size(); i += 2) {
    EXPECT_EQ(Boxes()[i].title, "Error");
    EXPECT_EQ(Boxes()[i + 1].title, "Error");
    EXPECT_FALSE(Boxes()[i].text.empty());
    EXPECT_NE(Boxes()[i].text, Boxes()[i + 1].text);
  }
}

// A line too short for its width is refused with the byte counts that
// width needs, and a line of either count is taken.
TEST_F(LifecycleTest, ALineTooShortIsToldWhatToSend) {
  const struct {
    uint32_t width, bytesPerLine;
    const char* english;
    const char* chinese;
  } cases[] = {
      {12, 1,
       "bytes per line too few for the image width: 12 pixels need 2 bytes (1-bit) or "
       "3 bytes (2-bit), 1 given",
       "每行字节数小于图像宽度所需: 12点需2字节(1位)或3字节(2位), 实为1字节"},
      {1001, 125,
       "bytes per line too few for the image width: 1001 pixels need 126 bytes (1-bit) or "
       "251 bytes (2-bit), 125 given",
       "每行字节数小于图像宽度所需: 1001点需126字节(1位)或251字节(2位), 实为125字节"},
      {1000, 100,
       "bytes per line too few for the image width: 1000 pixels need 125 bytes (1-bit) or "
       "250 bytes (2-bit), 100 given",
       "每行字节数小于图像宽度所需: 1000点需125字节(1位)或250字节(2位), 实为100字节"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    for (const uint32_t language : {PLAT_LOCALE_EN_US, PLAT_LOCALE_ZH_CN}) {
      gLanguage = language;
      JobProp job = MakeJob(360, 720, c.width, 4);
      job.BytesPerLine = c.bytesPerLine;
      EXPECT_EQ(API_StartPrint(&job, 0), 0);
      ASSERT_FALSE(Boxes().empty());
      EXPECT_EQ(Boxes().back().title, "Error");
      EXPECT_EQ(Boxes().back().text, language == PLAT_LOCALE_ZH_CN ? c.chinese : c.english);
      EXPECT_FALSE(HasJobBuffer());
    }
  }
  // Both counts named are taken, at every width: a true 1-bit line 9 to 15
  // pixels wide (2 bytes) among them.
  for (uint32_t width = 8; width <= 4000; ++width) {
    JobProp job = MakeJob(360, 720, width, 4);
    job.BytesPerLine = (width + 7) / 8;
    EXPECT_EQ(CheckJobLimits(&job, nullptr), JOB_LIMIT_OK) << width << " 1-bit";
    EXPECT_TRUE(IsOneBitLine(job.BytesPerLine, width)) << width;
    job.BytesPerLine = (width + 3) / 4;
    EXPECT_EQ(CheckJobLimits(&job, nullptr), JOB_LIMIT_OK) << width << " 2-bit";
    EXPECT_FALSE(IsOneBitLine(job.BytesPerLine, width)) << width;
  }
}

// The narrow 1-bit lines are the only records whose reading changed: every
// record taken before is taken as it was, with the same bits per pixel.
TEST_F(LifecycleTest, OnlyNarrowOneBitLinesChangedTheirReading) {
  uint32_t changed = 0;
  for (uint32_t width = 8; width <= 80; ++width) {
    for (uint32_t bpl = 0; bpl <= 40; ++bpl) {
      const bool oldOneBit = bpl / (width / 8) == 1;
      const bool oldTaken = bpl * (oldOneBit ? 8 : 4) >= width;
      JobProp job = MakeJob(360, 720, width, 4);
      job.BytesPerLine = bpl;
      const bool taken = CheckJobLimits(&job, nullptr) == JOB_LIMIT_OK;
      if (oldTaken) {
        EXPECT_TRUE(taken) << width << " " << bpl;
        EXPECT_EQ(IsOneBitLine(bpl, width), oldOneBit) << width << " " << bpl;
      } else if (taken) {
        EXPECT_TRUE(width >= 9 && width <= 15 && bpl == 2) << width << " " << bpl;
        ++changed;
      }
    }
  }
  EXPECT_EQ(changed, 7u);
}

TEST_F(LifecycleTest, EveryStartBeginsAtPlaneZeroAndLineZero) {
  gIntake.PlaneIndex = 2;
  gIntake.TotalLines = 99;
  JobProp job = MakeJob(360, 720, 400, 4);
  EXPECT_EQ(API_StartPrint(&job, 0), 0);  // ends at the connection
  EXPECT_EQ(gIntake.PlaneIndex, 0u);
  EXPECT_EQ(gIntake.TotalLines, 0u);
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
