/* A RIP's smallest use of the installed library, built by scripts/test.sh
 * once through pkg-config and once through find_package(KVPrintAPI). It
 * links the exports, checks the header's version against the library it
 * runs with, and closes without a job (which needs no board). */
#include <stdio.h>
#include <string.h>

#include <printapi.h>

#if KVPRINT_VERSION < 10000
#error "printapi.h older than 1.0.0"
#endif

int main(void) {
  int32_t (*const exports[])(void) = {EndPrint,   AbortPrint, PausePrint, ContinuePrint,
                                      ClosePrint, EndRipData, ExitPrinter};
  char built[16];
  snprintf(built, sizeof built, "%d.%d.%d", KVPRINT_VERSION_MAJOR, KVPRINT_VERSION_MINOR,
           KVPRINT_VERSION_PATCH);
  if (strcmp(built, KVPRINT_VERSION_STRING) != 0) {
    fprintf(stderr, "rip: version macros disagree: %s, \"%s\"\n", built, KVPRINT_VERSION_STRING);
    return 1;
  }
  if (exports[4]() != 1) {
    fprintf(stderr, "rip: ClosePrint without a job did not return 1\n");
    return 1;
  }
  printf("rip: KVPrintAPI %s\n", KVPRINT_VERSION_STRING);
  return 0;
}
