// Board-link tools that no job path calls: the reply checksum test, the
// reply status words and their watcher, the trace of the per-YDPI record,
// and the settings tools (alignment defaults from the head profile, the
// alignment walk, the settings dump, the store trace lines, the push of a
// newer calibration from the settings snapshot file).
#include <cstdio>
#include <cstring>
#include <string>

#include "common/common.h"
#include "link/link_dormant.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/settings_dormant.h"

namespace {

uint16_t gLastErrorStatus = 0;
bool gFlashErrorShown = false;

const char* ResolutionText(uint8_t v) { return v == 1 ? "Normal" : "Fine"; }
const char* LanguageText(uint8_t v) { return v == 2 ? "ENG" : "CHN"; }
// The FPGA version's letter; a byte that prints as no letter shows as a blank.
char SuffixChar(uint16_t suffix) {
  const int c = suffix & 0xFF;
  return c > 0x20 && c < 0x7F ? char(c) : ' ';
}

// The 25 alignment parameters in the profile's order: hori1 of channels 1,
// 4, 2, 5, 3, 6, 0, 7, hori2 the same, vertch4, 5, 1, 2, 3, 0, 6, 7, Step.
uint16_t* AlignWord(UISetupPara* s, uint32_t index) {
  uint16_t* const words[25] = {
      &s->hori1_ch1, &s->hori1_ch4, &s->hori1_ch2, &s->hori1_ch5, &s->hori1_ch3, &s->hori1_ch6,
      &s->hori1_ch0, &s->hori1_ch7, &s->hori2_ch1, &s->hori2_ch4, &s->hori2_ch2, &s->hori2_ch5,
      &s->hori2_ch3, &s->hori2_ch6, &s->hori2_ch0, &s->hori2_ch7, &s->vertch4,  &s->vertch5,
      &s->vertch1,   &s->vertch2,   &s->vertch3,   &s->vertch0,   &s->vertch6,  &s->vertch7,
      &s->Step};
  return words[index];
}

}  // namespace

uint32_t GetReplySumLength(uint8_t code) {
  if (code == 1 || code == 9) return 16;
  if (code == 2 || code == 3) return 426;
  return 12;
}

int32_t CheckReplyCheckSum(const uint8_t* reply, uint32_t len) {
  const uint8_t code = reply[0];
  const uint32_t n = GetReplySumLength(code);
  // A receive too short to hold its sum cannot be trusted either.
  if (len < n + 2) {
    LogTrace("!!!!!! Response Cmd:%d CHKSUM ERROR cal:%d ret:%d !!!!!!\n", int(code), -1, -1);
    LogEvent("!!!!!! Response Cmd:%d CHKSUM ERROR cal:%d ret:%d !!!!!!\n", int(code), -1, -1);
    return 0;
  }
  const uint16_t cal = CalcCheckSum(reply, n, code);
  const uint16_t ret = GetLE16(reply + n);
  if (cal == ret) return 1;
  LogTrace("!!!!!! Response Cmd:%d CHKSUM ERROR cal:%d ret:%d !!!!!!\n", int(code), int(cal), int(ret));
  LogEvent("!!!!!! Response Cmd:%d CHKSUM ERROR cal:%d ret:%d !!!!!!\n", int(code), int(cal), int(ret));
  return 0;
}

int32_t GetReplyStatusWords(const uint8_t* reply, uint32_t len, uint16_t* first, uint16_t* second) {
  const uint32_t n = GetReplySumLength(reply[0]);
  if (len < n) return 0;
  *first = GetLE16(reply + n - 4);
  *second = GetLE16(reply + n - 2);
  return 1;
}

void WatchReplyErrorStatus(const uint8_t* reply, uint32_t len) {
  const uint8_t code = reply[0];
  if (code != 2 && code != 8 && code != 9) return;
  uint16_t first = 0, second = 0;
  if (GetReplyStatusWords(reply, len, &first, &second) == 0) return;
  if (second != gLastErrorStatus) {
    LogTrace("error status change,Last:0x%x Now:0x%x", unsigned(gLastErrorStatus), unsigned(second));
    gLastErrorStatus = second;
  }
  if (first == 7 || (second & 0x80) != 0) {
    if (!gFlashErrorShown) {
      LogTrace("\ncarrier flash error!!!!!\n");
      LogEvent("\ncarrier flash error!!!!!\n");
      gFlashErrorShown = true;
    }
  } else {
    gFlashErrorShown = false;
  }
}

void ResetReplyErrorWatch() {
  gLastErrorStatus = 0;
  gFlashErrorShown = false;
}

uint32_t GetReplyWaitLimit() { return 100; }

void TraceYdpiPara(const YdpiParaSet* set) {
  static const uint32_t kYdpi[YDPI_PARA_COUNT] = {360, 540, 720, 1080, 1440, 2160, 2880};
  for (uint32_t i = 0; i < YDPI_PARA_COUNT; ++i) {
    const YdpiPara& p = set->entry[i];
    LogTrace("Y%u flags:0x%x 2:%d 3:%d 4:%d 6:%d 8:%d 12:%d", kYdpi[i], unsigned(p.flags),
             int(p.v2), int(p.v3), int(p.v4), int(p.v6), int(p.v8), int(p.v12));
  }
}

int32_t LoadAlignParaDefault(UISetupPara* settings) {
  if (gCurProfile == nullptr) LoadDefaultHeadProfile();
  const HeadProfile& p = *gCurProfile;
  for (uint32_t i = 0; i < 8; ++i) {
    *AlignWord(settings, i) = p.HoriDef[i];
    *AlignWord(settings, 8 + i) = p.Hori2Def[i];
    *AlignWord(settings, 16 + i) = p.VertDef[i];
  }
  settings->Step = p.StepDef;
  // The trace names the first value of each group: channel 0's hori1 and
  // hori2 (slot 6 of the profile's channel order) and vertch0 (slot 5).
  LogTrace("align para default metype:%d hori_k:%d hor2_k:%d vert_k:%d", int(p.metype),
           int(p.HoriDef[6]), int(p.Hori2Def[6]), int(p.VertDef[5]));
  return 1;
}

int32_t CheckAlignPara(UISetupPara* settings) {
  if (gCurProfile == nullptr) LoadDefaultHeadProfile();
  const uint8_t count = gCurProfile->ChanCount;
  for (uint32_t index = 0; index < 25; ++index) {
    // Channels 4, 5 of each group count only on heads of more than four
    // channels, 6, 7 only on heads of more than six.
    const uint32_t ch = index % 8;
    const bool asked = index == 24 || ch < 4 || (ch < 6 && count > 4) || count > 6;
    if (asked) IsChanValid(index);
    if (ch == 7 || index == 24) LogTrace("\n");
  }
  if (settings->Step < 1000) settings->Step = uint16_t(settings->Step * 10);
  return 1;
}

int32_t DumpSettings(const UISetupPara* s) {
  if (s->magicU != 'U' || s->magicI != 'I') return 0;
  LoadHeadProfile(&gHeadProfile, 0);
  LogTrace("\n ChanSeq<->ParaName cover  7-K2 6-Y2 5-LM 4-LC 0-K 1-C 2-M 3-Y matain  colorName<->Seq: "
           "K-0 C-1 M-2 Y-3 LC-4 LM-5\n");
  LogTrace("\tPass %d, spd:%d IPS, step: %d, step1: %d pid:%d \n", int(s->Pass), int(s->spd),
           int(s->Step), int(s->vertch1), int(gHeadProfile.pid));
  LogTrace("\tone way:  ch0 %d, ch1 %d, ch2 %d, ch3 %d, ch4 %d, ch5 %d, ch6 %d ch7 %d \r\n",
           int(s->hori1_ch0), int(s->hori1_ch1), int(s->hori1_ch2), int(s->hori1_ch3),
           int(s->hori1_ch4), int(s->hori1_ch5), int(s->hori1_ch6), int(s->hori1_ch7));
  LogTrace("\thori: ch0 %d, ch1 %d, ch2 %d, ch3 %d, ch4 %d, ch5 %d, ch6 %d ch7 %d \r\n",
           int(s->hori2_ch0), int(s->hori2_ch1), int(s->hori2_ch2), int(s->hori2_ch3),
           int(s->hori2_ch4), int(s->hori2_ch5), int(s->hori2_ch6), int(s->hori2_ch7));
  LogTrace("\tvert: ch0 %d, ch1 %d, ch2 %d, ch3 %d, ch4 %d, ch5 %d, ch6 %d ch7 %d \r\n",
           int(s->vertch0), int(s->vertch1), int(s->vertch2), int(s->vertch3), int(s->vertch4),
           int(s->vertch5), int(s->vertch6), int(s->vertch7));
  LogTrace("\nResolution:%s ColorLayer:%d Language:%s MainVersion:%d MainCode:%d CarVersion:%d "
           "CarCode:%d FPGAVersion:%d%c \n",
           ResolutionText(s->Resolution), int(s->ColorLayer), LanguageText(s->Language),
           int(s->MainVersion), int(s->MainCode), int(s->VERSION), int(s->CarCode),
           int(s->FPGAVersion), SuffixChar(s->FPGAVersionSuffix));
  LogTrace("\n\r===========LogicTimeoutConut:%d u1txerr:%d NetErrTimes:%d swathdataerr:%d "
           "totalswath:%d ===========\r\n",
           int(s->LogicTimeoutConut), int(s->u1txerr), int(s->NetErrTimes), int(s->swathdataerr),
           int(uint32_t(s->totalswath_hi) << 16 | s->totalswath_lo));
  return 1;
}

void TraceStoreHeader() { LogTrace("\n store:\n"); }

void TraceStoreTime() {
  PlatTime t{};
  PlatGetUtcTime(&t);
  LogTrace("\n Store parameter to PC: %d-%d-%d %d:%d:%d\n", int(t.year), int(t.month), int(t.day),
           int(t.hour), int(t.minute), int(t.second));
}

int32_t ReadSaveParaFile() {
  std::string path = PlatPrnlogPath(SAVEPARA_FILE_NAME);
  SPara file{};
  uint32_t got = 0;
  if (PlatReadFileBytes(path.c_str(), &file, sizeof file, &got) != PLAT_FILE_OK) return 0;
  // A short file counts as padded with zeros.
  if (got < sizeof file) std::memset(reinterpret_cast<uint8_t*>(&file) + got, 0, sizeof file - got);
  if (ApplySaveParaFile(&file, &gSPara, &UI_CurSetting) != 1) return 0;
  Qz_ExcuseCommand(NET_CMD_PRINTTING_UPDATE_PARA, pLink);
  return 1;
}
