// Dormant names of job control: head constants, settings bit readers and
// writers, the strip-height split and the 180-row decode mode's pass
// selection. No job the set-up accepts runs any of it; live code includes
// this only where a dispatch row selects a dormant variant.
#pragma once

#include <atomic>
#include <cstdint>

#include "api/api_internal.h"
#include "common/common.h"

// ---- Further routines (no job path calls them) ----
// The 180-row decode mode: PrintALine would cut with Lumo_PassProcess180 and
// format with Lumo_FormatProcessDecode while it is 1. Nothing sets it but
// SelectPassNum180.
extern std::atomic<uint32_t> gDecodeMode;
uint16_t GetNozzleRows180();   // 180
uint32_t GetHeadOffsetRows();  // 0
uint8_t GetSettingWordBits(uint16_t word);                // bits 12..14 of word
void SetSoftenHighBits(UISetupPara* settings, uint8_t v);  // chantable[0] bits 6..7 := v
uint8_t GetPassModeBits(const UISetupPara* settings);      // chantable[0] bits 3..5; 4 on an old board
void SetColorBarMode(UISetupPara* settings, uint8_t mode);  // chantable[6] bits 0..1 := mode
// d = divisor -> 1 and gLinesPerStrip / d, % d; 0 (both 0) for d 0.
int32_t DivStripHeight(uint8_t d, uint32_t* quotient, uint32_t* remainder);
// Pass selection of the 180-row mode: 3, 4, 6 or 8 passes for YDPI 540,
// 720, 1080, 1440 at XDPI 600 or more, decode mode on -> 1; XDPI below 600
// shows "Error: XDPI <720 !!!" -> 0; other YDPI -> 0, nothing changed.
int32_t SelectPassNum180(UISetupPara* settings);
