// Door of print job control: the export bodies, the job record and its
// planning, the job buffer block, line intake and the job's start and end
// on the board.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/records.h"
#include "printapi.h"

// ---- Export bodies (each export is a one-line shim over one of these) ----
int32_t API_InitPrinter(uint32_t unused);           // 1
int32_t API_StartPrint(JobProp* job, uint32_t unused);  // 1 runs, 0 refused
int32_t API_PrintALine(const uint8_t* line, uint32_t size);  // size, -1 fatal link
int32_t API_EndPrint();                             // 1
int32_t API_AbortPrint();                           // 1
int32_t API_PausePrint();                           // 1
int32_t API_ContinuePrint();                        // 1
int32_t API_ClosePrint();                           // 1

// ---- Job-control state ----
extern std::atomic<uint32_t> gJobActive;
extern std::atomic<uint32_t> gAbortFlag;  // read by the link through pLink->pAbortFlag
extern std::atomic<uint32_t> gPauseFlag;  // read by the link through pLink->pPauseFlag
extern uint32_t gLanguage;                // locale id; 2052 selects Chinese texts
extern uint32_t gSrcXDPI;                 // caller's XDPI
extern uint32_t gSrcWidth;                // caller's Width
extern uint32_t gSrcLineBytes;            // bytes of one stored plane line
extern uint32_t gOneBitInput;
extern uint8_t gPlaneIndex;
extern uint32_t gTotalLines;
extern char gLocalIPAddr[16];             // host address text "a.b.c.d"
extern char gBoardIPAddr[16];             // board address text

// ---- Job record and planning ----
struct JobModeRec {
  uint32_t XDPI;     // caller's XDPI
  uint32_t YDPI;     // caller's YDPI
  uint8_t PassNum;   // pass count for the job commands
  uint8_t VsdMode;   // caller's VsdMode byte
};
extern JobModeRec JobMode;
extern uint8_t gModeFlag;
extern JobProp gJobProp;
extern uint32_t gLinesPerStrip;
extern uint32_t gPrintSliceNum;
extern uint32_t MaxSwathSize;

uint32_t GetMarginDots(const JobProp* job);  // 40 mm at gSrcXDPI, multiple of 32; 0 for null
void AddJobMargin(JobProp* job);
void SaveJobMode(const JobProp* job);
void SelectPassNum(UISetupPara* settings);
void SetSwathFreqPara(const JobProp* job, UISetupPara* settings);
void InitSwathSize(const JobProp* job, const UISetupPara* settings);
void InitPassInfo(const JobProp* job, const UISetupPara* settings);
uint32_t GetLinesPerPass(const PassInfo* plan, uint32_t seq, uint32_t xdpi, uint32_t ydpi,
                         uint32_t passnum);

uint8_t GetColors();
uint16_t GetVsdWord();
uint16_t GetCmdSeqA();
uint16_t GetCmdSeqB();
uint16_t GetCmdSeqC();
uint8_t GetD4c();
uint8_t GetXRes();
uint8_t GetYRes();
uint8_t GetPassNum();
uint8_t GetModeFlag();
uint8_t GetVsdMode();
uint8_t GetJobVsd();

uint16_t GetNozzleYDPI();   // 360
bool IsHead180();           // false
uint16_t GetNozzleRows();   // 360
uint32_t GetHeadNum();      // 1
uint32_t GetHeadCount();    // 1
uint32_t GetYHeadCount();   // 1
uint32_t GetHeadMode();     // 2
bool IsHeadMode1();         // false
bool IsWideLine(uint32_t n);
bool IsOldBoard();          // board VERSION <= 366
uint8_t GetPassMode();      // 1 for caller XDPI 720, else 2
uint32_t GetTailMode();     // 0
uint32_t GetTailPassNum();  // 2
void SetPassModeBits(UISetupPara* settings, uint8_t v);

// ---- Job buffer block ----
extern uint8_t* SoftenBuf;
extern uint8_t* pSrc[6];         // strip rings, planes 0..5 (Y M C K LC LM)
extern uint8_t* pDelayBuf[6];    // vertical delay rings (cleared, unused)
extern uint8_t* PassBuf[6];      // FormatInfo colour order K C M Y LC LM
extern uint8_t* SwathImage;
extern uint8_t* SwathData[3];    // own buffers of queue slots 0..2
extern uint8_t* ZeroLine;
extern uint32_t SwathDataSize;
int32_t AllocJobBuffer(uint32_t xdpi, uint32_t ydpi, uint32_t w);  // 1 ok, 0 failed
int32_t FreeJobBuffer();                                            // 1
bool HasJobBuffer();

// ---- Line intake and line table ----
constexpr uint32_t LINE_TABLE_SIZE = 11520;
extern uint8_t gLineSetBuf[LINESET_BYTES];
extern uint16_t gDotSizeTable[256];
extern uint32_t gLineTable[LINE_TABLE_SIZE];
extern uint32_t gLineTableNum;
extern uint32_t gLineInPtr;
extern uint32_t gLineOutPtr;
void InitDotSizeTable();
void ExpandDotLine(uint8_t* out, const uint8_t* in, uint32_t n);
int32_t WriteStripLine(uint8_t* const planes[6], uint32_t b, uint32_t colors);  // 1
bool IsPassReady(uint32_t n);      // collet reached n (then collet := 0)
void InitLineTable(uint32_t n);
void AddLineTable(uint32_t row);
uint32_t GetLineIndex(uint32_t i);  // strip-ring row of the i-th pending line
void ShiftLineTable(uint32_t n);
void Lumo_InitStripData(const JobProp* job, const UISetupPara* settings);
uint8_t GetColorBarMode();     // 0 none, 1 right, 2 left, 3 both
uint8_t GetColorBarWidthMM();
uint8_t GetColorBarGapMM();
uint32_t GetColorBarWidth();   // bytes
uint32_t GetColorBarGap();     // bytes

// ---- Job start and end on the board ----
void ResetLink();
bool ConnectPrinter();         // true: job created and started on the board
int32_t EndPrintJob();         // 1
SwathSlot* WaitEmptySwath(NetLink* link);  // a free slot, or null when ending/stopped/aborted
bool IsPrintAbort();           // abort flag or PrintStopFlag
