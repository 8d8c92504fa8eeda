// The job buffer block: one fixed allocation per job, carved into the
// regions every stage works in, so nothing is allocated while lines print.
#include <cstdint>

#include "api/api_internal.h"
#include "common/common.h"
#include "platform/platform.h"
#include "swath/swath.h"

uint8_t* SoftenBuf{};
uint8_t* pSrc[6]{};
uint8_t* pDelayBuf[6]{};
uint8_t* PassBuf[6]{};
uint8_t* SwathImage{};
uint8_t* SwathData[3]{};
uint8_t* ZeroLine{};
uint32_t SwathDataSize{};
uint32_t gDelayLines{};

namespace {

uint8_t* gJobBlock = nullptr;
uint32_t gJobBlockBytes = 0;

constexpr uint64_t SOFTEN_BUF_BYTES = 360 * 4096;
constexpr uint64_t SWATH_IMAGE_BYTES = 2ull * MAX_SLICE_NUMBER * SLICE_BYTES;
constexpr uint64_t SWATH_DATA_EXTRA = 2097152;

// The next multiple of 64 KiB above x (a whole 64 KiB more on a multiple).
constexpr uint64_t K(uint64_t x) { return (x / 65536 + 1) * 65536; }

}  // namespace

JobBufferLayout CalcJobBufferLayout(uint32_t ydpi, uint32_t w) {
  JobBufferLayout l{};
  const uint64_t v = uint64_t(ydpi) * 32 / 360;
  l.soften = SOFTEN_BUF_BYTES;
  l.stripRing = 2 * K(uint64_t(ydpi) * w * 2 / 8);
  l.delayRing = K(v * w * 2 / 8);
  l.passBuf = 2 * K(uint64_t(w) * 360 * 2 / 8);
  l.swathImage = SWATH_IMAGE_BYTES;
  l.swathData = 2 * (K(uint64_t(w) * 360) + SWATH_DATA_EXTRA);
  l.zeroLine = l.swathData + K(uint64_t(w) * 2 / 8);
  l.total = l.soften + 6 * (l.stripRing + l.delayRing + l.passBuf) + l.swathImage +
            4 * l.swathData + K(uint64_t(w) * 2 / 8);
  return l;
}

int32_t AllocJobBuffer(uint32_t /*xdpi*/, uint32_t ydpi, uint32_t w) {
  FreeJobBuffer();
  const JobBufferLayout l = CalcJobBufferLayout(ydpi, w);
  // The block's sizes are 32-bit quantities; a wider request cannot be laid out.
  if (l.total > UINT32_MAX) {
    LogEvent("AllocJobBuffer: %llu bytes is too large", static_cast<unsigned long long>(l.total));
    return 0;
  }
  // Zero-filled, so every row of ZeroLine and of the rings reads as blank.
  auto* block = static_cast<uint8_t*>(PlatGlobalAlloc(l.total));
  if (block == nullptr) {
    LogEvent("AllocJobBuffer: no block of %llu bytes", static_cast<unsigned long long>(l.total));
    return 0;
  }
  gJobBlock = block;
  gJobBlockBytes = uint32_t(l.total);
  uint8_t* p = block;
  SoftenBuf = p;
  p += l.soften;
  for (auto& ring : pSrc) { ring = p; p += l.stripRing; }
  for (auto& ring : pDelayBuf) { ring = p; p += l.delayRing; }
  for (auto& buf : PassBuf) { buf = p; p += l.passBuf; }
  SwathImage = p;
  p += l.swathImage;
  for (int i = 0; i < 3; ++i) {
    SwathData[i] = p;
    gSwathQueue[i].ownbuf = p;
    p += l.swathData;
  }
  ZeroLine = p;
  SwathDataSize = uint32_t(l.swathData);
  gDelayLines = uint32_t(uint64_t(ydpi) * 32 / 360);
  LogTrace("AllocJobBuffer: %u bytes, ydpi %u, w %u", gJobBlockBytes, ydpi, w);
  return 1;
}

int32_t FreeJobBuffer() {
  if (gJobBlock != nullptr) {
    PlatGlobalFree(gJobBlock);
    gJobBlock = nullptr;
    gJobBlockBytes = 0;
    // The queue reset clears the slots through these: never into a released block.
    for (SwathSlot& slot : gSwathQueue) slot.ownbuf = nullptr;
  }
  return 1;
}

bool HasJobBuffer() { return gJobBlock != nullptr; }

uint32_t GetJobBufferBytes() { return gJobBlockBytes; }
