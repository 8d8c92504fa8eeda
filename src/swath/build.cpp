// Swath building: turns a formatted pass into a queue slot (carriage
// positions, length, direction, mode, hold-fire windows, paper-feed step),
// holding each data swath back until the next one is built so that it can
// carry where the head goes next. Empty passes add their feed up; it goes
// out as data-less swaths before the next data swath.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/common.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

uint32_t SwNum = 0;
uint32_t gEmptySwathCount = 0;
uint32_t gEmptyFeed = 0;
uint8_t gSwathDirState = 0;

namespace {

SwathSlot* gCurSwath = nullptr;
SwathSlot* gHeldSwath = nullptr;
// Hold-fire section starts of the pass being built, handed in by the
// pipeline step (1/180 inch, 0 = none).
uint32_t gSwathHoldStart[8]{};

constexpr uint32_t STEP_CONST = 35860;   // feed units per 1/2880 inch x calibration
constexpr uint32_t LEN_ALIGN = 0x140;    // the board takes swath data in 320-byte units
constexpr uint32_t EMPTY_STEP_MAX = 0x7FFF;
constexpr uint16_t HOLD_WIDTH = 32;
constexpr uint16_t HOLD_CODE = 6;
constexpr uint16_t SWATH_MODE_HOLD = 8;
constexpr uint32_t R_TO_L_OVERRUN = 32;  // a right-to-left swath runs this far past its ink

// Slices per carriage position. 225/270 dpi have 1.5, given as 0 here so
// each conversion can take its own integer path.
uint32_t SlicesPerPos(uint32_t xdpi) {
  const XdpiClass c = GetXdpiClass(xdpi);
  if (c.den == 2) return 0;
  return c.num != 0 ? c.num : 2;
}

uint32_t PosToSlices(uint32_t xdpi, uint32_t pos) {
  const uint32_t f = SlicesPerPos(xdpi);
  return f == 0 ? (pos * 3) / 2 : pos * f;
}

// Copies len bytes of swath data from slice ds of the image, the first
// blank bytes (at most len) written as zero instead.
void CopySwathData(uint8_t* dst, const uint8_t* image, uint32_t ds, uint32_t blank, uint32_t len,
                   uint32_t sliceBytes) {
  if (blank > len) blank = len;
  std::memset(dst, 0, blank);
  std::memcpy(dst + blank, image + static_cast<size_t>(ds) * sliceBytes, len - blank);
}

uint32_t RoundUp(uint32_t v, uint32_t unit) { return (v + unit - 1) / unit * unit; }

// The calibration field that serves a pass count. Reading and live update
// share it, so an update at any pass count changes the next step.
uint16_t* StepAlignField(uint8_t passes, UISetupPara* s) {
  switch (passes) {
    case 2: return &s->vertch1;
    case 3: return &s->vertch2;
    case 4: return &s->vertch3;
    case 8: case 16: return &s->vertch5;
    default: return &s->vertch4;  // 6, 12, 1 and any other count
  }
}

// The Tx thread's live update writes these words while the RIP's thread
// reads them for the next swath.
uint16_t LoadSetting(const uint16_t& field) {
  return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(field)).load(std::memory_order_relaxed);
}

uint8_t DirMode() { return UI_CurSetting.Dir; }

// Fields of a data-less swath beyond its feed: cleared, so the board never
// sees a previous swath's positions or windows.
void ClearSwathFields(SwathSlot* slot) {
  slot->Pstart = 0;
  slot->Pend = 0;
  slot->NextHeadPos = 0;
  slot->dir = L_TO_R;
  slot->data = slot->ownbuf;
  slot->SwathMode = 0;
  std::memset(slot->Hold, 0, sizeof slot->Hold);
  slot->HoldCode = 0;
}

void SetHoldWindows(SwathSlot* slot) {
  bool anyHold = false;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t h = gSwathHoldStart[k];
    uint16_t start = 0;
    if (h != 0) {
      anyHold = true;
      const bool inside = slot->dir == L_TO_R ? (slot->Pstart < h && h < slot->Pend)
                                              : (slot->Pend < h && h < slot->Pstart);
      if (inside) {
        const uint32_t off = h > slot->Pstart ? h - slot->Pstart : slot->Pstart - h;
        start = static_cast<uint16_t>(off + 1);
      }
    }
    slot->Hold[2 * k] = start;
    slot->Hold[2 * k + 1] = start != 0 ? static_cast<uint16_t>(start + HOLD_WIDTH) : 0;
  }
  if (anyHold) slot->SwathMode |= SWATH_MODE_HOLD;
  slot->HoldCode = anyHold ? HOLD_CODE : 0;
}

// 720-dpi jobs alternate the head's column phase: by direction when
// printing both ways, else by swath number.
uint16_t HighSpeedMode(uint8_t dir) {
  const bool second = DirMode() == UI_Value_BIDIR ? dir == R_TO_L : (SwNum & 1) != 0;
  return second ? 2 : 1;
}

uint32_t LowBits32(double v) {
  return static_cast<uint32_t>(static_cast<uint64_t>(std::fmod(std::trunc(v), 4294967296.0)));
}

uint32_t GetJobSrcXDPI() { return gIntake.SrcXDPI & 0xFFFF; }
uint16_t GetJobSoftenDots() { return gPassInfo.softendots; }
uint32_t GetJobSrcWidth() { return gIntake.SrcWidth; }

// Inputs of the swath header's job totals (printed area and length).
struct HeaderTotalsIn {
  uint32_t xdpi;
  uint16_t softendots;
  uint32_t width;
  uint32_t nozzle;
};

HeaderTotalsIn LoadHeaderTotalsIn(uint32_t n) {
  const HeaderTotalsIn t{GetJobSrcXDPI(), GetJobSoftenDots(), GetJobSrcWidth(), GetNozzleYDPI()};
  LogTrace("swathcount:%d, softdots:%d, width:%d, XDPI:%d, NozzleYDPI:%d\n",
           static_cast<int>(n), t.softendots, static_cast<int>(t.width),
           static_cast<int>(t.xdpi), static_cast<int>(t.nozzle));
  return t;
}

}  // namespace

uint8_t GetSwathDir(uint32_t swnum, const UISetupPara* settings, uint8_t toggle) {
  if (settings->Dir == UI_Value_BIDIR) {
    if (swnum == 0) {
      gSwathDirState = L_TO_R;
    } else if (toggle != 0) {
      gSwathDirState = gSwathDirState == L_TO_R ? R_TO_L : L_TO_R;
    }
  } else {
    gSwathDirState = L_TO_R;
  }
  LogTrace("SwNum:%d dir:%d %d\n", static_cast<int>(swnum), gSwathDirState, toggle);
  return gSwathDirState;
}

uint32_t CalcFeed2880(const PassInfo* info) { return info->dots * 2880u / info->Dpi; }

uint16_t GetStepAlignPara(uint8_t passes, const UISetupPara* settings) {
  const uint16_t v = LoadSetting(*StepAlignField(passes, const_cast<UISetupPara*>(settings)));
  return v == 0 ? 1 : v;
}

uint16_t GetCurStepAlignPara(const PassInfo* info, const UISetupPara* settings) {
  return GetStepAlignPara(info->PassNum, settings);
}

uint32_t CalcStep(const PassInfo* info, const UISetupPara* settings) {
  const uint32_t para = GetCurStepAlignPara(info, settings);
  const uint32_t step = CalcFeed2880(info) * STEP_CONST / para;
  LogTrace("STEP:%d Dots:%d Dpi:%d para:%d \n", static_cast<int>(step),
           static_cast<int>(info->dots), static_cast<int>(info->Dpi), static_cast<int>(para));
  return step;
}

void Lumo_DynUpdateStepAlignPara(uint16_t value, UISetupPara* settings) {
  const uint8_t passes = gPassInfo.PassNum;
  std::atomic_ref<uint16_t>(*StepAlignField(passes, settings))
      .store(value, std::memory_order_relaxed);
  LogTrace("Lumo_DynUpdateStepAlignPara Pass:%d val:%d\n", passes, value);
}

namespace {

uint32_t PstartAt(uint32_t xdpi, uint32_t start, uint32_t end, uint32_t slices, uint8_t dir) {
  const uint32_t f = SlicesPerPos(xdpi);
  uint32_t v;
  if (dir == L_TO_R) {
    v = f == 0 ? 2 * (start / 3) : start / f;
    if (v != 0) --v;
  } else {
    v = f == 0 ? 2 * ((end + 2) / 3) : (end + f - 1) / f;
    if (v < slices) ++v;
  }
  return v & ~1u;
}

uint32_t PendAt(uint32_t xdpi, uint32_t start, uint32_t end, uint32_t slices, uint8_t dir) {
  const uint32_t f = SlicesPerPos(xdpi);
  uint32_t v;
  if (dir == L_TO_R) {
    v = f == 0 ? 2 * ((end + 2) / 3) : (end + f - 1) / f;
  } else {
    v = f == 0 ? 2 * (start / 3) : start / f;
  }
  if (f == 0) v = (v + 7) & ~15u;
  if (dir == L_TO_R) {
    if (v < slices) ++v;
  } else {
    v = v >= R_TO_L_OVERRUN ? v - R_TO_L_OVERRUN : 0;
  }
  return (v + 1) & ~1u;
}

// The used range as the pipeline step rounds it, to whole 16-slice groups.
constexpr uint32_t USED_RANGE_UNIT = 16;
uint32_t RoundedStart(uint32_t start) { return start & ~(USED_RANGE_UNIT - 1); }
uint32_t RoundedEnd(uint32_t end) {
  return end == 0 ? 0 : (end + USED_RANGE_UNIT) & ~(USED_RANGE_UNIT - 1);
}

// First image slice of a swath starting at pstart; mirrored for R_TO_L, so
// it may lie before slice 0 (negative).
int64_t DataStartAt(uint32_t xdpi, uint32_t pstart, uint32_t slices, uint8_t dir) {
  const int64_t s = PosToSlices(xdpi, pstart);
  return dir == R_TO_L ? int64_t(slices) - s : s;
}

// Slices [first, last) of the image that a swath over the rounded range
// s..e copies, as BuildSwath takes them.
void SwathWindow(uint32_t xdpi, uint32_t s, uint32_t e, uint32_t slices, uint8_t dir,
                 int64_t& first, int64_t& last) {
  const uint32_t ps = PstartAt(xdpi, s, e, slices, dir);
  const uint32_t pe = PendAt(xdpi, s, e, slices, dir);
  first = DataStartAt(xdpi, ps, slices, dir);
  last = first + CalcSwathSlices(xdpi, ps, pe);
}

// Widens the used range start..end (before the step's rounding), one
// rounding unit at a time and only where needed, until the window holds
// image slices lo..hi. Raising the range's end moves the window's far end
// (forward) or its data start (mirrored); lowering its start moves the other
// end. The end never passes slices: beyond it a mirrored data start would
// lie before slice 0.
void FitUsedRange(uint32_t xdpi, uint32_t slices, uint8_t dir, int64_t lo, int64_t hi,
                  uint32_t* start, uint32_t* end) {
  const bool mirrored = dir == R_TO_L;
  uint32_t s = RoundedStart(*start), e = RoundedEnd(*end);
  int64_t first, last;
  SwathWindow(xdpi, s, e, slices, dir, first, last);
  while ((mirrored ? first > lo : last <= hi) && e + USED_RANGE_UNIT <= slices) {
    e += USED_RANGE_UNIT;
    SwathWindow(xdpi, s, e, slices, dir, first, last);
  }
  while ((mirrored ? last <= hi : first > lo) && s >= USED_RANGE_UNIT) {
    s -= USED_RANGE_UNIT;
    SwathWindow(xdpi, s, e, slices, dir, first, last);
  }
  if (e != RoundedEnd(*end)) *end = e - 1;  // the step's rounding gives e back
  if (s != RoundedStart(*start)) *start = s;
}

// The formatter's end is the first slice of the last inked byte column.
constexpr uint32_t LAST_COLUMN_SPAN = 3;

}  // namespace

uint32_t CalcPstart(uint32_t xdpi, uint32_t start, uint32_t end, uint32_t slices, uint8_t dir) {
  const uint32_t v = PstartAt(xdpi, start, end, slices, dir);
  LogTrace("Pstart:%d XDPI:%d dir:%d startpos:%d endpos:%d\n", static_cast<int>(v),
           static_cast<int>(xdpi), dir, static_cast<int>(start), static_cast<int>(end));
  return v;
}

uint32_t CalcPend(uint32_t xdpi, uint32_t start, uint32_t end, uint32_t slices, uint8_t dir) {
  const uint32_t v = PendAt(xdpi, start, end, slices, dir);
  LogTrace("\nPend:%d XDPI:%d dir:%d startpos:%d endpos:%d\n", static_cast<int>(v),
           static_cast<int>(xdpi), dir, static_cast<int>(start), static_cast<int>(end));
  return v;
}

// The used range is in forward slices, but a channel's mirrored slice for
// forward slice x is slices + shift - x, where shift (reverse X start +
// forward X start - slices) carries the reverse alignment and the channel's
// trims. The window the positions give is the mirror of the range itself,
// so channels with a shift can reach past either end of it: past the data
// start when the shift is negative, past the 32-position overrun when it is
// large. The range is widened, one rounding unit at a time, until the window
// holds the lowest and highest mirrored slice any channel can have; Pstart
// and the data start keep their relation, so every slice still goes out at
// its own position. Ranges that already fit are left as they are.
void FitReverseUsedRangeBy(uint32_t xdpi, uint32_t slices, const ChanOffsets* offs,
                           uint32_t* start, uint32_t* end) {
  if (*end == 0) return;
  int64_t minShift = INT64_MAX, maxShift = INT64_MIN;
  for (uint8_t ch = 0; ch < 8; ++ch) {
    const int64_t fwd = offs->fwd[ch];
    const int64_t rev = int32_t(offs->rev[ch]);
    const int64_t shift = rev + fwd - int64_t(slices);
    if (shift < minShift) minShift = shift;
    if (shift > maxShift) maxShift = shift;
  }
  const int64_t last = int64_t(*end) + LAST_COLUMN_SPAN;
  const int64_t lowest = std::max<int64_t>(0, int64_t(slices) + minShift - last);
  const int64_t highest = int64_t(slices) + maxShift - int64_t(*start);
  FitUsedRange(xdpi, slices, R_TO_L, lowest, highest, start, end);
}

void FitReverseUsedRange(uint32_t xdpi, uint32_t slices, uint32_t* start, uint32_t* end) {
  ChanOffsets offs;
  GetChanOffsets(xdpi, &UI_CurSetting, &offs);
  FitReverseUsedRangeBy(xdpi, slices, &offs, start, end);
}

// A forward swath's image is the range itself, but at 225/270 dpi Pend
// rounds its position to a multiple of 16 and may so drop up to 8 positions
// short of the ink: the window would end before the last column's slices.
// The range's end is raised by whole rounding units until the window holds
// that column; Pstart and the data start are as before. Ranges that fit are
// left as they are.
void FitForwardUsedRange(uint32_t xdpi, uint32_t slices, uint32_t* start, uint32_t* end) {
  if (*end == 0) return;
  FitUsedRange(xdpi, slices, L_TO_R, *start, int64_t(*end) + LAST_COLUMN_SPAN, start, end);
}

uint32_t GetDataStartSlice(uint32_t xdpi, uint32_t pstart, uint32_t slices, uint8_t dir) {
  return static_cast<uint32_t>(DataStartAt(xdpi, pstart, slices, dir));
}

uint32_t CalcSwathSlices(uint32_t xdpi, uint32_t pstart, uint32_t pend) {
  const uint32_t n = pend > pstart ? pend - pstart : pstart - pend;
  return n == 0 ? 0 : PosToSlices(xdpi, n + 1);
}

uint32_t GetNextHeadPos(uint8_t dir) {
  const uint32_t next = gCurSwath->Pstart;
  if (DirMode() != UI_Value_BIDIR) return next;
  const uint32_t held = gHeldSwath->Pend;
  if (dir == L_TO_R) return next < held ? next : held;
  return next > held ? next : held;
}

void AddEmptySwath(uint32_t step) {
  if (gHeldSwath != nullptr) {
    SetSwathReady(gHeldSwath);
    gHeldSwath = nullptr;
  }
  gEmptyFeed += step;
}

void RunEmptySwaths() {
  uint32_t r = gEmptyFeed;
  while (r > 0) {
    gCurSwath = WaitEmptySwath(pLink);
    if (gCurSwath == nullptr) {
      gEmptyFeed = r;  // what has gone out is not sent again
      return;
    }
    LogTrace("run empty swaths:%d\n", static_cast<int>(r));
    const uint32_t step = r < EMPTY_STEP_MAX ? r : EMPTY_STEP_MAX;
    r -= step;
    gCurSwath->STEP = static_cast<uint16_t>(step);
    gCurSwath->Len = 0;
    gCurSwath->shiftdot = 0;
    ClearSwathFields(gCurSwath);
    QFlush.store(1, std::memory_order_relaxed);
    SetSwathReady(gCurSwath);
    gCurSwath = nullptr;
    WaitAllSwathFinish(pLink);
  }
  gEmptyFeed = 0;
}

void SetSwathHoldStarts(const uint32_t holds[8]) {
  std::memcpy(gSwathHoldStart, holds, sizeof gSwathHoldStart);
}

int32_t BuildSwath(const uint8_t* image, uint8_t dir, uint32_t start, uint32_t end,
                   uint32_t slices, uint32_t step, uint8_t countflag, uint32_t /*a0*/,
                   uint32_t /*a1*/, uint32_t /*a2*/, uint32_t /*a3*/) {
  const uint32_t xdpi = gJobProp.XDPI;
  const uint32_t pstart = CalcPstart(xdpi, start, end, slices, dir);
  const uint32_t pend = CalcPend(xdpi, start, end, slices, dir);

  if (end == 0) {
    if (countflag != 0) {
      ++SwNum;
      ++gEmptySwathCount;
      AddEmptySwath(step);
    }
    return 1;
  }
  if (gEmptySwathCount > 0) RunEmptySwaths();
  gEmptySwathCount = 0;

  const uint32_t sliceBytes = SLICE_BYTES * GetYHeadCount();
  const uint32_t len = CalcSwathSlices(xdpi, pstart, pend) * sliceBytes;
  const uint32_t ds = GetDataStartSlice(xdpi, pstart, slices, dir);

  gCurSwath = WaitEmptySwath(pLink);
  if (gCurSwath == nullptr) return 0;
  SwathSlot* slot = gCurSwath;

  slot->Len = len;
  LogTrace(" Swst:%d Swed:%d DataStart:%d StartPos:%d EndPos:%d Len:%d\n",
           static_cast<int>(start), static_cast<int>(end), static_cast<int>(ds),
           static_cast<int>(pstart), static_cast<int>(pend), static_cast<int>(len));
  // A right-to-left swath may start a position or two right of the image's
  // first mirrored slice; those slices carry no ink.
  const uint32_t startSlice = PosToSlices(xdpi, pstart);
  const uint32_t lead = dir == R_TO_L && startSlice > slices ? startSlice - slices : 0;
  CopySwathData(slot->ownbuf, image, lead != 0 ? 0 : ds, lead * sliceBytes, len, sliceBytes);
  slot->Len = RoundUp(len, LEN_ALIGN);
  // The pad up to Len goes to the board too: zero, not an older swath's bytes.
  std::memset(slot->ownbuf + len, 0, slot->Len - len);

  slot->STEP = static_cast<uint16_t>(step);
  slot->shiftdot = slot->STEP != 0 ? static_cast<uint16_t>(CalcFeed2880(&gPassInfo)) : 0;
  slot->dir = dir;
  slot->data = slot->ownbuf;
  slot->Pstart = pstart;
  slot->Pend = pend;
  slot->SwathMode = 0;
  slot->NextHeadPos = pend;
  if (GetPassMode() == 1) slot->SwathMode = HighSpeedMode(dir);
  SetHoldWindows(slot);

  if (gHeldSwath != nullptr) {
    gHeldSwath->NextHeadPos = GetNextHeadPos(dir);
    SetSwathReady(gHeldSwath);
  }
  gHeldSwath = slot;
  gCurSwath = nullptr;
  if (countflag != 0) ++SwNum;
  return 1;
}

uint32_t GetSwathArea(uint32_t n) {
  const HeaderTotalsIn t = LoadHeaderTotalsIn(n);
  const uint32_t denom = t.xdpi * t.nozzle;
  if (denom == 0) return 0;
  const double sqin = static_cast<double>(n) * t.softendots * t.width / denom;
  return LowBits32(sqin * 254 * 254 / 1000000);
}

uint16_t GetSwathLength(uint32_t n) {
  const HeaderTotalsIn t = LoadHeaderTotalsIn(n);
  if (t.nozzle == 0) return 0;
  const double inches = static_cast<double>(n) * t.softendots / t.nozzle;
  return static_cast<uint16_t>(LowBits32(inches * 254 / 1000));
}

void ResetSwathBuild() {
  gCurSwath = nullptr;
  gHeldSwath = nullptr;
  std::memset(gSwathHoldStart, 0, sizeof gSwathHoldStart);
  SwNum = 0;
  gEmptySwathCount = 0;
  gEmptyFeed = 0;
  gSwathDirState = L_TO_R;
}

SwathSlot* GetHeldSwath() { return gHeldSwath; }

void ReleaseHeldSwath() { gHeldSwath = nullptr; }
