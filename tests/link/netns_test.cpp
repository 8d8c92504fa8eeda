// The Linux network layer for real, inside a network namespace of the
// test's own (unshare -rn): the test binary runs itself again in the
// namespace, where NetnsChild does the work. Nothing here touches the
// machine's own network.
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

constexpr const char* kChildEnv = "KVPRINT_NETNS_CHILD";
constexpr uint32_t kChildDeadlineMs = 120000;

using proc::LinkUp;
using proc::NetnsId;

TEST(Netns, LinuxLayerInsideOwnNamespace) {
  // CI machines have namespaces: there the real-interface run must not be skipped.
  KV_RUN_NETNS_CHILD("NetnsChild.*", kChildEnv, kChildDeadlineMs);
}

class NetnsChildTest : public ::testing::Test {
 public:
  void TestBody() override;
};

// Registered only inside the namespace the test above makes, so an ordinary
// run of the suite lists no test that has nothing to do there.
const bool kChildRegistered = proc::RegisterNetnsChild<NetnsChildTest>(
    kChildEnv, "NetnsChild", "RealInterfaceWork", __FILE__, __LINE__);

void NetnsChildTest::TestBody() {
  const char* parent = std::getenv(kChildEnv);
  // Never on the machine's own network.
  ASSERT_NE(NetnsId(), parent);
  PlatNetApi* net = PlatLinuxNet();
  ASSERT_TRUE(LinkUp("lo"));

  std::vector<uint32_t> addresses;
  ASSERT_TRUE(net->HostAddresses(&addresses));
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), 0x7F000001u), addresses.end());
  EXPECT_EQ(net->IfaceCount(), 0);  // loopback is no configured interface
  EXPECT_EQ(net->WriteIfaceMtu("lo", 1500), PLAT_NET_DENIED);
  const uint8_t mac[6] = {0x00, 0x0A, 0x35, 0x00, 0x01, 0x24};
  EXPECT_EQ(net->AddStaticNeighbour(1, mac, 0x7F000005u), PLAT_NET_DENIED);
  EXPECT_EQ(net->RunArpProgram("127.0.0.1", "00-0a-35-00-01-21", "127.0.0.1"), -1);

  // The whole preparation and connect on this layer, to a board on loopback.
  PlatSetTimeScale(1000);
  KvResetLink(pLink);
  PlatSetNet(nullptr);
  UpdateLocalIPAddr("127.0.0.1");
  UpdateIPAddr("127.0.0.1");
  std::string error;
  std::unique_ptr<KvBoard> board = KvStartBoard({}, "", &error);
  ASSERT_NE(board, nullptr) << error;
  EXPECT_EQ(CreateConnection(pLink), 1);
  EXPECT_TRUE(board->WaitForLine("connect 1", 2000));
  CloseConnection(pLink->socket.exchange(-1));
  board->Stop();

  // Real interfaces: a veth pair made by the ip program. Namespaces give
  // veth pairs, so a failure here must not leave the interface writes untested.
  proc::Output veth =
      proc::Capture({"ip", "link", "add", "kv0", "type", "veth", "peer", "name", "kv1"}, {}, 10000);
  ASSERT_EQ(veth.status, 0) << "veth pair: " << veth.text;
  ASSERT_TRUE(LinkUp("kv0"));
  ASSERT_TRUE(LinkUp("kv1"));
  EXPECT_EQ(net->IfaceCount(), 2);
  char value[64];
  EXPECT_EQ(net->ReadIfaceAddress("kv0", value, sizeof(value)), PLAT_NET_MISSING);
  EXPECT_EQ(net->ReadIfaceAddress("nope0", value, sizeof(value)), PLAT_NET_DENIED);
  EXPECT_EQ(net->ApplyIfaceAddress("kv0", 0x7F000009u, 0xFFFFFF00u), PLAT_NET_DENIED);
  ASSERT_EQ(net->ApplyIfaceAddress("kv0", 0x0A090001u, 0xFFFFFF00u), PLAT_NET_OK);
  ASSERT_EQ(net->ApplyIfaceAddress("kv1", 0x0A090101u, 0xFFFFFF00u), PLAT_NET_OK);
  ASSERT_EQ(net->ReadIfaceAddress("kv0", value, sizeof(value)), PLAT_NET_OK);
  EXPECT_STREQ(value, "10.9.0.1");
  // A second apply replaces the address rather than adding one.
  ASSERT_EQ(net->ApplyIfaceAddress("kv0", 0x0A090002u, 0xFFFFFF00u), PLAT_NET_OK);
  ASSERT_EQ(net->ReadIfaceAddress("kv0", value, sizeof(value)), PLAT_NET_OK);
  EXPECT_STREQ(value, "10.9.0.2");
  ASSERT_TRUE(net->HostAddresses(&addresses));
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 0x0A090001u), 0);

  // The MTU fix on the interface that carries the address.
  ASSERT_EQ(net->WriteIfaceMtu("kv0", 1400), PLAT_NET_OK);
  char name[64] = "";
  EXPECT_EQ(FixInterfaceMtu(name, "10.9.0.2"), 1);
  EXPECT_STREQ(name, "kv0");
  uint32_t mtu = 0;
  ASSERT_EQ(net->ReadIfaceMtu("kv0", &mtu), PLAT_NET_OK);
  EXPECT_EQ(mtu, 1500u);

  // The static entries land on the Ethernet-type adapters.
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddStaticArpEntries(mac, htonl(0x0A0900C8u)), 0);
  std::string report = testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("\tAdapter Name: \tkv0\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\tType: \tLookback\n"), std::string::npos) << report;
  std::ifstream arp("/proc/net/arp");
  std::stringstream table;
  table << arp.rdbuf();
  EXPECT_NE(table.str().find("10.9.0.200"), std::string::npos) << table.str();
  EXPECT_NE(table.str().find("00:0a:35:00:01:24"), std::string::npos) << table.str();
  PlatSetTimeScale(1);
}

}  // namespace
