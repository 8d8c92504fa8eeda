// Host network preparation on the in-memory network layer: which interface
// is fixed, when the PC's one address is rewritten, the board MAC table,
// the ARP entries and the adapter report.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "testkit.h"

namespace {

constexpr const char* kHost = "192.168.10.5";

class HostNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rig_.Start(1000, &error)) << error;
    board_ = rig_.board();
    PlatSetNet(&net_);
    gHostIfaceName[0] = '\0';
    gFormerIpText[0] = '\0';
    UpdateLocalIPAddr(kHost);
    UpdateIPAddr("127.0.0.1");  // the connect that follows stays on loopback
  }
  // The changes asked of the host, without the ARP steps of the connect.
  std::vector<std::string> Changes() {
    std::vector<std::string> out;
    for (auto& line : net_.Log())
      if (line.rfind("arp ", 0) != 0 && line.rfind("neigh ", 0) != 0) out.push_back(line);
    return out;
  }
  bool Connected() { return board_->WaitForLine("connect 1", 500); }

  PlatNetFake net_;  // outlives the rig, which hands the network layer back
  KvLinkRig rig_;
  KvBoard* board_ = nullptr;
};

TEST_F(HostNetTest, MissingMtuIsWrittenAndTheConnectFollows) {
  net_.AddIface("eth0", kHost).hasMtu = false;
  EXPECT_EQ(CheckHostNetwork(pLink), 1);
  EXPECT_EQ(Changes(), (std::vector<std::string>{"mtu eth0 1500"}));
  EXPECT_STREQ(gHostIfaceName, "eth0");
  EXPECT_TRUE(Connected());
}

TEST_F(HostNetTest, MtuOf1500IsLeftAloneOtherMtuIsFixed) {
  net_.AddIface("eth0", kHost, 1500);
  EXPECT_EQ(CheckHostNetwork(pLink), 1);
  EXPECT_TRUE(Changes().empty());

  net_.ifaces[0].mtu = 9000;
  close(pLink->socket.exchange(-1));
  EXPECT_EQ(CheckHostNetwork(pLink), 1);
  EXPECT_EQ(Changes(), (std::vector<std::string>{"mtu eth0 1500"}));
}

TEST_F(HostNetTest, DhcpAddressIsFoundByTheHostLookupOnly) {
  net_.AddIface("eth0", "0.0.0.0", 1400);  // configured by DHCP
  net_.hostAddresses = {0x0A000001u, 0xC0A80A05u};
  EXPECT_EQ(CheckHostNetwork(pLink), 1);
  EXPECT_TRUE(Changes().empty());  // the MTU is not touched
  EXPECT_TRUE(Connected());
}

TEST_F(HostNetTest, InterfaceWithoutAddressEndsTheScan) {
  net_.AddIface("tap0", "").hasAddress = false;
  net_.AddIface("eth0", kHost, 9000);
  net_.hostAddresses = {0xC0A80A05u};
  EXPECT_EQ(FixInterfaceMtu(gHostIfaceName, kHost), 0);
  EXPECT_EQ(CheckHostNetwork(pLink), 1);  // the look-up decides
  EXPECT_TRUE(Changes().empty());
  EXPECT_STREQ(gHostIfaceName, "");
}

TEST_F(HostNetTest, ScanFailuresEndWithZero) {
  net_.AddIface("eth0", kHost).denied = true;
  EXPECT_EQ(FixInterfaceMtu(gHostIfaceName, kHost), 0);
  net_.ifaces[0].denied = false;
  net_.ifaces[0].address = std::string(70, '1');  // longer than the value buffer
  EXPECT_EQ(FixInterfaceMtu(gHostIfaceName, kHost), 0);
  net_.listFails = true;
  EXPECT_EQ(FixInterfaceMtu(gHostIfaceName, kHost), 0);
}

TEST_F(HostNetTest, OneAddressIsRewrittenToTheHostAddress) {
  net_.AddIface("eth1", "10.0.0.9", 1500);
  net_.AddIface("eth0", "10.0.0.7", 1400);
  net_.hostAddresses = {0x0A000007u};
  EXPECT_EQ(CheckHostNetwork(pLink), 1);
  EXPECT_STREQ(gFormerIpText, "10.0.0.7");
  EXPECT_STREQ(gHostIfaceName, "eth0");
  EXPECT_EQ(Changes(), (std::vector<std::string>{
                           "mtu eth0 1500",
                           "write eth0 192.168.10.5 255.255.255.0",
                           "apply eth0 192.168.10.5 255.255.255.0",
                       }));
  EXPECT_TRUE(Connected());
}

TEST_F(HostNetTest, RewriteRefusedLeavesTheHostNotReady) {
  net_.AddIface("eth0", "10.0.0.7");
  net_.hostAddresses = {0x0A000007u};
  net_.applyResult = PLAT_NET_NO_CLIENT;
  EXPECT_EQ(CheckHostNetwork(pLink), 0);
  // The configuration was written all the same, as the registry would keep it.
  EXPECT_EQ(net_.ifaces[0].address, kHost);
  net_.ifaces[0].address = "10.0.0.7";
  net_.ifaces[0].writable = false;
  EXPECT_EQ(CheckHostNetwork(pLink), 0);
  EXPECT_EQ(board_->Connections(), 0u);
  EXPECT_EQ(pLink->socket.load(), -1);
}

TEST_F(HostNetTest, NoOrTwoAddressesLeaveEverythingAlone) {
  net_.AddIface("eth0", "10.0.0.7");
  for (auto addresses : {std::vector<uint32_t>{}, std::vector<uint32_t>{0x0A000007u, 0x0A000008u}}) {
    net_.hostAddresses = addresses;
    EXPECT_EQ(CheckHostNetwork(pLink), 0);
  }
  net_.lookupFails = true;
  EXPECT_EQ(CheckHostNetwork(pLink), 0);
  EXPECT_TRUE(net_.Log().empty());  // not even the ARP steps: no connect
  EXPECT_EQ(board_->Connections(), 0u);
}

TEST_F(HostNetTest, OnlyTheFirst32LocalAddressesCount) {
  for (uint32_t i = 0; i < 40; ++i) net_.hostAddresses.push_back(0x0A000100u + i);
  char list[NET_MAX_LOCAL_IPS][NET_ADDR_TEXT];
  uint32_t count = 0;
  EXPECT_EQ(GetLocalIpList(list, &count), 1);
  EXPECT_EQ(count, 32u);
  EXPECT_STREQ(list[0], "10.0.1.0");
  EXPECT_STREQ(list[31], "10.0.1.31");

  UpdateLocalIPAddr("10.0.1.32");  // the 33rd
  EXPECT_EQ(CheckHostNetwork(pLink), 0);
  UpdateLocalIPAddr("10.0.1.31");  // the 32nd
  EXPECT_EQ(CheckHostNetwork(pLink), 1);
}

TEST(HostNetText, IpTextToInt) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  const Case cases[] = {{"127.0.0.1", 0x7F000001u},     {"192.168.0.100", 0xC0A80064u},
                        {"255.255.255.255", 0xFFFFFFFFu}, {"0.0.0.0", 0u},
                        {"10.1.2", 0x0A010200u},          {"", 0u}};
  for (const Case& c : cases) EXPECT_EQ(IpTextToInt(c.text), c.value) << c.text;
  UpdateLocalIPAddr("10.0.0.5");
  EXPECT_EQ(GetLocalIpInt(), 0x0A000005u);
}

TEST(HostNetText, BoardMacByLastNumberModulo100) {
  struct Case {
    const char* board;
    const char* mac;
  };
  const Case cases[] = {
      {"192.168.0.100", "00-0a-35-00-01-20"}, {"192.168.0.105", "00-0a-35-00-01-25"},
      {"192.168.0.208", "00-0a-35-00-01-28"}, {"192.168.0.150", "00-0a-35-00-01-20"},
      {"192.168.0.9", "00-0a-35-00-01-20"},   {"127.0.0.1", "00-0a-35-00-01-21"},
  };
  for (const Case& c : cases) {
    UpdateMACAddr(c.board);
    EXPECT_STREQ(gBoardMacText, c.mac) << c.board;
    char bytes[18];
    std::snprintf(bytes, sizeof(bytes), "%02x-%02x-%02x-%02x-%02x-%02x", gBoardMac[0],
                  gBoardMac[1], gBoardMac[2], gBoardMac[3], gBoardMac[4], gBoardMac[5]);
    EXPECT_STREQ(bytes, c.mac) << c.board;
  }
}

TEST(HostNetArp, EntriesOnEthernetAdaptersAndTheReport) {
  PlatNetFake net;
  net.AddAdapter("lo", PLAT_IF_LOOPBACK, 1, "127.0.0.1");
  net.AddAdapter("eth0", PLAT_IF_ETHERNET, 2, "192.168.0.10");
  net.AddAdapter("ppp0", PLAT_IF_PPP, 3, "10.64.0.2");
  net.AddAdapter("wwan0", 71, 4, "10.65.0.2");
  net.AddAdapter("eth1", PLAT_IF_ETHERNET, 5, "192.168.1.10");
  net.adapters[1].dhcpEnabled = 1;
  std::snprintf(net.adapters[1].dhcpServer, 16, "192.168.0.1");
  PlatSetNet(&net);
  const uint8_t mac[6] = {0x00, 0x0A, 0x35, 0x00, 0x01, 0x24};
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddStaticArpEntries(mac, htonl(0xC0A80068u)), 0);
  std::string out = testing::internal::GetCapturedStdout();
  PlatSetNet(nullptr);

  EXPECT_EQ(net.Log(), (std::vector<std::string>{"neigh 2 00-0a-35-00-01-24 192.168.0.104",
                                                 "neigh 5 00-0a-35-00-01-24 192.168.0.104"}));
  EXPECT_EQ(net.adapterRequests, 2);  // too small a first block, then the list
  for (const char* text :
       {"\tComboIndex: \t2\n\tAdapter Name: \teth0\n\tAdapter Desc: \teth0 adapter\n"
        "\tAdapter Addr: \t02-00-00-00-00-02\n\tIndex: \t2\n\tType: \tEthernet\n"
        "\tIP Address: \t192.168.0.10\n\tIP Mask: \t255.255.255.0\n\tGateway: \t0.0.0.0\n"
        "\t***\n\tDHCP Enabled: Yes\n\t  DHCP Server: \t192.168.0.1\n\t  Lease Obtained: ",
        "\tType: \tLookback\n", "\tType: \tPPP\n", "\tType: \tUnknown type 71\n",
        "\tDHCP Enabled: No\n\tHave Wins: No\n\n"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text;
  }
}

TEST(HostNetArp, ArpProgramOnlyWithWellFormedTexts) {
  PlatNetFake net;
  PlatSetNet(&net);
  PlatSetTimeScale(1000);
  KvUseBoardPort(1);  // nothing listens: only the steps before the socket matter
  UpdateMACAddr("127.0.0.1");
  ConnectTCPIP(pLink, "127.0.0.1", "127.0.0.1");
  ConnectTCPIP(pLink, "127.0.0.1;reboot", "127.0.0.1");
  ConnectTCPIP(pLink, "127.0.0.1", "127.0.0.1 -i eth0");
  PlatSetNet(nullptr);
  PlatSetTimeScale(1);
  unsetenv("KVPRINT_BOARD_PORT");
  auto log = net.Log();
  int arps = 0;
  for (auto& line : log) arps += line.rfind("arp ", 0) == 0;
  EXPECT_EQ(arps, 1);
  EXPECT_EQ(log.front(), "arp 127.0.0.1 00-0a-35-00-01-21 127.0.0.1");
}

}  // namespace
