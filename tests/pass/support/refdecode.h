// Byte-at-a-time transcriptions of the two decoders' row loops, written for
// clarity, not speed: the tests compare the library's run-based loops
// against them over whole jobs. Same arguments as the library decoders; they
// cut pass buffers only (no hold positions, dots or counters).
#pragma once

#include <cstdint>

#include "common/records.h"

void RefTrue2PassCut(uint8_t* const bufs[6], const PassInfo* info, uint32_t seq);
void RefHighSpeedCut(uint8_t* const bufs[6], const uint8_t* softenbuf, const PassInfo* info,
                     uint32_t seq);
