#include "pass/support/refdecode.h"

#include "api/api.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"
#include "swath/swath.h"

namespace {

uint32_t Offset(uint32_t c, bool second) {
  uint8_t ch = second ? GetPlaneChan2(uint8_t(c)) : GetPlaneChan1(uint8_t(c));
  return GetChanOffset(ch, gJobProp.XDPI, L_TO_R, &UI_CurSetting);
}

uint8_t PhaseValue(const uint8_t* src, uint32_t k, uint32_t ph) {
  uint8_t a = src[2 * k], b = src[2 * k + 1];
  auto px = [](uint8_t v, int i) { return (v >> (6 - 2 * i)) & 3; };
  int i0 = ph ? 1 : 0, i1 = ph ? 3 : 2;
  return uint8_t(px(a, i0) << 6 | px(a, i1) << 4 | px(b, i0) << 2 | px(b, i1));
}

uint8_t MergeValue(uint8_t p, uint8_t x) {
  uint8_t r = 0;
  for (int i = 0; i < 4; ++i) {
    int sh = 6 - 2 * i;
    int pp = (p >> sh) & 3, xx = (x >> sh) & 3;
    if ((pp == 2 && (xx == 2 || xx == 1)) || (pp == 1 && xx == 2)) xx = 3;
    r = uint8_t(r | xx << sh);
  }
  return r;
}

// Pixels of a byte that are not zero, bit i for pixel i.
struct InkTable {
  uint8_t bits[256];
  InkTable() {
    for (int v = 0; v < 256; ++v) {
      uint8_t m = 0;
      for (int i = 0; i < 4; ++i)
        if ((v >> (6 - 2 * i)) & 3) m = uint8_t(m | 1 << i);
      bits[v] = m;
    }
  }
};
uint8_t InkPixels(uint8_t v) {
  static const InkTable table;
  return table.bits[v];
}

// A source line as the loops see it: its bytes and the image line it holds.
struct Line {
  const uint8_t* bytes;
  int32_t line;
};

// The loops below run on plain bytes (the reference cut) or on RefBytes
// (the traced cut); these are the operations they use.
uint8_t Take(uint8_t*, const Line& l, uint32_t k) { return l.bytes[k]; }
uint8_t TakePhase(uint8_t*, const Line& l, uint32_t k, uint32_t ph) {
  return PhaseValue(l.bytes, k, ph);
}
uint8_t And(uint8_t a, uint8_t m) { return a & m; }
uint8_t Or(uint8_t a, uint8_t b) { return a | b; }
uint8_t Merge(uint8_t p, uint8_t x) { return MergeValue(p, x); }
uint8_t Zero(uint8_t*) { return 0; }

RefByte Source(const Line& l, uint8_t v, uint8_t phase) {
  RefByte b;
  b.v = v;
  uint8_t ink = InkPixels(v);
  if (ink != 0) {
    b.n = 1;
    b.src[0] = {l.line, phase, ink};
  }
  return b;
}
RefByte Take(RefByte*, const Line& l, uint32_t k) { return Source(l, l.bytes[k], 2); }
RefByte TakePhase(RefByte*, const Line& l, uint32_t k, uint32_t ph) {
  return Source(l, PhaseValue(l.bytes, k, ph), uint8_t(ph));
}
RefByte And(const RefByte& a, uint8_t m) {
  if (m == 0xFF) return a;
  RefByte r;
  r.v = a.v & m;
  r.overflow = a.overflow;
  const uint8_t pass = InkPixels(m);
  for (uint32_t i = 0; i < a.n; ++i) {
    RefSource s = a.src[i];
    s.pixels &= pass;
    if (s.pixels != 0) r.src[r.n++] = s;
  }
  return r;
}
RefByte Or(RefByte a, const RefByte& b) {
  a.v |= b.v;
  a.overflow |= b.overflow;
  for (uint32_t i = 0; i < b.n; ++i) {
    bool joined = false;
    for (uint32_t j = 0; j < a.n && !joined; ++j)
      if (a.src[j].line == b.src[i].line && a.src[j].phase == b.src[i].phase) {
        a.src[j].pixels |= b.src[i].pixels;
        joined = true;
      }
    if (joined) continue;
    if (a.n < 3) a.src[a.n++] = b.src[i];
    else a.overflow = 1;
  }
  return a;
}
RefByte Merge(const RefByte& p, RefByte x) {
  x.v = MergeValue(p.v, x.v);
  return x;
}
RefByte Zero(RefByte*) { return RefByte{}; }

// Line of strip-ring row `row`, with the image line it holds.
Line LineAt(const uint8_t* ring, uint32_t row, uint32_t stride, const int32_t* lineOfRow) {
  return {ring + size_t(row) * stride, lineOfRow ? lineOfRow[row] : -1};
}

// B* out(c) gives the R x bytesperline bytes of plane c.
template <typename B, typename Out>
void True2PassCut(Out&& out, const PassInfo* info, uint32_t seq, const int32_t* lineOfRow) {
  B* const tag = nullptr;
  const uint32_t N = info->PassNum, R = info->nozzlerows, n = info->bytesperline;
  const uint32_t p = info->softendots, mf = maxfidwid, W = SoftenWidth;
  const uint32_t S = softlines < p ? softlines : p;
  HoldGeometry g = CalcHoldGeometry(PassVariant::True2Pass, UI_CurSetting.PrintSpeed, seq, N,
                                    gPrintSliceNum);
  const uint32_t f = R - (p * N + S), h = g.rowPhase;
  const bool odd = seq & 1;
  const uint8_t* own = odd ? PairMaskB : PairMaskA;
  const uint8_t* oth = odd ? PairMaskA : PairMaskB;
  for (uint32_t c = 0; c < info->colors; ++c) {
    B* const buf = out(c);
    const uint32_t o2 = Offset(c, true), o1 = Offset(c, false);
    for (uint32_t j = 0; j < R; ++j) {
      B* row = buf + j * n;
      if (j < f) {
        for (uint32_t k = 0; k < n; ++k) row[k] = Zero(tag);
        continue;
      }
      const uint32_t ownO = (j & 1) ? o1 : o2;
      // Both partners print this row's line on rows p x (odd number) away,
      // so their discards lie on the channel of that parity.
      const uint32_t partO = ((j ^ p) & 1) ? o1 : o2;
      // Band table: ad, sr, band ramp, and up to two compensation starts.
      int64_t ad = j, sr = -1;
      const uint8_t* band = nullptr;
      const uint8_t* pr[2] = {nullptr, nullptr};
      uint32_t cx[2] = {NO_HOLD_START, NO_HOLD_START};
      auto pair = [&](int i) { cx[i] = g.pairX; };
      auto cross = [&](int i) { cx[i] = g.crossX; };
      if (!odd) {
        if (j < f + S) { ad = j + N * p; sr = j - f; band = SoftenRampIn; cross(0); }
        else if (j < f + p) { cross(0); }
        else if (j < f + p + S) { sr = j - f - p; cross(0); pr[0] = SoftenRampOut; pair(1); pr[1] = SoftenRampIn; }
        else if (j < R - S) { pair(0); }
        else { sr = j - (R - S); band = SoftenRampOut; pair(0); }
      } else {
        if (j < f + S) { ad = j + p; sr = j - f; band = SoftenRampIn; pair(0); }
        else if (j < R - p - S) { ad = j + p; pair(0); }
        else if (j < R - p) { ad = j + p; sr = j - (R - p - S); pair(0); pr[0] = SoftenRampOut; cross(1); pr[1] = SoftenRampIn; }
        else if (j < R - S) { ad = j - (N - 1) * p; cross(0); }
        else { ad = j - (N - 1) * p; sr = j - (R - S); band = SoftenRampOut; cross(0); }
      }
      // A start left of its channel: first section inside the row.
      auto first = [&](uint32_t x, uint32_t o) -> int64_t {
        if (x == NO_HOLD_START) return -1;
        while (x < o) x += g.holdwid;
        return (x - o) / 4;
      };
      int64_t D = first(g.X0, ownO), C[2] = {first(cx[0], partO), first(cx[1], partO)};
      const Line src = LineAt(pSrc[c], GetLineIndex(j * info->Dpi / 360 + h), n, lineOfRow);
      // Traced: a row of a blank line (all its bytes zero) stays empty.
      if (lineOfRow != nullptr && src.line < 0) {
        for (uint32_t k = 0; k < n; ++k) row[k] = Zero(tag);
        continue;
      }
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t kw = k % W;
        uint8_t bandB = band ? band[sr * W + kw] : 0xFF;
        const B s = Take(tag, src, k);
        const B base = And(And(s, own[ad * 128 + k % 128]), bandB);
        row[k] = base;
        if (D >= 0 && k == D + mf) D += g.bytewid;
        else if (C[0] >= 0 && k == C[0] + mf) C[0] += g.bytewid;
        else if (C[1] >= 0 && k == C[1] + mf) C[1] += g.bytewid;
        if (D >= 0 && D <= k && k < D + mf) row[k] = And(base, SeamMaskIn[ad * mf + (k - D)]);
        if (D >= 0 && D + 2 >= mf && D + 2 - mf <= k && k < D + 2)
          row[k] = And(base, SeamMaskOut[ad * mf + (k - (D + 2 - mf))]);
        // A compensation window adds the partner's share to what the row
        // holds, so a discard it meets still holds; of its own two windows
        // the second holds where they meet.
        for (int i = 0; i < 2; ++i) {
          if (C[i] < 0) continue;
          uint8_t prB = pr[i] ? pr[i][sr * W + kw] : 0xFF;
          const B o = And(And(And(s, oth[ad * 128 + k % 128]), prB), bandB);
          const bool in2 = C[i] + 2 >= mf && C[i] + 2 - mf <= k && k < C[i] + 2;
          if (!in2 && C[i] <= k && k < C[i] + mf)
            row[k] = Or(row[k], And(o, SeamMaskOut[ad * mf + (k - C[i])]));
          if (in2) row[k] = Or(row[k], And(o, SeamMaskIn[ad * mf + (k - (C[i] + 2 - mf))]));
        }
      }
    }
  }
}

template <typename B, typename Out>
void HighSpeedCut(Out&& out, const uint8_t* sbuf, const PassInfo* info, uint32_t seq,
                  const int32_t* lineOfRow) {
  B* const tag = nullptr;
  const uint32_t N = info->PassNum, R = info->nozzlerows, n = info->bytesperline;
  const uint32_t p = info->softendots, mf = maxfidwid, W = SoftenWidth, Y = info->Dpi;
  const uint32_t q = uint8_t(360 / p), valid = p * N + softlines;
  HoldGeometry g = CalcHoldGeometry(PassVariant::HighSpeed, UI_CurSetting.PrintSpeed, seq, N,
                                    gPrintSliceNum);
  const uint32_t bw = g.bytewid, h = g.rowPhase;
  const uint32_t ph = (seq & 1) ^ (info->dirmode == 11 ? 1 : 0);
  // Rows whose own line is blank in every colour.
  std::vector<uint8_t> rowBlank(R, 1);
  for (uint32_t j = 0; j < R; ++j)
    for (uint32_t c = 0; c < info->colors; ++c) {
      const uint8_t* l = pSrc[c] + GetLineIndex(j * Y / 360 + h) * 2 * n;
      for (uint32_t k = 0; k < 2 * n; ++k) rowBlank[j] = rowBlank[j] && l[k] == 0;
    }
  for (uint32_t c = 0; c < info->colors; ++c) {
    B* const buf = out(c);
    const uint8_t* ring = pSrc[c];
    auto line = [&](uint32_t j, uint32_t phaseRow) {
      return LineAt(ring, GetLineIndex(j * Y / 360 + phaseRow), 2 * n, lineOfRow);
    };
    const uint32_t d2 = SectionByteStart(g.X0, Offset(c, true), g.holdwid);
    const uint32_t d1 = SectionByteStart(g.X0, Offset(c, false), g.holdwid);
    for (uint32_t j = 0; j < R; ++j) {
      B* P = buf + j * n;
      const Line src = line(j, h);
      // Traced: a row whose lines of every row phase are blank stays empty.
      if (lineOfRow != nullptr) {
        bool blank = true;
        for (uint32_t hh = 0; hh < N / 2 && blank; ++hh) blank = line(j, hh).line < 0;
        if (blank) {
          for (uint32_t k = 0; k < n; ++k) P[k] = Zero(tag);
          continue;
        }
      }
      const uint32_t D = (j & 1) ? d1 : d2;
      // Each compensation window lies where the compensated pass blanked its
      // row: on the channel of that row's parity.
      auto discardOf = [&](uint32_t r) { return (r & 1) ? d1 : d2; };
      const uint32_t Dpv = discardOf(j + p);
      // Windows as unsigned 32-bit [start, end), each moving on at its end.
      uint32_t dS = D, dE = D + 5, lS = D - mf, lE = D, rS = D + 5, rE = D + 5 + mf;
      uint32_t E = Dpv - 232 - mf, F = Dpv - 232 + 5 + mf;
      if (int32_t(F) < 0) { E += bw; F += bw; }
      // The earlier pass's row phase and the other column phase. Pixels of
      // a line this row lies below go to the row above when this row's line
      // is blank in every colour.
      const uint32_t hp = ((seq - 1) >> 1) % (N / 2);
      const Line pvLine = line(j, hp);
      auto target = [&](uint32_t phaseRow) {
        return j > 0 && rowBlank[j] && phaseRow < h ? P - n : P;
      };
      B* const T = target(hp);
      for (uint32_t k = 0; k < n; ++k) {
        const B own = And(TakePhase(tag, src, k, ph), sbuf[j * W + k % W]);
        P[k] = own;
        if (k == dE) { dS += bw; dE += bw; }
        if (k == lE) { lS += bw; lE += bw; }
        if (k == rE) { rS += bw; rE += bw; }
        if (k == F) { E += bw; F += bw; }
        if (seq > 0 && R - 2 * p <= j && j < R - p) {
          const B PV = TakePhase(tag, pvLine, k, 1 - ph);
          uint32_t r = j + p;
          const uint8_t* sb = sbuf + r * W;
          if (E <= k && k < E + mf)
            T[k] = Or(T[k], And(And(Merge(T[k], PV), sb[k % W]), SeamMaskIn[r * mf + (k - E)]));
          if (E + mf <= k && k < F - mf) T[k] = Or(T[k], And(Merge(T[k], PV), sb[k % W]));
          if (F - mf <= k && k < F)
            T[k] = Or(T[k], And(And(Merge(T[k], PV), sb[k % W]),
                                SeamMaskOut[r * mf + (k - F + mf)]));
        }
        if (dS <= k && k < dE) P[k] = Zero(tag);
        if (lS <= k && k < lE) P[k] = And(own, SeamMaskOut[j * mf + (k - lS)]);
        if (rS <= k && k < rE) P[k] = And(own, SeamMaskIn[j * mf + (k - rS)]);
      }
      // Make windows last: at every section, the window of counter m covers
      // the discard of pass seq + m in its row j - m p.
      for (uint32_t m = 1; m <= q; ++m) {
        uint32_t rest = valid - m * p;
        uint32_t mkStart = rest < p ? R - rest : R - p;
        if (j < mkStart || int64_t(j) < int64_t(m) * p) continue;
        const uint32_t r = j - m * p;
        const uint32_t hm = ((seq + m) >> 1) % (N / 2);
        const Line nxLine = line(j, hm);
        B* const TM = target(hm);
        const uint8_t* sb = sbuf + r * W;
        const int64_t Dm = discardOf(r);
        int64_t first = Dm + int64_t(m) * 232 - mf;
        while (first - int64_t(bw) + 5 + 2 * mf > 0) first -= bw;
        for (int64_t MS = first; MS < int64_t(n); MS += bw) {
          const int64_t ME = MS + 5 + 2 * mf;
          for (int64_t k = MS < 0 ? 0 : MS; k < ME && k < int64_t(n); ++k) {
            // A window part whose start lies before byte 0 is skipped whole.
            const int part = k < MS + mf ? 0 : k < ME - mf ? 1 : 2;
            const int64_t partStart = part == 0 ? MS : part == 1 ? MS + mf : ME - mf;
            if (partStart < 0) continue;
            uint8_t mask = sb[k % W];
            if (part == 0) mask &= SeamMaskIn[r * mf + (k - MS)];
            if (part == 2) mask &= SeamMaskOut[r * mf + (k - ME + mf)];
            const B NX = TakePhase(tag, nxLine, uint32_t(k), ph ^ (m & 1));
            TM[k] = Or(TM[k], And(Merge(TM[k], NX), mask));
          }
        }
      }
    }
  }
}

}  // namespace

void RefTrue2PassCut(uint8_t* const bufs[6], const PassInfo* info, uint32_t seq) {
  True2PassCut<uint8_t>([&](uint32_t c) { return PlanePassBuf(bufs, c); }, info, seq, nullptr);
}

void RefHighSpeedCut(uint8_t* const bufs[6], const uint8_t* sbuf, const PassInfo* info,
                     uint32_t seq) {
  HighSpeedCut<uint8_t>([&](uint32_t c) { return PlanePassBuf(bufs, c); }, sbuf, info, seq,
                        nullptr);
}

void RefTrue2PassTrace(std::vector<RefByte> out[6], const PassInfo* info, uint32_t seq,
                       const int32_t* lineOfRow) {
  const size_t bytes = size_t(info->nozzlerows) * info->bytesperline;
  True2PassCut<RefByte>(
      [&](uint32_t c) {
        out[c].assign(bytes, RefByte{});
        return out[c].data();
      },
      info, seq, lineOfRow);
}

void RefHighSpeedTrace(std::vector<RefByte> out[6], const uint8_t* sbuf, const PassInfo* info,
                       uint32_t seq, const int32_t* lineOfRow) {
  const size_t bytes = size_t(info->nozzlerows) * info->bytesperline;
  HighSpeedCut<RefByte>(
      [&](uint32_t c) {
        out[c].assign(bytes, RefByte{});
        return out[c].data();
      },
      sbuf, info, seq, lineOfRow);
}
