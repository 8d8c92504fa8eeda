// For tests that work inside a network namespace of their own: the test
// program runs itself again under unshare -rn, where a child test registered
// only there does the work on real interfaces; or a shell script runs the
// tools of this build there, as the demo does. Header only, beside the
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
#include <vector>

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

// The start of every job script RunNetnsJob runs: loopback up, into $DIR,
// and `wait_board PID`, which waits until the board started in the
// background with its output in board.out listens, and ends the script with
// 98 (the board killed) should it not within 5 s.
inline constexpr char kNetnsJobPrelude[] = R"(
ip link set lo up || exit 97
cd "$DIR"
wait_board() {
  i=0
  until grep -q "listening on" board.out 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 500 ] && { kill $1; exit 98; }
    sleep 0.01
  done
}
)";

// Runs kNetnsJobPrelude + body by /bin/sh in a network namespace of its own
// with args as its arguments, its output in dir/job.out and dir/job.err.
// The script sees DIR, the tools of this build as KVBOARD, KVPRINT and
// KVCTL, a Prnlog folder inside dir, fast timings, English messages, and
// the NAME=VALUE items of env -> Run's result.
inline int RunNetnsJob(const std::string& body, const std::string& dir,
                       const std::vector<std::string>& args, const std::vector<std::string>& env,
                       uint32_t timeoutMs) {
  std::vector<std::string> argv = {"/usr/bin/unshare", "-rn", "/bin/sh", "-c",
                                   kNetnsJobPrelude + body, "job"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> all = {"DIR=" + dir,
                                  "KVBOARD=" + ToolPath("kvboard"),
                                  "KVPRINT=" + ToolPath("kvprint"),
                                  "KVCTL=" + ToolPath("kvctl"),
                                  "KVPRINT_PRNLOG_DIR=" + dir + "/Prnlog",
                                  "KVPRINT_TIME_SCALE=20",
                                  "KVPRINT_LOCALE=1033"};
  all.insert(all.end(), env.begin(), env.end());
  return Run(argv, all, dir + "/job.out", dir + "/job.err", timeoutMs);
}

}  // namespace proc

// The parent test's whole body: skipped inside the namespace itself, then
// KV_REQUIRE_NET_NAMESPACE, then the child test filter selects run in a
// namespace of its own (childEnv set there) and expected to pass.
#define KV_RUN_NETNS_CHILD(filter, childEnv, timeoutMs)                                   \
  do {                                                                                     \
    if (std::getenv(childEnv) != nullptr) GTEST_SKIP() << "inside the namespace already"; \
    KV_REQUIRE_NET_NAMESPACE();                                                            \
    proc::ExpectNetnsChildPasses(filter, childEnv, timeoutMs);                             \
  } while (0)
