// kvprint's exit status tells whether the job printed to its end: against
// kvboard with a board cancel, the print width exceeded and a sequence
// error, with its own AbortPrint, and with a cancel placed by kvctl while
// the job runs. Board, feeder and kvctl run inside a network namespace of
// the test's own (unshare -rn, loopback up), as the demo does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/netns_kit.h"
#include "support/process_kit.h"
#include "support/scratch_kit.h"

namespace {

namespace fs = std::filesystem;

// In the namespace, after the shared prelude: the board on port 4000 with
// $BOARD_ARGS, then the feeder with the script's arguments; with $CANCEL
// set, kvctl cancels the job once the state file shows it printing.
// kvprint's status lands in print.status.
const char kScript[] = R"(
rm -rf Prnlog board.out print.status
"$KVBOARD" $BOARD_ARGS >board.out 2>&1 &
board=$!
wait_board $board
if [ -n "$CANCEL" ]; then
  "$KVPRINT" --no-progress "$@" >print.out 2>print.err &
  feeder=$!
  i=0
  until "$KVCTL" show 2>/dev/null | grep -q "busy, printing"; do
    i=$((i + 1)); [ $i -gt 1000 ] && break
    sleep 0.01
  done
  "$KVCTL" cancel >ctl.out 2>&1
  wait $feeder
  printed=$?
else
  "$KVPRINT" --no-progress "$@" >print.out 2>print.err
  printed=$?
fi
kill $board 2>/dev/null
wait $board 2>/dev/null
echo $printed >print.status
exit 0
)";

class KvprintExit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    // CI machines have namespaces: there this test must fail, not skip.
    KV_REQUIRE_NET_NAMESPACE();
  }

  // board arguments, kvctl cancel or not, kvprint arguments -> kvprint's status.
  int Print(const std::string& boardArgs, bool cancel, const std::vector<std::string>& args) {
    int rc = proc::RunNetnsJob(
        kScript, dir_, args,
        {"BOARD_ARGS=" + boardArgs, std::string("CANCEL=") + (cancel ? "1" : "")}, 120000);
    EXPECT_EQ(rc, 0) << File("job.err") << File("board.out");
    const std::string status = File("print.status");
    return status.empty() ? -1 : std::stoi(status);
  }
  std::string File(const char* name) { return proc::ReadFile(dir_ + "/" + name); }

  KvScratchDir scratch_{"kvprint-exit"};
  std::string dir_;
};

const std::vector<std::string> kJob = {"--xdpi", "720", "--ydpi", "720", "--height", "240"};

TEST_F(KvprintExit, AWholeJobIsZeroEveryStoppedJobFiveWithItsReason) {
  struct Case {
    const char* what;
    std::string board;
    bool cancel;
    std::vector<std::string> extra;
    int status;
    const char* says;
  } cases[] = {
      {"printed whole", "", false, {}, 0, nullptr},
      {"board cancel", "--cancel-at 2", false, {}, 5, "the board stopped it"},
      {"width exceeded", "--width-exceeded-at 2", false, {}, 5, "the board stopped it"},
      {"sequence error", "--seq-error-at 2", false, {}, 5, "the board stopped it"},
      {"AbortPrint", "", false, {"--abort-at", "30"}, 5, "aborted as asked"},
      {"control program cancel", "", true, {"--pause-at", "4", "--pause-ms", "3000"}, 5,
       "cancelled from the control program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = kJob;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const int status = Print(c.board, c.cancel, args);
    const std::string err = File("print.err");
    EXPECT_EQ(status, c.status) << File("print.out") << err << File("ctl.out");
    if (c.says == nullptr) {
      EXPECT_EQ(err.find("did not print to its end"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find(std::string("the job did not print to its end: ") + c.says),
                std::string::npos)
          << err;
    }
  }
}

TEST(KvprintExitHelp, TheHelpNamesStatusFive) {
  KvScratchDir dir("kvprint-help");
  ASSERT_FALSE(dir.path().empty());
  EXPECT_EQ(proc::Run({proc::ToolPath("kvprint"), "--help"}, {}, dir / "out", dir / "err", 10000),
            0);
  const std::string help = proc::ReadFile(dir / "out");
  EXPECT_NE(help.find("5 the job did not print to its end"), std::string::npos) << help;
}

}  // namespace
