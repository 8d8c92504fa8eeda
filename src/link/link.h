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
extern uint8_t gTransport;                   // 1 TCP, 0 USB
constexpr uint32_t NET_RECV_BUF_SIZE = 1500;
extern uint8_t gNetRecvBuf[NET_RECV_BUF_SIZE];
void ResetTxQueue();
void ResetLinkFlags(NetLink* link);
NetCommand* GetPendingCommand();             // the slot's packet when waiting, else null

// ---- Command packets and swath header ----
void Qz_BuildNetCommand(NetLink* link, uint8_t code);
uint32_t PackDateWord(uint32_t year, uint32_t month, uint32_t day);
uint32_t PackTimeWord(uint32_t hour, uint32_t minute, uint32_t second);
uint16_t FoldSum16(const uint8_t* bytes, uint16_t length);
uint32_t BuildUpdateParaPayload(uint8_t* packet);
// Builds the 64-byte swath header of `slot` into `out`.
void BuildSwathHeader(NetLink* link, const SwathSlot* slot, uint8_t out[64]);
void WriteSettingsSnapshot(uint16_t jobid);  // c:\Prnlog\SaveParafile.cfg

// ---- Board replies ----
void DispatchBoardReply(const uint8_t* reply, NetLink* link);
void ReadBoardParaOld(UISetupPara* settings, const uint8_t* reply);
void ReadBoardPara(UISetupPara* settings, const uint8_t* reply);
int32_t CheckBoardPara(const UISetupPara* settings);  // 1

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
