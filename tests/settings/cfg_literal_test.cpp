// What the control program sees in the printer-state file, byte for byte:
// the busy and idle tags and the checksums of a fresh record, written out
// from the record's tables rather than taken from the library's constants.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "settings/settings_internal.h"
#include "support/prnlog_fixture.h"

namespace {

const std::vector<uint8_t> kBusy = {0x63, 0x26, 0x04, 0x1C, 0x03, 0x05, 0x09, 0x2D,
                                    0x04, 0x20, 0x09, 0x04, 0x03, 0x5E, 0x02, 0x03};
const std::vector<uint8_t> kIdle = {0x63, 0x26, 0x09, 0x08, 0x57, 0x08, 0x62, 0x4B,
                                    0x4A, 0x22, 0x43, 0x00, 0x05, 0x30, 0x03, 0x2A};

// A zero record with tag: the sum is 0x7800 plus the tag's eight words.
// Busy: 2663 1C04 0503 2D09 2004 0409 5E03 0302 -> 0x7800 + 0xF985 = 0x17185,
// folded 0x7186. Idle: 2663 0809 0857 4B62 224A 0043 3005 2A03 -> 0x7800 +
// 0xFEBA = 0x176BA, folded 0x76BB.
std::vector<uint8_t> Record(const std::vector<uint8_t>& tag, uint8_t sumLow, uint8_t sumHigh) {
  std::vector<uint8_t> r(288, 0);
  std::copy(tag.begin(), tag.end(), r.begin());
  r[284] = sumLow;
  r[285] = sumHigh;
  return r;
}

class CfgLiteralTest : public PrnlogTest {
 protected:
  std::string Path() const { return FilePath(CFG_FILE_NAME); }
};

TEST_F(CfgLiteralTest, FreshFileIsTheBusyRecordAndClosingMarksItIdle) {
  InitCfgMailbox();
  EXPECT_EQ(ReadBytes(Path()), Record(kBusy, 0x86, 0x71));
  SetIDLE();
  EXPECT_EQ(ReadBytes(Path()), Record(kIdle, 0xBB, 0x76));
}

TEST_F(CfgLiteralTest, HandWrittenRecordsAreReadAsBusyAndIdle) {
  MakeDir();
  WriteBytes(Path(), Record(kBusy, 0x86, 0x71));
  EXPECT_EQ(GetCfgState(), 0);  // busy
  WriteBytes(Path(), Record(kIdle, 0xBB, 0x76));
  EXPECT_EQ(GetCfgState(), 1);  // idle
  std::vector<uint8_t> other = Record(kBusy, 0x86, 0x71);
  other[6] = 0x0A;  // one tag byte off (word 3 one more), sum made to match: 0x7187
  other[284] = 0x87;
  WriteBytes(Path(), other);
  EXPECT_EQ(GetCfgState(), -2);  // valid, but tagged neither way
}

}  // namespace
