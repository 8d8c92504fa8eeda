// Any bytes from the board, of any length, go through the reply dispatch and
// both read-backs without a fault, and leave the settings record sane.
#include <cstdlib>
#include <cstring>

#include "link/link_internal.h"
#include "platform/platform.h"

namespace {

void NoBox(const char*, const char*, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    PlatSetMessageSink(&NoBox, nullptr);  // the width message box must not reach stderr
    return true;
  }();
  (void)once;

  // The first byte picks the awaited code and whether the link was stopped;
  // the rest is one receive as the Rx thread would hand it over.
  if (size == 0) return 0;
  const uint8_t ctl = data[0];
  ++data;
  --size;
  const uint32_t len = uint32_t(size < NET_RECV_BUF_SIZE ? size : NET_RECV_BUF_SIZE);

  gNetLink.AwaitCode = ctl & 0x7F;
  gNetLink.PrintStopFlag = (ctl & 0x80) ? 1 : 0;
  gNetLink.PrintEndFlag = 0;
  gNetLink.ReplyOK = 0;
  gNetLink.ReplyFail = 0;
  DispatchBoardReply(data, len, &gNetLink);

  uint8_t padded[NET_REPLY_PARAM_BYTES] = {};
  std::memcpy(padded, data, len < sizeof padded ? len : sizeof padded);
  UISetupPara older{}, newer{};
  ReadBoardParaOld(&older, padded);
  ReadBoardPara(&newer, padded);
  if (older.magicU != 'U' || older.magicI != 'I' || older.Pass != 1 || older.spd != 25 ||
      older.VERSION > 332 || older.hori1_ch1 == 0 || older.hori1_ch2 == 0 || older.Step == 0)
    std::abort();
  if (newer.VERSION > 0x3FFF || (newer.headnum == 8 && newer.d4c != 0)) std::abort();
  return 0;
}
