// The seeded 16-bit checksum, the small sum-guarded files and the dot-size
// file read when a 1-bit job is widened.
#include <cstdio>
#include <string>

#include "common/common.h"
#include "platform/platform.h"
#include "settings/settings_internal.h"

uint16_t CalcCheckSum(const uint8_t* buffer, uint32_t length, uint32_t seed) {
  uint32_t n = length & 0xFFFF;
  uint8_t b = uint8_t(seed);
  // The high byte is the complement of the low byte of (seed + 0xAB87).
  uint8_t high = uint8_t(~uint8_t(b + 0x87));
  uint32_t acc = uint32_t(b) | (uint32_t(high) << 8);
  if (buffer == nullptr) n = 0;
  return EndAroundSum16(buffer, n, acc);
}

int32_t ReadCheckFile(const char* path, uint8_t* buffer, uint32_t n) {
  // Below 3 bytes there is no room for a sum and a byte it guards.
  if (path == nullptr || buffer == nullptr || n < 3) return 0;
  // Never waits: a FIFO or folder in the file's place reads as missing.
  uint32_t got = 0;
  if (PlatReadFileBytes(path, buffer, n, &got) != PLAT_FILE_OK) return 0;
  if (got < n) return 0;
  return GetLE16(buffer + n - 2) == CalcCheckSum(buffer, n - 2, CHECKFILE_SUM_SEED) ? 1 : 0;
}

int32_t WriteCheckFile(const char* path, uint8_t* buffer, uint32_t n) {
  if (path == nullptr || buffer == nullptr || n < 3) return 0;
  PutLE16(buffer + n - 2, CalcCheckSum(buffer, n - 2, CHECKFILE_SUM_SEED));
  if (PlatWriteFileBytes(path, buffer, n) != PLAT_FILE_OK) return 0;
  LogTrace("\ncreate:%s OK ***", path);
  return 1;
}

uint8_t ReadDotSize() {
  std::string path = PlatPrnlogPath(DOTSIZE_FILE_NAME);
  uint8_t bytes[sizeof(DotSizeRecord)] = {};
  if (ReadCheckFile(path.c_str(), bytes, sizeof bytes) != 1) return 3;
  uint8_t d = bytes[offsetof(DotSizeRecord, DotSize)];
  return (d >= 1 && d <= 3) ? d : 3;
}
