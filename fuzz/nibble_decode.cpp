// Any code, with any output room, decodes without writing past the room or
// reading past the code; and any input encodes within the stated worst case
// and decodes back to itself up to its trailing zeros.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "link/link_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    // The decoder reports every end on standard output.
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)once;
  if (size < 2) return 0;
  const uint32_t capacity = uint32_t(data[0] | data[1] << 8) % 4096;
  const uint8_t* code = data + 2;
  const uint32_t length = uint32_t(size - 2);

  // Exact-size copies: ASan sees any read or write beyond them.
  std::vector<uint8_t> codeCopy(code, code + length);
  std::vector<uint8_t> out(capacity);
  uint32_t n = NibbleDecode(codeCopy.data(), length, out.data(), capacity);
  if (n > capacity) std::abort();

  std::vector<uint8_t> enc((3 * size_t(length) + 1) / 2 + 2);
  uint32_t m = NibbleEncode(codeCopy.data(), enc.data(), length);
  if (m > enc.size()) std::abort();
  std::vector<uint8_t> back(length + 1);
  uint32_t k = NibbleDecode(enc.data(), m, back.data(), uint32_t(back.size()));
  if (k > length) std::abort();
  for (uint32_t i = 0; i < k; ++i)
    if (back[i] != code[i]) std::abort();
  for (uint32_t i = k; i < length; ++i)
    if ((i == k ? code[i] & 0xF0 : code[i]) != 0) std::abort();
  return 0;
}
