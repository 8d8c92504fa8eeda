// What the pass cutters share among themselves (and with their tests), not
// part of the folder's door.
#pragma once

#include <cstdint>

constexpr uint32_t kNozzlePitch = 360;  // vertical nozzle pitch of the head, dpi

// Pixels ph and ph + 2 of byte a as a nibble, the first in the high bits:
// shift the wanted pair into bits 5..4 and 1..0, then close the gap.
inline uint32_t PhaseNibble(uint32_t a, uint32_t shift) {
  uint32_t t = (a >> shift) & 0x33;
  return (t | (t >> 2)) & 0x0F;
}

// Column-phase byte of pass-buffer byte k from source bytes 2k and 2k + 1:
// phase 0 keeps the pixels at even columns (a0 a2 b0 b2), phase 1 the odd
// ones (a1 a3 b1 b3).
inline uint8_t PhaseByte(const uint8_t* src, uint32_t k, uint32_t ph) {
  uint32_t shift = ph ? 0 : 2;
  return uint8_t((PhaseNibble(src[2 * k], shift) << 4) | PhaseNibble(src[2 * k + 1], shift));
}
