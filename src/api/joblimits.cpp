// The limits the planning and the line store rest on, checked on the
// caller's record before StartPrint allocates or connects anything.
#include "api/api_internal.h"
#include "swath/swath.h"

namespace {

constexpr uint32_t MAX_STRIPS = 32;  // floor(YDPI / 360): the line table holds 32 strips
constexpr uint32_t YDPI_540 = 540;   // refused after the connect, by its own message

}  // namespace

bool IsOneBitLine(uint32_t bytesPerLine, uint32_t width) {
  const uint32_t whole = width / 8;
  if (whole == 0) return false;
  if (uint16_t(bytesPerLine / whole) == 1) return true;
  // The ratio misses the exact 1-bit byte count of a line 9 to 15 pixels
  // wide (2 bytes over 1 whole byte); no 2-bit line of that width is so short.
  return bytesPerLine == whole + (width % 8 != 0 ? 1 : 0);
}

uint32_t CheckJobLimits(const JobProp* job, const UISetupPara* settings) {
  if (job == nullptr) return JOB_LIMIT_NO_RECORD;
  if (job->Width < 8) return JOB_LIMIT_WIDTH;
  if (job->YDPI < 360 || job->YDPI / 360 > MAX_STRIPS) return JOB_LIMIT_YDPI;
  // A strip holds whole multiples of the nozzle pitch in lines: any other
  // YDPI leaves the lower nozzle rows of a pass without their lines and
  // scrambles the image.
  if (job->YDPI % GetNozzleYDPI() != 0 && job->YDPI != YDPI_540) return JOB_LIMIT_YDPI_PITCH;
  if (job->Colors == 0 || job->Colors > 6) return JOB_LIMIT_COLORS;
  // The same 1-bit test as the record adjustment.
  const bool oneBit = IsOneBitLine(job->BytesPerLine, job->Width);
  const uint64_t pixelsGiven = uint64_t(job->BytesPerLine) * (oneBit ? 8 : 4);
  if (pixelsGiven < job->Width) return JOB_LIMIT_LINE_BYTES;
  const uint64_t stored = uint64_t(job->BytesPerLine) * (oneBit ? 2 : 1);
  if (stored * job->Colors > LINESET_BYTES) return JOB_LIMIT_LINE_SET;
  // The strip row the adjustment will give: the widened width in 2-bit
  // pixels, rounded up to 8 bytes.
  const uint64_t widened = uint64_t(job->Width) + MarginDotsAt(job->XDPI);
  const uint64_t rowBytes = (widened / 4 + 7) & ~uint64_t(7);
  // The bars are the board's: until it has answered, only the image is known.
  const StripRowLayout row = settings != nullptr ? CalcStripRowLayout(settings, job->XDPI)
                                                 : StripRowLayout{};
  if (rowBytes > UINT32_MAX || !StripRowFits(row, uint32_t(stored), uint32_t(rowBytes))) {
    return JOB_LIMIT_STRIP_ROW;
  }
  return JOB_LIMIT_OK;
}
