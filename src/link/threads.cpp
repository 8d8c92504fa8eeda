// The two link threads of a job: the Tx thread sends the job's commands and
// swaths and runs the pause, resume and cancel machine; the Rx thread
// receives the board's replies and hands each to the reply dispatch. Both
// poll shared flags with short sleeps; the only lock is the slot lock that
// keeps the writers of the pending-command slot apart.
#include <new>
#include <system_error>
#include <thread>

#include "common/common.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "settings/settings.h"
#include "swath/swath.h"

std::atomic<uint32_t> gRxInReceive{0};
std::atomic<uint32_t> gTxInSend{0};
std::atomic<uint32_t> gLinkClosing{0};
std::mutex gNetCmdLock;
std::atomic<uint32_t> gNetCmdTicket{0};
std::atomic<uint32_t> gNetCmdAnswered{0};
std::atomic<uint32_t> gAbortSeen{0};
std::atomic<uint32_t> gAbortSeenAt{0};

namespace {

constexpr uint32_t TX_IDLE_SLEEP_MS = 50;
constexpr uint32_t TX_HOLD_SLEEP_MS = 100;   // paused, aborting or waiting out a reconnect
constexpr uint32_t TX_COMMAND_DELAY_MS = 500;
constexpr uint32_t RX_RECONNECT_SLEEP_MS = 10;
constexpr uint32_t STOP_POLL_MS = 100;

bool IsSet(const std::atomic<uint32_t>* flag) { return flag != nullptr && flag->load() == 1; }
bool Paused(const NetLink* link) { return IsSet(link->pPauseFlag); }
bool Aborted(const NetLink* link) { return IsSet(link->pAbortFlag); }
// The control program's pause, continue and cancel set job control's own
// flags, as the RIP's calls do; the Tx state machine acts on them.
void SetJobFlag(std::atomic<uint32_t>* flag, uint32_t v) {
  if (flag != nullptr) flag->store(v);
}

// One step of a waiting state: counts it, and after enough syncs gives the
// state to go to instead (the resend of the command); else sends a sync.
uint8_t WaitStep(NetLink* link, uint8_t stay, uint8_t resend) {
  uint16_t old = gTxStepCount++;
  if (old > TX_STATE_RESEND_STEPS) return resend;
  PostNetCommand(link, NET_DEBUG_SYNCY);
  return stay;
}

uint8_t SendStep(NetLink* link, uint8_t sub, uint8_t next) {
  PostNetCommand(link, sub);
  gTxStepCount = 0;
  return next;
}

bool RxMustLeave(const NetLink* link) {
  return link->RxEnable.load() == 0 || link->PrintEndFlag.load() == 1 ||
         (Aborted(link) && link->PrintStopFlag.load() == 1);
}

// A receive that failed or found the connection closed by the board. A
// closed connection reads as 0 bytes at once and for ever, so it is handled
// like an error (the link is rebuilt) instead of being received again.
// -> false when the thread is to leave.
bool RxLostConnection(NetLink* link) {
  // Told to stop while blocked: the loop leaves. A board stop is not such a
  // stop here: it goes on to end the link below, with or without an abort.
  if (link->RxEnable.load() == 0 || link->PrintEndFlag.load() == 1) return true;
  // The other thread is rebuilding the link (its shutdown woke this receive).
  if (gLinkReconnecting.load() == 1 || gLinkClosing.load() != 0) return true;
  if (link->PrintStopFlag.load() == 1) {
    link->PrintEndFlag.store(1);
    return false;
  }
  ReConnectLinkThread(link, &gTxInSend);
  return true;
}

// Marks the thread running and starts it -> false when it could not start.
bool StartThread(NetLink* link, std::atomic<uint32_t>* enable, std::atomic<uint32_t>* ended,
                 void** handle, uint32_t (*body)(NetLink*)) {
  enable->store(1);
  ended->store(0);
  std::thread* t = nullptr;
  try {
    t = new (std::nothrow) std::thread(body, link);
  } catch (const std::system_error&) {
    t = nullptr;
  }
  *handle = t;
  if (t == nullptr) ended->store(1);
  return t != nullptr;
}

// Waits up to 22 polls for a thread's ended flag; then unblocks it by
// shutting its socket down (a blocked receive or send returns) and joins it.
void StopThread(NetLink* link, std::atomic<uint32_t>* enable, std::atomic<uint32_t>* ended,
                void** handle, const char* name) {
  if (ended->load() != 1) {
    enable->store(0);
    uint32_t polls = 0;
    while (ended->load() == 0 && polls < LINK_STOP_POLLS) {
      PlatSleepMs(STOP_POLL_MS);
      ++polls;
    }
    if (ended->load() == 0) {
      LogEvent("%s thread did not end, unblocking it\n", name);
      int32_t fd = link->socket.load();
      if (fd >= 0) PlatSocketShutdown(fd, PLAT_SOCKET_SHUT_BOTH);
    }
  }
  auto* t = static_cast<std::thread*>(*handle);
  if (t != nullptr) {
    if (t->joinable()) t->join();
    delete t;
    *handle = nullptr;
  }
  ended->store(1);
}

}  // namespace

void PollMailboxRequest(NetLink* link) {
  PrintCfgRecord record{};
  if (GetCfgRequest(&record, link) == 1) RunMailboxRequest(&record, link);
}

int32_t ReConnectLinkThread(NetLink* link, const std::atomic<uint32_t>* other) {
  gLinkClosing.fetch_add(1);
  if (gLinkReconnecting.load() == 0) {
    int32_t fd = link->socket.load();
    if (fd >= 0) PlatSocketShutdown(fd, PLAT_SOCKET_SHUT_BOTH);
  }
  while (other->load() == 1 && link->PrintEndFlag.load() == 0) PlatSleepMs(1);
  int32_t r = ReConnect(link);
  gLinkClosing.fetch_sub(1);
  return r;
}

uint32_t PostNetCommand(NetLink* link, uint8_t code) {
  // The ticket moves first: whoever sees the slot waiting sees its ticket.
  uint32_t ticket = gNetCmdTicket.fetch_add(1) + 1;
  Qz_BuildNetCommand(link, code);
  return ticket;
}

int32_t StartLinkThreads(NetLink* link) {
  gAbortSeen.store(0);  // an abort's clock starts anew with each job's threads
  // The Tx thread first; when only the Rx thread fails, StopLinkThreads ends the Tx thread.
  if (!StartThread(link, &link->TxEnable, &link->TxEnded, &link->TxThread, Qz_TxThread)) return 0;
  if (!StartThread(link, &link->RxEnable, &link->RxEnded, &link->RxThread, Qz_RxThread)) return 0;
  return 1;
}

void StopLinkThreads(NetLink* link) {
  link->PrintEndFlag.store(1);
  StopThread(link, &link->TxEnable, &link->TxEnded, &link->TxThread, "Tx");
  StopThread(link, &link->RxEnable, &link->RxEnded, &link->RxThread, "Rx");
}

bool EndUnconfirmedCancel(NetLink* link) {
  if (!Aborted(link)) {
    gAbortSeen.store(0);
    return false;
  }
  if (gAbortSeen.load() == 0) {
    gAbortSeenAt.store(PlatTickMs());
    gAbortSeen.store(1);
    return false;
  }
  if (link->PrintStopFlag.load() == 1 || link->PrintEndFlag.load() == 1) return false;
  if (PlatTickMs() - gAbortSeenAt.load() < CANCEL_CONFIRM_MS) return false;
  LogEvent("the board did not confirm the cancel, the job ends without it\n");
  link->PrintStopFlag.store(1);
  // The Rx thread may sit in a receive that nothing will answer now: woken,
  // it finds the stop set and leaves.
  WakeNetReceive(link);
  return true;
}

uint8_t TxStateMachine(NetLink* link) {
  const bool pause = Paused(link);
  const bool abort = Aborted(link);
  const bool stop = link->PrintStopFlag.load() == 1;
  if (EndUnconfirmedCancel(link)) return TX_QUIT_STATUS;
  switch (gTxState.load()) {
    case TX_ALL_RESUME:
      // Back to normal once the pause is cleared, with one more sync.
      return WaitStep(link, pause ? TX_ALL_RESUME : TX_NORMAL_STATUS, TX_SEND_RESUME);
    case TX_ALL_PAUSE:
      if (abort) return TX_SEND_CANCEL;
      if (!pause) return TX_SEND_RESUME;
      return WaitStep(link, TX_ALL_PAUSE, TX_SEND_PAUSE);
    case TX_ALL_CANCEL:
      // The resend of the cancel wins over the quit in the same step.
      return WaitStep(link, (abort && stop) ? TX_QUIT_STATUS : TX_ALL_CANCEL, TX_SEND_CANCEL);
    case TX_SEND_PAUSE:
      return SendStep(link, NET_DEBUG_PAUSE, TX_ALL_PAUSE);
    case TX_SEND_RESUME:
      return SendStep(link, NET_DEBUG_RESUME, TX_ALL_RESUME);
    case TX_SEND_CANCEL:
      return SendStep(link, NET_DEBUG_STOP, TX_ALL_CANCEL);
    case TX_QUIT_STATUS:
      link->PrintEndFlag.store(1);
      return TX_QUIT_STATUS;
    default: {  // TX_NORMAL_STATUS and any unknown value
      gTxStepCount = 0;
      uint8_t next = TX_NORMAL_STATUS;
      if (pause) next = TX_SEND_PAUSE;
      if (abort) next = TX_SEND_CANCEL;
      if (stop) next = TX_QUIT_STATUS;
      return next;
    }
  }
}

int32_t Qz_TxSendCommand(NetLink* link) {
  NetCommand* packet = nullptr;
  uint32_t ticket = 0;
  {
    std::lock_guard<std::mutex> hold(gNetCmdLock);
    gTxState.store(TxStateMachine(link));
    if (gTxState.load() == TX_QUIT_STATUS) return 2;
    packet = GetPendingCommand();
    ticket = gNetCmdTicket.load();
  }
  if (packet != nullptr) {
    // Nobody builds into the slot while it waits, so the packet stays as peeked.
    PlatSleepMs(TX_COMMAND_DELAY_MS);
    if (Qz_SendNetCommand(packet, link) == 0) return 2;
    gNetCmdAnswered.store(ticket);
    gNetCmdSlot.status.store(NET_COMMAND_ANSWERED);
    return 1;
  }
  return (!Paused(link) && gTxState.load() == TX_NORMAL_STATUS) ? 0 : 1;
}

int32_t Qz_TxSendSwath(NetLink* link) {
  SwathSlot* slot = GetReadySwath();
  if (slot == nullptr) return 0;
  if (SendSwathPacket(link, slot) == 0) return 2;  // stays at the head of the queue
  FreeSwath(slot);
  return 1;
}

void RunMailboxRequest(const PrintCfgRecord* record, NetLink* link) {
  switch (record->Request) {
    case CFG_REQ_UPDATE:
      Lumo_DynUpdateXHori2Para(record->ReqHori2, &UI_CurSetting);
      Lumo_DynUpdateStepAlignPara(record->ReqStep, &UI_CurSetting);
      SetCfgStepPara(GetCurStepAlignPara(&gPassInfo, &UI_CurSetting));
      SendCmd(CFG_REQ_UPDATE);
      break;
    case CFG_REQ_PAUSE:
      SetJobFlag(link->pPauseFlag, 1);
      break;
    case CFG_REQ_CONTINUE:
      SetJobFlag(link->pPauseFlag, 0);
      break;
    case CFG_REQ_CANCEL:
      SetJobFlag(link->pAbortFlag, 1);
      SendCmd(CFG_REQ_CANCEL);
      break;
    default:
      break;
  }
}

uint32_t Qz_TxThread(NetLink* link) {
  uint16_t idle = 0;
  for (;;) {
    if (link->TxEnable.load() == 0 || link->PrintEndFlag.load() == 1) break;
    if (gLinkReconnecting.load() == 1) {
      // An abort while the link is being rebuilt ends it without a cancel.
      if (Aborted(link)) link->PrintEndFlag.store(1);
      PlatSleepMs(TX_HOLD_SLEEP_MS);
      continue;
    }
    if (Paused(link)) PollMailboxRequest(link);
    int32_t r = Qz_TxSendCommand(link);
    if (r == 1) {
      idle = 0;
      continue;
    }
    if (r == 2) {
      if (gLinkReconnecting.load() == 1) continue;
      break;
    }
    if (Aborted(link) || Paused(link)) {
      PlatSleepMs(TX_HOLD_SLEEP_MS);
      continue;
    }
    int32_t s = Qz_TxSendSwath(link);
    if (s == 0) {
      PlatSleepMs(TX_IDLE_SLEEP_MS);
      if (idle++ > TX_IDLE_SYNC_CYCLES) {
        idle = 0;
        std::lock_guard<std::mutex> hold(gNetCmdLock);
        // A waiting job command is traffic enough; it is never overwritten.
        if (gNetCmdSlot.status.load() != NET_COMMAND_WAITING) PostNetCommand(link, NET_DEBUG_SYNCY);
      }
    } else if (s == 1) {
      idle = 0;
    }
    if (link->PrintStopFlag.load() == 1) break;
  }
  link->TxEnded.store(1);
  return 0;
}

uint32_t Qz_RxThread(NetLink* link) {
  for (;;) {
    if (RxMustLeave(link)) break;
    uint32_t got = 0;
    int32_t r = ReceiveNetReply(link, gNetRecvBuf, NET_RECV_BUF_SIZE, &got);
    if (r == NET_RECV_HOLD) {
      PlatSleepMs(RX_RECONNECT_SLEEP_MS);  // nothing to receive for; no spinning
      continue;
    }
    if (r == NET_RECV_LOST) {
      if (!RxLostConnection(link)) break;
      continue;
    }
    if (got > 0) DispatchBoardReply(gNetRecvBuf, got, link);
  }
  link->RxEnded.store(1);
  return 0;
}
