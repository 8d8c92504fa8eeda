// Any bytes from the device, read in any pieces, go through the stream
// search and the reassembly without a fault: no message longer than the
// reassembly buffer or the caller's room, and nothing written past that room.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/link_internal.h"
#include "platform/usbdev_fake.h"

namespace {

PlatUsbFake gFake;

// Input bytes as packet bodies behind a sync, with both sums right when
// asked: reaches the reassembly, which raw bytes seldom do.
std::vector<uint8_t> AsPackets(const uint8_t* data, size_t size, bool seal) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < size; at += USB_BODY_BYTES) {
    uint8_t p[USB_PACKET_BYTES] = {};
    for (uint32_t i = 0; i < USB_SYNC_WORDS; ++i) PutLE16(p + 2 * i, USB_SYNC[i]);
    size_t n = size - at < USB_BODY_BYTES ? size - at : USB_BODY_BYTES;
    std::memcpy(p + 2 * USB_SYNC_WORDS, data + at, n);
    if (seal) {
      PutLE16(p + 14, USB_TYPE_CMD);
      PutLE16(p + 30, UsbWordSum16(p, 15));
      PutLE16(p + 126, UsbWordSum16(p, 63));
    }
    out.insert(out.end(), p, p + sizeof p);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    gFake.paths = {"\\\\?\\usb#vid_5256&pid_0001#fuzz"};
    gFake.readWaitMs = 0;
    PlatSetUsb(&gFake);
    return Usb_OpenDevice() == 1;
  }();
  if (!once || size < 3) return 0;

  // Byte 0: framing mode and read piece size; byte 1: the caller's room.
  const uint8_t mode = data[0];
  const uint32_t room = 2 + data[1] * 6u;  // 2 .. 1532 bytes
  data += 2;
  size -= 2;
  std::vector<uint8_t> wire = (mode & 3) == 0 ? std::vector<uint8_t>(data, data + size)
                                              : AsPackets(data, size, (mode & 3) != 1);
  UsbResetReceiveState();
  std::vector<uint32_t> pieces(wire.size() / 8 + 2, 1 + (mode >> 2) * 4u);
  gFake.SetReadPieces(pieces);
  gFake.Feed(wire.data(), wire.size());

  std::vector<uint8_t> buffer(room + 64, 0xA5);
  for (size_t calls = 0; calls < wire.size() + 4; ++calls) {
    uint32_t count = 0;
    if (UsbReceive(buffer.data(), int32_t(room), &count) != 1) std::abort();
    if (count > USB_REASM_WORDS || 2 * count > room) std::abort();
    for (size_t i = room; i < buffer.size(); ++i)
      if (buffer[i] != 0xA5) std::abort();
    if (gFake.Queued() == 0 && calls > wire.size() / USB_PACKET_BYTES + 2) break;
  }
  // Whatever was not read stays for the next input otherwise.
  while (gFake.Queued() > 0) {
    uint32_t count = 0;
    UsbReceive(buffer.data(), int32_t(room), &count);
  }
  return 0;
}
