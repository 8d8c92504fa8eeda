// kvctl driven as the control program: a separate process against the same
// Prnlog folder as the library in this test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/api.h"
#include "platform/platform.h"
#include "settings/settings_internal.h"
#include "support/prnlog_fixture.h"
#include "support/process_kit.h"
#include "swath/swath.h"

namespace {

struct ToolRun {
  int status;
  std::string out;  // stdout and stderr together
};

class KvctlTest : public PrnlogTest {
 protected:
  void SetUp() override {
    PrnlogTest::SetUp();
    exe_ = proc::ToolPath("kvctl");
    ASSERT_TRUE(std::filesystem::exists(exe_)) << exe_ << " (build the kvctl tool)";
    gNetLink.JobId.store(0);
  }

  // args (split by the shell) run by kvctl on this test's folder; prefix =
  // a program that runs it (e.g. as another user). -> its status and what
  // it wrote on stdout and stderr together.
  ToolRun Kvctl(const std::string& args, const std::string& prefix = "") const {
    proc::Output o = proc::Capture({"/bin/sh", "-c", "exec " + prefix + " \"$KVCTL\" " + args},
                                   {"KVCTL=" + exe_, "KVPRINT_PRNLOG_DIR=" + Dir()}, 20000);
    return {o.status, o.text};
  }

  // The library started and reported job jobid as printing.
  void StartJob(uint16_t jobid) {
    InitCfgMailbox();
    ASSERT_EQ(gCfgReady.load(), 1);
    gNetLink.JobId.store(jobid);
    CfgJobValues job{};
    job.job.XDPI = 360;
    job.job.YDPI = 720;
    job.xdpiIndex = GetXdpiIndex(360);
    job.stepPara = GetCurStepAlignPara(&gPassInfo, &UI_CurSetting);
    SetCfgJobValues(job);
    SendCmd(CFG_REPORT_STARTED);
  }

  std::string exe_;
};

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST_F(KvctlTest, HelpAndWrongUsage) {
  ToolRun help = Kvctl("help");
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.out, "usage: kvctl [options] COMMAND")) << help.out;
  for (const char* command : {"\n  show ", "\n  set-addr HOST BOARD ", "\n  pause ",
                              "\n  continue ", "\n  cancel ", "\n  align HORI2 STEP ",
                              "\n  set-dotsize N ", "\n  help ", "\n  --help ", "\n  --version "})
    EXPECT_TRUE(Has(help.out, command)) << command << help.out;
  // The file has room for one request only.
  EXPECT_TRUE(Has(help.out, "The file holds one request: a request placed before the driver took "
                            "the\nprevious one replaces it"))
      << help.out;
  EXPECT_EQ(Kvctl("--help").out, help.out);
  ToolRun version = Kvctl("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kvctl (KVPrintAPI) ", 0), 0u) << version.out;
  ToolRun bogus = Kvctl("--bogus show");
  EXPECT_TRUE(Has(bogus.out, "unknown option --bogus (see kvctl --help)")) << bogus.out;
  const char* bad[] = {"", "frobnicate", "--bogus", "--bogus show", "--help=1", "show extra", "set-addr 10.0.0.1", "align 10",
                       "align 256 4000", "align 10 0", "align -1 4000", "set-dotsize 4",
                       "set-addr 10.0.0 10.0.0.2", "set-addr 10.0.0.1 10.0.0.256",
                       "set-addr 10.0.0.1 '10.0.0.2; true'", "set-addr 0.0.0.0 10.0.0.2",
                       "set-addr 10.0.0.1 224.0.0.1", "set-addr 010.0.0.1 10.0.0.2"};
  for (const char* args : bad) {
    ToolRun r = Kvctl(args);
    EXPECT_EQ(r.status, 2) << args << ": " << r.out;
  }
  EXPECT_FALSE(Exists(FilePath(CFG_FILE_NAME)));  // nothing was written
}

TEST_F(KvctlTest, ShowWithoutAndWithTheLibrary) {
  ToolRun none = Kvctl("show");
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(Has(none.out, "state: missing")) << none.out;

  StartJob(42);
  ToolRun busy = Kvctl("show");
  EXPECT_EQ(busy.status, 0) << busy.out;
  EXPECT_TRUE(Has(busy.out, "busy, printing")) << busy.out;
  EXPECT_TRUE(Has(busy.out, "code 2 (job started), job id 42")) << busy.out;
  EXPECT_TRUE(Has(busy.out, "360 x 720 dpi")) << busy.out;
  EXPECT_TRUE(Has(busy.out, "none stored")) << busy.out;

  SetIDLE();
  ToolRun idle = Kvctl("show");
  EXPECT_EQ(idle.status, 0);
  EXPECT_TRUE(Has(idle.out, "state: idle")) << idle.out;

  std::vector<uint8_t> bytes = ReadBytes(FilePath(CFG_FILE_NAME));
  bytes[30] ^= 1;
  WriteBytes(FilePath(CFG_FILE_NAME), bytes);
  ToolRun damaged = Kvctl("show");
  EXPECT_EQ(damaged.status, 1);
  EXPECT_TRUE(Has(damaged.out, "damaged")) << damaged.out;
}

// show only looks: a read-only, hidden or system file stays as it is, with
// its bytes and attributes, and show says what the driver will do about it.
TEST_F(KvctlTest, ShowChangesAndDeletesNothing) {
  StartJob(12);
  const std::vector<uint8_t> before = ReadBytes(FilePath(CFG_FILE_NAME));
  const uint32_t stuck[] = {PLAT_ATTR_READONLY, PLAT_ATTR_HIDDEN | PLAT_ATTR_SYSTEM,
                            PLAT_ATTR_READONLY | PLAT_ATTR_HIDDEN};
  for (uint32_t attrs : stuck) {
    ASSERT_EQ(PlatSetFileAttributes(FilePath(CFG_FILE_NAME).c_str(), attrs), 1);
    ToolRun show = Kvctl("show");
    EXPECT_EQ(show.status, 0) << show.out;
    EXPECT_TRUE(Has(show.out, "busy, printing")) << show.out;
    EXPECT_TRUE(Has(show.out, "attributes: ")) << show.out;
    EXPECT_EQ(PlatGetFileAttributes(FilePath(CFG_FILE_NAME).c_str()), attrs);
    EXPECT_EQ(ReadBytes(FilePath(CFG_FILE_NAME)), before);
  }
}

// A control program that may not reset the file's read-only attribute (the
// file is another user's) removes it, as the rule says, and tells so rather
// than claiming the driver never ran.
TEST_F(KvctlTest, RequestThatHadToRemoveTheFileSaysSo) {
  // CI runs the suite as root, so there this must run.
  KV_REQUIRE_CAPABILITY(geteuid() == 0, "running kvctl as another user needs root");
  KV_REQUIRE_CAPABILITY(proc::Capture({"setpriv", "--version"}, {}, 10000).status == 0,
                        "no setpriv program (util-linux) to run kvctl as another user");
  StartJob(13);
  ASSERT_EQ(PlatSetFileAttributes(FilePath(CFG_FILE_NAME).c_str(), PLAT_ATTR_READONLY), 1);
  // The folder (and the way to it) open to the other user, the file not its own.
  ASSERT_EQ(chmod(Dir().c_str(), 0777), 0);
  ASSERT_EQ(chmod(std::filesystem::path(Dir()).parent_path().c_str(), 0755), 0);
  const char* asOther = "setpriv --reuid=54321 --regid=54321 --clear-groups";
  ToolRun cancel = Kvctl("cancel", asOther);
  EXPECT_EQ(cancel.status, 1) << cancel.out;
  EXPECT_TRUE(Has(cancel.out, "removed")) << cancel.out;
  EXPECT_TRUE(Has(cancel.out, "could not be reset")) << cancel.out;
  EXPECT_FALSE(Has(cancel.out, "has not run")) << cancel.out;
  EXPECT_FALSE(Exists(FilePath(CFG_FILE_NAME)));

  StartJob(14);
  ASSERT_EQ(PlatSetFileAttributes(FilePath(CFG_FILE_NAME).c_str(), PLAT_ATTR_READONLY), 1);
  ToolRun addr = Kvctl("set-addr 10.1.2.3 10.1.2.200", asOther);
  EXPECT_EQ(addr.status, 1) << addr.out;
  EXPECT_TRUE(Has(addr.out, "removed")) << addr.out;
  EXPECT_FALSE(Exists(FilePath(CFG_FILE_NAME)));
}

TEST_F(KvctlTest, RequestsReachTheLibraryOneAfterAnother) {
  StartJob(7);
  struct Step {
    const char* args;
    uint8_t request;
  };
  const Step steps[] = {{"pause", CFG_REQ_PAUSE},
                        {"align 33 3950", CFG_REQ_UPDATE},
                        {"continue", CFG_REQ_CONTINUE},
                        {"cancel", CFG_REQ_CANCEL}};
  for (const Step& s : steps) {
    ToolRun r = Kvctl(s.args);
    ASSERT_EQ(r.status, 0) << s.args << ": " << r.out;
    PrintCfgRecord req;
    ASSERT_EQ(GetCfgRequest(&req, &gNetLink), 1) << s.args;  // a fresh ReqSeq every run
    EXPECT_EQ(req.Request, s.request) << s.args;
    if (s.request == CFG_REQ_UPDATE) {
      EXPECT_EQ(req.ReqHori2, 33);
      EXPECT_EQ(req.ReqStep, 3950);
      SendCmd(CFG_REPORT_UPDATED);  // the driver's answer between requests
    }
  }
  ToolRun show = Kvctl("show");
  EXPECT_TRUE(Has(show.out, "code 22 (cancel)")) << show.out;
  EXPECT_TRUE(Has(show.out, "code 9 (alignment and step update applied)")) << show.out;
}

TEST_F(KvctlTest, RequestsNeedAPrintingJob) {
  ToolRun none = Kvctl("pause");
  EXPECT_EQ(none.status, 1);
  InitCfgMailbox();  // loaded, no job reported yet
  ToolRun waiting = Kvctl("cancel");
  EXPECT_EQ(waiting.status, 1) << waiting.out;
  EXPECT_TRUE(Has(waiting.out, "no job is printing")) << waiting.out;
  StartJob(9);
  SetIDLE();
  ToolRun idle = Kvctl("pause");
  EXPECT_EQ(idle.status, 1);
  PrintCfgRecord rec;
  EXPECT_EQ(PollCfgFile(&rec), 0);  // still idle, untouched
  EXPECT_EQ(rec.ReqSeq, 0);
}

TEST_F(KvctlTest, AddressesAndDotSizeAreStoredForTheLibrary) {
  ToolRun early = Kvctl("set-addr 10.1.2.3 10.1.2.200");
  EXPECT_EQ(early.status, 1) << early.out;  // no state file yet

  StartJob(1);
  ToolRun set = Kvctl("set-addr 10.1.2.3 10.1.2.200");
  ASSERT_EQ(set.status, 0) << set.out;
  uint32_t host = 0, board = 0;
  EXPECT_EQ(ReadCfgIPAddr(&host, &board), 1);
  EXPECT_EQ(host, 0x0A010203u);
  EXPECT_EQ(board, 0x0A0102C8u);
  EXPECT_TRUE(Has(Kvctl("show").out, "host 10.1.2.3, board 10.1.2.200"));

  EXPECT_EQ(Kvctl("set-dotsize 2").status, 0);
  EXPECT_EQ(ReadDotSize(), 2);
  EXPECT_EQ(Kvctl("set-dotsize 1").status, 0);
  EXPECT_EQ(ReadDotSize(), 1);
}

}  // namespace
