// The Tx state machine on its own: every state's step, and the cadences it
// gives over many steps (pause resent after 11 syncs, resume with one more
// sync, cancel resent until the board's stop). Each step's command is read
// back from the pending-command slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "link/link_internal.h"

namespace {

// Steps TxStateMachine() by hand with no Tx thread running, so each step's outcome is repeatable.
// The state, flags and command slot are globals that outlive a test, which is why both SetUp() and
// TearDown() put them back.
class TxMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLinkState(&gNetLink);
    ResetJobFlags(&gNetLink);
    Clear();
  }
  void TearDown() override {
    gPauseFlag = 0;
    gAbortFlag = 0;
    gNetLink.PrintEndFlag = 0;
    gTxState = TX_NORMAL_STATUS;
    gNetCmdSlot.status = NET_COMMAND_IDLE;
  }
  // Wipes the whole 64-byte command along with the status, so a step that fills in too little
  // can't pass on bytes left by the step before.
  static void Clear() {
    std::memset(gNetCmdSlot.cmd.Bytes, 0, 64);
    gNetCmdSlot.status = NET_COMMAND_IDLE;
  }
  // One step as the Tx thread runs it -> the DEBUG sub-command it built, or 0.
  static int Step() {
    Clear();
    // The caller holds the lock across the step. A std::mutex can't be taken twice by one thread,
    // so TxStateMachine() must not lock it again.
    std::lock_guard<std::mutex> hold(gNetCmdLock);
    gTxState = TxStateMachine(&gNetLink);
    if (gNetCmdSlot.status != NET_COMMAND_WAITING) return 0;
    EXPECT_EQ(gNetCmdSlot.cmd.Bytes[0], NET_CMD_DEBUG);
    return GetLE16(gNetCmdSlot.cmd.Bytes + 4);
  }
  // n steps -> "state:sub" of each, for comparing cadences.
  static std::vector<std::string> Run(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      int sub = Step();
      // The state is the one after the step: "4:0" is TX_SEND_PAUSE entered with no command,
      // "2:20" is TX_ALL_PAUSE entered by building NET_DEBUG_PAUSE.
      out.push_back(std::to_string(gTxState.load()) + ":" + std::to_string(sub));
    }
    return out;
  }
};

struct StepCase {
  const char* name;
  uint8_t state;
  // Loaded into gTxStepCount before the step. The limit lies between 10, which still syncs, and
  // 11, which goes back to the send state.
  uint16_t count;
  bool pause, abort, stop;
  uint8_t next;
  int sub;  // command built, 0 none
};

TEST_F(TxMachineTest, EachStateStepsAsTabled) {
  // From normal, stop beats abort and abort beats pause. In the resume and cancel waits, a count
  // of 11 beats the flags that would end the wait. A resend step builds nothing itself; the
  // command follows one step later.
  const StepCase cases[] = {
      {"normal idle", TX_NORMAL_STATUS, 5, false, false, false, TX_NORMAL_STATUS, 0},
      {"normal pause", TX_NORMAL_STATUS, 0, true, false, false, TX_SEND_PAUSE, 0},
      {"normal abort wins over pause", TX_NORMAL_STATUS, 0, true, true, false, TX_SEND_CANCEL, 0},
      {"normal stop wins over all", TX_NORMAL_STATUS, 0, true, true, true, TX_QUIT_STATUS, 0},
      {"unknown value is normal", 7, 0, true, false, false, TX_SEND_PAUSE, 0},
      {"send pause", TX_SEND_PAUSE, 9, true, false, false, TX_ALL_PAUSE, NET_DEBUG_PAUSE},
      {"send resume", TX_SEND_RESUME, 9, false, false, false, TX_ALL_RESUME, NET_DEBUG_RESUME},
      {"send cancel", TX_SEND_CANCEL, 9, false, true, false, TX_ALL_CANCEL, NET_DEBUG_STOP},
      {"paused: sync", TX_ALL_PAUSE, 10, true, false, false, TX_ALL_PAUSE, NET_DEBUG_SYNCY},
      {"paused: resend", TX_ALL_PAUSE, 11, true, false, false, TX_SEND_PAUSE, 0},
      {"paused: cleared", TX_ALL_PAUSE, 3, false, false, false, TX_SEND_RESUME, 0},
      {"paused: abort", TX_ALL_PAUSE, 3, true, true, false, TX_SEND_CANCEL, 0},
      {"resumed: back to normal", TX_ALL_RESUME, 0, false, false, false, TX_NORMAL_STATUS,
       NET_DEBUG_SYNCY},
      {"resumed: paused again", TX_ALL_RESUME, 0, true, false, false, TX_ALL_RESUME,
       NET_DEBUG_SYNCY},
      {"resumed: resend wins over normal", TX_ALL_RESUME, 11, false, false, false, TX_SEND_RESUME,
       0},
      {"cancel: sync", TX_ALL_CANCEL, 0, false, true, false, TX_ALL_CANCEL, NET_DEBUG_SYNCY},
      {"cancel: stopped", TX_ALL_CANCEL, 0, false, true, true, TX_QUIT_STATUS, NET_DEBUG_SYNCY},
      {"cancel: resend wins over quit", TX_ALL_CANCEL, 11, false, true, true, TX_SEND_CANCEL, 0},
      {"quit", TX_QUIT_STATUS, 0, false, false, false, TX_QUIT_STATUS, 0},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    gTxState = c.state;
    gTxStepCount = c.count;
    gPauseFlag = c.pause;
    gAbortFlag = c.abort;
    gNetLink.PrintStopFlag = c.stop;
    gNetLink.PrintEndFlag = 0;
    EXPECT_EQ(Step(), c.sub);
    EXPECT_EQ(gTxState.load(), c.next);
    // The end flag is raised by a step that starts in TX_QUIT_STATUS, not by the one that enters
    // it, so quitting takes two steps.
    EXPECT_EQ(gNetLink.PrintEndFlag.load(), c.state == TX_QUIT_STATUS ? 1u : 0u);
  }
}

TEST_F(TxMachineTest, PauseIsResentAfterElevenSyncsAndResumeEndsWithOneSync) {
  gPauseFlag = 1;
  std::vector<std::string> want = {"4:0", "2:20"};
  // The send restarts the count: syncs go out at counts 0 to 10, and the step that finds 11 falls
  // back to "4:0".
  for (int i = 0; i < 11; ++i) want.push_back("2:23");
  want.push_back("4:0");
  want.push_back("2:20");
  want.push_back("2:23");
  EXPECT_EQ(Run(int(want.size())), want);

  gPauseFlag = 0;
  // Clearing the flag costs one step without a command, then the resume, then one sync that
  // already lands in normal. The fourth step shows that normal stays silent.
  EXPECT_EQ(Run(4), (std::vector<std::string>{"5:0", "1:21", "0:23", "0:0"}));
}

TEST_F(TxMachineTest, CancelIsResentUntilTheBoardStopsTheJob) {
  gAbortFlag = 1;
  std::vector<std::string> want = {"6:0", "3:22"};
  for (int i = 0; i < 11; ++i) want.push_back("3:23");
  want.push_back("6:0");
  want.push_back("3:22");
  EXPECT_EQ(Run(int(want.size())), want);

  gNetLink.PrintStopFlag = 1;  // the board's answer to the cancel
  // The stop is seen in the waiting state, so one more sync goes out on the way to TX_QUIT_STATUS.
  EXPECT_EQ(Run(2), (std::vector<std::string>{"10:23", "10:0"}));
  EXPECT_EQ(gNetLink.PrintEndFlag.load(), 1u);
}

TEST_F(TxMachineTest, PauseSetAgainWhileResumingKeepsResending) {
  gTxState = TX_SEND_RESUME;
  // With the pause flag up, TX_ALL_RESUME never reaches normal, so the new pause isn't sent; the
  // resume is repeated after every 11 syncs instead.
  gPauseFlag = 1;
  std::vector<std::string> want = {"1:21"};
  for (int i = 0; i < 11; ++i) want.push_back("1:23");
  want.push_back("5:0");
  want.push_back("1:21");
  EXPECT_EQ(Run(int(want.size())), want);
}

}  // namespace
