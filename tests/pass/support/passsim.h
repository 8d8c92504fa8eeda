// Print simulation of pass splitting: runs a whole job's passes through
// Lumo_PassProcess on the real line table, masks and channel geometry, and
// lays every pass-buffer row onto the raster line and pixel columns it lands
// on, so a test can count how often each image pixel was printed.
#pragma once

#include <cstdint>
#include <vector>

#include "common/records.h"

struct SimJob {
  bool highSpeed = false;       // 720-dpi job (pass mode 1), else True2Pass
  uint32_t N = 4;               // pass count; YDPI = N / 2 x 360
  uint32_t xdpi = 360;          // the job's working XDPI
  uint8_t speed = UI_Value_HIGH_SPEED;
  uint8_t softenMode = 1;
  uint8_t dirmode = 0;          // settings direction mode (11 bidirectional)
  uint32_t bpl = 5000;          // pass-buffer bytes per row
  uint32_t imageLines = 240;
  uint32_t marginBytes = 16;    // zero bytes right of the image in every stored line
  uint8_t colors = 1;
  uint8_t ingroup = 0;          // head block of the XDPI class: 0 and 0 put both
  uint8_t outgroup = 0;         // channels of a colour at the same X start
  uint32_t blankFrom = ~0u;     // image lines from here on are blank (0: all blank)
  uint32_t seed = 1;
};

struct SimPass {
  uint32_t seq;
  uint32_t dots;
  uint8_t blank;
  uint32_t holdStart[8];
};

struct SimOutcome {
  uint32_t lines = 0, width = 0;   // image lines and pixels per line (per colour)
  uint32_t colors = 0;
  uint32_t p = 0, S = 0;           // pass step and soften band rows of the job
  uint32_t o1[6]{}, o2[6]{};       // X starts of each colour's two channels
  std::vector<uint8_t> image;      // [c][line][px] pixel values 0..3
  // Every printed pixel is counted twice: where it lands on paper, and at
  // the place of the source pixel its ink was taken from.
  std::vector<uint8_t> count;      // times each image pixel's place was printed on
  std::vector<uint8_t> value;      // OR of the values printed there
  std::vector<uint8_t> sourceCount;  // times each image pixel's ink was printed
  uint64_t outside = 0;            // printed pixels that landed outside the image
  uint64_t below = 0;              // of those, on lines after the image's last line
  uint64_t displaced = 0;          // ink printed away from its source pixel's place
  uint64_t displacedLine = 0;      // of those, on another line
  uint64_t printedInk = 0;         // source pixels printed, all told
  uint64_t refMismatch = 0;        // pass-buffer bytes that differ from the reference loops
  uint64_t refOverflow = 0;        // bytes with ink from more sources than traced
  std::vector<SimPass> passes;
  size_t At(uint32_t c, uint32_t line, uint32_t px) const {
    return (size_t(c) * lines + line) * width + px;
  }
};

SimOutcome RunPrintSimulation(const SimJob& job);

// True when the job-control line table answers (InitLineTable, AddLineTable,
// GetLineIndex, ShiftLineTable); the simulation needs the real one.
bool LineTableAvailable();

// One job's buffers, owned by the test in place of the job buffer block.
struct SimBuffers {
  std::vector<uint8_t> soften = std::vector<uint8_t>(360 * 4096);
  std::vector<uint8_t> ring[6];
  std::vector<uint8_t> pass[6];
  std::vector<uint8_t> zero;
  uint8_t* Pass(int i) { return pass[i].data(); }
};
// Sets settings, job record, format info, pass plan, masks, soften buffer,
// strip rings (all blank) and line table up as StartPrint leaves them.
void SetUpSimJob(const SimJob& job, SimBuffers& b);
// Runs one pass as the pipeline step does: a pass of lines into the line
// table (ring rows as they are), clear holds, set flags, cut, shift.
void RunSimPass(SimBuffers& b);
