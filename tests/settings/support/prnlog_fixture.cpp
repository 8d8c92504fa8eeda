/*
 * Each test gets its own folder path, zeroed configuration counters and a trace sink that fills
 * traces_ until teardown. Records travel as raw bytes: StoreCfg stamps a checksum and writes
 * through WriteBytes, while LoadCfg reads through ReadBytes and checks only the size, so damaged
 * contents still load.
 */
#include "prnlog_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/trace.h"

namespace {
// ctx is the traces_ vector given in SetUp; the text is copied, so line need not outlive the call.
void CollectTrace(const char* line, void* ctx) {
  static_cast<std::vector<std::string>*>(ctx)->push_back(line);
}
}  // namespace

void PrnlogTest::SetUp() {
  // The folder itself is left for the library or the test to make.
  prnlog_ = std::make_unique<KvPrnlogDir>("kvprint-settings", false);
  // A failure here skips the test body, but TearDown still runs.
  ASSERT_FALSE(prnlog_->dir().empty());
  dir_ = prnlog_->dir();
  gCfgReady.store(0);
  gCfgReqSeqSeen.store(0);
  gCfgReportSeq.store(0);
  ResetCfgSeq();
  SetTraceSink(CollectTrace, &traces_);
}

void PrnlogTest::TearDown() {
  // Detached first because the sink holds a pointer into this fixture.
  SetTraceSink(nullptr, nullptr);
  prnlog_.reset();  // the tree goes, read-only parts too, and the variable comes back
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
  // A missing file reads like an empty one, so LoadCfg returns false for both.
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
  // On a size mismatch rec stays untouched.
  if (bytes.size() != sizeof *rec) return false;
  std::memcpy(rec, bytes.data(), sizeof *rec);
  return true;
}

void PrnlogTest::StoreCfg(PrintCfgRecord rec) const {
  MakeDir();
  // rec is a copy, so the caller's CheckSum stays unchanged.
  rec.CheckSum = CalcCheckSum(reinterpret_cast<const uint8_t*>(&rec), CFG_SUM_LENGTH, CFG_SUM_SEED);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
  WriteBytes(FilePath(CFG_FILE_NAME), std::vector<uint8_t>(p, p + sizeof rec));
}

PrintCfgRecord PrnlogTest::BusyRecord(uint16_t jobid) {
  // Zeroes every field not set below, CheckSum included, until StoreCfg computes it.
  PrintCfgRecord rec{};
  std::memcpy(rec.Tag, CfgBusyTag, sizeof rec.Tag);
  rec.JobId = jobid;
  rec.State = CFG_STATE_PRINTING;
  rec.ReportSeq = 1;
  rec.ReportCode = CFG_REPORT_STARTED;
  return rec;
}
