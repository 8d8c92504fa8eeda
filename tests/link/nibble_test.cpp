// Nibble run-length coder: the code of each worked example, the decode back,
// the round trip over many inputs, and a decoder that keeps to its bounds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "link/link_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& in) {
  Bytes out((3 * in.size() + 1) / 2 + 2, 0xEE);  // the worst case, exactly
  uint32_t n = NibbleEncode(in.data(), out.data(), uint32_t(in.size()));
  EXPECT_LE(n, out.size());
  out.resize(n);
  return out;
}

// -> the whole bytes decoded; *out holds them.
uint32_t Decode(const Bytes& code, Bytes* out, uint32_t capacity = 256) {
  out->assign(capacity, 0xEE);
  testing::internal::CaptureStdout();
  uint32_t n = NibbleDecode(code.data(), uint32_t(code.size()), out->data(), capacity);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "decode end !!!\n\r");
  return n;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Example {
  const char* name;
  Bytes input;
  Bytes code;
  uint32_t decoded;  // whole bytes the decoder returns
};
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

class NibbleExamples : public ::testing::TestWithParam<Example> {};

TEST_P(NibbleExamples, EncodeGivesTheCodeAndDecodeGivesTheInputBack) {
  const Example& e = GetParam();
  EXPECT_EQ(Encode(e.input), e.code);
  Bytes out;
  EXPECT_EQ(Decode(e.code, &out), e.decoded);
  // Whatever was decoded is the input; dropped trailing zeros read as zero.
  for (uint32_t i = 0; i < e.decoded; ++i) EXPECT_EQ(out[i], e.input[i]) << "byte " << i;
  for (uint32_t i = e.decoded; i < e.input.size(); ++i) EXPECT_EQ(e.input[i] & 0xF0, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, NibbleExamples,
    ::testing::Values(
        // 1, 2, 0 x4, 3, 0: codes 1, 2, (0,3), 3; the last zero is not restored.
        Example{"mixed", {0x21, 0x00, 0x00, 0x03}, {0x21, 0x30, 0x03, 0x00}, 3},
        // 80 zeros: five full runs, then two zero bytes.
        Example{"forty_zero_bytes", Zeros(40), {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0x00, 0x00}, 40},
        // 14 zeros, 5, 0: codes (0,13), 5.
        Example{"run_then_symbol", Cat(Zeros(7), {0x05}), {0xD0, 0x05, 0x00}, 7},
        // 17 zeros, 5: codes (0,15), (0,0), 5.
        Example{"run_of_seventeen", Cat(Zeros(8), {0x50}), {0xF0, 0x00, 0x05, 0x00}, 9},
        Example{"empty", {}, {0x00, 0x00}, 0},
        // 15, 15 zeros, 1: the run is (0,14).
        Example{"run_of_fifteen", Cat(Cat({0x0F}, Zeros(7)), {0x01}), {0x0F, 0x1E, 0x00, 0x00}, 8},
        // Three nibbles per byte, the worst case.
        Example{"worst_case", {0x10, 0x10}, {0x00, 0x01, 0x10, 0x00, 0x00}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Nibble, WritesSetWholeBytesOrKeepTheLowNibble) {
  uint8_t b[3] = {0xAB, 0xCD, 0xEF};
  EXPECT_EQ(PutNibble(b, 0, 0x7), 1u);  // even: the byte becomes 0x07
  EXPECT_EQ(PutNibble(b, 3, 0x9), 1u);  // odd: high nibble, low kept
  EXPECT_EQ(b[0], 0x07);
  EXPECT_EQ(b[1], 0x9D);
  EXPECT_EQ(PutZeroRun(b, 1, 5), 2u);  // 0 at 1, 4 at 2
  EXPECT_EQ(b[0], 0x07);
  EXPECT_EQ(b[1], 0x04);
  EXPECT_EQ(PutZeroNibbles(b, 3, 2), 3u);  // positions 3, 4, 5
  EXPECT_EQ(b[1], 0x04);
  EXPECT_EQ(b[2], 0x00);
}

TEST(Nibble, EveryInputComesBackUpToItsTrailingZeros) {
  std::mt19937 rng(13);
  for (int round = 0; round < 400; ++round) {
    Bytes in(rng() % 300);
    // Mostly zero nibbles, in runs of every length.
    for (auto& b : in) {
      uint8_t lo = rng() % 4 == 0 ? uint8_t(rng() % 16) : 0;
      uint8_t hi = rng() % 4 == 0 ? uint8_t(rng() % 16) : 0;
      b = uint8_t(hi << 4 | lo);
    }
    Bytes code = Encode(in);
    Bytes out;
    uint32_t n = Decode(code, &out, uint32_t(in.size()) + 1);
    ASSERT_LE(n, in.size());
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], in[i]) << "round " << round;
    for (size_t i = n; i < in.size(); ++i) {
      // Past the decoded bytes only zeros were dropped (the high nibble of byte n may be the last one).
      if (i == n) ASSERT_EQ(in[i] & 0xF0, 0) << "round " << round;
      else ASSERT_EQ(in[i], 0) << "round " << round;
    }
  }
}

TEST(Nibble, DecodeStopsWhenTheOutputIsFull) {
  Bytes out;
  Bytes code = Encode(Zeros(40));  // 80 zero nibbles
  EXPECT_EQ(Decode(code, &out, 10), 10u);
  Bytes symbols = Encode(Bytes(12, 0x11));  // 24 symbols, no runs
  EXPECT_EQ(Decode(symbols, &out, 5), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(out[i], 0x11);
  EXPECT_EQ(Decode(symbols, &out, 0), 0u);
  // Under ASan the out-of-bounds write would show; here the guard bytes.
  Bytes guard(16, 0xEE);
  testing::internal::CaptureStdout();
  EXPECT_EQ(NibbleDecode(code.data(), uint32_t(code.size()), guard.data(), 3), 3u);
  testing::internal::GetCapturedStdout();
  for (size_t i = 3; i < guard.size(); ++i) EXPECT_EQ(guard[i], 0xEE);
}

TEST(Nibble, DecodeStopsAtTheEndOfACodeWithoutEndMark) {
  Bytes out;
  EXPECT_EQ(Decode({0x21, 0x43}, &out), 1u);  // 1, 2 decoded; 3, 4 lack the room for a test
  EXPECT_EQ(out[0], 0x21);
  EXPECT_EQ(Decode({0x00, 0x00, 0x0F}, &out), 0u);  // an end mark in the code's first nibbles
  EXPECT_EQ(Decode({0xF0}, &out), 0u);  // a run cut off
  EXPECT_EQ(Decode({}, &out), 0u);
}

}  // namespace
