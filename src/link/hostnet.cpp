// Host network preparation before every connect: the host address must sit
// on an interface (whose MTU becomes 1500), or the PC's only address is
// rewritten to it; the board's hardware address goes into static ARP entries.
// A board on loopback needs none of it, and the host is then left as it is.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "platform/text.h"
#include "common/common.h"
#include "link/link_internal.h"
#include "platform/net.h"

char gLocalIPAddr[16]{};
char gBoardIPAddr[16]{};

namespace {

bool IsLoopbackText(const char* text) {
  uint32_t address = 0;
  return PlatParseIpv4(text, &address) && PlatIsLoopback(address);
}

// Well-formed "xx-xx-xx-xx-xx-xx" of hexadecimal digits.
bool IsMacText(const char* text) {
  if (text == nullptr || std::strlen(text) != 17) return false;
  for (int i = 0; i < 17; ++i) {
    char c = text[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (i % 3 == 2 ? c != '-' : !hex) return false;
  }
  return true;
}

constexpr uint32_t NET_IFACE_MTU = 1500;

struct BoardMacEntry {
  uint8_t key;        // last number of the board address, modulo 100
  const char* text;   // for the arp command
  uint8_t bytes[6];
};

// Boards are shipped at .100 .. .108 of their network; entry 0 also serves
// every address that matches no key.
const BoardMacEntry kBoardMacTable[9] = {
    {0, "00-0a-35-00-01-20", {0x00, 0x0A, 0x35, 0x00, 0x01, 0x20}},
    {1, "00-0a-35-00-01-21", {0x00, 0x0A, 0x35, 0x00, 0x01, 0x21}},
    {2, "00-0a-35-00-01-22", {0x00, 0x0A, 0x35, 0x00, 0x01, 0x22}},
    {3, "00-0a-35-00-01-23", {0x00, 0x0A, 0x35, 0x00, 0x01, 0x23}},
    {4, "00-0a-35-00-01-24", {0x00, 0x0A, 0x35, 0x00, 0x01, 0x24}},
    {5, "00-0a-35-00-01-25", {0x00, 0x0A, 0x35, 0x00, 0x01, 0x25}},
    {6, "00-0a-35-00-01-26", {0x00, 0x0A, 0x35, 0x00, 0x01, 0x26}},
    {7, "00-0a-35-00-01-27", {0x00, 0x0A, 0x35, 0x00, 0x01, 0x27}},
    {8, "00-0a-35-00-01-28", {0x00, 0x0A, 0x35, 0x00, 0x01, 0x28}},
};

const char* AdapterTypeName(uint32_t type) {
  switch (type) {
    case PLAT_IF_OTHER: return "Other\n";
    case PLAT_IF_ETHERNET: return "Ethernet\n";
    case PLAT_IF_TOKENRING: return "Token Ring\n";
    case PLAT_IF_FDDI: return "FDDI\n";
    case PLAT_IF_PPP: return "PPP\n";
    case PLAT_IF_LOOPBACK: return "Lookback\n";
    case PLAT_IF_SLIP: return "Slip\n";
    default: return nullptr;
  }
}

void PrintAdapter(const PlatAdapter& a) {
  std::printf("\tComboIndex: \t%d\n", static_cast<int>(a.comboIndex));
  std::printf("\tAdapter Name: \t%s\n", a.name);
  std::printf("\tAdapter Desc: \t%s\n", a.description);
  std::printf("\tAdapter Addr: \t");
  uint32_t n = a.addressLength <= sizeof(a.hwAddress) ? a.addressLength : sizeof(a.hwAddress);
  for (uint32_t i = 0; i < n; ++i) std::printf(i + 1 == n ? "%.2X\n" : "%.2X-", a.hwAddress[i]);
  if (n == 0) std::printf("\n");
  std::printf("\tIndex: \t%d\n", static_cast<int>(a.index));
  std::printf("\tType: \t");
  if (const char* name = AdapterTypeName(a.type)) {
    std::printf("%s", name);
  } else {
    std::printf("Unknown type %ld\n", static_cast<long>(a.type));
  }
  std::printf("\tIP Address: \t%s\n", a.ipAddress);
  std::printf("\tIP Mask: \t%s\n", a.ipMask);
  std::printf("\tGateway: \t%s\n", a.gateway);
  std::printf("\t***\n");
  if (a.dhcpEnabled) {
    std::printf("\tDHCP Enabled: Yes\n");
    std::printf("\t  DHCP Server: \t%s\n", a.dhcpServer);
    std::printf("\t  Lease Obtained: ");
    time_t when = static_cast<time_t>(a.leaseObtained);
    tm parts{};
    char text[64] = "";
    if (localtime_r(&when, &parts) != nullptr) std::strftime(text, sizeof(text), "%c", &parts);
    std::printf("%s\n", text);
  } else {
    std::printf("\tDHCP Enabled: No\n");
  }
  if (a.haveWins) {
    std::printf("\tHave Wins: Yes\n");
    std::printf("\t  Primary Wins Server:    %s\n", a.primaryWins);
    std::printf("\t  Secondary Wins Server:  %s\n", a.secondaryWins);
  } else {
    std::printf("\tHave Wins: No\n");
  }
  std::printf("\n");
}

}  // namespace

char gBoardMacText[NET_ADDR_TEXT] = "00-0a-35-00-01-20";
uint8_t gBoardMac[6] = {0x00, 0x0A, 0x35, 0x00, 0x01, 0x20};
char gHostIfaceName[64] = "";
char gFormerIpText[64] = "";

uint32_t IpTextToInt(const char* text) {
  uint32_t value = 0;
  // The address texts are written from numbers; a text that is no dotted
  // quad (or has a leading zero) names no address: 0.
  return PlatParseIpv4(text, &value) ? value : 0;
}

uint32_t GetLocalIpInt() { return IpTextToInt(gLocalIPAddr); }

void UpdateIPAddr(const char* text) { CopyText(gBoardIPAddr, sizeof(gBoardIPAddr), text); }

void UpdateLocalIPAddr(const char* text) { CopyText(gLocalIPAddr, sizeof(gLocalIPAddr), text); }

void UpdateMACAddr(const char* board) {
  uint32_t key = (IpTextToInt(board) & 0xFF) % 100;
  uint32_t k = 0;
  for (uint32_t i = 0; i < 9; ++i) {
    if (kBoardMacTable[i].key == key) {
      k = i;
      break;
    }
  }
  CopyText(gBoardMacText, sizeof(gBoardMacText), kBoardMacTable[k].text);
  std::memcpy(gBoardMac, kBoardMacTable[k].bytes, 6);
}

int32_t FixInterfaceMtu(char* nameOut, const char* address) {
  PlatNetApi* net = PlatNet();
  int32_t count = net->IfaceCount();
  if (count < 0) return 0;
  for (int32_t i = 0; i < count; ++i) {
    char name[256];
    char value[64];
    if (!net->IfaceName(i, name, sizeof(name))) return 0;
    // An interface without a readable address ends the scan.
    if (net->ReadIfaceAddress(name, value, sizeof(value)) != PLAT_NET_OK) return 0;
    if (std::strcmp(value, address) != 0) continue;
    CopyText(nameOut, 64, name);
    uint32_t mtu = 0;
    int32_t rc = net->ReadIfaceMtu(name, &mtu);
    if (rc == PLAT_NET_MISSING) {
      mtu = 0;
    } else if (rc != PLAT_NET_OK) {
      return 0;
    }
    if (mtu == NET_IFACE_MTU) return 1;
    return net->WriteIfaceMtu(name, NET_IFACE_MTU) == PLAT_NET_OK ? 1 : 0;
  }
  return 0;
}

int32_t NotifyDhcpConfig(const char* address, const char* adapter) {
  uint32_t value = 0;
  if (!PlatParseIpv4(address, &value)) return 0;
  // Always this mask, whatever the configuration holds.
  return PlatNet()->ApplyIfaceAddress(adapter, value, 0xFFFFFF00u) == PLAT_NET_OK ? 1 : 0;
}

int32_t WriteInterfaceIp(const char* address, const char* mask) {
  if (gHostIfaceName[0] == '\0') return 0;
  PlatNetApi* net = PlatNet();
  if (net->OpenIfaceForWrite(gHostIfaceName) != PLAT_NET_OK) return 0;
  net->WriteIfaceAddress(gHostIfaceName, address, mask);
  return NotifyDhcpConfig(address, gHostIfaceName);
}

int32_t GetLocalIpList(char (*list)[NET_ADDR_TEXT], uint32_t* count) {
  std::vector<uint32_t> addresses;
  PlatNet()->HostAddresses(&addresses);  // a failed look-up leaves the list empty
  uint32_t n = 0;
  for (uint32_t address : addresses) {
    if (n == NET_MAX_LOCAL_IPS) break;
    if (PlatIsLoopback(address)) continue;  // the host-name look-up never names it
    char text[16];
    PlatFormatIpv4(address, text);
    CopyText(list[n], NET_ADDR_TEXT, text);
    ++n;
  }
  *count = n;
  return 1;
}

int32_t AddStaticArpEntries(const uint8_t* mac, uint32_t board) {
  uint32_t boardHost = ntohl(board);
  PlatNetApi* net = PlatNet();
  // The first request has room for one adapter, as the system's own list
  // call takes a first guess and says how much it needs.
  uint32_t room = 1;
  PlatAdapter* list = new (std::nothrow) PlatAdapter[room];
  if (list == nullptr) {
    std::printf("Error allocating memory needed to call GetAdaptersinfo\n");
    return 1;
  }
  uint32_t count = room;
  if (net->GetAdapters(list, &count) == PLAT_NET_OVERFLOW) {
    delete[] list;
    room = count;
    list = new (std::nothrow) PlatAdapter[room];
    if (list == nullptr) {
      std::printf("Error allocating memory needed to call GetAdaptersinfo\n");
      return 1;
    }
  }
  count = room;
  int32_t rc = net->GetAdapters(list, &count);
  if (rc == PLAT_NET_OK) {
    for (uint32_t i = 0; i < count && i < room; ++i) {
      if (list[i].type == PLAT_IF_ETHERNET && !PlatIsLoopback(boardHost))
        net->AddStaticNeighbour(list[i].index, mac, boardHost);
      PrintAdapter(list[i]);
    }
  } else {
    std::printf("GetAdaptersInfo failed with error: %d\n", static_cast<int>(rc));
  }
  std::fflush(stdout);
  delete[] list;
  return 0;
}

void EnterBoardArp(const char* host, const char* board) {
  uint32_t boardAddr = 0;
  bool boardOk = PlatParseIpv4(board, &boardAddr);
  if (boardOk && PlatIsLoopback(boardAddr)) {
    LogTrace("arp -s skipped: the board is on loopback\n");
  } else if (boardOk && PlatParseIpv4(host, nullptr) && IsMacText(gBoardMacText)) {
    PlatNet()->RunArpProgram(board, gBoardMacText, host);  // outcome not looked at
  } else {
    LogTrace("arp -s skipped: address texts not well-formed\n");
  }
  if (boardOk) AddStaticArpEntries(gBoardMac, htonl(boardAddr));
}

int32_t PrepareHostNetwork(const char* host, const char* board) {
  // A board on loopback is reached without any interface: no MTU, address
  // or interface of the host is touched for it.
  if (IsLoopbackText(board)) {
    LogTrace("board %s on loopback: host network left as it is\n", board);
    return 1;
  }
  // A host address on loopback is current on every machine and sits on no
  // configured interface: nothing to fix, and never an address to write.
  if (IsLoopbackText(host)) return 1;
  if (FixInterfaceMtu(gHostIfaceName, host) == 1) return 1;
  char list[NET_MAX_LOCAL_IPS][NET_ADDR_TEXT];
  uint32_t count = 0;
  GetLocalIpList(list, &count);
  // Current but not configured (DHCP): found here, its MTU left alone.
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(list[i], host) == 0) return 1;
  if (count != 1) return 0;
  CopyText(gFormerIpText, sizeof(gFormerIpText), list[0]);
  FixInterfaceMtu(gHostIfaceName, gFormerIpText);  // finds and remembers its interface
  return WriteInterfaceIp(host, "255.255.255.0") == 1 ? 1 : 0;
}

int32_t CheckHostNetwork(NetLink* link) {
  char host[NET_ADDR_TEXT];
  char board[NET_ADDR_TEXT];
  CopyText(host, sizeof(host), gLocalIPAddr);
  CopyText(board, sizeof(board), gBoardIPAddr);
  UpdateMACAddr(board);
  if (PrepareHostNetwork(host, board) != 1) return 0;
  return ConnectTCPIP(link, host, board) == 1 ? 1 : 0;
}
