// Door of pass splitting, for job control: the pass process entry, the
// soften selection and mask tables it builds at job start, gPassSeq and the
// hold-fire starts. What only the pass cutters share is in pass_internal.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/common.h"

// ---- Per-pass state ----
extern std::atomic<uint32_t> gPassSeq;  // 0 at StartPrint, +1 after every pass (read by Tx)
extern uint32_t gHoldStartPos[8];       // hold-fire section starts, 1/180 inch, 0 = none
// New job: gPassSeq 0 and no hold-fire sections, whatever an earlier job left.
void ResetPassState();

// Cuts one pass into the six pass buffers (colours 3, 2, 1, 0, 4, 5 as laid
// out in the job buffer: K C M Y LC LM), advances gPassSeq. Result unused.
uint32_t Lumo_PassProcess(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                          uint8_t* b5, uint8_t* softenbuf, PassInfo* info);

// ---- Soften selection ----
// settings = board settings; result = soften mode 0..2 (3 reads as 2).
uint8_t GetSoftenMode(const UISetupPara* settings);
// job = gJobProp, settings = board settings (gPassInfo.passmode set before);
// result = pass step softendots in nozzle rows, 0 when YDPI gives no pass.
uint16_t Lumo_GetSoftenDots(const JobProp* job, const UISetupPara* settings);
// buf = SoftenBuf (360 rows of SoftenWidth bytes written), info = the pass
// plan (PassNum, softendots, softenmode); sets softlines. No result.
void BuildSoftenTable360(uint8_t* buf, PassInfo* info);

// ---- Seam and pair masks ----
// InitPrinter's hook for the high-line pass masks: returns at once, changes nothing.
void BuildHighLinePass();
// Builds SeamMaskIn/Out and maxfidwid from SeamRamp128x49 (same bytes every call).
void BuildSeamTable();
