#include "pass/support/refdecode.h"

#include "api/api.h"
#include "pass/pass.h"
#include "swath/swath.h"

namespace {

uint32_t Offset(uint32_t c, bool second) {
  uint8_t ch = second ? GetPlaneChan2(uint8_t(c)) : GetPlaneChan1(uint8_t(c));
  return GetChanOffset(ch, gJobProp.XDPI, L_TO_R, &UI_CurSetting);
}

uint8_t Phase(const uint8_t* src, uint32_t k, uint32_t ph) {
  uint8_t a = src[2 * k], b = src[2 * k + 1];
  auto px = [](uint8_t v, int i) { return (v >> (6 - 2 * i)) & 3; };
  int i0 = ph ? 1 : 0, i1 = ph ? 3 : 2;
  return uint8_t(px(a, i0) << 6 | px(a, i1) << 4 | px(b, i0) << 2 | px(b, i1));
}

uint8_t Merge(uint8_t p, uint8_t x) {
  uint8_t r = 0;
  for (int i = 0; i < 4; ++i) {
    int sh = 6 - 2 * i;
    int pp = (p >> sh) & 3, xx = (x >> sh) & 3;
    if ((pp == 2 && (xx == 2 || xx == 1)) || (pp == 1 && xx == 2)) xx = 3;
    r = uint8_t(r | xx << sh);
  }
  return r;
}

}  // namespace

void RefTrue2PassCut(uint8_t* const bufs[6], const PassInfo* info, uint32_t seq) {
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
    uint8_t* out = PlanePassBuf(bufs, c);
    const uint32_t o2 = Offset(c, true), o1 = Offset(c, false);
    for (uint32_t j = 0; j < R; ++j) {
      uint8_t* row = out + j * n;
      if (j < f) {
        for (uint32_t k = 0; k < n; ++k) row[k] = 0;
        continue;
      }
      const uint32_t ownO = (j & 1) ? o1 : o2, othO = (j & 1) ? o2 : o1;
      // Band table: ad, sr, band ramp, and up to two compensation starts.
      int64_t ad = j, sr = -1;
      const uint8_t* band = nullptr;
      const uint8_t* pr[2] = {nullptr, nullptr};
      uint32_t cx[2] = {NO_HOLD_START, NO_HOLD_START}, co[2] = {0, 0};
      auto pair = [&](int i) { cx[i] = g.pairX; co[i] = ownO; };
      auto cross = [&](int i) { cx[i] = g.crossX; co[i] = othO; };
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
      int64_t D = first(g.X0, ownO), C[2] = {first(cx[0], co[0]), first(cx[1], co[1])};
      const uint8_t* src = pSrc[c] + GetLineIndex(j * info->Dpi / 360 + h) * n;
      for (uint32_t k = 0; k < n; ++k) {
        uint32_t kw = k % W;
        uint8_t bandB = band ? band[sr * W + kw] : 0xFF;
        uint8_t base = src[k] & own[ad * 128 + k % 128] & bandB;
        row[k] = base;
        if (D >= 0 && k == D + mf) D += g.bytewid;
        else if (C[0] >= 0 && k == C[0] + mf) C[0] += g.bytewid;
        else if (C[1] >= 0 && k == C[1] + mf) C[1] += g.bytewid;
        if (D >= 0 && D <= k && k < D + mf) row[k] = base & SeamMaskIn[ad * mf + (k - D)];
        if (D >= 0 && D + 2 >= mf && D + 2 - mf <= k && k < D + 2)
          row[k] = base & SeamMaskOut[ad * mf + (k - (D + 2 - mf))];
        for (int i = 0; i < 2; ++i) {
          if (C[i] < 0) continue;
          uint8_t prB = pr[i] ? pr[i][sr * W + kw] : 0xFF;
          uint8_t a = src[k] & own[ad * 128 + k % 128];
          uint8_t o = src[k] & oth[ad * 128 + k % 128] & prB;
          if (C[i] <= k && k < C[i] + mf)
            row[k] = uint8_t((a | (o & SeamMaskOut[ad * mf + (k - C[i])])) & bandB);
          if (C[i] + 2 >= mf && C[i] + 2 - mf <= k && k < C[i] + 2)
            row[k] = uint8_t((a | (o & SeamMaskIn[ad * mf + (k - (C[i] + 2 - mf))])) & bandB);
        }
      }
    }
  }
}

void RefHighSpeedCut(uint8_t* const bufs[6], const uint8_t* sbuf, const PassInfo* info,
                     uint32_t seq) {
  const uint32_t N = info->PassNum, R = info->nozzlerows, n = info->bytesperline;
  const uint32_t p = info->softendots, mf = maxfidwid, W = SoftenWidth, Y = info->Dpi;
  const uint32_t q = uint8_t(360 / p), valid = p * N + softlines;
  HoldGeometry g = CalcHoldGeometry(PassVariant::HighSpeed, UI_CurSetting.PrintSpeed, seq, N,
                                    gPrintSliceNum);
  const uint32_t bw = g.bytewid, h = g.rowPhase;
  const uint32_t ph = (seq & 1) ^ (info->dirmode == 11 ? 1 : 0);
  for (uint32_t c = 0; c < info->colors; ++c) {
    uint8_t* out = PlanePassBuf(bufs, c);
    const uint8_t* ring = pSrc[c];
    auto line = [&](uint32_t j, uint32_t phaseRow) {
      return ring + GetLineIndex(j * Y / 360 + phaseRow) * 2 * n;
    };
    const uint32_t d2 = SectionByteStart(g.X0, Offset(c, true), g.holdwid);
    const uint32_t d1 = SectionByteStart(g.X0, Offset(c, false), g.holdwid);
    for (uint32_t j = 0; j < R; ++j) {
      uint8_t* P = out + j * n;
      const uint8_t* src = line(j, h);
      uint32_t D = (j & 1) ? d1 : d2;
      // Windows as unsigned 32-bit [start, end), each moving on at its end.
      uint32_t dS = D, dE = D + 5, lS = D - mf, lE = D, rS = D + 5, rE = D + 5 + mf;
      uint32_t E = D - 232 - mf, F = D - 232 + 5 + mf;
      if (int32_t(F) < 0) { E += bw; F += bw; }
      uint32_t MS = D + 232 - mf, ME = D + 232 + 5 + mf, m = 1;
      for (uint32_t mm = 1; mm <= q; ++mm) {
        int32_t Cc = int32_t(mm * 232 + D + 5 + mf - bw);
        if (Cc > 0) { MS = Cc - 5 - 2 * mf; ME = Cc; m = mm; break; }
      }
      for (uint32_t k = 0; k < n; ++k) {
        uint8_t own = Phase(src, k, ph) & sbuf[j * W + k % W];
        P[k] = own;
        if (k == dE) { dS += bw; dE += bw; }
        if (k == lE) { lS += bw; lE += bw; }
        if (k == rE) { rS += bw; rE += bw; }
        if (k == F) { E += bw; F += bw; }
        if (k == ME) {
          if (m < q) { MS += 232; ME += 232; ++m; }
          else { MS += bw - 232 * (q - 1); ME += bw - 232 * (q - 1); m = 1; }
        }
        uint8_t NX = Phase(line(j, ((seq + m) >> 1) % (N / 2)), k, ph ^ (m & 1));
        uint32_t mkStart = (valid - m * p) < p ? R - (valid - m * p) : R - p;
        if (seq > 0 && R - 2 * p <= j && j < R - p) {
          uint8_t PV = Phase(line(j, ((seq - m) >> 1) % (N / 2)), k, 1 - ph);
          uint32_t r = j + p;
          const uint8_t* sb = sbuf + r * W;
          if (E <= k && k < E + mf)
            P[k] |= Merge(P[k], PV) & sb[k % W] & SeamMaskIn[r * mf + (k - E)];
          if (E + mf <= k && k < F - mf) P[k] |= Merge(P[k], PV) & sb[k % W];
          if (F - mf <= k && k < F)
            P[k] |= Merge(P[k], PV) & sb[k % W] & SeamMaskOut[r * mf + (k - F + mf)];
        }
        if (dS <= k && k < dE) P[k] = 0;
        if (lS <= k && k < lE) P[k] = own & SeamMaskOut[j * mf + (k - lS)];
        if (rS <= k && k < rE) P[k] = own & SeamMaskIn[j * mf + (k - rS)];
        if (mkStart <= j && j < R && int64_t(j) >= int64_t(m) * p) {
          uint32_t r = j - m * p;
          const uint8_t* sb = sbuf + r * W;
          if (MS <= k && k < MS + mf)
            P[k] |= Merge(P[k], NX) & sb[k % W] & SeamMaskIn[r * mf + (k - MS)];
          if (MS + mf <= k && k < ME - mf) P[k] |= Merge(P[k], NX) & sb[k % W];
          if (ME - mf <= k && k < ME)
            P[k] |= Merge(P[k], NX) & sb[k % W] & SeamMaskOut[r * mf + (k - ME + mf)];
        }
      }
    }
  }
}
