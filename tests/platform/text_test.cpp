#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/text.h"

// Each case copies into a guarded buffer: the bytes past cap must stay 'x'.
TEST(CopyText, CutsNulTerminatesAndNeverWritesPastCap) {
  struct Case {
    const char* text;
    size_t cap;
    const char* want;  // null: nothing written at all
  } const kCases[] = {
      {"192.168.1.10", 16, "192.168.1.10"},
      {"192.168.1.10", 13, "192.168.1.10"},  // exact fit with its NUL
      {"192.168.1.10", 12, "192.168.1.1"},
      {"NULL", 1, ""},
      {nullptr, 8, ""},
      {"abc", 0, nullptr},
  };
  for (const Case& c : kCases) {
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    CopyText(buf, c.cap, c.text);
    if (c.want == nullptr) {
      EXPECT_EQ(buf[0], 'x') << "cap " << c.cap;
    } else {
      EXPECT_STREQ(buf, c.want) << "cap " << c.cap;
    }
    for (size_t i = c.cap; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 'x') << "cap " << c.cap << " at " << i;
  }
}
