// A USB device layer in memory, for tests and fuzzing: the device paths the
// enumeration lists, a log of every packet sent, and a receive side that
// hands out queued bytes in pieces the test chooses. Sent packets can loop
// back to the receive side, or go to a responder that plays the board.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usbdev.h"

class PlatUsbFake final : public PlatUsbApi {
 public:
  // Set up by the test before the transport uses the layer.
  std::vector<std::string> paths;      // what the enumeration lists, in order
  bool listFails = false;              // ListDevices answers false
  std::vector<std::string> refused;    // paths that do not open
  bool loopback = false;               // every packet sent is also queued for reading
  uint32_t readWaitMs = 10;            // an empty receive waits this long, then delivers 0 bytes
  uint32_t failSendAt = 0;             // the nth send (from 1) fails; 0: none
  bool failReceives = false;           // every receive fails
  // Sees every packet sent (after it is logged, outside the lock); may Feed.
  std::function<void(const uint8_t* packet, uint32_t bytes)> onSend;

  // pieces = sizes of the next receives (each capped at the room offered);
  // once they are used up, every receive takes all it may.
  void SetReadPieces(const std::vector<uint32_t>& pieces);
  void Feed(const uint8_t* bytes, size_t n);  // queues bytes for the receive side
  std::vector<std::vector<uint8_t>> Sent();   // every packet sent, in order
  void ClearSent();
  size_t Queued();                            // bytes not yet received
  uint32_t OpenHandles();                     // handles open now
  uint32_t Opens();                           // successful opens so far

  bool ListDevices(PlatUsbDeviceList* out) override;
  int32_t Open(const char* path) override;
  void Close(int32_t handle) override;
  bool Control(int32_t handle, uint32_t code, uint32_t arg, uint8_t* out, uint32_t outBytes,
               uint32_t* delivered) override;
  uint32_t LastError() override;

 private:
  bool Send(const uint8_t* packet, uint32_t bytes);
  bool Receive(uint8_t* out, uint32_t room, uint32_t* delivered);
  bool Fail(uint32_t error);
  std::mutex lock_;
  std::vector<int32_t> open_;
  int32_t nextHandle_ = 100;
  uint32_t opens_ = 0;
  uint32_t sends_ = 0;
  std::vector<std::vector<uint8_t>> sent_;
  std::deque<uint8_t> queue_;
  std::deque<uint32_t> pieces_;
};
