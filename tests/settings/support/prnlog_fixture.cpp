#include "prnlog_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/trace.h"

namespace {
void CollectTrace(const char* line, void* ctx) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(line);
}
}  // namespace

void PrnlogTest::SetUp() {
  char tmpl[] = "/tmp/kvprint-settings.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root_ = tmpl;
  dir_ = root_ + "/Prnlog";
  const char* old = std::getenv("KVPRINT_PRNLOG_DIR");
  hadEnv_ = old != nullptr;
  if (hadEnv_) savedEnv_ = old;
  setenv("KVPRINT_PRNLOG_DIR", dir_.c_str(), 1);
  gCfgReady.store(0);
  gCfgReqSeqSeen.store(0);
  gCfgReportSeq.store(0);
  ResetCfgSeq();
  SetTraceSink(CollectTrace, &traces_);
}

void PrnlogTest::TearDown() {
  SetTraceSink(nullptr, nullptr);
  // Give write permission back so the tree can go.
  std::error_code ec;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root_, ec))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root_, ec);
  if (hadEnv_) {
    setenv("KVPRINT_PRNLOG_DIR", savedEnv_.c_str(), 1);
  } else {
    unsetenv("KVPRINT_PRNLOG_DIR");
  }
}

void PrnlogTest::MakeDir() const { std::filesystem::create_directories(dir_); }

void PrnlogTest::WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> PrnlogTest::ReadBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[512];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return bytes;
}

bool PrnlogTest::Exists(const std::string& path) { return std::filesystem::exists(path); }

bool PrnlogTest::LoadCfg(PrintCfgRecord* rec) const {
  std::vector<uint8_t> bytes = ReadBytes(FilePath(CFG_FILE_NAME));
  if (bytes.size() != sizeof *rec) return false;
  std::memcpy(rec, bytes.data(), sizeof *rec);
  return true;
}

void PrnlogTest::StoreCfg(PrintCfgRecord rec) const {
  MakeDir();
  rec.CheckSum = CalcCheckSum(reinterpret_cast<const uint8_t*>(&rec), CFG_SUM_LENGTH, CFG_SUM_SEED);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
  WriteBytes(FilePath(CFG_FILE_NAME), std::vector<uint8_t>(p, p + sizeof rec));
}

PrintCfgRecord PrnlogTest::BusyRecord(uint16_t jobid) {
  PrintCfgRecord rec{};
  std::memcpy(rec.Tag, CfgBusyTag, sizeof rec.Tag);
  rec.JobId = jobid;
  rec.State = CFG_STATE_PRINTING;
  rec.ReportSeq = 1;
  rec.ReportCode = CFG_REPORT_STARTED;
  return rec;
}
