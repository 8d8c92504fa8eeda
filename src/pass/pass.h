// Door of pass splitting: the pass process entry and its decoders, the
// soften selection and mask buffer, the seam and pair masks.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/records.h"

// ---- Per-pass state ----
extern std::atomic<uint32_t> gPassSeq;  // 0 at StartPrint, +1 after every pass (read by Tx)
extern uint32_t gHoldStartPos[8];       // hold-fire section starts, 1/180 inch, 0 = none
// New job: gPassSeq 0 and no hold-fire sections, whatever an earlier job left.
void ResetPassState();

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

// Cuts one pass into the six pass buffers (colours 3, 2, 1, 0, 4, 5 as laid
// out in the job buffer: K C M Y LC LM), advances gPassSeq. Result unused.
uint32_t Lumo_PassProcess(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                          uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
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
// settings = board settings; result = soften mode 0..2 (3 reads as 2).
uint8_t GetSoftenMode(const UISetupPara* settings);
// n = pass count, mode = soften mode; picks the pair by gPassInfo.passmode,
// sets SoftenRampIn/Out and SoftenWidth; result = the pair's row count.
uint16_t GetSoftenLines(uint32_t n, uint8_t mode);
uint16_t GetSoftenLinesHighSpeed(uint32_t n, uint8_t mode);  // pass mode 1 choice, same contract
uint16_t GetSoftenLinesHighRes(uint32_t n, uint8_t mode);    // pass mode 2 choice, same contract
// job = gJobProp, settings = board settings (gPassInfo.passmode set before);
// result = pass step softendots in nozzle rows, 0 when YDPI gives no pass.
uint16_t Lumo_GetSoftenDots(const JobProp* job, const UISetupPara* settings);
// buf = SoftenBuf (360 rows of SoftenWidth bytes written), info = the pass
// plan (PassNum, softendots, softenmode); sets softlines. No result.
void BuildSoftenTable360(uint8_t* buf, PassInfo* info);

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
// Builds SeamMaskIn/Out and maxfidwid from SeamRamp128x49 (same bytes every call).
void BuildSeamTable();
// src = rows x width bytes of 2-bit pixels; dst receives 4 x width rows of
// (rows + 3) / 4 bytes (pixel column c of src becomes row c, filler pixels
// first: 3 when pad is nonzero, else 0). Result 1 built, 0 refused (null
// table, or more than ROW_TO_COL_PIXELS pixels with the filler rows).
uint32_t BuildRowToColTable(const uint8_t* src, uint8_t* dst, uint16_t rows, uint16_t width,
                            uint8_t pad);
// in, out = built masks of rows rows of (pixwid + 3) / 4 bytes; traces
// whether every byte pair sums to 255. Changes nothing, no result.
void CheckRowToColTable(const uint8_t* in, const uint8_t* out, uint32_t pixwid, uint32_t rows);

// ---- Further pass variants and mask tools ----
// None of these runs for a job the set-up accepts; each follows the same
// contracts as the live cutters (eight arguments of Lumo_PassProcess, rows
// cut from the strip rings through GetLineIndex, colours below
// info->colors only).
void BuildHighLinePass();        // returns at once, changes nothing
// The five pass%dmask tables to their 1-bit form, in place; traces each.
void RebuildAll2in1PassTable();

// Variants the dispatch of Lumo_PassProcess names for plans the set-up never
// makes: a one-pass copy (PassNum 1) and the True1Pass cut (passperline 1).
void Lumo_OnePassProcess(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                         uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
void Lumo_HighResolutionTrue1PassProcess(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3,
                                         uint8_t* b4, uint8_t* b5, uint8_t* softenbuf,
                                         PassInfo* info);

// 180-row head: the splitter by YDPI (540, 720, 1080, 1440; others cut
// nothing), then gPassSeq + 1 when seqgate is set. Rows 180..359 untouched.
uint32_t Lumo_PassProcess180(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                             uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
void Lumo_Split3Pass180(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                        uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
void Lumo_Split4Pass180(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                        uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
void Lumo_Split6Pass180(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                        uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
void Lumo_Split8Pass180(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                        uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
// row = pass-buffer row j (info->bytesperline bytes) of pass seq: keeps the
// left half fading out through SeamMaskOut row j, or the right half fading
// in through SeamMaskIn row j (by dir and seqgate); the two halves share the
// maxfidwid seam bytes ending at the split point. No-op before BuildSeamTable.
void Lumo_SplitWideLine(uint8_t* row, uint32_t j, uint32_t seq, const PassInfo* info);

// Older cutters (nothing calls them): rows 0..R-1 of every colour, cutrows
// := R, PassSec + 1, dots set; no blank test, hold sections or windows.
void Lumo_HighResolutionTrue2PassProcess(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3,
                                         uint8_t* b4, uint8_t* b5, uint8_t* softenbuf,
                                         PassInfo* info);
void Lumo_HighSpeedPassProcess_ZT(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3,
                                  uint8_t* b4, uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
void Lumo_HighSpeedPassProcess(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3, uint8_t* b4,
                               uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
void Lumo_HighSpeedPassProcessLineIndex_ZT(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3,
                                           uint8_t* b4, uint8_t* b5, uint8_t* softenbuf,
                                           PassInfo* info);
void Lumo_LowSpeedCompensateProcess(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3,
                                    uint8_t* b4, uint8_t* b5, uint8_t* softenbuf, PassInfo* info);
void Lumo_HighResolutionTrue1PassProcessHighPass(uint8_t* b0, uint8_t* b1, uint8_t* b2,
                                                 uint8_t* b3, uint8_t* b4, uint8_t* b5,
                                                 uint8_t* softenbuf, PassInfo* info);
void Lumo_HighResolutionTrue1PassProcess_ZT(uint8_t* b0, uint8_t* b1, uint8_t* b2, uint8_t* b3,
                                            uint8_t* b4, uint8_t* b5, uint8_t* softenbuf,
                                            PassInfo* info);
void Lumo_HighResolutionTrue1PassProcess180DecodeB(uint8_t* b0, uint8_t* b1, uint8_t* b2,
                                                   uint8_t* b3, uint8_t* b4, uint8_t* b5,
                                                   uint8_t* softenbuf, PassInfo* info);

// Soften code for 180- and 720-row heads and the older soften code.
// job = gJobProp (Pass = N), settings -> pass step of a 180-row head.
uint16_t Lumo_GetSoftenDots180(const JobProp* job, const UISetupPara* settings);
uint16_t Lumo_GetSoftenDots720(const JobProp* job, const UISetupPara* settings);  // 28
// buf = SoftenBuf <- 180 rows of 128 bytes for info's PassNum, softendots and
// softenmode; sets SoftenWidth 128 and softlines to the band height.
void BuildSoftenTable180(uint8_t* buf, PassInfo* info);
// Band height of BuildSoftenTable180 for n passes at soften mode mode.
uint16_t GetSoftenBand180(uint32_t n, uint8_t mode);
// job = gJobProp, settings -> older pass step by YDPI and soften mode.
uint16_t GetSoftenDotsByYdpi(const JobProp* job, const UISetupPara* settings);
// Older 128-byte pair choice: sets SoftenRampIn/Out, SoftenWidth 128 ->
// rows; 0 (nothing selected) for pass counts outside 2, 3, 4, 6, 8, 12.
uint16_t GetSoftenLines128(uint32_t n, uint8_t mode);
// Older 880-byte pair choice: sets SoftenRampIn/Out, SoftenWidth 880 and the
// second pair gSoftenRampIn2/Out2, gSoftenLines2 -> rows of the first pair.
uint16_t GetSoftenLinesPair880(uint32_t n, uint8_t mode);
extern const uint8_t* gSoftenRampIn2;
extern const uint8_t* gSoftenRampOut2;
extern uint16_t gSoftenLines2;
// buf = SoftenBuf <- 360 rows of 128 bytes, bands one row earlier than
// BuildSoftenTable360's; sets softlines.
void BuildSoftenTable128(uint8_t* buf, PassInfo* info);
// buf = SoftenBuf <- two 360-row masks of 880 bytes, the second behind the
// first from the second pair; sets softlines (first pair).
void BuildSoftenTableDual(uint8_t* buf, PassInfo* info);
// settings chantable[0] bits 0..1 <- 3 for value 3, 0 for 0, else 2.
void SetSoftenMode(UISetupPara* settings, uint8_t value);

// ---- Further mask data (generated once at load from fixed seeds) ----
constexpr uint32_t PASS_MASK_ROWS = 360;
constexpr uint32_t PASS_MASK_WIDTH = 16;
constexpr uint32_t PASS_MASK_COUNT = 5;
extern const uint8_t kPassMaskCounts[PASS_MASK_COUNT];  // 2, 3, 4, 6, 8
// pass%dmask tables (360 x 16 bytes, 2-bit form at load; the mask tools
// rewrite them in place). Each row repeats its first 8 bytes.
extern uint8_t pass2mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
extern uint8_t pass3mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
extern uint8_t pass4mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
extern uint8_t pass6mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
extern uint8_t pass8mask[PASS_MASK_ROWS * PASS_MASK_WIDTH];
extern uint8_t* const gPassMasks[PASS_MASK_COUNT];  // the five above, in that order
// PassT1 fades in across its 92 pixels, PassT2 is its complement.
constexpr uint32_t PASST_ROWS = 360;
constexpr uint32_t PASST_MAX_WIDTH = 23;
extern uint8_t PassT1[PASST_ROWS * PASST_MAX_WIDTH];
extern uint8_t PassT2[PASST_ROWS * PASST_MAX_WIDTH];
extern uint16_t gPassTWidth;  // 23 bytes per row
// Soften masks of the 180-row splitters: 180 rows x 256 bytes, bit-level
// dither (not 00/11 groups); the 3- and 6-pass masks are identical.
constexpr uint32_t SPLIT_MASK_ROWS = 180;
constexpr uint32_t SPLIT_MASK_WIDTH = 256;
extern const uint8_t* const gSplitMask3;
extern const uint8_t* const gSplitMask4;
extern const uint8_t* const gSplitMask6;
// 128-byte-wide pairs: seam sources, 180-row head ramps, the older set.
extern const SoftenRampPair SeamRamp128x12;
extern const SoftenRampPair SeamRamp128x16;
extern const SoftenRampPair SeamRamp128x31;
extern const SoftenRampPair SoftenRamp128x23;
extern const SoftenRampPair SoftenRamp128x39;
extern const SoftenRampPair SoftenRamp128x70;
extern const SoftenRampPair SoftenRamp128x24;
extern const SoftenRampPair SoftenRamp128x96;
extern const SoftenRampPair SoftenRamp128x168;
extern const SoftenRampPair SoftenRamp128x180;
// 880-byte-wide pairs of the older pair selection.
extern const SoftenRampPair SoftenRamp880x72A;
extern const SoftenRampPair SoftenRamp880x72B;
extern const SoftenRampPair SoftenRamp880x88A;
extern const SoftenRampPair SoftenRamp880x88B;
extern const SoftenRampPair SoftenRamp880x90A;
extern const SoftenRampPair SoftenRamp880x90B;
extern const SoftenRampPair SoftenRamp880x104A;
extern const SoftenRampPair SoftenRamp880x104B;
extern const SoftenRampPair SoftenRamp880x108A;
constexpr uint32_t DORMANT_RAMP_PAIRS = 19;
extern const SoftenRampPair* const gDormantRampPairs[DORMANT_RAMP_PAIRS];  // the 19 above

// ---- Mask tools (trace what they make through LogTrace) ----
// table = 360 x 16-byte pass mask, n = its pass count (for the trace name):
// each row's first 32 pixels to 1-bit form in bytes 0..3, repeated to 16.
void Rebuild2in1PassMask(uint8_t* table, uint32_t n);
// The reverse: bytes 0..3 of each row back to 2-bit pixels in 0..7 and 8..15.
void Rebuild1to2PassMask(uint8_t* table, uint32_t n);
void RebuildAll1to2PassTable();
// Traces a 360 x 16 pass mask as source text.
void PrintPassMask(const uint8_t* table, uint32_t n);
// mask <- a random 360 x 16 pass mask from seed (rows 180..359 the
// complements of 0..179); writes it as text to "tt.bin" in c:\Prnlog and
// traces it. -> 1 file written, 0 not.
int32_t MakeRandomPassMask(uint8_t* mask, uint32_t seed);
constexpr uint32_t RANDOM_TABLE_ROWS = 80;
constexpr uint32_t RANDOM_TABLE_WIDTH = 10240;
// Fills its own 80 x 10240 table with values 0..39 from seed -> the table.
const uint8_t* MakeRandomTable(uint32_t seed);
// pixels = 360 rows x 92 bytes, one 2-bit pixel per byte -> PassT1 / PassT2
// rows (PackPassT1 also sets gPassTWidth 23); traces them as source text.
void PackPassT1(const uint8_t* pixels);
void PackPassT2(const uint8_t* pixels);
// out <- "0x" and two lower-case hex digits of value, NUL-terminated (5 bytes).
void FormatHexByte(char* out, uint8_t value);
// Builds the 180-row soften masks for 2, 3, 4, 6, 8, 12 passes in a buffer of
// its own and hands each to DumpMaskTable.
void DumpSoftenTables180();
void DumpMaskTable(const char* name, const uint8_t* table, uint32_t rows, uint32_t width);  // no effect
