// A stand-in for the library that takes every job and drops its lines: it
// lets kvprint's own cost (memory, time) be measured without a board.
#include <cstdint>

#include "printapi.h"

extern "C" {
int32_t InitPrinter(uint32_t) { return 1; }
int32_t StartPrint(JobProp* job, uint32_t) { return job != nullptr ? 1 : 0; }
int32_t PrintALine(const uint8_t* line, uint32_t size) {
  return line != nullptr && size != 0 ? int32_t(size) : 0;
}
int32_t EndPrint(void) { return 1; }
int32_t AbortPrint(void) { return 1; }
int32_t PausePrint(void) { return 1; }
int32_t ContinuePrint(void) { return 1; }
int32_t ClosePrint(void) { return 1; }
int32_t WriteRipData(const uint8_t*, uint32_t) { return 1; }
int32_t EndRipData(void) { return 1; }
int32_t ExitPrinter(void) { return 1; }
}
