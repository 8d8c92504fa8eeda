/*
 * Checks the platform layer through its public calls: locale choice, message boxes, the log
 * folder, file operations, the clock, wall time and memory. Several tests change process-wide
 * state, such as environment variables, the message sink, the time scale, a pinned time or forced
 * allocation failure. Each puts that state back before it ends, so that later tests in the same
 * process start from the defaults. Tests that touch the disk share a fixture that gives each one
 * its own scratch folder and checks afterwards that it is gone.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch_kit.h"

namespace {

// Sets or unsets one environment variable for the test's lifetime.
using ScopedEnv = KvScopedEnv;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<KvScratchDir>("kvplat");
    // Stops the test body from running without a folder: with an empty dir_, a path such as dir_ +
    // "/a/b/Prnlog" would start at the file system root.
    ASSERT_FALSE(scratch_->path().empty());
    dir_ = scratch_->path();
  }
  void TearDown() override {
    scratch_.reset();  // read-only files and folders go too
    // dir_ is a separate copy of the path, so it still names the folder after scratch_ is
    // destroyed.
    EXPECT_FALSE(std::filesystem::exists(dir_));
  }
  // Leaves an empty file, cutting an existing one to zero length. It uses EXPECT because gtest's
  // ASSERT macros need a function that returns void, so a caller carries on after a failed open.
  std::string MakeFile(const char* name) {
    std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) std::fclose(f);
    return path;
  }
  std::unique_ptr<KvScratchDir> scratch_;
  std::string dir_;
};

// Values rank kv, all, msg, lang, and the first usable one decides even when it yields the
// default: "C" in all gives 1033 although lang says zh_CN. A kv that is not a plain number is
// passed over, so "abc" with lang zh_CN gives 2052, while "12x" with nothing else set gives 1033.
TEST(PlatLocale, RulesTable) {
  struct Case {
    const char *kv, *all, *msg, *lang;
    uint32_t want;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 1033},
      {nullptr, nullptr, nullptr, "zh_CN.UTF-8", 2052},
      {nullptr, nullptr, nullptr, "zh_TW.UTF-8", 1033},
      {nullptr, nullptr, nullptr, "en_US.UTF-8", 1033},
      {nullptr, "zh_CN", nullptr, "en_US", 2052},
      {nullptr, "C", nullptr, "zh_CN.UTF-8", 1033},  // LC_ALL decides
      {nullptr, "", "zh_CN.GBK", "en_US", 2052},     // empty is unset
      {nullptr, nullptr, "en_GB", "zh_CN", 1033},
      {"1041", "zh_CN", nullptr, nullptr, 1041},     // explicit id wins
      {"2052", nullptr, nullptr, "en_US", 2052},
      {"", nullptr, nullptr, "zh_CN", 2052},
      {"abc", nullptr, nullptr, "zh_CN", 2052},      // not a number: ignored
      {"12x", nullptr, nullptr, nullptr, 1033},
      {"-5", nullptr, nullptr, nullptr, 1033},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlatLocaleFromValues(c.kv, c.all, c.msg, c.lang), c.want)
        << (c.kv ? c.kv : "-") << " " << (c.all ? c.all : "-") << " " << (c.msg ? c.msg : "-")
        << " " << (c.lang ? c.lang : "-");
  }
}

TEST(PlatLocale, ReadsEnvironment) {
  // The three variables that outrank LANG are cleared first, or a setting in the developer's shell
  // would decide the result.
  ScopedEnv kv("KVPRINT_LOCALE", nullptr), all("LC_ALL", nullptr), msg("LC_MESSAGES", nullptr),
      lang("LANG", "zh_CN.UTF-8");
  EXPECT_EQ(PlatGetLocaleId(), 2052u);
  ScopedEnv kv2("KVPRINT_LOCALE", "1033");
  EXPECT_EQ(PlatGetLocaleId(), 1033u);
}

struct Box {
  std::vector<std::string> lines;
  // Static, so that it fits a plain function pointer; the Box to fill travels through ctx.
  static void Sink(const char* title, const char* text, void* ctx) {
    static_cast<Box*>(ctx)->lines.push_back(std::string(title) + "|" + text);
  }
};

TEST(PlatMessage, SinkReceivesBoxElseOneStderrLine) {
  Box box;
  PlatSetMessageSink(&Box::Sink, &box);
  PlatMessageBox("Error", "Memory Fail");
  // A null text has to reach the sink as an empty string, because Sink appends it to a
  // std::string, which cannot take null.
  PlatMessageBox("Tip", nullptr);
  PlatSetMessageSink(nullptr, nullptr);
  EXPECT_EQ(box.lines, (std::vector<std::string>{"Error|Memory Fail", "Tip|"}));

  testing::internal::CaptureStderr();
  PlatMessageBox("Error Tip", "Connect fail !");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error Tip: Connect fail !\n");
  // Still two lines: the box shown after the sink was removed went to stderr alone.
  EXPECT_EQ(box.lines.size(), 2u);
}

TEST(PlatPrnlog, FolderFollowsEnvironment) {
  ScopedEnv home("HOME", "/home/rip");
  {
    ScopedEnv dir("KVPRINT_PRNLOG_DIR", "/tmp/prn-a");
    EXPECT_STREQ(PlatPrnlogDir(), "/tmp/prn-a");
    EXPECT_EQ(PlatPrnlogPath("printcfg.cfg"), "/tmp/prn-a/printcfg.cfg");
  }
  {
    // An empty value counts as unset, so the folder falls back to .Prnlog under HOME.
    ScopedEnv dir("KVPRINT_PRNLOG_DIR", "");
    EXPECT_STREQ(PlatPrnlogDir(), "/home/rip/.Prnlog");
  }
  ScopedEnv dir("KVPRINT_PRNLOG_DIR", nullptr);
  EXPECT_EQ(PlatPrnlogPath("DotsizeFile.cfg"), "/home/rip/.Prnlog/DotsizeFile.cfg");
}

TEST_F(TempDir, CreateDeleteExists) {
  // Neither a nor b exists yet, so one call has to create the missing parents too.
  std::string nested = dir_ + "/a/b/Prnlog";
  EXPECT_EQ(PlatCreateDir(nested.c_str()), PLAT_DIR_CREATED);
  EXPECT_EQ(PlatCreateDir(nested.c_str()), PLAT_DIR_EXISTS);
  EXPECT_FALSE(PlatFileExists(nested.c_str()));

  std::string file = MakeFile("printcfg.cfg");
  // A file already holding the name is a failure, not PLAT_DIR_EXISTS, since no folder can be used
  // there.
  EXPECT_EQ(PlatCreateDir(file.c_str()), PLAT_DIR_FAILED);
  EXPECT_TRUE(PlatFileExists(file.c_str()));
  EXPECT_EQ(PlatDeleteFile(file.c_str()), 1);
  EXPECT_FALSE(PlatFileExists(file.c_str()));
  EXPECT_EQ(PlatDeleteFile(file.c_str()), 0);
  // Deleting is for files: a folder is refused, even an empty one.
  EXPECT_EQ(PlatDeleteFile(nested.c_str()), 0);
}

TEST_F(TempDir, AttributesRoundTrip) {
  std::string file = MakeFile("SaveParafile.cfg");
  std::string missing = dir_ + "/none";
  EXPECT_EQ(PlatGetFileAttributes(missing.c_str()), PLAT_ATTR_INVALID);
  EXPECT_EQ(PlatSetFileAttributes(missing.c_str(), PLAT_ATTR_NORMAL), 0);
  EXPECT_EQ(PlatGetFileAttributes(file.c_str()), PLAT_ATTR_NORMAL);
  EXPECT_EQ(PlatGetFileAttributes(dir_.c_str()), PLAT_ATTR_DIRECTORY);

  const uint32_t sets[] = {
      PLAT_ATTR_READONLY,
      PLAT_ATTR_HIDDEN,
      PLAT_ATTR_HIDDEN | PLAT_ATTR_SYSTEM,
      PLAT_ATTR_READONLY | PLAT_ATTR_HIDDEN | PLAT_ATTR_SYSTEM,
      PLAT_ATTR_SYSTEM,
  };
  // Each set replaces the one before rather than adding to it: HIDDEN right after READONLY must
  // read back without READONLY, and the write bits must return.
  for (uint32_t attrs : sets) {
    ASSERT_EQ(PlatSetFileAttributes(file.c_str(), attrs), 1) << attrs;
    EXPECT_EQ(PlatGetFileAttributes(file.c_str()), attrs);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Read-only is the write bits themselves, even for root who ignores them.
    EXPECT_EQ((st.st_mode & 0222) == 0, (attrs & PLAT_ATTR_READONLY) != 0) << attrs;
  }
  ASSERT_EQ(PlatSetFileAttributes(file.c_str(), PLAT_ATTR_NORMAL), 1);
  EXPECT_EQ(PlatGetFileAttributes(file.c_str()), PLAT_ATTR_NORMAL);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);

  // A folder keeps its kind beside the flags.
  ASSERT_EQ(PlatSetFileAttributes(dir_.c_str(), PLAT_ATTR_HIDDEN), 1);
  EXPECT_EQ(PlatGetFileAttributes(dir_.c_str()), PLAT_ATTR_HIDDEN | PLAT_ATTR_DIRECTORY);
}

TEST(PlatClock, ScaleKeepsTickToSleepRatio) {
  // At scale 50, a sleep of 1000 ticks should take about 20 ms of real time.
  PlatSetTimeScale(50);
  EXPECT_EQ(PlatGetTimeScale(), 50u);
  auto real0 = std::chrono::steady_clock::now();
  uint32_t tick0 = PlatTickMs();
  PlatSleepMs(1000);
  uint32_t ticks = PlatTickMs() - tick0;
  auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - real0)
                    .count();
  PlatSetTimeScale(1);
  EXPECT_GE(ticks, 1000u);   // the library saw its full second go by
  EXPECT_LT(realMs, 700);    // in a fraction of it
  // The upper bound is loose because each real millisecond of scheduling delay adds 50 ticks; it
  // allows for three seconds of delay.
  EXPECT_LT(ticks, 1000u + 50u * 3000u);

  // Slowing down again never turns the clock back.
  PlatSetTimeScale(1000);
  uint32_t fast = PlatTickMs();
  PlatSetTimeScale(1);
  // The signed difference stays right when the 32-bit tick wraps: from 0xFFFFFFFE to 1 it is 3,
  // where a plain comparison would see the clock go back.
  EXPECT_GE(static_cast<int32_t>(PlatTickMs() - fast), 0);
  // Zero is taken as scale 1, which also leaves the normal speed for later tests.
  PlatSetTimeScale(0);
  EXPECT_EQ(PlatGetTimeScale(), 1u);
}

TEST(PlatWallTime, FixedTimePinsAndReleases) {
  // The third field is the day of the week counted from Sunday as 0: 29 February 2024 was a
  // Thursday, 4. The two times differ, so a getter that returned the wrong one would fail.
  PlatTime local{2024, 2, 4, 29, 23, 59, 58, 999};
  PlatTime utc{2024, 3, 5, 1, 7, 0, 1, 0};
  PlatSetFixedTime(&local, &utc);
  PlatTime got{};
  PlatGetLocalTime(&got);
  EXPECT_EQ(std::memcmp(&got, &local, sizeof(got)), 0);
  PlatGetUtcTime(&got);
  EXPECT_EQ(std::memcmp(&got, &utc, sizeof(got)), 0);

  PlatSetFixedTime(nullptr, nullptr);
  // Back on the real clock, so just the ranges can be checked.
  PlatGetUtcTime(&got);
  EXPECT_GE(got.year, 2024);
  EXPECT_GE(got.month, 1);
  EXPECT_LE(got.month, 12);
  EXPECT_LE(got.dayOfWeek, 6);
  EXPECT_LE(got.milliseconds, 999);
}

TEST(PlatMemory, ZeroFilledAndForcedFailure) {
  auto* block = static_cast<uint8_t*>(PlatGlobalAlloc(4096));
  ASSERT_NE(block, nullptr);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  PlatGlobalFree(block);

  // The failure lasts until it is switched off, not for one call, hence two failing allocations
  // before the one that must succeed.
  PlatSetAllocFailure(true);
  EXPECT_EQ(PlatGlobalAlloc(16), nullptr);
  EXPECT_EQ(PlatGlobalAlloc(16), nullptr);
  PlatSetAllocFailure(false);
  void* again = PlatGlobalAlloc(16);
  EXPECT_NE(again, nullptr);
  PlatGlobalFree(again);
  // Freeing null must be accepted, as with free().
  PlatGlobalFree(nullptr);
}

}  // namespace
