// Shared records of the print pipeline. Each record's one instance is
// defined by the subsystem that owns it (noted beside it) and declared here,
// so every stage reads the same fields without reaching into another
// subsystem's files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "printapi.h"

// ---------------------------------------------------------------------------
// Directions, slot states, limits
// ---------------------------------------------------------------------------
constexpr uint8_t L_TO_R = 0;
constexpr uint8_t R_TO_L = 1;

constexpr uint32_t MAX_SLICE_NUMBER = 116640;
constexpr uint32_t SLICE_BYTES = 360;   // one swath column: 180 high + 180 low bytes
constexpr uint32_t LINESET_BYTES = 170757;  // collection buffer of one raster line

constexpr uint8_t SWATH_SLOT_FREE = 1;
constexpr uint8_t SWATH_SLOT_READY = 2;
constexpr uint8_t SWATH_SLOT_NEXT = 5;

// ---------------------------------------------------------------------------
// Pass plan (owner: api/planning.cpp)
// ---------------------------------------------------------------------------
struct PassInfo {
  uint8_t PassNum;       // pass count N
  uint8_t passperline;   // passes printing each raster line (2, or 1 at 720 dpi)
  uint8_t colors;        // colour planes cut
  uint8_t PassSec;       // pass counter, 1 at start, wraps 255 -> 0
  uint32_t bytesperline; // bytes of one pass-buffer row
  uint32_t LinesPerPass; // raster lines fed per swath (16-bit value)
  uint32_t collet;       // raster lines collected since the last swath
  uint32_t nozzlerows;   // nozzle rows per pass (360)
  uint32_t xdpi;         // working XDPI (360 for a 720-dpi job)
  uint32_t Dpi;          // YDPI
  uint32_t dots;         // raster lines the paper advances after this pass
  uint16_t softendots;   // pass step in nozzle rows
  uint8_t softenmode;    // 0..2
  uint8_t passmode;      // 1 for 720-dpi jobs, else 2
  uint32_t cutrows;      // rows cut by the last pass
  uint32_t NozzleYDPI;   // vertical nozzle pitch (360)
  uint8_t seqgate;       // 2 before every pass
  uint8_t dir;           // L_TO_R / R_TO_L
  uint8_t dirmode;       // settings direction mode (11 = bidirectional)
  uint8_t blankpass;     // the pass prints nothing
};
extern PassInfo gPassInfo;

// ---------------------------------------------------------------------------
// The job's record, its sizes and its buffer block (owner: api/). Job
// control fills them at StartPrint; the stages read them.
// ---------------------------------------------------------------------------
extern JobProp gJobProp;    // the job's working copy of the caller's record
// The running job's line intake: what the caller's record said before any
// adjustment, and how far the raster has come.
struct LineIntake {
  uint32_t SrcXDPI;       // caller's XDPI
  uint32_t SrcWidth;      // caller's Width
  uint32_t SrcLineBytes;  // bytes of one stored plane line
  uint32_t OneBitInput;   // 1: the input is widened from 1 bit per pixel
  uint8_t PlaneIndex;     // next colour plane of the current raster line
  uint32_t TotalLines;    // complete raster lines taken
};
extern LineIntake gIntake;
struct JobModeRec {
  uint32_t XDPI;     // caller's XDPI
  uint32_t YDPI;     // caller's YDPI
  uint8_t PassNum;   // pass count for the job commands
  uint8_t VsdMode;   // caller's VsdMode byte
};
extern JobModeRec JobMode;
extern uint8_t gModeFlag;        // mode flag of the job commands (0)
extern uint32_t gPrintSliceNum;  // slices of the job's swath image row
extern uint32_t MaxSwathSize;    // bytes of SwathImage used per swath

extern uint8_t* SoftenBuf;
extern uint8_t* pSrc[6];         // strip rings, planes 0..5 (Y M C K LC LM)
extern uint8_t* pDelayBuf[6];    // vertical delay rings (cleared, unused)
extern uint8_t* PassBuf[6];      // FormatInfo colour order K C M Y LC LM
extern uint8_t* SwathImage;
extern uint8_t* SwathData[3];    // own buffers of queue slots 0..2
extern uint8_t* ZeroLine;
extern uint32_t SwathDataSize;
extern uint32_t gDelayLines;     // delay-ring height v

// The line table: strip-ring rows of the pending raster lines in arrival
// order, through which pass splitting finds the source of every nozzle row.
constexpr uint32_t LINE_TABLE_SIZE = 11520;
extern uint32_t gLineTable[LINE_TABLE_SIZE];
// -> strip-ring row of the i-th pending line; 0 past the table
inline uint32_t GetLineIndex(uint32_t i) { return i < LINE_TABLE_SIZE ? gLineTable[i] : 0; }

// ---------------------------------------------------------------------------
// Formatting parameters (owner: swath/geometry.cpp). Colour order here is
// 0 K, 1 C, 2 M, 3 Y, 4 LC, 5 LM.
// ---------------------------------------------------------------------------
struct FormatMsg {
  uint32_t bytesperline;
  uint8_t colors;
  uint8_t srcbits;
  uint8_t C1[8];
  uint8_t C2[8];
  uint32_t nozzlerows;
  uint8_t chanbit[16];
  uint8_t dir;
  uint32_t MaxSwathSize;
};
extern FormatMsg FormatInfo;

// ---------------------------------------------------------------------------
// Swath queue slot (owner: swath/queue.cpp). The producer fills every field
// before publishing `state` = SWATH_SLOT_READY with release order; the
// consumer reads them after an acquire load of `state`.
// ---------------------------------------------------------------------------
struct SwathSlot {
  uint32_t Len;          // data bytes to send, multiple of 320; 0 = feed only
  uint32_t Pstart;       // carriage start, 1/180 inch
  uint32_t Pend;         // carriage end, 1/180 inch
  uint32_t NextHeadPos;  // where the head goes next; 0 for the last swath
  uint16_t STEP;         // paper-feed step after the swath
  std::atomic<uint8_t> state;  // SWATH_SLOT_FREE / _READY / _NEXT
  uint8_t dir;
  uint8_t* data;         // what SendSwathPacket sends
  uint8_t* ownbuf;       // the slot's SwathData region of the job buffer
  uint16_t SwathMode;
  uint16_t Hold[16];     // HoldStart[k] at 2k, HoldEnd[k] at 2k + 1
  uint16_t HoldCode;     // 6 with hold-fire positions, else 0
  uint16_t shiftdot;     // paper advance in 1/2880 inch
};

// ---------------------------------------------------------------------------
// Board settings record, 416 bytes, little-endian; also the body of the
// settings snapshot file, so its layout is a file format.
// (owner: link/snapshot.cpp)
// ---------------------------------------------------------------------------
struct HeadBlock {
  uint8_t ingroup;    // slices between the two channels of a pair
  uint8_t vsd4;       // right-to-left alignment at VSD mode 4
  uint8_t outgroup;   // slices between neighbouring pairs
  uint8_t vsd3;       // ... VSD mode 3
  uint8_t hori2vsd1;  // ... VSD mode 1 (and any other)
  uint8_t hori2vsd2;  // ... VSD mode 2
};
static_assert(sizeof(HeadBlock) == 6);

struct alignas(4) UISetupPara {
  uint8_t magicU;            // 0x00 'U'
  uint8_t magicI;            // 0x01 'I'
  uint8_t Pass;              // 0x02
  uint8_t rsv03;
  uint16_t hori1_ch1;        // 0x04 (Acol / ingroup)
  uint16_t hori1_ch4;        // 0x06
  uint16_t hori1_ch2;        // 0x08 (Bcol / outgroup)
  uint16_t hori1_ch5;        // 0x0A
  uint16_t hori1_ch3;        // 0x0C
  uint16_t hori1_ch6;        // 0x0E
  uint16_t hori1_ch0;        // 0x10
  uint16_t hori1_ch7;        // 0x12
  uint16_t hori2_ch1;        // 0x14 (Bidi)
  uint16_t hori2_ch4;        // 0x16
  uint16_t hori2_ch2;        // 0x18
  uint16_t hori2_ch5;        // 0x1A
  uint16_t hori2_ch3;        // 0x1C
  uint16_t hori2_ch6;        // 0x1E
  uint16_t hori2_ch0;        // 0x20
  uint16_t hori2_ch7;        // 0x22
  uint16_t vertch4;          // 0x24
  uint16_t vertch5;          // 0x26
  uint16_t vertch1;          // 0x28
  uint16_t vertch2;          // 0x2A
  uint16_t vertch3;          // 0x2C
  uint16_t vertch0;          // 0x2E
  uint8_t rsv30;
  uint8_t PrintSpeed;        // 0x31 7 high, 5 low (UI_Value_LOW_SPEED)
  uint8_t Dir;               // 0x32 11 = bidirectional
  uint8_t rsv33[2];
  uint8_t ColorLayer;        // 0x35
  uint8_t rsv36[2];
  uint8_t spd;               // 0x38 carriage speed, inches per second
  uint8_t rsv39[3];
  uint16_t BoardR118;        // 0x3C
  uint16_t BoardB120;        // 0x3E
  uint8_t headnum;           // 0x40
  uint8_t rsv41[2];
  uint8_t chantable[8];      // 0x43
  uint8_t rsv4B;
  uint16_t LogicTimeoutConut;  // 0x4C
  uint16_t u1txerr;          // 0x4E
  uint16_t NetErrTimes;      // 0x50
  uint16_t swathdataerr;     // 0x52
  uint16_t totalswath_hi;    // 0x54
  uint16_t totalswath_lo;    // 0x56
  uint16_t Step;             // 0x58
  uint8_t Resolution;        // 0x5A
  uint8_t Language;          // 0x5B
  uint16_t FPGAVersion;      // 0x5C
  uint16_t MainVersion;      // 0x5E
  uint32_t CarCode;          // 0x60
  uint16_t vertch6;          // 0x64
  uint16_t vertch7;          // 0x66
  uint8_t colors;            // 0x68 low nibble bar width mm, high nibble gap mm
  uint8_t d4c;               // 0x69
  uint16_t rsvWord6A;        // 0x6A
  uint16_t rsvWord6C;        // 0x6C
  uint8_t rsv6E[18];
  uint16_t BoardR38;         // 0x80
  uint8_t rsv82[4];
  uint16_t VERSION;          // 0x86
  uint32_t MainCode;         // 0x88
  uint8_t rsv8C[2];
  uint16_t BoardR116;        // 0x8E
  uint8_t rsv90[2];
  uint16_t BoardR44;         // 0x92
  uint8_t rsv94[2];
  uint16_t FPGAVersionSuffix;  // 0x96
  uint8_t rsv98[2];
  HeadBlock head[8];         // 0x9A, by XDPI class
  uint16_t flags;            // 0xCA
  uint16_t VoltageBaseDiv;   // 0xCC
  uint16_t headoffset2[2];   // 0xCE second head's X start (no reader)
  uint8_t rsvD2[12];
  int8_t vertoffset[8];      // 0xDE
  uint8_t rev0;              // 0xE6
  uint8_t rev1;              // 0xE7
  uint8_t b1Rev2;            // 0xE8
  uint8_t rev3;              // 0xE9
  int8_t x360_lalign[8];     // 0xEA
  int8_t x360_ralign[8];     // 0xF2
  int8_t x720_lalign[8];     // 0xFA
  int8_t x720_ralign[8];     // 0x102
  int8_t H2_x360_lalign[8];  // 0x10A
  int8_t H2_x360_ralign[8];  // 0x112
  int8_t H2_x720_lalign[8];  // 0x11A
  int8_t H2_x720_ralign[8];  // 0x122
  uint8_t rsv12A[118];
};
static_assert(sizeof(UISetupPara) == 416);
static_assert(offsetof(UISetupPara, hori1_ch1) == 0x04);
static_assert(offsetof(UISetupPara, hori1_ch7) == 0x12);
static_assert(offsetof(UISetupPara, hori2_ch1) == 0x14);
static_assert(offsetof(UISetupPara, hori2_ch7) == 0x22);
static_assert(offsetof(UISetupPara, vertch4) == 0x24);
static_assert(offsetof(UISetupPara, vertch0) == 0x2E);
static_assert(offsetof(UISetupPara, PrintSpeed) == 0x31);
static_assert(offsetof(UISetupPara, Dir) == 0x32);
static_assert(offsetof(UISetupPara, ColorLayer) == 0x35);
static_assert(offsetof(UISetupPara, spd) == 0x38);
static_assert(offsetof(UISetupPara, BoardR118) == 0x3C);
static_assert(offsetof(UISetupPara, BoardB120) == 0x3E);
static_assert(offsetof(UISetupPara, headnum) == 0x40);
static_assert(offsetof(UISetupPara, chantable) == 0x43);
static_assert(offsetof(UISetupPara, LogicTimeoutConut) == 0x4C);
static_assert(offsetof(UISetupPara, u1txerr) == 0x4E);
static_assert(offsetof(UISetupPara, NetErrTimes) == 0x50);
static_assert(offsetof(UISetupPara, swathdataerr) == 0x52);
static_assert(offsetof(UISetupPara, totalswath_hi) == 0x54);
static_assert(offsetof(UISetupPara, totalswath_lo) == 0x56);
static_assert(offsetof(UISetupPara, Step) == 0x58);
static_assert(offsetof(UISetupPara, Resolution) == 0x5A);
static_assert(offsetof(UISetupPara, Language) == 0x5B);
static_assert(offsetof(UISetupPara, FPGAVersion) == 0x5C);
static_assert(offsetof(UISetupPara, MainVersion) == 0x5E);
static_assert(offsetof(UISetupPara, CarCode) == 0x60);
static_assert(offsetof(UISetupPara, vertch6) == 0x64);
static_assert(offsetof(UISetupPara, vertch7) == 0x66);
static_assert(offsetof(UISetupPara, colors) == 0x68);
static_assert(offsetof(UISetupPara, d4c) == 0x69);
static_assert(offsetof(UISetupPara, rsvWord6A) == 0x6A);
static_assert(offsetof(UISetupPara, rsvWord6C) == 0x6C);
static_assert(offsetof(UISetupPara, BoardR38) == 0x80);
static_assert(offsetof(UISetupPara, VERSION) == 0x86);
static_assert(offsetof(UISetupPara, MainCode) == 0x88);
static_assert(offsetof(UISetupPara, BoardR116) == 0x8E);
static_assert(offsetof(UISetupPara, BoardR44) == 0x92);
static_assert(offsetof(UISetupPara, FPGAVersionSuffix) == 0x96);
static_assert(offsetof(UISetupPara, head) == 0x9A);
static_assert(offsetof(UISetupPara, flags) == 0xCA);
static_assert(offsetof(UISetupPara, VoltageBaseDiv) == 0xCC);
static_assert(offsetof(UISetupPara, headoffset2) == 0xCE);
static_assert(offsetof(UISetupPara, vertoffset) == 0xDE);
static_assert(offsetof(UISetupPara, rev0) == 0xE6);
static_assert(offsetof(UISetupPara, b1Rev2) == 0xE8);
static_assert(offsetof(UISetupPara, x360_lalign) == 0xEA);
static_assert(offsetof(UISetupPara, x360_ralign) == 0xF2);
static_assert(offsetof(UISetupPara, x720_lalign) == 0xFA);
static_assert(offsetof(UISetupPara, x720_ralign) == 0x102);
static_assert(offsetof(UISetupPara, H2_x360_lalign) == 0x10A);
static_assert(offsetof(UISetupPara, H2_x360_ralign) == 0x112);
static_assert(offsetof(UISetupPara, H2_x720_lalign) == 0x11A);
static_assert(offsetof(UISetupPara, H2_x720_ralign) == 0x122);
static_assert(offsetof(UISetupPara, rsv12A) == 0x12A);
static_assert(offsetof(UISetupPara, magicU) == 0x00);
static_assert(offsetof(UISetupPara, magicI) == 0x01);
static_assert(offsetof(UISetupPara, Pass) == 0x02);
static_assert(offsetof(UISetupPara, hori1_ch4) == 0x06);
static_assert(offsetof(UISetupPara, hori1_ch2) == 0x08);
static_assert(offsetof(UISetupPara, hori1_ch5) == 0x0A);
static_assert(offsetof(UISetupPara, hori1_ch3) == 0x0C);
static_assert(offsetof(UISetupPara, hori1_ch6) == 0x0E);
static_assert(offsetof(UISetupPara, hori1_ch0) == 0x10);
static_assert(offsetof(UISetupPara, hori2_ch4) == 0x16);
static_assert(offsetof(UISetupPara, hori2_ch2) == 0x18);
static_assert(offsetof(UISetupPara, hori2_ch5) == 0x1A);
static_assert(offsetof(UISetupPara, hori2_ch3) == 0x1C);
static_assert(offsetof(UISetupPara, hori2_ch6) == 0x1E);
static_assert(offsetof(UISetupPara, hori2_ch0) == 0x20);
static_assert(offsetof(UISetupPara, vertch5) == 0x26);
static_assert(offsetof(UISetupPara, vertch1) == 0x28);
static_assert(offsetof(UISetupPara, vertch2) == 0x2A);
static_assert(offsetof(UISetupPara, vertch3) == 0x2C);
static_assert(offsetof(UISetupPara, rev1) == 0xE7);
static_assert(offsetof(UISetupPara, rev3) == 0xE9);
static_assert(offsetof(HeadBlock, ingroup) == 0 && offsetof(HeadBlock, vsd4) == 1 &&
              offsetof(HeadBlock, outgroup) == 2 && offsetof(HeadBlock, vsd3) == 3 &&
              offsetof(HeadBlock, hori2vsd1) == 4 && offsetof(HeadBlock, hori2vsd2) == 5);

constexpr uint8_t UI_Value_LOW_SPEED = 5;
constexpr uint8_t UI_Value_HIGH_SPEED = 7;
constexpr uint8_t UI_Value_BIDIR = 11;

// The one settings record, zero at load. Fields that a link thread writes
// while the RIP's thread reads them are accessed through std::atomic_ref.
extern UISetupPara UI_CurSetting;

// Settings snapshot file body: header + the settings record, 424 bytes.
struct SPara {
  uint16_t JobId;
  uint16_t sn;
  uint16_t changeSn;
  uint16_t rsv;
  UISetupPara setting;
};
static_assert(sizeof(SPara) == 424);
static_assert(offsetof(SPara, setting) == 8);

// ---------------------------------------------------------------------------
// Board link record (owner: link/linkrec.cpp)
// ---------------------------------------------------------------------------
struct NetLink {
  std::atomic<int32_t> socket;          // TCP socket to the board, -1 none
  std::atomic<uint32_t> TxEnable;
  std::atomic<uint32_t> TxEnded;
  void* TxThread;                        // std::thread*, RIP's thread only
  std::atomic<uint32_t> RxEnable;
  std::atomic<uint32_t> RxEnded;
  void* RxThread;
  std::atomic<uint32_t> AwaitCode;      // command whose reply is awaited (9: swath)
  std::atomic<uint32_t> ReplyOK;
  std::atomic<uint32_t>* pPauseFlag;     // -> gPauseFlag
  std::atomic<uint32_t>* pAbortFlag;     // -> gAbortFlag
  const std::atomic<uint32_t>* pPassSeq;  // -> gPassSeq: passes cut so far, for the swath totals
  std::atomic<uint32_t> PrintStopFlag;  // the board stopped the job
  std::atomic<uint32_t> ReplyFail;
  std::atomic<uint32_t> SwathSeq;       // number of the next swath
  std::atomic<uint32_t> PrintEndFlag;   // every link loop leaves
  std::atomic<uint16_t> JobId;
};
extern NetLink gNetLink;
extern NetLink* const pLink;

// 64-byte command packet; multi-byte fields little-endian at fixed offsets.
struct NetCommand {
  uint8_t Bytes[64];
};
static_assert(sizeof(NetCommand) == 64);

struct NetCmdSlot {
  NetCommand cmd;
  std::atomic<uint32_t> status;  // 0 idle, 1 waiting, 3 answered, 2 end error
};
constexpr uint32_t NET_COMMAND_IDLE = 0;
constexpr uint32_t NET_COMMAND_WAITING = 1;
constexpr uint32_t NET_COMMAND_END_ERROR = 2;
constexpr uint32_t NET_COMMAND_ANSWERED = 3;
extern NetCmdSlot gNetCmdSlot;

// Tx state machine states.
constexpr uint8_t TX_NORMAL_STATUS = 0;
constexpr uint8_t TX_ALL_RESUME = 1;
constexpr uint8_t TX_ALL_PAUSE = 2;
constexpr uint8_t TX_ALL_CANCEL = 3;
constexpr uint8_t TX_SEND_PAUSE = 4;
constexpr uint8_t TX_SEND_RESUME = 5;
constexpr uint8_t TX_SEND_CANCEL = 6;
constexpr uint8_t TX_QUIT_STATUS = 10;

// Command codes.
constexpr uint8_t NET_CMD_DEBUG = 1;
constexpr uint8_t NET_CMD_JOB_CREATE = 2;
constexpr uint8_t NET_CMD_PRINT_START = 8;
constexpr uint8_t NET_CMD_SWATH_CREATE = 9;
constexpr uint8_t NET_CMD_PRINT_END = 0x12;
constexpr uint8_t NET_CMD_PRINTTING_UPDATE_PARA = 0xE0;
constexpr uint8_t NET_DEBUG_PAUSE = 20;
constexpr uint8_t NET_DEBUG_RESUME = 21;
constexpr uint8_t NET_DEBUG_STOP = 22;
constexpr uint8_t NET_DEBUG_SYNCY = 23;

// Little-endian field access for wire and file records.
inline void PutLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline uint16_t GetLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
