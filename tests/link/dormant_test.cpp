// Reply and settings tools no job path calls: the reply checksum, the status
// watcher, the alignment defaults and walk, and the settings dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace.h"
#include "link/link.h"
#include "link/link_dormant.h"
#include "settings/settings.h"

namespace {

// Collects the trace output line by line. Count tells how many lines contain a text, so a line
// holding it twice still counts once.
struct Lines {
  std::vector<std::string> all;
  // Static so that it fits a plain callback; ctx carries the Lines object that receives the copy.
  static void Sink(const char* line, void* ctx) { static_cast<Lines*>(ctx)->all.push_back(line); }
  int Count(const std::string& s) const {
    int n = 0;
    for (const auto& l : all) n += l.find(s) != std::string::npos;
    return n;
  }
};

// Routes the trace into its own lines member for one scope. The sink holds that member's address,
// so a Capture must stay where it was built; the destructor unhooks the sink before the member
// goes away.
struct Capture {
  Lines lines;
  Capture() { SetTraceSink(&Lines::Sink, &lines); }
  ~Capture() { SetTraceSink(nullptr, nullptr); }
};

TEST(DormantReply, ChecksumCoversTheLengthOfItsCode) {
  struct Case {
    uint8_t code;
    uint32_t n;
  };
  for (Case cs : {Case{1, 16}, Case{9, 16}, Case{2, 426}, Case{3, 426}, Case{8, 12}}) {
    // Two extra bytes hold the 16-bit sum behind the covered ones: with n = 16 it sits at bytes 16
    // and 17.
    std::vector<uint8_t> reply(cs.n + 2);
    for (uint32_t i = 0; i < cs.n; ++i) reply[i] = uint8_t(i * 11 + 3);
    reply[0] = cs.code;
    EXPECT_EQ(GetReplySumLength(cs.code), cs.n);
    PutLE16(reply.data() + cs.n, CalcCheckSum(reply.data(), cs.n, cs.code));
    EXPECT_EQ(CheckReplyCheckSum(reply.data(), uint32_t(reply.size())), 1) << int(cs.code);
    // Flips one bit in the last covered byte, so a sum that stopped one byte short would still
    // match and fail the test.
    reply[cs.n - 1] ^= 0x40;
    Capture cap;
    EXPECT_EQ(CheckReplyCheckSum(reply.data(), uint32_t(reply.size())), 0);
    EXPECT_EQ(cap.lines.Count("CHKSUM ERROR"), 2) << "traced and logged";
    // A receive shorter than its sum is refused, not read past.
    EXPECT_EQ(CheckReplyCheckSum(reply.data(), cs.n + 1), 0);
  }
}

TEST(DormantReply, WatcherTracesChangesAndTheFlashErrorOnce) {
  // The watcher remembers the last status between calls, so the expected "Last:0x0" needs a fresh
  // start.
  ResetReplyErrorWatch();
  std::vector<uint8_t> reply(16, 0);
  reply[0] = 9;
  Capture cap;
  PutLE16(reply.data() + 14, 0x0010);
  WatchReplyErrorStatus(reply.data(), 16);
  WatchReplyErrorStatus(reply.data(), 16);
  EXPECT_EQ(cap.lines.Count("error status change,Last:0x0 Now:0x10"), 1);
  PutLE16(reply.data() + 12, 7);
  WatchReplyErrorStatus(reply.data(), 16);
  WatchReplyErrorStatus(reply.data(), 16);
  // The word at 12 returns to 0 while the one at 14 becomes 0x0090: the spell goes on and the
  // count stays at 2. It takes both words at 0 to end it.
  PutLE16(reply.data() + 12, 0);
  PutLE16(reply.data() + 14, 0x0090);
  WatchReplyErrorStatus(reply.data(), 16);
  EXPECT_EQ(cap.lines.Count("carrier flash error"), 2) << "once per spell, traced and logged";
  PutLE16(reply.data() + 14, 0);
  WatchReplyErrorStatus(reply.data(), 16);
  PutLE16(reply.data() + 12, 7);
  WatchReplyErrorStatus(reply.data(), 16);
  EXPECT_EQ(cap.lines.Count("carrier flash error"), 4) << "a new spell reports again";
  reply[0] = 1;  // other codes are not watched
  PutLE16(reply.data() + 14, 0x1234);
  WatchReplyErrorStatus(reply.data(), 16);
  EXPECT_EQ(cap.lines.Count("Now:0x1234"), 0);
  uint16_t a = 0, b = 0;
  // The second word fills bytes 14 and 15, so 15 bytes are one too few.
  EXPECT_EQ(GetReplyStatusWords(reply.data(), 15, &a, &b), 0);
  EXPECT_EQ(GetReplyStatusWords(reply.data(), 16, &a, &b), 1);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(GetReplyWaitLimit(), 100u);
  ResetReplyErrorWatch();

  YdpiParaSet set{};
  set.entry[0] = {0x3, 1, 2, 3, 4, 5, 6};
  // Takes the sink over from cap, which is still in scope; the lines checked below land in c2.
  Capture c2;
  TraceYdpiPara(&set);
  ASSERT_EQ(c2.lines.all.size(), YDPI_PARA_COUNT);
  EXPECT_EQ(c2.lines.all[0], "Y360 flags:0x3 2:1 3:2 4:3 6:4 8:5 12:6");
  EXPECT_EQ(c2.lines.all[6].substr(0, 12), "Y2880 flags:");
}

TEST(DormantSettings, AlignmentDefaultsWalkAndDump) {
  // The profile globals outlive this test, so both are saved here and put back at the end.
  HeadProfile keep = gHeadProfile;
  HeadProfile* keepCur = gCurProfile;
  LoadHeadProfile(&gHeadProfile, 0);
  UISetupPara s{};
  EXPECT_EQ(LoadAlignParaDefault(&s), 1);
  EXPECT_EQ(s.hori1_ch1, gHeadProfile.HoriDef[0]);
  // Channel numbers and table indexes don't run in step: ch1 reads index 0, yet ch7 reads index 7,
  // and vertch0 reads index 5.
  EXPECT_EQ(s.hori1_ch7, gHeadProfile.HoriDef[7]);
  EXPECT_EQ(s.hori2_ch0, gHeadProfile.Hori2Def[6]);
  EXPECT_EQ(s.vertch4, gHeadProfile.VertDef[0]);
  EXPECT_EQ(s.vertch0, gHeadProfile.VertDef[5]);
  EXPECT_EQ(s.vertch7, gHeadProfile.VertDef[7]);
  EXPECT_EQ(s.Step, gHeadProfile.StepDef);

  s.Step = 480;
  EXPECT_EQ(CheckAlignPara(&s), 1);
  EXPECT_EQ(s.Step, 4800);
  // A second pass must not scale again: 480 became 4800 and stays there.
  EXPECT_EQ(CheckAlignPara(&s), 1);
  EXPECT_EQ(s.Step, 4800);

  UISetupPara d{};
  // Without the 'U' and 'I' marks the zeroed block is refused.
  EXPECT_EQ(DumpSettings(&d), 0);
  d.magicU = 'U';
  d.magicI = 'I';
  d.Resolution = 1;
  d.Language = 2;
  // The high half counts 65536 each: 1 * 65536 + 2 = 65538.
  d.totalswath_hi = 1;
  d.totalswath_lo = 2;
  Capture cap;
  EXPECT_EQ(DumpSettings(&d), 1);
  EXPECT_EQ(cap.lines.Count("Resolution:Normal ColorLayer:0 Language:ENG"), 1);
  EXPECT_EQ(cap.lines.Count("totalswath:65538 "), 1);
  TraceStoreHeader();
  TraceStoreTime();
  EXPECT_EQ(cap.lines.Count("Store parameter to PC: "), 1);
  gHeadProfile = keep;
  gCurProfile = keepCur;
}

}  // namespace
