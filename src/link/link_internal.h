// Inside of the board link, shared by the link's own files and its tests
// (tests/link and the other tests that drive the link directly, the fuzz
// targets) and by the board-side tools (tools/kvboard): link record and
// pending-command slot, command packets and swath header, board replies and
// settings read-back, the settings snapshot, the connection, the link
// threads and exchanges, host network preparation, and the USB transport.
// Other folders of src/ include only link/link.h, the door.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/common.h"
#include "link/link.h"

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
// The job's fields of the commands, from gJobProp, JobMode and the settings.
uint8_t GetColors();        // low byte of gJobProp.Colors
uint16_t GetVsdWord();      // 0x8641, 0x8421 or 0x8241 by the VSD mode
uint16_t GetCmdSeqA();      // 0
uint16_t GetCmdSeqB();      // 0
uint16_t GetCmdSeqC();      // 0
uint8_t GetD4c();           // the settings' d4c byte
uint8_t GetXRes();          // resolution code 0..8 of JobMode.XDPI
uint8_t GetYRes();          // resolution code 0..8 of JobMode.YDPI
uint8_t GetPassNum();       // JobMode pass count
uint8_t GetModeFlag();      // gModeFlag (0)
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
  uint32_t area;     // GetSwathArea(*link->pPassSeq)
  uint32_t length;   // GetSwathLength(*link->pPassSeq)
  uint8_t spd;       // carriage speed of UI_CurSetting
  uint16_t version;  // board VERSION of UI_CurSetting
};
// slot, args -> out: the 64-byte header; bytes not meant for this swath are 0.
void FormatSwathHeader(const SwathSlot* slot, const SwathHeaderArgs* args, uint8_t out[64]);
// Run once per swath (resends reuse out): builds slot's header with the
// link's swath number, its pass count (pPassSeq, none: 0) and UI_CurSetting,
// then advances the number.
void BuildSwathHeader(NetLink* link, const SwathSlot* slot, uint8_t out[64]);
// SPara of jobid and settings -> out.
void FillSettingsSnapshot(SPara* out, uint16_t jobid, const UISetupPara* settings);
// The settings snapshot as the library last stored it for this job (filled
// by StageSettingsSnapshot); the calibration reader compares the file's
// changeSn against it.
extern SPara gSPara;
// gSPara <- jobid + UI_CurSetting, to be written by the next flush; no file
// I/O, so the print start's build may run it under gNetCmdLock.
void StageSettingsSnapshot(uint16_t jobid);
// Writes the staged snapshot to c:\Prnlog\SaveParafile.cfg (never with
// gNetCmdLock held) -> 1 written, 0 none staged or skipped.
int32_t FlushSettingsSnapshot();
// Stage and flush at once -> FlushSettingsSnapshot's result.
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
// An abort that the board has not confirmed (print status 1) within this
// much library time from when the Tx thread first saw it ends the link as the
// board's stop would: about five cancel rounds (cancel and 11 syncs) at the
// 500 ms command pacing.
constexpr uint32_t CANCEL_CONFIRM_MS = 30000;
extern std::atomic<uint32_t> gAbortSeen;    // 1 once the Tx thread saw the abort in force
extern std::atomic<uint32_t> gAbortSeenAt;  // library ms when it did
// link -> true when the abort is overdue: then PrintStopFlag is set and the
// receive side woken, so both threads leave and the job end sends nothing.
// The first call that sees the abort starts its clock. Tx thread only.
bool EndUnconfirmedCancel(NetLink* link);

// The pending-command slot has two writers: the RIP's thread (job commands)
// and the Tx thread (the state machine's commands and the idle sync). Every
// build happens under gNetCmdLock; the RIP's thread tests gTxState and the
// slot and posts under it, only while gTxState is 0 and no command is
// waiting, so no build overwrites a command not yet sent. Each build gets a
// ticket, and the Tx thread records the ticket of each answered command, so a
// poster learns that its own command was answered, not a later one.
// 1 while a link thread is inside a socket call on the link's socket (the
// Rx thread's receive, the Tx thread's sends), and the number of link
// threads about to rebuild the link. A thread that rebuilds first counts
// itself in gLinkClosing, shuts the socket down (a blocked call returns) and
// waits until the other thread is out of its call; each thread sets its flag
// before it tests gLinkClosing and gLinkReconnecting. So no call ever runs on
// a socket being closed, or on a descriptor number already reused.
extern std::atomic<uint32_t> gRxInReceive;
extern std::atomic<uint32_t> gTxInSend;
extern std::atomic<uint32_t> gLinkClosing;
// link, other = the other thread's in-call flag -> ReConnect's result, after
// the other thread has been taken off the socket. Link threads only.
int32_t ReConnectLinkThread(NetLink* link, const std::atomic<uint32_t>* other);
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
// A command or swath left without any answer this long (library ms, from its
// first send, resends and link rebuilds included; a failure answer starts
// it again) ends the link: the board is gone. Longer than the RIP's own
// 88 s wait for a job command.
constexpr uint32_t LINK_SILENT_GIVE_UP_MS = 120000;
// A command or swath the board has answered with nothing but failures this
// long (library ms, from the first failure answer of the exchange) ends the
// link too: a board that is busy for a moment ("last job still cancelling")
// has long recovered by then, one that stays failing would hold ClosePrint
// for ever.
constexpr uint32_t LINK_FAIL_GIVE_UP_MS = 600000;
// packet = slot command (Tx thread) -> 1 answered with status 0, 0 the job ended or was aborted.
int32_t Qz_SendNetCommand(NetCommand* packet, NetLink* link);
// slot = ready swath (Tx thread) -> 1 answered with status 0, 0 given up (ended, stopped, aborted).
int32_t SendSwathPacket(NetLink* link, SwathSlot* slot);

// ---- Connection ----
constexpr uint16_t BOARD_TCP_PORT = 4000;
// -> the board's TCP port: $KVPRINT_BOARD_PORT when it is 1..65535 (development), else 4000.
uint16_t GetBoardPort();
// link = record that receives the socket, host/board = dotted address texts -> 1 connected, 0 not.
int32_t ConnectTCPIP(NetLink* link, const char* host, const char* board);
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
// What one receive of the Rx thread found.
constexpr int32_t NET_RECV_HOLD = 0;   // a rebuild runs (USB: or the board stopped): wait
constexpr int32_t NET_RECV_DONE = 1;   // *got bytes of one reply (0: none complete yet)
constexpr int32_t NET_RECV_LOST = -1;  // failed, or the board closed the connection
// link, buffer of size bytes, got <- bytes of a reply -> NET_RECV_*. TCP: one
// blocking receive, inside gRxInReceive; USB: one device read. Rx thread only.
int32_t ReceiveNetReply(NetLink* link, uint8_t* buffer, uint32_t size, uint32_t* got);
// link -> a receive blocked on it returns (TCP: the read side is shut down,
// unless a rebuild runs; USB: nothing to do). Tx thread only.
void WakeNetReceive(NetLink* link);

// ---- Host network preparation ----
constexpr uint32_t NET_MAX_LOCAL_IPS = 32;
constexpr uint32_t NET_ADDR_TEXT = 128;    // bytes of one address text
extern char gBoardMacText[NET_ADDR_TEXT];  // board MAC "xx-xx-xx-xx-xx-xx"
extern uint8_t gBoardMac[6];
extern char gHostIfaceName[64];            // remembered interface of the host address
extern char gFormerIpText[64];             // the PC's only address before it was replaced
// link -> 1 host ready and ConnectTCPIP succeeded, 0 not (then nothing is connected).
int32_t CheckHostNetwork(NetLink* link);
// host, board address texts -> 1 the host can reach the board (after the
// MTU fix or the one-address rewrite), 0 not. A board on 127.0.0.0/8 needs
// nothing of the host: 1, and nothing is changed.
int32_t PrepareHostNetwork(const char* host, const char* board);
// The board's static ARP entry, through the arp program and directly on
// every Ethernet adapter, with the adapter report; none for a board on
// 127.0.0.0/8 (the report still prints).
void EnterBoardArp(const char* host, const char* board);
// nameOut (64 bytes) <- the interface configured with address ->
// 1 found and its MTU is (now) 1500, 0 not found or a failure.
int32_t FixInterfaceMtu(char* nameOut, const char* address);
// address, mask texts -> 1 written to the remembered interface and applied, 0 not.
int32_t WriteInterfaceIp(const char* address, const char* mask);
// address text, adapter name -> 1 the new static address was applied, 0 not.
int32_t NotifyDhcpConfig(const char* address, const char* adapter);
// list (32 texts) <- the PC's current IPv4 addresses, loopback left out as
// the host-name look-up leaves it out, count <- how many -> 1.
int32_t GetLocalIpList(char (*list)[NET_ADDR_TEXT], uint32_t* count);
// "a.b.c.d" -> a<<24 | b<<16 | c<<8 | d; 0 when PlatParseIpv4 refuses the text.
uint32_t IpTextToInt(const char* text);
// board address text -> gBoardMacText and gBoardMac from the board MAC table.
void UpdateMACAddr(const char* board);
// mac (6 bytes), board = network-order IPv4 -> 0, or 1 when no memory for
// the adapter list. No entry is made for a board on 127.0.0.0/8.
int32_t AddStaticArpEntries(const uint8_t* mac, uint32_t board);
uint32_t GetLocalIpInt();                  // IpTextToInt(host address text)
void UpdateIPAddr(const char* text);       // sets the board address text
void UpdateLocalIPAddr(const char* text);  // sets the host address text

// ---- USB transport (gTransport 0) ----
// Every message is cut into fragments behind a 16-word header; all words LE.
constexpr uint16_t USB_TYPE_CMD = 0x0BAA;     // command packets and board replies
constexpr uint16_t USB_TYPE_DATA = 0x85B5;    // swath data
constexpr uint16_t USB_FRAG_FIRST = 0xF001;
constexpr uint16_t USB_FRAG_LAST = 0xF002;
constexpr uint16_t USB_FRAG_MIDDLE = 0xF004;
constexpr uint16_t USB_FRAG_SINGLE = 0xF008;
constexpr uint32_t USB_SYNC_WORDS = 7;
constexpr uint32_t USB_HEADER_WORDS = 16;
constexpr uint32_t USB_PACKET_WORDS = 64;     // command packet, also every received one
constexpr uint32_t USB_PACKET_BYTES = 128;
constexpr uint32_t USB_CMD_FRAG_WORDS = 47;   // data words per command fragment
constexpr uint32_t USB_DATA_FRAG_WORDS = 32222;
constexpr uint32_t USB_DATA_EXTRA_WORDS = 34; // header, 32-bit sum, 16 padding words
constexpr uint32_t USB_DATA_PACKET_MAX_WORDS = USB_DATA_FRAG_WORDS + USB_DATA_EXTRA_WORDS;
constexpr uint32_t USB_STREAM_BYTES = 1024;   // unconsumed receive bytes kept
constexpr uint32_t USB_BODY_BYTES = USB_PACKET_BYTES - 2 * USB_SYNC_WORDS;
constexpr uint32_t USB_REASM_WORDS = 512;     // longest message received
extern const uint16_t USB_SYNC[USB_SYNC_WORDS];
extern std::atomic<int32_t> gUsbSendHandle;   // PLAT_USB_INVALID when closed
extern std::atomic<int32_t> gUsbRecvHandle;
extern uint16_t gUsbMsgSeq;                   // Tx thread; starts at 1, commands and data share it
extern const char* gUsbPidText;               // product id the device search looks for
extern const char* const USB_VID_TEXT;
extern std::atomic<uint8_t> gUsbCmdBusy, gUsbDataBusy, gUsbRecvBusy;  // 1 while that transfer runs
// What a packet header says (UsbParseHeader).
struct UsbPacketInfo {
  uint16_t type, frag, seq, index, words, fragCount;
  uint32_t msgWords;  // word 13 << 16 | word 14
  uint32_t dataPos;   // word position of the data: 16
};
// -> 1 both handles open, 0 otherwise (whatever opened is closed again).
int32_t Usb_OpenDevice();
// -> 1 closed, 0 a send or receive still ran after 31 waits of 500 ms.
int32_t UsbCloseDevice();
// packet, length in bytes (length / 2 words), flags ignored -> 1 sent, -1 a fragment failed.
int32_t UsbSendCommandBytes(const uint8_t* packet, int32_t length, int32_t flags);
// data, length in bytes (length / 2 words), flags ignored -> 1 sent, -1 a fragment failed.
int32_t UsbSendDataBytes(const uint8_t* data, int32_t length, int32_t flags);
// buffer of size bytes, count <- words of a completed message (0: none yet)
// -> as Find_New_Hdr. Rx thread; dispatch count x 2 bytes when count > 0.
int32_t UsbReceive(uint8_t* buffer, int32_t size, uint32_t* count);
// words (LE), n -> 1 every fragment sent (n = 0: none needed), -1 one failed.
int32_t UsbSendCommand(const uint8_t* words, uint32_t n);
int32_t UsbSendData(const uint8_t* words, uint32_t n);  // as UsbSendCommand, data fragments
// out (128 bytes) <- fragment index of an n-word command message with seq.
void UsbFormatCommandPacket(const uint8_t* words, uint32_t n, uint32_t index, uint16_t seq,
                            uint16_t type, uint8_t* out);
// packet, n words -> true sent, false no device, reconnecting or the control call failed.
bool UsbSendPacket(const uint8_t* packet, uint32_t n);
// buffer (capacity bytes, 1500 by default), count <- words of a completed
// message -> 1 read done, 0 no device or reconnecting, -1 the read failed.
// One call is one device read and completes at most one packet.
int32_t Find_New_Hdr(uint8_t* buffer, uint32_t* count, uint32_t capacity = NET_RECV_BUF_SIZE);
int32_t Fine_SID(const uint8_t* words);  // -> 1 when the seven sync words stand there
struct PlatUsbDeviceList;
// list, index, path (cap bytes) <- its device path -> that path opened, or PLAT_USB_INVALID.
int32_t UsbOpenPath(const PlatUsbDeviceList* list, uint32_t index, char* path, uint32_t cap);
// packet (16 header words) -> 1 sync, type, fragment code and header sum hold (*info filled), else 0.
int32_t UsbParseHeader(const uint8_t* packet, UsbPacketInfo* info);
// packet (128 bytes) -> 1 a valid command-type packet with its packet sum, else 0.
int32_t UsbFindPacket(const uint8_t* packet);
uint32_t UsbWordSum(const uint8_t* words, uint32_t n);    // -> sum of n LE words
uint16_t UsbWordSum16(const uint8_t* words, uint32_t n);  // -> that sum modulo 65536
int32_t UsbReconnect();                 // close, up to 11 opens -> 1 open, 0 not
void UpdateUSBDevAddr(uint32_t index);  // product id := entry index AND 7 of the table
int32_t UsbSelfTest();                  // open, one read, close -> 1
int32_t UsbTraceHandles();              // traces both handles -> 1
void UsbResetReceiveState();            // empties stream, body and reassembly (tests)

// ---- Nibble run-length coder ----
// input, output (room for (3 x length + 1) / 2 + 2 bytes), length -> bytes written, end mark included.
uint32_t NibbleEncode(const uint8_t* input, uint8_t* output, uint32_t length);
// code (codeLength bytes), output (capacity bytes) -> whole bytes decoded
// (nibbles / 2); stops at the end mark, at the end of the code or when the
// output is full. Prints "decode end !!!\n\r" on standard output.
uint32_t NibbleDecode(const uint8_t* code, uint32_t codeLength, uint8_t* output, uint32_t capacity);
// Nibble p of a buffer is byte p / 2, low nibble when p is even; an even
// write sets the whole byte (high nibble 0), an odd write keeps the low one.
uint32_t PutNibble(uint8_t* buffer, uint32_t position, uint8_t value);  // -> 1
uint32_t PutZeroRun(uint8_t* buffer, uint32_t position, uint32_t run);  // 0, run - 1 -> 2
uint32_t PutZeroNibbles(uint8_t* buffer, uint32_t position, uint32_t k);  // k + 1 zeros -> k + 1
