// The limits the planning and the line store rest on, checked on the
// caller's record before StartPrint allocates or connects anything.
#include "api/api.h"

namespace {

constexpr uint32_t MAX_STRIPS = 32;  // floor(YDPI / 360): the line table holds 32 strips

}  // namespace

uint32_t CheckJobLimits(const JobProp* job, const UISetupPara* settings) {
  if (job == nullptr) return JOB_LIMIT_NO_RECORD;
  if (job->Width < 8) return JOB_LIMIT_WIDTH;
  if (job->YDPI < 360 || job->YDPI / 360 > MAX_STRIPS) return JOB_LIMIT_YDPI;
  if (job->Colors == 0 || job->Colors > 6) return JOB_LIMIT_COLORS;
  // The same 1-bit test as the record adjustment.
  const bool oneBit = uint16_t(job->BytesPerLine / (job->Width / 8)) == 1;
  const uint64_t pixelsGiven = uint64_t(job->BytesPerLine) * (oneBit ? 8 : 4);
  if (pixelsGiven < job->Width) return JOB_LIMIT_LINE_BYTES;
  const uint64_t stored = uint64_t(job->BytesPerLine) * (oneBit ? 2 : 1);
  if (stored * job->Colors > LINESET_BYTES) return JOB_LIMIT_LINE_SET;
  // The strip row the adjustment will give: the widened width in 2-bit
  // pixels, rounded up to 8 bytes.
  const uint64_t widened = uint64_t(job->Width) + MarginDotsAt(job->XDPI);
  const uint64_t rowBytes = (widened / 4 + 7) & ~uint64_t(7);
  const StripRowLayout row = CalcStripRowLayout(settings, job->XDPI);
  if (rowBytes > UINT32_MAX || !StripRowFits(row, uint32_t(stored), uint32_t(rowBytes))) {
    return JOB_LIMIT_STRIP_ROW;
  }
  return JOB_LIMIT_OK;
}
