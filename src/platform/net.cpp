// Choice of the platform network layer and the address text helpers.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>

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
  // inet_pton takes exactly four decimal parts and refuses a leading zero,
  // which some readers take as octal ("010" is 8 to inet_aton).
  in_addr addr{};
  if (inet_pton(AF_INET, text, &addr) != 1) return false;
  if (out != nullptr) *out = ntohl(addr.s_addr);
  return true;
}

void PlatFormatIpv4(uint32_t address, char out[16]) {
  in_addr addr{};
  addr.s_addr = htonl(address);
  // 16 bytes always hold "255.255.255.255"; the empty text is never reached.
  if (inet_ntop(AF_INET, &addr, out, 16) == nullptr) out[0] = '\0';
}
