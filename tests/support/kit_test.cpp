// The shared test kit itself: a child sees the environment a test gives it
// even where the suite's own environment names the same variable, a child
// that hangs is killed at its deadline, and scratch folders go with all they
// hold and put KVPRINT_PRNLOG_DIR back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/process_kit.h"
#include "support/scratch_kit.h"

namespace {

namespace fs = std::filesystem;

TEST(ProcessKit, TheGivenEnvironmentWinsOverTheSuites) {
  // scripts/test.sh sets KVPRINT_PRNLOG_DIR for the whole run; a tool a test
  // starts on its own folder must not see the run's.
  KvScopedEnv suite("KVKIT_FOLDER", "suite");
  proc::Output o = proc::Capture({"printenv", "KVKIT_FOLDER"}, {"KVKIT_FOLDER=test"}, 10000);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.text, "test\n");
  o = proc::Capture({"printenv", "KVKIT_FOLDER"}, {}, 10000);
  EXPECT_EQ(o.text, "suite\n");
}

TEST(ProcessKit, StatusesOutputAndTheDeadline) {
  struct Case {
    const char* script;
    int status;
    const char* text;
  } cases[] = {
      {"echo out; echo err >&2; exit 3", 3, "out\nerr\n"},
      {"kill -TERM $$", 128 + 15, ""},
  };
  for (const Case& c : cases) {
    proc::Output o = proc::Capture({"/bin/sh", "-c", c.script}, {}, 10000);
    EXPECT_EQ(o.status, c.status) << c.script;
    EXPECT_EQ(o.text, c.text) << c.script;
  }
  EXPECT_EQ(proc::Capture({"/no/such/program"}, {}, 10000).status, proc::kTimedOut);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(proc::Run({"sleep", "30"}, {}, "/dev/null", "/dev/null", 200), proc::kTimedOut);
  EXPECT_EQ(proc::RunForked([] { return 7; }, 10000), 7);
  EXPECT_EQ(proc::RunForked([] {
              std::this_thread::sleep_for(std::chrono::seconds(30));
              return 0;
            }, 200),
            proc::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ScratchKit, FoldersGoWithReadOnlyContentsAndTheVariableComesBack) {
  KvScopedEnv outer("KVPRINT_PRNLOG_DIR", "/somewhere/else");
  std::string root;
  {
    KvPrnlogDir prnlog("kvkit");
    ASSERT_FALSE(prnlog.dir().empty());
    root = prnlog.root();
    EXPECT_EQ(prnlog.dir(), root + "/Prnlog");
    EXPECT_STREQ(std::getenv("KVPRINT_PRNLOG_DIR"), prnlog.dir().c_str());
    EXPECT_TRUE(fs::is_directory(prnlog.dir()));
    fs::create_directory(prnlog / "locked");
    std::ofstream(prnlog / "locked/printcfg.cfg") << "x";
    ASSERT_EQ(chmod((prnlog / "locked/printcfg.cfg").c_str(), 0444), 0);
    ASSERT_EQ(chmod((prnlog / "locked").c_str(), 0555), 0);
  }
  EXPECT_FALSE(fs::exists(root));
  EXPECT_STREQ(std::getenv("KVPRINT_PRNLOG_DIR"), "/somewhere/else");

  KvScopedEnv none("KVPRINT_PRNLOG_DIR", nullptr);
  {
    KvPrnlogDir unmade("kvkit", false);
    EXPECT_FALSE(fs::exists(unmade.dir()));
    EXPECT_TRUE(fs::is_directory(unmade.root()));
  }
  EXPECT_EQ(std::getenv("KVPRINT_PRNLOG_DIR"), nullptr);
}

}  // namespace
