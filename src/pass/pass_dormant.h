// Dormant names of pass splitting: the further pass variants, the soften
// code of 180- and 720-row heads, the further mask data and the mask tools.
// No job the set-up accepts runs any of it; live code includes this only
// where a dispatch row selects one of these variants.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "pass/pass.h"

// ---- Further pass variants and mask tools ----
// None of these runs for a job the set-up accepts; each follows the same
// contracts as the live cutters (eight arguments of Lumo_PassProcess, rows
// cut from the strip rings through GetLineIndex, colours below
// info->colors only).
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

// ---- Further mask data (made from fixed seeds on first use) ----
// Nothing of this is built when the library loads: every routine here that
// reads or writes these tables calls BuildDormantMasks first, which makes
// them all once (thread-safe) and returns at once after that. Code that
// reads the tables directly (tests) calls it too.
void BuildDormantMasks();
constexpr uint32_t PASS_MASK_ROWS = 360;
constexpr uint32_t PASS_MASK_WIDTH = 16;
constexpr uint32_t PASS_MASK_COUNT = 5;
extern const uint8_t kPassMaskCounts[PASS_MASK_COUNT];  // 2, 3, 4, 6, 8
// pass%dmask tables (360 x 16 bytes, 2-bit form when built; the mask tools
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
// The ramp pair record is the cutters' own (pass_internal.h).
struct SoftenRampPair;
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
