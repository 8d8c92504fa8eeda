// Choice of the platform network layer and the address text helpers.
#include <atomic>
#include <cstdio>

#include "platform/net.h"

namespace {
std::atomic<PlatNetApi*> gNetOverride{nullptr};
}

PlatNetApi* PlatNet() {
  PlatNetApi* net = gNetOverride.load(std::memory_order_acquire);
  return net != nullptr ? net : PlatLinuxNet();
}

void PlatSetNet(PlatNetApi* net) { gNetOverride.store(net, std::memory_order_release); }

bool PlatParseIpv4(const char* text, uint32_t* out) {
  if (text == nullptr) return false;
  uint32_t value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (*p != '.') return false;
      ++p;
    }
    uint32_t n = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
      if (++digits > 3) return false;
    }
    if (digits == 0 || n > 255) return false;
    value = value << 8 | n;
  }
  if (*p != '\0') return false;
  if (out != nullptr) *out = value;
  return true;
}

void PlatFormatIpv4(uint32_t address, char out[16]) {
  std::snprintf(out, 16, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
}
