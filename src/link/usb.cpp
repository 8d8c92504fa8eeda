// The USB transport's device side: the two handles to the board's device,
// found by its vendor and product id in the device path, their close that
// waits for a running transfer, the reconnect and the small tools around it.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/common.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "platform/usbdev.h"

namespace {

constexpr uint32_t USB_CLOSE_WAITS = 31;
constexpr uint32_t USB_CLOSE_WAIT_MS = 500;
constexpr uint32_t USB_RECONNECT_TRIES = 11;
constexpr uint32_t USB_PATH_CHARS = 512;

// Product ids of the board models, selected by UpdateUSBDevAddr.
const char* const kUsbPidTable[8] = {"pid_0001", "pid_0002", "pid_0003", "pid_0004",
                                     "pid_0005", "pid_0006", "pid_0007", "pid_0008"};

void UpperCopy(char* out, uint32_t cap, const char* text) {
  uint32_t n = 0;
  for (; text[n] != '\0' && n + 1 < cap; ++n)
    out[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[n])));
  out[n] = '\0';
}

// The first interface of list that opens and names the board -> its handle.
int32_t OpenBoardInterface(const PlatUsbDeviceList* list, const char* pid, const char* vid) {
  char path[USB_PATH_CHARS];
  char upper[USB_PATH_CHARS];
  for (uint32_t i = 0; i < list->paths.size(); ++i) {
    int32_t h = UsbOpenPath(list, i, path, sizeof path);
    if (h == PLAT_USB_INVALID) continue;
    UpperCopy(upper, sizeof upper, path);
    if (std::strstr(upper, pid) != nullptr && std::strstr(upper, vid) != nullptr) return h;
    PlatUsb()->Close(h);  // another device: leave it as it was
  }
  return PLAT_USB_INVALID;
}

// Keeps a handle still open from an earlier open from leaking.
void StoreHandle(std::atomic<int32_t>* slot, int32_t h) {
  int32_t old = slot->exchange(h);
  if (old != PLAT_USB_INVALID && old != h) PlatUsb()->Close(old);
}

// busyA/busyB = the transfers that use the handle -> false: still running after the waits.
bool CloseAfterTransfers(std::atomic<int32_t>* handle, const std::atomic<uint8_t>& busyA,
                         const std::atomic<uint8_t>& busyB, const char* waitTrace) {
  if (handle->load() == PLAT_USB_INVALID) return true;
  uint32_t waits = 0;
  while (busyA.load() == 1 || busyB.load() == 1) {
    if (waits == USB_CLOSE_WAITS) return false;
    ++waits;
    LogTrace(waitTrace, int(waits));
    UsbTraceHandles();
    PlatSleepMs(USB_CLOSE_WAIT_MS);
  }
  LogTrace("CloseHandleIN\n");
  PlatUsb()->Close(handle->exchange(PLAT_USB_INVALID));
  return true;
}

}  // namespace

std::atomic<int32_t> gUsbSendHandle{PLAT_USB_INVALID};
std::atomic<int32_t> gUsbRecvHandle{PLAT_USB_INVALID};
uint16_t gUsbMsgSeq = 1;
const char* gUsbPidText = kUsbPidTable[0];
const char* const USB_VID_TEXT = "vid_5256";
std::atomic<uint8_t> gUsbCmdBusy{0}, gUsbDataBusy{0}, gUsbRecvBusy{0};

int32_t UsbOpenPath(const PlatUsbDeviceList* list, uint32_t index, char* path, uint32_t cap) {
  if (list == nullptr || index >= list->paths.size() || cap == 0) return PLAT_USB_INVALID;
  const std::string& p = list->paths[index];
  // A path that does not fit is not opened cut short: it would name another device.
  if (p.size() + 1 > cap) return PLAT_USB_INVALID;
  std::memcpy(path, p.c_str(), p.size() + 1);
  return PlatUsb()->Open(path);
}

int32_t Usb_OpenDevice() {
  LogTrace("USB PID:%s\n", gUsbPidText);
  PlatUsbDeviceList list;
  if (!PlatUsb()->ListDevices(&list)) {
    LogTrace("ERROR   -   SetupDiGetClassDevs()");
    return 0;
  }
  char pid[32];
  char vid[32];
  UpperCopy(pid, sizeof pid, gUsbPidText);
  UpperCopy(vid, sizeof vid, USB_VID_TEXT);

  int32_t send = OpenBoardInterface(&list, pid, vid);
  if (send == PLAT_USB_INVALID) LogTrace("ERR,usb device no exsit\n");
  StoreHandle(&gUsbSendHandle, send);
  int32_t recv = OpenBoardInterface(&list, pid, vid);
  if (recv == PLAT_USB_INVALID) LogTrace("ERR,usb device not exsit\n");
  StoreHandle(&gUsbRecvHandle, recv);

  if (send != PLAT_USB_INVALID && recv != PLAT_USB_INVALID) {
    UsbTraceHandles();
    return 1;
  }
  UsbCloseDevice();
  return 0;
}

int32_t UsbCloseDevice() {
  if (!CloseAfterTransfers(&gUsbSendHandle, gUsbCmdBusy, gUsbDataBusy, "ColstOutDeviceWait:%d\n"))
    return 0;
  if (!CloseAfterTransfers(&gUsbRecvHandle, gUsbRecvBusy, gUsbRecvBusy, "ColstInDeviceWait:%d\n"))
    return 0;
  return 1;
}

int32_t UsbReconnect() {
  LogTrace("usb start reconnect...\r\n");
  UsbCloseDevice();
  for (uint32_t k = 1; k <= USB_RECONNECT_TRIES; ++k) {
    if (Usb_OpenDevice() == 1) {
      LogTrace("connect ok\r\n");
      return 1;
    }
    if (k == USB_RECONNECT_TRIES) break;
    LogTrace("%dconnect fail(error code:%d),try agagin...\n", int(k), errno);
    PlatSleepMs(1000 + 500 * k);
  }
  LogTrace("XXXXconnect fail\r\n");
  return 0;
}

void UpdateUSBDevAddr(uint32_t index) {
  gUsbPidText = kUsbPidTable[index & 7];
  LogTrace("UpdateUSBDevAddr: %d %s\n", int(index), gUsbPidText);
}

int32_t UsbSelfTest() {
  LogTrace("Start.............\n");
  Usb_OpenDevice();
  uint8_t buffer[NET_RECV_BUF_SIZE];
  uint32_t count = 0;
  Find_New_Hdr(buffer, &count, sizeof buffer);
  UsbCloseDevice();
  LogTrace("\ndone........");
  return 1;
}

int32_t UsbTraceHandles() {
  LogTrace("\nUsb_OpenDevice OK In:%d Out:%d\n", int(gUsbRecvHandle.load()),
           int(gUsbSendHandle.load()));
  return 1;
}
