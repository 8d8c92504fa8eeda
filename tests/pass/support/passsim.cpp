/*
 * Runs print jobs through the library's own pass cutting and checks the result pixel by pixel.
 * SetUpSimJob fills the library's globals and points its strip rings at the caller's buffers, so
 * it has to come first and the buffers have to outlive the passes. RunPrintSimulation then feeds a
 * random image line by line, cuts a pass whenever a pass feed of lines has collected, and compares
 * the bytes with a reference trace that also names each byte's source pixels. RunSimPass cuts a
 * single pass for tests that fill the rings themselves.
 */
#include "pass/support/passsim.h"

#include <cstring>
#include <random>

#include "api/api_internal.h"
#include "pass/pass.h"
#include "pass/pass_internal.h"
#include "pass/support/refdecode.h"
#include "swath/swath.h"

// Three rows 0, 1, 2 plus an added 9, shifted by one, must leave 1, 2, 9 with the count back at 3.
// Only the count is restored afterwards, not the table's entries, so call this before SetUpSimJob,
// which builds the table anew.
bool LineTableAvailable() {
  const uint32_t keepNum = gLineTableNum;
  gLineTableNum = 0;
  InitLineTable(3);
  gLineTableNum = 3;
  AddLineTable(9);
  ShiftLineTable(1);
  bool ok = GetLineIndex(0) == 1 && GetLineIndex(2) == 9 && gLineTableNum == 3;
  gLineTableNum = keepNum;
  return ok;
}

void SetUpSimJob(const SimJob& job, SimBuffers& b) {
  UI_CurSetting = UISetupPara{};
  UI_CurSetting.PrintSpeed = job.speed;
  UI_CurSetting.Dir = job.dirmode;
  UI_CurSetting.chantable[0] = job.softenMode;
  uint8_t cls = GetXdpiIndex(job.xdpi);
  UI_CurSetting.head[cls].ingroup = job.ingroup;
  UI_CurSetting.head[cls].outgroup = job.outgroup;

  // A high-speed pass prints every other column, so a raster line holds twice the bytes of a pass
  // line.
  const uint32_t lineBytes = job.highSpeed ? 2 * job.bpl : job.bpl;
  gJobProp = JobProp{};
  gJobProp.XDPI = job.xdpi;
  gJobProp.YDPI = job.N / 2 * 360;
  gJobProp.BytesPerLine = lineBytes;
  gJobProp.Width = lineBytes * 4;
  gJobProp.Colors = job.colors;
  gJobProp.Bits = 1;
  gJobProp.Pass = job.N;
  InitFormatInfo(&gJobProp, &UI_CurSetting);
  gPrintSliceNum = job.bpl * 4 + 4096;

  gPassInfo = PassInfo{};
  gPassInfo.PassNum = uint8_t(job.N);
  gPassInfo.passperline = job.highSpeed ? 1 : 2;
  gPassInfo.colors = job.colors;
  gPassInfo.PassSec = 1;
  gPassInfo.bytesperline = job.bpl;
  gPassInfo.nozzlerows = 360;
  gPassInfo.xdpi = job.xdpi;
  gPassInfo.Dpi = gJobProp.YDPI;
  gPassInfo.softenmode = GetSoftenMode(&UI_CurSetting);
  gPassInfo.passmode = job.highSpeed ? 1 : 2;
  gPassInfo.NozzleYDPI = 360;
  gPassInfo.dirmode = job.dirmode;
  // The step depends on the passmode set above, and the soften mask below depends on the step and
  // PassNum, so this order must stay.
  gPassInfo.softendots = Lumo_GetSoftenDots(&gJobProp, &UI_CurSetting);
  BuildSeamTable();
  BuildSoftenTable360(b.soften.data(), &gPassInfo);
  gPassSeq = 0;

  gLinesPerStrip = 360 * (gJobProp.YDPI / 360);
  // The step in raster lines: p = 46 at 1080 dpi feeds 138 lines per pass, out of a strip of 1080.
  gPassInfo.LinesPerPass = gPassInfo.softendots * gJobProp.YDPI / 360;
  std::memset(gLineTable, 0, sizeof gLineTable);
  // The table starts one pass feed short of a full strip, on zeroed ring rows. The first feed
  // fills it exactly, and each later pass adds and drops the same number of lines.
  gLineInPtr = gLineTableNum = gLinesPerStrip - gPassInfo.LinesPerPass;
  InitLineTable(gLineTableNum);
  for (int c = 0; c < 6; ++c) {
    b.ring[c].assign(size_t(gLinesPerStrip) * lineBytes, 0);
    b.pass[c].assign(size_t(360) * job.bpl, 0xA5);  // stale content a cut must replace
    pSrc[c] = b.ring[c].data();
  }
  b.zero.assign(lineBytes, 0);
  ZeroLine = b.zero.data();
}

void RunSimPass(SimBuffers& b) {
  // A pass's worth of lines arrives first; the rings keep what the test put there.
  for (uint32_t i = 0; i < gPassInfo.LinesPerPass; ++i) {
    AddLineTable(gLineInPtr);
    // The ring row to fill next wraps at the strip's end; the line table keeps the print order
    // across the wrap.
    gLineInPtr = gLineInPtr + 1 == gLinesPerStrip ? 0 : gLineInPtr + 1;
  }
  std::memset(gHoldStartPos, 0, sizeof gHoldStartPos);
  gPassInfo.blankpass = 0;
  gPassInfo.seqgate = 2;
  Lumo_PassProcess(b.Pass(0), b.Pass(1), b.Pass(2), b.Pass(3), b.Pass(4), b.Pass(5),
                   b.soften.data(), &gPassInfo);
  // Must follow the cut, which reads the full strip; it brings the table back to one feed short
  // for the next call.
  ShiftLineTable(gPassInfo.LinesPerPass);
}

namespace {

// Pixel x of a packed line of 2-bit pixels, the first in the high bits.
inline uint8_t Pixel(const uint8_t* line, uint32_t x) {
  // Pixel 5, for example, is in byte 1 at shift 4.
  return (line[x >> 2] >> (6 - 2 * (x & 3))) & 3;
}

}  // namespace

SimOutcome RunPrintSimulation(const SimJob& job) {
  SimBuffers b;
  SetUpSimJob(job, b);
  SimOutcome out;
  const uint32_t lineBytes = gJobProp.BytesPerLine;
  out.lines = job.imageLines;
  out.width = (lineBytes - job.marginBytes) * 4;
  out.colors = job.colors;
  out.p = gPassInfo.softendots;
  out.S = softlines;
  for (uint32_t c = 0; c < 6; ++c) {
    out.o1[c] = GetChanOffset(GetPlaneChan1(uint8_t(c)), job.xdpi, L_TO_R, &UI_CurSetting);
    out.o2[c] = GetChanOffset(GetPlaneChan2(uint8_t(c)), job.xdpi, L_TO_R, &UI_CurSetting);
  }
  const size_t pixels = size_t(out.colors) * out.lines * out.width;
  out.image.assign(pixels, 0);
  out.count.assign(pixels, 0);
  out.value.assign(pixels, 0);
  out.sourceCount.assign(pixels, 0);
  // The image line each strip-ring row holds; blank lines hold none.
  std::vector<int32_t> lineOfRow(gLinesPerStrip, -1);
  std::vector<RefByte> traced[6];

  // The fixed seed makes a job repeatable. Lines from blankFrom on keep the value 0 and count as
  // blank.
  std::mt19937 rng(job.seed);
  for (uint32_t c = 0; c < out.colors; ++c)
    for (uint32_t l = 0; l < out.lines && l < job.blankFrom; ++l)
      for (uint32_t x = 0; x < out.width; ++x) out.image[out.At(c, l, x)] = uint8_t(1 + rng() % 3);

  const uint32_t Q = gPassInfo.LinesPerPass;
  const uint32_t k = gJobProp.YDPI / 360;           // raster lines per nozzle row
  const uint32_t n0 = gLinesPerStrip - Q;            // blank rows ahead of the image
  // Like EndPrint: the image, one head height and two pass feeds of blank
  // lines, rounded up to whole passes.
  const uint32_t total = job.imageLines + gLinesPerStrip + 2 * Q;
  uint32_t fed = 0, paper = 0, collected = 0;
  std::vector<uint8_t> line(lineBytes);
  // Stops only on a pass boundary, so a started feed is topped up with blank lines.
  while (fed < total || collected != 0) {
    std::fill(line.begin(), line.end(), 0);
    for (uint32_t c = 0; c < out.colors; ++c) {
      // Pixels are ORed in below, so the previous plane's must be cleared first.
      std::fill(line.begin(), line.end(), 0);
      if (fed < out.lines)
        for (uint32_t x = 0; x < out.width; ++x)
          line[x >> 2] |= uint8_t(out.image[out.At(c, fed, x)] << (6 - 2 * (x & 3)));
      std::memcpy(pSrc[c] + size_t(gLineInPtr) * lineBytes, line.data(), lineBytes);
    }
    lineOfRow[gLineInPtr] = fed < out.lines ? int32_t(fed) : -1;
    AddLineTable(gLineInPtr);
    gLineInPtr = gLineInPtr + 1 == gLinesPerStrip ? 0 : gLineInPtr + 1;
    ++fed;
    if (++collected < Q) continue;
    collected = 0;

    std::memset(gHoldStartPos, 0, sizeof gHoldStartPos);
    gPassInfo.blankpass = 0;
    gPassInfo.seqgate = 2;
    // Taken before the cut, so that the trace, the record and the column phase all use the number
    // this pass started with.
    uint32_t seq = gPassSeq;
    if (job.highSpeed) RefHighSpeedTrace(traced, b.soften.data(), &gPassInfo, seq, lineOfRow.data());
    else RefTrue2PassTrace(traced, &gPassInfo, seq, lineOfRow.data());
    Lumo_PassProcess(b.pass[0].data(), b.pass[1].data(), b.pass[2].data(), b.pass[3].data(),
                     b.pass[4].data(), b.pass[5].data(), b.soften.data(), &gPassInfo);
    SimPass rec{seq, gPassInfo.dots, gPassInfo.blankpass, {}};
    std::memcpy(rec.holdStart, gHoldStartPos, sizeof gHoldStartPos);
    out.passes.push_back(rec);

    if (!gPassInfo.blankpass) {
      // Column phase of a high-speed pass: pixel x lands in column 2x + phase. In one direction
      // pass 3 has phase 1, so pixel 22 lands in column 45; bidirectional jobs swap the phases.
      const uint32_t phase = (seq & 1) ^ (job.dirmode == UI_Value_BIDIR ? 1u : 0u);
      uint8_t* const bufs[6] = {b.pass[0].data(), b.pass[1].data(), b.pass[2].data(),
                                b.pass[3].data(), b.pass[4].data(), b.pass[5].data()};
      for (uint32_t c = 0; c < out.colors; ++c) {
        const uint8_t* buf = PlanePassBuf(bufs, c);
        const RefByte* tr = traced[c].data();
        for (uint32_t j = 0; j < 360; ++j) {
          const uint8_t* row = buf + size_t(j) * job.bpl;
          const RefByte* trow = tr + size_t(j) * job.bpl;
          int64_t img = int64_t(paper) + int64_t(j) * k - n0;  // image line under row j
          bool inside = img >= 0 && img < int64_t(out.lines);
          bool empty = true;
          // A row is skipped only if trace and library are both blank, so ink missing from either
          // side still counts as a mismatch.
          for (uint32_t kb = 0; kb < job.bpl && empty; ++kb) empty = trow[kb].v == 0 && row[kb] == 0;
          if (empty) continue;
          for (uint32_t kb = 0; kb < job.bpl; ++kb) {
            const RefByte& t = trow[kb];
            out.refMismatch += t.v != row[kb];
            out.refOverflow += t.overflow;
            // At the source: every pixel of every line the byte's ink came from.
            for (uint32_t si = 0; si < t.n; ++si) {
              const RefSource& src = t.src[si];
              for (uint32_t i = 0; i < 4; ++i) {
                if (!(src.pixels >> i & 1)) continue;
                const uint32_t x = 4 * kb + i;
                // The source column uses the phase of the pass the pixel was taken from, the
                // printed column that of this pass. When they differ, the pixel is displaced
                // although it is counted at its source.
                const uint32_t scol = job.highSpeed ? 2 * x + src.phase : x;
                const uint32_t pcol = job.highSpeed ? 2 * x + phase : x;
                ++out.printedInk;
                if (src.line < 0 || scol >= out.width) continue;  // no ink there
                ++out.sourceCount[out.At(c, uint32_t(src.line), scol)];
                if (src.line != img || scol != pcol) {
                  ++out.displaced;
                  out.displacedLine += src.line != img;
                }
              }
            }
            // On paper: where the library's pixels land.
            if (row[kb] == 0) continue;
            for (uint32_t i = 0; i < 4; ++i) {
              const uint32_t x = 4 * kb + i;
              uint8_t v = Pixel(row, x);
              if (v == 0) continue;
              uint32_t col = job.highSpeed ? 2 * x + phase : x;
              // Ink in the right margin counts as outside too; only ink past the last image line
              // also counts as below.
              if (!inside || col >= out.width) {
                ++out.outside;
                out.below += img >= int64_t(out.lines);
                continue;
              }
              size_t at = out.At(c, uint32_t(img), col);
              ++out.count[at];
              // Values of repeated prints merge here, so a value is meaningful only where the
              // count is 1.
              out.value[at] |= v;
            }
          }
        }
      }
    }
    // The paper moves by the dots the library set for this pass, the line table by the constant Q.
    // Blank passes advance both as well, or later rows would be laid on the wrong image lines.
    paper += gPassInfo.dots;
    ShiftLineTable(Q);
  }
  return out;
}
