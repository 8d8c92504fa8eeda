// What job control's own files and their tests share, beyond the door
// (api/api.h): the job-limit faults and message boxes, the job record's
// planning, the job buffer block, line intake and the line table, the job's
// start and end on the board. Tests of other folders, kvboard's test kit
// and the benchmarks may include it too, to drive these pieces directly;
// no other src/ folder does.
#pragma once

#include <cstdint>

#include "api/api.h"

// bytesPerLine, width of the caller's record -> the line is 1-bit input
bool IsOneBitLine(uint32_t bytesPerLine, uint32_t width);

// Job-limit faults; each has its own message box text.
constexpr uint32_t JOB_LIMIT_NO_RECORD = 1;
constexpr uint32_t JOB_LIMIT_WIDTH = 2;       // Width below 8
constexpr uint32_t JOB_LIMIT_YDPI = 3;        // YDPI below 360 or floor(YDPI/360) above 32
constexpr uint32_t JOB_LIMIT_COLORS = 4;      // Colors 0 or above 6
constexpr uint32_t JOB_LIMIT_LINE_BYTES = 5;  // BytesPerLine too small for Width
constexpr uint32_t JOB_LIMIT_LINE_SET = 6;    // Colors x stored line above the collection buffer
constexpr uint32_t JOB_LIMIT_STRIP_ROW = 7;   // bars, gaps and image wider than a strip row
constexpr uint32_t JOB_LIMIT_SWATH_WIDTH = 8; // swath wider than the swath image holds
constexpr uint32_t JOB_LIMIT_YDPI_PITCH = 9;  // YDPI not a multiple of the 360-dpi nozzle pitch
constexpr uint32_t JOB_LIMIT_COUNT = 10;

// Message boxes of StartPrint, rows 1..5 of its table.
constexpr uint32_t START_MSG_RESOLUTION = 1;
constexpr uint32_t START_MSG_MEMORY = 2;
constexpr uint32_t START_MSG_CONNECT = 3;
constexpr uint32_t START_MSG_XDPI = 4;
constexpr uint32_t START_MSG_YDPI540 = 5;
void ShowStartMessage(uint32_t row);      // row 1..5, in gLanguage
// JOB_LIMIT_* fault, titled "Error"; job = the refused record, whose values
// the line-bytes and resolution-pitch texts name (null: their plain texts)
void ShowLimitMessage(uint32_t fault, const JobProp* job = nullptr);

// ---- Job record and planning ----
extern uint32_t gLinesPerStrip;

// job = working copy of the caller's record, adjusted in place: 1-bit
// detection, Bits, Pass, the margin widening. Sets gIntake.OneBitInput and
// doubles gIntake.SrcLineBytes for 1-bit input.
void AdjustJobRecord(JobProp* job);
// 40 mm at gIntake.SrcXDPI, multiple of 32; 0 for null
uint32_t GetMarginDots(const JobProp* job);
uint32_t MarginDotsAt(uint32_t xdpi);        // 40 mm at xdpi, multiple of 32
void AddJobMargin(JobProp* job);             // Width += margin, BytesPerLine of the widened row
void SaveJobMode(const JobProp* job);        // JobMode from the adjusted record
void SetSwathFreqPara(const JobProp* job, UISetupPara* settings);  // settings->spd
void InitSwathSize(const JobProp* job, const UISetupPara* settings);
uint32_t CalcMaxSwathSize(uint32_t slices);  // bytes of SwathImage used per swath
void InitPassInfo(const JobProp* job, const UISetupPara* settings);
// -> raster lines fed per swath: (N 1 ? ydpi : softendots) x ydpi / 360
uint32_t GetLinesPerPass(const PassInfo* plan, uint32_t seq, uint32_t xdpi, uint32_t ydpi,
                         uint32_t passnum);


uint32_t GetTailMode();     // 0
uint32_t GetTailPassNum();  // 2
void SetPassModeBits(UISetupPara* settings, uint8_t v);  // chantable[0] bits 3..5

// ---- Job buffer block (its regions are in common/records.h) ----

// Region sizes of the block for vertical resolution ydpi and buffer width w
// pixels (64-bit, so a request beyond 32 bits shows as such).
struct JobBufferLayout {
  uint64_t soften;      // SoftenBuf
  uint64_t stripRing;   // each of 6
  uint64_t delayRing;   // each of 6
  uint64_t passBuf;     // each of 6
  uint64_t swathImage;
  uint64_t swathData;   // each of 3 (SwathDataSize)
  uint64_t zeroLine;    // the rest
  uint64_t total;
};
JobBufferLayout CalcJobBufferLayout(uint32_t ydpi, uint32_t w);
// xdpi (no effect), ydpi, w = buffer width in pixels.
// -> 1 block held (zero-filled) and every region pointer set; 0 no memory, or
// a size beyond 32 bits
int32_t AllocJobBuffer(uint32_t xdpi, uint32_t ydpi, uint32_t w);
bool HasJobBuffer();             // a block is held
uint32_t GetJobBufferBytes();    // size of the block held, 0 without one

// ---- Line intake and line table ----
extern uint8_t gLineSetBuf[LINESET_BYTES];
extern uint8_t gDotSizeTable[256][2];  // 2-bit expansion of each 1-bit input byte
extern uint32_t gLineTableNum;
extern uint32_t gLineInPtr;
extern uint32_t gLineOutPtr;
void InitDotSizeTable();               // dot size from the dot-size file
void BuildDotSizeTable(uint8_t dot);   // dot = 1..3 (any other value counts as 3)
// out <- 2 x n bytes: the n bytes of 1-bit input at in, widened.
void ExpandDotLine(uint8_t* out, const uint8_t* in, uint32_t n);
// planes[k] = plane k of the line (planes below colors are read), b = bytes of
// each. Stores the line into row gLineInPtr of the strip rings. -> 1
int32_t WriteStripLine(const uint8_t* const planes[6], uint32_t b, uint32_t colors);
bool IsPassReady(uint32_t n);      // collet reached n (then collet := 0)
void InitLineTable(uint32_t n);    // entries 0..n-1 := 0..n-1
void AddLineTable(uint32_t row);   // appends row (dropped when the table is full)
void ShiftLineTable(uint32_t n);   // drops the first n entries
void Lumo_InitStripData(const JobProp* job, const UISetupPara* settings);
uint8_t GetColorBarMode();     // 0 none, 1 right, 2 left, 3 both
uint8_t GetColorBarWidthMM();
uint8_t GetColorBarGapMM();
uint32_t GetColorBarWidth();   // bytes
uint32_t GetColorBarGap();     // bytes

// Byte widths of the parts of a strip-ring row beside the image.
struct StripRowLayout {
  uint32_t leftBar, leftGap, rightGap, rightBar;
};
extern StripRowLayout gStripRow;  // the running job's, set by Lumo_InitStripData
// settings give the bar mode and sizes, xdpi = the caller's XDPI.
StripRowLayout CalcStripRowLayout(const UISetupPara* settings, uint32_t xdpi);
// -> bars, gaps and an image of b bytes fit a row of s bytes
bool StripRowFits(const StripRowLayout& row, uint32_t b, uint32_t s);

// ---- Job start and end on the board ----
bool ConnectPrinter();         // true: job created and started on the board
int32_t EndPrintJob();         // 1
bool IsPrintAbort();           // abort flag or PrintStopFlag
