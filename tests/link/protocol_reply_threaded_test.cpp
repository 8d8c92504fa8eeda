// The RIP's thread reads UI_CurSetting as soon as the job create counts as
// answered; the Rx thread's read-back must be complete by then.
#include <thread>

#include "protocol_test_support.h"

namespace {

TEST_F(ProtocolTest, JobCreateAnsweredOnlyAfterReadBack) {
  std::array<uint8_t, 248> reply{};
  reply[0] = NET_CMD_JOB_CREATE;
  reply[1] = 1;  // newer layout
  for (int i = 16; i < 248; ++i) reply[i] = uint8_t(i);
  reply[84] = 0xF4;  // version 500
  reply[85] = 0x01;
  reply[120] = 4;
  reply[158] = 0xA0;  // alignment tables too
  for (int round = 0; round < 200; ++round) {
    std::memset(&UI_CurSetting, 0, sizeof UI_CurSetting);
    gNetLink.ReplyOK = 0;
    gNetLink.AwaitCode = NET_CMD_JOB_CREATE;
    UISetupPara seen{};
    std::thread waiter([&] {
      while (gNetLink.ReplyOK.load(std::memory_order_acquire) == 0) std::this_thread::yield();
      std::memcpy(&seen, &UI_CurSetting, sizeof seen);  // plain reads, as the planning does
    });
    DispatchBoardReply(reply.data(), uint32_t(reply.size()), &gNetLink);
    waiter.join();
    ASSERT_EQ(std::memcmp(&seen, &UI_CurSetting, sizeof seen), 0) << "round " << round;
    ASSERT_EQ(seen.VERSION, 500);
    ASSERT_EQ(seen.H2_x720_ralign[7], int8_t(reply[186 + 6 * 6 + 5]));
  }
}

}  // namespace
