// The board's settings record and the settings snapshot file that the
// control program reads: c:\Prnlog\SaveParafile.cfg, rewritten at every
// print start.
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/trace.h"
#include "link/link.h"
#include "platform/platform.h"
#include "settings/settings.h"

UISetupPara UI_CurSetting{};
SPara gSPara{};

// The file takes the records byte for byte; the board's order is little-endian.
static_assert(std::endian::native == std::endian::little);

void FillSettingsSnapshot(SPara* out, uint16_t jobid, const UISetupPara* settings) {
  out->JobId = jobid;
  out->sn = 0;
  out->changeSn = 0;
  out->rsv = 0;
  std::memcpy(&out->setting, settings, sizeof(UISetupPara));
}

int32_t WriteSettingsSnapshot(uint16_t jobid) {
  // A missing folder or a refused open is no reason to hold the print start
  // back: the snapshot is only for the control program.
  // gSPara is the job's own copy of what the file should hold; the
  // snapshot reader compares the file against it.
  FillSettingsSnapshot(&gSPara, jobid, &UI_CurSetting);
  std::string path = PlatPrnlogPath("SaveParafile.cfg");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const SPara& para = gSPara;
  LogTrace("start SaveParafile UI_CurSetting.VoltageBaseDiv:%d\n",
           int(para.setting.VoltageBaseDiv));
  std::setvbuf(f, nullptr, _IONBF, 0);
  size_t n = std::fwrite(&para, 1, sizeof para, f);
  int closed = std::fclose(f);
  return (n == sizeof para && closed == 0) ? 1 : 0;
}
