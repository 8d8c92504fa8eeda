// Entry points of this subsystem that are still being built: each answers
// "nothing done" until its real body replaces it. Remove an entry when its
// real definition lands.
#include "api/api.h"

// Answers the job interface with constants: no function here reads its arguments or touches the
// globals beside it, so calls may come in any order and change no state. Apart from
// API_InitPrinter, which reports 1, results are 0, false or null, and the void functions leave the
// caller's records as they were. The globals start zeroed, which for the active, abort and pause
// flags means not set.
int32_t API_InitPrinter(uint32_t /*unused*/) { return 1; }
PassInfo gPassInfo{};
int32_t API_StartPrint(JobProp* /*job*/, uint32_t /*unused*/) { return 0; }
int32_t API_PrintALine(const uint8_t* /*line*/, uint32_t /*size*/) { return 0; }
int32_t API_EndPrint() { return 0; }
int32_t API_AbortPrint() { return 0; }
int32_t API_PausePrint() { return 0; }
int32_t API_ContinuePrint() { return 0; }
int32_t API_ClosePrint() { return 0; }
// API_PrintALine and API_EndPrint test for exactly 1; with 0 no line is stored.
std::atomic<uint32_t> gJobActive{0};
std::atomic<uint32_t> gAbortFlag{0};
std::atomic<uint32_t> gPauseFlag{0};
uint32_t gLanguage{};
uint32_t gSrcXDPI{};
uint32_t gSrcWidth{};
uint32_t gSrcLineBytes{};
uint32_t gOneBitInput{};
uint8_t gPlaneIndex{};
uint32_t gTotalLines{};
char gLocalIPAddr[16]{};
char gBoardIPAddr[16]{};
JobModeRec JobMode{};
uint8_t gModeFlag{};
JobProp gJobProp{};
uint32_t gLinesPerStrip{};
uint32_t gPrintSliceNum{};
uint32_t MaxSwathSize{};
uint32_t GetMarginDots(const JobProp* /*job*/) { return 0; }
void AddJobMargin(JobProp* /*job*/) {}
void SaveJobMode(const JobProp* /*job*/) {}
void SelectPassNum(UISetupPara* /*settings*/) {}
void SetSwathFreqPara(const JobProp* /*job*/, UISetupPara* /*settings*/) {}
void InitSwathSize(const JobProp* /*job*/, const UISetupPara* /*settings*/) {}
void InitPassInfo(const JobProp* /*job*/, const UISetupPara* /*settings*/) {}
uint32_t GetLinesPerPass(const PassInfo* /*plan*/, uint32_t /*seq*/, uint32_t /*xdpi*/, uint32_t /*ydpi*/, uint32_t /*passnum*/) { return 0; }
uint8_t GetColors() { return 0; }
uint16_t GetVsdWord() { return 0; }
uint16_t GetCmdSeqA() { return 0; }
uint16_t GetCmdSeqB() { return 0; }
uint16_t GetCmdSeqC() { return 0; }
uint8_t GetD4c() { return 0; }
uint8_t GetXRes() { return 0; }
uint8_t GetYRes() { return 0; }
uint8_t GetPassNum() { return 0; }
uint8_t GetModeFlag() { return 0; }
uint8_t GetVsdMode() { return 0; }
uint8_t GetJobVsd() { return 0; }
uint16_t GetNozzleYDPI() { return 0; }
bool IsHead180() { return false; }
uint16_t GetNozzleRows() { return 0; }
uint32_t GetHeadNum() { return 0; }
uint32_t GetHeadCount() { return 0; }
uint32_t GetYHeadCount() { return 0; }
uint32_t GetHeadMode() { return 0; }
bool IsHeadMode1() { return false; }
bool IsWideLine(uint32_t /*n*/) { return false; }
bool IsOldBoard() { return false; }
// Only 1 selects the halved columns in SelectPassNum and InitPassInfo, so 0 keeps the full XDPI
// and width.
uint8_t GetPassMode() { return 0; }
uint32_t GetTailMode() { return 0; }
uint32_t GetTailPassNum() { return 0; }
void SetPassModeBits(UISetupPara* /*settings*/, uint8_t /*v*/) {}
uint8_t* SoftenBuf{};
uint8_t* pSrc[6]{};
uint8_t* pDelayBuf[6]{};
uint8_t* PassBuf[6]{};
uint8_t* SwathImage{};
uint8_t* SwathData[3]{};
uint8_t* ZeroLine{};
uint32_t SwathDataSize{};
int32_t AllocJobBuffer(uint32_t /*xdpi*/, uint32_t /*ydpi*/, uint32_t /*w*/) { return 0; }
int32_t FreeJobBuffer() { return 0; }
// With false, API_PrintALine returns -1 for an active job, and EndPrintJob forgets a held swath
// instead of sending it.
bool HasJobBuffer() { return false; }
// The planes of one raster line lie back to back, SrcLineBytes apart, until the last one has
// arrived.
uint8_t gLineSetBuf[LINESET_BYTES]{};
uint16_t gDotSizeTable[256]{};
uint32_t gLineTable[LINE_TABLE_SIZE]{};
uint32_t gLineTableNum{};
// Ring row the next line goes to; it wraps to 0 at gLinesPerStrip.
uint32_t gLineInPtr{};
uint32_t gLineOutPtr{};
void InitDotSizeTable() {}
void ExpandDotLine(uint8_t* /*out*/, const uint8_t* /*in*/, uint32_t /*n*/) {}
int32_t WriteStripLine(uint8_t* const , uint32_t /*b*/, uint32_t /*colors*/) { return 0; }
bool IsPassReady(uint32_t /*n*/) { return false; }
void InitLineTable(uint32_t /*n*/) {}
void AddLineTable(uint32_t /*row*/) {}
uint32_t GetLineIndex(uint32_t /*i*/) { return 0; }
void ShiftLineTable(uint32_t /*n*/) {}
void Lumo_InitStripData(const JobProp* /*job*/, const UISetupPara* /*settings*/) {}
uint8_t GetColorBarMode() { return 0; }
uint8_t GetColorBarWidthMM() { return 0; }
uint8_t GetColorBarGapMM() { return 0; }
uint32_t GetColorBarWidth() { return 0; }
uint32_t GetColorBarGap() { return 0; }
void ResetLink() {}
bool ConnectPrinter() { return false; }
int32_t EndPrintJob() { return 0; }
// Null tells the caller that the link takes no more swaths, unlike a full queue, for which the
// wait goes on.
SwathSlot* WaitEmptySwath(NetLink* /*link*/) { return nullptr; }
// After a failed pipeline step, false makes API_PrintALine treat it as a fatal link failure: it
// frees the job buffer and returns -1.
bool IsPrintAbort() { return false; }
