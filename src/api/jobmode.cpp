// Job-mode values of job control: the tail passes and the pass-mode bits.
#include "api/api_internal.h"

uint32_t GetTailMode() { return 0; }
uint32_t GetTailPassNum() { return 2; }

void SetPassModeBits(UISetupPara* settings, uint8_t v) {
  const uint8_t bits = (v >= 1 && v <= 4) ? v : 0;
  settings->chantable[0] = uint8_t((settings->chantable[0] & ~0x38) | (bits << 3));
}
