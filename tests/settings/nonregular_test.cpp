// A FIFO or a folder where one of the library's files should be: nothing
// waits on it, it counts as missing or damaged, and it is left as it is.
// Each case runs in a child process with a one-second deadline, since the
// fault this guards against is a call that never returns.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "api/api.h"
#include "link/link_internal.h"
#include "platform/platform.h"
#include "printapi.h"
#include "settings/settings_internal.h"
#include "support/process_kit.h"
#include "support/prnlog_fixture.h"

namespace {

constexpr uint32_t kDeadlineMs = 1000;

enum class Kind { kFifo, kFolder };

class NonRegularTest : public PrnlogTest {
 protected:
  void Plant(const char* name, Kind kind) {
    MakeDir();
    std::string path = FilePath(name);
    if (kind == Kind::kFifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    }
  }
  // -> true when name is still what Plant put there.
  bool StillThere(const char* name, Kind kind) const {
    struct stat st {};
    if (lstat(FilePath(name).c_str(), &st) != 0) return false;
    return kind == Kind::kFifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode);
  }
};

// Child side: the number of the first check that failed (0: all held).
int Checks(std::initializer_list<bool> checks) {
  int n = 1;
  for (bool ok : checks) {
    if (!ok) {
      std::fprintf(stderr, "check %d failed\n", n);
      return n;
    }
    ++n;
  }
  return 0;
}

struct FileCase {
  const char* file;
  const char* what;
  std::function<int()> body;
};

TEST_F(NonRegularTest, NoFileInAStrangeShapeHoldsTheLibrary) {
  const FileCase cases[] = {
      // InitPrinter marks the state file busy and takes the addresses from it;
      // the job start's report, the request poll and ClosePrint's idle mark
      // touch it too.
      {CFG_FILE_NAME, "InitPrinter and every state file access",
       [] {
         int32_t init = InitPrinter(0);
         uint32_t host = 0, board = 0;
         int32_t addr = ReadCfgIPAddr(&host, &board);
         gNetLink.JobId.store(3);
         SendCmd(CFG_REPORT_STARTED);
         PrintCfgRecord rec;
         int32_t poll = PollCfgFile(&rec);
         int32_t req = GetCfgRequest(&rec, &gNetLink);
         SetIDLE();
         return Checks({init == 1, gCfgReady.load() == -1, addr == 0,
                        host == CFG_DEFAULT_HOST_IP, board == CFG_DEFAULT_BOARD_IP, poll == -2,
                        req == 0, GetCfgState() == -2, PeekCfgFile(&rec) == -2,
                        WriteCfgIPAddr(0x0A000001, 0x0A000002) == 0});
       }},
      // A 1-bit job start reads the dot size; kvctl's set-dotsize writes it.
      {DOTSIZE_FILE_NAME, "the dot-size read and write",
       [] {
         DotSizeRecord rec{2, {}, 0};
         std::string path = PlatPrnlogPath(DOTSIZE_FILE_NAME);
         return Checks({ReadDotSize() == 3,
                        WriteCheckFile(path.c_str(), reinterpret_cast<uint8_t*>(&rec),
                                       sizeof rec) == 0,
                        ReadDotSize() == 3});
       }},
      // The print start's settings snapshot.
      {SAVEPARA_FILE_NAME, "the settings snapshot",
       [] { return Checks({WriteSettingsSnapshot(7) == 0, FlushSettingsSnapshot() == 0}); }},
  };
  for (Kind kind : {Kind::kFifo, Kind::kFolder}) {
    const char* shape = kind == Kind::kFifo ? "FIFO" : "folder";
    for (const FileCase& c : cases) {
      SCOPED_TRACE(std::string(shape) + " at " + c.file + ": " + c.what);
      Plant(c.file, kind);
      int status = proc::RunForked(c.body, kDeadlineMs);
      EXPECT_NE(status, proc::kTimedOut) << "still waiting after " << kDeadlineMs << " ms";
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(StillThere(c.file, kind));
      std::filesystem::remove_all(FilePath(c.file));
    }
  }
}

}  // namespace
