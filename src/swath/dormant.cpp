// Swath-output routines that no job path calls: the formatter of the 180-row
// decode mode and its five-section variant, which place pixels through the
// byte-offset tables (kept and filled here), the right-to-left trim of a channel, the byte-offset lookups, the older
// 720-dpi step formula, the joint step write, and the queue's give-back.
#include <atomic>
#include <cstring>

#include "common/common.h"
#include "platform/platform.h"
#include "swath/swath_dormant.h"
#include "swath/swath_internal.h"

// The byte-offset tables are large (32 x 116640 words) and rebuilt in place,
// so they live in static storage for the library's lifetime; untouched
// until a further formatter first reads them.
namespace {
uint32_t sFwdTables[16][MAX_SLICE_NUMBER];
uint32_t sRevTables[16][MAX_SLICE_NUMBER];
uint32_t sTablesGen = 0;  // gByteOffsetGen the tables were last filled for
}  // namespace

uint32_t* gFwdByteOffset[16] = {
    sFwdTables[0], sFwdTables[1], sFwdTables[2],  sFwdTables[3],  sFwdTables[4],  sFwdTables[5],
    sFwdTables[6], sFwdTables[7], sFwdTables[8],  sFwdTables[9],  sFwdTables[10], sFwdTables[11],
    sFwdTables[12], sFwdTables[13], sFwdTables[14], sFwdTables[15]};
uint32_t* gRevByteOffset[16] = {
    sRevTables[0], sRevTables[1], sRevTables[2],  sRevTables[3],  sRevTables[4],  sRevTables[5],
    sRevTables[6], sRevTables[7], sRevTables[8],  sRevTables[9],  sRevTables[10], sRevTables[11],
    sRevTables[12], sRevTables[13], sRevTables[14], sRevTables[15]};

void FillByteOffsetTables() {
  const uint32_t gen = gByteOffsetGen.load(std::memory_order_acquire);
  if (gen == sTablesGen) return;
  sTablesGen = gen;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    const uint32_t fwd = gByteOffsetStarts.fwd[ch];
    const uint32_t rev = gByteOffsetStarts.rev[ch];
    uint32_t* f = gFwdByteOffset[ch];
    uint32_t* r = gRevByteOffset[ch];
    for (uint32_t j = 0; j < MAX_SLICE_NUMBER; ++j) {
      f[j] = SLICE_BYTES * (fwd + j);
      r[j] = SLICE_BYTES * (rev - j);
    }
  }
}

namespace {

constexpr uint32_t kDecodeRows = 180;    // nozzle rows of the decode mode
constexpr uint32_t kLowPlane = SLICE_BYTES / 2;
constexpr uint32_t kNoInk = 0xFFFFFFFFu;

// ORs a pixel of value v (0..3) into byte `at` of the high plane and 180
// bytes further of the low plane; a slice outside the swath image (a start
// mirrored past slice 0) is dropped rather than written over other memory.
void PlacePixel(uint8_t* image, uint32_t size, uint32_t at, uint32_t v, uint8_t mask) {
  if (at >= size || size - at <= kLowPlane) return;
  if (v & 2) image[at] |= mask;
  if (v & 1) image[at + kLowPlane] |= mask;
}

// Colour c (0 K .. 3 Y) is input plane 3 - c; a job of fewer planes has no
// buffer for it.
bool PlaneInJob(uint32_t c, uint8_t colors) { return c < 4 && 3 - c < colors; }

const uint32_t* OffsetTable(uint8_t ch, uint8_t dir) {
  FillByteOffsetTables();
  return dir == L_TO_R ? gFwdByteOffset[ch] : gRevByteOffset[ch];
}

// Pixels of one colour's line j go to its two channels, even pixel positions
// to one of them and odd to the other; returns false when the colour has no
// channels to place them on.
struct DecodeColour {
  const uint32_t* table[2];  // byte-offset tables of the even / odd positions' channel
  uint8_t mask[2];
  uint32_t fwd[2];           // forward X starts of the two channels
};

bool SetUpColour(const FormatMsg* fmsg, uint32_t c, DecodeColour* out) {
  const uint8_t ch1 = fmsg->C1[c], ch2 = fmsg->C2[c];
  if (ch1 >= 16 || ch2 >= 16) return false;
  const uint8_t even = (ch1 & 1) == 0 ? ch1 : ch2;
  const uint8_t other = even == ch1 ? ch2 : ch1;
  // Right to left the mirrored layout swaps which channel takes even positions.
  const uint8_t chans[2] = {fmsg->dir == L_TO_R ? even : other, fmsg->dir == L_TO_R ? other : even};
  for (uint32_t i = 0; i < 2; ++i) {
    out->table[i] = OffsetTable(chans[i], fmsg->dir);
    out->mask[i] = uint8_t(1u << (fmsg->chanbit[chans[i]] & 7));
    out->fwd[i] = GetChanOffset(chans[i], gJobProp.XDPI, L_TO_R, &UI_CurSetting);
  }
  return true;
}

}  // namespace

void Lumo_FormatProcessDecode(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                              const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                              uint8_t* image, const FormatMsg* fmsg, uint32_t* start,
                              uint32_t* end) {
  const uint32_t t0 = PlatTickMs();
  const uint8_t* bufs[6] = {b0, b1, b2, b3, b4, b5};
  const uint32_t size = fmsg->MaxSwathSize;
  const uint32_t bpl = fmsg->bytesperline;
  std::memset(image, 0, size);
  uint32_t gmin = kNoInk, gmax = 0;
  bool any = false;
  // Only the four colours with head channels are placed, each when the job
  // has its plane (colour c is plane 3 - c).
  for (uint32_t c = 0; c < 4; ++c) {
    if (!PlaneInJob(c, fmsg->colors)) continue;
    DecodeColour dc;
    if (bufs[c] == nullptr || !SetUpColour(fmsg, c, &dc)) continue;
    uint32_t cmin = kNoInk, cmax = 0;
    for (uint32_t j = 0; j < kDecodeRows; ++j) {
      const uint8_t* line = bufs[c] + size_t(j) * bpl;
      for (uint32_t col = 0; col < bpl; ++col) {
        const uint8_t b = line[col];
        if (b == 0) continue;
        cmin = col < cmin ? col : cmin;
        cmax = col > cmax ? col : cmax;
        for (uint32_t k = 0; k < 4; ++k) {
          const uint32_t v = (b >> (6 - 2 * k)) & 3;
          const uint32_t p = 4 * col + k;
          if (v == 0 || p / 2 >= MAX_SLICE_NUMBER) continue;
          const uint32_t i = p & 1;
          PlacePixel(image, size, dc.table[i][p / 2] + j, v, dc.mask[i]);
        }
      }
    }
    if (cmin == kNoInk) continue;
    any = true;
    const uint32_t lo = (dc.fwd[0] < dc.fwd[1] ? dc.fwd[0] : dc.fwd[1]) + 2 * cmin;
    const uint32_t hi = (dc.fwd[0] > dc.fwd[1] ? dc.fwd[0] : dc.fwd[1]) + 2 * cmax;
    gmin = lo < gmin ? lo : gmin;
    gmax = hi > gmax ? hi : gmax;
  }
  *start = any ? gmin : 0;
  *end = any ? gmax : 0;
  LogTrace("swathstart:%d swathend:%d\n", int(*start), int(*end));
  LogTrace("Use ticks: %d\n", int(PlatTickMs() - t0));
}

void Lumo_FormatProcessDecodeNew(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                                 const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                                 uint8_t* image, const FormatMsg* fmsg, uint32_t* start,
                                 uint32_t* end, uint32_t hold[2]) {
  const uint8_t* bufs[6] = {b0, b1, b2, b3, b4, b5};
  const uint32_t size = fmsg->MaxSwathSize;
  const uint32_t bpl = fmsg->bytesperline;
  std::memset(image, 0, size);
  uint32_t gmin = kNoInk, gmax = 0;
  hold[0] = hold[1] = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!PlaneInJob(c, fmsg->colors)) continue;
    const uint8_t chans[2] = {fmsg->C1[c], fmsg->C2[c]};
    if (bufs[c] == nullptr || chans[0] >= 16 || chans[1] >= 16) continue;
    // Five sections of a fifth of the line each, the borders moved by a few
    // bytes per swath and colour so the seams do not line up.
    const uint32_t shift = (SwNum + 2 * c) % 7;
    uint32_t border[6] = {0, 0, 0, 0, 0, bpl};
    for (uint32_t i = 1; i < 5; ++i) border[i] = i * (bpl / 5) + shift < bpl ? i * (bpl / 5) + shift : bpl;
    uint32_t fwd[2];
    for (uint32_t i = 0; i < 2; ++i) fwd[i] = GetChanOffset(chans[i], gJobProp.XDPI, L_TO_R, &UI_CurSetting);
    if (c == 0) {
      hold[0] = fwd[0] + 4 * border[1];
      hold[1] = fwd[1] + 4 * border[2];
      LogTrace("HoldFire1Spos:0x%x linewid:%d offset:%d\n", hold[0], int(bpl), int(shift));
    }
    for (uint32_t sec = 0; sec < 5; ++sec) {
      const uint32_t i = sec & 1;  // first, second, first, second, first
      const uint8_t ch = chans[i];
      const uint32_t* table = OffsetTable(ch, fmsg->dir);
      const uint8_t mask = uint8_t(1u << (fmsg->chanbit[ch] & 7));
      LogTrace("sec %d:start:%d, end:%d", int(sec), int(border[sec]), int(border[sec + 1]));
      // An even channel prints the odd lines, as in the live formatter.
      const uint8_t* line0 = bufs[c] + ((ch & 1) == 0 ? bpl : 0);
      for (uint32_t r = 0; r < kDecodeRows; ++r) {
        const uint8_t* line = line0 + size_t(2 * r) * bpl;
        for (uint32_t col = border[sec]; col < border[sec + 1]; ++col) {
          const uint8_t b = line[col];
          if (b == 0) continue;
          gmin = fwd[i] + 4 * col < gmin ? fwd[i] + 4 * col : gmin;
          gmax = fwd[i] + 4 * col > gmax ? fwd[i] + 4 * col : gmax;
          for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t v = (b >> (6 - 2 * k)) & 3;
            if (v != 0 && 4 * col + k < MAX_SLICE_NUMBER)
              PlacePixel(image, size, table[4 * col + k] + r, v, mask);
          }
        }
      }
    }
  }
  *start = gmin == kNoInk ? 0 : gmin;
  *end = gmin == kNoInk ? 0 : gmax;
}

int32_t GetChanRevTrim(uint8_t ch, uint32_t xdpi, const UISetupPara* settings) {
  // Reverse start = width - (base + group) - C + sel + ralign, forward start
  // = base + group - lalign: their sum less the width gives the trim.
  int32_t lalign = 0;
  const bool x360 = xdpi == 300 || xdpi == 360;
  if (ch < 8) lalign = x360 ? settings->x360_lalign[ch] : settings->x720_lalign[ch];
  else if (ch < 16) lalign = x360 ? settings->H2_x360_lalign[ch - 8] : settings->H2_x720_lalign[ch - 8];
  const uint32_t fwd = GetChanOffset(ch, xdpi, L_TO_R, settings);
  const uint32_t rev = GetChanOffset(ch, xdpi, R_TO_L, settings);
  return int32_t(rev + fwd + uint32_t(lalign) - gPrintSliceNum);
}

bool IsValidColorChanList() { return false; }

void TraceValidColorChanList() {
  if (IsValidColorChanList()) LogTrace("GetValid color chan list\n");
}

uint32_t GetFwdByteOffsetAt(uint8_t ch, uint32_t j, uint32_t base) {
  FillByteOffsetTables();
  return ch < 16 && j < MAX_SLICE_NUMBER ? gFwdByteOffset[ch][j] + base : base;
}

uint32_t GetRevByteOffsetAt(uint8_t ch, uint32_t j, uint32_t base) {
  FillByteOffsetTables();
  return ch < 16 && j < MAX_SLICE_NUMBER ? gRevByteOffset[ch][j] + base : base;
}

uint32_t CalcStep720Old(uint32_t value, const UISetupPara* settings) {
  uint32_t para = std::atomic_ref<uint16_t>(const_cast<uint16_t&>(settings->vertch3)).load(
      std::memory_order_relaxed);
  // A board that reports 0 would divide by zero; 1 as the step calibration does.
  if (para == 0) para = 1;
  const uint32_t step = (value * 2880 / 720) * 30000 / para;
  LogTrace("STEP:%d Dots:%d Dpi:720 para:%d \n", int(step), int(value), int(para));
  return step;
}

void SetStepAlignBoth(uint16_t value, UISetupPara* settings) {
  std::atomic_ref<uint16_t>(settings->Step).store(value, std::memory_order_relaxed);
  std::atomic_ref<uint16_t>(settings->vertch0).store(value, std::memory_order_relaxed);
}

void GiveBackSwath(SwathSlot* slot) {
  uint32_t i = 0;
  while (i < 3 && slot != &gSwathQueue[i]) ++i;
  // A slot that is none of the three gives nothing back.
  if (i == 3) return;
  const uint8_t tail = QTail.load(std::memory_order_relaxed);
  if ((i + 1) % 3 == tail) QTail.store(uint8_t(tail == 0 ? 2 : tail - 1), std::memory_order_release);
}
