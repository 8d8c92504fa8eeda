// Door of the settings and state files: what job control and the link call
// to read the dot-size file, keep the printer-state file shared with the
// control program, and load the head profiles. The stage's own files, its
// tests and the tools on the other side of the files share
// settings/settings_internal.h.
//
// Every file lives in the c:\Prnlog folder (PlatPrnlogDir). Each routine
// opens its file, reads or writes it whole and closes it within the call;
// nothing is cached between calls, and a short, corrupt or missing file is
// an ordinary result, never a crash.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/common.h"

// Records are read and written byte for byte; the formats are little-endian.
static_assert(std::endian::native == std::endian::little);

// ---------------------------------------------------------------------------
// Checksum and files
// ---------------------------------------------------------------------------
constexpr const char* SAVEPARA_FILE_NAME = "SaveParafile.cfg";  // the settings snapshot's file name
// buffer, length (low 16 bits), seed (low byte) -> end-around-carry sum, not complemented.
uint16_t CalcCheckSum(const uint8_t* buffer, uint32_t length, uint32_t seed);
// -> dot size for 1-bit input: 1..3 from the dot-size file, else 3.
uint8_t ReadDotSize();

// ---------------------------------------------------------------------------
// Printer-state file c:\Prnlog\printcfg.cfg, shared with the control program
// ---------------------------------------------------------------------------
// One request or report of the printer-state file, as GetCfgRequest hands it over.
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

// What the control program may ask for in Request (GetCfgRequest hands them on).
constexpr uint8_t CFG_REQ_NONE = 0;
constexpr uint8_t CFG_REQ_UPDATE = 9;
constexpr uint8_t CFG_REQ_PAUSE = 20;
constexpr uint8_t CFG_REQ_CONTINUE = 21;
constexpr uint8_t CFG_REQ_CANCEL = 22;

// Printer init: folder hidden, record marked busy, a request left in the file taken as seen.
void InitCfgMailbox();
// host, board <- the addresses to use (always written) -> 1 file valid, 0 built-in ones given.
int32_t ReadCfgIPAddr(uint32_t* host, uint32_t* board);
// The running job as the driver's report gives it.
struct CfgJobValues {
  JobProp job;        // the job's working record
  uint8_t xdpiIndex;  // class of its XDPI: the head block reported
  uint16_t stepPara;  // step calibration of its pass count
};
void SetCfgJobValues(const CfgJobValues& values);  // job start: the values the reports give
void SetCfgStepPara(uint16_t value);  // Tx thread, after a live update: the new step calibration
// code 2, 9 or 22: writes the driver's report of the values handed in.
void SendCmd(uint32_t code);
// out <- the record polled, link = job whose requests count -> 1 a new request for it, else 0.
int32_t GetCfgRequest(PrintCfgRecord* out, NetLink* link);
void SetIDLE();  // marks the record idle when the mailbox is on

// ---------------------------------------------------------------------------
// Head profiles
// ---------------------------------------------------------------------------
// One built-in head profile: channels, colours, calibration defaults and tolerances.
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

extern HeadProfile gHeadProfile;  // the profile job start and the settings tools load into
extern HeadProfile* gCurProfile;  // the record loaded last; null before the first load
// record <- built-in profile type (a type above 6 loads profile 0).
void LoadHeadProfile(HeadProfile* record, uint8_t type);
void LoadDefaultHeadProfile();  // gHeadProfile <- profile 0
int32_t IsChanValid(uint32_t channel);  // -> 1 for every channel
