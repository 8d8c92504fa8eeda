// Door of swath output, for job control, the pass cutters and the link:
// head geometry and channel starts, the formatter, swath building with its
// feed step, and the three-slot swath queue. What only the swath stage's
// own files share is in swath_internal.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/common.h"

// ---- Head geometry and colour-channel map ----
// 1 when the channel starts changed: the next Lumo_BuildByteOffsetTable retakes them.
extern std::atomic<uint32_t> gOffsetTableDirty;
// job, settings -> FormatInfo: line bytes, colours, rows and each colour's two channels.
void InitFormatInfo(const JobProp* job, const UISetupPara* settings);
// The head's XDPI classes: each pair of resolutions (225/270 .. 2400/2880)
// shares one class index and one count of slices per carriage position.
struct XdpiClass {
  int8_t index;  // 0..7, or -1 for a resolution outside the eight classes
  uint8_t num;   // slices per carriage position, num / den: 3/2 for 225/270,
  uint8_t den;   // 2/1 for 150/180 too; 0/1 for a resolution of no class
};
XdpiClass GetXdpiClass(uint32_t xdpi);
// xdpi = a working XDPI -> its head block (0..7; 3 for a value outside the table).
uint8_t GetXdpiIndex(uint32_t xdpi);
// ch = head channel, dir = L_TO_R / R_TO_L -> the channel's X start in slices.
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
// job, settings -> slices of the job's swaths: Width + the widest channel start
// + 96, rounded up to 32.
uint32_t CalcPrintSliceNum(const JobProp* job, const UISetupPara* settings);
// plane = input plane (0 Y .. 5 LM) -> its colour's first / second head channel.
uint8_t GetPlaneChan1(uint8_t plane);
uint8_t GetPlaneChan2(uint8_t plane);
// Tx thread: value = the live alignment for the job's XDPI and speed; marks the starts changed.
void Lumo_DynUpdateXHori2Para(uint16_t value, UISetupPara* settings);
// When gOffsetTableDirty is set: clears it and takes the channel starts the
// byte-offset tables are made from (the tables themselves are filled by
// their first reader). Otherwise does nothing.
void Lumo_BuildByteOffsetTable(const JobProp* job, const UISetupPara* settings);

// The job's modes, from its record.
uint8_t GetVsdMode();       // 1..4, or the caller's byte under Reserved 0xABCE/0xABCF
uint8_t GetPassMode();      // 1 for caller XDPI 720, else 2

// The head this library drives: its constants and the board generation.
uint16_t GetNozzleYDPI();   // 360
bool IsHead180();           // false
uint16_t GetNozzleRows();   // 360
uint32_t GetYHeadCount();   // 1
uint32_t GetHeadMode();     // 2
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

// ---- Swath building and feed step ----
// Builder state, reset by ResetSwathBuild at every job start.
extern uint32_t SwNum;             // swaths of the job so far, empty passes included
// swnum = swaths so far, toggle = flip when printing both ways -> L_TO_R / R_TO_L.
uint8_t GetSwathDir(uint32_t swnum, const UISetupPara* settings, uint8_t toggle);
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
// R_TO_L swath: start/end = the formatter's used range, before the 16-slice
// rounding; slices = gPrintSliceNum; offs = the channel X starts the swath was
// formatted with. Widens the range, where needed, until the slices BuildSwath
// copies hold every mirrored inked slice.
void FitReverseUsedRangeBy(uint32_t xdpi, uint32_t slices, const ChanOffsets* offs,
                           uint32_t* start, uint32_t* end);
// L_TO_R swath: start/end, slices as for FitReverseUsedRangeBy; raises the
// end, where needed, until the slices BuildSwath copies reach the last inked
// column.
void FitForwardUsedRange(uint32_t xdpi, uint32_t slices, uint32_t* start, uint32_t* end);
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
// The three slots; job control lends each its swath buffer (ownbuf).
extern SwathSlot gSwathQueue[3];
extern std::atomic<uint8_t> QHead;        // next slot the Tx thread sends and frees
extern std::atomic<uint8_t> QTail;        // next slot the builder hands out
extern std::atomic<uint32_t> QSendEnable; // 1: the Tx thread may send ready slots
extern std::atomic<uint32_t> QFlush;      // 1: the job is ending, send even a lone slot
// New job: the queue as InitSwathQueue leaves it with sending off and no
// flush asked, and the builder as ResetSwathBuild leaves it, so that nothing
// an earlier job left (a held swath, EndPrint's flush of a job the board
// stopped) reaches this one. Before the link threads run.
void ResetSwathState();
void SetSwathReady(SwathSlot* slot);  // slot = filled slot from GetEmptySwath
SwathSlot* GetReadySwath();         // Tx thread -> slot at QHead to send, null when none may be
void FreeSwath(SwathSlot* slot);    // Tx thread: slot = the one GetReadySwath gave, sent
// Enables sending and waits (1000 ms polls) until every slot out is sent or
// the link ended, stopped or aborted; clears QFlush.
void WaitAllSwathFinish(NetLink* link);
