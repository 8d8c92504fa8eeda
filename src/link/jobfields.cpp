// The job's fields of the board commands (VSD word, resolution codes, pass
// count, colours), read from the job's record as each command is built.
#include "common/common.h"
#include "link/link_internal.h"
#include "swath/swath.h"

uint16_t GetVsdWord() {
  uint16_t a = 6, b = 4, c = 1;
  switch (GetVsdMode()) {
    case 3: a = 4; b = 2; break;
    case 4: a = 2; b = 4; break;
    default: break;
  }
  return uint16_t(0x8000 | a << 8 | b << 4 | c);
}

uint8_t GetXRes() {
  // The board's code is the XDPI class index + 1; 150/180 dpi share the
  // lowest code, and a 720-dpi job in the high-speed mode goes as 360 dpi.
  const XdpiClass c = GetXdpiClass(JobMode.XDPI);
  if (c.num == 0) return 0;
  if (c.index < 0) return 1;
  if (c.index == 3 && GetPassMode() == 1) return 2;
  return uint8_t(c.index + 1);
}

uint8_t GetYRes() {
  switch (JobMode.YDPI) {
    case 150: case 180: return 1;
    case 300: case 360: return 2;
    case 540: return 3;
    case 600: case 720: return 4;
    case 1080: return 5;
    case 1200: case 1440: return 6;
    case 2160: return 7;
    case 2400: case 2880: return 8;
    default: return 0;
  }
}

uint8_t GetColors() { return uint8_t(gJobProp.Colors); }
uint16_t GetCmdSeqA() { return 0; }
uint16_t GetCmdSeqB() { return 0; }
uint16_t GetCmdSeqC() { return 0; }
uint8_t GetD4c() { return UI_CurSetting.d4c; }
uint8_t GetPassNum() { return JobMode.PassNum; }
uint8_t GetModeFlag() { return gModeFlag; }
