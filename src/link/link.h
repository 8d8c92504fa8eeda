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
constexpr uint16_t BOARD_TCP_PORT = 4000;
// -> the board's TCP port: $KVPRINT_BOARD_PORT when it is 1..65535 (development), else 4000.
uint16_t GetBoardPort();
// link -> 1 connected (TCP: host prepared and connected; USB: device open), 0 not.
int32_t CreateConnection(NetLink* link);
// link = record that receives the socket, host/board = dotted address texts -> 1 connected, 0 not.
int32_t ConnectTCPIP(NetLink* link, const char* host, const char* board);
// socket = the connection to close (TCP) -> 1 for TCP; USB: 1 closed, 0 a transfer still ran.
int32_t CloseConnection(int32_t socket);
// socket -> drained, shut down and closed; -1 is ignored.
void CloseTcpSocket(int32_t socket);
// socket -> up to 1500 pending bytes read and dropped, after at most 3 s + 10 ms.
void DrainSocket(int32_t socket);
// link -> 1 go on (reconnected, another thread reconnected, or the board stopped the
// job), 0 the job ended or was aborted. Called by both link threads.
int32_t ReConnect(NetLink* link);
int32_t Qz_ReConnectTCPIP(NetLink* link);  // the reconnect behind ReConnect
// link -> 1 link usable, 0 ended/stopped/aborted (waits while a reconnect runs).
int32_t WaitLinkReady(NetLink* link);
// socket, packet (byte 1 gets 0x58 ORed in, in place), length -> bytes sent or -1.
int32_t SendNetPacket(int32_t socket, uint8_t* packet, int32_t length, int32_t flags);
// socket, data, length (0 sends nothing and succeeds) -> bytes sent or -1.
int32_t SendNetData(int32_t socket, const uint8_t* data, int32_t length, int32_t flags);

// ---- USB transport entry points the connection calls when gTransport is 0 ----
int32_t Usb_OpenDevice();  // 1 both handles open, 0 otherwise
int32_t UsbCloseDevice();  // 1 closed, 0 a transfer was still running
int32_t UsbSendCommandBytes(const uint8_t* packet, int32_t length, int32_t flags);  // 1 or -1
int32_t UsbSendDataBytes(const uint8_t* data, int32_t length, int32_t flags);       // 1 or -1

// ---- Host network preparation ----
constexpr uint32_t NET_MAX_LOCAL_IPS = 32;
constexpr uint32_t NET_ADDR_TEXT = 128;    // bytes of one address text
extern char gBoardMacText[NET_ADDR_TEXT];  // board MAC "xx-xx-xx-xx-xx-xx"
extern uint8_t gBoardMac[6];
extern char gHostIfaceName[64];            // remembered interface of the host address
extern char gFormerIpText[64];             // the PC's only address before it was replaced
// link -> 1 host ready and ConnectTCPIP succeeded, 0 not (then nothing is connected).
int32_t CheckHostNetwork(NetLink* link);
// nameOut (64 bytes) <- the interface configured with address ->
// 1 found and its MTU is (now) 1500, 0 not found or a failure.
int32_t FixInterfaceMtu(char* nameOut, const char* address);
// address, mask texts -> 1 written to the remembered interface and applied, 0 not.
int32_t WriteInterfaceIp(const char* address, const char* mask);
// address text, adapter name -> 1 the new static address was applied, 0 not.
int32_t NotifyDhcpConfig(const char* address, const char* adapter);
// list (32 texts) <- the PC's current IPv4 addresses, count <- how many -> 1.
int32_t GetLocalIpList(char (*list)[NET_ADDR_TEXT], uint32_t* count);
// "a.b.c.d" -> a<<24 | b<<16 | c<<8 | d.
uint32_t IpTextToInt(const char* text);
// board address text -> gBoardMacText and gBoardMac from the board MAC table.
void UpdateMACAddr(const char* board);
// mac (6 bytes), board = network-order IPv4 -> 0, or 1 when no memory for the adapter list.
int32_t AddStaticArpEntries(const uint8_t* mac, uint32_t board);
uint32_t GetLocalIpInt();                  // IpTextToInt(host address text)
void UpdateIPAddr(const char* text);       // sets the board address text
void UpdateLocalIPAddr(const char* text);  // sets the host address text

// ---- Nibble run-length coder ----
uint32_t NibbleEncode(const uint8_t* input, uint8_t* output, uint32_t length);
uint32_t NibbleDecode(const uint8_t* code, uint8_t* output);
