// kvprint against kvboard as separate programs, as the demo runs them: both
// inside a network namespace of the test's own (unshare -rn, loopback up),
// so the library's host network preparation meets no interface of this
// machine. A small chart in both pass modes; kvboard's preview of what it
// received is compared with the raster kvprint fed, pixel for pixel apart
// from the hold-section windows of the pass splitting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/netns_kit.h"
#include "support/process_kit.h"
#include "support/scratch_kit.h"

namespace {

namespace fs = std::filesystem;

// Runs in the namespace: the board on port 4000, then the feeder; the
// board's exit status lands in board.status.
const char kJobScript[] = R"(
"$KVBOARD" --exit-on-end --log board.log --preview preview --reference chart.ref $BOARD_ARGS \
  >board.out 2>board.err &
board=$!
wait_board $board
"$KVPRINT" --no-progress --reference chart.ref --board-log board.log "$@" >print.out 2>print.err
printed=$?
if [ $printed -ne 0 ]; then kill $board; wait $board; exit $printed; fi
i=0
while kill -0 $board 2>/dev/null && [ $i -lt 300 ]; do i=$((i + 1)); sleep 0.1; done
kill -TERM $board 2>/dev/null
wait $board
echo $? >board.status
exit 0
)";

class PreviewJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    // CI machines have namespaces: there this test must fail, not skip.
    KV_REQUIRE_NET_NAMESPACE();
  }

  // -> the script's exit status: 0 printed and the board ended. boardArgs:
  // more options for kvboard (words split by the shell).
  int PrintInNamespace(const std::vector<std::string>& job, const std::string& boardArgs = "") {
    return proc::RunNetnsJob(kJobScript, dir_, job, {"BOARD_ARGS=" + boardArgs}, 180000);
  }
  std::string File(const char* name) { return proc::ReadFile(dir_ + "/" + name); }

  KvScratchDir scratch_{"kvpreview-e2e"};
  std::string dir_;
};

TEST_F(PreviewJob, ChartPrintedThroughTheBoardMatchesInBothPassModes) {
  struct Case {
    const char* xdpi;
    const char* width;
  } cases[] = {{"360", "720"}, {"720", "1440"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("XDPI ") + c.xdpi);
    const int rc = PrintInNamespace(
        {"--xdpi", c.xdpi, "--ydpi", "720", "--width", c.width, "--height", "240"});
    ASSERT_EQ(rc, 0) << File("job.err") << File("print.out") << File("print.err")
                     << File("board.err");
    const std::string summary = File("preview.txt");
    EXPECT_EQ(File("board.status"), "0\n") << File("board.out");
    EXPECT_NE(summary.find("result: MATCH"), std::string::npos) << summary;
    EXPECT_NE(summary.find(" 0 resends"), std::string::npos) << summary;
    EXPECT_GT(fs::file_size(dir_ + "/preview.png"), 100u);
    EXPECT_TRUE(fs::exists(dir_ + "/preview-diff.png"));
    EXPECT_NE(File("print.out").find("240 of 240 lines fed"), std::string::npos);
  }
}

// The connection breaks inside the third swath (the board gets half of it,
// then nothing, not even the close): the library reconnects, the board
// drops the stalled side, and the paper still matches what was fed.
TEST_F(PreviewJob, ChartMatchesAfterAReconnectInsideASwath) {
  const int rc = PrintInNamespace(
      {"--xdpi", "360", "--ydpi", "720", "--width", "720", "--height", "240"},
      "--stall-swath 3");
  const std::string log = File("board.log");
  ASSERT_EQ(rc, 0) << File("job.err") << File("print.out") << File("print.err")
                   << File("board.err") << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  const std::string summary = File("preview.txt");
  EXPECT_EQ(File("board.status"), "0\n") << File("board.out");
  EXPECT_NE(summary.find("result: MATCH"), std::string::npos) << summary;
  EXPECT_NE(summary.find(" 1 resends"), std::string::npos) << summary;  // swath 3 again
  EXPECT_NE(log.find("\nfault stall swath 3 after "), std::string::npos);
  EXPECT_NE(log.find("\ndropped 1 partial swath n=3 seq=3 "), std::string::npos);
  EXPECT_NE(log.find("\nreplaced 1\nconnect 2\n"), std::string::npos);
  EXPECT_NE(File("print.out").find("240 of 240 lines fed"), std::string::npos);
}

// Jobs of one to six planes through the library and kvboard: every plane
// the head prints matches what was fed outside the pass splitting's seam
// windows, and both programs say that LC and LM are not printable on this
// head rather than reporting a plain match.
TEST_F(PreviewJob, JobsOfOneToSixPlanesMatchAndNameThePlanesTheHeadCannotPrint) {
  struct Case {
    const char* xdpi;
    const char* width;
    const char* colors;
    const char* result;  // how the summary's result line ends ("": printed whole)
  } cases[] = {
      {"360", "720", "1", ""},
      {"360", "720", "2", ""},
      {"360", "720", "3", ""},
      {"360", "720", "5", "; LC not printable on this head\n"},
      {"360", "720", "6", "; LC, LM not printable on this head\n"},
      {"720", "1440", "1", ""},
      {"720", "1440", "2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("XDPI ") + c.xdpi + ", " + c.colors + " planes");
    const int rc = PrintInNamespace({"--xdpi", c.xdpi, "--ydpi", "720", "--width", c.width,
                                     "--height", "120", "--colors", c.colors});
    ASSERT_EQ(rc, 0) << File("job.err") << File("print.out") << File("print.err")
                     << File("board.err");
    const std::string summary = File("preview.txt");
    EXPECT_EQ(File("board.status"), "0\n") << File("board.out");
    // "MATCH: ..." for a job the head prints whole, "MATCH of the printable
    // planes: ...; LC, LM not printable on this head" for one it cannot.
    const size_t at = summary.find("  result: ");
    ASSERT_NE(at, std::string::npos) << summary;
    const std::string result = summary.substr(at, summary.find('\n', at) + 1 - at);
    const std::string tail = c.result;
    const char* head = tail.empty() ? "  result: MATCH: " : "  result: MATCH of the printable planes: ";
    EXPECT_EQ(result.rfind(head, 0), 0u) << result;
    if (!tail.empty()) {
      EXPECT_EQ(result.substr(result.size() - tail.size()), tail) << result;
    }
    EXPECT_NE(summary.find("; elsewhere: 0\n"), std::string::npos) << summary;
    const bool light = std::string(c.colors) >= "5";
    const std::string printed = File("print.out");
    EXPECT_EQ(printed.find("not printable on this head") != std::string::npos, light) << printed;
    EXPECT_EQ(summary.find("not printable on this head") != std::string::npos, light) << summary;
  }
}

}  // namespace
