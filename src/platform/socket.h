// Platform socket layer: the TCP client calls the board link makes (one
// IPv4 stream socket to the board, its options, a non-blocking connect and
// its completion test, send, receive, shut-down and close), on POSIX
// sockets. Each routine is one system call or one look at the socket; the
// waits, time-outs and retries stay with the caller, which paces them with
// the platform's one sleep and clock.
#pragma once

#include <cstdint>

constexpr int32_t PLAT_SOCKET_INVALID = -1;      // no socket
// A send or receive that a signal broke off before any byte moved: the
// caller may try again.
constexpr int32_t PLAT_SOCKET_INTERRUPTED = -2;
// Which directions PlatSocketShutdown ends.
constexpr int32_t PLAT_SOCKET_SHUT_READ = 0;
constexpr int32_t PLAT_SOCKET_SHUT_BOTH = 2;

// -> a new IPv4 stream socket, blocking, not inherited by child programs;
// PLAT_SOCKET_INVALID when the system has none to give.
int32_t PlatSocketOpenTcp();
// socket -> closed (the number may be reused at once); results are not reported.
void PlatSocketClose(int32_t socket);
// socket, how = PLAT_SOCKET_SHUT_READ or _BOTH -> that side ended; a call
// blocked on the socket in another thread returns. Results are not reported.
void PlatSocketShutdown(int32_t socket, int32_t how);
// socket -> true when small writes now leave at once (no Nagle delay).
bool PlatSocketSetNoDelay(int32_t socket);
// socket, ms = real milliseconds, at least 1 (0 would mean no limit) -> true
// when a send that blocks longer than that now fails.
bool PlatSocketSetSendTimeout(int32_t socket, uint32_t ms);
// socket, on -> true when the socket is now non-blocking (on) or blocking.
bool PlatSocketSetNonBlocking(int32_t socket, bool on);
// socket, address and port (host order) -> a connect begun; on a
// non-blocking socket its outcome is seen by PlatSocketConnected.
void PlatSocketStartConnect(int32_t socket, uint32_t address, uint16_t port);
// socket -> true, without waiting, when its connect has completed: the
// socket is writable and holds no error. A refused or pending connect is false.
bool PlatSocketConnected(int32_t socket);
// socket -> true, without waiting, when a receive would not block (bytes,
// the end of the stream or an error are pending).
bool PlatSocketReadable(int32_t socket);
// socket, bytes, length -> bytes the system took (may be fewer than length;
// 0 counts as a failure for the caller), -1 failed (time-out included),
// PLAT_SOCKET_INTERRUPTED. A peer that has gone raises no signal.
int32_t PlatSocketSend(int32_t socket, const uint8_t* bytes, uint32_t length);
// socket, buffer of size bytes, wait = block until something arrives ->
// bytes received, 0 the peer closed the stream, -1 failed (without wait:
// also nothing pending), PLAT_SOCKET_INTERRUPTED.
int32_t PlatSocketReceive(int32_t socket, uint8_t* buffer, uint32_t size, bool wait);
