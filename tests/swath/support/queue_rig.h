// Test rig for the swath queue and the swath builder: three slot buffers in
// place of the job buffer block, the link flags clear, fast library time,
// and a stand-in for the Tx thread that takes every ready slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "api/api.h"
#include "link/link.h"
#include "pass/pass.h"
#include "platform/platform.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

namespace swathtest {

// The slot buffers are filled with this after a reset so that bytes the
// builder leaves unwritten show up.
constexpr uint8_t STALE_BYTE = 0xEE;

struct QueueRig {
  std::vector<uint8_t> buf[3];

  explicit QueueRig(uint32_t slotBytes = 4096) {
    PlatSetTimeScale(1000);
    SwathDataSize = slotBytes;
    for (int i = 0; i < 3; ++i) {
      buf[i].assign(slotBytes, STALE_BYTE);
      gSwathQueue[i].ownbuf = buf[i].data();
    }
    ResetSwathState();
    ResetLinkState(&gNetLink);
    ResetJobFlags(&gNetLink);
  }
  ~QueueRig() {
    for (SwathSlot& s : gSwathQueue) s.ownbuf = nullptr;
    SwathDataSize = 0;
    gNetLink.pAbortFlag = nullptr;
    gNetLink.pPauseFlag = nullptr;
    QFlush.store(0);
    PlatSetTimeScale(1);
  }
  // Leaves old values in every slot field, as a slot's previous use would.
  void DirtySlotFields() {
    for (SwathSlot& s : gSwathQueue) {
      s.Pstart = s.Pend = s.NextHeadPos = 0xDEAD;
      s.dir = R_TO_L;
      s.SwathMode = 0xBEEF;
      for (uint16_t& h : s.Hold) h = 0x5A5A;
      s.HoldCode = 0x77;
      s.data = nullptr;
    }
  }
  void StaleBuffers() {
    for (auto& b : buf) std::memset(b.data(), STALE_BYTE, b.size());
  }
  static int SlotIndex(const SwathSlot* s) { return static_cast<int>(s - gSwathQueue); }
};

// What the board would have received of one swath.
struct SentSwath {
  int slot;
  uint32_t Len, Pstart, Pend, NextHeadPos;
  uint16_t STEP, SwathMode, HoldCode, shiftdot;
  uint8_t dir;
  uint16_t Hold[16];
  bool dataIsOwnBuf;
  std::vector<uint8_t> data;
};

// Stands in for the Tx thread: takes each ready slot at QHead, records it
// and frees it. `onSent` (optional) runs on the consumer thread after each
// swath is recorded. Read `sent` only after Stop().
class FakeTx {
 public:
  std::vector<SentSwath> sent;
  std::function<void(const SentSwath&)> onSent;

  void Start() {
    stop_.store(false);
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  ~FakeTx() { Stop(); }

 private:
  void Run() {
    while (!stop_.load()) {
      SwathSlot* s = GetReadySwath();
      if (s == nullptr) {
        PlatSleepMs(0);
        continue;
      }
      SentSwath r{};
      r.slot = QueueRig::SlotIndex(s);
      r.Len = s->Len;
      r.Pstart = s->Pstart;
      r.Pend = s->Pend;
      r.NextHeadPos = s->NextHeadPos;
      r.STEP = s->STEP;
      r.SwathMode = s->SwathMode;
      r.HoldCode = s->HoldCode;
      r.shiftdot = s->shiftdot;
      r.dir = s->dir;
      std::memcpy(r.Hold, s->Hold, sizeof r.Hold);
      r.dataIsOwnBuf = s->data == s->ownbuf;
      if (s->Len != 0) r.data.assign(s->data, s->data + s->Len);
      sent.push_back(std::move(r));
      if (onSent) onSent(sent.back());
      FreeSwath(s);
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// EndPrint's flush, then the job end's release of the last swath and the
// wait for the queue to drain.
inline void EndJob() {
  QFlush.store(1);
  if (SwathSlot* held = GetHeldSwath()) {
    held->NextHeadPos = 0;
    SetSwathReady(held);
    ReleaseHeldSwath();
  }
  WaitAllSwathFinish(pLink);
}

// A 4-pass job at 360 x 720 dpi advancing 90 lines a pass (STEP 2689 with
// the calibration 4800), printing one way, no hold-fire positions.
inline void SetUpBuilderJob() {
  gPassInfo = PassInfo{};
  gPassInfo.PassNum = 4;
  gPassInfo.dots = 90;
  gPassInfo.Dpi = 720;
  gPassInfo.softendots = 90;
  UI_CurSetting = UISetupPara{};
  UI_CurSetting.vertch3 = 4800;
  gJobProp = JobProp{};
  gJobProp.XDPI = 360;
  gIntake.SrcXDPI = 360;
  ResetPassState();
  ResetSwathBuild();
}

inline void ClearBuilderJob(const PassInfo& savedInfo) {
  gPassInfo = savedInfo;
  UI_CurSetting = UISetupPara{};
  gJobProp = JobProp{};
  ResetIntakeState();
  ResetPassState();
  ResetSwathBuild();
}

// Swath building needs job control's slot wait and head getters; on a tree
// where those are still placeholders the builder tests cannot run.
inline bool JobControlReady() {
  if (GetYHeadCount() != 1 || GetNozzleYDPI() != 360) return false;
  SwathSlot* s = WaitEmptySwath(pLink);
  InitSwathQueue();
  return s != nullptr;
}

}  // namespace swathtest
