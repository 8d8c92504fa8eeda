// The job's life cycle as the RIP drives it: initialise, start, abort, pause,
// continue and close.
#include <cstdio>

#include "api/api_internal.h"
#include "common/common.h"
#include "link/link.h"
#include "pass/pass.h"
#include "pass/pass_dormant.h"  // StartPrint's row for 1-bit mask tables
#include "platform/net.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "swath/swath.h"

std::atomic<uint32_t> gJobActive{0};
std::atomic<uint32_t> gAbortFlag{0};
std::atomic<uint32_t> gPauseFlag{0};
uint32_t gLanguage{};

namespace {

void FormatDottedIP(char (&text)[16], uint32_t address) { PlatFormatIpv4(address, text); }

void UpdateNewIP() {
  uint32_t host = 0, board = 0;
  ReadCfgIPAddr(&host, &board);
  FormatDottedIP(gLocalIPAddr, host);
  FormatDottedIP(gBoardIPAddr, board);
}

// 720 and 600 dpi print only 600 to 1200 dpi vertically.
bool FailsResolutionGate(const JobProp& job) {
  return (job.XDPI == 720 || job.XDPI == 600) && (job.YDPI < 600 || job.YDPI > 1200);
}

// A job the board already created and started is ended on the board at once.
void EndStartedJob() {
  gJobActive.store(1);
  API_ClosePrint();
}

}  // namespace

int32_t API_InitPrinter(uint32_t /*unused*/) {
  LogEvent("API_InitPrinter");
  // A job still running is ended first, so its block and link do not leak.
  if (gJobActive.load() == 1) API_ClosePrint();
  gLanguage = PlatGetLocaleId();
  InitCfgMailbox();
  gJobActive.store(0);
  ResetIntakeState();
  ResetJobFlags(pLink);
  BuildHighLinePass();
  BuildSeamTable();
  UpdateNewIP();
  return 1;
}

int32_t PrepareJob(const JobProp* job) {
  // Every job starts clean, also after one that ended mid-line.
  ResetIntakeState();
  gIntake.SrcXDPI = job->XDPI;
  gIntake.SrcWidth = job->Width;
  gIntake.SrcLineBytes = job->BytesPerLine;
  const uint64_t w = uint64_t(job->Width) + MarginDotsAt(job->XDPI) + 4ull * job->XDPI;
  if (w > UINT32_MAX) return 0;
  JobProp work = *job;
  AdjustJobRecord(&work);
  SaveJobMode(&work);
  if (!AllocJobBuffer(job->XDPI, job->YDPI, work.Width + 4 * job->XDPI)) return 0;
  gJobProp = work;
  return 1;
}

void PlanPrintJob() {
  SetSwathFreqPara(&gJobProp, &UI_CurSetting);
  InitSwathSize(&gJobProp, &UI_CurSetting);
  InitFormatInfo(&gJobProp, &UI_CurSetting);
  InitPassInfo(&gJobProp, &UI_CurSetting);
  Lumo_InitStripData(&gJobProp, &UI_CurSetting);
  gOffsetTableDirty.store(1);
  Lumo_BuildByteOffsetTable(&gJobProp, &UI_CurSetting);
  if (gJobProp.Bits == 0) RebuildAll2in1PassTable();
}

int32_t API_StartPrint(JobProp* job, uint32_t /*unused*/) {
  if (job == nullptr) {
    ShowLimitMessage(JOB_LIMIT_NO_RECORD);
    return 0;
  }
  LogEvent("API_StartPrint XDPI %u YDPI %u Width %u BytesPerLine %u Colors %u", job->XDPI,
           job->YDPI, job->Width, job->BytesPerLine, job->Colors);
  if (FailsResolutionGate(*job)) {
    ShowStartMessage(START_MSG_RESOLUTION);
    return 0;
  }
  if (gJobActive.load() == 1) return 1;
  // The settings held now are the last job's (or none): the side bars are
  // checked once the board has told this job's.
  if (const uint32_t fault = CheckJobLimits(job, nullptr); fault != JOB_LIMIT_OK) {
    ShowLimitMessage(fault, job);
    return 0;
  }
  if (!PrepareJob(job)) {
    ShowStartMessage(START_MSG_MEMORY);
    return 0;
  }
  if (!ConnectPrinter()) {
    FreeJobBuffer();
    ShowStartMessage(START_MSG_CONNECT);
    return 0;
  }
  if (job->XDPI > 720) {
    EndStartedJob();
    ShowStartMessage(START_MSG_XDPI);
    return 0;
  }
  if (job->YDPI == 540 && GetHeadMode() != 1) {
    EndStartedJob();
    ShowStartMessage(START_MSG_YDPI540);
    return 0;
  }
  // The bar sizes came with the board's reply just now.
  if (!StripRowFits(CalcStripRowLayout(&UI_CurSetting, gIntake.SrcXDPI), gIntake.SrcLineBytes,
                    gJobProp.BytesPerLine)) {
    EndStartedJob();
    ShowLimitMessage(JOB_LIMIT_STRIP_ROW);
    return 0;
  }
  // The formatter places every channel inside gPrintSliceNum + 128 slices;
  // a wider job would run past the swath image.
  if (!FormatFitsSwathImage(CalcPrintSliceNum(&gJobProp, &UI_CurSetting))) {
    EndStartedJob();
    ShowLimitMessage(JOB_LIMIT_SWATH_WIDTH);
    return 0;
  }
  PlanPrintJob();
  gJobActive.store(1);
  SetCfgJobValues({gJobProp, GetXdpiIndex(gJobProp.XDPI),
                   GetCurStepAlignPara(&gPassInfo, &UI_CurSetting)});
  SendCmd(2);
  return 1;
}

void ResetJobFlags(NetLink* link) {
  gAbortFlag.store(0);
  gPauseFlag.store(0);
  link->pAbortFlag = &gAbortFlag;
  link->pPauseFlag = &gPauseFlag;
  link->pPassSeq = &gPassSeq;  // the swath header's pass count
}

int32_t API_AbortPrint() {
  gAbortFlag.store(1);
  return 1;
}

int32_t API_PausePrint() {
  gPauseFlag.store(1);
  return 1;
}

int32_t API_ContinuePrint() {
  gPauseFlag.store(0);
  return 1;
}

int32_t API_ClosePrint() {
  LogEvent("API_ClosePrint");
  // The caller learns here whether the job printed to its end: a cancel
  // (AbortPrint, the control program), a stop by the board (its cancel, the
  // print width exceeded, a sequence error) or a lost link closes with 0.
  bool whole = true;
  if (gJobActive.load() == 1) {
    whole = HasJobBuffer() && !IsPrintAbort();
    EndPrintJob();
    whole = whole && !IsPrintAbort();
  }
  FreeJobBuffer();
  SetIDLE();
  gJobActive.store(0);
  return whole ? 1 : 0;
}
