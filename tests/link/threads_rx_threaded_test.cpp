// The Rx thread on its own over a socket pair: a receive that fails once the
// board has stopped the job ends the link instead of rebuilding it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "api/api.h"
#include "link/link_internal.h"
#include "platform/platform.h"

namespace {

struct RxEndCase {
  const char* name;
  uint32_t abort;
};
void PrintTo(const RxEndCase& c, std::ostream* os) { *os << c.name; }

class RxThreadTest : public ::testing::TestWithParam<RxEndCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    ResetLinkState(&gNetLink);
    ResetJobFlags(&gNetLink);
    gNetLink.RxEnable = 1;
    gNetLink.RxEnded = 0;
    gLinkClosing = 0;
    gNetLink.socket = sv_[0];
  }
  void TearDown() override {
    gNetLink.socket = -1;
    gNetLink.PrintStopFlag = 0;
    gNetLink.PrintEndFlag = 0;
    gNetLink.RxEnable = 0;
    gAbortFlag = 0;
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
  }
  int sv_[2] = {-1, -1};
};

TEST_P(RxThreadTest, ReceiveErrorAfterTheBoardStopEndsTheLink) {
  std::thread rx([] { Qz_RxThread(&gNetLink); });
  // The flags change while the thread is inside its receive, past its own test.
  while (gRxInReceive.load() == 0 && gNetLink.RxEnded.load() == 0) PlatSleepMs(1);
  gAbortFlag = GetParam().abort;
  gNetLink.PrintStopFlag = 1;
  close(sv_[1]);  // the board's side goes away: the receive fails
  sv_[1] = -1;
  rx.join();
  EXPECT_EQ(gNetLink.RxEnded.load(), 1u);
  EXPECT_EQ(gNetLink.PrintEndFlag.load(), 1u);
  EXPECT_EQ(gLinkReconnecting.load(), 0u);  // no rebuild was started
}

INSTANTIATE_TEST_SUITE_P(Flags, RxThreadTest,
                         ::testing::Values(RxEndCase{"StopOnly", 0}, RxEndCase{"StopAndAbort", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
