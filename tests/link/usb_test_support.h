// Shared pieces of the USB transport tests: a fake board device installed
// for one test, captured trace lines, and packets built and read as words.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/trace.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "platform/usbdev.h"
#include "platform/usbdev_fake.h"

using Bytes = std::vector<uint8_t>;

inline const char* const kBoardPath = "\\\\?\\usb#vid_5256&pid_0001#6&2f1a&0&1#{a5dcbf10}";

inline uint16_t Word(const Bytes& b, uint32_t i) { return GetLE16(b.data() + 2 * i); }

// n words 1, 2, 3, ... (distinct, so a misplaced word shows).
inline Bytes Counting(uint32_t n, uint16_t first = 1) {
  Bytes b(2 * size_t(n));
  for (uint32_t i = 0; i < n; ++i) PutLE16(b.data() + 2 * i, uint16_t(first + i));
  return b;
}

// packet (128 bytes) edited -> both sums made to hold again.
inline void Reseal(uint8_t* packet) {
  PutLE16(packet + 30, UsbWordSum16(packet, 15));
  PutLE16(packet + 126, UsbWordSum16(packet, 63));
}

// A board reply of words as the board frames it: command-shaped packets,
// but word 11 counts the data words of each fragment.
inline Bytes Framed(const Bytes& words, uint16_t seq = 7) {
  uint32_t n = uint32_t(words.size() / 2);
  Bytes out;
  for (uint32_t index = 0; index * USB_CMD_FRAG_WORDS < n; ++index) {
    uint8_t p[USB_PACKET_BYTES];
    UsbFormatCommandPacket(words.data(), n, index, seq, USB_TYPE_CMD, p);
    PutLE16(p + 22, uint16_t(std::min(n - index * USB_CMD_FRAG_WORDS, USB_CMD_FRAG_WORDS)));
    Reseal(p);
    out.insert(out.end(), p, p + USB_PACKET_BYTES);
  }
  return out;
}

class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTraceSink(&Capture, &lines_);
    fake_.paths = {kBoardPath};
    fake_.readWaitMs = 0;
    PlatSetUsb(&fake_);
    gLinkReconnecting = 0;
    gUsbMsgSeq = 1;
    UsbResetReceiveState();
  }
  void TearDown() override {
    gUsbCmdBusy = gUsbDataBusy = gUsbRecvBusy = 0;
    UsbCloseDevice();
    UpdateUSBDevAddr(0);
    PlatSetUsb(nullptr);
    SetTraceSink(nullptr, nullptr);
    PlatSetTimeScale(1);
  }
  static void Capture(const char* line, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->emplace_back(line);
  }
  bool Traced(const std::string& text) const {
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  void Open() { ASSERT_EQ(Usb_OpenDevice(), 1); }
  // One receive -> the message it completed (empty: none).
  Bytes Receive(int32_t* result = nullptr, int32_t size = int32_t(NET_RECV_BUF_SIZE)) {
    uint8_t buf[NET_RECV_BUF_SIZE] = {};
    uint32_t count = 0;
    int32_t r = UsbReceive(buf, size, &count);
    if (result != nullptr) *result = r;
    return Bytes(buf, buf + 2 * count);
  }
  // Enough receives to use up what was fed (each takes at most one packet)
  // -> every message completed, in order.
  std::vector<Bytes> ReceiveAll() {
    std::vector<Bytes> got;
    for (int i = 0; i < 64; ++i) {
      Bytes m = Receive();
      if (!m.empty()) got.push_back(m);
    }
    return got;
  }
  // wire fed to the device -> the messages received from it.
  std::vector<Bytes> Deliver(const Bytes& wire) {
    fake_.Feed(wire.data(), wire.size());
    return ReceiveAll();
  }

  PlatUsbFake fake_;
  std::vector<std::string> lines_;
};
