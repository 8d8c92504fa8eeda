// Arbitrary bytes as the printer-state file and the dot-size file: every
// reader must cope, and what it hands on must stay within its promises.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings/settings_dormant.h"
#include "settings/settings_internal.h"

namespace {

void Store(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

std::string gFuzzRoot;

void RemoveFuzzRoot() {
  std::error_code ec;
  std::filesystem::remove_all(gFuzzRoot, ec);
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/kvprint-fuzz.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  gFuzzRoot = tmpl;
  std::atexit(RemoveFuzzRoot);
  std::string dir = gFuzzRoot + "/Prnlog";
  setenv("KVPRINT_PRNLOG_DIR", dir.c_str(), 1);
  if (PlatCreateDir(dir.c_str()) == PLAT_DIR_FAILED) std::abort();
  return 0;
}

// First byte: bit 0 gives the record a right checksum, bit 1 the busy tag,
// bit 2 the idle tag, bit 3 runs the writers as well; the rest is the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::vector<uint8_t> file(data + 1, data + size);
  if (file.size() > 4 * CFG_RECORD_SIZE) file.resize(4 * CFG_RECORD_SIZE);
  if (file.size() >= 16 && (mode & 6)) std::memcpy(file.data(), mode & 2 ? CfgBusyTag : CfgIdleTag, 16);
  if (file.size() >= CFG_RECORD_SIZE && (mode & 1))
    PutLE16(file.data() + 284, CalcCheckSum(file.data(), CFG_SUM_LENGTH, CFG_SUM_SEED));

  std::string cfg = GetCfgFilePath();
  Store(cfg, file.data(), file.size());
  PrintCfgRecord rec;
  int32_t r = ReadCfgFile(&rec);
  Check(r >= -1 && r <= 1);
  r = PollCfgFile(&rec);
  Check(r >= -2 && r <= 1);
  r = GetCfgState();
  Check(r >= -2 && r <= 1);
  GetCfgReport(&rec);
  gNetLink.JobId.store(file.size() >= 18 ? GetLE16(file.data() + 16) : 0);
  if (GetCfgRequest(&rec, &gNetLink) == 1) Check(rec.Request != 0);
  uint32_t host = 0;
  uint32_t board = 0;
  ReadCfgIPAddr(&host, &board);
  Check(IsUsableIPv4(host) && IsUsableIPv4(board));
  if (mode & 8) {
    Check(WriteCfgIPAddr(0x0A000001, 0x0A000002) >= -1);
    Check(SetCfgIdle() >= -1);
    Check(InitCfgState() == 1);
    SendCmd(CFG_REPORT_UPDATED);
    Check(GetCfgState() == 0);
  }

  // The same bytes as a settings snapshot against a job of its own id.
  SPara snapshot{};
  if (!file.empty())
    std::memcpy(&snapshot, file.data(), file.size() < sizeof snapshot ? file.size() : sizeof snapshot);
  SPara current{};
  current.JobId = snapshot.JobId;
  UISetupPara settings{};
  r = ApplySaveParaFile(&snapshot, &current, &settings);
  Check(r == (snapshot.changeSn != 0 ? 1 : 0));
  Check(current.changeSn == (r == 1 ? snapshot.changeSn : 0));

  std::string dot = PlatPrnlogPath(DOTSIZE_FILE_NAME);
  Store(dot, file.data(), file.size() < 16 ? file.size() : 16);
  uint8_t d = ReadDotSize();
  Check(d >= 1 && d <= 3);
  uint8_t buf[16];
  for (uint32_t n = 0; n <= sizeof buf; ++n) Check(ReadCheckFile(dot.c_str(), buf, n) <= 1);
  return 0;
}
