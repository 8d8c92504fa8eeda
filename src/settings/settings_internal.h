// Inside of the settings stage, shared by its own files and its tests
// (tests/settings and the other tests that read or write the files
// directly, the fuzz targets) and by the tool on the other side of the
// printer-state file (tools/kvctl, which places the control program's requests):
// the checksum seeds and sum-guarded files, the dot-size record, the
// printer-state file's layout constants, counters and inner operations, the
// control program's side of that file, and the head profiles' tables.
// Other folders of src/ include only settings/settings.h, the door.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/common.h"
#include "settings/settings.h"

// ---------------------------------------------------------------------------
// Checksum and sum-guarded files
// ---------------------------------------------------------------------------
constexpr uint32_t CFG_SUM_SEED = 0;             // printcfg.cfg
constexpr uint32_t CHECKFILE_SUM_SEED = 0xABCC;  // ReadCheckFile / WriteCheckFile

constexpr const char* CFG_FILE_NAME = "printcfg.cfg";
constexpr const char* DOTSIZE_FILE_NAME = "DotsizeFile.cfg";

// The whole content of c:\Prnlog\DotsizeFile.cfg.
struct DotSizeRecord {
  uint8_t DotSize;    // 1..3: what a 1-bit input pixel becomes
  uint8_t rsv1[3];
  uint16_t CheckSum;  // CalcCheckSum of bytes 0..3, seed 0xABCC
};
static_assert(sizeof(DotSizeRecord) == 6);
static_assert(offsetof(DotSizeRecord, DotSize) == 0);
static_assert(offsetof(DotSizeRecord, CheckSum) == 4);

// path, buffer <- n bytes of the file (n >= 3) -> 1 when the last two bytes
// hold the sum of the others (seed 0xABCC); 0 missing, no regular file
// (never waited on), short, wrong or n < 3.
int32_t ReadCheckFile(const char* path, uint8_t* buffer, uint32_t n);
// path, buffer = n bytes (n >= 3) whose last two receive the sum -> 1 written,
// 0 not opened, no regular file there, a write failed (or n < 3).
int32_t WriteCheckFile(const char* path, uint8_t* buffer, uint32_t n);

// ---------------------------------------------------------------------------
// Printer-state file c:\Prnlog\printcfg.cfg, shared with the control program
// ---------------------------------------------------------------------------
constexpr uint32_t CFG_RECORD_SIZE = 288;
constexpr uint32_t CFG_SUM_LENGTH = 280;  // bytes 280..283 and 286..287 lie outside
constexpr uint32_t CfgIPMagic = 0xA6CF9968;
constexpr uint32_t CFG_DEFAULT_HOST_IP = 0x7F000001;   // 127.0.0.1
constexpr uint32_t CFG_DEFAULT_BOARD_IP = 0x7F000001;  // 127.0.0.1
extern const uint8_t CfgBusyTag[16];
extern const uint8_t CfgIdleTag[16];

constexpr uint8_t CFG_STATE_IDLE = 0;
constexpr uint8_t CFG_STATE_PRINTING = 2;
constexpr uint8_t CFG_REPORT_STARTED = 2;
constexpr uint8_t CFG_REPORT_UPDATED = 9;
constexpr uint8_t CFG_REPORT_CANCEL = 22;

// Library side (RIP's thread and Tx thread).
extern std::atomic<int32_t> gCfgReady;        // 0 mailbox off, else InitCfgState's result
// ReqSeq of the last accepted request, or of the one the file held when the
// library or the job started (an earlier job's request counts as taken).
extern std::atomic<uint16_t> gCfgReqSeqSeen;
extern std::atomic<uint16_t> gCfgReportSeq;   // last ReportSeq written
// Control program side.
extern std::atomic<uint16_t> gCfgPeerReqSeq;      // last ReqSeq written
extern std::atomic<uint16_t> gCfgPeerReportSeen;  // last ReportSeq accepted

// -> the full path of c:\Prnlog\printcfg.cfg.
std::string GetCfgFilePath();
// rec -> true when its checksum matches (a valid record).
bool IsCfgRecordValid(const PrintCfgRecord* rec);
// value = IPv4 address, top byte first -> true when the library can use it
// as a host or board address (unicast: not 0/8, not multicast, not 240/4).
bool IsUsableIPv4(uint32_t value);

// Inner operations.
// attribute step: -> 1 passed (missing file too), -1 file deleted (attrs stuck).
int32_t FixCfgFileAttr(const char* path);
int32_t InitCfgState();  // 1 written busy, -1 failed
int32_t SetCfgIdle();    // 1 written idle, -1 missing file or failed
// rec <- the file (zero where short) -> 1 valid, 0 missing/wrong sum, -1 attrs.
int32_t ReadCfgFile(PrintCfgRecord* rec);
// rec <- the record when busy or idle -> 1 busy, 0 idle, -1 missing/attrs,
// -2 wrong sum or other tag.
int32_t PollCfgFile(PrintCfgRecord* rec);
// rec = record to write (tag := busy, checksum set in place) -> 1, -1 failed.
int32_t WriteCfgFile(PrintCfgRecord* rec);
// rec = report to write, link = job it is about -> WriteCfgFile's result.
int32_t PutCfgReport(PrintCfgRecord* rec, NetLink* link);

// Control program side (no job path calls them).
// rec <- the record as PollCfgFile gives it, with the same results, but
// without the attribute step: nothing is changed or deleted.
int32_t PeekCfgFile(PrintCfgRecord* rec);
int32_t GetCfgState();  // 1 idle, 0 busy, -1 missing/attrs, -2 wrong sum/other tag
// out <- the record -> 1 a busy record with a new report (State not 0), else 0.
int32_t GetCfgReport(PrintCfgRecord* out);
// rec = record read with Request (and ReqHori2/ReqStep) set -> WriteCfgFile's result.
int32_t PutCfgRequest(PrintCfgRecord* rec);
// host, board = addresses to store -> 1 written, 0 no valid file, -1 failed.
int32_t WriteCfgIPAddr(uint32_t host, uint32_t board);
void ResetCfgSeq();  // both peer counters back to 0

// ---------------------------------------------------------------------------
// Head profiles
// ---------------------------------------------------------------------------
constexpr uint8_t HEAD_PROFILE_COUNT = 7;
constexpr uint8_t HEAD_COLOR_NONE = 0;
constexpr uint8_t HEAD_COLOR_K = 1;
constexpr uint8_t HEAD_COLOR_C = 2;
constexpr uint8_t HEAD_COLOR_M = 3;
constexpr uint8_t HEAD_COLOR_Y = 4;
constexpr uint8_t HEAD_COLOR_LC = 5;  // LC/C2
constexpr uint8_t HEAD_COLOR_LM = 6;  // LM/M2
constexpr uint8_t HEAD_COLOR_Y2 = 7;
constexpr uint8_t HEAD_COLOR_K2 = 8;
// The profile ids: HEAD_PROFILE_PID_BASE + metype.
constexpr uint16_t HEAD_PROFILE_PID_BASE = 0x4B50;

// code = ChanColor value -> its 5-character name ("NONE " for unknown codes).
const char* GetChanColorText(uint8_t code);
// index 0..24 of gCurProfile's calibration parameters -> low, high of its
// window; index above 24 (or no profile loaded) writes nothing.
void GetAlignWindow(uint32_t index, uint32_t* low, uint32_t* high);
// settings -> the leading identity bytes of profile (channel colours untouched).
void FillProfileFromSetting(const UISetupPara* settings, HeadProfile* profile);
