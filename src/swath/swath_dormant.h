// Dormant names of swath output: the formatters of the 180-row decode mode
// and their byte-offset tables, and further geometry and queue tools. No job
// the set-up accepts runs any of it; live code includes this only where a
// dispatch row selects one of these variants.
#pragma once

#include <cstdint>

#include "common/common.h"
#include "swath/swath.h"

// ---- Further variants and tools (no job path calls them) ----
// Byte-offset tables, 16 channels x MAX_SLICE_NUMBER words each: entry j of
// a channel is the swath byte of its slice j, 360 x (start + j) forward and
// 360 x (start - j) reverse. Read them after FillByteOffsetTables.
extern uint32_t* gFwdByteOffset[16];
extern uint32_t* gRevByteOffset[16];
// Fills the tables from gByteOffsetStarts when Lumo_BuildByteOffsetTable
// took new starts since the last fill; otherwise returns at once. RIP's thread.
void FillByteOffsetTables();
// Formatter of the 180-row decode mode, same arguments and results as
// Lumo_FormatProcess360: lines 0..179 of colours 0..3, even and odd pixel
// positions split between the colour's two channels, placed through the
// byte-offset tables (Lumo_BuildByteOffsetTable must have run); pixels that
// would land outside the MaxSwathSize bytes of image are dropped.
void Lumo_FormatProcessDecode(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                              const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                              uint8_t* image, const FormatMsg* fmsg, uint32_t* start,
                              uint32_t* end);
// Five-section variant: each colour's lines in five sections of a fifth of
// the line (borders moved by (SwNum + 2 x colour) mod 7 bytes), the sections
// printed alternately by the colour's first and second channel, each from
// the lines of its parity; hold <- two hold-fire starts (forward slices) at
// borders 1 and 2 of colour 0. start/end as the formatter's.
void Lumo_FormatProcessDecodeNew(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2,
                                 const uint8_t* b3, const uint8_t* b4, const uint8_t* b5,
                                 uint8_t* image, const FormatMsg* fmsg, uint32_t* start,
                                 uint32_t* end, uint32_t hold[2]);
// ch, xdpi, settings -> the right-to-left trim sel + ralign - C of the channel.
int32_t GetChanRevTrim(uint8_t ch, uint32_t xdpi, const UISetupPara* settings);
bool IsValidColorChanList();     // false
void TraceValidColorChanList();  // traces only when the list is valid
// ch, j, base -> entry j of the channel's forward / reverse byte-offset table
// plus base (base alone outside the tables).
uint32_t GetFwdByteOffsetAt(uint8_t ch, uint32_t j, uint32_t base);
uint32_t GetRevByteOffsetAt(uint8_t ch, uint32_t j, uint32_t base);
// value = raster lines at 720 dpi -> the older STEP, (value x 2880 / 720) x
// 30000 / vertch3 (a vertch3 of 0 counts as 1).
uint32_t CalcStep720Old(uint32_t value, const UISetupPara* settings);
void SetStepAlignBoth(uint16_t value, UISetupPara* settings);  // Step and vertch0 := value
// slot = the slot GetEmptySwath handed out last: QTail steps back by one;
// any other slot (or one outside the queue) changes nothing.
void GiveBackSwath(SwathSlot* slot);
