// The one rule for IPv4 address texts that the library and kvctl share:
// four decimal parts 0..255, nothing around them, no leading zeros.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/net.h"

namespace {

TEST(PlatIpv4Text, OneRuleForEveryAddressText) {
  struct Case {
    const char* text;
    bool taken;
    uint32_t value;  // host order, a in the top byte
  };
  const Case cases[] = {
      {"192.168.0.100", true, 0xC0A80064u},
      {"127.0.0.1", true, 0x7F000001u},
      {"0.0.0.0", true, 0u},
      {"255.255.255.255", true, 0xFFFFFFFFu},
      {"10.0.0.10", true, 0x0A00000Au},  // a zero that is not leading
      {"010.0.0.1", false, 0},           // 10 to some readers, 8 to others
      {"10.0.0.01", false, 0},
      {"10.00.0.1", false, 0},
      {"10.0.0.256", false, 0},
      {"10.0.0", false, 0},
      {"10.0.0.1.2", false, 0},
      {"10.0.0.1 ", false, 0},
      {" 10.0.0.1", false, 0},
      {"10..0.1", false, 0},
      {"10.0.0.1x", false, 0},
      {"0x0A.0.0.1", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 0xDEADBEEFu;
    EXPECT_EQ(PlatParseIpv4(c.text, &value), c.taken) << '"' << c.text << '"';
    EXPECT_EQ(value, c.taken ? c.value : 0xDEADBEEFu) << '"' << c.text << '"';
  }
  EXPECT_FALSE(PlatParseIpv4(nullptr, nullptr));
  EXPECT_TRUE(PlatParseIpv4("1.2.3.4", nullptr));
}

TEST(PlatIpv4Text, FormattedTextsReadBack) {
  struct Case {
    uint32_t value;
    const char* text;
  };
  const Case cases[] = {{0xC0A80064u, "192.168.0.100"}, {0x0A00000Au, "10.0.0.10"},
                        {0u, "0.0.0.0"},                {0xFFFFFFFFu, "255.255.255.255"},
                        {0x01020304u, "1.2.3.4"}};
  for (const Case& c : cases) {
    char text[16];
    PlatFormatIpv4(c.value, text);
    EXPECT_STREQ(text, c.text);
    uint32_t back = 0;
    EXPECT_TRUE(PlatParseIpv4(text, &back)) << text;
    EXPECT_EQ(back, c.value) << text;
  }
}

}  // namespace
