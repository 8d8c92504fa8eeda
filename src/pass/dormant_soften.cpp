// Soften code that the head set-up never selects: the pass step and the
// soften mask of heads used with 180 or 720 nozzle rows, and the older pass
// step rule, pair selections and mask builders. The head always reports 360
// rows, so only tests and the mask tools reach these.
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "pass/pass_dormant.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"
#include "swath/swath.h"

const uint8_t* gSoftenRampIn2{};
const uint8_t* gSoftenRampOut2{};
uint16_t gSoftenLines2{};

namespace {

constexpr uint32_t kRows360 = 360;
constexpr uint32_t kRows180 = 180;
constexpr uint32_t kWidth128 = 128;
constexpr uint32_t kWidth880 = 880;

// Column of the older selection tables: mode 2, mode 1, anything else.
uint32_t ModeCol(uint8_t mode) { return mode == 2 ? 0 : mode == 1 ? 1 : 2; }

// Pass step and band height of a 180-row head by pass count: at soften mode
// 2, and at any other mode.
struct Head180Row {
  uint32_t n;
  uint16_t step2, step, band2, band;
};
constexpr Head180Row kHead180[] = {
    {2, 62, 62, 49, 49}, {3, 44, 44, 39, 39}, {4, 36, 26, 31, 70},
    {6, 24, 20, 23, 49}, {8, 20, 16, 16, 49}, {12, 12, 12, 12, 12},
};

const Head180Row* FindHead180(uint32_t n) {
  for (const Head180Row& r : kHead180)
    if (r.n == n) return &r;
  return nullptr;
}

uint16_t PassStep180(uint32_t n, uint8_t mode) {
  if (const Head180Row* r = FindHead180(n)) return mode == 2 ? r->step2 : r->step;
  // No pass count, or so many passes that the head holds no step: 0.
  const int32_t rows = 180 - int32_t(n / 2) - 23;
  return n == 0 || rows <= 0 ? 0 : uint16_t(uint32_t(rows) / n);
}

const SoftenRampPair& Pair180(uint16_t band) {
  switch (band) {
    case 49: return SeamRamp128x49;
    case 39: return SoftenRamp128x39;
    case 31: return SeamRamp128x31;
    case 70: return SoftenRamp128x70;
    case 16: return SeamRamp128x16;
    case 12: return SeamRamp128x12;
    default: return SoftenRamp128x23;
  }
}

// rows x w mask: zero above row e, ramp-in rows [e, e + b) (ramp row k at
// e + k), full rows up to rows - b, ramp-out rows [rows - b, rows). Rows
// outside the mask are skipped; where the bands overlap the later wins.
void WriteSoftenBands(uint8_t* buf, uint32_t rows, uint32_t w, int32_t e, uint32_t b,
                      const uint8_t* in, const uint8_t* out) {
  std::memset(buf, 0, size_t(rows) * w);
  auto row = [&](int32_t r) { return buf + size_t(r) * w; };
  const int32_t n = int32_t(rows), band = int32_t(b);
  for (int32_t k = 0; k < band && in != nullptr; ++k)
    if (e + k >= 0 && e + k < n) std::memcpy(row(e + k), in + size_t(k) * w, w);
  for (int32_t r = e + band < 0 ? 0 : e + band; r < n - band; ++r) std::memset(row(r), 0xFF, w);
  for (int32_t k = 0; k < band && out != nullptr; ++k)
    if (n - band + k >= 0) std::memcpy(row(n - band + k), out + size_t(k) * w, w);
}

// Top of the active rows for p x n + b of them, 0 when they fill the head.
int32_t ActiveTop(uint32_t rows, uint32_t p, uint32_t n, uint32_t b) {
  const uint32_t valid = p * n + b;
  return valid < rows ? int32_t(rows - valid) : 0;
}

uint16_t FillSoftenTable180(uint8_t* buf, uint32_t n, uint32_t p, uint8_t mode) {
  BuildDormantMasks();
  const uint16_t a = GetSoftenBand180(n, mode);
  const SoftenRampPair& pair = Pair180(a);
  const int32_t b = IsHead180() ? int32_t(p * n + n / 2) - 1 : int32_t(p * n + 1);
  WriteSoftenBands(buf, kRows180, kWidth128, int32_t(kRows180) - a - b, a, pair.in, pair.out);
  return a;
}

}  // namespace

uint16_t Lumo_GetSoftenDots180(const JobProp* job, const UISetupPara* settings) {
  return PassStep180(job->Pass, GetSoftenMode(settings));
}

uint16_t Lumo_GetSoftenDots720(const JobProp* /*job*/, const UISetupPara* /*settings*/) {
  return 28;
}

uint16_t GetSoftenBand180(uint32_t n, uint8_t mode) {
  const Head180Row* r = FindHead180(n);
  return r == nullptr ? 23 : mode == 2 ? r->band2 : r->band;
}

void BuildSoftenTable180(uint8_t* buf, PassInfo* info) {
  const uint16_t a = FillSoftenTable180(buf, info->PassNum, info->softendots, info->softenmode);
  SoftenWidth = kWidth128;
  softlines = a;
  LogTrace("BuildSoftenTable180 pass %u passstep %u softlines %u\n", info->PassNum,
           info->softendots, a);
}

uint16_t GetSoftenDotsByYdpi(const JobProp* job, const UISetupPara* settings) {
  static const struct {
    uint32_t ydpi;
    uint16_t step[3];  // mode 0, 1, 2
  } kSteps[] = {
      {360, {140, 160, 168}}, {720, {70, 80, 84}},   {1080, {46, 53, 56}},
      {1440, {35, 40, 42}},   {2160, {23, 26, 28}},
  };
  const uint8_t mode = GetSoftenMode(settings);
  for (const auto& s : kSteps)
    if (s.ydpi == job->YDPI) return s.step[mode > 2 ? 0 : mode];
  return job->Pass == 0 ? 0 : uint16_t(360 / job->Pass - 1);
}

uint16_t GetSoftenLines128(uint32_t n, uint8_t mode) {
  BuildDormantMasks();
  const SoftenRampPair* pair;
  switch (n) {
    case 2: case 3: case 4: case 6: pair = &SoftenRamp128x180; break;
    case 8: case 12: pair = &SoftenRamp128x168; break;
    default: return 0;
  }
  if (mode == 2) pair = &SoftenRamp128x24;
  if (mode == 1) pair = &SoftenRamp128x96;
  SoftenRampIn = pair->in;
  SoftenRampOut = pair->out;
  SoftenWidth = kWidth128;
  return pair->rows;
}

uint16_t GetSoftenLinesPair880(uint32_t n, uint8_t mode) {
  struct Pick {
    const SoftenRampPair* first;
    const SoftenRampPair* second;
  };
  static const Pick kPick[4][3] = {
      {{&SoftenRamp880x72A, &SoftenRamp880x72B},
       {&SoftenRamp880x104A, &SoftenRamp880x104B},
       {&SoftenRamp880x144, &SoftenRamp880x108A}},  // N 4
      {{&SoftenRamp880x72A, &SoftenRamp880x72B},
       {&SoftenRamp880x88A, &SoftenRamp880x88B},
       {&SoftenRamp880x108A, &SoftenRamp880x104A}},  // N 6
      {{&SoftenRamp880x72B, &SoftenRamp880x72A},
       {&SoftenRamp880x88A, &SoftenRamp880x88B},
       {&SoftenRamp880x90A, &SoftenRamp880x90B}},  // N 8
      {{&SoftenRamp880x72A, &SoftenRamp880x72B},
       {&SoftenRamp880x90A, &SoftenRamp880x90B},
       {&SoftenRamp880x90B, &SoftenRamp880x90A}},  // any other N
  };
  const uint32_t row = n == 4 ? 0 : n == 6 ? 1 : n == 8 ? 2 : 3;
  const Pick& p = kPick[row][ModeCol(mode)];
  BuildDormantMasks();
  SoftenRampIn = p.first->in;
  SoftenRampOut = p.first->out;
  SoftenWidth = kWidth880;
  gSoftenRampIn2 = p.second->in;
  gSoftenRampOut2 = p.second->out;
  gSoftenLines2 = p.second->rows;
  return p.first->rows;
}

void BuildSoftenTable128(uint8_t* buf, PassInfo* info) {
  const uint32_t b = GetSoftenLines128(info->PassNum, info->softenmode) & ~1u;
  softlines = uint16_t(b);
  // The older bands start one row higher than the 360-row builder's.
  const int32_t e = ActiveTop(kRows360, info->softendots, info->PassNum, b) - 1;
  const bool ramps = b != 0;
  WriteSoftenBands(buf, kRows360, kWidth128, e, b, ramps ? SoftenRampIn : nullptr,
                   ramps ? SoftenRampOut : nullptr);
}

void BuildSoftenTableDual(uint8_t* buf, PassInfo* info) {
  const uint32_t p = info->softendots, n = info->PassNum;
  const uint32_t b1 = GetSoftenLinesPair880(n, info->softenmode) & ~1u;
  const uint32_t b2 = gSoftenLines2 & ~1u;
  softlines = uint16_t(b1);
  WriteSoftenBands(buf, kRows360, kWidth880, ActiveTop(kRows360, p, n, b1), b1, SoftenRampIn,
                   SoftenRampOut);
  WriteSoftenBands(buf + size_t(kRows360) * kWidth880, kRows360, kWidth880,
                   ActiveTop(kRows360, p, n, b2), b2, gSoftenRampIn2, gSoftenRampOut2);
}

void SetSoftenMode(UISetupPara* settings, uint8_t value) {
  const uint8_t bits = value == 3 ? 3 : value == 0 ? 0 : 2;
  settings->chantable[0] = uint8_t((settings->chantable[0] & ~3u) | bits);
}

void DumpSoftenTables180() {
  static uint8_t buf[kRows180 * kWidth128];
  static const uint32_t kCounts[] = {2, 3, 4, 6, 8, 12};
  const uint8_t mode = GetSoftenMode(&UI_CurSetting);
  for (uint32_t n : kCounts) {
    char name[16];
    std::snprintf(name, sizeof name, "Pass%uHigh", n);
    FillSoftenTable180(buf, n, PassStep180(n, mode), mode);
    DumpMaskTable(name, buf, kRows180, kWidth128);
  }
}

void DumpMaskTable(const char* /*name*/, const uint8_t* /*table*/, uint32_t /*rows*/,
                   uint32_t /*width*/) {}
