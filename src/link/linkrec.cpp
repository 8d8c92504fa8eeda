// The link record shared by the RIP's thread and the two link threads, the
// link-wide values beside it, and the pending-command slot.
#include <cstring>

#include "link/link_internal.h"
#include "swath/swath.h"

NetLink gNetLink{};
NetLink* const pLink = &gNetLink;
NetCmdSlot gNetCmdSlot{};

std::atomic<uint8_t> gTxState{TX_NORMAL_STATUS};
uint16_t gTxStepCount{};
std::atomic<uint32_t> gLinkReconnecting{0};
// TCP is the transport the library ships with; 0 would select the USB path.
uint8_t gTransport{1};
uint8_t gNetRecvBuf[NET_RECV_BUF_SIZE]{};

void ResetTxQueue() {
  QSendEnable.store(0);
  gNetCmdSlot.status.store(NET_COMMAND_IDLE);
  PutLE16(gNetCmdSlot.cmd.Bytes + 4, NET_DEBUG_SYNCY);
  QHead.store(0);
  QTail.store(0);
}

void ResetLinkFlags(NetLink* link) {
  gLinkReconnecting.store(0);
  link->ReplyOK.store(1);
  link->ReplyFail.store(0);
  link->SwathSeq.store(1);
  link->PrintEndFlag.store(0);
}

void ResetLinkState(NetLink* link) {
  // Each build writes only its own bytes of the slot: without this, a job's
  // first commands would carry bytes of the last job's commands, and differ
  // by how that job ended.
  std::memset(gNetCmdSlot.cmd.Bytes, 0, sizeof gNetCmdSlot.cmd.Bytes);
  ResetTxQueue();
  ResetLinkFlags(link);
  link->PrintStopFlag.store(0);
  link->AwaitCode.store(0);
  gTxState.store(TX_NORMAL_STATUS);
  gTxStepCount = 0;
  gAbortSeen.store(0);
}

NetCommand* GetPendingCommand() {
  // Acquire pairs with the builder's release of status 1: the packet bytes
  // written before it are visible to the sender.
  if (gNetCmdSlot.status.load(std::memory_order_acquire) == NET_COMMAND_WAITING)
    return &gNetCmdSlot.cmd;
  return nullptr;
}
