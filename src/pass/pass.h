// Door of pass splitting: the pass process entry and its decoders, the
// soften selection and mask buffer, the seam and pair masks.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/records.h"

// ---- Per-pass state ----
extern std::atomic<uint32_t> gPassSeq;  // 0 at StartPrint, +1 after every pass (read by Tx)
extern uint32_t gHoldStartPos[8];       // hold-fire section starts, 1/180 inch, 0 = none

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

// ---- Soften selection and mask buffer ----
extern const uint8_t* SoftenRampIn;
extern const uint8_t* SoftenRampOut;   // bytewise complement of SoftenRampIn
extern uint16_t SoftenWidth;           // 512 or 880 bytes per ramp row
extern uint16_t softlines;             // rows of a soften band
uint8_t GetSoftenMode(const UISetupPara* settings);     // 0..2 (3 reads as 2)
uint16_t GetSoftenLines(uint32_t n, uint8_t mode);      // selects the ramp pair
uint16_t GetSoftenLinesHighSpeed(uint32_t n, uint8_t mode);
uint16_t GetSoftenLinesHighRes(uint32_t n, uint8_t mode);
uint16_t Lumo_GetSoftenDots(const JobProp* job, const UISetupPara* settings);
void BuildSoftenTable360(uint8_t* buf, PassInfo* info);

// ---- Seam and pair masks ----
extern uint16_t maxfidwid;             // 12 bytes per seam mask row
extern uint8_t SeamMaskIn[512 * 12];
extern uint8_t SeamMaskOut[512 * 12];
extern const uint8_t* PairMaskA;       // 360 rows x 128 bytes
extern const uint8_t* PairMaskB;       // bytewise complement of PairMaskA
void BuildSeamTable();
void BuildRowToColTable(const uint8_t* src, uint8_t* dst, uint16_t rows, uint16_t width,
                        uint8_t pad);
void CheckRowToColTable(const uint8_t* in, const uint8_t* out, uint32_t pixwid, uint32_t rows);

// ---- Further pass variants and mask tools ----
void BuildHighLinePass();        // returns at once
void RebuildAll2in1PassTable();
