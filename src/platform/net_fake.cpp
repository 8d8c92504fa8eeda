// The in-memory network layer for tests.
#include <cstdio>
#include <cstring>

#include "platform/net_fake.h"

// Answers the network layer's calls from plain fields that a test fills in, so reads return canned
// values and requests for change end up as text lines. Calls that take an interface name, apart
// from the apply, look it up through Find, and accepted changes go through Note into log_, which
// Log hands back as a copy. lock_ guards log_ alone, so the interface and adapter lists have to be
// set up before other threads use the object.
std::vector<std::string> PlatNetFake::Log() {
  std::lock_guard<std::mutex> hold(lock_);
  return log_;
}

void PlatNetFake::Note(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  log_.push_back(line);
}

FakeIface& PlatNetFake::AddIface(const std::string& name, const std::string& address,
                                 uint32_t mtu) {
  FakeIface iface;
  iface.name = name;
  iface.address = address;
  iface.mtu = mtu;
  ifaces.push_back(iface);
  // The reference points into the ifaces vector: a later AddIface may move the entries and leave
  // it dangling, so finish the tweaks before adding the next one.
  return ifaces.back();
}

void PlatNetFake::AddAdapter(const std::string& name, uint32_t type, uint32_t index,
                             const std::string& ip) {
  PlatAdapter a{};
  a.comboIndex = index;
  std::snprintf(a.name, sizeof(a.name), "%s", name.c_str());
  std::snprintf(a.description, sizeof(a.description), "%s adapter", name.c_str());
  a.addressLength = 6;
  // Only the low byte of index goes in, so indexes 1 and 257 give the same hardware address.
  const uint8_t hw[6] = {0x02, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(index)};
  std::memcpy(a.hwAddress, hw, 6);
  a.index = index;
  a.type = type;
  std::snprintf(a.ipAddress, sizeof(a.ipAddress), "%s", ip.c_str());
  std::snprintf(a.ipMask, sizeof(a.ipMask), "255.255.255.0");
  std::snprintf(a.gateway, sizeof(a.gateway), "0.0.0.0");
  adapters.push_back(a);
}

// With duplicate names the first entry wins. The pointer holds only until ifaces is next resized.
FakeIface* PlatNetFake::Find(const char* name) {
  for (auto& iface : ifaces)
    if (iface.name == name) return &iface;
  return nullptr;
}

int32_t PlatNetFake::IfaceCount() {
  return listFails ? -1 : static_cast<int32_t>(ifaces.size());
}

bool PlatNetFake::IfaceName(int32_t index, char* out, size_t cap) {
  if (index < 0 || static_cast<size_t>(index) >= ifaces.size()) return false;
  // The size must stay below cap to leave room for the NUL: "eth0" needs a cap of 5.
  if (ifaces[index].name.size() >= cap) return false;
  std::snprintf(out, cap, "%s", ifaces[index].name.c_str());
  return true;
}

int32_t PlatNetFake::ReadIfaceAddress(const char* name, char* out, size_t cap) {
  FakeIface* iface = Find(name);
  // Refusal is tested before a missing value, and that before the length; out is left untouched in
  // all three cases.
  if (iface == nullptr || iface->denied) return PLAT_NET_DENIED;
  if (!iface->hasAddress) return PLAT_NET_MISSING;
  if (iface->address.size() >= cap) return PLAT_NET_TOO_LONG;
  std::snprintf(out, cap, "%s", iface->address.c_str());
  return PLAT_NET_OK;
}

int32_t PlatNetFake::ReadIfaceMtu(const char* name, uint32_t* mtu) {
  FakeIface* iface = Find(name);
  if (iface == nullptr || iface->denied) return PLAT_NET_DENIED;
  if (!iface->hasMtu) return PLAT_NET_MISSING;
  *mtu = iface->mtu;
  return PLAT_NET_OK;
}

int32_t PlatNetFake::WriteIfaceMtu(const char* name, uint32_t mtu) {
  FakeIface* iface = Find(name);
  if (iface == nullptr || iface->denied || !iface->writable) return PLAT_NET_DENIED;
  // An interface set up without an MTU gains one here, so the next ReadIfaceMtu finds it.
  iface->hasMtu = true;
  iface->mtu = mtu;
  Note("mtu " + iface->name + " " + std::to_string(mtu));
  return PLAT_NET_OK;
}

int32_t PlatNetFake::OpenIfaceForWrite(const char* name) {
  FakeIface* iface = Find(name);
  if (iface == nullptr || iface->denied || !iface->writable) return PLAT_NET_DENIED;
  return PLAT_NET_OK;
}

int32_t PlatNetFake::WriteIfaceAddress(const char* name, const char* address, const char* mask) {
  FakeIface* iface = Find(name);
  if (iface == nullptr) return PLAT_NET_DENIED;
  iface->hasAddress = true;
  iface->address = address;
  iface->mask = mask;
  Note("write " + iface->name + " " + address + " " + mask);
  return PLAT_NET_OK;
}

// Logs the request even when applyResult is a failure, and leaves ifaces and hostAddresses as they
// were; a test that wants the new address seen must set it itself.
int32_t PlatNetFake::ApplyIfaceAddress(const char* name, uint32_t address, uint32_t mask) {
  char a[16], m[16];
  PlatFormatIpv4(address, a);
  PlatFormatIpv4(mask, m);
  Note(std::string("apply ") + name + " " + a + " " + m);
  return applyResult;
}

bool PlatNetFake::HostAddresses(std::vector<uint32_t>* out) {
  // Cleared before the failure test, so a failed lookup also leaves out empty.
  out->clear();
  if (lookupFails) return false;
  bool hasLoopback = false;
  for (uint32_t a : hostAddresses) hasLoopback = hasLoopback || PlatIsLoopback(a);
  if (listLoopback && !hasLoopback) out->push_back(0x7F000001u);
  out->insert(out->end(), hostAddresses.begin(), hostAddresses.end());
  return true;
}

int32_t PlatNetFake::GetAdapters(PlatAdapter* list, uint32_t* count) {
  ++adapterRequests;
  // On entry *count is the room in list. With 3 adapters and room for 2, nothing is copied and
  // *count becomes 3; a second call with that room succeeds, and adapterRequests then stands 2
  // higher.
  if (adapters.size() > *count) {
    *count = static_cast<uint32_t>(adapters.size());
    return PLAT_NET_OVERFLOW;
  }
  for (size_t i = 0; i < adapters.size(); ++i) list[i] = adapters[i];
  *count = static_cast<uint32_t>(adapters.size());
  return PLAT_NET_OK;
}

int32_t PlatNetFake::AddStaticNeighbour(uint32_t ifIndex, const uint8_t mac[6], uint32_t address) {
  // Six hex pairs, five dashes and the NUL fill the 18 bytes exactly.
  char a[16], m[18];
  PlatFormatIpv4(address, a);
  std::snprintf(m, sizeof(m), "%02x-%02x-%02x-%02x-%02x-%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  Note("neigh " + std::to_string(ifIndex) + " " + m + " " + a);
  return PLAT_NET_OK;
}

// The line is logged whatever arpResult says, even -1.
int32_t PlatNetFake::RunArpProgram(const char* board, const char* mac, const char* host) {
  Note(std::string("arp ") + board + " " + mac + " " + host);
  return arpResult;
}
