// Job-control routines that no job path calls: head constants, settings bit
// readers and writers, the strip-height split, and the pass selection of the
// 180-row decode mode, which would switch that mode on.
#include "api/api_dormant.h"
#include "common/common.h"
#include "platform/platform.h"
#include "swath/swath.h"

std::atomic<uint32_t> gDecodeMode{0};

uint16_t GetNozzleRows180() { return 180; }

uint32_t GetHeadOffsetRows() { return 0; }

uint8_t GetSettingWordBits(uint16_t word) { return uint8_t((word >> 12) & 7); }

void SetSoftenHighBits(UISetupPara* settings, uint8_t v) {
  settings->chantable[0] = uint8_t((settings->chantable[0] & 0x3F) | (v & 3) << 6);
}

uint8_t GetPassModeBits(const UISetupPara* settings) {
  return IsOldBoard() ? 4 : uint8_t((settings->chantable[0] >> 3) & 7);
}

void SetColorBarMode(UISetupPara* settings, uint8_t mode) {
  settings->chantable[6] = uint8_t((settings->chantable[6] & ~3u) | (mode & 3));
}

int32_t DivStripHeight(uint8_t d, uint32_t* quotient, uint32_t* remainder) {
  if (d == 0) {
    *quotient = *remainder = 0;
    return 0;
  }
  *quotient = gLinesPerStrip / d;
  *remainder = gLinesPerStrip % d;
  return 1;
}

int32_t SelectPassNum180(UISetupPara* settings) {
  if (gJobProp.XDPI < 600) {
    PlatMessageBox("Error", "Error: XDPI <720 !!!");
    return 0;
  }
  uint8_t n;
  switch (gJobProp.YDPI) {
    case 540: n = 3; break;
    case 720: n = 4; break;
    case 1080: n = 6; break;
    case 1440: n = 8; break;
    default:
      LogTrace("SelectPassNum180: no pass count for YDPI %u\n", gJobProp.YDPI);
      return 0;
  }
  SetPassModeBits(settings, 0);
  gJobProp.Pass = n;
  JobMode.PassNum = n;
  gDecodeMode.store(1, std::memory_order_relaxed);
  return 1;
}
