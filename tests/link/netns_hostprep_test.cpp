// The host preparation on real interfaces, inside a network namespace of the
// test's own (unshare -rn): a veth pair with MTU 9000 on both ends, a
// configured address on one end and a leased one (finite lifetime, as DHCP
// gives) on the other. A board on loopback leaves both alone, a leased host
// address keeps its MTU, and a configured one on the board's network still
// gets 1500. Nothing here touches the machine's own network.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/netns_kit.h"
#include "support/process_kit.h"
#include "testkit.h"

namespace {

constexpr const char* kChildEnv = "KVPRINT_NETNS_HOSTPREP_CHILD";
constexpr uint32_t kChildDeadlineMs = 120000;

using proc::LinkUp;
using proc::NetnsId;

uint32_t Mtu(const char* name) {
  uint32_t mtu = 0;
  return PlatLinuxNet()->ReadIfaceMtu(name, &mtu) == PLAT_NET_OK ? mtu : 0;
}

std::string ArpTable() {
  std::ifstream in("/proc/net/arp");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NetnsHostPrep, LoopbackBoardAndLeasedAddressKeepTheMtu) {
  // CI machines have namespaces: there this test must fail, not skip.
  KV_RUN_NETNS_CHILD("NetnsHostPrepChild.*", kChildEnv, kChildDeadlineMs);
}

class NetnsHostPrepChildTest : public ::testing::Test {
 public:
  void TestBody() override;
};

// Registered only inside the namespace the test above makes.
const bool kChildRegistered = proc::RegisterNetnsChild<NetnsHostPrepChildTest>(
    kChildEnv, "NetnsHostPrepChild", "VethPair", __FILE__, __LINE__);

void NetnsHostPrepChildTest::TestBody() {
  const char* parent = std::getenv(kChildEnv);
  ASSERT_NE(NetnsId(), parent);  // never on the machine's own network
  ASSERT_TRUE(LinkUp("lo"));
  proc::Output veth =
      proc::Capture({"ip", "link", "add", "kv0", "type", "veth", "peer", "name", "kv1"}, {}, 10000);
  ASSERT_EQ(veth.status, 0) << veth.text;
  // The end first in the scan gets only a leased address, the one behind it
  // a configured one: a scan that stopped at the first would hide the MTU
  // fix on the second.
  const bool kv0First = if_nametoindex("kv0") < if_nametoindex("kv1");
  const std::string leased = kv0First ? "kv0" : "kv1";
  const std::string fixed = kv0First ? "kv1" : "kv0";
  for (const std::vector<std::string>& cmd : std::vector<std::vector<std::string>>{
           {"ip", "link", "set", "kv0", "mtu", "9000", "up"},
           {"ip", "link", "set", "kv1", "mtu", "9000", "up"},
           {"ip", "addr", "add", "10.8.0.1/24", "dev", leased, "valid_lft", "300",
            "preferred_lft", "300"},
           {"ip", "addr", "add", "10.7.0.1/24", "dev", fixed}}) {
    proc::Output ip = proc::Capture(cmd, {}, 10000);
    ASSERT_EQ(ip.status, 0) << cmd[1] << " " << cmd[2] << " " << cmd[3] << ": " << ip.text;
  }
  const char* first = leased.c_str();
  const char* second = fixed.c_str();
  PlatNetApi* net = PlatLinuxNet();
  PlatSetNet(nullptr);
  ASSERT_EQ(net->IfaceCount(), 2);
  char name[64] = "";
  ASSERT_TRUE(net->IfaceName(0, name, sizeof(name)));
  ASSERT_STREQ(name, first);
  char value[64];
  ASSERT_EQ(net->ReadIfaceAddress(first, value, sizeof(value)), PLAT_NET_OK);
  EXPECT_STREQ(value, "0.0.0.0");  // leased: not part of the configuration
  ASSERT_EQ(net->ReadIfaceAddress(second, value, sizeof(value)), PLAT_NET_OK);
  EXPECT_STREQ(value, "10.7.0.1");
  ASSERT_EQ(Mtu(first), 9000u);
  ASSERT_EQ(Mtu(second), 9000u);

  // A whole connect to a board on 127.0.0.1 with the configured address as
  // the host address: nothing of the host changes.
  PlatSetTimeScale(1000);
  KvResetLink(pLink);
  UpdateLocalIPAddr("10.7.0.1");
  UpdateIPAddr("127.0.0.1");
  std::string error;
  std::unique_ptr<KvBoard> board = KvStartBoard({}, "", &error);
  ASSERT_NE(board, nullptr) << error;
  testing::internal::CaptureStdout();
  EXPECT_EQ(CheckHostNetwork(pLink), 1);
  const std::string report = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(board->WaitForLine("connect 1", 2000));
  CloseConnection(pLink->socket.exchange(-1));
  board->Stop();
  EXPECT_EQ(Mtu(first), 9000u);
  EXPECT_EQ(Mtu(second), 9000u);
  std::vector<uint32_t> addresses;
  ASSERT_TRUE(net->HostAddresses(&addresses));
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), 0x0A070001u), addresses.end());
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), 0x0A080001u), addresses.end());
  EXPECT_EQ(ArpTable().find("00:0a:35"), std::string::npos) << ArpTable();
  // The adapter report tells the leased interface from the configured one.
  const size_t at1 = report.find("\tAdapter Name: \t" + leased + "\n");
  const size_t at2 = report.find("\tAdapter Name: \t" + fixed + "\n");
  ASSERT_NE(at1, std::string::npos) << report;
  ASSERT_NE(at2, std::string::npos) << report;
  ASSERT_LT(at1, at2) << report;
  EXPECT_NE(report.substr(at1, at2 - at1).find("DHCP Enabled: Yes"), std::string::npos) << report;
  EXPECT_NE(report.substr(at2).find("DHCP Enabled: No"), std::string::npos) << report;

  // The leased address as the host address, the board on its network: the
  // host-name look-up finds it and its MTU is not touched.
  gHostIfaceName[0] = '\0';
  EXPECT_EQ(PrepareHostNetwork("10.8.0.1", "10.8.0.200"), 1);
  EXPECT_EQ(Mtu(first), 9000u);
  EXPECT_STREQ(gHostIfaceName, "");

  // The configured address with the board on its network: the scan passes
  // the leased end and fixes the other, as it should.
  EXPECT_EQ(PrepareHostNetwork("10.7.0.1", "10.7.0.200"), 1);
  EXPECT_STREQ(gHostIfaceName, second);
  EXPECT_EQ(Mtu(second), 1500u);
  EXPECT_EQ(Mtu(first), 9000u);
  PlatSetTimeScale(1);
}

}  // namespace
