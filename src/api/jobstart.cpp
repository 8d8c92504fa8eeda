// The job's start and end on the board, as job control drives them: the
// per-job link reset, the connect sequence, the orderly end, and the tests
// by which swath building learns that the link takes no more swaths.
#include "api/api_internal.h"
#include "common/common.h"
#include "link/link.h"
#include "pass/pass.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t END_SETTLE_MS = 100;   // lets the Tx thread finish its last exchange
constexpr uint32_t END_CLOSED_MS = 1000;  // gives the board time after the socket closes

bool AbortRequested(const NetLink* link) {
  const std::atomic<uint32_t>* flag = link->pAbortFlag != nullptr ? link->pAbortFlag : &gAbortFlag;
  return flag->load() == 1;
}

void CloseLink() {
  StopLinkThreads(pLink);
  // The number is free again once closed: the record must not keep it.
  CloseConnection(pLink->socket.exchange(-1));
}

}  // namespace

void ResetLink() {
  // A swath held back by an earlier job that the board stopped must not be
  // released into this job's queue by its end.
  ResetSwathState();
  ResetLinkState(pLink);
  ResetJobFlags(pLink);
  LoadHeadProfile(&gHeadProfile, 0);
}

bool ConnectPrinter() {
  ResetLink();
  if (!CreateConnection(pLink)) {
    LogEvent("ConnectPrinter: no connection");
    return false;
  }
  if (!StartLinkThreads(pLink)) {
    LogEvent("ConnectPrinter: link threads did not start");
    CloseLink();
    return false;
  }
  if (!Qz_ExcuseCommand(NET_CMD_JOB_CREATE, pLink)) {
    LogEvent("ConnectPrinter: job create not answered");
    CloseLink();
    return false;
  }
  SelectPassNum(&UI_CurSetting);
  if (!Qz_ExcuseCommand(NET_CMD_PRINT_START, pLink)) {
    LogEvent("ConnectPrinter: print start not answered");
    CloseLink();
    return false;
  }
  return true;
}

int32_t EndPrintJob() {
  // A job the board cancelled gets nothing more sent.
  if (pLink->PrintStopFlag.load() != 1) {
    if (SwathSlot* held = GetHeldSwath()) {
      // After a fatal link failure its data lies in the released block: it
      // is forgotten, not sent.
      if (HasJobBuffer()) {
        held->NextHeadPos = 0;
        SetSwathReady(held);
      }
      ReleaseHeldSwath();
    }
    WaitAllSwathFinish(pLink);
    Qz_ExcuseCommand(NET_CMD_PRINT_END, pLink);
  }
  PlatSleepMs(END_SETTLE_MS);
  CloseLink();
  PlatSleepMs(END_CLOSED_MS);
  return 1;
}

bool IsPrintAbort() { return AbortRequested(pLink) || pLink->PrintStopFlag.load() == 1; }
