// Door of the board link: link record and pending-command slot, command
// packets and swath header, board replies and settings read-back, the
// settings snapshot, the connection, the link threads and exchanges, host
// network preparation, and the USB transport.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/records.h"

// ---- Link-wide values beside the record ----
extern std::atomic<uint8_t> gTxState;
extern uint16_t gTxStepCount;                // TxStateMachine only
extern std::atomic<uint32_t> gLinkReconnecting;
extern uint8_t gTransport;                   // 1 TCP (the shipped value), 0 USB
constexpr uint32_t NET_RECV_BUF_SIZE = 1500;
extern uint8_t gNetRecvBuf[NET_RECV_BUF_SIZE];
// Job start, before the connect: queue indices 0, slot idle with a sync preset.
void ResetTxQueue();
// Job start: no reconnect running, reply OK, no failure, swath number 1, link not ended.
void ResetLinkFlags(NetLink* link);
NetCommand* GetPendingCommand();             // the slot's packet when waiting, else null

// ---- Command packets and swath header ----
constexpr uint8_t NET_CMD_OLD_PAUSE = 19;          // dormant DEBUG build
constexpr uint8_t NET_CMD_HOST_JOB_CREATE = 0xE4;  // dormant job create with the host address
// link = job id holder, code = command (2, 8, 0x12, 20..23; dormant 9, 19, 0xE0, 0xE4):
// writes that code's bytes into gNetCmdSlot and marks it waiting; any other
// code only traces. Code 2 makes a new job id, code 8 writes the snapshot first.
void Qz_BuildNetCommand(NetLink* link, uint8_t code);
uint32_t PackDateWord(uint32_t year, uint32_t month, uint32_t day);  // y<<16 | m<<8 | d
uint32_t PackTimeWord(uint32_t hour, uint32_t minute, uint32_t second);  // h<<16 | m<<8 | s
// bytes, length -> end-around sum of the LE words (odd last byte alone), folded to 16 bits.
uint16_t FoldSum16(const uint8_t* bytes, uint16_t length);
struct PlatTime;
// t = local time of the job create -> the job id (folded time and date words, never 0).
uint16_t MakeJobId(const PlatTime* t);
// packet = 64-byte command: bytes 6..51 from UI_CurSetting -> 52, the position after them.
uint32_t BuildUpdateParaPayload(uint8_t* packet);
// What a swath header takes from outside its slot.
struct SwathHeaderArgs {
  uint32_t seq;      // swath sequence number
  uint32_t area;     // GetSwathArea(gPassSeq)
  uint32_t length;   // GetSwathLength(gPassSeq)
  uint8_t spd;       // carriage speed of UI_CurSetting
  uint16_t version;  // board VERSION of UI_CurSetting
};
// slot, args -> out: the 64-byte header; bytes not meant for this swath are 0.
void FormatSwathHeader(const SwathSlot* slot, const SwathHeaderArgs* args, uint8_t out[64]);
// Run once per swath (resends reuse out): builds slot's header with the
// link's swath number, gPassSeq and UI_CurSetting, then advances the number.
void BuildSwathHeader(NetLink* link, const SwathSlot* slot, uint8_t out[64]);
// SPara of jobid and settings -> out.
void FillSettingsSnapshot(SPara* out, uint16_t jobid, const UISetupPara* settings);
// Writes c:\Prnlog\SaveParafile.cfg (jobid + UI_CurSetting) -> 1 written, 0 skipped.
int32_t WriteSettingsSnapshot(uint16_t jobid);

// ---- Board replies ----
constexpr uint16_t SWATH_CREAT_NULL = 0;
constexpr uint16_t SWATH_CREAT_OK = 1;
constexpr uint16_t SWATH_CREAT_TIMEOUT = 2;
constexpr uint16_t SWATH_CREAT_SN_ERROR = 3;
constexpr uint16_t SWATH_CREAT_SN_REPEAT = 4;
constexpr uint16_t SWATH_CREAT_CMDBUFFER_OVERFLOW = 5;
constexpr uint16_t SWATH_CREAT_SWATHBUFFER_OVERFLOW = 6;
constexpr uint16_t SWATH_CREAT_DATABUFFER_OVERFLOW = 7;
// Bytes of a reply that the dispatch and the read-back look at (0..247).
constexpr uint32_t NET_REPLY_PARAM_BYTES = 248;
// reply, len = one receive (len bytes; beyond them reads as 0), link = flags to
// set: marks the awaited reply answered or failed, stops the job on a board
// cancel, width overflow or sequence error, reads a job create's settings
// back into UI_CurSetting (reply-OK only after that). Rx thread.
void DispatchBoardReply(const uint8_t* reply, uint32_t len, NetLink* link);
// settings <- reply (NET_REPLY_PARAM_BYTES bytes) in the older layout.
void ReadBoardParaOld(UISetupPara* settings, const uint8_t* reply);
// settings <- reply: the older layout, then the newer one from VERSION 333.
void ReadBoardPara(UISetupPara* settings, const uint8_t* reply);
int32_t CheckBoardPara(const UISetupPara* settings);  // 1: every record is accepted

// ---- Link threads ----
int32_t StartLinkThreads(NetLink* link);   // 1, or 0 when a thread could not start
void StopLinkThreads(NetLink* link);
uint32_t Qz_TxThread(NetLink* link);
uint8_t TxStateMachine(NetLink* link);
int32_t Qz_TxSendCommand(NetLink* link);   // 0 idle, 1 handled/held, 2 failure/quit
int32_t Qz_TxSendSwath(NetLink* link);     // 0 none ready, 1 sent+freed, 2 failed
struct PrintCfgRecord;
void RunMailboxRequest(const PrintCfgRecord* record, NetLink* link);
uint32_t Qz_RxThread(NetLink* link);

// ---- Command and swath exchange ----
int32_t Qz_SendNetCommand(NetCommand* packet, NetLink* link);  // 1 answered, 0 ended
int32_t SendSwathPacket(NetLink* link, SwathSlot* slot);       // 1 answered, 0 given up
int32_t Qz_ExcuseCommand(uint8_t code, NetLink* link);         // 1 ok, 0 failure

// ---- Connection ----
int32_t CreateConnection(NetLink* link);
int32_t ConnectTCPIP(NetLink* link, const char* host, const char* board);
int32_t CloseConnection(int32_t socket);
void CloseTcpSocket(int32_t socket);
void DrainSocket(int32_t socket);
int32_t ReConnect(NetLink* link);
int32_t Qz_ReConnectTCPIP(NetLink* link);
int32_t WaitLinkReady(NetLink* link);      // 1 usable, 0 ended/stopped/aborted
int32_t SendNetPacket(int32_t socket, uint8_t* packet, int32_t length, int32_t flags);
int32_t SendNetData(int32_t socket, const uint8_t* data, int32_t length, int32_t flags);

// ---- Host network preparation ----
int32_t CheckHostNetwork(NetLink* link);
uint32_t IpTextToInt(const char* text);
uint32_t GetLocalIpInt();
void UpdateIPAddr(const char* text);
void UpdateLocalIPAddr(const char* text);

// ---- Nibble run-length coder ----
uint32_t NibbleEncode(const uint8_t* input, uint8_t* output, uint32_t length);
uint32_t NibbleDecode(const uint8_t* code, uint8_t* output);

// ---- Further reply and settings tools (no job path calls them) ----
// code -> bytes a reply's checksum covers: 16 (codes 1, 9), 426 (2, 3), 12.
uint32_t GetReplySumLength(uint8_t code);
// reply, len = one receive -> 1 the u16 behind the covered bytes equals
// CalcCheckSum of them seeded with the code; 0 mismatch or too short (traced
// and logged).
int32_t CheckReplyCheckSum(const uint8_t* reply, uint32_t len);
// reply, len -> 1 and the two status words before the covered length's end
// in first, second; 0 when the receive is shorter.
int32_t GetReplyStatusWords(const uint8_t* reply, uint32_t len, uint16_t* first, uint16_t* second);
// Replies to codes 2, 8, 9: traces a change of the second status word, and
// once per spell a carrier flash error (first word 7 or bit 0x80 of the second).
void WatchReplyErrorStatus(const uint8_t* reply, uint32_t len);
void ResetReplyErrorWatch();  // the watcher forgets the last status
uint32_t GetReplyWaitLimit();  // 100
// Flags and values of one vertical resolution, for pass counts 2..12.
struct YdpiPara {
  uint16_t flags;
  uint16_t v2, v3, v4, v6, v8, v12;
};
constexpr uint32_t YDPI_PARA_COUNT = 7;  // 360, 540, 720, 1080, 1440, 2160, 2880
struct YdpiParaSet {
  YdpiPara entry[YDPI_PARA_COUNT];
};
void TraceYdpiPara(const YdpiParaSet* set);  // one trace line per resolution
// settings <- the current head profile's hori1, hori2, vertch and Step
// defaults (profile 0 when none is loaded) -> 1.
int32_t LoadAlignParaDefault(UISetupPara* settings);
// Asks the channel test about the 25 alignment parameters the head uses;
// a Step below 1000 is taken as tenths and multiplied by 10 -> 1.
int32_t CheckAlignPara(UISetupPara* settings);
// Traces settings field by field after loading head profile 0 -> 1, or 0
// when the record does not start with 'U', 'I'.
int32_t DumpSettings(const UISetupPara* settings);
void TraceStoreHeader();  // "\n store:\n"
void TraceStoreTime();    // the store line with the UTC date and time
