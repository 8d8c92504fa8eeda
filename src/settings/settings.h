// Door of the settings and state files: the seeded checksum, the dot-size
// file, the printer-state file shared with the control program, and the
// built-in head profiles.
//
// Every file lives in the c:\Prnlog folder (PlatPrnlogDir). Each routine
// opens its file, reads or writes it whole and closes it within the call;
// nothing is cached between calls, and a short, corrupt or missing file is
// an ordinary result, never a crash.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/common.h"

// Records are read and written byte for byte; the formats are little-endian.
static_assert(std::endian::native == std::endian::little);

// ---------------------------------------------------------------------------
// Checksum and sum-guarded files
// ---------------------------------------------------------------------------
constexpr uint32_t CFG_SUM_SEED = 0;             // printcfg.cfg
constexpr uint32_t CHECKFILE_SUM_SEED = 0xABCC;  // ReadCheckFile / WriteCheckFile

constexpr const char* CFG_FILE_NAME = "printcfg.cfg";
constexpr const char* DOTSIZE_FILE_NAME = "DotsizeFile.cfg";
constexpr const char* SAVEPARA_FILE_NAME = "SaveParafile.cfg";

// The whole content of c:\Prnlog\DotsizeFile.cfg.
struct DotSizeRecord {
  uint8_t DotSize;    // 1..3: what a 1-bit input pixel becomes
  uint8_t rsv1[3];
  uint16_t CheckSum;  // CalcCheckSum of bytes 0..3, seed 0xABCC
};
static_assert(sizeof(DotSizeRecord) == 6);
static_assert(offsetof(DotSizeRecord, DotSize) == 0);
static_assert(offsetof(DotSizeRecord, CheckSum) == 4);

// buffer/length = bytes to sum (only the low 16 bits of length count),
// seed = only its low byte counts -> the end-around-carry sum, not complemented.
uint16_t CalcCheckSum(const uint8_t* buffer, uint32_t length, uint32_t seed);
// path, buffer <- n bytes of the file (n >= 3) -> 1 when the last two bytes
// hold the sum of the others (seed 0xABCC); 0 missing, no regular file
// (never waited on), short, wrong or n < 3.
int32_t ReadCheckFile(const char* path, uint8_t* buffer, uint32_t n);
// path, buffer = n bytes (n >= 3) whose last two receive the sum -> 1 written,
// 0 not opened, no regular file there, a write failed (or n < 3).
int32_t WriteCheckFile(const char* path, uint8_t* buffer, uint32_t n);
// -> dot size for 1-bit input: 1..3 from the dot-size file, else 3.
uint8_t ReadDotSize();

// ---------------------------------------------------------------------------
// Printer-state file c:\Prnlog\printcfg.cfg, shared with the control program
// ---------------------------------------------------------------------------
struct PrintCfgRecord {
  uint8_t Tag[16];         // CfgBusyTag / CfgIdleTag
  uint16_t JobId;          // library: job id of the current job
  uint16_t ReportSeq;      // library: one more per report, 0 skipped
  uint8_t State;           // library: CFG_STATE_PRINTING / CFG_STATE_IDLE
  uint8_t ReportCode;      // library: 2 started, 9 update applied, 22 cancelling
  uint16_t XDPI;           // library: gJobProp fields ...
  uint16_t YDPI;
  uint16_t BytesPerLine;
  uint16_t Width;
  uint16_t Height;
  uint16_t Colors;
  uint16_t Bits;
  uint16_t Pass;
  uint16_t VsdMode;
  uint16_t PrintSpeed;     // library: UI_CurSetting print speed
  uint16_t Dir;            // library: UI_CurSetting direction mode
  uint16_t ingroup;        // library: head block of the job's XDPI class ...
  uint16_t outgroup;
  uint16_t hori2vsd1;
  uint16_t hori2vsd2;
  uint16_t StepPara;       // library: step calibration of the pass count
  uint8_t rsv36[32];
  uint16_t ReqSeq;         // control program: one more per request, 0 skipped
  uint8_t Request;         // control program: 0, 9, 20, 21, 22
  uint8_t rsv59;
  uint16_t ReqHori2;       // control program: request 9 hori2 value
  uint16_t ReqStep;        // control program: request 9 step value
  uint8_t rsv5E[62];
  uint32_t IPMagic;        // control program: CfgIPMagic when the addresses hold
  uint32_t HostIP;         // control program: first dotted number in the top byte
  uint32_t BoardIP;
  uint8_t rsvA8[116];
  uint16_t CheckSum;       // both: sum of bytes 0..279, seed 0
  uint8_t rsv11E[2];
};
static_assert(sizeof(PrintCfgRecord) == 288);
static_assert(offsetof(PrintCfgRecord, JobId) == 16);
static_assert(offsetof(PrintCfgRecord, ReportSeq) == 18);
static_assert(offsetof(PrintCfgRecord, State) == 20);
static_assert(offsetof(PrintCfgRecord, ReportCode) == 21);
static_assert(offsetof(PrintCfgRecord, XDPI) == 22);
static_assert(offsetof(PrintCfgRecord, YDPI) == 24);
static_assert(offsetof(PrintCfgRecord, BytesPerLine) == 26);
static_assert(offsetof(PrintCfgRecord, Width) == 28);
static_assert(offsetof(PrintCfgRecord, Height) == 30);
static_assert(offsetof(PrintCfgRecord, Colors) == 32);
static_assert(offsetof(PrintCfgRecord, Bits) == 34);
static_assert(offsetof(PrintCfgRecord, Pass) == 36);
static_assert(offsetof(PrintCfgRecord, VsdMode) == 38);
static_assert(offsetof(PrintCfgRecord, PrintSpeed) == 40);
static_assert(offsetof(PrintCfgRecord, Dir) == 42);
static_assert(offsetof(PrintCfgRecord, ingroup) == 44);
static_assert(offsetof(PrintCfgRecord, outgroup) == 46);
static_assert(offsetof(PrintCfgRecord, hori2vsd1) == 48);
static_assert(offsetof(PrintCfgRecord, hori2vsd2) == 50);
static_assert(offsetof(PrintCfgRecord, StepPara) == 52);
static_assert(offsetof(PrintCfgRecord, rsv36) == 54);
static_assert(offsetof(PrintCfgRecord, ReqSeq) == 86);
static_assert(offsetof(PrintCfgRecord, Request) == 88);
static_assert(offsetof(PrintCfgRecord, ReqHori2) == 90);
static_assert(offsetof(PrintCfgRecord, ReqStep) == 92);
static_assert(offsetof(PrintCfgRecord, rsv5E) == 94);
static_assert(offsetof(PrintCfgRecord, IPMagic) == 156);
static_assert(offsetof(PrintCfgRecord, HostIP) == 160);
static_assert(offsetof(PrintCfgRecord, BoardIP) == 164);
static_assert(offsetof(PrintCfgRecord, rsvA8) == 168);
static_assert(offsetof(PrintCfgRecord, CheckSum) == 284);
static_assert(offsetof(PrintCfgRecord, rsv11E) == 286);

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
constexpr uint8_t CFG_REQ_NONE = 0;
constexpr uint8_t CFG_REQ_UPDATE = 9;
constexpr uint8_t CFG_REQ_PAUSE = 20;
constexpr uint8_t CFG_REQ_CONTINUE = 21;
constexpr uint8_t CFG_REQ_CANCEL = 22;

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

// Driver side, called by the job paths.
void InitCfgMailbox();  // folder hidden, record marked busy; sets gCfgReady
// host, board <- the addresses to use (always written) -> 1 the file was
// valid, 0 missing/unreadable (built-in addresses given).
int32_t ReadCfgIPAddr(uint32_t* host, uint32_t* board);
// The running job as the driver's report gives it; job control hands it in
// at job start, the Tx thread hands in the step calibration again after a
// live update.
struct CfgJobValues {
  JobProp job;        // the job's working record
  uint8_t xdpiIndex;  // class of its XDPI: the head block reported
  uint16_t stepPara;  // step calibration of its pass count
};
void SetCfgJobValues(const CfgJobValues& values);
void SetCfgStepPara(uint16_t value);
// code 2, 9 or 22: writes the driver's report of the values handed in.
void SendCmd(uint32_t code);
// out <- the record polled, link = job whose requests count -> 1 a new
// request for this job is in out, else 0.
int32_t GetCfgRequest(PrintCfgRecord* out, NetLink* link);
void SetIDLE();  // marks the record idle when the mailbox is on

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
struct HeadProfile {
  uint16_t pid;          // profile id
  uint16_t rsv02;
  uint8_t metype;        // profile type 0..6 = its index
  uint8_t ChanCount;     // head channels in use: 4, 6 or 8
  uint8_t rsv06[2];
  uint8_t ChanColor[8];  // colour code of channels 0..7 (HEAD_COLOR_*)
  uint8_t rsv10[4];
  uint16_t HoriDef[8];   // hori1 defaults, channels 1, 4, 2, 5, 3, 6, 0, 7
  uint16_t Hori2Def[8];  // hori2 defaults, same channel order
  uint16_t VertDef[8];   // vertch4, vertch5, vertch1, vertch2, vertch3, vertch0, vertch6, vertch7
  uint16_t StepDef;
  uint16_t HoriTol;
  uint16_t Hori2Tol;
  uint16_t VertTol;
  uint16_t StepTol;
};
static_assert(sizeof(HeadProfile) == 78);
static_assert(offsetof(HeadProfile, pid) == 0);
static_assert(offsetof(HeadProfile, metype) == 4);
static_assert(offsetof(HeadProfile, ChanCount) == 5);
static_assert(offsetof(HeadProfile, ChanColor) == 8);
static_assert(offsetof(HeadProfile, HoriDef) == 20);
static_assert(offsetof(HeadProfile, Hori2Def) == 36);
static_assert(offsetof(HeadProfile, VertDef) == 52);
static_assert(offsetof(HeadProfile, StepDef) == 68);
static_assert(offsetof(HeadProfile, HoriTol) == 70);
static_assert(offsetof(HeadProfile, Hori2Tol) == 72);
static_assert(offsetof(HeadProfile, VertTol) == 74);
static_assert(offsetof(HeadProfile, StepTol) == 76);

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

extern HeadProfile gHeadProfile;
extern HeadProfile* gCurProfile;  // the record loaded last; null before the first load

// record <- built-in profile type (a type above 6 loads profile 0).
void LoadHeadProfile(HeadProfile* record, uint8_t type);
void LoadDefaultHeadProfile();  // gHeadProfile <- profile 0
int32_t IsChanValid(uint32_t channel);  // -> 1 for every channel
// code = ChanColor value -> its 5-character name ("NONE " for unknown codes).
const char* GetChanColorText(uint8_t code);
// index 0..24 of gCurProfile's calibration parameters -> low, high of its
// window; index above 24 (or no profile loaded) writes nothing.
void GetAlignWindow(uint32_t index, uint32_t* low, uint32_t* high);
// settings -> the leading identity bytes of profile (channel colours untouched).
void FillProfileFromSetting(const UISetupPara* settings, HeadProfile* profile);
