// Linux network layer: the configured interfaces are the machine's real
// interfaces (loopback left out, as the system's interface configuration
// has no entry for it), read and changed through ioctl, getifaddrs and
// rtnetlink. No shell is started; the arp program runs from an argument
// vector.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/text.h"
#include "platform/net.h"

extern char** environ;

namespace {

// One ioctl socket per call keeps the layer free of shared state.
class IoctlSocket {
 public:
  IoctlSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~IoctlSocket() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool FillIfreq(ifreq* req, const char* name) {
  std::memset(req, 0, sizeof(*req));
  if (name == nullptr || std::strlen(name) >= sizeof(req->ifr_name)) return false;
  std::strcpy(req->ifr_name, name);
  return true;
}

int32_t ErrnoResult(int err) {
  return (err == EPERM || err == EACCES || err == ENODEV || err == ENXIO) ? PLAT_NET_DENIED
                                                                          : PLAT_NET_FAILED;
}

bool IsLoopbackIface(const char* name) {
  IoctlSocket s;
  ifreq req;
  if (s.fd() < 0 || !FillIfreq(&req, name)) return false;
  if (ioctl(s.fd(), SIOCGIFFLAGS, &req) != 0) return false;
  return (req.ifr_flags & IFF_LOOPBACK) != 0;
}

// All interfaces by index: (index, name).
std::vector<std::pair<uint32_t, std::string>> AllIfaces() {
  std::vector<std::pair<uint32_t, std::string>> out;
  struct if_nameindex* list = if_nameindex();
  if (list == nullptr) return out;
  for (struct if_nameindex* p = list; p->if_index != 0 && p->if_name != nullptr; ++p)
    out.emplace_back(p->if_index, p->if_name);
  if_freenameindex(list);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ConfiguredIfaces() {
  std::vector<std::string> out;
  for (auto& entry : AllIfaces())
    if (!IsLoopbackIface(entry.second.c_str())) out.push_back(entry.second);
  return out;
}

// First IPv4 address and mask of name (host order); false when it has none.
bool FirstIpv4(const char* name, uint32_t* address, uint32_t* mask) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
    if (std::strcmp(p->ifa_name, name) != 0) continue;
    *address = ntohl(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr);
    *mask = p->ifa_netmask != nullptr
                ? ntohl(reinterpret_cast<sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr)
                : 0;
    found = true;
    break;
  }
  freeifaddrs(list);
  return found;
}

// ---- rtnetlink ----

struct NlRequest {
  nlmsghdr hdr;
  char body[256];
};

void AddAttr(NlRequest* req, uint16_t type, const void* data, size_t len) {
  size_t at = NLMSG_ALIGN(req->hdr.nlmsg_len);
  rtattr* attr = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(req) + at);
  attr->rta_type = type;
  attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(len));
  std::memcpy(RTA_DATA(attr), data, len);
  req->hdr.nlmsg_len = static_cast<uint32_t>(at + RTA_ALIGN(attr->rta_len));
}

// Sends one request and waits for the kernel's acknowledgement -> 0 or an errno.
int NetlinkTalk(NlRequest* req) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return errno;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  req->hdr.nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  req->hdr.nlmsg_seq = 1;
  int err = 0;
  if (sendto(fd, req, req->hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) < 0) {
    err = errno;
  } else {
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0) {
      err = errno;
    } else {
      nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf);
      err = EPROTO;
      if (NLMSG_OK(h, static_cast<uint32_t>(n)) && h->nlmsg_type == NLMSG_ERROR) {
        err = -static_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
      }
    }
  }
  close(fd);
  return err;
}

// The kernel's "forever" for an address lifetime.
constexpr uint32_t kInfiniteLifetime = 0xFFFFFFFFu;

// One IPv4 address as the kernel lists it.
struct Ipv4Entry {
  uint32_t ifIndex;
  uint32_t address;  // host order
  bool dynamic;      // a finite lifetime: handed out by DHCP or the like
  uint32_t created;  // hundredths of a second since boot
};

// Every IPv4 address of the machine, in the kernel's order (interface index,
// then address) -> false when they cannot be read. Only the address dump
// carries lifetimes: an address whose valid lifetime is not infinite was
// assigned by the system for a lease, not configured.
bool DumpIpv4(std::vector<Ipv4Entry>* out) {
  out->clear();
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr hdr;
    ifaddrmsg msg;
  } req{};
  req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  req.hdr.nlmsg_type = RTM_GETADDR;
  req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.hdr.nlmsg_seq = 2;
  req.msg.ifa_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool ok = sendto(fd, &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                   sizeof(kernel)) >= 0;
  bool done = false;
  alignas(nlmsghdr) char buf[16384];
  while (ok && !done) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    uint32_t left = static_cast<uint32_t>(n);
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        ok = false;
        break;
      }
      if (h->nlmsg_type != RTM_NEWADDR) continue;
      const ifaddrmsg* msg = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
      if (msg->ifa_family != AF_INET) continue;
      Ipv4Entry e{msg->ifa_index, 0, false, 0};
      bool haveLocal = false, haveAddress = false;
      uint32_t local = 0, peer = 0;
      int attrLen = static_cast<int>(IFA_PAYLOAD(h));
      for (const rtattr* a = IFA_RTA(msg); RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen)) {
        if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= 4) {
          std::memcpy(&local, RTA_DATA(a), 4);
          haveLocal = true;
        } else if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 4) {
          std::memcpy(&peer, RTA_DATA(a), 4);
          haveAddress = true;
        } else if (a->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(a) >= sizeof(ifa_cacheinfo)) {
          ifa_cacheinfo info;
          std::memcpy(&info, RTA_DATA(a), sizeof(info));
          e.dynamic = info.ifa_valid != kInfiniteLifetime;
          e.created = info.cstamp;
        }
      }
      if (!haveLocal && !haveAddress) continue;
      e.address = ntohl(haveLocal ? local : peer);
      out->push_back(e);
    }
  }
  close(fd);
  if (!ok) out->clear();
  return ok;
}

// What the system's configuration holds as the address of interface index:
// its first address with an unlimited lifetime. An interface whose IPv4
// addresses all came with a lease is configured for DHCP and holds
// 0.0.0.0, as such an interface's configuration does elsewhere. -> false
// when the interface has no IPv4 address at all.
bool ConfiguredIpv4(uint32_t ifIndex, uint32_t* address) {
  std::vector<Ipv4Entry> all;
  if (!DumpIpv4(&all)) return false;
  bool any = false;
  for (const Ipv4Entry& e : all) {
    if (e.ifIndex != ifIndex) continue;
    any = true;
    if (!e.dynamic) {
      *address = e.address;
      return true;
    }
  }
  if (any) *address = 0;
  return any;
}

int ChangeAddress(uint16_t type, uint16_t flags, uint32_t ifIndex, uint32_t address,
                  uint32_t mask) {
  NlRequest req{};
  req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  req.hdr.nlmsg_type = type;
  req.hdr.nlmsg_flags = flags;
  ifaddrmsg* msg = static_cast<ifaddrmsg*>(NLMSG_DATA(&req.hdr));
  msg->ifa_family = AF_INET;
  msg->ifa_prefixlen = static_cast<unsigned char>(__builtin_popcount(mask));
  msg->ifa_index = ifIndex;
  uint32_t net = htonl(address);
  AddAttr(&req, IFA_LOCAL, &net, 4);
  AddAttr(&req, IFA_ADDRESS, &net, 4);
  return NetlinkTalk(&req);
}

bool FindProgram(const char* name, std::string* path) {
  // The system's own folders first: a program of that name earlier in the
  // caller's $PATH must not be run with the board's addresses.
  std::string dirs = "/usr/sbin:/sbin";
  const char* env = std::getenv("PATH");
  dirs += ":";
  dirs += env != nullptr && *env != '\0' ? env : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return true;
    }
    start = end + 1;
  }
  return false;
}

class LinuxNet final : public PlatNetApi {
 public:
  int32_t IfaceCount() override {
    struct if_nameindex* probe = if_nameindex();
    if (probe == nullptr) return -1;
    if_freenameindex(probe);
    return static_cast<int32_t>(ConfiguredIfaces().size());
  }

  bool IfaceName(int32_t index, char* out, size_t cap) override {
    std::vector<std::string> names = ConfiguredIfaces();
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return false;
    if (names[index].size() >= cap) return false;
    CopyText(out, cap, names[index].c_str());
    return true;
  }

  int32_t ReadIfaceAddress(const char* name, char* out, size_t cap) override {
    uint32_t index = if_nametoindex(name);
    if (index == 0) return PLAT_NET_DENIED;
    uint32_t address = 0;
    if (!ConfiguredIpv4(index, &address)) return PLAT_NET_MISSING;
    char text[16];
    PlatFormatIpv4(address, text);
    if (std::strlen(text) >= cap) return PLAT_NET_TOO_LONG;
    CopyText(out, cap, text);
    return PLAT_NET_OK;
  }

  int32_t ReadIfaceMtu(const char* name, uint32_t* mtu) override {
    IoctlSocket s;
    ifreq req;
    if (s.fd() < 0 || !FillIfreq(&req, name)) return PLAT_NET_FAILED;
    if (ioctl(s.fd(), SIOCGIFMTU, &req) != 0) return ErrnoResult(errno);
    *mtu = static_cast<uint32_t>(req.ifr_mtu);
    return PLAT_NET_OK;
  }

  int32_t WriteIfaceMtu(const char* name, uint32_t mtu) override {
    if (IsLoopbackIface(name)) return PLAT_NET_DENIED;
    IoctlSocket s;
    ifreq req;
    if (s.fd() < 0 || !FillIfreq(&req, name)) return PLAT_NET_FAILED;
    req.ifr_mtu = static_cast<int>(mtu);
    if (ioctl(s.fd(), SIOCSIFMTU, &req) != 0) return ErrnoResult(errno);
    return PLAT_NET_OK;
  }

  int32_t OpenIfaceForWrite(const char* name) override {
    if (name == nullptr || if_nametoindex(name) == 0) return PLAT_NET_DENIED;
    return IsLoopbackIface(name) ? PLAT_NET_DENIED : PLAT_NET_OK;
  }

  int32_t WriteIfaceAddress(const char* name, const char* address, const char* mask) override {
    // Linux keeps no configured address apart from the live one; the values
    // are held here until the apply puts them on the interface.
    std::lock_guard<std::mutex> hold(lock_);
    configured_[name] = {address, mask};
    return PLAT_NET_OK;
  }

  int32_t ApplyIfaceAddress(const char* name, uint32_t address, uint32_t mask) override {
    uint32_t index = if_nametoindex(name);
    if (index == 0 || IsLoopbackIface(name) || PlatIsLoopback(address)) return PLAT_NET_DENIED;
    uint32_t old = 0, oldMask = 0;
    // The new address replaces every IPv4 address the interface had.
    for (int guard = 0; guard < 64 && FirstIpv4(name, &old, &oldMask); ++guard) {
      if (ChangeAddress(RTM_DELADDR, 0, index, old, oldMask) != 0) break;
    }
    int err = ChangeAddress(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, index, address, mask);
    return err == 0 ? PLAT_NET_OK : ErrnoResult(err);
  }

  bool HostAddresses(std::vector<uint32_t>* out) override {
    out->clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
      if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
      out->push_back(ntohl(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
    return true;
  }

  int32_t GetAdapters(PlatAdapter* list, uint32_t* count) override {
    auto ifaces = AllIfaces();
    if (ifaces.size() > *count) {
      *count = static_cast<uint32_t>(ifaces.size());
      return PLAT_NET_OVERFLOW;
    }
    IoctlSocket s;
    std::vector<Ipv4Entry> all;
    DumpIpv4(&all);  // for the lease report only: empty when it cannot be read
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    for (size_t i = 0; i < ifaces.size(); ++i) {
      PlatAdapter& a = list[i];
      std::memset(&a, 0, sizeof(a));
      a.comboIndex = ifaces[i].first;
      a.index = ifaces[i].first;
      CopyText(a.name, sizeof(a.name), ifaces[i].second.c_str());
      CopyText(a.description, sizeof(a.description), ifaces[i].second.c_str());
      a.type = PLAT_IF_OTHER;
      ifreq req;
      if (s.fd() >= 0 && FillIfreq(&req, a.name) && ioctl(s.fd(), SIOCGIFHWADDR, &req) == 0) {
        switch (req.ifr_hwaddr.sa_family) {
          case ARPHRD_ETHER: a.type = PLAT_IF_ETHERNET; a.addressLength = 6; break;
          case ARPHRD_LOOPBACK: a.type = PLAT_IF_LOOPBACK; break;
          case ARPHRD_PPP: a.type = PLAT_IF_PPP; break;
          case ARPHRD_IEEE802_TR: a.type = PLAT_IF_TOKENRING; a.addressLength = 6; break;
          case ARPHRD_FDDI: a.type = PLAT_IF_FDDI; a.addressLength = 6; break;
          case ARPHRD_SLIP: a.type = PLAT_IF_SLIP; break;
          default: break;
        }
        std::memcpy(a.hwAddress, req.ifr_hwaddr.sa_data, a.addressLength);
      }
      uint32_t address = 0, mask = 0;
      if (!FirstIpv4(a.name, &address, &mask)) address = mask = 0;
      PlatFormatIpv4(address, a.ipAddress);
      PlatFormatIpv4(mask, a.ipMask);
      CopyText(a.gateway, sizeof(a.gateway), "0.0.0.0");
      // An interface whose first address came with a lease reports as DHCP.
      for (const Ipv4Entry& e : all) {
        if (e.ifIndex != a.index) continue;
        if (e.dynamic) {
          a.dhcpEnabled = 1;
          const int64_t age = (int64_t(now.tv_sec) * 100 + now.tv_nsec / 10000000 - e.created) / 100;
          a.leaseObtained = int64_t(time(nullptr)) - (age > 0 ? age : 0);
        }
        break;
      }
    }
    *count = static_cast<uint32_t>(ifaces.size());
    return PLAT_NET_OK;
  }

  int32_t AddStaticNeighbour(uint32_t ifIndex, const uint8_t mac[6], uint32_t address) override {
    if (PlatIsLoopback(address)) return PLAT_NET_DENIED;
    NlRequest req{};
    req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    req.hdr.nlmsg_type = RTM_NEWNEIGH;
    req.hdr.nlmsg_flags = NLM_F_CREATE | NLM_F_REPLACE;
    ndmsg* msg = static_cast<ndmsg*>(NLMSG_DATA(&req.hdr));
    msg->ndm_family = AF_INET;
    msg->ndm_ifindex = static_cast<int>(ifIndex);
    msg->ndm_state = NUD_PERMANENT;
    uint32_t net = htonl(address);
    AddAttr(&req, NDA_DST, &net, 4);
    AddAttr(&req, NDA_LLADDR, mac, 6);
    int err = NetlinkTalk(&req);
    return err == 0 ? PLAT_NET_OK : ErrnoResult(err);
  }

  int32_t RunArpProgram(const char* board, const char* mac, const char* host) override {
    uint32_t target = 0;
    if (!PlatParseIpv4(board, &target) || PlatIsLoopback(target)) return -1;
    std::string path;
    if (!FindProgram("arp", &path)) return -1;
    char* argv[] = {const_cast<char*>("arp"), const_cast<char*>("-s"), const_cast<char*>(board),
                    const_cast<char*>(mac), const_cast<char*>(host), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program's own chatter would only clutter the adapter report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::pair<std::string, std::string>> configured_;
};

}  // namespace

bool PlatFindSystemProgram(const char* name, std::string* path) { return FindProgram(name, path); }

PlatNetApi* PlatLinuxNet() {
  static LinuxNet net;
  return &net;
}
