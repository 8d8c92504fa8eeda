// POSIX sockets for the board link's TCP client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket.h"

// Turns each step of a TCP client's life into one or two system calls on a plain descriptor, with
// no state kept here. For a connect that does not block, the caller switches the socket to
// non-blocking before starting it, then repeats the completion test. Send and receive use errno to
// separate a signal's interruption from other failures.
int32_t PlatSocketOpenTcp() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd >= 0 ? fd : PLAT_SOCKET_INVALID;
}

void PlatSocketClose(int32_t socket) { close(socket); }

void PlatSocketShutdown(int32_t socket, int32_t how) {
  shutdown(socket, how == PLAT_SOCKET_SHUT_READ ? SHUT_RD : SHUT_RDWR);
}

bool PlatSocketSetNoDelay(int32_t socket) {
  int noDelay = 1;
  return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay)) == 0;
}

bool PlatSocketSetSendTimeout(int32_t socket, uint32_t ms) {
  // The microsecond part must stay below one million, so 1500 ms becomes 1 s and 500000 us.
  timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) == 0;
}

bool PlatSocketSetNonBlocking(int32_t socket, bool on) {
  int flags = fcntl(socket, F_GETFL, 0);
  if (flags < 0) return false;
  // Starting from the flags just read keeps the socket's other status flags.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(socket, F_SETFL, flags) == 0;
}

void PlatSocketStartConnect(int32_t socket, uint32_t address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(address);
  // A non-blocking connect normally returns -1 with EINPROGRESS, so the result here cannot tell
  // success from failure.
  connect(socket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
}

bool PlatSocketConnected(int32_t socket) {
  pollfd p{socket, POLLOUT, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0 || (p.revents & POLLERR) != 0)
    return false;
  int err = 0;
  socklen_t len = sizeof(err);
  // Reading SO_ERROR also clears it, so a failed connect's error is reported once.
  return getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool PlatSocketReadable(int32_t socket) {
  pollfd p{socket, POLLIN, 0};
  // POLLHUP and POLLERR arrive unrequested, hence the test for any event.
  return poll(&p, 1, 0) == 1 && p.revents != 0;
}

int32_t PlatSocketSend(int32_t socket, const uint8_t* bytes, uint32_t length) {
  ssize_t n = send(socket, bytes, length, MSG_NOSIGNAL);
  if (n < 0) return errno == EINTR ? PLAT_SOCKET_INTERRUPTED : -1;
  return static_cast<int32_t>(n);
}

int32_t PlatSocketReceive(int32_t socket, uint8_t* buffer, uint32_t size, bool wait) {
  // MSG_DONTWAIT affects this call alone; with wait set, a socket left in non-blocking mode still
  // returns -1 when empty.
  ssize_t n = recv(socket, buffer, size, wait ? 0 : MSG_DONTWAIT);
  if (n < 0) return errno == EINTR ? PLAT_SOCKET_INTERRUPTED : -1;
  return static_cast<int32_t>(n);
}
