// The USB transport's framing: messages out as fragments behind a 16-word
// header (command packets of 64 words, data packets of up to 32256), and the
// board's 128-byte reply fragments found in the byte stream by their sync
// words and put back together into one message.
#include <algorithm>
#include <cstring>

#include "common/common.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "platform/usbdev.h"

const uint16_t USB_SYNC[USB_SYNC_WORDS] = {0xABCD, 0xEC38, 0xB92B, 0x7CAE,
                                           0x9899, 0xC2F0, 0xDC35};

namespace {

constexpr uint32_t USB_OFF_DEVICE_SLEEP_MS = 5;
constexpr uint32_t USB_SYNC_BYTES = 2 * USB_SYNC_WORDS;
// A sync that starts this far into a body still fits in it.
constexpr uint32_t USB_BODY_SYNC_SCAN = USB_BODY_BYTES - USB_SYNC_BYTES + 1;

// Tx thread only: the largest data packet.
uint8_t gUsbSendBuf[USB_DATA_PACKET_MAX_WORDS * 2];

// Rx thread only; kept across receives and reconnects.
struct UsbRecvState {
  uint8_t stream[USB_STREAM_BYTES];
  uint32_t streamFill;
  uint8_t headerFound;
  uint8_t body[USB_BODY_BYTES];
  uint32_t bodyFill;
  uint8_t reasm[USB_REASM_WORDS * 2];
  uint32_t reasmWords;
  // Set when a message lost a fragment to a limit: its later fragments are
  // dropped too, so no message is handed on with a piece missing.
  uint8_t dropping;
};
UsbRecvState gUsbRx{};

uint16_t W(const uint8_t* p, uint32_t word) { return GetLE16(p + 2 * word); }
void SetW(uint8_t* p, uint32_t word, uint16_t v) { PutLE16(p + 2 * word, v); }

bool DeviceOff() {
  return gUsbSendHandle.load() == PLAT_USB_INVALID || gUsbRecvHandle.load() == PLAT_USB_INVALID ||
         gLinkReconnecting.load() == 1;
}

uint16_t FragCode(uint32_t index, uint32_t fragCount) {
  if (fragCount == 1) return USB_FRAG_SINGLE;
  if (index == 0) return USB_FRAG_FIRST;
  return index + 1 == fragCount ? USB_FRAG_LAST : USB_FRAG_MIDDLE;
}

// Header words 0..14 of fragment index (word 8, 10, 11 filled), then its sum.
void FormatHeader(uint8_t* p, uint16_t type, uint16_t seq, uint32_t n, uint32_t index,
                  uint32_t fragCount, uint16_t word11) {
  for (uint32_t i = 0; i < USB_SYNC_WORDS; ++i) SetW(p, i, USB_SYNC[i]);
  SetW(p, 7, type);
  SetW(p, 8, FragCode(index, fragCount));
  SetW(p, 9, seq);
  SetW(p, 10, uint16_t(index));
  SetW(p, 11, word11);
  SetW(p, 12, uint16_t(fragCount));
  SetW(p, 13, uint16_t(n >> 16));
  SetW(p, 14, uint16_t(n));
  SetW(p, 15, UsbWordSum16(p, 15));
}

void FormatDataPacket(const uint8_t* words, uint32_t n, uint32_t index, uint32_t count,
                      uint8_t* out) {
  uint32_t fragCount = (n + USB_DATA_FRAG_WORDS - 1) / USB_DATA_FRAG_WORDS;
  FormatHeader(out, USB_TYPE_DATA, gUsbMsgSeq, n, index, fragCount, uint16_t(count - 1));
  const uint8_t* data = words + 2 * size_t(index) * USB_DATA_FRAG_WORDS;
  std::memcpy(out + 2 * USB_HEADER_WORDS, data, 2 * size_t(count));
  uint32_t sum = UsbWordSum(data, count);
  SetW(out, USB_HEADER_WORDS + count, uint16_t(sum));
  SetW(out, USB_HEADER_WORDS + count + 1, uint16_t(sum >> 16));
  // The padding carries nothing; zeros keep resent packets identical.
  std::memset(out + 2 * (USB_HEADER_WORDS + count + 2), 0, 2 * 16);
}

// ---- Receive ----

// Keeps the unread bytes from pos on at the front of the stream.
void KeepRest(uint32_t pos) {
  uint32_t rest = gUsbRx.streamFill - pos;
  std::memmove(gUsbRx.stream, gUsbRx.stream + pos, rest);
  gUsbRx.streamFill = rest;
}

// One valid packet into the reassembly -> words of the message it completed, or 0.
uint32_t TakeFragment(const uint8_t* packet, const UsbPacketInfo& info, uint8_t* buffer,
                      uint32_t capacity) {
  bool starts = info.frag == USB_FRAG_FIRST || info.frag == USB_FRAG_SINGLE;
  bool ends = info.frag == USB_FRAG_LAST || info.frag == USB_FRAG_SINGLE;
  if (starts) {
    gUsbRx.reasmWords = 0;
    gUsbRx.dropping = 0;
  }
  if (gUsbRx.dropping == 1) {
    if (ends) gUsbRx.dropping = 0;
    return 0;
  }
  if (info.words > USB_CMD_FRAG_WORDS || gUsbRx.reasmWords + info.words > USB_REASM_WORDS) {
    LogTrace("Usb recv message dropped: fragment %d of %d words, %d words held\n",
             int(info.index), int(info.words), int(gUsbRx.reasmWords));
    gUsbRx.reasmWords = 0;
    gUsbRx.dropping = ends ? 0 : 1;
    return 0;
  }
  std::memcpy(gUsbRx.reasm + 2 * gUsbRx.reasmWords, packet + 2 * info.dataPos, 2 * info.words);
  gUsbRx.reasmWords += info.words;
  if (!ends) return 0;
  uint32_t words = gUsbRx.reasmWords;
  gUsbRx.reasmWords = 0;
  if (2 * words > capacity) {
    LogTrace("Usb recv message dropped: %d words, room for %d bytes\n", int(words),
             int(capacity));
    return 0;
  }
  std::memcpy(buffer, gUsbRx.reasm, 2 * words);
  return words;
}

// Searching from *pos -> true when a sync was found (the body is then empty).
// false: the call ends, the stream's tail kept at its front.
bool SearchSync(uint32_t* pos) {
  while (*pos < gUsbRx.streamFill) {
    uint32_t left = gUsbRx.streamFill - *pos;
    if (left < USB_SYNC_BYTES) {
      KeepRest(*pos);
      LogTrace("NewHdr LeftSize:%d\n", int(left));
      return false;
    }
    if (Fine_SID(gUsbRx.stream + *pos) == 1) {
      LogTrace("Find_New_Hdr\n");
      *pos += USB_SYNC_BYTES;
      gUsbRx.headerFound = 1;
      gUsbRx.bodyFill = 0;
      return true;
    }
    ++*pos;
  }
  gUsbRx.streamFill = 0;
  return false;
}

// Collecting from *pos -> true when the body is complete and holds no sync
// (the header flag is then clear); false: the call ends, the stream used up.
bool CollectBody(uint32_t* pos) {
  for (;;) {
    uint32_t rest = gUsbRx.streamFill - *pos;
    uint32_t need = USB_BODY_BYTES - gUsbRx.bodyFill;
    if (rest < need) {
      std::memcpy(gUsbRx.body + gUsbRx.bodyFill, gUsbRx.stream + *pos, rest);
      gUsbRx.bodyFill += rest;
      gUsbRx.streamFill = 0;
      return false;
    }
    std::memcpy(gUsbRx.body + gUsbRx.bodyFill, gUsbRx.stream + *pos, need);
    gUsbRx.bodyFill = USB_BODY_BYTES;
    *pos += need;
    uint32_t at = 0;
    while (at < USB_BODY_SYNC_SCAN && Fine_SID(gUsbRx.body + at) == 0) ++at;
    if (at == USB_BODY_SYNC_SCAN) {
      gUsbRx.headerFound = 0;
      return true;
    }
    // A packet cut short by a new one: start over at that sync.
    uint32_t behind = at + USB_SYNC_BYTES;
    gUsbRx.bodyFill = USB_BODY_BYTES - behind;
    std::memmove(gUsbRx.body, gUsbRx.body + behind, gUsbRx.bodyFill);
  }
}

}  // namespace

uint32_t UsbWordSum(const uint8_t* words, uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += W(words, i);
  return sum;
}

uint16_t UsbWordSum16(const uint8_t* words, uint32_t n) { return uint16_t(UsbWordSum(words, n)); }

int32_t Fine_SID(const uint8_t* words) {
  for (uint32_t i = 0; i < USB_SYNC_WORDS; ++i)
    if (W(words, i) != USB_SYNC[i]) return 0;
  LogTrace("Fine_SID\n");
  return 1;
}

void UsbFormatCommandPacket(const uint8_t* words, uint32_t n, uint32_t index, uint16_t seq,
                            uint16_t type, uint8_t* out) {
  uint32_t fragCount = (n + USB_CMD_FRAG_WORDS - 1) / USB_CMD_FRAG_WORDS;
  FormatHeader(out, type, seq, n, index, fragCount, USB_CMD_FRAG_WORDS);
  uint32_t first = index * USB_CMD_FRAG_WORDS;
  uint32_t count = first < n ? std::min(n - first, USB_CMD_FRAG_WORDS) : 0;
  std::memset(out + 2 * USB_HEADER_WORDS, 0, USB_PACKET_BYTES - 2 * USB_HEADER_WORDS);
  std::memcpy(out + 2 * USB_HEADER_WORDS, words + 2 * size_t(first), 2 * size_t(count));
  SetW(out, USB_PACKET_WORDS - 1, UsbWordSum16(out, USB_PACKET_WORDS - 1));
}

bool UsbSendPacket(const uint8_t* packet, uint32_t n) {
  if (DeviceOff()) {
    PlatSleepMs(USB_OFF_DEVICE_SLEEP_MS);
    return false;
  }
  uint32_t delivered = 0;
  // The driver takes the packet as its output buffer; it does not write it.
  if (!PlatUsb()->Control(gUsbSendHandle.load(), PLAT_USB_IOCTL_SEND, PLAT_USB_SEND_ARG,
                          const_cast<uint8_t*>(packet), 2 * n, &delivered)) {
    LogTrace("Usb send packet error:%d\n", int(PlatUsb()->LastError()));
    return false;
  }
  return true;
}

int32_t UsbSendCommand(const uint8_t* words, uint32_t n) {
  for (uint32_t index = 0; index * USB_CMD_FRAG_WORDS < n; ++index) {
    UsbFormatCommandPacket(words, n, index, gUsbMsgSeq, USB_TYPE_CMD, gUsbSendBuf);
    if (!UsbSendPacket(gUsbSendBuf, USB_PACKET_WORDS)) return -1;
  }
  ++gUsbMsgSeq;
  return 1;
}

int32_t UsbSendData(const uint8_t* words, uint32_t n) {
  uint32_t fragCount = (n + USB_DATA_FRAG_WORDS - 1) / USB_DATA_FRAG_WORDS;
  for (uint32_t index = 0; index < fragCount; ++index) {
    uint32_t count = std::min(n - index * USB_DATA_FRAG_WORDS, USB_DATA_FRAG_WORDS);
    FormatDataPacket(words, n, index, count, gUsbSendBuf);
    if (!UsbSendPacket(gUsbSendBuf, count + USB_DATA_EXTRA_WORDS)) {
      LogTrace("send data fail:%d/%d\n", int(index), int(fragCount));
      return -1;
    }
  }
  ++gUsbMsgSeq;
  return 1;
}

int32_t UsbSendCommandBytes(const uint8_t* packet, int32_t length, int32_t /*flags*/) {
  gUsbCmdBusy.store(1);
  int32_t r = UsbSendCommand(packet, length > 0 ? uint32_t(length) / 2 : 0);
  gUsbCmdBusy.store(0);
  return r;
}

int32_t UsbSendDataBytes(const uint8_t* data, int32_t length, int32_t /*flags*/) {
  gUsbDataBusy.store(1);
  int32_t r = UsbSendData(data, length > 0 ? uint32_t(length) / 2 : 0);
  gUsbDataBusy.store(0);
  return r;
}

int32_t UsbParseHeader(const uint8_t* packet, UsbPacketInfo* info) {
  for (uint32_t i = 0; i < USB_SYNC_WORDS; ++i)
    if (W(packet, i) != USB_SYNC[i]) return 0;
  uint16_t type = W(packet, 7);
  uint16_t frag = W(packet, 8);
  if (type != USB_TYPE_CMD && type != USB_TYPE_DATA) return 0;
  if (frag != USB_FRAG_FIRST && frag != USB_FRAG_LAST && frag != USB_FRAG_MIDDLE &&
      frag != USB_FRAG_SINGLE)
    return 0;
  if (W(packet, 15) != UsbWordSum16(packet, 15)) return 0;
  *info = UsbPacketInfo{type,         frag,         W(packet, 9), W(packet, 10), W(packet, 11),
                        W(packet, 12), uint32_t(W(packet, 13)) << 16 | W(packet, 14),
                        USB_HEADER_WORDS};
  return 1;
}

int32_t UsbFindPacket(const uint8_t* packet) {
  UsbPacketInfo info{};
  if (UsbParseHeader(packet, &info) == 0 || info.type != USB_TYPE_CMD) return 0;
  return W(packet, USB_PACKET_WORDS - 1) == UsbWordSum16(packet, USB_PACKET_WORDS - 1) ? 1 : 0;
}

void UsbResetReceiveState() { gUsbRx = UsbRecvState{}; }

int32_t Find_New_Hdr(uint8_t* buffer, uint32_t* count, uint32_t capacity) {
  *count = 0;
  if (DeviceOff()) {
    PlatSleepMs(USB_OFF_DEVICE_SLEEP_MS);
    return 0;
  }
  uint8_t chunk[USB_PACKET_BYTES] = {};
  uint32_t got = 0;
  if (!PlatUsb()->Control(gUsbRecvHandle.load(), PLAT_USB_IOCTL_RECV, PLAT_USB_RECV_ARG, chunk,
                          sizeof chunk, &got))
    return -1;
  got = std::min<uint32_t>(got, sizeof chunk);
  if (gUsbRx.streamFill + got > USB_STREAM_BYTES) gUsbRx.streamFill = 0;
  std::memcpy(gUsbRx.stream + gUsbRx.streamFill, chunk, got);
  gUsbRx.streamFill += got;

  uint32_t pos = 0;
  for (;;) {
    if (gUsbRx.headerFound == 0 && !SearchSync(&pos)) return 1;
    if (!CollectBody(&pos)) return 1;
    uint8_t packet[USB_PACKET_BYTES];
    for (uint32_t i = 0; i < USB_SYNC_WORDS; ++i) SetW(packet, i, USB_SYNC[i]);
    std::memcpy(packet + USB_SYNC_BYTES, gUsbRx.body, USB_BODY_BYTES);
    UsbPacketInfo info{};
    if (UsbFindPacket(packet) == 0 || UsbParseHeader(packet, &info) == 0) continue;
    KeepRest(pos);
    *count = TakeFragment(packet, info, buffer, capacity);
    return 1;
  }
}

int32_t UsbReceive(uint8_t* buffer, int32_t size, uint32_t* count) {
  gUsbRecvBusy.store(1);
  int32_t r = Find_New_Hdr(buffer, count, size > 0 ? uint32_t(size) : 0);
  gUsbRecvBusy.store(0);
  return r;
}
