// Choice of the USB device layer, and the Linux layer: no board driver runs
// here, so the class lists no device and nothing opens.
#include "platform/usbdev.h"

#include <atomic>

namespace {

thread_local uint32_t tLastError = 0;

class LinuxUsb final : public PlatUsbApi {
 public:
  bool ListDevices(PlatUsbDeviceList* out) override {
    out->paths.clear();
    return true;
  }
  int32_t Open(const char* /*path*/) override {
    tLastError = PLAT_USB_ERR_GONE;
    return PLAT_USB_INVALID;
  }
  void Close(int32_t /*handle*/) override {}
  bool Control(int32_t /*handle*/, uint32_t /*code*/, uint32_t /*arg*/, uint8_t* /*out*/,
               uint32_t /*outBytes*/, uint32_t* delivered) override {
    if (delivered != nullptr) *delivered = 0;
    tLastError = PLAT_USB_ERR_HANDLE;
    return false;
  }
  uint32_t LastError() override { return tLastError; }
};

LinuxUsb gLinuxUsb;
std::atomic<PlatUsbApi*> gUsbOverride{nullptr};

}  // namespace

PlatUsbApi* PlatUsb() {
  PlatUsbApi* usb = gUsbOverride.load(std::memory_order_acquire);
  return usb != nullptr ? usb : &gLinuxUsb;
}

void PlatSetUsb(PlatUsbApi* usb) { gUsbOverride.store(usb, std::memory_order_release); }
