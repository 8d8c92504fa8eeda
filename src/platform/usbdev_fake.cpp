// The in-memory USB device layer.
#include "platform/usbdev_fake.h"

#include <algorithm>

#include "platform/platform.h"

namespace {
// Kept per thread, so a failure on one thread doesn't replace the code another thread is about to
// read. A successful call leaves it alone, so the value only tells something right after a
// failure.
thread_local uint32_t tFakeError = 0;
}

void PlatUsbFake::SetReadPieces(const std::vector<uint32_t>& pieces) {
  // A new plan replaces whatever was left of the old one; it isn't appended.
  std::lock_guard<std::mutex> g(lock_);
  pieces_.assign(pieces.begin(), pieces.end());
}

void PlatUsbFake::Feed(const uint8_t* bytes, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  queue_.insert(queue_.end(), bytes, bytes + n);
}

std::vector<std::vector<uint8_t>> PlatUsbFake::Sent() {
  std::lock_guard<std::mutex> g(lock_);
  return sent_;
}

void PlatUsbFake::ClearSent() {
  std::lock_guard<std::mutex> g(lock_);
  sent_.clear();
}

size_t PlatUsbFake::Queued() {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size();
}

uint32_t PlatUsbFake::OpenHandles() {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<uint32_t>(open_.size());
}

uint32_t PlatUsbFake::Opens() {
  std::lock_guard<std::mutex> g(lock_);
  return opens_;
}

bool PlatUsbFake::ListDevices(PlatUsbDeviceList* out) {
  out->paths.clear();
  if (listFails) return Fail(PLAT_USB_ERR_FUNCTION);
  out->paths = paths;
  return true;
}

int32_t PlatUsbFake::Open(const char* path) {
  std::string p = path != nullptr ? path : "";
  bool listed = std::find(paths.begin(), paths.end(), p) != paths.end();
  bool refuse = std::find(refused.begin(), refused.end(), p) != refused.end();
  if (!listed || refuse) {
    Fail(PLAT_USB_ERR_GONE);
    return PLAT_USB_INVALID;
  }
  std::lock_guard<std::mutex> g(lock_);
  // Numbers count up and a closed one isn't handed out again, so a stale handle fails the check in
  // Control instead of reaching a later open.
  int32_t h = nextHandle_++;
  open_.push_back(h);
  ++opens_;
  return h;
}

void PlatUsbFake::Close(int32_t handle) {
  std::lock_guard<std::mutex> g(lock_);
  open_.erase(std::remove(open_.begin(), open_.end(), handle), open_.end());
}

bool PlatUsbFake::Control(int32_t handle, uint32_t code, uint32_t arg, uint8_t* out,
                          uint32_t outBytes, uint32_t* delivered) {
  // Cleared before any check, so a failed call and a receive that times out both report 0 bytes.
  if (delivered != nullptr) *delivered = 0;
  {
    // The lock covers the handle check alone. Send and Receive take the same non-recursive mutex,
    // so holding it across those calls would deadlock.
    std::lock_guard<std::mutex> g(lock_);
    if (std::find(open_.begin(), open_.end(), handle) == open_.end())
      return Fail(PLAT_USB_ERR_HANDLE);
  }
  if (code == PLAT_USB_IOCTL_SEND && arg == PLAT_USB_SEND_ARG) return Send(out, outBytes);
  if (code == PLAT_USB_IOCTL_RECV && arg == PLAT_USB_RECV_ARG && delivered != nullptr)
    return Receive(out, outBytes, delivered);
  return Fail(PLAT_USB_ERR_FUNCTION);
}

uint32_t PlatUsbFake::LastError() { return tFakeError; }

bool PlatUsbFake::Fail(uint32_t error) {
  tFakeError = error;
  return false;
}

bool PlatUsbFake::Send(const uint8_t* packet, uint32_t bytes) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // The count advances on the failing send too, so with failSendAt = 3 the third send fails and
    // the fourth goes through. The failed packet is not logged, looped back or shown to onSend.
    if (++sends_ == failSendAt) return Fail(PLAT_USB_ERR_GONE);
    sent_.emplace_back(packet, packet + bytes);
    if (loopback) queue_.insert(queue_.end(), packet, packet + bytes);
  }
  // Called after the lock is released, because a responder that calls Feed takes the same mutex.
  if (onSend) onSend(packet, bytes);
  return true;
}

bool PlatUsbFake::Receive(uint8_t* out, uint32_t room, uint32_t* delivered) {
  if (failReceives) return Fail(PLAT_USB_ERR_GONE);
  uint32_t start = PlatTickMs();
  for (;;) {
    {
      // Taken afresh on each pass and released before the sleep, so another thread can Feed while
      // this one waits.
      std::lock_guard<std::mutex> g(lock_);
      if (!queue_.empty()) {
        uint32_t n = room;
        if (!pieces_.empty()) {
          // A piece is used up only when bytes are queued, so an empty wait doesn't shift the
          // plan. With 10 bytes queued, room for 64 and pieces {4}, the first receive gives 4
          // bytes and the next gives 6.
          n = std::min(n, pieces_.front());
          pieces_.pop_front();
        }
        n = std::min<uint32_t>(n, static_cast<uint32_t>(queue_.size()));
        std::copy_n(queue_.begin(), n, out);
        queue_.erase(queue_.begin(), queue_.begin() + n);
        *delivered = n;
        return true;
      }
    }
    // Running out of time counts as success; *delivered is still the 0 that Control put there.
    if (PlatTickMs() - start >= readWaitMs) return true;
    PlatSleepMs(1);
  }
}
