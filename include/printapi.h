/* KVPrintAPI: the printer-driver library that a RIP loads to drive the
 * wide-format inkjet printer. This is the whole public face: the job record
 * and the eleven exports, by export ordinal. Every result is a 32-bit int. */
#ifndef KVPRINT_PRINTAPI_H
#define KVPRINT_PRINTAPI_H

#include <stddef.h>
#include <stdint.h>

/* The library's version; the soname carries the major (libKVPrintAPI.so.1). */
#define KVPRINT_VERSION_MAJOR 1
#define KVPRINT_VERSION_MINOR 0
#define KVPRINT_VERSION_PATCH 0
#define KVPRINT_VERSION_STRING "1.0.0"
/* One number for comparisons: KVPRINT_VERSION >= 10000 is 1.0.0 or later. */
#define KVPRINT_VERSION \
  (KVPRINT_VERSION_MAJOR * 10000 + KVPRINT_VERSION_MINOR * 100 + KVPRINT_VERSION_PATCH)

#if defined(_WIN32)
#define KVPRINT_EXPORT __declspec(dllexport)
#else
#define KVPRINT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The job as the RIP describes it once at StartPrint. */
typedef struct JobProp {
  uint32_t Signature;
  uint32_t XDPI;          /* horizontal resolution */
  uint32_t YDPI;          /* vertical resolution */
  uint32_t BytesPerLine;  /* bytes of one colour plane of one raster line */
  uint32_t Height;        /* raster lines */
  uint32_t Width;         /* pixels per line */
  uint32_t PaperWidth;
  uint32_t Colors;        /* colour planes per raster line, Y M C K LC LM */
  uint32_t Bits;          /* bits per pixel; computed by the library */
  uint32_t Pass;          /* computed by the library */
  uint32_t VsdMode;       /* low byte: variable dot-size mode */
  uint32_t Reserved;
} JobProp;

#ifdef __cplusplus
#define KVPRINT_STATIC_ASSERT static_assert
#else
#define KVPRINT_STATIC_ASSERT _Static_assert
#endif
KVPRINT_STATIC_ASSERT(sizeof(JobProp) == 48, "JobProp is 48 bytes");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, Signature) == 0, "JobProp.Signature");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, XDPI) == 4, "JobProp.XDPI");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, YDPI) == 8, "JobProp.YDPI");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, BytesPerLine) == 12, "JobProp.BytesPerLine");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, Height) == 16, "JobProp.Height");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, Width) == 20, "JobProp.Width");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, PaperWidth) == 24, "JobProp.PaperWidth");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, Colors) == 28, "JobProp.Colors");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, Bits) == 32, "JobProp.Bits");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, Pass) == 36, "JobProp.Pass");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, VsdMode) == 40, "JobProp.VsdMode");
KVPRINT_STATIC_ASSERT(offsetof(JobProp, Reserved) == 44, "JobProp.Reserved");
#undef KVPRINT_STATIC_ASSERT

/* 1: before the first job; unused is ignored. -> 1 */
KVPRINT_EXPORT int32_t InitPrinter(uint32_t unused);
/* 2: job = the job record; unused is ignored. -> 1 the job runs (or one
 * already runs); 0 refused, after a message box */
KVPRINT_EXPORT int32_t StartPrint(JobProp* job, uint32_t unused);
/* 3: line = one colour plane of one raster line, size its bytes.
 * -> size; -1 after a fatal link failure; 0 refused (no line, or a size of
 * 2^31 or more) */
KVPRINT_EXPORT int32_t PrintALine(const uint8_t* line, uint32_t size);
/* 4: after the last line; feeds the tail blank lines. -> 1 */
KVPRINT_EXPORT int32_t EndPrint(void);
/* 5: asks the board to cancel the job. -> 1 */
KVPRINT_EXPORT int32_t AbortPrint(void);
/* 6: asks the board to pause. -> 1 */
KVPRINT_EXPORT int32_t PausePrint(void);
/* 7: asks the board to resume. -> 1 */
KVPRINT_EXPORT int32_t ContinuePrint(void);
/* 8: ends the job on the board and frees it; fine without a job. -> 1 the
 * job printed to its end (or there was none); 0 it did not: cancelled
 * (AbortPrint, the control program), stopped by the board (its cancel, the
 * print width exceeded, a sequence error) or its link failed */
KVPRINT_EXPORT int32_t ClosePrint(void);
/* 9: the same as PrintALine. */
KVPRINT_EXPORT int32_t WriteRipData(const uint8_t* line, uint32_t size);
/* 10: the same as EndPrint. */
KVPRINT_EXPORT int32_t EndRipData(void);
/* 11: the same as ClosePrint. */
KVPRINT_EXPORT int32_t ExitPrinter(void);

#ifdef __cplusplus
}
#endif

#endif /* KVPRINT_PRINTAPI_H */
