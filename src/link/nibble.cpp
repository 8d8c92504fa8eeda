// Run-length coder for streams of 4-bit symbols whose zeros come in runs:
// a non-zero symbol stands for itself, 0,k for k + 1 zeros, and three zero
// nibbles at a code position end the code.
#include <cstdio>

#include "link/link_internal.h"

namespace {

constexpr uint32_t NIBBLE_MAX_RUN = 16;

uint8_t GetNibble(const uint8_t* buffer, uint32_t position) {
  uint8_t b = buffer[position / 2];
  return (position & 1) != 0 ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
}

}  // namespace

uint32_t PutNibble(uint8_t* buffer, uint32_t position, uint8_t value) {
  uint8_t& b = buffer[position / 2];
  if ((position & 1) == 0)
    b = uint8_t(value & 0x0F);
  else
    b = uint8_t((b & 0x0F) | (value & 0x0F) << 4);
  return 1;
}

uint32_t PutZeroRun(uint8_t* buffer, uint32_t position, uint32_t run) {
  PutNibble(buffer, position, 0);
  PutNibble(buffer, position + 1, uint8_t(run - 1));
  return 2;
}

uint32_t PutZeroNibbles(uint8_t* buffer, uint32_t position, uint32_t k) {
  for (uint32_t i = 0; i <= k; ++i) PutNibble(buffer, position + i, 0);
  return k + 1;
}

uint32_t NibbleEncode(const uint8_t* input, uint8_t* output, uint32_t length) {
  uint32_t pos = 0;
  uint32_t run = 0;
  for (uint64_t i = 0; i < 2 * uint64_t(length); ++i) {
    uint8_t s = uint8_t((i & 1) != 0 ? input[i / 2] >> 4 : input[i / 2] & 0x0F);
    if (s == 0) {
      if (++run == NIBBLE_MAX_RUN) {
        pos += PutZeroRun(output, pos, run);
        run = 0;
      }
      continue;
    }
    if (run > 0) {
      pos += PutZeroRun(output, pos, run);
      run = 0;
    }
    pos += PutNibble(output, pos, s);
  }
  // Zeros still pending at the end are left out: the end mark stands for them.
  if ((pos & 1) != 0) {
    output[(pos + 1) / 2] = 0;
    return (pos + 3) / 2;
  }
  output[pos / 2] = 0;
  output[pos / 2 + 1] = 0;
  return (pos + 4) / 2;
}

uint32_t NibbleDecode(const uint8_t* code, uint32_t codeLength, uint8_t* output,
                      uint32_t capacity) {
  const uint64_t codeNibbles = 2 * uint64_t(codeLength);
  const uint64_t room = 2 * uint64_t(capacity);
  uint64_t c = 0;
  uint64_t o = 0;
  // Every code ends with at least three zero nibbles, so a well-formed one
  // always has them inside its length; a cut-off code stops where it ends.
  while (c + 2 < codeNibbles) {
    uint8_t d = GetNibble(code, uint32_t(c));
    uint8_t e = GetNibble(code, uint32_t(c + 1));
    uint8_t f = GetNibble(code, uint32_t(c + 2));
    if (d == 0 && e == 0 && f == 0) break;
    if (d != 0) {
      if (o == room) break;
      o += PutNibble(output, uint32_t(o), d);
      c += 1;
      continue;
    }
    uint64_t zeros = uint64_t(e) + 1;
    if (o + zeros > room) {
      // Fill to the end of the output and stop: the rest has no room.
      if (o < room) o += PutZeroNibbles(output, uint32_t(o), uint32_t(room - o - 1));
      break;
    }
    o += PutZeroNibbles(output, uint32_t(o), e);
    c += 2;
  }
  std::printf("decode end !!!\n\r");
  return uint32_t(o / 2);
}
