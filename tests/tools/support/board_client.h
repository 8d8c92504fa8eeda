// A plain client of the substitute board on loopback, for the tests of the
// board itself.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "board.h"
#include "codec.h"

// A plain client of the board: sends packets, reads replies.
class BoardClient {
 public:
  explicit BoardClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    // Each send leaves at once, so what a test sent has reached the board
    // before its next client connects.
    int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  ~BoardClient() { close(fd_); }
  bool ok() const { return ok_; }
  void Command(uint8_t code, uint16_t word4 = 0) {
    uint8_t p[64] = {};
    p[0] = code;
    p[1] = 0x58;
    PutLE16(p + 4, word4);
    send(fd_, p, 64, MSG_NOSIGNAL);
  }
  // A swath header for len bytes and the first sent of them (all by default).
  void Swath(uint32_t seq, uint32_t len, uint32_t sent = 0xFFFFFFFFu) {
    uint8_t h[64] = {};
    h[0] = 9;
    h[1] = 0x58;
    PutLE32(h + 4, len);
    PutLE32(h + 52, seq);
    send(fd_, h, 64, MSG_NOSIGNAL);
    sent = std::min(sent, len);
    std::vector<uint8_t> data(len, static_cast<uint8_t>(seq));
    // In pieces, as TCP may deliver them.
    for (uint32_t at = 0; at < sent; at += 100)
      send(fd_, data.data() + at, std::min<uint32_t>(100, sent - at), MSG_NOSIGNAL);
  }
  void Bytes(const uint8_t* bytes, size_t n) { send(fd_, bytes, n, MSG_NOSIGNAL); }
  // One reply within timeoutMs -> its length, 0 when the board closed, -1 when none came.
  int Reply(uint8_t* out, int timeoutMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    return static_cast<int>(recv(fd_, out, BOARD_REPLY_MAX, 0));
  }

 private:
  int fd_;
  bool ok_ = false;
};
