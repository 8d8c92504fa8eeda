// The job's working record and its print-mode plan: pass count, lines per
// swath, strip height, swath size and the pass plan gPassInfo.
#include <algorithm>
#include <cmath>

#include "api/api_internal.h"
#include "pass/pass.h"
#include "swath/swath.h"

PassInfo gPassInfo{};
JobProp gJobProp{};
JobModeRec JobMode{};
uint8_t gModeFlag{};
uint32_t gLinesPerStrip{};
uint32_t gPrintSliceNum{};
uint32_t MaxSwathSize{};

void AdjustJobRecord(JobProp* job) {
  if (IsOneBitLine(job->BytesPerLine, job->Width)) {
    // One bit per pixel: every stored line is widened to 2-bit pixels.
    gIntake.OneBitInput = 1;
    job->BytesPerLine *= 2;
    gIntake.SrcLineBytes *= 2;
    InitDotSizeTable();
  } else {
    gIntake.OneBitInput = 0;
  }
  job->Bits = 1;
  job->Pass = job->YDPI / 360;
  AddJobMargin(job);
}

uint32_t MarginDotsAt(uint32_t xdpi) {
  // Held below 2^32 so an absurd XDPI cannot wrap the rounding.
  const double dots = std::min(std::floor(double(xdpi) * 40.0 / 25.4), double(0xFFFFFFE0u));
  return (uint32_t(dots) + 31) & ~31u;
}

uint32_t GetMarginDots(const JobProp* job) {
  return job != nullptr ? MarginDotsAt(gIntake.SrcXDPI) : 0;
}

void AddJobMargin(JobProp* job) {
  job->Width += GetMarginDots(job);
  job->BytesPerLine = (job->Width / 4 + 7) & ~7u;
}

void SaveJobMode(const JobProp* job) {
  JobMode.XDPI = job->XDPI;
  JobMode.YDPI = job->YDPI;
  JobMode.PassNum = uint8_t(job->Pass);
  JobMode.VsdMode = uint8_t(job->VsdMode);
  gModeFlag = 0;
}

void SelectPassNum(UISetupPara* settings) {
  SetPassModeBits(settings, 0);
  const auto d = uint8_t(gJobProp.YDPI / 360);
  gJobProp.Pass = 2u * d;
  JobMode.PassNum = uint8_t(gJobProp.Pass);
  if (GetPassMode() == 1) {
    // Each pass prints every other 720-dpi column at 360 dpi; the stored
    // lines keep their full width.
    gJobProp.XDPI /= 2;
    gJobProp.Width = (gJobProp.Width + 1) / 2;
  }
}

void SetSwathFreqPara(const JobProp* job, UISetupPara* settings) {
  const bool high = settings->PrintSpeed == UI_Value_HIGH_SPEED;
  uint8_t value;
  switch (job->XDPI) {
    case 225: value = high ? 60 : 53; break;
    case 270: value = high ? 53 : 48; break;
    case 300: value = GetVsdMode() == 4 ? 42 : 46; break;
    case 360: value = high ? 40 : 35; break;
    case 450: value = 32; break;
    case 540: value = 28; break;
    default: value = 23; break;
  }
  settings->spd = value;
}

uint32_t CalcMaxSwathSize(uint32_t slices) {
  const uint64_t used = std::min<uint64_t>(uint64_t(slices) + 128, MAX_SLICE_NUMBER);
  return uint32_t(used) * SLICE_BYTES * GetYHeadCount();
}

void InitSwathSize(const JobProp* job, const UISetupPara* settings) {
  gPrintSliceNum = CalcPrintSliceNum(job, settings);
  MaxSwathSize = CalcMaxSwathSize(gPrintSliceNum);
  ResetSwathBuild();
}

uint32_t GetLinesPerPass(const PassInfo* plan, uint32_t /*seq*/, uint32_t /*xdpi*/, uint32_t ydpi,
                         uint32_t passnum) {
  const uint32_t c = passnum == 1 ? ydpi : plan->softendots;
  return c * ydpi / 360;
}

void InitPassInfo(const JobProp* job, const UISetupPara* settings) {
  PassInfo& p = gPassInfo;
  p = PassInfo{};
  p.PassNum = uint8_t(job->Pass);
  const uint8_t passmode = GetPassMode();
  if (p.PassNum == 1) {
    p.passperline = 1;
  } else {
    const uint32_t perLine = job->YDPI / 360;
    const auto q = uint8_t(perLine != 0 ? p.PassNum / perLine : 0);
    p.passperline = passmode == 1 ? q / 2 : q;
  }
  p.softenmode = GetSoftenMode(settings);
  p.passmode = passmode;
  p.xdpi = job->XDPI;
  p.Dpi = job->YDPI;
  p.colors = uint8_t(job->Colors);
  p.bytesperline = passmode == 1 ? (job->BytesPerLine + 1) / 2 : job->BytesPerLine;
  p.dirmode = settings->Dir;
  p.PassSec = 1;
  p.nozzlerows = GetNozzleRows();
  p.NozzleYDPI = GetNozzleYDPI();
  p.softendots = Lumo_GetSoftenDots(job, settings);
  ResetPassState();
  p.LinesPerPass = GetLinesPerPass(&p, 0, p.xdpi, p.Dpi, p.PassNum) & 0xFFFF;
  gLinesPerStrip = (p.Dpi / p.NozzleYDPI) * p.nozzlerows;
  // The first passes take these cleared rows for the nozzle rows above the
  // image.
  const uint32_t ahead = gLinesPerStrip > p.LinesPerPass ? gLinesPerStrip - p.LinesPerPass : 0;
  gLineInPtr = ahead;
  gLineTableNum = ahead;
  InitLineTable(ahead);
  BuildSoftenTable360(SoftenBuf, &p);
  p.collet = 0;
}
