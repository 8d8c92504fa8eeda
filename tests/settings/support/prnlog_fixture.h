// A private c:\Prnlog folder for each settings test, with helpers to plant
// and inspect raw file bytes and to capture trace lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/settings_internal.h"
#include "support/scratch_kit.h"

class PrnlogTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The folder standing for c:\Prnlog (not created until a test or the
  // library creates it) and a file inside it.
  const std::string& Dir() const { return dir_; }
  std::string FilePath(const char* name) const { return dir_ + "/" + name; }
  void MakeDir() const;

  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
  static std::vector<uint8_t> ReadBytes(const std::string& path);
  static bool Exists(const std::string& path);

  // The printer-state file as a record; false when it is not 288 bytes.
  bool LoadCfg(PrintCfgRecord* rec) const;
  // rec with a fresh checksum (tag as given) -> printcfg.cfg.
  void StoreCfg(PrintCfgRecord rec) const;
  // A valid busy record of job jobid, printing.
  static PrintCfgRecord BusyRecord(uint16_t jobid);

  std::vector<std::string> traces_;

 private:
  std::unique_ptr<KvPrnlogDir> prnlog_;
  std::string dir_;
};
