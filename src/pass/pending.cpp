// Entry points of this subsystem that are still being built: each answers
// "nothing done" until its real body replaces it. Remove an entry when its
// real definition lands.
#include "pass/pass.h"

std::atomic<uint32_t> gPassSeq{0};
uint32_t gHoldStartPos[8]{};
uint32_t Lumo_PassProcess(uint8_t* /*b0*/, uint8_t* /*b1*/, uint8_t* /*b2*/, uint8_t* /*b3*/, uint8_t* /*b4*/, uint8_t* /*b5*/, uint8_t* /*softenbuf*/, PassInfo* /*info*/) { return 0; }
void Lumo_HighResolutionTrue2PassProcessDecode_6Pass(uint8_t* /*b0*/, uint8_t* /*b1*/, uint8_t* /*b2*/, uint8_t* /*b3*/, uint8_t* /*b4*/, uint8_t* /*b5*/, uint8_t* /*softenbuf*/, PassInfo* /*info*/) {}
void Lumo_HighSpeedPassProcessDecode(uint8_t* /*b0*/, uint8_t* /*b1*/, uint8_t* /*b2*/, uint8_t* /*b3*/, uint8_t* /*b4*/, uint8_t* /*b5*/, uint8_t* /*softenbuf*/, PassInfo* /*info*/) {}
