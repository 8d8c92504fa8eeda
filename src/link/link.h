// Door of the board link: link record and pending-command slot, command
// packets and swath header, board replies and settings read-back, the
// settings snapshot, the connection, the link threads and exchanges, host
// network preparation, and the USB transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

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
constexpr uint32_t TX_IDLE_SYNC_CYCLES = 300;  // idle Tx cycles before a sync goes out
constexpr uint32_t TX_STATE_RESEND_STEPS = 10; // syncs in a waiting state before the resend
constexpr uint32_t LINK_STOP_POLLS = 22;       // 100 ms polls per thread at the stop
// link -> 1 both threads run, 0 a thread could not start (the Tx thread may run).
int32_t StartLinkThreads(NetLink* link);
// link -> returns when both threads have ended; a thread that has not ended
// after its 22 polls of 100 ms is unblocked (its socket shut down) and joined.
void StopLinkThreads(NetLink* link);
uint32_t Qz_TxThread(NetLink* link);       // thread body -> 0
// link -> the next Tx state after one step of the pause/resume/cancel machine,
// which may build a command into the slot. Caller holds gNetCmdLock.
uint8_t TxStateMachine(NetLink* link);
int32_t Qz_TxSendCommand(NetLink* link);   // 0 idle, 1 handled/held, 2 failure/quit
int32_t Qz_TxSendSwath(NetLink* link);     // 0 none ready, 1 sent+freed, 2 failed
struct PrintCfgRecord;
// record = a request GetCfgRequest accepted -> carried out (9, 20, 21, 22; others ignored).
void RunMailboxRequest(const PrintCfgRecord* record, NetLink* link);
// link -> one poll of the printer-state file; a new request is carried out.
void PollMailboxRequest(NetLink* link);
uint32_t Qz_RxThread(NetLink* link);       // thread body -> 0

// The pending-command slot has two writers: the RIP's thread (job commands)
// and the Tx thread (the state machine's commands and the idle sync). Every
// build happens under gNetCmdLock; the RIP's thread tests gTxState and the
// slot and posts under it, only while gTxState is 0 and no command is
// waiting, so no build overwrites a command not yet sent. Each build gets a
// ticket, and the Tx thread records the ticket of each answered command, so a
// poster learns that its own command was answered, not a later one.
// 1 while a link thread is inside a socket call on the link's socket (the
// Rx thread's receive, the Tx thread's sends). Each thread sets its flag
// before it tests gLinkReconnecting, so a reconnect that has set that flag,
// shut the old socket down and seen both flags 0 may close the socket: no
// call runs on a closed, or already reused, descriptor.
extern std::atomic<uint32_t> gRxInReceive;
extern std::atomic<uint32_t> gTxInSend;
extern std::mutex gNetCmdLock;
extern std::atomic<uint32_t> gNetCmdTicket;    // ticket of the last build
extern std::atomic<uint32_t> gNetCmdAnswered;  // ticket of the last answered command
// link, code -> the build's ticket; code built into the slot, status waiting.
// Caller holds gNetCmdLock.
uint32_t PostNetCommand(NetLink* link, uint8_t code);

// ---- Command and swath exchange ----
constexpr uint32_t CMD_WAIT_POLLS = 100;       // 50 ms polls: 5 s per command attempt
constexpr uint32_t SWATH_WAIT_POLLS = 40;      // 50 ms polls: 2 s per swath attempt
constexpr uint32_t RECONNECT_AFTER_WAITS = 7;   // the 7th silent wait in a row rebuilds the link
constexpr uint32_t SHORT_SWATH_BYTES = 10240;  // a shorter swath is followed by 100 ms
constexpr uint32_t EXCUSE_POLLS = 8843;        // 10 ms polls before the RIP's thread gives up
// packet = slot command (Tx thread) -> 1 answered with status 0, 0 the job ended or was aborted.
int32_t Qz_SendNetCommand(NetCommand* packet, NetLink* link);
// slot = ready swath (Tx thread) -> 1 answered with status 0, 0 given up (ended, stopped, aborted).
int32_t SendSwathPacket(NetLink* link, SwathSlot* slot);
// code = 2, 8 or 0x12 (RIP's thread) -> 1 answered (or the Tx machine already
// quit: nothing sent), 0 the job ended or stopped, or about 88 s without answer.
int32_t Qz_ExcuseCommand(uint8_t code, NetLink* link);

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
