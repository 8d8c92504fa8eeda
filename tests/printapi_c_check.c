/* Compiled as C only: the public header must stay a C header. */
#include "printapi.h"

int32_t (*const kvprint_c_exports[])(void) = {EndPrint, AbortPrint, PausePrint, ContinuePrint,
                                              ClosePrint, EndRipData, ExitPrinter};
