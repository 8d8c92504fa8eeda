// The eleven exports, each a one-line shim over its operation in api/.
#include "api/api.h"
#include "printapi.h"

extern "C" {
int32_t InitPrinter(uint32_t unused) { return API_InitPrinter(unused); }
// The null-record and resolution checks come before the running-job check, so such a record gets 0
// even during a job.
int32_t StartPrint(JobProp* job, uint32_t unused) { return API_StartPrint(job, unused); }
int32_t PrintALine(const uint8_t* line, uint32_t size) { return API_PrintALine(line, size); }
int32_t EndPrint(void) { return API_EndPrint(); }
int32_t AbortPrint(void) { return API_AbortPrint(); }
int32_t PausePrint(void) { return API_PausePrint(); }
// Clears the pause flag alone; an abort already requested stays set.
int32_t ContinuePrint(void) { return API_ContinuePrint(); }
int32_t ClosePrint(void) { return API_ClosePrint(); }
int32_t WriteRipData(const uint8_t* line, uint32_t size) { return API_PrintALine(line, size); }
int32_t EndRipData(void) { return API_EndPrint(); }
// After ClosePrint no job is active and this returns 1, so only the first close reports a
// cancelled job's 0.
int32_t ExitPrinter(void) { return API_ClosePrint(); }
}
