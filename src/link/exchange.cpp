// The three exchanges with the board: a command from the Tx thread, a swath
// from the Tx thread, and the RIP's thread posting a job command through the
// pending-command slot. Each sets the reply it awaits, sends, and polls the
// outcome flags that the Rx thread's reply dispatch sets.
#include "common/common.h"
#include "link/link_internal.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t REPLY_POLL_MS = 50;
constexpr uint32_t CMD_FAIL_SLEEP_MS = 1500;
constexpr uint32_t SWATH_FAIL_SLEEP_MS = 1000;
constexpr uint32_t SHORT_SWATH_SLEEP_MS = 100;
constexpr uint32_t EXCUSE_STATE_POLL_MS = 100;
constexpr uint32_t EXCUSE_POLL_MS = 10;

bool Aborted(const NetLink* link) {
  return link->pAbortFlag != nullptr && link->pAbortFlag->load() == 1;
}

// No Tx thread runs for this link (never started, or ended): nothing posted
// would ever be sent.
bool TxGone(const NetLink* link) {
  return link->TxEnable.load() == 0 || link->TxEnded.load() == 1;
}

enum class Wait { Answered, Failed, Silent, Ended };

// One attempt's wait: up to polls polls of 50 ms for the answer; a failure
// answer ends it after failSleepMs. A swath's wait also ends on the board's stop.
Wait WaitReply(NetLink* link, uint32_t polls, uint32_t failSleepMs, bool stopEnds) {
  for (uint32_t i = 0; i < polls; ++i) {
    if (link->PrintEndFlag.load() == 1) return Wait::Ended;
    // A cancel, or a sync after it, that the board leaves unconfirmed too long.
    if (EndUnconfirmedCancel(link)) return Wait::Ended;
    if (stopEnds && link->PrintStopFlag.load() == 1) return Wait::Ended;
    if (link->ReplyFail.load() == 1) {
      PlatSleepMs(failSleepMs);
      return Wait::Failed;
    }
    if (link->ReplyOK.load() == 1) return Wait::Answered;
    PlatSleepMs(REPLY_POLL_MS);
  }
  return Wait::Silent;
}

// An exchange the board has left without any answer (neither OK nor a
// failure) for LINK_SILENT_GIVE_UP_MS since its first send, resends and
// rebuilds included, finds the board gone: the link ends, so that no wait
// of the RIP's thread is left hanging on it. -> true when it ended the link.
bool EndSilentExchange(NetLink* link, uint32_t since, const char* what) {
  if (PlatTickMs() - since < LINK_SILENT_GIVE_UP_MS) return false;
  LogEvent("the board has not answered a %s for %u s, the link ends\n", what,
           unsigned(LINK_SILENT_GIVE_UP_MS / 1000));
  link->PrintEndFlag.store(1);
  return true;
}

// The board's failure answers to one exchange: when they began, so that
// one that never stops failing ends the link instead of holding the job.
struct FailRun {
  bool failing = false;
  uint32_t since = 0;
};

// One more failure answer -> true when the failures have lasted
// LINK_FAIL_GIVE_UP_MS and the link was ended.
bool EndFailingExchange(NetLink* link, FailRun* run, const char* what) {
  const uint32_t now = PlatTickMs();
  if (!run->failing) {
    run->failing = true;
    run->since = now;
    return false;
  }
  if (now - run->since < LINK_FAIL_GIVE_UP_MS) return false;
  LogEvent("the board has answered a %s with failures for %u s, the link ends\n", what,
           unsigned(LINK_FAIL_GIVE_UP_MS / 1000));
  link->PrintEndFlag.store(1);
  return true;
}

// Sends a packet and its data (none for a command) on the link's socket ->
// false when a send failed or a reconnect is rebuilding the socket.
bool SendOnLink(NetLink* link, uint8_t* packet, const uint8_t* data, uint32_t len) {
  gTxInSend.store(1);
  bool sent = false;
  if (gLinkReconnecting.load() == 0 && gLinkClosing.load() == 0) {
    int32_t fd = link->socket.load();
    sent = SendNetPacket(fd, packet, 64, 0) != -1 &&
           (data == nullptr || SendNetData(fd, data, static_cast<int32_t>(len), 0) != -1);
  }
  gTxInSend.store(0);
  return sent;
}

// Sends a swath until it is answered, the link has to be rebuilt (a send
// failed, or the 7th silent wait in a row), or the job ends.
// -> 1 answered, 0 rebuild the link, -1 ended.
// *since = when the board last showed it is there for this swath.
int32_t SwathAttempts(NetLink* link, uint8_t header[64], const SwathSlot* slot, uint32_t* since,
                      FailRun* fails) {
  uint32_t attempts = 0;
  for (;;) {
    if (link->ReplyOK.load() == 1) return 1;
    if (WaitLinkReady(link) == 0) return -1;
    if (!SendOnLink(link, header, slot->data, slot->Len)) return 0;
    // The control program's requests are seen while swaths flow.
    PollMailboxRequest(link);
    Wait w = WaitReply(link, SWATH_WAIT_POLLS, SWATH_FAIL_SLEEP_MS, true);
    if (w == Wait::Ended) return -1;
    if (w == Wait::Failed) {
      if (EndFailingExchange(link, fails, "swath")) return -1;
      attempts = 0;  // a failure answer never counts toward a rebuild
      *since = PlatTickMs();
    } else if (w == Wait::Silent && EndSilentExchange(link, *since, "swath")) {
      return -1;
    }
    if (++attempts >= RECONNECT_AFTER_WAITS) return link->ReplyOK.load() == 1 ? 1 : 0;
  }
}

}  // namespace

int32_t Qz_SendNetCommand(NetCommand* packet, NetLink* link) {
  // The code is byte 0: byte 1 carries the 0x58 mark once the packet was sent.
  link->AwaitCode.store(packet->Bytes[0]);
  link->ReplyOK.store(0);
  link->ReplyFail.store(0);
  uint32_t silent = 0;
  uint32_t since = PlatTickMs();
  FailRun fails;
  for (;;) {
    if (!SendOnLink(link, packet->Bytes, nullptr, 0)) {
      if (EndSilentExchange(link, since, "command")) return 0;
      if (ReConnectLinkThread(link, &gRxInReceive) == 0) return 0;
      silent = 0;
    } else {
      Wait w = WaitReply(link, CMD_WAIT_POLLS, CMD_FAIL_SLEEP_MS, false);
      if (w == Wait::Ended) return 0;
      if (w == Wait::Answered) return 1;
      if (w == Wait::Failed) {
        if (EndFailingExchange(link, &fails, "command")) return 0;
        silent = 0;
        since = PlatTickMs();
      } else if (EndSilentExchange(link, since, "command")) {
        return 0;
      } else if (++silent >= RECONNECT_AFTER_WAITS) {
        if (ReConnectLinkThread(link, &gRxInReceive) == 0) return 0;
        silent = 0;
      }
    }
    if (link->ReplyOK.load() == 1) return 1;
  }
}

int32_t SendSwathPacket(NetLink* link, SwathSlot* slot) {
  // Built once: every resend carries the same sequence number.
  uint8_t header[64];
  BuildSwathHeader(link, slot, header);
  link->AwaitCode.store(NET_CMD_SWATH_CREATE);
  link->ReplyOK.store(0);
  uint32_t since = PlatTickMs();
  FailRun fails;
  for (;;) {
    link->ReplyFail.store(0);
    int32_t r = SwathAttempts(link, header, slot, &since, &fails);
    if (r == -1) return 0;
    if (r == 0 && link->ReplyOK.load() == 0) {
      if (EndSilentExchange(link, since, "swath")) return 0;
      if (ReConnectLinkThread(link, &gRxInReceive) == 0) return 0;
      if (link->ReplyOK.load() == 0) continue;
    }
    break;
  }
  if (slot->Len < SHORT_SWATH_BYTES) PlatSleepMs(SHORT_SWATH_SLEEP_MS);
  return 1;
}

int32_t Qz_ExcuseCommand(uint8_t code, NetLink* link) {
  uint32_t ticket = 0;
  for (;;) {
    uint8_t state = TX_NORMAL_STATUS;
    {
      std::lock_guard<std::mutex> hold(gNetCmdLock);
      state = gTxState.load();
      // A command the Tx thread built and has not sent yet is left alone, and
      // an abort the Tx thread has not yet turned into a cancel goes first:
      // a job command posted now would be sent in its place.
      if (state == TX_NORMAL_STATUS && !Aborted(link) &&
          gNetCmdSlot.status.load() != NET_COMMAND_WAITING) {
        ticket = PostNetCommand(link, code);
        break;
      }
    }
    if (state == TX_QUIT_STATUS) return 1;
    if (link->PrintEndFlag.load() == 1 || link->PrintStopFlag.load() == 1) return 0;
    if (TxGone(link)) return 0;
    PlatSleepMs(EXCUSE_STATE_POLL_MS);
  }
  // The print start's settings snapshot, built under the lock, is written
  // now, while the Tx thread waits before it sends the command.
  FlushSettingsSnapshot();
  for (uint32_t i = 0; i < EXCUSE_POLLS; ++i) {
    if (link->PrintEndFlag.load() == 1) return 0;
    if (link->PrintStopFlag.load() == 1) return 0;
    if (gNetCmdAnswered.load() == ticket) {
      if (code == NET_CMD_PRINT_END) link->PrintEndFlag.store(1);
      return 1;
    }
    if (gNetCmdSlot.status.load() == NET_COMMAND_END_ERROR) return 0;
    if (TxGone(link)) return 0;
    PlatSleepMs(EXCUSE_POLL_MS);
  }
  LogEvent("command %d not answered, giving up\n", int(code));
  return 0;
}
