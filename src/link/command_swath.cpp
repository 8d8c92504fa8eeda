// The 64-byte header that precedes every swath's raw data. The board reads
// the hold-fire fields in two layouts, chosen by its firmware version.
#include <cstring>

#include "link/link_internal.h"
#include "link/linkrec_atomic.h"
#include "swath/swath.h"

namespace {

constexpr uint16_t SWATH_HOLD_MODE = 0x08;  // SwathMode bit: the swath has hold-fire windows

// The newer firmware takes the windows as a count mask, the lowest start and
// the distance to the next start.
void PutHoldWindows669(const SwathSlot* s, uint8_t* out) {
  uint8_t mask = 0, bit = 1;
  uint16_t start = 0xFFFF;
  for (int i = 0; i < 8; ++i) {
    uint16_t h = s->Hold[2 * i];
    if (h == 0) continue;
    mask |= bit;
    bit = uint8_t(bit << 1);
    if (h < start) start = h;
  }
  uint16_t second = 0xFFFF;
  for (int i = 0; i < 8; ++i) {
    uint16_t h = s->Hold[2 * i];
    if (h != 0 && h > start && h < second) second = h;
  }
  uint16_t incwid = uint16_t(second > start ? second - start : start - second);
  out[43] = mask;
  PutLE32(out + 56, uint32_t(incwid) << 16 | start);
}

}  // namespace

void FormatSwathHeader(const SwathSlot* s, const SwathHeaderArgs* a, uint8_t out[64]) {
  std::memset(out, 0, 64);  // bytes the board does not read for this swath go out as 0
  const uint16_t m = s->SwathMode;
  const bool hf = (m & SWATH_HOLD_MODE) != 0;
  const uint16_t v = a->version;
  const uint16_t w0 = s->Hold[0], w1 = s->Hold[2], w2 = s->Hold[4], w3 = s->Hold[6];

  PutLE16(out + 0, NET_CMD_SWATH_CREATE);
  PutLE32(out + 4, s->Len);
  PutLE32(out + 8, a->area);
  PutLE32(out + 12, a->length & 0xFFFF);
  if (hf) {
    out[28] = 0xCB;
    out[29] = v < 669 ? 0xCF : 0xDF;
  } else {
    out[29] = m == 1 ? 0xBB : m == 2 ? 0xBF : 1;
  }
  out[30] = s->dir != L_TO_R ? 1 : 0;
  PutLE32(out + 32, s->STEP);
  PutLE16(out + 36, uint16_t(a->spd * 600u));
  PutLE16(out + 38, uint16_t(s->Pstart));
  PutLE16(out + 40, uint16_t(s->Pend));
  out[42] = uint8_t((hf ? (s->HoldCode & 0x7F) << 1 : 0) | (s->dir == L_TO_R ? 1 : 0));
  PutLE16(out + 44, uint16_t(s->NextHeadPos));
  if (hf || m == 1)
    PutLE16(out + 46, 5);
  else if (m == 2 && a->spd != 0)  // no speed read back yet: leave the delay 0, never divide by 0
    PutLE16(out + 46, uint16_t(66666u / a->spd));
  if (v >= 670 || (v >= 365 && v <= 368))
    PutLE16(out + 48, s->shiftdot);
  else if (hf && v < 669)
    PutLE16(out + 48, w3);
  PutLE32(out + 52, a->seq);
  if (hf && v < 669) {
    out[31] = uint8_t(w2);
    out[43] = uint8_t(w2 >> 8);
    PutLE32(out + 56, uint32_t(w1) << 16 | w0);
  } else if (hf) {
    PutHoldWindows669(s, out);
  }
}

void BuildSwathHeader(NetLink* link, const SwathSlot* slot, uint8_t out[64]) {
  const uint32_t pass = link->pPassSeq != nullptr ? link->pPassSeq->load() : 0;
  SwathHeaderArgs a;
  a.seq = link->SwathSeq.load();
  a.area = GetSwathArea(pass);
  a.length = GetSwathLength(pass);
  a.spd = LoadField(UI_CurSetting.spd);
  a.version = LoadField(UI_CurSetting.VERSION);
  FormatSwathHeader(slot, &a, out);
  // Once per swath, not per resend: every resend goes out with this header.
  link->SwathSeq.store(a.seq + 1);
}
