// Byte-at-a-time transcriptions of the two decoders' row loops, written for
// clarity, not speed: the tests compare the library's run-based loops
// against them over whole jobs. Same arguments as the library decoders; they
// cut pass buffers only (no hold positions, dots or counters).
//
// The traced forms cut the same bytes and also say, for every pixel, which
// source pixel its ink was taken from, so a print simulation can count each
// printed pixel at the place it was meant for.
#pragma once

#include <cstdint>
#include <vector>

#include "common/records.h"

void RefTrue2PassCut(uint8_t* const bufs[6], const PassInfo* info, uint32_t seq);
void RefHighSpeedCut(uint8_t* const bufs[6], const uint8_t* softenbuf, const PassInfo* info,
                     uint32_t seq);

// Ink of one source line in a pass-buffer byte: pixel i of the byte (bit i
// of `pixels`, pixel 0 the highest) came from source column 4k + i of a
// True2Pass line, or 2 (4k + i) + phase of a 720-dpi line.
struct RefSource {
  int32_t line;    // image line the strip-ring row held (-1: none)
  uint8_t phase;   // column phase of a 720-dpi source; 2 for a True2Pass one
  uint8_t pixels;  // pixels of the byte that carry ink from this line
};
struct RefByte {
  uint8_t v = 0;
  uint8_t n = 0;        // sources used
  RefSource src[3]{};
  uint8_t overflow = 0; // ink from more sources than src holds
};
// lineOfRow[r] = the image line strip-ring row r holds (-1: none);
// out[c] receives R x bytesperline bytes of input plane c.
void RefTrue2PassTrace(std::vector<RefByte> out[6], const PassInfo* info, uint32_t seq,
                       const int32_t* lineOfRow);
void RefHighSpeedTrace(std::vector<RefByte> out[6], const uint8_t* softenbuf,
                       const PassInfo* info, uint32_t seq, const int32_t* lineOfRow);
