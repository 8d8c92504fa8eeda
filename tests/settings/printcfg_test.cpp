// The printer-state file: the driver's side (folder rules, busy and idle
// marks, reports, request polls, addresses) and the control program's side.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/api.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "settings/settings_internal.h"
#include "support/prnlog_fixture.h"
#include "support/process_kit.h"
#include "swath/swath.h"

namespace {

class PrintCfgTest : public PrnlogTest {
 protected:
  void SetUp() override {
    PrnlogTest::SetUp();
    gNetLink.JobId.store(0);
    gJobProp = JobProp{};
    UI_CurSetting = UISetupPara{};
  }
  std::string CfgPath() const { return FilePath(CFG_FILE_NAME); }
  PrintCfgRecord Cfg() const {
    PrintCfgRecord rec{};
    EXPECT_TRUE(LoadCfg(&rec));
    return rec;
  }
  static bool Tagged(const PrintCfgRecord& rec, const uint8_t* tag) {
    return std::memcmp(rec.Tag, tag, 16) == 0;
  }
  static std::string Dotted(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(v >> 24), int((v >> 16) & 0xFF),
                  int((v >> 8) & 0xFF), int(v & 0xFF));
    return text;
  }
};

TEST_F(PrintCfgTest, FirstStartCreatesAHiddenFolderAndABusyRecord) {
  ASSERT_FALSE(Exists(Dir()));
  InitCfgMailbox();
  EXPECT_EQ(gCfgReady.load(), 1);
  EXPECT_EQ(PlatGetFileAttributes(Dir().c_str()) & ~PLAT_ATTR_DIRECTORY, PLAT_ATTR_HIDDEN);
  std::vector<uint8_t> bytes = ReadBytes(CfgPath());
  ASSERT_EQ(bytes.size(), 288u);
  EXPECT_EQ(std::memcmp(bytes.data(), CfgBusyTag, 16), 0);
  for (size_t i = 16; i < 288; ++i) {
    if (i == 284 || i == 285) continue;
    ASSERT_EQ(bytes[i], 0) << "byte " << i;
  }
  EXPECT_EQ(GetLE16(bytes.data() + 284), CalcCheckSum(bytes.data(), 280, 0));
  EXPECT_EQ(GetCfgState(), 0);  // busy
}

TEST_F(PrintCfgTest, FolderGetsHiddenAloneUnlessAlreadyJustHidden) {
  const uint32_t starts[] = {PLAT_ATTR_NORMAL, PLAT_ATTR_READONLY | PLAT_ATTR_HIDDEN,
                             PLAT_ATTR_SYSTEM | PLAT_ATTR_HIDDEN, PLAT_ATTR_SYSTEM};
  for (uint32_t start : starts) {
    MakeDir();
    ASSERT_EQ(PlatSetFileAttributes(Dir().c_str(), start), 1);
    InitCfgMailbox();
    EXPECT_EQ(gCfgReady.load(), 1) << start;
    EXPECT_EQ(PlatGetFileAttributes(Dir().c_str()) & ~PLAT_ATTR_DIRECTORY, PLAT_ATTR_HIDDEN)
        << start;
  }
  // Already hidden and nothing else: the folder's attributes are not
  // rewritten. The flag is planted in a spelling of its own ("02"), which a
  // rewrite would turn into "2"; the folder's mode stays as it is.
  KV_REQUIRE_CAPABILITY(setxattr(Dir().c_str(), PLAT_ATTR_XATTR_NAME, "02", 2, 0) == 0,
                        "the scratch folder's file system keeps no user attributes");
  ASSERT_EQ(PlatGetFileAttributes(Dir().c_str()) & ~PLAT_ATTR_DIRECTORY, PLAT_ATTR_HIDDEN);
  struct stat before {};
  ASSERT_EQ(stat(Dir().c_str(), &before), 0);
  InitCfgMailbox();
  EXPECT_EQ(gCfgReady.load(), 1);
  char value[8] = {};
  EXPECT_EQ(getxattr(Dir().c_str(), PLAT_ATTR_XATTR_NAME, value, sizeof value - 1), 2);
  EXPECT_STREQ(value, "02");
  struct stat after {};
  ASSERT_EQ(stat(Dir().c_str(), &after), 0);
  EXPECT_EQ(before.st_mode, after.st_mode);
}

TEST_F(PrintCfgTest, MailboxStaysOffWhenTheFolderCannotBeMade) {
  // A plain file where the folder should be.
  std::filesystem::create_directories(std::filesystem::path(Dir()).parent_path());
  WriteBytes(Dir(), {1, 2, 3});
  InitCfgMailbox();
  EXPECT_EQ(gCfgReady.load(), 0);
  SetIDLE();  // off: does nothing, no crash
  EXPECT_EQ(ReadBytes(Dir()), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(PrintCfgTest, StuckFileAttributesAreResetBeforeEveryAccess) {
  using Op = int32_t (*)();
  struct OpCase {
    const char* name;
    Op op;
    int32_t expected;
  };
  const OpCase ops[] = {
      {"ReadCfgFile", [] { PrintCfgRecord r; return ReadCfgFile(&r); }, 1},
      {"PollCfgFile", [] { PrintCfgRecord r; return PollCfgFile(&r); }, 1},
      {"GetCfgState", [] { return GetCfgState(); }, 0},
      {"InitCfgState", [] { return InitCfgState(); }, 1},
      {"SetCfgIdle", [] { return SetCfgIdle(); }, 1},
      {"WriteCfgFile", [] { PrintCfgRecord r = BusyRecord(3); return WriteCfgFile(&r); }, 1},
  };
  const uint32_t stuck[] = {PLAT_ATTR_READONLY, PLAT_ATTR_HIDDEN, PLAT_ATTR_SYSTEM,
                            PLAT_ATTR_READONLY | PLAT_ATTR_HIDDEN};
  for (const OpCase& c : ops) {
    for (uint32_t attrs : stuck) {
      StoreCfg(BusyRecord(3));
      ASSERT_EQ(PlatSetFileAttributes(CfgPath().c_str(), attrs), 1);
      EXPECT_EQ(c.op(), c.expected) << c.name << " attrs " << attrs;
      EXPECT_EQ(PlatGetFileAttributes(CfgPath().c_str()), PLAT_ATTR_NORMAL)
          << c.name << " attrs " << attrs;
    }
  }
}

// Every write replaces the whole file in one step through a file of its own
// beside it: a state file reached through a symbolic link stays a link to the
// file it names, the file keeps its permission bits, and no helper file is
// left in the folder.
TEST_F(PrintCfgTest, WritesReplaceTheFileWholeAndLeaveNothingBehind) {
  MakeDir();
  const std::string real = Dir() + "/real.cfg";
  PrintCfgRecord rec = BusyRecord(2);
  rec.CheckSum = CalcCheckSum(reinterpret_cast<const uint8_t*>(&rec), CFG_SUM_LENGTH, CFG_SUM_SEED);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
  WriteBytes(real, std::vector<uint8_t>(p, p + sizeof rec));
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  std::filesystem::create_symlink("real.cfg", CfgPath());

  InitCfgMailbox();
  gNetLink.JobId.store(6);
  SendCmd(CFG_REPORT_STARTED);
  PrintCfgRecord req = Cfg();
  req.Request = CFG_REQ_PAUSE;
  EXPECT_EQ(PutCfgRequest(&req), 1);
  EXPECT_EQ(WriteCfgIPAddr(0x0A000001, 0x0A000002), 1);
  SetIDLE();

  EXPECT_TRUE(std::filesystem::is_symlink(CfgPath()));
  PrintCfgRecord now{};
  ASSERT_EQ(ReadBytes(real).size(), sizeof now);
  std::memcpy(&now, ReadBytes(real).data(), sizeof now);
  EXPECT_TRUE(IsCfgRecordValid(&now));
  EXPECT_TRUE(Tagged(now, CfgIdleTag));
  EXPECT_EQ(now.JobId, 6);
  EXPECT_EQ(now.Request, CFG_REQ_PAUSE);
  EXPECT_EQ(now.BoardIP, 0x0A000002u);
  struct stat st {};
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(Dir())) {
    ++entries;
    EXPECT_TRUE(e.path().filename() == "real.cfg" || e.path().filename() == CFG_FILE_NAME)
        << e.path();
  }
  EXPECT_EQ(entries, 2u);
}

// A writer that died between writing its new file and renaming it leaves
// that file behind; the next start of the library removes it once it is old,
// and touches nothing else.
TEST_F(PrintCfgTest, StartRemovesWhatADeadWriterLeftBehind) {
  MakeDir();
  const std::string stale = CfgPath() + ".tmp99999.3";
  const std::string fresh = CfgPath() + ".tmp99998.0";
  const std::string others[] = {CfgPath() + ".tmp", CfgPath() + ".tmpx.1", CfgPath() + ".bak",
                                Dir() + "/other.cfg.tmp1.1"};
  for (const std::string& p : {stale, fresh}) WriteBytes(p, {1, 2, 3});
  for (const std::string& p : others) WriteBytes(p, {1});
  const std::string oldTemps[] = {stale, others[0], others[1], others[2], others[3]};
  for (const std::string& p : oldTemps) {
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
  }
  InitCfgMailbox();
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(fresh));  // may be a live writer's
  for (const std::string& p : others) EXPECT_TRUE(Exists(p)) << p;
  EXPECT_EQ(GetCfgState(), 0);
}

TEST_F(PrintCfgTest, RestartKeepsAValidRecordAndRebuildsADamagedOne) {
  PrintCfgRecord rec = BusyRecord(7);
  std::memcpy(rec.Tag, CfgIdleTag, 16);
  rec.IPMagic = CfgIPMagic;
  rec.HostIP = 0x0A000001;
  rec.rsvA8[5] = 0x5A;
  rec.rsv11E[1] = 0x77;  // outside the checksum, kept as read
  StoreCfg(rec);
  InitCfgMailbox();
  PrintCfgRecord now = Cfg();
  EXPECT_TRUE(Tagged(now, CfgBusyTag));
  EXPECT_EQ(now.JobId, 7);
  EXPECT_EQ(now.HostIP, 0x0A000001u);
  EXPECT_EQ(now.rsvA8[5], 0x5A);
  EXPECT_EQ(now.rsv11E[1], 0x77);
  EXPECT_TRUE(IsCfgRecordValid(&now));

  // Damaged and short files: rebuilt from zero, never read past.
  std::vector<uint8_t> bytes = ReadBytes(CfgPath());
  bytes[100] ^= 0xFF;
  WriteBytes(CfgPath(), bytes);
  EXPECT_EQ(InitCfgState(), 1);
  now = Cfg();
  EXPECT_EQ(now.JobId, 0);
  EXPECT_EQ(now.HostIP, 0u);
  WriteBytes(CfgPath(), {0x63, 0x26, 0x04});
  PrintCfgRecord r;
  EXPECT_EQ(ReadCfgFile(&r), 0);
  EXPECT_EQ(PollCfgFile(&r), -2);
  EXPECT_EQ(InitCfgState(), 1);
  EXPECT_EQ(GetCfgState(), 0);
}

TEST_F(PrintCfgTest, PollTellsBusyIdleMissingAndDamaged) {
  PrintCfgRecord out{};
  EXPECT_EQ(PollCfgFile(&out), -1);
  EXPECT_EQ(GetCfgState(), -1);
  StoreCfg(BusyRecord(1));
  EXPECT_EQ(PollCfgFile(&out), 1);
  EXPECT_EQ(out.JobId, 1);
  PrintCfgRecord idle = BusyRecord(2);
  std::memcpy(idle.Tag, CfgIdleTag, 16);
  StoreCfg(idle);
  EXPECT_EQ(PollCfgFile(&out), 0);
  EXPECT_EQ(out.JobId, 2);
  EXPECT_EQ(GetCfgState(), 1);

  PrintCfgRecord other = BusyRecord(9);
  other.Tag[15] ^= 1;  // a valid record with neither tag
  StoreCfg(other);
  out = PrintCfgRecord{};
  EXPECT_EQ(PollCfgFile(&out), -2);
  EXPECT_EQ(out.JobId, 0);  // nothing copied
  EXPECT_EQ(traces_.back(), "------------------------------");
  EXPECT_EQ(GetCfgState(), -2);
}

TEST_F(PrintCfgTest, RequestsAreTakenOncePerSequenceAndOnlyForThisJob) {
  gNetLink.JobId.store(5);
  PrintCfgRecord rec = BusyRecord(4);  // an earlier job
  rec.ReqSeq = 1;
  rec.Request = CFG_REQ_PAUSE;
  StoreCfg(rec);
  PrintCfgRecord out;
  EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 0);
  EXPECT_EQ(gCfgReqSeqSeen.load(), 0);

  rec.JobId = 5;
  rec.Request = CFG_REQ_NONE;  // empty: not remembered either
  StoreCfg(rec);
  EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 0);
  EXPECT_EQ(gCfgReqSeqSeen.load(), 0);

  rec.Request = CFG_REQ_PAUSE;
  StoreCfg(rec);
  EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 1);
  EXPECT_EQ(out.Request, CFG_REQ_PAUSE);
  EXPECT_EQ(gCfgReqSeqSeen.load(), 1);
  EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 0);  // same ReqSeq

  rec.ReqSeq = 2;
  rec.Request = 77;  // unknown codes are accepted (and ignored by the caller)
  StoreCfg(rec);
  EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 1);
  EXPECT_EQ(gCfgReqSeqSeen.load(), 2);

  // An idle record carries no requests.
  rec.ReqSeq = 3;
  std::memcpy(rec.Tag, CfgIdleTag, 16);
  StoreCfg(rec);
  EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 0);
}

// A request still in the file when the library starts, or when a job
// starts, was placed for an earlier job: the job start's report gives the
// file the new job's id, yet the old request is never carried out. A request
// placed after the report is taken, once.
TEST_F(PrintCfgTest, ARequestLeftInTheFileNeverActsOnALaterJob) {
  struct LeftOver {
    const char* when;
    bool restart;  // a new InitPrinter (new process) before job 5, or the same run
    uint8_t request;
  } cases[] = {{"cancel, new run", true, CFG_REQ_CANCEL},
               {"pause, new run", true, CFG_REQ_PAUSE},
               {"cancel, same run", false, CFG_REQ_CANCEL},
               {"pause, same run", false, CFG_REQ_PAUSE}};
  for (const LeftOver& c : cases) {
    SCOPED_TRACE(c.when);
    InitCfgMailbox();
    gNetLink.JobId.store(4);
    SendCmd(CFG_REPORT_STARTED);
    PrintCfgRecord rec = Cfg();  // the control program asks job 4, which ends first
    rec.Request = c.request;
    gCfgPeerReqSeq.store(rec.ReqSeq);
    ASSERT_EQ(PutCfgRequest(&rec), 1);
    const uint16_t leftSeq = Cfg().ReqSeq;
    SetIDLE();

    if (c.restart) {
      gCfgReqSeqSeen.store(0);  // what a fresh process holds
      InitCfgMailbox();
      EXPECT_EQ(gCfgReqSeqSeen.load(), leftSeq);
    }
    gNetLink.JobId.store(5);
    SendCmd(CFG_REPORT_STARTED);
    PrintCfgRecord now = Cfg();
    EXPECT_EQ(now.JobId, 5);
    EXPECT_EQ(now.ReqSeq, leftSeq);  // the control program's fields stay as they were
    EXPECT_EQ(now.Request, c.request);
    PrintCfgRecord out;
    EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 0);
    EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 0);

    now.Request = CFG_REQ_CONTINUE;  // job 5's own request
    gCfgPeerReqSeq.store(now.ReqSeq);
    ASSERT_EQ(PutCfgRequest(&now), 1);
    ASSERT_EQ(GetCfgRequest(&out, &gNetLink), 1);
    EXPECT_EQ(out.Request, CFG_REQ_CONTINUE);
    EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 0);  // once
    SetIDLE();
  }
}

TEST_F(PrintCfgTest, SequenceNumbersSkipZeroWhenTheyWrap) {
  StoreCfg(BusyRecord(1));
  gNetLink.JobId.store(1);
  gCfgReportSeq.store(65534);
  PrintCfgRecord rec = BusyRecord(1);
  PutCfgReport(&rec, &gNetLink);
  EXPECT_EQ(Cfg().ReportSeq, 65535);
  PutCfgReport(&rec, &gNetLink);
  EXPECT_EQ(Cfg().ReportSeq, 1);

  gCfgPeerReqSeq.store(65535);
  PrintCfgRecord req = Cfg();
  req.Request = CFG_REQ_CANCEL;
  EXPECT_EQ(PutCfgRequest(&req), 1);
  EXPECT_EQ(Cfg().ReqSeq, 1);
  EXPECT_TRUE(Tagged(Cfg(), CfgBusyTag));
  ResetCfgSeq();
  EXPECT_EQ(gCfgPeerReqSeq.load(), 0);
}

TEST_F(PrintCfgTest, AddressesAreDecodedTopByteFirst) {
  PrintCfgRecord rec = BusyRecord(1);
  rec.IPMagic = CfgIPMagic;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&rec);
  const uint8_t host[4] = {0x03, 0x02, 0x01, 0x0A};
  const uint8_t board[4] = {0xC8, 0x02, 0x01, 0x0A};
  std::memcpy(bytes + 160, host, 4);
  std::memcpy(bytes + 164, board, 4);
  StoreCfg(rec);
  uint32_t h = 0, b = 0;
  EXPECT_EQ(ReadCfgIPAddr(&h, &b), 1);
  EXPECT_EQ(Dotted(h), "10.1.2.3");
  EXPECT_EQ(Dotted(b), "10.1.2.200");

  rec.IPMagic = CfgIPMagic + 1;
  StoreCfg(rec);
  EXPECT_EQ(ReadCfgIPAddr(&h, &b), 1);
  EXPECT_EQ(Dotted(h), "127.0.0.1");
  EXPECT_EQ(Dotted(b), "127.0.0.1");
}

TEST_F(PrintCfgTest, UnusableOrMissingAddressesFallBackToTheBuiltInPair) {
  struct AddrCase {
    uint32_t host, board;
  };
  const AddrCase bad[] = {
      {0x00000000, 0x0A010203}, {0x0A010203, 0xFFFFFFFF}, {0xE0000001, 0x0A010203},
      {0x0A010203, 0x00010203}, {0xF0000001, 0x0A010203},
  };
  for (const AddrCase& c : bad) {
    PrintCfgRecord rec = BusyRecord(1);
    rec.IPMagic = CfgIPMagic;
    rec.HostIP = c.host;
    rec.BoardIP = c.board;
    StoreCfg(rec);
    uint32_t h = 1, b = 1;
    EXPECT_EQ(ReadCfgIPAddr(&h, &b), 1);
    EXPECT_EQ(h, CFG_DEFAULT_HOST_IP) << std::hex << c.host << " " << c.board;
    EXPECT_EQ(b, CFG_DEFAULT_BOARD_IP) << std::hex << c.host << " " << c.board;
  }
  std::filesystem::remove(CfgPath());
  uint32_t h = 1, b = 1;
  EXPECT_EQ(ReadCfgIPAddr(&h, &b), 0);
  EXPECT_EQ(h, CFG_DEFAULT_HOST_IP);
  EXPECT_EQ(b, CFG_DEFAULT_BOARD_IP);
  WriteBytes(CfgPath(), std::vector<uint8_t>(288, 0xAB));  // wrong checksum
  EXPECT_EQ(ReadCfgIPAddr(&h, &b), 0);
  EXPECT_EQ(h, CFG_DEFAULT_HOST_IP);
}

TEST_F(PrintCfgTest, ReportsCarryTheJobAndKeepStateOnlyForCancel) {
  gNetLink.JobId.store(0x1234);
  gJobProp.XDPI = 360;
  gJobProp.YDPI = 720;
  gJobProp.BytesPerLine = 500;
  gJobProp.Width = 2000;
  gJobProp.Height = 3000;
  gJobProp.Colors = 4;
  gJobProp.Bits = 2;
  gJobProp.Pass = 4;
  gJobProp.VsdMode = 3;
  UI_CurSetting.PrintSpeed = 7;
  UI_CurSetting.Dir = 11;
  uint8_t xi = GetXdpiIndex(360);
  UI_CurSetting.head[xi] = HeadBlock{10, 1, 20, 2, 30, 40};
  // Job control hands the report its job at job start.
  SetCfgJobValues({gJobProp, xi, GetCurStepAlignPara(&gPassInfo, &UI_CurSetting)});

  PrintCfgRecord base = BusyRecord(0x1234);
  base.State = 5;  // whatever the file holds
  base.ReqSeq = 8;
  base.rsv36[3] = 0x42;
  StoreCfg(base);
  SendCmd(CFG_REPORT_CANCEL);
  PrintCfgRecord rec = Cfg();
  EXPECT_EQ(rec.State, 5);
  EXPECT_EQ(rec.ReportCode, CFG_REPORT_CANCEL);
  EXPECT_EQ(rec.ReqSeq, 8);       // the rest of the record survives
  EXPECT_EQ(rec.rsv36[3], 0x42);
  EXPECT_EQ(traces_.front(), "NET_DEBUG_STOP");
  EXPECT_EQ(traces_.back(), "SendCmd 22.......");

  for (uint32_t code : {CFG_REPORT_STARTED, CFG_REPORT_UPDATED}) {
    StoreCfg(base);
    SendCmd(code);
    rec = Cfg();
    EXPECT_TRUE(Tagged(rec, CfgBusyTag));
    EXPECT_TRUE(IsCfgRecordValid(&rec));
    EXPECT_EQ(rec.State, CFG_STATE_PRINTING);
    EXPECT_EQ(rec.ReportCode, code);
    EXPECT_EQ(rec.JobId, 0x1234);
    EXPECT_EQ(rec.XDPI, 360);
    EXPECT_EQ(rec.YDPI, 720);
    EXPECT_EQ(rec.BytesPerLine, 500);
    EXPECT_EQ(rec.Width, 2000);
    EXPECT_EQ(rec.Height, 3000);
    EXPECT_EQ(rec.Colors, 4);
    EXPECT_EQ(rec.Bits, 2);
    EXPECT_EQ(rec.Pass, 4);
    EXPECT_EQ(rec.VsdMode, 3);
    EXPECT_EQ(rec.PrintSpeed, 7);
    EXPECT_EQ(rec.Dir, 11);
    EXPECT_EQ(rec.ingroup, 10);
    EXPECT_EQ(rec.outgroup, 20);
    EXPECT_EQ(rec.hori2vsd1, 30);
    EXPECT_EQ(rec.hori2vsd2, 40);
    EXPECT_EQ(rec.StepPara, GetCurStepAlignPara(&gPassInfo, &UI_CurSetting));
  }
  EXPECT_EQ(Cfg().ReportSeq, 3);  // three reports so far
}

// The Tx thread carries out the control program's requests on the flags
// the link record points to, and reports a live step update with the new
// calibration.
TEST_F(PrintCfgTest, MailboxRequestsActThroughTheLinkRecord) {
  std::atomic<uint32_t> pause{0}, abort{0};
  std::atomic<uint32_t>* hadPause = gNetLink.pPauseFlag;
  std::atomic<uint32_t>* hadAbort = gNetLink.pAbortFlag;
  const PassInfo hadPlan = gPassInfo;
  const UISetupPara hadSettings = UI_CurSetting;
  gNetLink.pPauseFlag = &pause;
  gNetLink.pAbortFlag = &abort;
  gNetLink.JobId.store(0x1234);
  gPauseFlag.store(0);
  gAbortFlag.store(0);
  PrintCfgRecord req{};

  req.Request = CFG_REQ_PAUSE;
  RunMailboxRequest(&req, &gNetLink);
  EXPECT_EQ(pause.load(), 1u);
  req.Request = CFG_REQ_CONTINUE;
  RunMailboxRequest(&req, &gNetLink);
  EXPECT_EQ(pause.load(), 0u);

  StoreCfg(BusyRecord(0x1234));
  req.Request = CFG_REQ_CANCEL;
  RunMailboxRequest(&req, &gNetLink);
  EXPECT_EQ(abort.load(), 1u);
  EXPECT_EQ(Cfg().ReportCode, 22);
  EXPECT_EQ(gPauseFlag.load(), 0u);  // only through the pointers
  EXPECT_EQ(gAbortFlag.load(), 0u);

  // A 4-pass job's step calibration updated to 1234 is what the report gives.
  gPassInfo.PassNum = 4;
  StoreCfg(BusyRecord(0x1234));
  req.Request = CFG_REQ_UPDATE;
  req.ReqStep = 1234;
  RunMailboxRequest(&req, &gNetLink);
  EXPECT_EQ(UI_CurSetting.vertch3, 1234);
  PrintCfgRecord rec = Cfg();
  EXPECT_EQ(rec.ReportCode, 9);
  EXPECT_EQ(rec.StepPara, 1234);

  gPassInfo = hadPlan;
  UI_CurSetting = hadSettings;
  gNetLink.pPauseFlag = hadPause;
  gNetLink.pAbortFlag = hadAbort;
}

TEST_F(PrintCfgTest, ReportOverADamagedRecordStartsFromZero) {
  PrintCfgRecord rec = BusyRecord(1);
  rec.IPMagic = CfgIPMagic;
  rec.HostIP = 0x0A000001;
  rec.ReqSeq = 4;
  rec.Request = CFG_REQ_PAUSE;
  StoreCfg(rec);
  std::vector<uint8_t> bytes = ReadBytes(CfgPath());
  bytes[200] ^= 1;
  WriteBytes(CfgPath(), bytes);
  gNetLink.JobId.store(1);
  SendCmd(CFG_REPORT_STARTED);
  PrintCfgRecord now = Cfg();
  EXPECT_TRUE(IsCfgRecordValid(&now));
  EXPECT_EQ(now.IPMagic, 0u);
  EXPECT_EQ(now.HostIP, 0u);
  EXPECT_EQ(now.ReqSeq, 0);
  EXPECT_EQ(now.Request, 0);
  EXPECT_EQ(now.State, CFG_STATE_PRINTING);
}

TEST_F(PrintCfgTest, ClosedJobLeavesAnIdleRecordWithoutRequestsOrReports) {
  InitCfgMailbox();
  gNetLink.JobId.store(3);
  SendCmd(CFG_REPORT_STARTED);
  PrintCfgRecord req = Cfg();
  req.Request = CFG_REQ_PAUSE;
  PutCfgRequest(&req);
  SetIDLE();
  PrintCfgRecord rec = Cfg();
  EXPECT_TRUE(Tagged(rec, CfgIdleTag));
  EXPECT_EQ(rec.State, CFG_STATE_IDLE);
  EXPECT_TRUE(IsCfgRecordValid(&rec));
  EXPECT_EQ(traces_.back(), "SetIDLE");
  PrintCfgRecord out;
  EXPECT_EQ(GetCfgRequest(&out, &gNetLink), 0);
  EXPECT_EQ(GetCfgReport(&out), 0);
  EXPECT_EQ(GetCfgState(), 1);

  // SetCfgIdle creates nothing.
  std::filesystem::remove(CfgPath());
  EXPECT_EQ(SetCfgIdle(), -1);
  EXPECT_FALSE(Exists(CfgPath()));
}

TEST_F(PrintCfgTest, ControlProgramSeesEachReportOnce) {
  gNetLink.JobId.store(3);
  StoreCfg(BusyRecord(3));
  SendCmd(CFG_REPORT_STARTED);
  PrintCfgRecord out;
  EXPECT_EQ(GetCfgReport(&out), 1);
  EXPECT_EQ(out.ReportCode, CFG_REPORT_STARTED);
  EXPECT_EQ(GetCfgReport(&out), 0);
  SendCmd(CFG_REPORT_UPDATED);
  EXPECT_EQ(GetCfgReport(&out), 1);
  EXPECT_EQ(out.ReportCode, CFG_REPORT_UPDATED);

  // A busy record without a job state is no report.
  PrintCfgRecord loaded = BusyRecord(3);
  loaded.State = 0;
  loaded.ReportSeq = 40;
  StoreCfg(loaded);
  EXPECT_EQ(GetCfgReport(&out), 0);
}

TEST_F(PrintCfgTest, ControlProgramStoresAddressesOnlyIntoAValidRecord) {
  EXPECT_EQ(WriteCfgIPAddr(0x0A010203, 0x0A0102C8), 0);
  EXPECT_FALSE(Exists(CfgPath()));

  PrintCfgRecord idle = BusyRecord(2);
  std::memcpy(idle.Tag, CfgIdleTag, 16);
  StoreCfg(idle);
  EXPECT_EQ(WriteCfgIPAddr(0x0A010203, 0x0A0102C8), 1);
  PrintCfgRecord rec = Cfg();
  EXPECT_TRUE(Tagged(rec, CfgIdleTag));  // tag kept as read
  EXPECT_TRUE(IsCfgRecordValid(&rec));
  EXPECT_EQ(rec.IPMagic, CfgIPMagic);
  uint32_t h = 0, b = 0;
  EXPECT_EQ(ReadCfgIPAddr(&h, &b), 1);
  EXPECT_EQ(h, 0x0A010203u);
  EXPECT_EQ(b, 0x0A0102C8u);
}

}  // namespace
