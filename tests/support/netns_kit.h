// For tests that work inside a network namespace of their own: the test
// program runs itself again under unshare -rn, where a child test registered
// only there does the work on real interfaces. Header only, beside the
// process kit it builds on.
#pragma once

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/process_kit.h"

namespace proc {

// -> the id of this process's network namespace ("" when /proc cannot tell):
// the child compares it with its parent's, so it never works on the
// machine's own network.
inline std::string NetnsId() {
  struct stat st {};
  if (stat("/proc/self/ns/net", &st) != 0) return "";
  return std::to_string(st.st_ino);
}

// Sets interface name up -> whether it could.
inline bool LinkUp(const char* name) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq req{};
  std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &req) == 0;
  req.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &req) == 0;
  close(s);
  return ok;
}

// The parent's half: runs the one child test filter selects in a namespace
// of its own, with childEnv set to this namespace's id, and expects it to
// pass.
inline void ExpectNetnsChildPasses(const char* filter, const char* childEnv, uint32_t timeoutMs) {
  Output child = RunSelfInNetNamespace(filter, {std::string(childEnv) + "=" + NetnsId()}, timeoutMs);
  EXPECT_EQ(child.status, 0) << child.text;
  EXPECT_NE(child.text.find("[  PASSED  ] 1 test"), std::string::npos) << child.text;
}

// Registers suite.name, a test of class T, only inside the namespace (where
// childEnv is set), so an ordinary run of the suite lists no test that has
// nothing to do there -> whether it was registered.
template <class T>
bool RegisterNetnsChild(const char* childEnv, const char* suite, const char* name,
                        const char* file, int line) {
  if (std::getenv(childEnv) == nullptr) return false;
  ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                          []() -> ::testing::Test* { return new T; });
  return true;
}

}  // namespace proc
