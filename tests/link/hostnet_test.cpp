// Host network preparation on the in-memory network layer: which interface
// is fixed, when the PC's one address is rewritten, the board MAC table,
// the ARP entries and the adapter report.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/scratch_kit.h"
#include "testkit.h"

namespace {

constexpr const char* kHost = "192.168.10.5";
// A board on the host's network: the preparation runs for it, without the
// connect, which would leave loopback.
constexpr const char* kBoard = "192.168.10.100";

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
    UpdateIPAddr("127.0.0.1");  // CheckHostNetwork's connect stays on loopback
  }
  int32_t Prepare() { return PrepareHostNetwork(kHost, kBoard); }
  bool Connected() { return board_->WaitForLine("connect 1", 500); }

  PlatNetFake net_;  // outlives the rig, which hands the network layer back
  KvLinkRig rig_;
  KvBoard* board_ = nullptr;
};

TEST_F(HostNetTest, MissingMtuIsWritten) {
  net_.AddIface("eth0", kHost).hasMtu = false;
  EXPECT_EQ(Prepare(), 1);
  EXPECT_EQ(net_.Log(), (std::vector<std::string>{"mtu eth0 1500"}));
  EXPECT_STREQ(gHostIfaceName, "eth0");
}

TEST_F(HostNetTest, MtuOf1500IsLeftAloneOtherMtuIsFixed) {
  net_.AddIface("eth0", kHost, 1500);
  EXPECT_EQ(Prepare(), 1);
  EXPECT_TRUE(net_.Log().empty());

  net_.ifaces[0].mtu = 9000;
  EXPECT_EQ(Prepare(), 1);
  EXPECT_EQ(net_.Log(), (std::vector<std::string>{"mtu eth0 1500"}));
}

// Whatever the host looks like, a board on loopback asks nothing of it: no
// MTU, no address, no ARP entry; the connect follows.
TEST_F(HostNetTest, BoardOnLoopbackLeavesTheHostAlone) {
  struct Case {
    const char* host;
    const char* what;
  } cases[] = {
      {kHost, "host address on an interface with MTU 9000"},
      {"10.0.0.5", "host address absent, the PC has one address"},
      {"127.0.0.1", "host address on loopback"},
  };
  net_.AddIface("eth0", kHost, 9000);
  net_.hostAddresses = {0xC0A80A05u};
  net_.AddAdapter("eth0", PLAT_IF_ETHERNET, 2, kHost);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* board : {"127.0.0.1", "127.3.4.5"}) {
      EXPECT_EQ(PrepareHostNetwork(c.host, board), 1) << board;
      testing::internal::CaptureStdout();
      EnterBoardArp(c.host, board);
      std::string report = testing::internal::GetCapturedStdout();
      EXPECT_NE(report.find("\tAdapter Name: \teth0\n"), std::string::npos) << report;
    }
    UpdateLocalIPAddr(c.host);
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckHostNetwork(pLink), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Connected());
    close(pLink->socket.exchange(-1));
    EXPECT_TRUE(net_.Log().empty()) << net_.Log().front();
    EXPECT_EQ(net_.ifaces[0].mtu, 9000u);
    EXPECT_EQ(net_.ifaces[0].address, kHost);
  }
  // The same host with a board on its network: the MTU is fixed.
  EXPECT_EQ(Prepare(), 1);
  EXPECT_EQ(net_.Log(), (std::vector<std::string>{"mtu eth0 1500"}));
}

TEST_F(HostNetTest, DhcpAddressIsFoundByTheHostLookupOnly) {
  net_.AddIface("eth0", "0.0.0.0", 1400);  // configured by DHCP
  net_.hostAddresses = {0x0A000001u, 0xC0A80A05u};
  EXPECT_EQ(Prepare(), 1);
  EXPECT_TRUE(net_.Log().empty());  // the MTU is not touched
}

TEST_F(HostNetTest, InterfaceWithoutAddressEndsTheScan) {
  net_.AddIface("tap0", "").hasAddress = false;
  net_.AddIface("eth0", kHost, 9000);
  net_.hostAddresses = {0xC0A80A05u};
  EXPECT_EQ(FixInterfaceMtu(gHostIfaceName, kHost), 0);
  EXPECT_EQ(Prepare(), 1);  // the look-up decides
  EXPECT_TRUE(net_.Log().empty());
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

// The fake lists loopback beside the one address, as Linux does; the
// host-name look-up that the count stands for never names it.
TEST_F(HostNetTest, OneAddressBesideLoopbackIsRewrittenToTheHostAddress) {
  net_.AddIface("eth1", "10.0.0.9", 1500);
  net_.AddIface("eth0", "10.0.0.7", 1400);
  net_.hostAddresses = {0x0A000007u};
  std::vector<uint32_t> listed;
  ASSERT_TRUE(net_.HostAddresses(&listed));
  ASSERT_EQ(listed, (std::vector<uint32_t>{0x7F000001u, 0x0A000007u}));
  char list[NET_MAX_LOCAL_IPS][NET_ADDR_TEXT];
  uint32_t count = 0;
  EXPECT_EQ(GetLocalIpList(list, &count), 1);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(list[0], "10.0.0.7");

  EXPECT_EQ(Prepare(), 1);
  EXPECT_STREQ(gFormerIpText, "10.0.0.7");
  EXPECT_STREQ(gHostIfaceName, "eth0");
  EXPECT_EQ(net_.Log(), (std::vector<std::string>{
                            "mtu eth0 1500",
                            "write eth0 192.168.10.5 255.255.255.0",
                            "apply eth0 192.168.10.5 255.255.255.0",
                        }));
}

TEST_F(HostNetTest, RewriteRefusedLeavesTheHostNotReady) {
  net_.AddIface("eth0", "10.0.0.7");
  net_.hostAddresses = {0x0A000007u};
  net_.applyResult = PLAT_NET_NO_CLIENT;
  EXPECT_EQ(Prepare(), 0);
  // The configuration was written all the same, as the registry would keep it.
  EXPECT_EQ(net_.ifaces[0].address, kHost);
  net_.ifaces[0].address = "10.0.0.7";
  net_.ifaces[0].writable = false;
  EXPECT_EQ(Prepare(), 0);
  // A loopback host address is current, though the look-up never names it,
  // and it is never put on the interface.
  net_.ifaces[0].writable = true;
  const size_t before = net_.Log().size();
  EXPECT_EQ(PrepareHostNetwork("127.0.0.1", kBoard), 1);
  EXPECT_EQ(net_.Log().size(), before);
  EXPECT_EQ(net_.ifaces[0].address, "10.0.0.7");
}

TEST_F(HostNetTest, NoOrTwoAddressesLeaveEverythingAlone) {
  net_.AddIface("eth0", "10.0.0.7");
  // Loopback alone, or beside two addresses.
  for (auto addresses : {std::vector<uint32_t>{}, std::vector<uint32_t>{0x0A000007u, 0x0A000008u}}) {
    net_.hostAddresses = addresses;
    EXPECT_EQ(Prepare(), 0);
  }
  net_.lookupFails = true;
  EXPECT_EQ(Prepare(), 0);
  EXPECT_TRUE(net_.Log().empty());
}

TEST_F(HostNetTest, HostNotReadyMeansNoConnect) {
  net_.AddIface("eth0", "10.0.0.7");
  net_.hostAddresses = {0x0A000007u, 0x0A000008u};
  UpdateIPAddr(kBoard);
  EXPECT_EQ(CheckHostNetwork(pLink), 0);
  EXPECT_TRUE(net_.Log().empty());  // not even the ARP steps
  EXPECT_EQ(pLink->socket.load(), -1);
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

  EXPECT_EQ(PrepareHostNetwork("10.0.1.32", kBoard), 0);  // the 33rd
  EXPECT_EQ(PrepareHostNetwork("10.0.1.31", kBoard), 1);  // the 32nd
}

TEST(HostNetText, IpTextToInt) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // A text that is no dotted quad, or has a leading zero, names no address.
  const Case cases[] = {{"127.0.0.1", 0x7F000001u},     {"192.168.0.100", 0xC0A80064u},
                        {"255.255.255.255", 0xFFFFFFFFu}, {"0.0.0.0", 0u},
                        {"10.1.2", 0u},                   {"", 0u},
                        {"192.168.0.0100", 0u},           {"192.168.0.0", 0xC0A80000u}};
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

TEST(HostNetArp, ArpProgramOnlyWithWellFormedTextsAndNeverForLoopback) {
  PlatNetFake net;
  net.AddAdapter("eth0", PLAT_IF_ETHERNET, 2, "192.168.0.10");
  PlatSetNet(&net);
  UpdateMACAddr("192.168.0.101");
  testing::internal::CaptureStdout();
  EnterBoardArp("192.168.0.5", "192.168.0.101");
  EnterBoardArp("192.168.0.5;reboot", "192.168.0.101");
  EnterBoardArp("192.168.0.5", "192.168.0.101 -i eth0");
  EnterBoardArp("127.0.0.1", "127.0.0.1");
  EnterBoardArp("192.168.0.5", "127.0.0.101");
  testing::internal::GetCapturedStdout();
  PlatSetNet(nullptr);
  EXPECT_EQ(net.Log(), (std::vector<std::string>{
                           "arp 192.168.0.101 00-0a-35-00-01-21 192.168.0.5",
                           "neigh 2 00-0a-35-00-01-21 192.168.0.101",
                           // The bad host text: no program run, the entry all the same.
                           "neigh 2 00-0a-35-00-01-21 192.168.0.101",
                       }));
}

// The arp program is the system's own, not the first of that name in $PATH.
TEST(HostNetArp, SystemProgramsComeBeforePath) {
  std::string name;
  for (const char* dir : {"/usr/sbin", "/sbin"}) {
    for (const char* candidate : {"arp", "ip", "ldconfig"}) {
      if (access((std::string(dir) + "/" + candidate).c_str(), X_OK) == 0) {
        name = candidate;
        break;
      }
    }
    if (!name.empty()) break;
  }
  ASSERT_FALSE(name.empty()) << "no program in /usr/sbin or /sbin to look for";
  KvScratchDir decoys("kvpath");
  ASSERT_FALSE(decoys.path().empty());
  const std::string decoy = decoys / name;
  FILE* f = std::fopen(decoy.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("#!/bin/sh\nexit 0\n", f);
  std::fclose(f);
  chmod(decoy.c_str(), 0755);
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  std::string found, decoyOnly;
  bool ok, decoyFound;
  {
    KvScopedEnv path("PATH", (decoys.path() + ":" + saved).c_str());
    ok = PlatFindSystemProgram(name.c_str(), &found);
    decoyFound = PlatFindSystemProgram("kv-no-such-program", &decoyOnly);
  }
  ASSERT_TRUE(ok);
  EXPECT_TRUE(found.rfind("/usr/sbin/", 0) == 0 || found.rfind("/sbin/", 0) == 0) << found;
  EXPECT_FALSE(decoyFound);
}

}  // namespace
