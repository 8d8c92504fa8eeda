/*
 * Prints a chart in-process by setting the library's global job state directly, then renders the
 * collected swaths and counts where they differ from the chart. RunOfflineJob plans the job and
 * feeds it from the calling thread while Consume empties the queue on a second one.
 * PreviewOfflineJob then works from the returned log and swaths, and needs the same chart and
 * settings. The shared globals mean that jobs must run one after another.
 */
#include "e2e/support/preview_rig.h"

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "api/api.h"
#include "link/link_internal.h"
#include "pass/pass.h"
#include "platform/platform.h"
#include "printapi.h"
#include "swath/support/queue_rig.h"
#include "swath/swath.h"

namespace {

std::string Hex(const uint8_t* b, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // High nibble first, so 0x58 becomes "58".
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

// Takes every ready slot as the Tx thread does and keeps the swath.
void Consume(std::atomic<bool>* stop, std::vector<StoredSwath>* out) {
  // A swath still queued when stop is set would be lost, so the caller drains the queue first.
  while (!stop->load()) {
    SwathSlot* slot = GetReadySwath();
    if (slot == nullptr) {
      PlatSleepMs(0);
      continue;
    }
    uint8_t header[64];
    BuildSwathHeader(pLink, slot, header);
    StoredSwath s;
    DecodeSwathHeader(header, &s.header);
    // Copied out before FreeSwath gives the slot back.
    if (slot->Len != 0) s.data.assign(slot->data, slot->data + slot->Len);
    out->push_back(std::move(s));
    FreeSwath(slot);
  }
}

}  // namespace

OfflineJob RunOfflineJob(const Raster& chart, const BoardSettings& settings,
                         const std::function<void()>& tamper) {
  OfflineJob result;
  PlatSetTimeScale(1000);
  gLanguage = PLAT_LOCALE_EN_US;
  JobProp job{};
  job.XDPI = chart.xdpi;
  job.YDPI = chart.ydpi;
  job.Width = chart.width;
  job.BytesPerLine = LineBytes(chart.width, 2);
  job.Height = chart.height;
  job.Colors = chart.colors;
  job.Bits = 2;
  ResetIntakeState();
  // InitPrinter builds the seam masks; without them no pass has seams.
  BuildSeamTable();
  const UISetupPara announced = AnnouncedSettings(settings);
  // A refused job returns with started false, no log and no swaths.
  if (CheckJobLimits(&job, &announced) != JOB_LIMIT_OK || !PrepareJob(&job)) return result;
  ResetLink();
  UI_CurSetting = announced;
  SelectPassNum(&UI_CurSetting);
  PlanPrintJob();
  gJobActive.store(1);
  if (tamper) tamper();
  result.started = true;
  result.passes = gJobProp.Pass;
  Qz_BuildNetCommand(pLink, NET_CMD_PRINT_START);
  result.log.push_back("cmd n=2 code=8 hex=" + Hex(gNetCmdSlot.cmd.Bytes, 64));
  // No thread sends this command, so the slot is set idle by hand.
  gNetCmdSlot.status.store(NET_COMMAND_IDLE);

  std::atomic<bool> stop{false};
  // Runs before the first line is fed, because PrintALine can wait on a full queue.
  std::thread tx(Consume, &stop, &result.swaths);
  std::vector<uint8_t> line(job.BytesPerLine);
  for (uint32_t y = 0; y < chart.height; ++y)
    for (uint32_t c = 0; c < chart.colors; ++c) {
      PackLine(chart, c, y, 2, line.data());
      PrintALine(line.data(), job.BytesPerLine);
    }
  EndPrint();
  swathtest::EndJob();  // the held swath goes out last, then the queue drains
  stop.store(true);
  // The swaths may be read only after this join.
  tx.join();
  FreeJobBuffer();
  gJobActive.store(0);
  QFlush.store(0);
  UI_CurSetting = UISetupPara{};
  PlatSetTimeScale(1);
  return result;
}

PreviewCompare PreviewOfflineJob(const OfflineJob& job, const Raster& chart,
                                 const BoardSettings& settings, PreviewPaper* paperOut,
                                 PreviewStats* statsOut) {
  PreviewJob pj;
  // A nonzero chart resolution overrides the log's: X code 2 alone gives 360, but passing 720
  // gives 720.
  PreviewJobFromLog(job.log, chart.xdpi, &pj);
  const PreviewHead head = MakePreviewHead(AnnouncedSettings(settings), pj);
  PreviewPaper paper;
  PreviewStats stats;
  RenderPreview(job.swaths, pj, head, &paper, &stats);
  PreviewCompare cmp = ComparePreview(paper, chart, pj, head);
  // Moved only after the comparison has read it.
  if (paperOut != nullptr) *paperOut = std::move(paper);
  if (statsOut != nullptr) *statsOut = stats;
  return cmp;
}
