// Soften set-up of a job: the soften mode, the ramp pair chosen by pass mode,
// pass count and soften mode, the pass step, and the soften mask buffer that
// feathers the two ends of a pass's active nozzle rows.
#include <algorithm>
#include <cstring>

#include "common/common.h"
#include "pass/pass.h"
#include "pass/pass_dormant.h"  // pass-step rows of 180- and 720-row heads
#include "pass/pass_internal.h"
#include "swath/swath.h"

const uint8_t* SoftenRampIn{};
const uint8_t* SoftenRampOut{};
uint32_t SoftenWidth{};
uint16_t softlines{};

namespace {

constexpr uint32_t kSoftenRows = 360;     // nozzle rows the mask buffer covers

// Column of a selection table: mode 2 the shortest ramps, mode 1, and every
// other value reads as mode 0, the longest.
uint32_t ModeColumn(uint8_t mode) { return mode == 2 ? 0 : mode == 1 ? 1 : 2; }

uint16_t Select(const SoftenRampPair& pair) {
  SoftenRampIn = pair.in;
  SoftenRampOut = pair.out;
  SoftenWidth = pair.width;
  return pair.rows;
}

}  // namespace

uint8_t GetSoftenMode(const UISetupPara* settings) {
  const uint8_t mode = settings->chantable[0] & 3;
  return mode == 3 ? 2 : mode;
}

uint16_t GetSoftenLinesHighSpeed(uint32_t n, uint8_t mode) {
  static const SoftenRampPair* const kPick[6][3] = {
      {&SoftenRamp512x64, &SoftenRamp512x108, &SoftenRamp512x172A},  // N 2, 3
      {&SoftenRamp512x108, &SoftenRamp880x144, &SoftenRamp512x172A},  // N 4
      {&SoftenRamp512x64, &SoftenRamp512x80, &SoftenRamp512x108},     // N 6
      {&SoftenRamp512x32, &SoftenRamp512x80, &SoftenRamp512x172B},    // N 8
      {&SoftenRamp512x64, &SoftenRamp512x80, &SoftenRamp512x172C},    // N 12
      {&SoftenRamp512x64, &SoftenRamp512x80, &SoftenRamp512x172B},    // any other N
  };
  uint32_t row = 5;
  switch (n) {
    case 2: case 3: row = 0; break;
    case 4: row = 1; break;
    case 6: row = 2; break;
    case 8: row = 3; break;
    case 12: row = 4; break;
    default: break;
  }
  return Select(*kPick[row][ModeColumn(mode)]);
}

uint16_t GetSoftenLinesHighRes(uint32_t n, uint8_t mode) {
  static const SoftenRampPair* const kPick[4][3] = {
      {&SoftenRamp880x36, &SoftenRamp880x50, &SoftenRamp880x64},  // N 4
      {&SoftenRamp880x36, &SoftenRamp880x44, &SoftenRamp880x50},  // N 6
      {&SoftenRamp880x26, &SoftenRamp880x36, &SoftenRamp880x36},  // N 8
      {&SoftenRamp880x26, &SoftenRamp880x26, &SoftenRamp880x26},  // any other N
  };
  const uint32_t row = n == 4 ? 0 : n == 6 ? 1 : n == 8 ? 2 : 3;
  return Select(*kPick[row][ModeColumn(mode)]);
}

uint16_t GetSoftenLines(uint32_t n, uint8_t mode) {
  return gPassInfo.passmode == 1 ? GetSoftenLinesHighSpeed(n, mode)
                                 : GetSoftenLinesHighRes(n, mode);
}

uint16_t Lumo_GetSoftenDots(const JobProp* job, const UISetupPara* settings) {
  // Heads of 180 or 720 rows per pass take their own pass step; the head
  // here always reports 360 rows.
  if (GetNozzleRows() == 180) return Lumo_GetSoftenDots180(job, settings);
  if (GetNozzleRows() == 720) return Lumo_GetSoftenDots720(job, settings);
  const uint32_t n = job->YDPI / kNozzlePitch * 2;
  const uint16_t lines = GetSoftenLines(n, GetSoftenMode(settings));
  if (n == 0) {
    // Below 360 dpi there is no pass to step by; keep the result defined.
    LogTrace("Lumo_GetSoftenDots: YDPI %u gives no pass\n", job->YDPI);
    return 0;
  }
  return static_cast<uint16_t>((kSoftenRows - lines) / n);
}

void BuildSoftenTable360(uint8_t* buf, PassInfo* info) {
  constexpr uint32_t R = kSoftenRows;
  const uint32_t b = GetSoftenLines(info->PassNum, info->softenmode) & ~1u;
  softlines = static_cast<uint16_t>(b);
  const uint32_t w = SoftenWidth;
  const uint32_t valid = static_cast<uint32_t>(info->softendots) * info->PassNum + b;
  // A plan whose active rows exceed the head is clipped to the head, so the
  // bands never leave the buffer.
  const uint32_t e = valid < R ? R - valid : 0;
  LogTrace("BuildSoftenTable360 passstep %u softlines %u valid %u sec0start %u sec0end %u "
           "sec1start %u sec1end %u\n",
           info->softendots, b, valid, e, e + b, R - b, R);
  if (buf == nullptr) return;

  std::memset(buf, 0, static_cast<size_t>(R) * w);
  std::memcpy(buf + static_cast<size_t>(e) * w, SoftenRampIn,
              static_cast<size_t>(std::min(b, R - e)) * w);
  if (e + b < R - b)
    std::memset(buf + static_cast<size_t>(e + b) * w, 0xFF,
                static_cast<size_t>(R - b - (e + b)) * w);
  std::memcpy(buf + static_cast<size_t>(R - b) * w, SoftenRampOut, static_cast<size_t>(b) * w);
}
