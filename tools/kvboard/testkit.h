// Helpers for tests that run the library's link against the in-process
// substitute board: a clean link record, the board's port for the library,
// and a host network layer that needs no change of the machine.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/api.h"
#include "board.h"
#include "link/link_internal.h"
#include "platform/net_fake.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "swath/swath.h"
// The scratch folders shared with every test (benchmarks include this too).
#include "../../tests/support/scratch_kit.h"

// Resets the queue, the link record and the link-wide values as a job start
// does, with the job's abort and pause flags cleared and wired in; then,
// for tests only, forgets a socket a test left and selects TCP.
inline void KvResetLink(NetLink* link) {
  ResetSwathState();
  ResetLinkState(link);
  ResetJobFlags(link);
  LoadHeadProfile(&gHeadProfile, 0);
  link->socket.store(-1);
  gTransport = 1;
}

// Points the library's connects at port (the board's ephemeral port).
inline void KvUseBoardPort(uint16_t port) {
  setenv("KVPRINT_BOARD_PORT", std::to_string(port).c_str(), 1);
}

// A host whose address 127.0.0.1 is current: CheckHostNetwork goes straight
// to the connect, and every ARP step lands in the fake.
// A board on an ephemeral loopback port with these faults and settings
// (a settings description as the program's --settings takes), and the
// library pointed at it -> the running board, or null with *error.
inline std::unique_ptr<KvBoard> KvStartBoard(const BoardFaults& faults, const char* settings,
                                             std::string* error) {
  BoardOptions options;
  options.port = 0;
  options.faults = faults;
  if (!ParseBoardSettings(settings, &options.settings, error)) return nullptr;
  auto board = std::make_unique<KvBoard>(options);
  if (!board->Start(error)) return nullptr;
  KvUseBoardPort(board->Port());
  return board;
}

inline void KvLoopbackHost(PlatNetFake* net) {
  net->hostAddresses = {0x7F000001u};
  net->AddAdapter("eth0", PLAT_IF_ETHERNET, 2, "192.168.0.10");
  PlatSetNet(net);
  UpdateLocalIPAddr("127.0.0.1");
  UpdateIPAddr("127.0.0.1");
}

// One test's board and link: an in-process board on an ephemeral port that
// the library connects to; on destruction the link socket is closed, the
// board stopped and the network layer, port and clock given back.
class KvLinkRig {
 public:
  KvLinkRig() { options_.port = 0; }
  ~KvLinkRig() {
    int32_t fd = pLink->socket.exchange(-1);
    if (fd >= 0) close(fd);
    if (board_) board_->Stop();
    PlatSetNet(nullptr);
    unsetenv("KVPRINT_BOARD_PORT");
    PlatSetTimeScale(1);
  }
  // scale = library ms per real ms -> board started (false with *error).
  bool Start(uint32_t scale, std::string* error) {
    PlatSetTimeScale(scale);
    KvResetLink(pLink);
    board_ = std::make_unique<KvBoard>(options_);
    if (!board_->Start(error)) return false;
    KvUseBoardPort(board_->Port());
    return true;
  }
  BoardOptions& options() { return options_; }
  KvBoard* board() { return board_.get(); }

 private:
  BoardOptions options_;
  std::unique_ptr<KvBoard> board_;
};

// A job's surroundings in a test: a private c:\Prnlog folder, the library's
// clock at the given speed, and the operator's message boxes captured as
// "title: text". Everything is put back when it goes.
class KvTestScratch {
 public:
  KvTestScratch(const char* name, uint32_t scale) : prnlog_(name) {
    PlatSetTimeScale(scale);
    PlatSetMessageSink(&Box, this);
  }
  ~KvTestScratch() {
    PlatSetMessageSink(nullptr, nullptr);
    PlatSetTimeScale(1);
  }
  KvTestScratch(const KvTestScratch&) = delete;
  KvTestScratch& operator=(const KvTestScratch&) = delete;

  const std::string& dir() const { return prnlog_.dir(); }  // empty when it could not be made
  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> hold(lock_);
    return boxes_;
  }
  void ClearBoxes() {
    std::lock_guard<std::mutex> hold(lock_);
    boxes_.clear();
  }

 private:
  static void Box(const char* title, const char* text, void* ctx) {
    auto* self = static_cast<KvTestScratch*>(ctx);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->boxes_.push_back(std::string(title) + ": " + text);
  }
  KvPrnlogDir prnlog_;
  std::mutex lock_;
  std::vector<std::string> boxes_;
};
