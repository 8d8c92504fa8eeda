// Command packets to the board, built into the single pending-command slot.
// The slot is never cleared: each build writes only the bytes of its code,
// and the board reads the rest as the last build that wrote them left it.
#include <cstring>

#include "common/common.h"
#include "link/link_internal.h"
#include "link/linkrec_atomic.h"
#include "platform/platform.h"
#include "swath/swath.h"

namespace {

// Fills the shared 64-byte slot in place: Qz_BuildNetCommand picks a builder by code, the builder
// writes fields at fixed offsets, and the status store then hands the packet to the sender. Job
// create makes the id and stores it in the link; print start, print end and the debug commands
// read it back, so they belong after it.
constexpr uint32_t FEED_STEP_CONSTANT = 0x00008C14;  // 35860, as in the feed-step formula

// X resolution takes bits 0-3, Y bits 4-7 and the pass count starts at bit 8: X 1, Y 2 and 4
// passes give 0x0421.
uint16_t ResolutionPassWord() {
  return uint16_t((GetXRes() & 0xF) | (GetYRes() & 0xF) << 4 | GetPassNum() << 8);
}

// Bytes shared by the job-create and print-start packets.
void PutJobFields(uint8_t* p, uint8_t code, uint16_t id, uint8_t tag) {
  PutLE16(p + 0, code);
  PutLE16(p + 4, id);
  p[6] = 3;
  p[7] = GetD4c();
  // Bit 7 is forced on while the mode flag is 0; otherwise the word goes out as GetCmdSeqA gives
  // it.
  PutLE16(p + 8, uint16_t(GetCmdSeqA() | (GetModeFlag() == 0 ? 0x0080 : 0)));
  PutLE16(p + 10, 0x2B3C);
  PutLE16(p + 12, ResolutionPassWord());
  PutLE16(p + 14, GetVsdWord());
  PutLE16(p + 26, GetCmdSeqB());
  PutLE16(p + 28, 0x0070);
  p[30] = tag;
  PutLE16(p + 38, GetCmdSeqC());
}

// Stores the id in the link before returning, replacing the previous job's. The id depends on the
// clock alone, so two calls within the same second get the same one.
uint16_t NewJobId(NetLink* link, bool utc) {
  PlatTime t{};
  if (utc)
    PlatGetUtcTime(&t);
  else
    PlatGetLocalTime(&t);
  uint16_t id = MakeJobId(&t);
  link->JobId.store(id);
  LogTrace("\n NEW print JOB(id=0x%x) create time: %d-%d-%d %d:%d:%d\n", unsigned(id),
           int(t.year), int(t.month), int(t.day), int(t.hour), int(t.minute), int(t.second));
  return id;
}

void BuildPrintStart(NetLink* link, uint8_t* p) {
  uint16_t id = link->JobId.load();
  // The snapshot must show the settings this print start goes out with; it
  // is written after the command lock is given back.
  StageSettingsSnapshot(id);
  PutJobFields(p, NET_CMD_PRINT_START, id, 0x68);
  PlatTime utc{};
  PlatGetUtcTime(&utc);
  PutLE32(p + 16, PackDateWord(utc.year, utc.month, utc.day));
  PutLE32(p + 20, FEED_STEP_CONSTANT);
  p[31] = GetColors();
  p[32] = LoadField(UI_CurSetting.VERSION) >= 250 ? 6 : 4;
  p[33] = 0;
  PutLE16(p + 36, GetStepAlignPara(GetPassNum(), &UI_CurSetting));
}

void BuildPrintEnd(NetLink* link, uint8_t* p) {
  PutLE16(p + 0, NET_CMD_PRINT_END);
  PutLE16(p + 4, link->JobId.load());
  p[6] = 3;
  p[7] = GetD4c();
  p[30] = 0x65;
}

// The sub-command sits at offset 4 and the job id at 6, unlike the job packets, which carry the id
// at 4.
void BuildDebug(NetLink* link, uint8_t* p, uint8_t sub) {
  if (sub != NET_DEBUG_SYNCY) LogTrace("Send NET_CMD_DEBUG * %d  \r\n", int(sub));
  PutLE16(p + 0, NET_CMD_DEBUG);
  PutLE16(p + 4, sub);
  PutLE16(p + 6, link->JobId.load());
}

// Builds that no live path reaches; kept byte-exact for the board's sake.
void BuildDormantSwath(uint8_t* p) {
  PutLE16(p + 0, NET_CMD_SWATH_CREATE);
  PutLE32(p + 4, 0);
  PutLE16(p + 46, 0x83E8);
}

// Puts the pause code at offset 6, where BuildDebug has the job id, and 0 at offset 4.
void BuildDormantDebug19(uint8_t* p) {
  PutLE16(p + 0, NET_CMD_DEBUG);
  PutLE16(p + 4, 0);
  PutLE16(p + 6, NET_DEBUG_PAUSE);
  PutLE16(p + 38, 0);
  PutLE32(p + 52, 1);
}

void BuildDormantHostJob(NetLink* link, uint8_t* p) {
  PutLE16(p + 0, NET_CMD_HOST_JOB_CREATE);
  PutLE16(p + 4, NewJobId(link, true));
  p[6] = 3;
  PutLE16(p + 8, uint16_t(GetCmdSeqA() & ~0x0080));
  PutLE16(p + 10, 0x2B3C);
  PutLE16(p + 12, ResolutionPassWord());
  // The address is split: its low half goes to offset 14 and its high half to 26, places
  // PutJobFields uses for other words.
  uint32_t ip = GetLocalIpInt();
  PutLE16(p + 14, uint16_t(ip));
  PutLE16(p + 26, uint16_t(ip >> 16));
  PutLE16(p + 28, 0x0070);
  p[30] = 0x65;
  PutLE16(p + 38, GetCmdSeqC());
}

}  // namespace

// Nothing is masked, so month and day must each fit in a byte or they run into the field above.
uint32_t PackDateWord(uint32_t year, uint32_t month, uint32_t day) {
  return year << 16 | month << 8 | day;
}

// 10:20:30 packs to 0x000A141E.
uint32_t PackTimeWord(uint32_t hour, uint32_t minute, uint32_t second) {
  return hour << 16 | minute << 8 | second;
}

// Carries wrap around: the words 0xFFFF and 0x0002 add up to 0x10001, which folds to 0x0002.
uint16_t FoldSum16(const uint8_t* bytes, uint16_t length) {
  return EndAroundSum16(bytes, length, 0);
}

// Sums the packed time and date as four 16-bit words; 10:20:30 contributes 0x141E and 0x000A.
// Different moments can share a sum, so the id is not unique.
uint16_t MakeJobId(const PlatTime* t) {
  uint8_t words[8];
  PutLE32(words, PackTimeWord(t->hour, t->minute, t->second));
  PutLE32(words + 4, PackDateWord(t->year, t->month, t->day));
  uint16_t id = FoldSum16(words, sizeof words);
  return id == 0 ? 1 : id;  // the board takes 0 for "no job"
}

// Writes offsets 6 to 51 and returns 52, the end of the payload, so the packet needs at least that
// many bytes. The command code at offset 0 is left to the caller.
uint32_t BuildUpdateParaPayload(uint8_t* packet) {
  const UISetupPara& s = UI_CurSetting;
  PutLE32(packet + 6, FEED_STEP_CONSTANT);
  PutLE16(packet + 10, GetStepAlignPara(GetPassNum(), &s));
  // These settings are 16 bits wide but only the low byte is sent: 300 would go out as 44.
  packet[12] = uint8_t(LoadField(s.hori1_ch1));
  packet[13] = uint8_t(LoadField(s.hori1_ch2));
  packet[14] = uint8_t(LoadField(s.hori2_ch0));
  packet[15] = uint8_t(LoadField(s.hori2_ch3));
  // Just two of the eight head blocks are sent, block 1 at offsets 16-19 and block 3 at 20-23.
  const int blocks[2] = {1, 3};
  for (int b = 0; b < 2; ++b) {
    const HeadBlock& h = s.head[blocks[b]];
    uint8_t* q = packet + 16 + 4 * b;
    // The packet runs from VSD mode 1 to 4, an order HeadBlock does not have in memory, so the
    // bytes cannot be copied as a block.
    q[0] = LoadField(h.hori2vsd1);
    q[1] = LoadField(h.hori2vsd2);
    q[2] = LoadField(h.vsd3);
    q[3] = LoadField(h.vsd4);
  }
  PutLE16(packet + 24, LoadField(s.rsvWord6A));
  PutLE16(packet + 26, LoadField(s.rsvWord6C));
  // Signed offsets travel as two's complement bytes: -3 becomes 0xFD.
  for (int i = 0; i < 8; ++i) packet[28 + i] = uint8_t(LoadField(s.vertoffset[i]));
  // The pointer table restores channel order, since the settings record stores channels 4 and 5
  // first and keeps 6 and 7 apart from the rest.
  const uint16_t* vert[8] = {&s.vertch0, &s.vertch1, &s.vertch2, &s.vertch3,
                             &s.vertch4, &s.vertch5, &s.vertch6, &s.vertch7};
  for (int i = 0; i < 8; ++i) PutLE16(packet + 36 + 2 * i, LoadField(*vert[i]));
  return 52;
}

// Overwrites the slot without checking its status, so callers must serialise builds and sends. The
// debug sub-commands arrive as codes of their own and all become NET_CMD_DEBUG packets.
void Qz_BuildNetCommand(NetLink* link, uint8_t code) {
  uint8_t* p = gNetCmdSlot.cmd.Bytes;
  switch (code) {
    case NET_CMD_JOB_CREATE:
      PutJobFields(p, NET_CMD_JOB_CREATE, NewJobId(link, false), 0x66);
      break;
    case NET_CMD_PRINT_START:
      BuildPrintStart(link, p);
      break;
    case NET_CMD_PRINT_END:
      BuildPrintEnd(link, p);
      break;
    case NET_DEBUG_PAUSE:
    case NET_DEBUG_RESUME:
    case NET_DEBUG_STOP:
    case NET_DEBUG_SYNCY:
      BuildDebug(link, p, code);
      break;
    case NET_CMD_SWATH_CREATE:
      BuildDormantSwath(p);
      break;
    case NET_CMD_OLD_PAUSE:
      BuildDormantDebug19(p);
      break;
    case NET_CMD_PRINTTING_UPDATE_PARA:
      PutLE16(p + 0, NET_CMD_PRINTTING_UPDATE_PARA);
      BuildUpdateParaPayload(p);
      break;
    case NET_CMD_HOST_JOB_CREATE:
      BuildDormantHostJob(link, p);
      break;
    default:
      LogTrace("undefine cmd... %d\r\n", int(code));
      // Returning here skips the status store, so an unknown code changes neither the slot's bytes
      // nor its state.
      return;
  }
  // Release: the sender that sees status 1 sees every byte written above.
  gNetCmdSlot.status.store(NET_COMMAND_WAITING, std::memory_order_release);
}
