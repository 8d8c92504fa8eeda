// The mailbox between threads: a control program placing requests while the
// Tx thread polls and reports, without locks on either side.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "api/api.h"
#include "settings/settings_internal.h"
#include "support/prnlog_fixture.h"

namespace {

using MailboxThreadsTest = PrnlogTest;

TEST_F(MailboxThreadsTest, EveryAcceptedRequestIsNewAndForThisJob) {
  InitCfgMailbox();
  ASSERT_EQ(gCfgReady.load(), 1);
  gNetLink.JobId.store(21);
  SendCmd(CFG_REPORT_STARTED);

  std::atomic<bool> done{false};
  std::thread peer([&] {
    for (int i = 0; i < 300; ++i) {
      PrintCfgRecord rec;
      if (PollCfgFile(&rec) != 1) continue;  // caught the driver mid-write
      rec.Request = (i % 2) ? CFG_REQ_PAUSE : CFG_REQ_CONTINUE;
      PutCfgRequest(&rec);
    }
    done.store(true);
  });

  std::set<uint16_t> seen;
  int reports = 0;
  auto poll = [&] {
    PrintCfgRecord req;
    if (GetCfgRequest(&req, &gNetLink) != 1) return;
    EXPECT_TRUE(seen.insert(req.ReqSeq).second) << "ReqSeq " << req.ReqSeq << " taken twice";
    EXPECT_EQ(req.JobId, 21);
    EXPECT_TRUE(req.Request == CFG_REQ_PAUSE || req.Request == CFG_REQ_CONTINUE);
    if (++reports % 4 == 0) SendCmd(CFG_REPORT_UPDATED);  // a report can overwrite a request
  };
  while (!done.load()) poll();
  peer.join();
  poll();
  EXPECT_GE(seen.size(), 1u);
  PrintCfgRecord last;
  EXPECT_GE(PollCfgFile(&last), 0);
}

}  // namespace
