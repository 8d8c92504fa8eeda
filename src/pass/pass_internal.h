// What the pass cutters share among themselves, not part of the folder's
// door: the decoders' geometry, the mask tables and the soften selection.
// The folder's own files include it, and so do its tests, benchmarks and
// the board-side tools; other src folders include only pass.h.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "pass/pass.h"

constexpr uint32_t kNozzlePitch = 360;  // vertical nozzle pitch of the head, dpi

// Pixels ph and ph + 2 of byte a as a nibble, the first in the high bits:
// shift the wanted pair into bits 5..4 and 1..0, then close the gap.
inline uint32_t PhaseNibble(uint32_t a, uint32_t shift) {
  uint32_t t = (a >> shift) & 0x33;
  return (t | (t >> 2)) & 0x0F;
}

// Column-phase byte of pass-buffer byte k from source bytes 2k and 2k + 1:
// phase 0 keeps the pixels at even columns (a0 a2 b0 b2), phase 1 the odd
// ones (a1 a3 b1 b3).
inline uint8_t PhaseByte(const uint8_t* src, uint32_t k, uint32_t ph) {
  uint32_t shift = ph ? 0 : 2;
  return uint8_t((PhaseNibble(src[2 * k], shift) << 4) | PhaseNibble(src[2 * k + 1], shift));
}

// ---- Geometry the two decoders share (per pass) ----
enum class PassVariant : uint8_t { True2Pass, HighSpeed };
constexpr uint32_t NO_HOLD_START = 0xFFFFFFFFu;  // a partner that does not exist

struct HoldGeometry {
  uint32_t holdwid;    // section width, slices
  uint32_t bytewid;    // holdwid / 4, pass-buffer bytes
  uint32_t X0;         // the pass's own first section start, slices
  uint32_t pairX;      // pair partner's start (True2Pass)
  uint32_t crossX;     // cross-cycle partner's start, or NO_HOLD_START
  uint32_t maxSecNum;  // sections whose start lies within the swath width
  uint32_t rowPhase;   // h: line-table offset of every row of the pass
};

// Start-table entry x of the variant at print speed `speed` (slices).
uint32_t GetHoldStartTab(PassVariant v, uint8_t speed, uint32_t x);
// Hold geometry of pass `seq` of an N-pass job with a swath of `slices`.
HoldGeometry CalcHoldGeometry(PassVariant v, uint8_t speed, uint32_t seq, uint32_t n,
                              uint32_t slices);
// Carriage position (1/180 inch) of slice `x` at X resolution `xdpi`, truncated.
uint32_t HoldSliceToPos(uint32_t x, uint32_t xdpi);
// Writes all eight gHoldStartPos (at most eight sections, the rest 0) and traces.
void PublishHoldStarts(const HoldGeometry& g, uint32_t xdpi);
// Paper advance in raster lines after pass `seq`, Q lines per pass on average.
uint32_t CalcPassDots(uint32_t seq, uint32_t n, uint32_t q);
// Row phase h of pass `seq`: (seq mod N) / 2.
uint32_t GetRowPhase(uint32_t seq, uint32_t n);
// Byte of the first section of start `x` (sections `holdwid` apart) that lies
// on a row of a channel whose X start is `o`; sections left of it have none.
uint32_t SectionByteStart(uint32_t x, uint32_t o, uint32_t holdwid);
// High-speed decode: first row of the make windows with counter m (the last
// row is R - 1), for pass step p and `valid` active rows; R when none.
uint32_t HsMakeStartRow(uint32_t m, uint32_t p, uint32_t valid, uint32_t R);
// Pass buffer of input plane c (0 Y .. 5 LM) among the eight pass arguments.
inline uint8_t* PlanePassBuf(uint8_t* const bufs[6], uint32_t c) {
  return bufs[c <= 3 ? 3 - c : c];
}

// The two live decoders Lumo_PassProcess dispatches to (same arguments).
void Lumo_HighResolutionTrue2PassProcessDecode_6Pass(uint8_t* b0, uint8_t* b1, uint8_t* b2,
                                                     uint8_t* b3, uint8_t* b4, uint8_t* b5,
                                                     uint8_t* softenbuf, PassInfo* info);
void Lumo_HighSpeedPassProcessDecode(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3,
                                     uint8_t* b4, uint8_t* b5, uint8_t* softenbuf,
                                     PassInfo* info);

// ---- Mask tables: constant for the life of the library ----
// Every mask byte holds four 2-bit pixels (first in bits 7..6), each 00
// (blocked) or 11 (passed); pass-buffer byte k meets table byte
// row x width + (k mod width).
struct SoftenRampPair {
  const uint8_t* in;   // rows x width bytes, row-major; passed share of row k ~ (k + 0.5) / rows
  const uint8_t* out;  // bytewise complement of in (0xFF - in)
  uint16_t width;      // bytes per row, also the period along the line
  uint16_t rows;       // even for the soften ramps
};
constexpr uint32_t SOFTEN_RAMP_PAIRS = 13;
extern const SoftenRampPair SoftenRamp512x32;
extern const SoftenRampPair SoftenRamp512x64;
extern const SoftenRampPair SoftenRamp512x80;
extern const SoftenRampPair SoftenRamp512x108;
extern const SoftenRampPair SoftenRamp512x172A;
extern const SoftenRampPair SoftenRamp512x172B;
extern const SoftenRampPair SoftenRamp512x172C;
extern const SoftenRampPair SoftenRamp880x144;
extern const SoftenRampPair SoftenRamp880x26;
extern const SoftenRampPair SoftenRamp880x36;
extern const SoftenRampPair SoftenRamp880x44;
extern const SoftenRampPair SoftenRamp880x50;
extern const SoftenRampPair SoftenRamp880x64;
extern const SoftenRampPair* const gSoftenRampPairs[SOFTEN_RAMP_PAIRS];  // the thirteen above
extern const SoftenRampPair SeamRamp128x49;  // seam source: 49 rows x 128 bytes

// ---- Soften selection and mask buffer ----
extern const uint8_t* SoftenRampIn;    // selected ramp-in table (null before the first selection)
extern const uint8_t* SoftenRampOut;   // bytewise complement of SoftenRampIn
extern uint32_t SoftenWidth;           // 512 or 880 bytes per ramp row, row stride of SoftenBuf
extern uint16_t softlines;             // rows of a soften band: selected row count, low bit cleared
// n = pass count, mode = soften mode; picks the pair by gPassInfo.passmode,
// sets SoftenRampIn/Out and SoftenWidth; result = the pair's row count.
uint16_t GetSoftenLines(uint32_t n, uint8_t mode);
uint16_t GetSoftenLinesHighSpeed(uint32_t n, uint8_t mode);  // pass mode 1 choice, same contract
uint16_t GetSoftenLinesHighRes(uint32_t n, uint8_t mode);    // pass mode 2 choice, same contract

// ---- Seam and pair masks ----
constexpr uint32_t SEAM_MASK_BYTES = 184320;  // room of each seam mask; 512 x 12 are built
constexpr uint32_t ROW_TO_COL_PIXELS = 184320;  // work array of BuildRowToColTable, in pixels
constexpr uint32_t PAIR_MASK_ROWS = 360;
constexpr uint32_t PAIR_MASK_WIDTH = 128;
extern uint16_t maxfidwid;             // 12 bytes per seam mask row (0 before BuildSeamTable)
extern uint8_t SeamMaskIn[SEAM_MASK_BYTES];   // row r byte o at r x maxfidwid + o
extern uint8_t SeamMaskOut[SEAM_MASK_BYTES];  // bytewise complement of SeamMaskIn
extern const uint8_t* PairMaskA;       // 360 rows x 128 bytes, about half of each row passed
extern const uint8_t* PairMaskB;       // bytewise complement of PairMaskA
// src = rows x width bytes of 2-bit pixels; dst receives 4 x width rows of
// (rows + 3) / 4 bytes (pixel column c of src becomes row c, filler pixels
// first: 3 when pad is nonzero, else 0). Result 1 built, 0 refused (null
// table, or more than ROW_TO_COL_PIXELS pixels with the filler rows).
uint32_t BuildRowToColTable(const uint8_t* src, uint8_t* dst, uint16_t rows, uint16_t width,
                            uint8_t pad);
// in, out = built masks of rows rows of (pixwid + 3) / 4 bytes; traces
// whether every byte pair sums to 255. Changes nothing, no result.
void CheckRowToColTable(const uint8_t* in, const uint8_t* out, uint32_t pixwid, uint32_t rows);
