// Shared fixture pieces of the board-protocol tests: captured trace lines and
// message boxes, a scratch Prnlog folder, pinned clocks, and a clean link.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/trace.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "support/scratch_kit.h"

struct Captured {
  std::vector<std::string> lines;
  std::vector<std::string> boxes;
  // The trace sink gets lines without their line ends.
  bool HasLine(std::string text) const {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

inline void CaptureLine(const char* line, void* ctx) {
  static_cast<Captured*>(ctx)->lines.emplace_back(line);
}
inline void CaptureBox(const char* title, const char* text, void* ctx) {
  static_cast<Captured*>(ctx)->boxes.emplace_back(std::string(title) + ": " + text);
}

inline PlatTime MakeTime(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  PlatTime t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

inline void ResetLinkForTest(NetLink* link) {
  link->AwaitCode = 0;
  link->ReplyOK = 0;
  link->ReplyFail = 0;
  link->PrintStopFlag = 0;
  link->PrintEndFlag = 0;
  link->SwathSeq = 1;
  link->JobId = 0;
}

// Traces, boxes and the Prnlog folder of one test, released at its end.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTraceSink(&CaptureLine, &cap_);
    PlatSetMessageSink(&CaptureBox, &cap_);
    prnlog_ = std::make_unique<KvPrnlogDir>("kvprint-proto");
    ASSERT_FALSE(prnlog_->dir().empty());
    dir_ = prnlog_->dir();
    ResetLinkForTest(&gNetLink);
    std::memset(&UI_CurSetting, 0, sizeof UI_CurSetting);
    std::memset(gNetCmdSlot.cmd.Bytes, 0, 64);
    gNetCmdSlot.status = NET_COMMAND_IDLE;
  }
  void TearDown() override {
    PlatSetFixedTime(nullptr, nullptr);
    SetTraceSink(nullptr, nullptr);
    PlatSetMessageSink(nullptr, nullptr);
    prnlog_.reset();
  }
  Captured cap_;
  std::string dir_;

 private:
  std::unique_ptr<KvPrnlogDir> prnlog_;
};
