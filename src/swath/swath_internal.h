// What the swath stage's own files share, not part of the folder's door:
// the further geometry, the builder's steps and state, the queue's own
// calls. The folder's own files include it, and so do its tests,
// benchmarks and the board-side tools; other src folders include only
// swath.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/common.h"
#include "swath/swath.h"

// Channel starts (slices) per head channel for either direction, as
// Lumo_BuildByteOffsetTable last took them; the byte-offset tables are
// made from these when first read after a rebuild.
struct ByteOffsetStarts {
  uint32_t fwd[16];
  uint32_t rev[16];
};
extern ByteOffsetStarts gByteOffsetStarts;
// +1 at every rebuild of gByteOffsetStarts (RIP's thread).
extern std::atomic<uint32_t> gByteOffsetGen;

// ---- Head geometry and colour-channel map ----
void SplitChannelMap(const uint8_t map[4], uint8_t c1[4], uint8_t c2[4]);
int32_t CheckChannelMap(const uint8_t map[4]);  // 1 valid, 0 invalid
uint32_t GetMaxChanOffset(const JobProp* job, const UISetupPara* settings);
uint32_t GetSliceBytes();  // 360
uint8_t GetChan1(uint8_t c);
uint8_t GetChan2(uint8_t c);
int16_t GetChanVertOffset(uint8_t ch, int16_t ydpi, const UISetupPara* settings);
int16_t GetColorVertOffset(uint8_t c, int16_t ydpi, const UISetupPara* settings);

// The job's VSD byte and the further head constants.
uint8_t GetJobVsd();        // JobMode VsdMode byte
uint32_t GetHeadNum();      // 1
uint32_t GetHeadCount();    // 1
bool IsHeadMode1();         // false
bool IsWideLine(uint32_t n);  // n bytes above 2638 while the head mode is not 0

// ---- Formatter ----
// Inner loop of the formatter, for tests and benchmarks: 0 automatic, 1 pixel
// by pixel, 2 the portable SSE2 tiles, 3 AVX2 -> the loop that will now run.
int32_t FormatSetPath(int32_t path);

// ---- Swath building and feed step ----
extern uint32_t gEmptySwathCount;  // empty passes since the last data swath
extern uint32_t gEmptyFeed;        // STEP of those passes not yet sent
extern uint8_t gSwathDirState;     // direction of the latest swath when printing both ways
// -> the pass's paper advance in 1/2880 inch (dots x 2880 / Dpi).
uint32_t CalcFeed2880(const PassInfo* info);
// Inked slice range -> carriage start / end position (1/180 inch, even).
uint32_t CalcPstart(uint32_t xdpi, uint32_t start, uint32_t end, uint32_t slices, uint8_t dir);
uint32_t CalcPend(uint32_t xdpi, uint32_t start, uint32_t end, uint32_t slices, uint8_t dir);
// FitReverseUsedRangeBy with the channel X starts read afresh.
void FitReverseUsedRange(uint32_t xdpi, uint32_t slices, uint32_t* start, uint32_t* end);
// -> first SwathImage slice of a swath starting at pstart (mirrored for R_TO_L).
uint32_t GetDataStartSlice(uint32_t xdpi, uint32_t pstart, uint32_t slices, uint8_t dir);
// -> slices between the two positions, ends included; 0 when they are equal.
uint32_t CalcSwathSlices(uint32_t xdpi, uint32_t pstart, uint32_t pend);
// An empty pass: releases the held swath, adds step to the unsent feed.
void AddEmptySwath(uint32_t step);
// Sends the unsent feed as data-less swaths of at most 32767, each drained.
void RunEmptySwaths();
// dir = the new swath's direction -> the held swath's next head position.
uint32_t GetNextHeadPos(uint8_t dir);

// ---- Swath queue ----
void InitSwathQueue();              // job start: slots free, buffers cleared, indices 0
int32_t HasEmptySwath();            // -> 1 a slot can be handed out, else 0
SwathSlot* GetEmptySwath();         // -> the slot handed out, null when full
// Polls every 50 ms for a free slot -> the slot handed out; null once the
// job ends, the board stops it or it is aborted (link->pAbortFlag).
SwathSlot* WaitEmptySwath(NetLink* link);
