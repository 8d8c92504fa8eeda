// The end-around-carry sum of little-endian 16-bit words that both the
// state files' checksum and the board's job id are made of. Kept here, as
// settings and the link may not include each other.
#pragma once

#include <cstdint>

#include "common/records.h"

// bytes, length, acc = the value the sum starts from -> acc plus the LE words
// of bytes (an odd last byte added alone), every carry out of 16 bits added
// back in until none is left.
inline uint16_t EndAroundSum16(const uint8_t* bytes, uint32_t length, uint32_t acc) {
  uint64_t sum = acc;  // 64 bits: no carry is lost, however long the buffer
  uint32_t k = 0;
  for (; k + 1 < length; k += 2) sum += GetLE16(bytes + k);
  if (length & 1) sum += bytes[k];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint16_t(sum);
}
