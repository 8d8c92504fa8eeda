// The board's settings record and the settings snapshot file that the
// control program reads: c:\Prnlog\SaveParafile.cfg, rewritten at every
// print start.
#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include "common/common.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "settings/settings.h"

UISetupPara UI_CurSetting{};
SPara gSPara{};

// The file takes the records byte for byte; the board's order is little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

// The print start's build runs under the command lock, which the Tx thread
// needs for every cycle: it only fills gSPara and marks it here, and the
// file is written once the lock is given back.
std::atomic<uint32_t> gSnapshotStaged{0};

}  // namespace

void FillSettingsSnapshot(SPara* out, uint16_t jobid, const UISetupPara* settings) {
  out->JobId = jobid;
  out->sn = 0;
  out->changeSn = 0;
  out->rsv = 0;
  std::memcpy(&out->setting, settings, sizeof(UISetupPara));
}

void StageSettingsSnapshot(uint16_t jobid) {
  // gSPara is the job's own copy of what the file should hold; the
  // snapshot reader compares the file against it.
  FillSettingsSnapshot(&gSPara, jobid, &UI_CurSetting);
  gSnapshotStaged.store(1, std::memory_order_release);
}

int32_t FlushSettingsSnapshot() {
  if (gSnapshotStaged.exchange(0, std::memory_order_acquire) == 0) return 0;
  // A missing folder or a refused open is no reason to hold the print start
  // back: the snapshot is only for the control program. A FIFO or folder in
  // the file's place is skipped the same way, without waiting on it.
  std::string path = PlatPrnlogPath(SAVEPARA_FILE_NAME);
  const SPara& para = gSPara;
  if (PlatWriteFileBytes(path.c_str(), &para, sizeof para) != PLAT_FILE_OK) return 0;
  LogTrace("start SaveParafile UI_CurSetting.VoltageBaseDiv:%d\n",
           int(para.setting.VoltageBaseDiv));
  return 1;
}

int32_t WriteSettingsSnapshot(uint16_t jobid) {
  StageSettingsSnapshot(jobid);
  return FlushSettingsSnapshot();
}
