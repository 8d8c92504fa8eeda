// Door of print job control: the export bodies, the job's flags, and
// StartPrint's steps one by one with the resets of a new job, for those who
// drive a job without the exports (the e2e rigs, kvboard's test kit, the
// benchmarks). No stage includes job control; what job control's own files
// and tests share is in api/api_internal.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/common.h"
#include "printapi.h"

// ---- Export bodies (each export is a one-line shim over one of these) ----
// unused is ignored. Ends a running job first. -> 1
int32_t API_InitPrinter(uint32_t unused);
// job = the RIP's record (not changed); unused is ignored.
// -> 1 the job runs (or one already runs); 0 refused, after a message box
int32_t API_StartPrint(JobProp* job, uint32_t unused);
// line = one colour plane of one raster line, size = its bytes.
// -> size; -1 after a fatal link failure (and for every later line of that
// job); 0 for a null line or a size of 2^31 or more, which are refused
int32_t API_PrintALine(const uint8_t* line, uint32_t size);
int32_t API_EndPrint();       // feeds the blank tail lines. -> 1
int32_t API_AbortPrint();     // gAbortFlag := 1. -> 1
int32_t API_PausePrint();     // gPauseFlag := 1. -> 1
int32_t API_ContinuePrint();  // gPauseFlag := 0. -> 1
int32_t API_ClosePrint();     // ends the job on the board, frees it. -> 1

// ---- Job-control state ----
extern std::atomic<uint32_t> gJobActive;  // 1 from a started job to its close
extern std::atomic<uint32_t> gAbortFlag;  // read by the link through pLink->pAbortFlag
extern std::atomic<uint32_t> gPauseFlag;  // read by the link through pLink->pPauseFlag
extern uint32_t gLanguage;                // locale id; 2052 selects Chinese texts
// New job (and InitPrinter): gIntake all 0, so nothing of an earlier job,
// such as a raster line it left half fed, reaches the next one.
void ResetIntakeState();

// StartPrint's steps, callable one by one (the job start on the board sits
// between the last two).
// job = the RIP's record -> 0 within every limit the planning rests on, else
// the JOB_LIMIT_* fault; settings give the side colour bars, null when they
// are not known yet (before the board's reply): then the image alone must
// fit the strip row.
uint32_t CheckJobLimits(const JobProp* job, const UISetupPara* settings);
// job = the RIP's record -> 1 gJobProp adjusted and the job buffer held,
// 0 no memory (nothing held).
int32_t PrepareJob(const JobProp* job);
// Print-mode planning over gJobProp and UI_CurSetting, after the board
// accepted the job.
void PlanPrintJob();
// One swath from the lines collected. -> 1 queued, 0 no queue slot.
int32_t RunPipelineStep();

// CheckJobLimits' result for a job within every limit (the faults are in
// api/api_internal.h).
constexpr uint32_t JOB_LIMIT_OK = 0;
// After the board's reply, before PlanPrintJob:
void SelectPassNum(UISetupPara* settings);   // N = 2 x floor(YDPI/360); halves a 720-dpi job
int32_t FreeJobBuffer();         // releases the block if any. -> 1

// ---- Job start and end on the board ----
// Per-job reset before the connect: the swath and link stages' resets, the
// job's flags, the default head profile.
void ResetLink();
// The job's abort and pause flags cleared and wired into link, with the
// pass counter the swath header reads (a request left from between jobs is
// forgotten by the new one).
void ResetJobFlags(NetLink* link);
