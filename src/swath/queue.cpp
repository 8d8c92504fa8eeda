// The three-slot swath queue between the RIP's thread (the only producer)
// and the Tx thread (the only consumer). No lock: each side writes only its
// own index and its own slot states, and the orderings below carry every
// slot field across.
//
//   producer: fields -> state READY (release) -> QSendEnable (release)
//   consumer: state READY (acquire) -> fields read -> state FREE (release)
//             -> QHead moves (release)
//   producer: QHead (acquire) before it touches a slot again.
#include <cstring>

#include "platform/platform.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

SwathSlot gSwathQueue[3]{};
std::atomic<uint8_t> QHead{0};
std::atomic<uint8_t> QTail{0};
std::atomic<uint32_t> QSendEnable{0};
std::atomic<uint32_t> QFlush{0};

namespace {

constexpr uint8_t QUEUE_SLOTS = 3;
constexpr uint32_t QUEUE_DRAIN_POLL_MS = 1000;
constexpr uint32_t QUEUE_POLL_MS = 50;

uint8_t NextIndex(uint8_t i) { return static_cast<uint8_t>((i + 1) % QUEUE_SLOTS); }

// Slots handed out and not yet freed, from the producer's side.
uint8_t SlotsOut(uint8_t head, uint8_t tail) {
  return tail >= head ? static_cast<uint8_t>(tail - head)
                      : static_cast<uint8_t>(QUEUE_SLOTS - head + tail);
}

bool FlagSet(const std::atomic<uint32_t>* flag) {
  return flag != nullptr && flag->load(std::memory_order_acquire) == 1;
}

}  // namespace

void InitSwathQueue() {
  for (SwathSlot& slot : gSwathQueue) {
    if (slot.ownbuf != nullptr) std::memset(slot.ownbuf, 0, SwathDataSize);
    slot.state.store(SWATH_SLOT_FREE, std::memory_order_relaxed);
  }
  gNetCmdSlot.status.store(NET_COMMAND_IDLE, std::memory_order_relaxed);
  QHead.store(0, std::memory_order_relaxed);
  // Publishes the cleared slots to a Tx thread started after this.
  QTail.store(0, std::memory_order_release);
}

void ResetSwathState() {
  QSendEnable.store(0, std::memory_order_relaxed);
  QFlush.store(0, std::memory_order_relaxed);
  InitSwathQueue();
  ResetSwathBuild();
}

int32_t HasEmptySwath() {
  const uint8_t tail = QTail.load(std::memory_order_relaxed);
  return NextIndex(tail) != QHead.load(std::memory_order_acquire) ? 1 : 0;
}

SwathSlot* GetEmptySwath() {
  const uint8_t tail = QTail.load(std::memory_order_relaxed);
  const uint8_t next = NextIndex(tail);
  // The acquire pairs with FreeSwath's release: once QHead has moved past a
  // slot, the consumer is done with it and its FREE state is visible.
  if (next == QHead.load(std::memory_order_acquire)) return nullptr;
  QTail.store(next, std::memory_order_release);
  gSwathQueue[next].state.store(SWATH_SLOT_NEXT, std::memory_order_release);
  return &gSwathQueue[tail];
}

void SetSwathReady(SwathSlot* slot) {
  slot->state.store(SWATH_SLOT_READY, std::memory_order_release);
  const uint8_t out = SlotsOut(QHead.load(std::memory_order_acquire),
                               QTail.load(std::memory_order_relaxed));
  if (out >= 2 || QFlush.load(std::memory_order_relaxed) == 1) {
    QSendEnable.store(1, std::memory_order_release);
  }
}

SwathSlot* GetReadySwath() {
  const uint8_t head = QHead.load(std::memory_order_relaxed);
  if (head == QTail.load(std::memory_order_acquire)) return nullptr;
  if (QSendEnable.load(std::memory_order_acquire) == 0) return nullptr;
  SwathSlot* slot = &gSwathQueue[head];
  if (slot->state.load(std::memory_order_acquire) != SWATH_SLOT_READY) return nullptr;
  return slot;
}

void FreeSwath(SwathSlot* slot) {
  slot->state.store(SWATH_SLOT_FREE, std::memory_order_release);
  const uint8_t head = QHead.load(std::memory_order_relaxed);
  QHead.store(NextIndex(head), std::memory_order_release);
}

void WaitAllSwathFinish(NetLink* link) {
  // Every caller waits to drain the queue, so a lone swath released with
  // sending not yet enabled (the job's only data swath, then empty passes, or
  // a job closed without EndPrint's flush) is sent rather than waited for
  // forever.
  if (QHead.load(std::memory_order_acquire) != QTail.load(std::memory_order_relaxed)) {
    QSendEnable.store(1, std::memory_order_release);
  }
  for (;;) {
    if (QHead.load(std::memory_order_acquire) == QTail.load(std::memory_order_relaxed)) break;
    if (FlagSet(&link->PrintEndFlag) || FlagSet(link->pAbortFlag) ||
        FlagSet(&link->PrintStopFlag)) {
      break;
    }
    PlatSleepMs(QUEUE_DRAIN_POLL_MS);
  }
  QFlush.store(0, std::memory_order_relaxed);
}

SwathSlot* WaitEmptySwath(NetLink* link) {
  for (;;) {
    if (link->PrintEndFlag.load() == 1 || link->PrintStopFlag.load() == 1 ||
        FlagSet(link->pAbortFlag)) {
      return nullptr;
    }
    // A pause keeps the queue full; the RIP's thread waits here meanwhile.
    if (HasEmptySwath()) return GetEmptySwath();
    PlatSleepMs(QUEUE_POLL_MS);
  }
}
