// USB transport across threads: the Tx thread sends while the Rx thread
// receives, and the device is closed from a third thread; the busy bytes
// keep the close from pulling a handle out from under a running transfer.
#include <atomic>
#include <thread>

#include "usb_test_support.h"

namespace {

TEST_F(UsbTest, SendsAndReceivesRunSideBySideUntilTheDeviceCloses) {
  PlatSetTimeScale(100);
  fake_.loopback = true;
  fake_.readWaitMs = 20;
  Open();
  constexpr uint16_t kMessages = 200;
  std::atomic<bool> stop{false};
  std::vector<Bytes> got;
  std::thread rx([&] {
    while (!stop.load()) {
      int32_t r = 0;
      Bytes m = Receive(&r);
      if (!m.empty()) got.push_back(m);
      if (r != 1) PlatSleepMs(1);
    }
  });
  std::thread tx([&] {
    for (uint16_t i = 0; i < kMessages; ++i) {
      Bytes cmd = Counting(32, uint16_t(i * 64));
      ASSERT_EQ(UsbSendCommandBytes(cmd.data(), 64, 0), 1);
    }
  });
  tx.join();
  while (fake_.Queued() > 0) PlatSleepMs(1);
  PlatSleepMs(50);
  EXPECT_EQ(UsbCloseDevice(), 1);  // waits out a receive that is running
  EXPECT_EQ(gUsbRecvHandle.load(), PLAT_USB_INVALID);
  stop = true;
  rx.join();

  ASSERT_EQ(got.size(), kMessages);
  for (uint16_t i = 0; i < kMessages; ++i) {
    Bytes want = Counting(32, uint16_t(i * 64));
    want.resize(2 * USB_CMD_FRAG_WORDS);  // a looped-back command fragment is whole
    EXPECT_EQ(got[i], want) << "message " << i;
  }
  EXPECT_EQ(gUsbMsgSeq, 1 + kMessages);
  EXPECT_EQ(fake_.OpenHandles(), 0u);
}

}  // namespace
