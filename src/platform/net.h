// Platform network layer: what the host-network preparation asks of the
// system (the configured interfaces with their address, mask and MTU, the
// host's current addresses, the adapter list, static neighbour entries, the
// DHCP-style apply of a new address, and the arp program). One interface,
// a Linux implementation through the kernel's own calls (ioctl, rtnetlink,
// getifaddrs; no shell), and a fake for tests (platform/net_fake.h).
//
// Safety on Linux: loopback is never part of the configured interfaces and
// is never changed, no neighbour entry and no arp run is made for a
// 127.0.0.0/8 address, and no loopback-range address is put on a real
// interface. Above this layer, the host preparation asks for no change at
// all when the board is on 127.0.0.0/8 (link/hostnet.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Results of the configured-interface reads.
constexpr int32_t PLAT_NET_OK = 0;
constexpr int32_t PLAT_NET_MISSING = 1;    // the value does not exist
constexpr int32_t PLAT_NET_TOO_LONG = 2;   // the value does not fit the buffer
constexpr int32_t PLAT_NET_DENIED = 3;     // no rights, or the interface is gone
constexpr int32_t PLAT_NET_FAILED = 4;     // any other failure
constexpr int32_t PLAT_NET_OVERFLOW = 5;   // adapter list: more entries than room
constexpr int32_t PLAT_NET_NO_CLIENT = 6;  // apply: no address client on this system

// Adapter types as the adapter report names them.
constexpr uint32_t PLAT_IF_OTHER = 1;
constexpr uint32_t PLAT_IF_ETHERNET = 6;
constexpr uint32_t PLAT_IF_TOKENRING = 9;
constexpr uint32_t PLAT_IF_FDDI = 15;
constexpr uint32_t PLAT_IF_PPP = 23;
constexpr uint32_t PLAT_IF_LOOPBACK = 24;
constexpr uint32_t PLAT_IF_SLIP = 28;

// One adapter of the adapter list; texts are NUL-terminated.
struct PlatAdapter {
  uint32_t comboIndex;
  char name[260];
  char description[132];
  uint32_t addressLength;  // bytes of hwAddress in use
  uint8_t hwAddress[8];
  uint32_t index;          // interface index for neighbour entries
  uint32_t type;           // PLAT_IF_*
  char ipAddress[16];
  char ipMask[16];
  char gateway[16];
  uint32_t dhcpEnabled;
  char dhcpServer[16];
  int64_t leaseObtained;   // seconds since 1970, when dhcpEnabled
  uint32_t haveWins;
  char primaryWins[16];
  char secondaryWins[16];
};

class PlatNetApi {
 public:
  virtual ~PlatNetApi() = default;

  // ---- Configured interfaces (one entry per real interface, in order) ----
  // -> number of configured interfaces, or -1 when they cannot be listed.
  virtual int32_t IfaceCount() = 0;
  // index 0.. -> out: the interface's name (cap bytes with NUL); false: no such entry.
  virtual bool IfaceName(int32_t index, char* out, size_t cap) = 0;
  // name -> out: its configured IPv4 address text -> PLAT_NET_OK, _MISSING, _TOO_LONG, _DENIED.
  // An address the system assigned for a lease (DHCP) is not configured: an
  // interface with only such addresses holds "0.0.0.0".
  virtual int32_t ReadIfaceAddress(const char* name, char* out, size_t cap) = 0;
  // name -> mtu out -> PLAT_NET_OK, _MISSING (no MTU value), or a failure code.
  virtual int32_t ReadIfaceMtu(const char* name, uint32_t* mtu) = 0;
  // name, mtu -> PLAT_NET_OK written, else a failure code.
  virtual int32_t WriteIfaceMtu(const char* name, uint32_t mtu) = 0;
  // name -> PLAT_NET_OK when the interface's configuration may be written.
  virtual int32_t OpenIfaceForWrite(const char* name) = 0;
  // name, address and mask texts -> configured values replaced (result informative).
  virtual int32_t WriteIfaceAddress(const char* name, const char* address, const char* mask) = 0;
  // name, address and mask (host order) -> PLAT_NET_OK applied at once,
  // PLAT_NET_NO_CLIENT when the system has no way to apply, else a failure.
  virtual int32_t ApplyIfaceAddress(const char* name, uint32_t address, uint32_t mask) = 0;

  // ---- Current state ----
  // out <- the host's current IPv4 addresses (host order), in interface
  // order, loopback included as the system lists it -> false when they
  // cannot be read (out is then empty).
  virtual bool HostAddresses(std::vector<uint32_t>* out) = 0;
  // list = room for *count adapters -> PLAT_NET_OK with *count filled,
  // PLAT_NET_OVERFLOW with *count = entries needed, or a failure code.
  virtual int32_t GetAdapters(PlatAdapter* list, uint32_t* count) = 0;
  // ifIndex, mac (6 bytes), address (host order) -> PLAT_NET_OK when the
  // static neighbour entry was made, else a failure code.
  virtual int32_t AddStaticNeighbour(uint32_t ifIndex, const uint8_t mac[6], uint32_t address) = 0;
  // Runs "arp -s board mac host" as an argument vector (texts are checked
  // addresses) -> exit status, or -1 when it was not run (no program, refused).
  virtual int32_t RunArpProgram(const char* board, const char* mac, const char* host) = 0;
};

// -> the layer in force: the one set by PlatSetNet, else the Linux layer.
PlatNetApi* PlatNet();
// net = layer to use from now on (tests: a fake); null restores the Linux layer.
void PlatSetNet(PlatNetApi* net);
// -> the Linux layer (for tests that run it inside their own network namespace).
PlatNetApi* PlatLinuxNet();

// name -> true and *path when a program of that name is found, looked for
// in /usr/sbin and /sbin before the folders of $PATH.
bool PlatFindSystemProgram(const char* name, std::string* path);
// address (host order) -> true for 127.0.0.0/8.
inline bool PlatIsLoopback(uint32_t address) { return (address >> 24) == 127; }
// text -> true and *out (host order) when it is a dotted quad a.b.c.d of
// decimal parts 0..255, nothing before or after, and no part with a leading
// zero ("010.0.0.1" is refused, "0.0.0.0" taken): the rule of inet_pton, for
// every address text of the library and its tools.
bool PlatParseIpv4(const char* text, uint32_t* out);
// address (host order) -> out: its dotted text (16 bytes), no leading zeros.
void PlatFormatIpv4(uint32_t address, char out[16]);
