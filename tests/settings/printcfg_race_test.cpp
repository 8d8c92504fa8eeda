// The library and the control program as two processes on one state file,
// each rereading and rewriting the whole record as fast as it can: no side
// ever reads a torn record, and the stored addresses and the sequence
// counters are never lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "api/api.h"
#include "settings/settings_internal.h"
#include "support/process_kit.h"
#include "support/prnlog_fixture.h"

namespace {

constexpr int kRuns = 3;
constexpr int kRounds = 2000;
constexpr uint32_t kRunDeadlineMs = 20000;
constexpr uint32_t kHost = 0x0A010203;   // 10.1.2.3
constexpr uint32_t kBoard = 0x0A0102C8;  // 10.1.2.200

// What one side saw over its rounds.
struct Seen {
  int torn = 0;         // reads that found no valid record
  int noAddresses = 0;  // valid records without the stored pair
  int seqBack = 0;      // valid records whose ReqSeq or ReportSeq fell back to 0
};

void Look(const PrintCfgRecord& rec, int32_t valid, Seen* seen) {
  if (valid != 1) {
    ++seen->torn;
    return;
  }
  if (rec.IPMagic != CfgIPMagic || rec.HostIP != kHost || rec.BoardIP != kBoard)
    ++seen->noAddresses;
  if (rec.ReqSeq == 0 || rec.ReportSeq == 0) ++seen->seqBack;
}

std::string Tell(const char* side, const Seen& s) {
  return std::string(side) + ": torn " + std::to_string(s.torn) + ", without addresses " +
         std::to_string(s.noAddresses) + ", counter back at 0 " + std::to_string(s.seqBack);
}

using StateFileRaceTest = PrnlogTest;

TEST_F(StateFileRaceTest, TwoProcessesKeepTheAddressesAndCounters) {
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    InitCfgMailbox();
    ASSERT_EQ(gCfgReady.load(), 1);
    ASSERT_EQ(WriteCfgIPAddr(kHost, kBoard), 1);
    gNetLink.JobId.store(uint16_t(11 + run));
    gJobProp.XDPI = 360;
    SendCmd(CFG_REPORT_STARTED);
    PrintCfgRecord first;
    ASSERT_EQ(ReadCfgFile(&first), 1);
    first.Request = CFG_REQ_CONTINUE;
    gCfgPeerReqSeq.store(first.ReqSeq);
    ASSERT_EQ(PutCfgRequest(&first), 1);  // both counters are non-zero from here on

    // The control program: reads the record and places a request on it.
    proc::Child peer = proc::Fork([] {
      Seen seen;
      for (int i = 0; i < kRounds; ++i) {
        PrintCfgRecord rec;
        int32_t polled = PollCfgFile(&rec);
        Look(rec, polled == 1 || polled == 0 ? 1 : 0, &seen);
        if (polled != 1) continue;
        rec.Request = (i & 1) ? CFG_REQ_PAUSE : CFG_REQ_CONTINUE;
        gCfgPeerReqSeq.store(rec.ReqSeq);
        PutCfgRequest(&rec);
      }
      if (seen.torn + seen.noAddresses + seen.seqBack == 0) return 0;
      std::fprintf(stderr, "%s\n", Tell("control program", seen).c_str());
      return 1;
    });
    ASSERT_GT(peer.pid, 0);
    // The library: polls for requests and reports, as the Tx thread does.
    Seen seen;
    for (int i = 0; i < kRounds; ++i) {
      PrintCfgRecord rec;
      GetCfgRequest(&rec, &gNetLink);
      SendCmd(CFG_REPORT_UPDATED);
      Look(rec, ReadCfgFile(&rec), &seen);
    }
    EXPECT_EQ(proc::Wait(&peer, kRunDeadlineMs), 0) << "the control program's reads went wrong";
    EXPECT_EQ(seen.torn + seen.noAddresses + seen.seqBack, 0) << Tell("library", seen);

    PrintCfgRecord last;
    ASSERT_EQ(ReadCfgFile(&last), 1);
    uint32_t host = 0, board = 0;
    EXPECT_EQ(ReadCfgIPAddr(&host, &board), 1);
    EXPECT_EQ(host, kHost);
    EXPECT_EQ(board, kBoard);
    EXPECT_NE(last.ReqSeq, 0);
    EXPECT_NE(last.ReportSeq, 0);
    SetIDLE();
  }
}

}  // namespace
