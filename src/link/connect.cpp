// The connection to the control board: connect, close after a drain,
// rebuild a broken link, and put packets and data on the wire. The TCP and
// USB paths are two rows of one operations table chosen by gTransport.
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "link/link_internal.h"
#include "platform/net.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

constexpr uint32_t NET_CONNECT_WAIT_MS = 15000;
constexpr uint32_t NET_DRAIN_WAIT_MS = 3010;
constexpr uint32_t NET_SEND_TIMEOUT_MS = 5000;
constexpr uint32_t NET_POLL_STEP_MS = 10;
constexpr uint32_t QZ_RECONNECT_PAUSE_MS = 2000;
constexpr uint32_t QZ_RECONNECT_SETTLE_MS = 500;
constexpr uint32_t QZ_RECONNECT_POLL_MS = 100;
constexpr uint32_t QZ_RECONNECT_GIVE_UP_MS = 120000;  // failed connects before the link ends
constexpr uint8_t NET_PACKET_MARK = 0x58;

// ---- TCP row ----

// Sends every byte or fails: a short send would leave the board reading the
// next packet out of step.
int32_t TcpSendAll(int32_t socket, const uint8_t* bytes, int32_t length) {
  int32_t done = 0;
  while (done < length) {
    int32_t n = PlatSocketSend(socket, bytes + done, static_cast<uint32_t>(length - done));
    if (n == PLAT_SOCKET_INTERRUPTED) continue;
    if (n <= 0) return -1;
    done += n;
  }
  return done;
}

int32_t TcpClose(int32_t socket) {
  CloseTcpSocket(socket);
  return 1;
}

// One blocking receive on the link's socket. The in-call flag is set before
// the rebuild flags are tested: a rebuild either finds this thread in its
// call and waits for it, or this thread finds the rebuild and holds.
int32_t TcpReceive(NetLink* link, uint8_t* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  gRxInReceive.store(1);
  if (gLinkReconnecting.load() == 1 || gLinkClosing.load() != 0) {
    gRxInReceive.store(0);
    return NET_RECV_HOLD;
  }
  int32_t n = PlatSocketReceive(link->socket.load(), buffer, size, true);
  gRxInReceive.store(0);
  if (n > 0) {
    *got = static_cast<uint32_t>(n);
    return NET_RECV_DONE;
  }
  if (n == PLAT_SOCKET_INTERRUPTED) return NET_RECV_DONE;  // nothing yet: received again
  // A closed connection reads as 0 bytes at once and for ever: lost as an error is.
  return NET_RECV_LOST;
}

// A closed read side returns a receive that nothing will answer now. As for
// a send, the in-call flag keeps a rebuild from closing the socket meanwhile.
void TcpWakeReceive(NetLink* link) {
  gTxInSend.store(1);
  if (gLinkReconnecting.load() == 0 && gLinkClosing.load() == 0) {
    int32_t fd = link->socket.load();
    if (fd >= 0) PlatSocketShutdown(fd, PLAT_SOCKET_SHUT_READ);
  }
  gTxInSend.store(0);
}

// ---- USB row ----

int32_t UsbOpen(NetLink* /*link*/) { return Usb_OpenDevice(); }
int32_t UsbClose(int32_t /*socket*/) { return UsbCloseDevice(); }
int32_t UsbSendPacket(int32_t /*socket*/, const uint8_t* bytes, int32_t length) {
  return UsbSendCommandBytes(bytes, length, 0);
}
int32_t UsbSendData(int32_t /*socket*/, const uint8_t* bytes, int32_t length) {
  return UsbSendDataBytes(bytes, length, 0);
}

// One device read; a message is handed on only once it is complete.
int32_t UsbReceiveReply(NetLink* link, uint8_t* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  if (gLinkReconnecting.load() == 1 || link->PrintStopFlag.load() == 1) return NET_RECV_HOLD;
  uint32_t words = 0;
  if (UsbReceive(buffer, static_cast<int32_t>(size), &words) == -1) return NET_RECV_LOST;
  if (words > 0) *got = words * 2 < size ? words * 2 : size;
  return NET_RECV_DONE;
}

// Nothing to wake: the USB receive holds once the board's stop is set.
void UsbWakeReceive(NetLink* /*link*/) {}

struct LinkTransportOps {
  // TCP: host prepared, connected and the connect waited out; USB: device open.
  int32_t (*open)(NetLink* link);                                  // 1 connected, 0 not
  int32_t (*close)(int32_t socket);
  int32_t (*sendPacket)(int32_t socket, const uint8_t* bytes, int32_t length);  // n or -1
  int32_t (*sendData)(int32_t socket, const uint8_t* bytes, int32_t length);    // n or -1
  int32_t (*receive)(NetLink* link, uint8_t* buffer, uint32_t size, uint32_t* got);  // NET_RECV_*
  void (*wakeReceive)(NetLink* link);
};

const LinkTransportOps kTcpOps{CheckHostNetwork, TcpClose,    TcpSendAll,
                               TcpSendAll,       TcpReceive,  TcpWakeReceive};
const LinkTransportOps kUsbOps{UsbOpen,     UsbClose,        UsbSendPacket,
                               UsbSendData, UsbReceiveReply, UsbWakeReceive};

const LinkTransportOps& Transport() { return gTransport != 0 ? kTcpOps : kUsbOps; }

bool Flag(const std::atomic<uint32_t>* flag) { return flag != nullptr && flag->load() == 1; }

// The connect wait only watches for a socket that has become writable
// through a completed connect; a refused connect is not "writable" in that
// sense, so it runs out the wait as a board that does not answer. A link
// that ends meanwhile (the job is being closed), or an abort during a
// rebuild, ends the wait too.
bool WaitConnected(int32_t fd, uint32_t waitMs, const NetLink* link) {
  uint32_t start = PlatTickMs();
  for (;;) {
    if (Flag(&link->PrintEndFlag)) return false;
    if (gLinkReconnecting.load() == 1 && Flag(link->pAbortFlag)) return false;
    if (PlatSocketConnected(fd)) return true;
    if (PlatTickMs() - start >= waitMs) return false;
    PlatSleepMs(NET_POLL_STEP_MS);
  }
}

}  // namespace

uint16_t GetBoardPort() {
  const char* text = std::getenv("KVPRINT_BOARD_PORT");
  if (text != nullptr && text[0] >= '0' && text[0] <= '9') {
    char* end = nullptr;
    unsigned long port = std::strtoul(text, &end, 10);
    if (*end == '\0' && port >= 1 && port <= 65535) return static_cast<uint16_t>(port);
  }
  return BOARD_TCP_PORT;
}

int32_t CreateConnection(NetLink* link) { return Transport().open(link) == 1 ? 1 : 0; }

int32_t CloseConnection(int32_t socket) { return Transport().close(socket); }

int32_t ConnectTCPIP(NetLink* link, const char* host, const char* board) {
  EnterBoardArp(host, board);

  int32_t fd = PlatSocketOpenTcp();
  link->socket.store(fd);
  if (fd < 0) {
    link->socket.store(-1);
    return 0;
  }
  // A closed socket never stays in the record: POSIX reuses the number at once.
  auto fail = [link, fd]() {
    link->socket.store(-1);
    PlatSocketClose(fd);
    return 0;
  };

  // A zero send buffer means "send straight from the caller's buffer" where the
  // driver was born; Linux has no such mode and clamps a zero to its smallest
  // buffer, which crawls. A blocking send here already returns only once the
  // kernel has taken the bytes, so the default buffer keeps that meaning.
  // Header and data leave as two writes: no Nagle delay between them.
  PlatSocketSetNoDelay(fd);
  uint32_t timeoutMs = NET_SEND_TIMEOUT_MS / PlatGetTimeScale();
  if (timeoutMs == 0) timeoutMs = 1;
  PlatSocketSetSendTimeout(fd, timeoutMs);

  if (!PlatSocketSetNonBlocking(fd, true)) return fail();
  uint32_t boardAddr = 0xFFFFFFFFu;
  PlatParseIpv4(board, &boardAddr);
  PlatSocketStartConnect(fd, boardAddr, GetBoardPort());  // result seen by the wait

  if (!WaitConnected(fd, NET_CONNECT_WAIT_MS, link)) return fail();
  if (!PlatSocketSetNonBlocking(fd, false)) return fail();
  return 1;
}

void DrainSocket(int32_t socket) {
  if (socket < 0) return;
  uint32_t start = PlatTickMs();
  for (;;) {
    if (PlatSocketReadable(socket)) {
      uint8_t scratch[NET_RECV_BUF_SIZE];
      PlatSocketReceive(socket, scratch, sizeof(scratch), false);
      return;
    }
    if (PlatTickMs() - start >= NET_DRAIN_WAIT_MS) return;
    PlatSleepMs(NET_POLL_STEP_MS);
  }
}

void CloseTcpSocket(int32_t socket) {
  if (socket < 0) return;
  DrainSocket(socket);
  // Shutdown first: on Linux a plain close does not wake a receive that
  // another thread has blocked on this socket.
  PlatSocketShutdown(socket, PLAT_SOCKET_SHUT_BOTH);
  PlatSocketClose(socket);
}

int32_t ReConnect(NetLink* link) { return Qz_ReConnectTCPIP(link); }

int32_t Qz_ReConnectTCPIP(NetLink* link) {
  if (Flag(&link->PrintStopFlag)) return 1;

  // Test and set in one step, so two threads failing together never both rebuild.
  uint32_t idle = 0;
  if (!gLinkReconnecting.compare_exchange_strong(idle, 1)) {
    for (;;) {
      if (gLinkReconnecting.load() == 0) return 1;
      if (Flag(&link->PrintEndFlag)) return 0;
      // The other thread's reconnect returns 1 on a board stop and leaves its flag set.
      if (Flag(&link->PrintStopFlag)) return 1;
      PlatSleepMs(QZ_RECONNECT_POLL_MS);
    }
  }

  CloseConnection(link->socket.exchange(-1));
  const uint32_t since = PlatTickMs();
  PlatSleepMs(QZ_RECONNECT_PAUSE_MS);
  for (;;) {
    if (Flag(&link->PrintEndFlag)) return 0;
    if (Flag(link->pAbortFlag)) {
      link->PrintEndFlag.store(1);
      return 0;
    }
    if (CreateConnection(link) == 1) {
      PlatSleepMs(QZ_RECONNECT_SETTLE_MS);
      break;
    }
    if (Flag(&link->PrintStopFlag)) return 1;
    if (Flag(link->pAbortFlag)) {
      link->PrintEndFlag.store(1);
      return 0;
    }
    // A board that stays out of reach ends the job as an abort would: every
    // wait on the link, the RIP's included, ends on PrintEndFlag.
    if (PlatTickMs() - since >= QZ_RECONNECT_GIVE_UP_MS) {
      LogEvent("the board could not be reached again for %u s, the link ends\n",
               unsigned(QZ_RECONNECT_GIVE_UP_MS / 1000));
      link->PrintEndFlag.store(1);
      return 0;
    }
    PlatSleepMs(QZ_RECONNECT_PAUSE_MS);
  }
  gLinkReconnecting.store(0);
  return 1;
}

int32_t WaitLinkReady(NetLink* link) {
  if (Flag(&link->PrintEndFlag) || Flag(&link->PrintStopFlag) || Flag(link->pAbortFlag)) return 0;
  while (gLinkReconnecting.load() == 1) {
    // A reconnect that gave up on a board stop leaves its flag set; the stop ends the wait.
    if (Flag(&link->PrintEndFlag) || Flag(&link->PrintStopFlag)) return 0;
    PlatSleepMs(QZ_RECONNECT_POLL_MS);
  }
  return 1;
}

int32_t SendNetPacket(int32_t socket, uint8_t* packet, int32_t length, int32_t /*flags*/) {
  if (packet == nullptr || length < 0) return -1;
  if (length > 1) packet[1] |= NET_PACKET_MARK;
  return Transport().sendPacket(socket, packet, length);
}

int32_t SendNetData(int32_t socket, const uint8_t* data, int32_t length, int32_t /*flags*/) {
  if (length == 0) return 0;
  if (data == nullptr || length < 0) return -1;
  return Transport().sendData(socket, data, length);
}

int32_t ReceiveNetReply(NetLink* link, uint8_t* buffer, uint32_t size, uint32_t* got) {
  return Transport().receive(link, buffer, size, got);
}

void WakeNetReceive(NetLink* link) { Transport().wakeReceive(link); }
