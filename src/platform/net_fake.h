// A network layer in memory, for tests: interfaces, host addresses and
// adapters as the test sets them up, and a log of every change asked for.
// Nothing reaches the machine's network.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/net.h"

struct FakeIface {
  std::string name;
  bool hasAddress = true;    // false: no configured address value
  std::string address;       // configured address text
  std::string mask = "255.255.255.0";
  bool hasMtu = true;        // false: no MTU value
  uint32_t mtu = 1500;
  bool denied = false;       // reads and writes refused
  bool writable = true;      // false: configuration cannot be opened for writing
};

class PlatNetFake final : public PlatNetApi {
 public:
  // Set up by the test before use.
  std::vector<FakeIface> ifaces;
  bool listFails = false;               // IfaceCount answers -1
  std::vector<uint32_t> hostAddresses;  // host order
  // HostAddresses lists 127.0.0.1 first, as Linux lists loopback, unless
  // hostAddresses already holds a 127.0.0.0/8 address.
  bool listLoopback = true;
  bool lookupFails = false;
  std::vector<PlatAdapter> adapters;
  int32_t applyResult = PLAT_NET_OK;    // what ApplyIfaceAddress answers
  int32_t arpResult = 0;                // what RunArpProgram answers

  // Every change and program run, one line each, in order:
  // "mtu NAME N", "write NAME ADDR MASK", "apply NAME ADDR MASK",
  // "neigh INDEX MAC ADDR", "arp BOARD MAC HOST".
  std::vector<std::string> Log();
  int32_t adapterRequests = 0;          // GetAdapters calls

  // Adds an interface with a configured address and MTU; returns it for tweaks.
  FakeIface& AddIface(const std::string& name, const std::string& address, uint32_t mtu = 1500);
  // Adds an adapter of type (PLAT_IF_*) and index with the given address text.
  void AddAdapter(const std::string& name, uint32_t type, uint32_t index, const std::string& ip);

  int32_t IfaceCount() override;
  bool IfaceName(int32_t index, char* out, size_t cap) override;
  int32_t ReadIfaceAddress(const char* name, char* out, size_t cap) override;
  int32_t ReadIfaceMtu(const char* name, uint32_t* mtu) override;
  int32_t WriteIfaceMtu(const char* name, uint32_t mtu) override;
  int32_t OpenIfaceForWrite(const char* name) override;
  int32_t WriteIfaceAddress(const char* name, const char* address, const char* mask) override;
  int32_t ApplyIfaceAddress(const char* name, uint32_t address, uint32_t mask) override;
  bool HostAddresses(std::vector<uint32_t>* out) override;
  int32_t GetAdapters(PlatAdapter* list, uint32_t* count) override;
  int32_t AddStaticNeighbour(uint32_t ifIndex, const uint8_t mac[6], uint32_t address) override;
  int32_t RunArpProgram(const char* board, const char* mac, const char* host) override;

 private:
  FakeIface* Find(const char* name);
  void Note(const std::string& line);
  std::mutex lock_;
  std::vector<std::string> log_;
};
