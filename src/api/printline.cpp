// Raster-line intake, the pipeline step that turns each pass's worth of
// lines into a swath, and the blank tail of a job.
#include <cstdint>
#include <cstring>

#include "api/api_internal.h"
#include "api/api_dormant.h"  // the decode mode's switch
#include "common/common.h"
#include "pass/pass.h"
#include "pass/pass_dormant.h"  // the decode mode's cutter row
#include "swath/swath.h"
#include "swath/swath_dormant.h"  // the decode mode's formatter row

namespace {

// The blank plane line EndPrint feeds.
const uint8_t kZeroLine[LINESET_BYTES] = {};

uint32_t CallerLineBytes() {
  return gIntake.OneBitInput ? gIntake.SrcLineBytes / 2 : gIntake.SrcLineBytes;
}

// Stores one plane into its slot; a short line is padded with blank pixels
// rather than read past its end.
void StorePlane(uint8_t* slot, const uint8_t* line, uint32_t size) {
  uint32_t stored;
  if (gIntake.OneBitInput) {
    const uint32_t n = size < CallerLineBytes() ? size : CallerLineBytes();
    ExpandDotLine(slot, line, n);
    stored = 2 * n;
  } else {
    stored = size < gIntake.SrcLineBytes ? size : gIntake.SrcLineBytes;
    std::memcpy(slot, line, stored);
  }
  if (stored < gIntake.SrcLineBytes) std::memset(slot + stored, 0, gIntake.SrcLineBytes - stored);
}

void FeedBlankLines(uint32_t lines) {
  const uint32_t bytes = CallerLineBytes();
  for (uint32_t i = 0; i < lines; ++i) {
    for (uint32_t c = 0; c < gJobProp.Colors; ++c) API_PrintALine(kZeroLine, bytes);
  }
}

}  // namespace

int32_t RunPipelineStep() {
  uint32_t start = 0xFFFFFFFF, end = 0;
  for (auto& pos : gHoldStartPos) pos = 0;
  Lumo_BuildByteOffsetTable(&gJobProp, &UI_CurSetting);
  PassInfo& p = gPassInfo;
  p.seqgate = 2;
  p.dir = GetSwathDir(SwNum, &UI_CurSetting, 1);
  p.blankpass = 0;
  // The 180-row decode mode has its own cutter and formatter; nothing sets it.
  const bool decode = gDecodeMode.load(std::memory_order_relaxed) != 0;
  (decode ? Lumo_PassProcess180 : Lumo_PassProcess)(PassBuf[0], PassBuf[1], PassBuf[2], PassBuf[3],
                                                     PassBuf[4], PassBuf[5], SoftenBuf, &p);
  p.LinesPerPass = GetLinesPerPass(&p, gPassSeq.load(), p.xdpi, p.Dpi, p.PassNum) & 0xFFFF;
  ShiftLineTable(p.LinesPerPass);
  const uint32_t step = CalcStep(&p, &UI_CurSetting);
  FormatInfo.dir = p.dir;
  // One reading of the channel X starts places the swath and fits its
  // window: the Tx thread may change the alignment at any moment.
  ChanOffsets offs;
  GetChanOffsets(gJobProp.XDPI, &UI_CurSetting, &offs);
  if (p.blankpass == 0) {
    // Both formatters leave the first MaxSwathSize bytes of the image fully
    // written (cleared where no ink goes), so clearing it here first would
    // only walk the whole image twice.
    if (decode) {
      Lumo_FormatProcessDecode(PassBuf[0], PassBuf[1], PassBuf[2], PassBuf[3], PassBuf[4],
                               PassBuf[5], SwathImage, &FormatInfo, &start, &end);
    } else {
      Lumo_FormatProcess360(PassBuf[0], PassBuf[1], PassBuf[2], PassBuf[3], PassBuf[4],
                            PassBuf[5], SwathImage, &FormatInfo, &offs, &start, &end);
    }
  } else {
    std::memset(SwathImage, 0, FormatInfo.MaxSwathSize);
  }
  // The window the rounded range gives may miss inked slices: a mirrored
  // swath's channels reach past it, and at 225/270 dpi Pend's rounding can
  // end a forward one short of its last column.
  if (FormatInfo.dir == R_TO_L) {
    FitReverseUsedRangeBy(gJobProp.XDPI, gPrintSliceNum, &offs, &start, &end);
  } else {
    FitForwardUsedRange(gJobProp.XDPI, gPrintSliceNum, &start, &end);
  }
  start &= ~0xFu;
  if (end != 0) end = (end + 16) & ~0xFu;
  SetSwathHoldStarts(gHoldStartPos);
  return BuildSwath(SwathImage, FormatInfo.dir, start, end, gPrintSliceNum, step, p.seqgate, 0, 0,
                    0, 0) != 0;
}

int32_t API_PrintALine(const uint8_t* line, uint32_t size) {
  // A size the result cannot carry would come back negative, as if the link
  // had failed: it is refused instead.
  const bool sizeFits = size <= uint32_t(INT32_MAX);
  const auto result = int32_t(size);
  if (gJobActive.load() != 1) return sizeFits ? result : 0;
  // After a fatal link failure the block is gone until ClosePrint.
  if (!HasJobBuffer()) return -1;
  if (line == nullptr) {
    LogEvent("API_PrintALine: no line given");
    return 0;
  }
  if (!sizeFits) {
    LogEvent("API_PrintALine: size %u refused", size);
    return 0;
  }
  StorePlane(gLineSetBuf + size_t(gIntake.PlaneIndex) * gIntake.SrcLineBytes, line, size);
  if (++gIntake.PlaneIndex < gJobProp.Colors) return result;
  gIntake.PlaneIndex = 0;
  ++gIntake.TotalLines;
  const uint8_t* planes[6] = {};
  for (uint32_t k = 0; k < gJobProp.Colors; ++k)
    planes[k] = gLineSetBuf + size_t(k) * gIntake.SrcLineBytes;
  WriteStripLine(planes, gIntake.SrcLineBytes, gJobProp.Colors);
  if (!IsPassReady(gPassInfo.LinesPerPass)) return result;
  if (RunPipelineStep()) return result;
  // An abort or a stop by the board ends the job in order at ClosePrint.
  if (IsPrintAbort()) return result;
  LogEvent("API_PrintALine: the link failed, job buffer released");
  FreeJobBuffer();
  return -1;
}

int32_t API_EndPrint() {
  if (gJobActive.load() != 1 || !HasJobBuffer()) return 1;
  LogEvent("API_EndPrint");
  QFlush.store(1);
  if (gPassInfo.LinesPerPass > gPassInfo.collet) {
    FeedBlankLines(gPassInfo.LinesPerPass - gPassInfo.collet);
  }
  // One head height, then the tail passes, carry the last lines past every nozzle.
  uint32_t tail = GetYHeadCount() * GetNozzleRows() * gPassInfo.Dpi / GetNozzleYDPI();
  for (uint32_t k = 0; k < GetTailPassNum(); ++k) {
    tail += GetLinesPerPass(&gPassInfo, gPassSeq.load() + k, gPassInfo.xdpi, gPassInfo.Dpi,
                            gPassInfo.PassNum) & 0xFFFF;
  }
  FeedBlankLines(tail);
  return 1;
}
