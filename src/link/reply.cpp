// The board's replies: what each one means for the link, and the read-back
// of the board's settings from the answer to a job create.
#include <algorithm>
#include <cstring>

#include "common/common.h"
#include "link/link_internal.h"
#include "link/linkrec_atomic.h"
#include "platform/platform.h"

namespace {

constexpr uint8_t NET_STATUS_OK = 0;
constexpr uint8_t NET_STATUS_FAIL = 1;
constexpr uint8_t NET_STATUS_CANCELLED = 8;     // code 9: board cancel; code 2: last job hangs
constexpr uint8_t NET_CMD_SWATH_CREATE_OUT = 6; // code 9: print width exceeded
constexpr uint16_t PRINT_STATUS_CANCEL = 1;

// Indexed by the state word at bytes 6 and 7 of a swath create reply. The table has exactly eight
// names, so the caller tests state < 8 first and prints UNKNOWN for anything higher.
const char* const kSwathStateNames[8] = {
    "SWATH_CREAT_NULL",          "SWATH_CREAT_OK",
    "SWATH_CREAT_TIMEOUT",       "SWATH_CREAT_SN_ERROR",
    "SWATH_CREAT_SN_REPEAT",     "SWATH_CREAT_CMDBUFFER_OVERFLOW",
    "SWATH_CREAT_SWATHBUFFER_OVERFLOW", "SWATH_CREAT_DATABUFFER_OVERFLOW"};

// n is a byte offset into the reply, not a word index: R16(r, 26) takes bytes 26 and 27, low byte
// first.
uint16_t R16(const uint8_t* r, int n) { return GetLE16(r + n); }

// The board's firmware version: 14 bits over bytes 84 and 85; the top two
// bits of byte 85 carry something else.
uint16_t ReplyVersion(const uint8_t* r) { return uint16_t(r[84] | (r[85] & 0x3F) << 8); }

// Head blocks by XDPI class, with the class's resolution.
constexpr uint32_t kClassDpi[8] = {225, 300, 450, 600, 900, 1200, 1800, 2400};

// Ends the job from the receiving side. PrintEndFlag makes both thread loops leave at their next
// check, and PrintStopFlag makes the dispatch drop any reply that still arrives.
void EndLinkStopped(NetLink* link) {
  link->PrintEndFlag.store(1);
  link->PrintStopFlag.store(1);
}

// A cancel raises only PrintStopFlag, unlike EndLinkStopped: the Tx state machine sees it and goes
// to TX_QUIT_STATUS, while the Rx thread leaves on that flag only if an abort is set as well.
// Statuses 0, 2, 3 and 5 pass silently; 4 and anything above 5 are just logged.
void RunPrintStatus(NetLink* link, uint16_t ps) {
  if (ps == PRINT_STATUS_CANCEL) {
    LogTrace("Recevice cancel \r\n");
    LogEvent("Recevice cancel \r\n");
    link->PrintStopFlag.store(1);
  } else if (ps == 4 || ps > 5) {
    LogTrace("Rx Unknow print status %d\n", int(ps));
  }
}

// fmt must take two ints, the index and then the signed entry; t must have eight entries.
void TraceTable(const char* fmt, const int8_t* t) {
  for (int i = 0; i < 8; ++i) LogTrace(fmt, i, int(LoadField(t[i])));
}

// Entry i comes from reply byte pos[i], so the bytes of a table may lie scattered. Each byte is
// taken as signed: 0xFE becomes -2.
void CopyBytes(int8_t* dst, const uint8_t* r, const int (&pos)[8]) {
  for (int i = 0; i < 8; ++i) StoreField(dst[i], int8_t(r[pos[i]]));
}

// Splits a word into two signed entries, low byte first: 0x01FE gives -2 and then 1.
void SetLowHigh(int8_t* dst, uint16_t v) {
  StoreField(dst[0], int8_t(uint8_t(v)));
  StoreField(dst[1], int8_t(uint8_t(v >> 8)));
}

// The second head's alignment tables have no reply bytes of their own; the
// board reuses counter words and head-block bytes for them.
void FillSecondHeadTables(UISetupPara* s) {
  // The sources here are fields of the record, not the reply, so the counter words and the head
  // blocks must be stored before this runs. Called earlier, it would build the tables from the
  // previous job's values.
  SetLowHigh(s->H2_x360_lalign + 0, LoadField(s->LogicTimeoutConut));
  SetLowHigh(s->H2_x360_lalign + 2, LoadField(s->u1txerr));
  SetLowHigh(s->H2_x360_lalign + 4, LoadField(s->NetErrTimes));
  SetLowHigh(s->H2_x360_lalign + 6, LoadField(s->swathdataerr));
  TraceTable("H2 x360_lalign[%d]:%d, ", s->H2_x360_lalign);

  const HeadBlock& h0 = s->head[0];
  SetLowHigh(s->H2_x720_lalign + 0, LoadField(s->totalswath_hi));
  SetLowHigh(s->H2_x720_lalign + 2, LoadField(s->totalswath_lo));
  const uint8_t l720[4] = {LoadField(h0.ingroup), LoadField(h0.outgroup), LoadField(h0.vsd4),
                           LoadField(h0.vsd3)};
  for (int i = 0; i < 4; ++i) StoreField(s->H2_x720_lalign[4 + i], int8_t(l720[i]));
  TraceTable("H2 x720_lalign[%d]:%d, ", s->H2_x720_lalign);

  // Two hori2 bytes of one block, then all six of another (vsd4 before vsd3).
  auto fillRight = [](int8_t* dst, const HeadBlock& a, const HeadBlock& b) {
    const uint8_t v[8] = {LoadField(a.hori2vsd1), LoadField(a.hori2vsd2), LoadField(b.ingroup),
                          LoadField(b.outgroup),  LoadField(b.vsd4),      LoadField(b.vsd3),
                          LoadField(b.hori2vsd1), LoadField(b.hori2vsd2)};
    for (int i = 0; i < 8; ++i) StoreField(dst[i], int8_t(v[i]));
  };
  // Entries 0 and 1 come from the first block named and entries 2 to 7 from the second, so the 360
  // table draws on blocks 0 and 7 and the 720 table on blocks 4 and 6.
  fillRight(s->H2_x360_ralign, s->head[0], s->head[7]);
  TraceTable("H2 x360_ralign[%d]:%d, ", s->H2_x360_ralign);
  fillRight(s->H2_x720_ralign, s->head[4], s->head[6]);
  TraceTable("H2 x720_ralign[%d]:%d, ", s->H2_x720_ralign);
}

void FillAlignTables(UISetupPara* s, const uint8_t* r) {
  // These are byte positions in the reply, and many of them are also read as hori1 or hori2
  // channel words: bytes 16 and 17 are both hori1_ch0 and the first two entries of x360_lalign.
  // ReadBoardPara stores both readings, so moving an offset in one place means checking the other.
  static const int k360l[8] = {16, 17, 148, 149, 150, 151, 22, 23};
  static const int k360r[8] = {152, 153, 52, 53, 54, 55, 154, 155};
  static const int k720l[8] = {24, 25, 30, 31, 32, 33, 42, 43};
  static const int k720r[8] = {60, 61, 64, 65, 68, 69, 70, 71};
  CopyBytes(s->x360_lalign, r, k360l);
  TraceTable("x360_lalign[%d]:%d, ", s->x360_lalign);
  CopyBytes(s->x360_ralign, r, k360r);
  TraceTable("x360_ralign[%d]:%d, ", s->x360_ralign);
  CopyBytes(s->x720_lalign, r, k720l);
  TraceTable("x720_lalign[%d]:%d, ", s->x720_lalign);
  CopyBytes(s->x720_ralign, r, k720r);
  TraceTable("x720_ralign[%d]:%d, ", s->x720_ralign);
}

void TraceNewerSettings(const UISetupPara* s) {
  for (int k = 0; k < 8; ++k) {
    const HeadBlock& h = s->head[k];
    LogTrace("<<%d>> In:%d Oout:%d H:%d L:%d vsd3:%d vsd4:%d\n", k, int(LoadField(h.ingroup)),
             int(LoadField(h.outgroup)), int(LoadField(h.hori2vsd1)), int(LoadField(h.hori2vsd2)),
             int(LoadField(h.vsd3)), int(LoadField(h.vsd4)));
  }
  LogTrace("flags:0x%x", unsigned(LoadField(s->flags)));
  LogTrace("NetReadRegInfo\n");
  LogTrace("hori1 --> ch0:%d ch1:%d ch2:%d ch3:%d ch4:%d ch5:%d ch6:%d ch7:%d\n",
           int(LoadField(s->hori1_ch0)), int(LoadField(s->hori1_ch1)), int(LoadField(s->hori1_ch2)),
           int(LoadField(s->hori1_ch3)), int(LoadField(s->hori1_ch4)), int(LoadField(s->hori1_ch5)),
           int(LoadField(s->hori1_ch6)), int(LoadField(s->hori1_ch7)));
  LogTrace("hori2 --> ch0:%x ch1:%x ch2:%x ch3:%x ch4:%x ch5:%x ch6:%x ch7:%x\n",
           unsigned(LoadField(s->hori2_ch0)), unsigned(LoadField(s->hori2_ch1)),
           unsigned(LoadField(s->hori2_ch2)), unsigned(LoadField(s->hori2_ch3)),
           unsigned(LoadField(s->hori2_ch4)), unsigned(LoadField(s->hori2_ch5)),
           unsigned(LoadField(s->hori2_ch6)), unsigned(LoadField(s->hori2_ch7)));
  LogTrace("vert --> ch0:%d ch1:%d ch2:%d ch3:%d ch4:%d ch5:%d ch6:%d ch7:%d\n",
           int(LoadField(s->vertch0)), int(LoadField(s->vertch1)), int(LoadField(s->vertch2)),
           int(LoadField(s->vertch3)), int(LoadField(s->vertch4)), int(LoadField(s->vertch5)),
           int(LoadField(s->vertch6)), int(LoadField(s->vertch7)));
  // The two group values are hori1_ch1 and hori1_ch2, the same fields in which ReadBoardParaOld
  // keeps acol and bcol.
  LogTrace("ingroup:%d outgroup:%d 2headoffset:%d %d\n", int(LoadField(s->hori1_ch1)),
           int(LoadField(s->hori1_ch2)), int(LoadField(s->headoffset2[0])),
           int(LoadField(s->headoffset2[1])));
}

void ReadJobCreateReply(const uint8_t* r) {
  // Bytes 1 and 3 both zero select the older layout. A reply too short to reach them was padded
  // with zeros and so takes that path as well.
  if ((r[3] << 8 | r[1]) == 0)
    ReadBoardParaOld(&UI_CurSetting, r);
  else
    ReadBoardPara(&UI_CurSetting, r);
  CheckBoardPara(&UI_CurSetting);
}

}  // namespace

void ReadBoardParaOld(UISetupPara* s, const uint8_t* r) {
  // Also logged for newer boards, because ReadBoardPara starts by running this function.
  LogTrace("OLD Driver *****************************\n");
  StoreField(s->magicU, 'U');
  StoreField(s->magicI, 'I');
  StoreField(s->Dir, r[7]);
  // Any byte other than the high-speed value, including the zero of a short reply, is stored as
  // low speed.
  StoreField(s->PrintSpeed, r[13] == UI_Value_HIGH_SPEED ? UI_Value_HIGH_SPEED : UI_Value_LOW_SPEED);
  StoreField(s->spd, 25);

  // A zero word means the board gave no value, and the default stands in: 53, 180 and 4800.
  const uint16_t acol = R16(r, 26) ? R16(r, 26) : 53;
  const uint16_t bcol = R16(r, 28) ? R16(r, 28) : 180;
  const uint16_t step = R16(r, 50) ? R16(r, 50) : 4800;
  StoreField(s->hori1_ch1, acol);
  StoreField(s->hori1_ch2, bcol);
  StoreField(s->Step, step);
  for (int k = 0; k < 8; ++k) {
    // acol is counted at 600 dpi and scaled to each class, rounding down: 53 gives 19 for the 225
    // class, 53 for the 600 class and 212 for the 2400 class.
    StoreField(s->head[k].ingroup, uint8_t(acol * kClassDpi[k] / 600));
    StoreField(s->head[k].outgroup, uint8_t(bcol * kClassDpi[k] / 600));
  }

  const uint16_t bidi = R16(r, 34) ? R16(r, 34) : 22;
  StoreField(s->hori2_ch1, bidi);
  StoreField(s->hori2_ch0, bidi);
  StoreField(s->hori2_ch3, bidi);
  for (int k = 0; k < 8; ++k) {
    StoreField(s->head[k].hori2vsd1, uint8_t(bidi));
    StoreField(s->head[k].hori2vsd2, uint8_t(bidi));
  }

  // The older layout has one step for all channels; ReadBoardPara later replaces these with a word
  // for each channel.
  for (uint16_t* v : {&s->vertch0, &s->vertch1, &s->vertch2, &s->vertch3, &s->vertch4,
                      &s->vertch5, &s->vertch6, &s->vertch7})
    StoreField(*v, step);

  StoreField(s->MainVersion, R16(r, 80));
  StoreField(s->MainCode, uint32_t(R16(r, 82)));
  // Older firmware cannot mean the newer layout, whatever number it gives.
  StoreField(s->VERSION, std::min<uint16_t>(ReplyVersion(r), 332));
  StoreField(s->CarCode, uint32_t(R16(r, 88)));
  StoreField(s->FPGAVersion, R16(r, 90));
  // The two halves are not neighbours in the reply: the low byte is 92, the high byte 86.
  StoreField(s->FPGAVersionSuffix, uint16_t(r[92] | r[86] << 8));
  StoreField(s->Language, uint8_t(r[73] & 0x0F));

  // Print shows the Pass value from before this reply, since the field is set to 1 only after this
  // trace.
  LogTrace("Print:%d Dir:%d Spd:%d Acol:0x%x(%d) Bcol:0x%x(%d) Bidi:0x%x(%d) Step:0x%x(%d)",
           int(LoadField(s->Pass)), int(r[7]), int(LoadField(s->PrintSpeed)), unsigned(acol),
           int(acol), unsigned(bcol), int(bcol), unsigned(bidi), int(bidi), unsigned(step),
           int(step));

  StoreField(s->Pass, 1);
  StoreField(s->Resolution, r[17]);
  StoreField(s->ColorLayer, r[169]);
}

void ReadBoardPara(UISetupPara* s, const uint8_t* r) {
  // The older reading comes first because it fills the fields both layouts share. Below version
  // 333 its values stand; from 333 on, the steps below overwrite what the newer layout carries
  // itself, so this call cannot move further down.
  ReadBoardParaOld(s, r);
  const uint16_t version = ReplyVersion(r);
  // Undoes the cap of the older reading: a board that reports 340 was stored as 332 a moment ago.
  StoreField(s->VERSION, version);
  LogTrace("\nVERSION:%d\n", int(version));
  if (version < 333) return;

  // Offsets and field pointers are matched by index, so the order of both lists matters: vertch3
  // is read from byte 123.
  static const int kVert[8] = {66, 40, 36, 123, 130, 132, 134, 48};
  uint16_t* vert[8] = {&s->vertch0, &s->vertch1, &s->vertch2, &s->vertch3,
                       &s->vertch4, &s->vertch5, &s->vertch6, &s->vertch7};
  for (int i = 0; i < 8; ++i) StoreField(*vert[i], R16(r, kVert[i]));
  StoreField(s->BoardR38, R16(r, 38));
  StoreField(s->Language, r[73]);

  static const int kHori1[8] = {16, 18, 20, 22, 24, 30, 32, 42};
  static const int kHori2[8] = {46, 52, 54, 56, 60, 64, 68, 70};
  uint16_t* hori1[8] = {&s->hori1_ch0, &s->hori1_ch1, &s->hori1_ch2, &s->hori1_ch3,
                        &s->hori1_ch4, &s->hori1_ch5, &s->hori1_ch6, &s->hori1_ch7};
  uint16_t* hori2[8] = {&s->hori2_ch0, &s->hori2_ch1, &s->hori2_ch2, &s->hori2_ch3,
                        &s->hori2_ch4, &s->hori2_ch5, &s->hori2_ch6, &s->hori2_ch7};
  for (int i = 0; i < 8; ++i) {
    StoreField(*hori1[i], R16(r, kHori1[i]));
    StoreField(*hori2[i], R16(r, kHori2[i]));
  }

  StoreField(s->LogicTimeoutConut, R16(r, 74));
  StoreField(s->u1txerr, R16(r, 76));
  StoreField(s->NetErrTimes, R16(r, 78));
  StoreField(s->swathdataerr, R16(r, 96));
  StoreField(s->totalswath_hi, R16(r, 98));
  StoreField(s->totalswath_lo, R16(r, 100));
  StoreField(s->headoffset2[0], R16(r, 102));
  StoreField(s->headoffset2[1], R16(r, 104));
  StoreField(s->BoardR118, R16(r, 118));
  StoreField(s->BoardB120, uint16_t(r[120]));
  StoreField(s->BoardR116, R16(r, 116));
  for (int i = 0; i < 8; ++i) {
    StoreField(s->chantable[i], r[106 + i]);
    LogTrace("chantable[%d]:0x%x\n", i, unsigned(r[106 + i]));
  }
  StoreField(s->d4c, r[114]);
  StoreField(s->colors, r[115]);
  StoreField(s->headnum, r[120]);
  StoreField(s->rev0, r[156]);
  StoreField(s->rev1, r[157]);
  StoreField(s->b1Rev2, r[158]);
  StoreField(s->rev3, r[159]);
  for (int i = 0; i < 8; ++i) {
    // The record keeps the signed value while the trace shows the raw byte: 0xFF is stored as -1
    // and logged as 0xff.
    StoreField(s->vertoffset[i], int8_t(r[160 + i]));
    LogTrace("vertoffset[%d]:0x%x\n", i, unsigned(r[160 + i]));
  }
  // A board with eight heads carries no d4c.
  if (r[120] == 8 && r[114] != 0) StoreField(s->d4c, 0);
  LogTrace("headnum:%d d4c:0x%x colors:0x%x rev0:0x%x rev1:0x%x rev2:0x%x rev3:0x%x\n",
           int(r[120]), unsigned(LoadField(s->d4c)), unsigned(r[115]), unsigned(r[156]),
           unsigned(r[157]), unsigned(r[158]), unsigned(r[159]));

  // Bytes 186..235 are the eight head blocks and the flags word as the
  // record holds them.
  uint8_t* blocks = reinterpret_cast<uint8_t*>(s->head);
  // The copy below writes 48 raw bytes from the start of head. If a HeadBlock grew or padding came
  // in, flags would no longer sit right behind them, and the build stops here instead of
  // misplacing bytes.
  static_assert(offsetof(UISetupPara, flags) == offsetof(UISetupPara, head) + 48);
  for (int i = 0; i < 48; ++i) StoreField(blocks[i], r[186 + i]);
  StoreField(s->flags, R16(r, 234));
  const uint8_t rev2 = r[158];
  LogTrace("pData->b1Rev2:0x%x \n", unsigned(rev2));

  // Both fills need the stores above: the second head's tables are made from the counters and the
  // head blocks. With a lower rev2 the tables keep what they held before.
  if (rev2 >= 160) {
    FillAlignTables(s, r);
    FillSecondHeadTables(s);
  }
  StoreField(s->BoardR44, R16(r, 44));

  // The 450/540 class is always derived from the 600/720 class.
  StoreField(s->head[2].ingroup, uint8_t(LoadField(s->head[3].ingroup) * 450u / 600u));
  // Replaces what the block copy put there: 180 in the 600 class gives 135.
  StoreField(s->head[2].outgroup, uint8_t(LoadField(s->head[3].outgroup) * 450u / 600u));
  // Comes last so that the log shows the final values, the derived class included.
  TraceNewerSettings(s);
}

int32_t CheckBoardPara(const UISetupPara* /*settings*/) { return 1; }

// Runs on the Rx thread for each reply. It first settles the awaited command through ReplyOK or
// ReplyFail, then handles what the code itself means, whether or not it was awaited.
void DispatchBoardReply(const uint8_t* reply, uint32_t len, NetLink* link) {
  if (reply == nullptr || len == 0) return;  // nothing received, nothing to mean
  // A short reply reads as zero past its end, never as an older reply's bytes.
  uint8_t r[NET_REPLY_PARAM_BYTES] = {};
  std::memcpy(r, reply, std::min<uint32_t>(len, sizeof r));
  const uint8_t code = r[0];
  const uint8_t st = r[2];
  const uint16_t printStatus = R16(r, 4);

  LogTrace("RecCmd:%d\n", int(code));
  // After a stop even the awaited answer is dropped, so neither ReplyOK nor ReplyFail is set for
  // it.
  if (link->PrintStopFlag.load() == 1) {
    LogTrace("Rx quit for: pLink->PrintStopFlag == TRUE\n");
    return;
  }

  // Command codes fit a byte; compare only that, whatever a resend left in
  // the high byte of the packet the awaited code was taken from.
  const bool awaited = code == uint8_t(link->AwaitCode.load());
  bool okAfterReadBack = false;
  if (awaited) {
    if (st == NET_STATUS_OK && code == NET_CMD_PRINT_END) {
      // Set before PrintEndFlag, so that whoever sees the link ended also finds the answer in
      // place.
      link->ReplyOK.store(1);
      LogTrace("\n get printend reply NET_CMD_PRINT_END\n");
      link->PrintEndFlag.store(1);
      return;
    }
    if (st == NET_STATUS_OK) {
      // The waiter reads UI_CurSetting as soon as it sees the answer, so a
      // job create counts as answered only once the read-back is complete.
      if (code == NET_CMD_JOB_CREATE)
        okAfterReadBack = true;
      else
        link->ReplyOK.store(1);
    } else {
      // There is no return here: the status still has to reach the handling by code below, where a
      // cancelled swath create ends the link.
      link->ReplyFail.store(1);
      LogTrace("NetWork Cmd(%d) reply fail!!!\r\n", int(code));
    }
  }

  if (code == NET_CMD_SWATH_CREATE) {
    if (st == NET_STATUS_CANCELLED) {
      LogTrace("NET_CMD_SWATH_CREATE,printer had cancel\n");
      LogEvent("NET_CMD_SWATH_CREATE,printer had cancel\n");
      EndLinkStopped(link);
      return;
    }
    if (st == NET_CMD_SWATH_CREATE_OUT) {
      LogTrace("NET_CMD_SWATH_CREATE_OUT,print wid exceed\n");
      LogEvent("NET_CMD_SWATH_CREATE_OUT,print wid exceed\n");
      PlatMessageBox("Tip", "Error: Exceed max printable width!");
      EndLinkStopped(link);
      return;
    }
    const uint16_t state = R16(r, 6);
    if (link->ReplyOK.load() != 1)
      LogTrace("NetWork Swath(%d) send state: %s\r\n", int(link->SwathSeq.load() - 1),
               state < 8 ? kSwathStateNames[state] : "UNKNOWN");
    // Of the swath states only this one ends the link; with the others the reply goes on to its
    // print status.
    if (state == SWATH_CREAT_SN_ERROR) {
      EndLinkStopped(link);
      return;
    }
  }

  switch (code) {
    case NET_CMD_DEBUG:
      // With a failed status the print status is only logged, so a cancel in such a reply does not
      // stop the job.
      if (st != NET_STATUS_OK) {
        LogTrace("Recevice debug cmd! status:%d\r\n", int(printStatus));
        break;
      }
      LogTrace("NET_CMD_DEBUG:%d\n", int(printStatus));
      RunPrintStatus(link, printStatus);
      break;
    case NET_CMD_SWATH_CREATE:
      // Unlike the debug reply, the print status counts here whatever the reply's own status is,
      // apart from the cases that returned above.
      RunPrintStatus(link, printStatus);
      break;
    case NET_CMD_JOB_CREATE:
      if (st == NET_STATUS_OK)
        ReadJobCreateReply(r);
      else if (st == NET_STATUS_CANCELLED)
        LogTrace("NET_CMD_JOB_CREATE last job handup， canceling....\r\n");
      else if (st == NET_STATUS_FAIL)
        LogTrace("NET_CMD_JOB_CREATE reply Fail!!!!!!\r\n");
      else
        LogTrace("NET_CMD_JOB_CREATE reply unkwnow status:%d\r\n", int(st));
      break;
    case NET_CMD_PRINTTING_UPDATE_PARA:
      if (st != NET_STATUS_OK)
        LogTrace("NET_CMD_PRINTTING_UPDATE_PARA Recevice debug cmd! status:%d\r\n", int(printStatus));
      else
        LogTrace("NET_CMD_PRINTTING_UPDATE_PARA:%d\n", int(printStatus));
      break;
    default:
      break;  // a print start's answer acts only through the awaited code
  }
  // Release: whoever sees the answer sees the whole settings record.
  if (okAfterReadBack) link->ReplyOK.store(1, std::memory_order_release);
}
