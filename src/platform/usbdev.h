// Platform USB device layer: what the USB transport asks of the system (the
// present devices of the USB device-interface class by path, open a path,
// the board driver's two control calls, close, the last error). One
// interface, a Linux implementation that finds no device (the board's driver
// exists only on the vendor's Windows PCs), and a fake for tests
// (platform/usbdev_fake.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t PLAT_USB_INVALID = -1;        // no handle
// Control codes of the board's driver: device type 0x22, functions 0x814
// (send, direct input) and 0x813 (receive, direct output).
constexpr uint32_t PLAT_USB_IOCTL_SEND = 0x222051;
constexpr uint32_t PLAT_USB_IOCTL_RECV = 0x22204E;
constexpr uint32_t PLAT_USB_SEND_ARG = 0;       // the 32-bit input word of a send
constexpr uint32_t PLAT_USB_RECV_ARG = 2;       // the 32-bit input word of a receive
// System error codes the layers report.
constexpr uint32_t PLAT_USB_ERR_FUNCTION = 1;   // unknown control code or argument
constexpr uint32_t PLAT_USB_ERR_HANDLE = 6;     // not an open handle
constexpr uint32_t PLAT_USB_ERR_GONE = 1167;    // the device is not connected

// The device list of one enumeration, released with it.
struct PlatUsbDeviceList {
  std::vector<std::string> paths;  // device interface paths, in enumeration order
};

class PlatUsbApi {
 public:
  virtual ~PlatUsbApi() = default;
  // out <- the present USB device interfaces -> false: they cannot be listed.
  virtual bool ListDevices(PlatUsbDeviceList* out) = 0;
  // path -> a handle opened for reading and writing, shared both ways,
  // existing device only; PLAT_USB_INVALID when it does not open.
  virtual int32_t Open(const char* path) = 0;
  virtual void Close(int32_t handle) = 0;  // handle from Open; others are ignored
  // handle, code, arg = the 32-bit input word, out = the output buffer of
  // outBytes (a send's packet, a receive's room) -> true done with
  // *delivered = bytes the driver delivered into out (receives); false
  // failed (LastError tells why).
  virtual bool Control(int32_t handle, uint32_t code, uint32_t arg, uint8_t* out,
                       uint32_t outBytes, uint32_t* delivered) = 0;
  virtual uint32_t LastError() = 0;  // -> the system error code of this thread's last failure
};

// -> the layer in force: the one set by PlatSetUsb, else the Linux layer.
PlatUsbApi* PlatUsb();
// usb = layer to use from now on (tests: a fake); null restores the Linux layer.
void PlatSetUsb(PlatUsbApi* usb);
