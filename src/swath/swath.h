// Door of swath output: head geometry and channel map, the formatter, swath
// building with its feed step, and the three-slot swath queue.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/common.h"

// ---- Head geometry and colour-channel map ----
extern std::atomic<uint32_t> gOffsetTableDirty;
void InitFormatInfo(const JobProp* job, const UISetupPara* settings);
void SplitChannelMap(const uint8_t map[4], uint8_t c1[4], uint8_t c2[4]);
int32_t CheckChannelMap(const uint8_t map[4]);  // 1 valid, 0 invalid
uint8_t GetXdpiIndex(uint32_t xdpi);
uint32_t GetChanOffset(uint8_t ch, uint32_t xdpi, uint8_t dir, const UISetupPara* settings);
// The X starts of the eight head channels for one swath, in slices. The
// pipeline step takes them once per swath and formats and fits the swath by
// them, so a live alignment update landing in between cannot move the
// copied window off the image.
struct ChanOffsets {
  uint32_t fwd[8];  // GetChanOffset(ch, xdpi, L_TO_R)
  uint32_t rev[8];  // GetChanOffset(ch, xdpi, R_TO_L)
};
// xdpi = the job's working XDPI -> *out = every channel's starts, from one
// reading of the head block.
void GetChanOffsets(uint32_t xdpi, const UISetupPara* settings, ChanOffsets* out);
uint32_t GetMaxChanOffset(const JobProp* job, const UISetupPara* settings);
uint32_t CalcPrintSliceNum(const JobProp* job, const UISetupPara* settings);
uint32_t GetSliceBytes();  // 360
uint8_t GetChan1(uint8_t c);
uint8_t GetChan2(uint8_t c);
uint8_t GetPlaneChan1(uint8_t plane);
uint8_t GetPlaneChan2(uint8_t plane);
int16_t GetChanVertOffset(uint8_t ch, int16_t ydpi, const UISetupPara* settings);
int16_t GetColorVertOffset(uint8_t c, int16_t ydpi, const UISetupPara* settings);
void Lumo_DynUpdateXHori2Para(uint16_t value, UISetupPara* settings);  // Tx thread
// When gOffsetTableDirty is set: clears it and takes the channel starts the
// byte-offset tables are made from (the tables themselves are filled by
// their first reader). Otherwise does nothing.
void Lumo_BuildByteOffsetTable(const JobProp* job, const UISetupPara* settings);

// The job's modes, from its record.
uint8_t GetVsdMode();       // 1..4, or the caller's byte under Reserved 0xABCE/0xABCF
uint8_t GetJobVsd();        // JobMode VsdMode byte
uint8_t GetPassMode();      // 1 for caller XDPI 720, else 2

// The head this library drives: its constants and the board generation.
uint16_t GetNozzleYDPI();   // 360
bool IsHead180();           // false
uint16_t GetNozzleRows();   // 360
uint32_t GetHeadNum();      // 1
uint32_t GetHeadCount();    // 1
uint32_t GetYHeadCount();   // 1
uint32_t GetHeadMode();     // 2
bool IsHeadMode1();         // false
bool IsWideLine(uint32_t n);  // n bytes above 2638 while the head mode is not 0
bool IsOldBoard();          // board VERSION <= 366

// ---- Formatter ----
// Lays out pass buffers b0..b5 (colours K C M Y LC LM) into image at the
// channel X starts read now from UI_CurSetting; start/end <- the inked slice
// range in forward slices (both 0: no ink).
void Lumo_FormatProcess360(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                           const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                           uint8_t* image, const FormatMsg* fmsg, uint32_t* start,
                           uint32_t* end);
// The same with the swath's channel X starts taken by the caller (offs, from
// GetChanOffsets) -> inked pixels that fall outside the MaxSwathSize bytes of
// image and so are not printed (extreme reverse trims); traced when not 0.
uint32_t Lumo_FormatProcess360(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                               const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                               uint8_t* image, const FormatMsg* fmsg, const ChanOffsets* offs,
                               uint32_t* start, uint32_t* end);
// 1 when a swath of printSliceNum slices keeps every formatter write inside
// SwathImage (printSliceNum + 128 <= MAX_SLICE_NUMBER), else 0.
int32_t FormatFitsSwathImage(uint32_t printSliceNum);
// Inner loop of the formatter, for tests and benchmarks: 0 automatic, 1 pixel
// by pixel, 2 the portable SSE2 tiles, 3 AVX2 -> the loop that will now run.
int32_t FormatSetPath(int32_t path);

// ---- Swath building and feed step ----
// Builder state, reset by ResetSwathBuild at every job start.
extern uint32_t SwNum;             // swaths of the job so far, empty passes included
extern uint32_t gEmptySwathCount;  // empty passes since the last data swath
extern uint32_t gEmptyFeed;        // STEP of those passes not yet sent
extern uint8_t gSwathDirState;     // direction of the latest swath when printing both ways
// swnum = swaths so far, toggle = flip when printing both ways -> L_TO_R / R_TO_L.
uint8_t GetSwathDir(uint32_t swnum, const UISetupPara* settings, uint8_t toggle);
// -> the pass's paper advance in 1/2880 inch (dots x 2880 / Dpi).
uint32_t CalcFeed2880(const PassInfo* info);
// passes = pass count -> its step calibration divisor, never 0.
uint16_t GetStepAlignPara(uint8_t passes, const UISetupPara* settings);
// -> GetStepAlignPara of the job's pass count.
uint16_t GetCurStepAlignPara(const PassInfo* info, const UISetupPara* settings);
// -> STEP of the pass in board feed units.
uint32_t CalcStep(const PassInfo* info, const UISetupPara* settings);
// holds = the pass's eight hold-fire section starts (1/180 inch, 0 none),
// which the next BuildSwath turns into hold-fire windows.
void SetSwathHoldStarts(const uint32_t holds[8]);
// image = SwathImage, start/end = inked slice range (end 0: empty pass),
// slices = gPrintSliceNum, step = CalcStep, countflag = count this pass; the
// four last arguments are ignored -> 1 handled, 0 no queue slot (job
// ending, stopped or aborted; the held swath stays held).
int32_t BuildSwath(const uint8_t* image, uint8_t dir, uint32_t start, uint32_t end,
                   uint32_t slices, uint32_t step, uint8_t countflag, uint32_t a0,
                   uint32_t a1, uint32_t a2, uint32_t a3);
// Inked slice range -> carriage start / end position (1/180 inch, even).
uint32_t CalcPstart(uint32_t xdpi, uint32_t start, uint32_t end, uint32_t slices, uint8_t dir);
uint32_t CalcPend(uint32_t xdpi, uint32_t start, uint32_t end, uint32_t slices, uint8_t dir);
// R_TO_L swath: start/end = the formatter's used range, before the 16-slice
// rounding; slices = gPrintSliceNum; the channel X starts are read afresh.
// Widens the range, where needed, until the slices BuildSwath copies hold
// every mirrored inked slice.
void FitReverseUsedRange(uint32_t xdpi, uint32_t slices, uint32_t* start, uint32_t* end);
// The same by the channel X starts the swath was formatted with (offs).
void FitReverseUsedRangeBy(uint32_t xdpi, uint32_t slices, const ChanOffsets* offs,
                           uint32_t* start, uint32_t* end);
// L_TO_R swath: the same; raises the end, where needed, until the slices
// BuildSwath copies reach the last inked column.
void FitForwardUsedRange(uint32_t xdpi, uint32_t slices, uint32_t* start, uint32_t* end);
// -> first SwathImage slice of a swath starting at pstart (mirrored for R_TO_L).
uint32_t GetDataStartSlice(uint32_t xdpi, uint32_t pstart, uint32_t slices, uint8_t dir);
// -> slices between the two positions, ends included; 0 when they are equal.
uint32_t CalcSwathSlices(uint32_t xdpi, uint32_t pstart, uint32_t pend);
// An empty pass: releases the held swath, adds step to the unsent feed.
void AddEmptySwath(uint32_t step);
// Sends the unsent feed as data-less swaths of at most 32767, each drained.
void RunEmptySwaths();
// dir = the new swath's direction -> the held swath's next head position.
uint32_t GetNextHeadPos(uint8_t dir);
// Tx thread: value = new step calibration for the job's pass count.
void Lumo_DynUpdateStepAlignPara(uint16_t value, UISetupPara* settings);
// Tx thread: n = gPassSeq -> printed area in square decimetres.
uint32_t GetSwathArea(uint32_t n);
// Tx thread: n = gPassSeq -> printed length in decimetres.
uint16_t GetSwathLength(uint32_t n);
void ResetSwathBuild();       // no held swath, no empty passes, no hold starts, SwNum 0
SwathSlot* GetHeldSwath();    // -> the held-back swath, or null
void ReleaseHeldSwath();      // forget the held-back swath (after the job end readied it)

// ---- Swath queue ----
extern SwathSlot gSwathQueue[3];
extern std::atomic<uint8_t> QHead;
extern std::atomic<uint8_t> QTail;
extern std::atomic<uint32_t> QSendEnable;
extern std::atomic<uint32_t> QFlush;
void InitSwathQueue();              // job start: slots free, buffers cleared, indices 0
// New job: the queue as InitSwathQueue leaves it with sending off and no
// flush asked, and the builder as ResetSwathBuild leaves it, so that nothing
// an earlier job left (a held swath, EndPrint's flush of a job the board
// stopped) reaches this one. Before the link threads run.
void ResetSwathState();
int32_t HasEmptySwath();            // -> 1 a slot can be handed out, else 0
SwathSlot* GetEmptySwath();         // -> the slot handed out, null when full
// Polls every 50 ms for a free slot -> the slot handed out; null once the
// job ends, the board stops it or it is aborted (link->pAbortFlag).
SwathSlot* WaitEmptySwath(NetLink* link);
void SetSwathReady(SwathSlot* slot);  // slot = filled slot from GetEmptySwath
SwathSlot* GetReadySwath();         // Tx thread -> slot at QHead to send, null when none may be
void FreeSwath(SwathSlot* slot);    // Tx thread: slot = the one GetReadySwath gave, sent
// Enables sending and waits (1000 ms polls) until every slot out is sent or
// the link ended, stopped or aborted; clears QFlush.
void WaitAllSwathFinish(NetLink* link);
