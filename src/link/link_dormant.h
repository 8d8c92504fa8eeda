// Dormant names of the board link: reply checksum and status tools, the
// per-YDPI record trace and the settings tools. No job path calls them.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "link/link.h"

// ---- Further reply and settings tools (no job path calls them) ----
// Pushes a newer calibration from c:\Prnlog\SaveParafile.cfg to the board:
// -> 1 values copied and the update command sent, 0 nothing to do.
int32_t ReadSaveParaFile();
// code -> bytes a reply's checksum covers: 16 (codes 1, 9), 426 (2, 3), 12.
uint32_t GetReplySumLength(uint8_t code);
// reply, len = one receive -> 1 the u16 behind the covered bytes equals
// CalcCheckSum of them seeded with the code; 0 mismatch or too short (traced
// and logged).
int32_t CheckReplyCheckSum(const uint8_t* reply, uint32_t len);
// reply, len -> 1 and the two status words before the covered length's end
// in first, second; 0 when the receive is shorter.
int32_t GetReplyStatusWords(const uint8_t* reply, uint32_t len, uint16_t* first, uint16_t* second);
// Replies to codes 2, 8, 9: traces a change of the second status word, and
// once per spell a carrier flash error (first word 7 or bit 0x80 of the second).
void WatchReplyErrorStatus(const uint8_t* reply, uint32_t len);
void ResetReplyErrorWatch();  // the watcher forgets the last status
uint32_t GetReplyWaitLimit();  // 100
// Flags and values of one vertical resolution, for pass counts 2..12.
struct YdpiPara {
  uint16_t flags;
  uint16_t v2, v3, v4, v6, v8, v12;
};
constexpr uint32_t YDPI_PARA_COUNT = 7;  // 360, 540, 720, 1080, 1440, 2160, 2880
struct YdpiParaSet {
  YdpiPara entry[YDPI_PARA_COUNT];
};
void TraceYdpiPara(const YdpiParaSet* set);  // one trace line per resolution
// settings <- the current head profile's hori1, hori2, vertch and Step
// defaults (profile 0 when none is loaded) -> 1.
int32_t LoadAlignParaDefault(UISetupPara* settings);
// Asks the channel test about the 25 alignment parameters the head uses;
// a Step below 1000 is taken as tenths and multiplied by 10 -> 1.
int32_t CheckAlignPara(UISetupPara* settings);
// Traces settings field by field after loading head profile 0 -> 1, or 0
// when the record does not start with 'U', 'I'.
int32_t DumpSettings(const UISetupPara* settings);
void TraceStoreHeader();  // "\n store:\n"
void TraceStoreTime();    // the store line with the UTC date and time
