#include "preview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "link/link_internal.h"

namespace {

constexpr uint32_t NOZZLES = 180;
constexpr uint32_t NO_PLANE = 0xFF;
constexpr uint64_t FEED_UNITS = 35860;  // feed units per 1/2880 inch x calibration
constexpr uint64_t FEED_INCH = 2880;

// ---- Job from the board's command log ----

uint8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return uint8_t(c - '0');
  if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
  return 0xFF;
}

bool CommandBytes(const std::string& line, uint8_t out[64]) {
  if (line.rfind("cmd ", 0) != 0) return false;
  size_t at = line.find("hex=");
  if (at == std::string::npos || line.size() < at + 4 + 128) return false;
  for (int i = 0; i < 64; ++i) {
    uint8_t hi = HexDigit(line[at + 4 + 2 * i]), lo = HexDigit(line[at + 5 + 2 * i]);
    if (hi > 15 || lo > 15) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}

uint32_t XdpiOfCode(uint32_t code) {
  static const uint32_t kX[9] = {360, 270, 360, 540, 600, 1080, 1440, 2160, 2880};
  return code < 9 ? kX[code] : 360;
}
uint32_t YdpiOfCode(uint32_t code) {
  static const uint32_t kY[9] = {720, 180, 360, 540, 720, 1080, 1440, 2160, 2880};
  return code < 9 ? kY[code] : 720;
}

// The board's rule for which alignment value a job's resolution uses.
uint8_t VsdModeOf(uint32_t x, uint32_t y, uint16_t word) {
  if (word == 0x8421) return 3;
  if (word == 0x8241) return 4;
  if (x < 600) return y <= 720 ? 2 : 1;
  if (y < 720) return 2;
  return 1;
}

// ---- Head model ----

struct XdpiClass {
  uint32_t base, fNum, fDen;
};
XdpiClass ClassOf(uint32_t xdpi, uint32_t* index) {
  switch (xdpi) {
    case 225: case 270: *index = 0; return {1012, 3, 2};
    case 300: case 360: *index = 1; return {1350, 2, 1};
    case 450: case 540: *index = 2; return {2025, 3, 1};
    case 600: case 720: *index = 3; return {2700, 4, 1};
    case 900: case 1080: *index = 4; return {4050, 6, 1};
    case 1200: case 1440: *index = 5; return {5400, 8, 1};
    case 1800: case 2160: *index = 6; return {8100, 12, 1};
    case 2400: case 2880: *index = 7; return {10800, 16, 1};
    default: *index = 3; return {2700, 2, 1};
  }
}

// Slices from channel ch to channel 7 (the reference) across the carriage.
int32_t GroupOffset(uint32_t ch, const HeadBlock& e) {
  static const int kIn[8] = {4, 3, 3, 2, 2, 1, 1, 0};
  static const int kOut[8] = {3, 3, 2, 2, 1, 1, 0, 0};
  return kIn[ch] * e.ingroup + kOut[ch] * e.outgroup;
}

// Channel -> input plane from the four announced map bytes; false when the
// map does not give every colour exactly two channels.
bool PlanesFromMap(const uint8_t map[4], uint8_t plane[8]) {
  int seen[5] = {0, 0, 0, 0, 0};
  for (uint32_t j = 0; j < 8; ++j) {
    uint8_t code = j % 2 == 0 ? map[j / 2] & 0x0F : map[j / 2] >> 4;
    if (code < 1 || code > 4) return false;
    ++seen[code];
    plane[7 - j] = uint8_t(4 - code);  // codes 1 K .. 4 Y; planes 0 Y .. 3 K
  }
  return seen[1] == 2 && seen[2] == 2 && seen[3] == 2 && seen[4] == 2;
}

void DefaultPlanes(bool oldBoard, uint8_t plane[8]) {
  // K on 6 and 7 (or 6 and 1), C on 4 and 5, M on 2 and 3, Y on 0 and 1.
  static const uint8_t kC1[4] = {6, 4, 2, 0}, kNew[4] = {7, 5, 3, 1}, kOld[4] = {1, 3, 5, 7};
  for (uint32_t ch = 0; ch < 8; ++ch) plane[ch] = NO_PLANE;
  for (uint32_t c = 0; c < 4; ++c) {
    plane[kC1[c]] = uint8_t(3 - c);
    plane[oldBoard ? kOld[c] : kNew[c]] = uint8_t(3 - c);
  }
}

uint32_t StepAlignOf(const UISetupPara& s, uint32_t passes) {
  uint32_t v = s.vertch4;
  switch (passes) {
    case 2: v = s.vertch1; break;
    case 3: v = s.vertch2; break;
    case 4: v = s.vertch3; break;
    case 8: case 16: v = s.vertch5; break;
    default: break;
  }
  return v == 0 ? 1 : v;
}

uint32_t BarPixels(uint32_t mm, uint32_t xdpi) {
  uint32_t px = uint32_t(double(mm) * xdpi / 25.4);
  return (px + 15) & ~15u;
}

int64_t RoundDiv(uint64_t num, uint64_t den) { return int64_t((num + den / 2) / den); }

// ---- Rendering ----

struct SwathPlacement {
  bool reverse;
  int64_t pos0;      // carriage slice of data slice 0
  uint32_t phase;    // 720-dpi column phase
  int64_t top;       // paper line of head row 0
};

// Calls fn(plane, paper line, paper column, value) for every dot of a swath.
template <typename Fn>
void ForEachDot(const StoredSwath& s, const PreviewHead& head, const PreviewJob& job,
                const SwathPlacement& at, Fn&& fn) {
  const uint32_t slices = s.header.len / SLICE_BYTES;
  const uint8_t* d = s.data.data();
  for (uint32_t i = 0; i < slices; ++i, d += SLICE_BYTES) {
    const int64_t carriage = at.reverse ? at.pos0 - i : at.pos0 + i;
    for (uint32_t r = 0; r < NOZZLES; ++r) {
      const uint8_t hi = d[r], lo = d[NOZZLES + r];
      uint8_t any = hi | lo;
      while (any != 0) {
        const uint32_t ch = uint32_t(__builtin_ctz(any));
        any &= uint8_t(any - 1);
        if (head.plane[ch] == NO_PLANE) continue;
        const uint8_t v = uint8_t(((hi >> ch) & 1) << 1 | ((lo >> ch) & 1));
        int64_t x = carriage - (at.reverse ? head.rev[ch] : head.fwd[ch]);
        if (head.highSpeed) x = 2 * x + at.phase;
        const uint32_t row = ch % 2 == 1 ? 2 * r : 2 * r + 1;
        fn(head.plane[ch], at.top + int64_t(row) * job.ydpi / 360, x, v);
      }
    }
  }
}

// Walks the swaths in order, giving each its placement and the feed after it.
template <typename Fn>
void WalkSwaths(const std::vector<StoredSwath>& swaths, const PreviewHead& head,
                const PreviewJob& job, PreviewStats* stats, Fn&& fn) {
  int64_t top = 0;
  uint32_t dataIndex = 0;
  for (const StoredSwath& s : swaths) {
    const BoardSwathHeader& h = s.header;
    const int64_t lines = RoundDiv(uint64_t(h.step) * head.stepAlign * job.ydpi,
                                   FEED_UNITS * FEED_INCH);
    if (stats != nullptr) {
      ++stats->swaths;
      stats->dataBytes += h.len;
      stats->feedLines += uint64_t(lines);
    }
    if (h.len != 0) {
      SwathPlacement at{};
      at.reverse = h.dir != 0;
      at.pos0 = int64_t(uint64_t(h.pstart) * head.fNum / head.fDen);
      bool mode2 = h.mode == 0xBF ? true : h.mode == 0xBB ? false
                                         : head.bidir ? at.reverse : dataIndex % 2 == 1;
      at.phase = mode2 != head.bidir ? 1 : 0;
      at.top = top;
      fn(s, at);
      ++dataIndex;
      if (stats != nullptr) {
        ++stats->dataSwaths;
        stats->rightToLeft += at.reverse;
        if (h.shiftdot != 0 && RoundDiv(uint64_t(h.shiftdot) * job.ydpi, FEED_INCH) != lines)
          ++stats->feedMismatches;
      }
    } else if (stats != nullptr) {
      ++stats->feedOnlySwaths;
    }
    top += lines;
  }
}

}  // namespace

bool PreviewJobFromLog(const std::vector<std::string>& log, uint32_t xdpiHint, PreviewJob* job) {
  bool found = false;
  for (const std::string& line : log) {
    uint8_t bytes[64];
    if (!CommandBytes(line, bytes)) continue;
    BoardCommand c;
    DecodeBoardCommand(bytes, &c);
    if (c.code != NET_CMD_PRINT_START) continue;
    uint32_t xcode = c.resPass & 0xF, ycode = (c.resPass >> 4) & 0xF;
    job->xdpi = xdpiHint != 0 ? xdpiHint : XdpiOfCode(xcode);
    job->ydpi = YdpiOfCode(ycode);
    job->passes = c.resPass >> 8;
    job->colors = c.colors;
    // A pass count above the 360-dpi rows per line of the Y code names the resolution better.
    if (job->passes >= 2 && job->passes / 2 * 360 > job->ydpi) job->ydpi = job->passes / 2 * 360;
    job->vsdMode = VsdModeOf(job->xdpi, job->ydpi, c.vsd);
    found = true;
  }
  return found;
}

UISetupPara AnnouncedSettings(const BoardSettings& settings) {
  uint8_t reply[BOARD_REPLY_MAX] = {};
  BuildJobCreateReply(settings, BOARD_STATUS_OK, reply);
  UISetupPara s{};
  if ((reply[3] << 8 | reply[1]) == 0)
    ReadBoardParaOld(&s, reply);
  else
    ReadBoardPara(&s, reply);
  CheckBoardPara(&s);
  return s;
}

PreviewHead MakePreviewHead(const UISetupPara& s, const PreviewJob& job) {
  PreviewHead h;
  h.highSpeed = job.xdpi == 720;
  const uint32_t xdpi = h.highSpeed ? 360 : job.xdpi;  // the slice resolution
  uint32_t k = 0;
  const XdpiClass cls = ClassOf(xdpi, &k);
  h.fNum = cls.fNum;
  h.fDen = cls.fDen;
  const HeadBlock& e = s.head[k];
  const bool x360 = xdpi == 300 || xdpi == 360;
  const int8_t* lalign = x360 ? s.x360_lalign : s.x720_lalign;
  const int8_t* ralign = x360 ? s.x360_ralign : s.x720_ralign;
  const int32_t lag = xdpi == 300 || xdpi == 360 ? 7 : xdpi == 600 || xdpi == 720 ? -6 : 20;
  uint8_t sel = e.hori2vsd1;
  if (job.vsdMode == 2) sel = e.hori2vsd2;
  if (job.vsdMode == 3) sel = e.vsd3;
  if (job.vsdMode == 4) sel = e.vsd4;
  for (uint32_t ch = 0; ch < 8; ++ch) {
    const int32_t at = int32_t(cls.base) + GroupOffset(ch, e);
    h.fwdStart[ch] = at - lalign[ch];
    h.fwd[ch] = at - lalign[ch];
    h.rev[ch] = at - (int32_t(sel) + ralign[ch] - lag);
  }
  const bool oldBoard = s.VERSION <= 366;
  if (s.b1Rev2 < 160 || oldBoard || !PlanesFromMap(s.chantable + 2, h.plane))
    DefaultPlanes(oldBoard, h.plane);
  h.bidir = s.Dir == UI_Value_BIDIR;
  h.lowSpeed = s.PrintSpeed == UI_Value_LOW_SPEED;
  h.stepAlign = StepAlignOf(s, job.passes);
  const uint8_t bars = s.chantable[6] & 3;
  if (bars == 2 || bars == 3)
    h.imageLeft = BarPixels(s.colors & 0x0F, job.xdpi) + BarPixels(s.colors >> 4, job.xdpi);
  return h;
}

bool RenderPreview(const std::vector<StoredSwath>& swaths, const PreviewJob& job,
                   const PreviewHead& head, PreviewPaper* paper, PreviewStats* stats) {
  *stats = PreviewStats{};
  // First walk: the extent of the ink, so the canvas holds every dot.
  int64_t minX = 0, maxX = -1, minY = 0, maxY = -1;
  bool any = false;
  WalkSwaths(swaths, head, job, stats, [&](const StoredSwath& s, const SwathPlacement& at) {
    ForEachDot(s, head, job, at, [&](uint32_t, int64_t y, int64_t x, uint8_t) {
      if (!any) {
        minX = maxX = x;
        minY = maxY = y;
        any = true;
      }
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
      ++stats->dots;
    });
  });
  *paper = PreviewPaper{};
  if (!any) return true;
  stats->paperWidth = uint64_t(maxX - std::min<int64_t>(minX, 0) + 1);
  stats->paperLines = uint64_t(maxY - minY + 1);
  if (stats->paperWidth > UINT32_MAX || stats->paperLines > UINT32_MAX ||
      stats->paperWidth * stats->paperLines > PREVIEW_MAX_PIXELS)
    return false;
  paper->originX = int32_t(std::min<int64_t>(minX, 0));
  paper->firstInkLine = minY;
  paper->width = uint32_t(maxX - paper->originX + 1);
  paper->lines = uint32_t(maxY - minY + 1);
  paper->value.assign(size_t(4) * paper->width * paper->lines, 0);
  paper->count.assign(paper->value.size(), 0);
  WalkSwaths(swaths, head, job, nullptr, [&](const StoredSwath& s, const SwathPlacement& at) {
    ForEachDot(s, head, job, at, [&](uint32_t plane, int64_t y, int64_t x, uint8_t v) {
      size_t i = paper->At(plane, uint32_t(y - minY), uint32_t(x - paper->originX));
      paper->value[i] |= v;
      if (paper->count[i] < 255) ++paper->count[i];
    });
  });
  return true;
}

bool DeviationExplained(const PreviewHead& head, uint32_t plane, uint32_t x) {
  // The two-pass decode prints every pixel once: nothing is explained there.
  if (!head.highSpeed) return false;
  constexpr int64_t MF = 12;  // seam window bytes
  int32_t starts[2];
  int n = 0;
  for (uint32_t ch = 0; ch < 8 && n < 2; ++ch)
    if (head.plane[ch] == plane) starts[n++] = head.fwdStart[ch];
  if (n < 2) return false;
  // A 720-dpi compensation window prints another pass's blanked pixels a
  // column (or a line or two) beside their place: windows [D - mf, D + 5 +
  // mf) on the 232-byte grid of the sections that start at 1856 slices, per
  // channel.
  const int64_t k = x / 8;
  for (int32_t off : starts) {
    const int64_t base = (int64_t(1856) - off) / 4;
    const int64_t r = ((k - base) % 232 + 232) % 232;
    if (r < 5 + MF || r >= 232 - MF) return true;
  }
  return false;
}

PreviewCompare ComparePreview(const PreviewPaper& paper, const Raster& ref,
                              const PreviewJob& job, const PreviewHead& head) {
  (void)job;
  PreviewCompare c;
  const uint32_t planes = std::min<uint32_t>(ref.colors, 4);
  c.unprintedPlanes = ref.colors > 4 ? ref.colors - 4 : 0;
  // The first reference line with ink in a printed plane lies on canvas line 0.
  int64_t refFirst = -1;
  for (uint32_t y = 0; y < ref.height && refFirst < 0; ++y)
    for (uint32_t p = 0; p < planes && refFirst < 0; ++p)
      for (uint32_t x = 0; x < ref.width; ++x)
        if (ref.Get(p, y, x) != 0) {
          refFirst = y;
          break;
        }
  if (refFirst < 0) refFirst = 0;
  c.lineOffset = -refFirst;
  const int64_t colOffset = int64_t(head.imageLeft) - paper.originX;  // canvas column of ref x 0
  std::vector<uint8_t> matched(paper.value.size(), 0);
  auto deviation = [&](uint32_t p, uint32_t x) {
    if (DeviationExplained(head, p, x))
      ++c.explained;
    else
      ++c.unexplained;
  };
  for (uint32_t p = 0; p < planes; ++p)
    for (uint32_t y = 0; y < ref.height; ++y)
      for (uint32_t x = 0; x < ref.width; ++x) {
        ++c.compared;
        const uint8_t want = ref.Get(p, y, x);
        const int64_t cy = int64_t(y) + c.lineOffset, cx = int64_t(x) + colOffset;
        uint8_t got = 0, n = 0;
        if (cy >= 0 && cy < paper.lines && cx >= 0 && cx < paper.width) {
          const size_t i = paper.At(p, uint32_t(cy), uint32_t(cx));
          got = paper.value[i];
          n = paper.count[i];
          matched[i] = 1;
        }
        if (n == (want != 0 ? 1 : 0) && got == want) continue;
        if (n > 1) {
          ++c.twice;
        } else if (want != 0 && n == 0) {
          ++c.never;
        } else if (want == 0) {
          ++c.extra;
        } else {
          ++c.wrongValue;
        }
        deviation(p, x);
      }
  // The displaced compensation pixels of a 720-dpi job stay below a measured
  // share of the image (1.75 % of the pixels deviate in the pass splitting's
  // own print simulation); deviations in the windows beyond that share are
  // not explained by them.
  const uint64_t bound = c.compared * 176 / 10000;
  if (c.explained > bound) {
    c.unexplained += c.explained - bound;
    c.explained = bound;
  }
  // Dots that landed outside the reference altogether.
  for (uint32_t p = 0; p < 4; ++p)
    for (uint32_t y = 0; y < paper.lines; ++y)
      for (uint32_t x = 0; x < paper.width; ++x) {
        const size_t i = paper.At(p, y, x);
        if (paper.count[i] == 0 || matched[i] != 0) continue;
        ++c.extra;
        ++c.unexplained;
      }
  return c;
}

namespace {

// Subtractive mix of the four inks on white, each dot size a third darker.
void Composite(const PreviewPaper& paper, std::vector<uint8_t>* rgb) {
  // Per plane Y, M, C, K: how much of red, green, blue one full dot takes.
  static const int kTake[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  rgb->assign(size_t(paper.width) * paper.lines * 3, 255);
  for (uint32_t y = 0; y < paper.lines; ++y)
    for (uint32_t x = 0; x < paper.width; ++x) {
      int out[3] = {255, 255, 255};
      for (uint32_t p = 0; p < 4; ++p) {
        const int v = paper.value[paper.At(p, y, x)];
        for (int k = 0; k < 3; ++k) out[k] -= kTake[p][k] * v / 3;
      }
      uint8_t* px = rgb->data() + (size_t(y) * paper.width + x) * 3;
      for (int k = 0; k < 3; ++k) px[k] = uint8_t(std::max(out[k], 0));
    }
}

// Grey where ink is as fed; red never printed, blue twice, extra or of
// another size; explained deviations in light tints of the same.
void DiffImage(const PreviewPaper& paper, const Raster& ref, const PreviewHead& head,
               const PreviewCompare& c, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
  *w = std::max<uint32_t>(ref.width, paper.width);
  *h = std::max<uint32_t>(ref.height, paper.lines);
  rgb->assign(size_t(*w) * *h * 3, 255);
  const int64_t colOffset = int64_t(head.imageLeft) - paper.originX;
  const uint32_t planes = std::min<uint32_t>(ref.colors, 4);
  for (uint32_t y = 0; y < ref.height; ++y)
    for (uint32_t x = 0; x < ref.width; ++x) {
      const int64_t cy = int64_t(y) + c.lineOffset, cx = int64_t(x) + colOffset;
      int state = 0;  // 0 blank, 1 ok, 2 never, 3 other deviation
      bool explained = true;
      for (uint32_t p = 0; p < planes; ++p) {
        const uint8_t want = ref.Get(p, y, x);
        uint8_t got = 0, n = 0;
        if (cy >= 0 && cy < paper.lines && cx >= 0 && cx < paper.width) {
          got = paper.value[paper.At(p, uint32_t(cy), uint32_t(cx))];
          n = paper.count[paper.At(p, uint32_t(cy), uint32_t(cx))];
        }
        if (n == (want != 0 ? 1 : 0) && got == want) {
          if (want != 0 && state == 0) state = 1;
          continue;
        }
        int s = want != 0 && n == 0 ? 2 : 3;
        state = std::max(state, s);
        explained = explained && DeviationExplained(head, p, x);
      }
      uint8_t* px = rgb->data() + (size_t(y) * *w + x) * 3;
      static const uint8_t kColour[4][3] = {{255, 255, 255}, {170, 170, 170}, {220, 0, 0}, {0, 0, 220}};
      static const uint8_t kTint[4][3] = {{255, 255, 255}, {170, 170, 170}, {255, 170, 170}, {170, 170, 255}};
      std::memcpy(px, state >= 2 && explained ? kTint[state] : kColour[state], 3);
    }
}

// The reference planes the head has no channels for (LC, LM), by name:
// "LC, LM", or "" when there are none.
std::string UnprintedPlaneNames(const PreviewCompare& c) {
  static const char* const kNames[2] = {"LC", "LM"};
  std::string names;
  for (uint32_t i = 0; i < c.unprintedPlanes && i < 2; ++i) {
    if (!names.empty()) names += ", ";
    names += kNames[i];
  }
  return names;
}

// "MATCH: ..." or "MISMATCH: ...", then in words what deviates where; the
// word comes first, as scripts look for it.
std::string ResultText(const PreviewCompare& c, const std::string& unprinted) {
  auto pixels = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " pixel" : " pixels"); };
  const std::string inside = pixels(c.explained) +
                             " inside hold-section windows printed beside their place (allowed)";
  // A match of the printed planes is not a match of the job when planes
  // never reach the paper.
  const std::string of = unprinted.empty() ? ": " : " of the printable planes: ";
  const std::string tail = unprinted.empty() ? "" : "; " + unprinted + " not printable on this head";
  if (c.Clean())
    return (c.explained == 0 ? "MATCH" + of + "every fed pixel printed once, as fed"
                             : "MATCH" + of + "every fed pixel outside hold-section windows "
                               "printed once, as fed; " + inside) + tail;
  std::string text = "MISMATCH" + of + pixels(c.unexplained) +
                     " outside hold-section windows not printed as fed (placed twice, never, "
                     "extra or in another dot size; counts above)";
  if (c.explained != 0) text += "; " + inside;
  return text + tail;
}

std::string Summary(const PreviewPaper& paper, const PreviewStats& st, const PreviewJob& job,
                    const Raster* ref, const PreviewCompare* c) {
  std::ostringstream o;
  o << "print preview\n";
  o << "  job: " << job.xdpi << " x " << job.ydpi << " dpi, " << job.passes << " passes, "
    << job.colors << " colours\n";
  o << "  swaths: " << st.swaths << " (" << st.dataSwaths << " with data, " << st.feedOnlySwaths
    << " feed only, " << st.rightToLeft << " right to left), " << st.dataBytes
    << " data bytes, " << st.resends << " resends\n";
  o << "  paper: " << paper.width << " x " << paper.lines << " pixels, fed " << st.feedLines
    << " lines, " << st.dots << " dots\n";
  if (st.feedMismatches != 0)
    o << "  feed: " << st.feedMismatches << " swaths whose STEP and 1/2880-inch feed differ\n";
  if (ref != nullptr && c != nullptr) {
    o << "  reference: " << ref->width << " x " << ref->height << " pixels, " << ref->colors
      << " planes";
    const std::string unprinted = UnprintedPlaneNames(*c);
    if (!unprinted.empty())
      o << "; " << unprinted << " not printable on this head (no channels fire them), not compared";
    o << "\n  compared: " << c->compared << " pixels; placed twice " << c->twice << ", never "
      << c->never << ", extra " << c->extra << ", other dot size " << c->wrongValue << "\n";
    o << "  deviations inside hold-section windows: " << c->explained << "; elsewhere: "
      << c->unexplained << "\n";
    o << "  result: " << ResultText(*c, unprinted) << "\n";
  }
  return o.str();
}

}  // namespace

bool WritePreview(const std::string& prefix, const PreviewPaper& paper, const PreviewStats& stats,
                  const PreviewJob& job, const PreviewHead& head, const Raster* ref,
                  const PreviewCompare* cmp, PreviewFiles* files, std::string* summary,
                  std::string* error) {
  *files = PreviewFiles{};
  std::vector<uint8_t> rgb;
  Composite(paper, &rgb);
  // An empty job still gets a (one-pixel, white) picture, so the file exists.
  if (rgb.empty()) rgb.assign(3, 255);
  files->png = prefix + ".png";
  if (!WriteRgbPng(files->png, std::max<uint32_t>(paper.width, 1),
                   std::max<uint32_t>(paper.lines, 1), rgb, error))
    return false;
  if (ref != nullptr && cmp != nullptr) {
    uint32_t w = 0, h = 0;
    DiffImage(paper, *ref, head, *cmp, &w, &h, &rgb);
    if (rgb.empty()) rgb.assign(3, 255);
    files->diffPng = prefix + "-diff.png";
    if (!WriteRgbPng(files->diffPng, std::max<uint32_t>(w, 1), std::max<uint32_t>(h, 1), rgb,
                     error))
      return false;
  }
  *summary = Summary(paper, stats, job, ref, cmp);
  files->summary = prefix + ".txt";
  std::ofstream out(files->summary, std::ios::trunc);
  if (!out || !(out << *summary) || !out.flush()) {
    *error = files->summary + ": cannot be written";
    return false;
  }
  return true;
}
