// Plane collection, the mended intake faults, the fatal and abort paths of
// the pipeline step, and the blank tail of EndPrint.
#include "api/support/api_fixture.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/trace.h"
#include "link/link.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace {

class PrintLineTest : public ApiTest {
 protected:
  // A narrow job at 360 x 360: caller lines of 100 bytes (400 pixels).
  void Start(uint32_t colors, uint32_t bytesPerLine = 100) {
    JobProp job = MakeJob(360, 360, 400, colors);
    job.BytesPerLine = bytesPerLine;
    ASSERT_TRUE(StartOfflineJob(job));
    // No pass completes unless a test asks for one.
    gPassInfo.LinesPerPass = 100000;
  }
  // A caller line of exactly size bytes, so reading past it is caught.
  static std::unique_ptr<uint8_t[]> Line(uint32_t size, uint8_t fill) {
    auto line = std::make_unique<uint8_t[]>(size);
    std::memset(line.get(), fill, size);
    return line;
  }
  static const uint8_t* StripRow(uint32_t plane, uint32_t row) {
    return pSrc[plane] + size_t(row) * gJobProp.BytesPerLine;
  }
};

TEST_F(PrintLineTest, TheLastPlaneCompletesTheLine) {
  Start(4);
  const uint32_t tableBefore = gLineTableNum;
  for (uint8_t k = 0; k < 3; ++k) {
    auto line = Line(100, uint8_t(0x10 + k));
    EXPECT_EQ(API_PrintALine(line.get(), 100), 100);
    EXPECT_EQ(gIntake.TotalLines, 0u);
  }
  auto last = Line(100, 0x13);
  EXPECT_EQ(API_PrintALine(last.get(), 100), 100);
  EXPECT_EQ(gIntake.TotalLines, 1u);
  EXPECT_EQ(gIntake.PlaneIndex, 0u);
  EXPECT_EQ(gPassInfo.collet, 1u);
  EXPECT_EQ(gLineTableNum, tableBefore + 1);
  const uint32_t row = GetLineIndex(gLineTableNum - 1);
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(StripRow(k, row)[0], 0x10 + k);   // no bars: the image starts the row
    EXPECT_EQ(StripRow(k, row)[99], 0x10 + k);
    EXPECT_EQ(StripRow(k, row)[100], 0);
  }
}

TEST_F(PrintLineTest, AShortLineIsPaddedNotOverread) {
  Start(1);
  std::memset(gLineSetBuf, 0x77, 200);
  auto line = Line(40, 0xAB);
  EXPECT_EQ(API_PrintALine(line.get(), 40), 40);
  const uint8_t* row = StripRow(0, GetLineIndex(gLineTableNum - 1));
  EXPECT_EQ(row[39], 0xAB);
  EXPECT_EQ(row[40], 0x00);
  EXPECT_EQ(row[99], 0x00);
  // A longer line gives its size back and only the job's bytes are taken.
  auto longLine = Line(150, 0xCD);
  EXPECT_EQ(API_PrintALine(longLine.get(), 150), 150);
  EXPECT_EQ(gLineSetBuf[100], 0x77);
}

TEST_F(PrintLineTest, OneBitInputExpandsAtMostTheCallersLine) {
  Start(2, 50);  // 400 pixels in 50 bytes: 1-bit
  ASSERT_EQ(gIntake.OneBitInput, 1u);
  ASSERT_EQ(gIntake.SrcLineBytes, 100u);
  std::memset(gLineSetBuf, 0x77, 300);
  auto line = Line(80, 0xFF);  // more than the job's 50 bytes
  EXPECT_EQ(API_PrintALine(line.get(), 80), 80);
  EXPECT_EQ(gLineSetBuf[99], 0xFF);   // dot size 3 without a dot-size file
  EXPECT_EQ(gLineSetBuf[100], 0x77);  // the next plane's slot is untouched
  auto shortLine = Line(10, 0x80);
  EXPECT_EQ(API_PrintALine(shortLine.get(), 10), 10);
  EXPECT_EQ(gLineSetBuf[100], 0xC0);
  EXPECT_EQ(gLineSetBuf[119], 0x00);
  EXPECT_EQ(gLineSetBuf[120], 0x00);  // padded past the 20 widened bytes
  EXPECT_EQ(gLineSetBuf[199], 0x00);
}

TEST_F(PrintLineTest, ANullLineIsRefused) {
  Start(2);
  EXPECT_EQ(API_PrintALine(nullptr, 100), 0);
  EXPECT_EQ(gIntake.PlaneIndex, 0u);
  EXPECT_EQ(gIntake.TotalLines, 0u);
}

// A size of 2^31 or more would come back negative, -1 being the fatal-link
// result: it is refused like a null line, with or without a job.
TEST_F(PrintLineTest, ASizeTheResultCannotCarryIsRefused) {
  auto line = Line(100, 0xAB);
  for (const uint32_t size : {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
    EXPECT_EQ(API_PrintALine(line.get(), size), 0) << size;
  }
  Start(2);
  std::memset(gLineSetBuf, 0x77, 200);
  for (const uint32_t size : {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
    EXPECT_EQ(API_PrintALine(line.get(), size), 0) << size;
    EXPECT_EQ(gIntake.PlaneIndex, 0u);
    EXPECT_EQ(gIntake.TotalLines, 0u);
    EXPECT_EQ(gLineSetBuf[0], 0x77);
  }
  // The largest size the result carries is taken (the job's 100 bytes of it).
  EXPECT_EQ(API_PrintALine(line.get(), 0x7FFFFFFFu), 0x7FFFFFFF);
  EXPECT_EQ(gIntake.PlaneIndex, 1u);
  EXPECT_EQ(gLineSetBuf[99], 0xAB);
  EXPECT_EQ(gLineSetBuf[100], 0x77);
}

// A true 1-bit line 12 pixels wide: 2 bytes, widened to 4 bytes of 2-bit pixels.
TEST_F(PrintLineTest, ANarrowOneBitLineIsWidened) {
  JobProp job = MakeJob(360, 360, 12, 1);
  job.BytesPerLine = 2;
  ASSERT_TRUE(StartOfflineJob(job));
  ASSERT_EQ(gIntake.OneBitInput, 1u);
  ASSERT_EQ(gIntake.SrcLineBytes, 4u);
  gPassInfo.LinesPerPass = 100000;
  const uint8_t line[2] = {0xA5, 0xF0};
  EXPECT_EQ(API_PrintALine(line, 2), 2);
  const uint8_t* row = StripRow(0, GetLineIndex(gLineTableNum - 1));
  EXPECT_EQ(row[0], 0xCC);  // 1010 at dot size 3
  EXPECT_EQ(row[1], 0x33);  // 0101
  EXPECT_EQ(row[2], 0xFF);
  EXPECT_EQ(row[3], 0x00);
  EXPECT_EQ(row[4], 0x00);
}

TEST_F(PrintLineTest, AFailedLinkReleasesTheBlockOnce) {
  Start(4);
  // Ink everywhere a pass may cut from, so the swath needs a queue slot.
  for (uint32_t k = 0; k < 6; ++k) {
    std::memset(pSrc[k], 0xFF, size_t(gJobProp.BytesPerLine) * gLinesPerStrip);
    std::memset(PassBuf[k], 0xFF, size_t(gPassInfo.bytesperline) * 360);
  }
  gPassInfo.LinesPerPass = 1;
  pLink->PrintEndFlag.store(1);  // the link ended: no queue slot can be had
  auto line = Line(100, 0xFF);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(API_PrintALine(line.get(), 100), 100);
  EXPECT_EQ(API_PrintALine(line.get(), 100), -1);
  EXPECT_FALSE(HasJobBuffer());
  EXPECT_EQ(gJobActive.load(), 1u);
  // Later calls of that job never touch the released block.
  EXPECT_EQ(API_PrintALine(line.get(), 100), -1);
  EXPECT_EQ(gIntake.TotalLines, 1u);
  EXPECT_EQ(API_EndPrint(), 1);
  EXPECT_EQ(gIntake.TotalLines, 1u);
  EXPECT_EQ(API_ClosePrint(), 0);  // the job did not print to its end
  EXPECT_EQ(gJobActive.load(), 0u);
}

std::vector<std::string> gTraceLines;
void CollectTrace(const char* line, void*) { gTraceLines.emplace_back(line); }

// What one pass of fully inked lines hands to swath building.
struct StepRange {
  int pstart = -1, dir = -1, from = -1, to = -1;  // traced Pstart, direction, range
  uint32_t start = 0, end = 0;                    // the formatter's own range
};

// In the started job: feeds a head height of inked lines, then runs swath
// number swnum's pass through the pipeline step; an abort gives the swath up
// after its positions are known.
StepRange RunInkedPass(const JobProp& job, uint32_t swnum) {
  StepRange r;
  const uint32_t bytes = job.BytesPerLine;
  auto line = std::make_unique<uint8_t[]>(bytes);
  std::memset(line.get(), 0xFF, bytes);
  gPassInfo.LinesPerPass = 100000;
  for (uint32_t i = 0; i < job.Colors * 720; ++i) API_PrintALine(line.get(), bytes);
  gPassInfo.LinesPerPass = 1;
  SwNum = swnum;
  API_AbortPrint();
  gTraceLines.clear();
  SetTraceSink(CollectTrace, nullptr);
  for (uint32_t k = 0; k < job.Colors; ++k) EXPECT_EQ(API_PrintALine(line.get(), bytes), int(bytes));
  SetTraceSink(nullptr, nullptr);
  std::vector<uint8_t> image(FormatInfo.MaxSwathSize);
  Lumo_FormatProcess360(PassBuf[0], PassBuf[1], PassBuf[2], PassBuf[3], PassBuf[4], PassBuf[5],
                        image.data(), &FormatInfo, &r.start, &r.end);
  for (const std::string& l : gTraceLines)
    if (std::sscanf(l.c_str(), "Pstart:%d XDPI:%*d dir:%d startpos:%d endpos:%d", &r.pstart,
                    &r.dir, &r.from, &r.to) == 4)
      break;
  return r;
}

// The formatter's range is in forward slices; a right-to-left swath's
// channels are mirrored 7 slices further (no trims, 360 dpi), so the range
// the step hands on must end at least 10 past the last inked column's first
// slice for its data start to take that column in.
TEST_F(PrintLineTest, ARightToLeftSwathGetsTheRangeOfItsMirroredInk) {
  UISetupPara set{};
  set.Dir = UI_Value_BIDIR;
  // A width whose last inked column's first slice lies 7 or more past a
  // multiple of 16 (checked below).
  JobProp job = MakeJob(360, 360, 396, 4);
  job.BytesPerLine = 99;
  ASSERT_TRUE(StartOfflineJob(job, set));
  // The second swath of a job printing both ways: right to left.
  const StepRange r = RunInkedPass(job, 1);
  ASSERT_EQ(FormatInfo.dir, R_TO_L);
  ASSERT_NE(r.end, 0u);
  ASSERT_LT((r.end + 16) & ~0xFu, r.end + 10) << "the plain rounding would already do";
  ASSERT_EQ(r.dir, int(R_TO_L));
  EXPECT_GE(uint32_t(r.to), r.end + 10);
  EXPECT_LT(uint32_t(r.to), r.end + 10 + 16);  // one group more, not a wider window
  EXPECT_EQ(uint32_t(r.from), r.start & ~0xFu);
  // The data start stays the mirror of the range's end.
  EXPECT_EQ(GetDataStartSlice(360, uint32_t(r.pstart), gPrintSliceNum, R_TO_L),
            gPrintSliceNum - uint32_t(r.to));
}

// Its last inked column's first slice lies 25..31 past a multiple of 48
// (checked below).
constexpr uint32_t kWidth270 = 412;

// At 270 dpi Pend's rounding to 16 positions can end a left-to-right
// swath's window short of its last inked column; the step hands on a range
// one group longer, with the same Pstart.
TEST_F(PrintLineTest, ALeftToRightSwathAt270DpiReachesItsLastColumn) {
  JobProp job = MakeJob(270, 360, kWidth270, 4);
  job.BytesPerLine = kWidth270 / 4;
  ASSERT_TRUE(StartOfflineJob(job));
  const StepRange r = RunInkedPass(job, 0);
  ASSERT_EQ(FormatInfo.dir, L_TO_R);
  ASSERT_NE(r.end, 0u);
  ASSERT_EQ(r.dir, int(L_TO_R));
  const uint32_t slices = gPrintSliceNum, last = r.end + 3;  // the last column's last slice
  const auto windowEnd = [&](uint32_t s, uint32_t e) {
    const uint32_t ps = CalcPstart(270, s, e, slices, L_TO_R);
    return GetDataStartSlice(270, ps, slices, L_TO_R) +
           CalcSwathSlices(270, ps, CalcPend(270, s, e, slices, L_TO_R));
  };
  const uint32_t s = r.start & ~0xFu, e = (r.end + 16) & ~0xFu;
  ASSERT_LE(windowEnd(s, e), last) << "the plain rounding would already do";
  EXPECT_EQ(uint32_t(r.from), s);
  EXPECT_EQ(uint32_t(r.to), e + 16);
  EXPECT_GT(windowEnd(uint32_t(r.from), uint32_t(r.to)), last);
  EXPECT_EQ(uint32_t(r.pstart), CalcPstart(270, s, e, slices, L_TO_R));
}

TEST_F(PrintLineTest, AnAbortedJobKeepsTakingLines) {
  Start(1);
  gPassInfo.LinesPerPass = 1;
  API_AbortPrint();
  auto line = Line(100, 0x11);
  EXPECT_EQ(API_PrintALine(line.get(), 100), 100);
  EXPECT_TRUE(HasJobBuffer());
  EXPECT_EQ(API_PrintALine(line.get(), 100), 100);
}

TEST_F(PrintLineTest, EndPrintCompletesTheSwathThenFeedsTheTail) {
  Start(3);
  API_AbortPrint();  // every swath is given up at once, the lines still flow
  gPassInfo.softendots = 10;  // 10 lines per swath at 360 dpi
  gPassInfo.LinesPerPass = 10;
  auto line = Line(100, 0x22);
  for (int i = 0; i < 3 * 3; ++i) API_PrintALine(line.get(), 100);
  ASSERT_EQ(gPassInfo.collet, 3u);
  ASSERT_EQ(gIntake.TotalLines, 3u);
  EXPECT_EQ(API_EndPrint(), 1);
  // 7 to complete the swath, one head height (360) and two swaths of 10.
  EXPECT_EQ(gIntake.TotalLines, 3u + 7 + 360 + 20);
  EXPECT_EQ(gIntake.PlaneIndex, 0u);
}

TEST_F(PrintLineTest, EndPrintRightAfterASwathStillFeedsAWholeOne) {
  Start(1);
  API_AbortPrint();
  gPassInfo.softendots = 10;
  gPassInfo.LinesPerPass = 10;
  auto line = Line(100, 0x22);
  for (int i = 0; i < 10; ++i) API_PrintALine(line.get(), 100);
  ASSERT_EQ(gPassInfo.collet, 0u);
  EXPECT_EQ(API_EndPrint(), 1);
  EXPECT_EQ(gIntake.TotalLines, 10u + 10 + 360 + 20);
}

}  // namespace
