// Head geometry: which head channels print each colour, where every channel
// sits across the carriage for either direction, and the formatting record
// the pass and swath stages share.
#include <atomic>
#include <cstdint>

#include "common/common.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"

FormatMsg FormatInfo{};

namespace {

// The job's VSD mode and pass mode, which the channel X starts and the
// swath mode follow.
constexpr uint32_t VSD_RESERVED_A = 0xABCE;  // the caller's VsdMode byte is taken as it is
constexpr uint32_t VSD_RESERVED_B = 0xABCF;

uint8_t VsdModeOf(uint32_t x, uint32_t y) {
  if (x < 600) return y <= 720 ? 2 : 1;
  if (y < 720) return 2;
  if (y == 720) return 1;
  if (y <= 2160) return GetJobVsd() == 4 ? 4 : 1;
  return 1;
}

}  // namespace

uint8_t GetVsdMode() {
  if (gJobProp.Reserved == VSD_RESERVED_A || gJobProp.Reserved == VSD_RESERVED_B) {
    return uint8_t(gJobProp.VsdMode);
  }
  return VsdModeOf(JobMode.XDPI, JobMode.YDPI);
}

uint8_t GetJobVsd() { return JobMode.VsdMode; }
uint8_t GetPassMode() { return gIntake.SrcXDPI == 720 ? 1 : 2; }

uint16_t GetNozzleYDPI() { return 360; }
bool IsHead180() { return false; }
uint16_t GetNozzleRows() { return IsHead180() ? 180 : 360; }
uint32_t GetHeadNum() { return 1; }
uint32_t GetHeadCount() { return GetHeadNum(); }
uint32_t GetYHeadCount() { return 1; }
uint32_t GetHeadMode() { return 2; }
bool IsHeadMode1() { return GetHeadMode() == 1; }
bool IsWideLine(uint32_t n) { return n > 2638 && GetHeadMode() != 0; }
bool IsOldBoard() { return UI_CurSetting.VERSION <= 366; }

namespace {
// Built-in channels of K, C, M, Y when the board's map is not used.
constexpr uint8_t kDefC1[4] = {6, 4, 2, 0};
constexpr uint8_t kDefC2New[4] = {7, 5, 3, 1};
constexpr uint8_t kDefC2Old[4] = {1, 3, 5, 7};

// 4-bit code j of the map gives the colour of head channel 7 - j.
uint8_t MapCode(const uint8_t map[4], uint32_t j) {
  const uint8_t b = map[j / 2];
  return (j & 1) ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
}

// Head-block bytes may be changed by the Tx thread's live update while the
// RIP's thread reads them, so every access is atomic.
uint8_t LoadHeadByte(const uint8_t& field) {
  return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(field)).load(std::memory_order_relaxed);
}
}  // namespace

std::atomic<uint32_t> gOffsetTableDirty{0};
ByteOffsetStarts gByteOffsetStarts{};
std::atomic<uint32_t> gByteOffsetGen{0};

// ---- Colour-channel map ----

int32_t CheckChannelMap(const uint8_t map[4]) {
  LogTrace("0x%x-0x%x-0x%x-0x%x \n", map[0], map[1], map[2], map[3]);
  uint32_t count[4] = {0, 0, 0, 0};
  for (uint32_t j = 0; j < 8; ++j) {
    const uint8_t code = MapCode(map, j);
    LogTrace("ch%d-%d, ", int(j), int(code));
    if (code < 1 || code > 4) {
      LogTrace("chan[%d]:%d err \n", int(j), int(code));
      return 0;
    }
    ++count[code - 1];
  }
  if (count[0] != 2 || count[1] != 2 || count[2] != 2 || count[3] != 2) {
    LogTrace("num err k:%d c:%d m:%d y:%d\n", int(count[0]), int(count[1]), int(count[2]),
             int(count[3]));
    return 0;
  }
  return 1;
}

void SplitChannelMap(const uint8_t map[4], uint8_t c1[4], uint8_t c2[4]) {
  bool seen[4] = {false, false, false, false};
  for (uint32_t j = 0; j < 8; ++j) {
    const uint8_t code = MapCode(map, j);
    if (code < 1 || code > 4) continue;  // only a checked map reaches here; never index outside
    const uint32_t c = code - 1u;
    const uint8_t ch = uint8_t(7 - j);
    if (seen[c]) c2[c] = c1[c];
    c1[c] = ch;
    seen[c] = true;
  }
}

void InitFormatInfo(const JobProp* job, const UISetupPara* settings) {
  FormatMsg& f = FormatInfo;
  f.bytesperline = GetPassMode() == 1 ? (job->BytesPerLine + 1) / 2 : job->BytesPerLine;
  f.colors = uint8_t(job->Colors);
  f.srcbits = job->Bits != 0 ? 2 : 1;
  f.nozzlerows = GetNozzleRows();
  f.MaxSwathSize = MaxSwathSize;

  const uint8_t* map = &settings->chantable[2];
  if (settings->b1Rev2 >= 160 && CheckChannelMap(map) == 1 && !IsOldBoard()) {
    uint8_t c1[8] = {};
    uint8_t c2[8] = {};
    SplitChannelMap(map, c1, c2);
    for (uint32_t i = 0; i < 8; ++i) {
      f.C1[i] = c1[i];
      f.C2[i] = c2[i];
      LogTrace("<<%d>> C1:%d C2:%d O1:%d O2:%d", int(i), int(c1[i]), int(c2[i]),
               int(i < 4 ? kDefC1[i] : 0), int(i < 4 ? kDefC2New[i] : 0));
    }
  } else {
    const uint8_t* defC2 = IsOldBoard() ? kDefC2Old : kDefC2New;
    for (uint32_t i = 0; i < 8; ++i) {
      f.C1[i] = i < 4 ? kDefC1[i] : 0;
      f.C2[i] = i < 4 ? defC2[i] : 0;
    }
  }
  for (uint8_t i = 0; i < 16; ++i) f.chanbit[i] = i;
}

uint8_t GetChan1(uint8_t c) { return c < 8 ? FormatInfo.C1[c] : 0; }
uint8_t GetChan2(uint8_t c) { return c < 8 ? FormatInfo.C2[c] : 0; }
uint8_t GetPlaneChan1(uint8_t plane) { return GetChan1(plane <= 3 ? uint8_t(3 - plane) : plane); }
uint8_t GetPlaneChan2(uint8_t plane) { return GetChan2(plane <= 3 ? uint8_t(3 - plane) : plane); }

// ---- X starts ----

XdpiClass GetXdpiClass(uint32_t xdpi) {
  switch (xdpi) {
    case 225: case 270: return {0, 3, 2};
    case 300: case 360: return {1, 2, 1};
    case 450: case 540: return {2, 3, 1};
    case 600: case 720: return {3, 4, 1};
    case 900: case 1080: return {4, 6, 1};
    case 1200: case 1440: return {5, 8, 1};
    case 1800: case 2160: return {6, 12, 1};
    case 2400: case 2880: return {7, 16, 1};
    case 150: case 180: return {-1, 2, 1};
    default: return {-1, 0, 1};
  }
}

uint8_t GetXdpiIndex(uint32_t xdpi) {
  const XdpiClass c = GetXdpiClass(xdpi);
  return c.index < 0 ? 3 : uint8_t(c.index);
}

namespace {
// 2700 x (lower XDPI of the class pair) / 600, truncated.
constexpr uint32_t kBaseStart[8] = {1012, 1350, 2025, 2700, 4050, 5400, 8100, 10800};

// Slices from channel ch to the reference channel 7.
uint32_t GroupOffset(uint8_t ch, uint32_t in, uint32_t out) {
  if (ch > 15) return 0;
  switch (ch % 8) {
    case 0: return 4 * in + 3 * out;
    case 1: return 3 * in + 3 * out;
    case 2: return 3 * in + 2 * out;
    case 3: return 2 * in + 2 * out;
    case 4: return 2 * in + out;
    case 5: return in + out;
    case 6: return in;
    default: return 0;
  }
}
}  // namespace

namespace {
// The head block of one class, each byte read once (the live update may
// change one of them meanwhile).
HeadBlock LoadHeadBlock(const HeadBlock& e) {
  return HeadBlock{LoadHeadByte(e.ingroup),   LoadHeadByte(e.vsd4),      LoadHeadByte(e.outgroup),
                   LoadHeadByte(e.vsd3),      LoadHeadByte(e.hori2vsd1), LoadHeadByte(e.hori2vsd2)};
}

// X start of channel ch from head block e (already loaded).
uint32_t ChanOffsetOf(uint8_t ch, uint32_t xdpi, uint8_t dir, const UISetupPara* settings,
                      const HeadBlock& e) {
  const uint8_t k = GetXdpiIndex(xdpi);
  const uint32_t base = kBaseStart[k];
  const uint32_t in = e.ingroup;
  const uint32_t out = e.outgroup;
  LogTrace("ingroup:%d,outgroup:%d, xdpi_index:%d\n ", int(in), int(out), int(k));
  const uint32_t g = GroupOffset(ch, in, out);

  // Channels past the second head have no trims (their tables hold only 16).
  int32_t lalign = 0;
  int32_t ralign = 0;
  const bool x360 = xdpi == 300 || xdpi == 360;
  if (ch < 8) {
    lalign = x360 ? settings->x360_lalign[ch] : settings->x720_lalign[ch];
    ralign = x360 ? settings->x360_ralign[ch] : settings->x720_ralign[ch];
  } else if (ch < 16) {
    lalign = x360 ? settings->H2_x360_lalign[ch - 8] : settings->H2_x720_lalign[ch - 8];
    ralign = x360 ? settings->H2_x360_ralign[ch - 8] : settings->H2_x720_ralign[ch - 8];
  }

  if (dir == L_TO_R) return base + g - uint32_t(lalign);

  const int32_t c = x360 ? 7 : (xdpi == 600 || xdpi == 720) ? -6 : 20;
  uint32_t sel;
  switch (GetVsdMode()) {
    case 2: sel = e.hori2vsd2; break;
    case 3: sel = e.vsd3; break;
    case 4: sel = e.vsd4; break;
    default: sel = e.hori2vsd1; break;
  }
  return gPrintSliceNum - (base + g) - uint32_t(c) + sel + uint32_t(ralign);
}
}  // namespace

uint32_t GetChanOffset(uint8_t ch, uint32_t xdpi, uint8_t dir, const UISetupPara* settings) {
  return ChanOffsetOf(ch, xdpi, dir, settings,
                      LoadHeadBlock(settings->head[GetXdpiIndex(xdpi)]));
}

void GetChanOffsets(uint32_t xdpi, const UISetupPara* settings, ChanOffsets* out) {
  // One read of the head block serves all sixteen starts, so a live update
  // lands either wholly before this swath or wholly after it.
  const HeadBlock e = LoadHeadBlock(settings->head[GetXdpiIndex(xdpi)]);
  for (uint8_t ch = 0; ch < 8; ++ch) {
    out->fwd[ch] = ChanOffsetOf(ch, xdpi, L_TO_R, settings, e);
    out->rev[ch] = ChanOffsetOf(ch, xdpi, R_TO_L, settings, e);
  }
}

uint32_t GetMaxChanOffset(const JobProp* job, const UISetupPara* settings) {
  uint32_t best = 0;
  for (uint8_t ch = 0; ch < 8; ++ch) {
    const uint32_t off = GetChanOffset(ch, job->XDPI, L_TO_R, settings);
    if (off > best) best = off;
  }
  return best;
}

uint32_t CalcPrintSliceNum(const JobProp* job, const UISetupPara* settings) {
  const uint32_t n = job->Width + GetMaxChanOffset(job, settings) + 96;
  return (n + 31) & ~31u;
}

uint32_t GetSliceBytes() { return SLICE_BYTES; }

// ---- Vertical channel offsets ----

int16_t GetChanVertOffset(uint8_t ch, int16_t ydpi, const UISetupPara* settings) {
  int32_t v = (ch & 1) ? 10 : 9;
  if (ch >= 8 && ch <= 15) v += settings->vertoffset[0];
  return int16_t(v * (ydpi / 360));
}

int16_t GetColorVertOffset(uint8_t c, int16_t ydpi, const UISetupPara* settings) {
  const int16_t a = GetChanVertOffset(GetChan1(c), ydpi, settings);
  const int16_t b = GetChanVertOffset(GetChan2(c), ydpi, settings);
  return a > b ? a : b;
}

// ---- Live alignment update and byte-offset tables ----

void Lumo_DynUpdateXHori2Para(uint16_t value, UISetupPara* settings) {
  const uint8_t k = GetXdpiIndex(gJobProp.XDPI);
  const bool high = settings->PrintSpeed == UI_Value_HIGH_SPEED;
  HeadBlock& e = settings->head[k];
  std::atomic_ref<uint8_t> field(high ? e.hori2vsd1 : e.hori2vsd2);
  const uint8_t last = field.load(std::memory_order_relaxed);
  LogTrace("Lumo_DynUpdateXHori2Para XDPI:%d Index:%d Spd:%s last:%d now:%d\n",
           int(gJobProp.XDPI), int(k), high ? "HIGH" : "LOW", int(last), int(value));
  if (last != value) {
    field.store(uint8_t(value), std::memory_order_relaxed);
    gOffsetTableDirty.store(1, std::memory_order_release);
  }
}

void Lumo_BuildByteOffsetTable(const JobProp* job, const UISetupPara* settings) {
  // exchange: an update landing while the tables are rebuilt dirties them again.
  if (gOffsetTableDirty.exchange(0, std::memory_order_acq_rel) == 0) return;
  LogTrace("Lumo_BuildByteOffsetTable\n");
  // Only the further formatters read the 15 MB of byte-offset tables, so the
  // rebuild keeps just the channel starts they come from; the tables' first
  // reader fills them from these.
  for (uint8_t ch = 0; ch < 16; ++ch) {
    gByteOffsetStarts.fwd[ch] = GetChanOffset(ch, job->XDPI, L_TO_R, settings);
    gByteOffsetStarts.rev[ch] = GetChanOffset(ch, job->XDPI, R_TO_L, settings);
  }
  gByteOffsetGen.fetch_add(1, std::memory_order_release);
}
