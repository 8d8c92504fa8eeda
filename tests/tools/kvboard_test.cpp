// The substitute board: its codec (what it reads, what it answers), the
// settings description, the swath store, and the server's faults seen from
// a plain client socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "board.h"
#include "codec.h"
#include "support/process_kit.h"
#include "tools/support/board_client.h"

namespace {

TEST(KvboardCodec, SettingsDescription) {
  BoardSettings s;
  std::string error;
  ASSERT_TRUE(ParseBoardSettings(
      "layout=old version=400;dir=10 speed=5 soften=2 chanmap=KCMY-KCY step=5000 rev2=160",
      &s, &error))
      << error;
  EXPECT_EQ(s.layout, 0);
  EXPECT_EQ(s.version, 400);
  EXPECT_EQ(s.dir, 10);
  EXPECT_EQ(s.speed, 5);
  EXPECT_EQ(s.chantable[0] & 3, 2);
  EXPECT_EQ(s.step, 5000);
  EXPECT_EQ(s.vert[7], 5000);  // step also sets every vert value
  EXPECT_EQ(s.rev[2], 160);
  // Code j names channel 7 - j: channel 7 (Y) is code 0, the low nibble of byte 0.
  EXPECT_EQ(s.chantable[2], 0x24);  // ch7 Y, ch6 C
  EXPECT_EQ(s.chantable[3], 0x01);  // ch5 K, ch4 none
  EXPECT_EQ(s.chantable[4], 0x34);  // ch3 Y, ch2 M
  EXPECT_EQ(s.chantable[5], 0x12);  // ch1 C, ch0 K

  ASSERT_TRUE(ParseBoardSettings("vert=1,2,3,4,5,6,7,8 step=9", &s, &error)) << error;
  EXPECT_EQ(s.vert[0], 1);  // given vert values stay
  EXPECT_EQ(s.vert[7], 8);

  for (const char* bad : {"colour=1", "version=20000", "chanmap=KCMYX", "vert=1,2,3",
                          "soften=4", "layout=mid", "vertoffset=0,0,0,0,0,0,0,200"}) {
    BoardSettings t;
    EXPECT_FALSE(ParseBoardSettings(bad, &t, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(KvboardCodec, JobCreateReplyLayouts) {
  BoardSettings s;
  std::string error;
  ASSERT_TRUE(ParseBoardSettings("layout=new version=701 dir=11 speed=7 soften=1 "
                                 "vert=10,11,12,13,14,15,16,17 hori1=0,50,170,0,0,0,0,9 "
                                 "hori2=20,21,22,23,24,25,26,27 d4c=5 headnum=8 colors=0x23",
                                 &s, &error))
      << error;
  uint8_t r[BOARD_REPLY_MAX];
  ASSERT_EQ(BuildJobCreateReply(s, 0, r), BOARD_REPLY_JOB);
  EXPECT_EQ(r[0], NET_CMD_JOB_CREATE);
  EXPECT_NE((r[3] << 8) | r[1], 0);  // the newer layout
  EXPECT_EQ(r[2], 0);
  EXPECT_EQ(r[7], 11);
  EXPECT_EQ(r[13], 7);
  EXPECT_EQ(r[84] | (r[85] & 0x3F) << 8, 701);
  const int vert[8] = {66, 40, 36, 123, 130, 132, 134, 48};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(GetLE16(r + vert[i]), 10 + i) << i;
  EXPECT_EQ(GetLE16(r + 18), 50);  // hori1 ch1, also in the older place
  EXPECT_EQ(GetLE16(r + 26), 50);
  EXPECT_EQ(GetLE16(r + 42), 9);   // hori1 ch7
  EXPECT_EQ(GetLE16(r + 70), 27);  // hori2 ch7
  EXPECT_EQ(r[106], 1);            // soften bits
  EXPECT_EQ(r[114], 5);
  EXPECT_EQ(r[115], 0x23);
  EXPECT_EQ(r[120], 8);
  // Head block 7 (2400 dpi) derived from hori1 ch1 and ch2: 50 x 4 and 170 x 4 cut to 8 bits.
  EXPECT_EQ(r[186 + 7 * 6 + 0], 200);
  EXPECT_EQ(r[186 + 7 * 6 + 2], (170 * 4) & 0xFF);

  ASSERT_TRUE(ParseBoardSettings("layout=old step=4321", &s, &error));
  ASSERT_EQ(BuildJobCreateReply(s, 1, r), BOARD_REPLY_JOB);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(r[2], 1);
  EXPECT_EQ(GetLE16(r + 50), 4321);
  EXPECT_EQ(r[106], 0);  // nothing of the newer table
  EXPECT_EQ(GetLE16(r + 66), 0);
}

TEST(KvboardCodec, StatusRepliesAndDecoders) {
  uint8_t r[BOARD_REPLY_MAX];
  ASSERT_EQ(BuildSwathReply(6, 1, BOARD_SWATH_SN_ERROR, r), BOARD_REPLY_STATUS);
  EXPECT_EQ(r[0], 9);
  EXPECT_EQ(r[2], 6);
  EXPECT_EQ(GetLE16(r + 4), 1);
  EXPECT_EQ(GetLE16(r + 6), 3);
  ASSERT_EQ(BuildPrintStatusReply(1, 0, 2, r), BOARD_REPLY_STATUS);
  EXPECT_EQ(GetLE16(r + 4), 2);
  ASSERT_EQ(BuildStatusReply(0x12, 0, r), BOARD_REPLY_SHORT);
  EXPECT_EQ(r[0], 0x12);

  uint8_t p[64] = {};
  p[0] = 2;
  p[1] = 0x58;
  PutLE16(p + 4, 0x461A);
  p[6] = 3;
  p[7] = 4;
  PutLE16(p + 12, 0x0221);
  p[30] = 0x66;
  BoardCommand c;
  DecodeBoardCommand(p, &c);
  EXPECT_EQ(c.code, 2);
  EXPECT_EQ(c.mark, 0x58);
  EXPECT_EQ(c.jobId, 0x461A);
  EXPECT_EQ(c.d4c, 4);
  EXPECT_EQ(c.resPass, 0x0221);
  EXPECT_EQ(c.b30, 0x66);
  p[0] = 1;
  PutLE16(p + 4, 22);
  PutLE16(p + 6, 0x1234);
  DecodeBoardCommand(p, &c);
  EXPECT_EQ(c.word4, 22);
  EXPECT_EQ(c.jobId, 0x1234);

  uint8_t h[64] = {};
  h[0] = 9;
  PutLE32(h + 4, 640);
  h[30] = 1;
  PutLE32(h + 32, 0x1234);
  PutLE16(h + 38, 100);
  PutLE16(h + 40, 900);
  PutLE16(h + 44, 120);
  PutLE32(h + 52, 7);
  BoardSwathHeader s;
  DecodeSwathHeader(h, &s);
  EXPECT_EQ(s.len, 640u);
  EXPECT_EQ(s.dir, 1);
  EXPECT_EQ(s.step, 0x1234u);
  EXPECT_EQ(s.pstart, 100);
  EXPECT_EQ(s.pend, 900);
  EXPECT_EQ(s.nextHeadPos, 120);
  EXPECT_EQ(s.seq, 7u);
}

TEST(KvboardCodec, SwathStoreRoundTripAndCutRecord) {
  std::string path = testing::TempDir() + "kvboard_store_" + std::to_string(getpid());
  std::remove(path.c_str());
  for (uint32_t i = 1; i <= 3; ++i) {
    StoredSwath s{};
    PutLE32(s.header.raw + 4, i * 320);
    PutLE32(s.header.raw + 52, i);
    s.header.raw[0] = 9;
    s.data.assign(i * 320, static_cast<uint8_t>(i));
    ASSERT_TRUE(AppendSwathStore(path, s));
  }
  std::vector<StoredSwath> back;
  ASSERT_TRUE(ReadSwathStore(path, &back));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[2].header.seq, 3u);
  EXPECT_EQ(back[2].data.size(), 960u);
  EXPECT_EQ(back[1].data[319], 2);
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  EXPECT_FALSE(ReadSwathStore(path, &back));
  std::remove(path.c_str());
}

TEST(KvboardServer, AnswersLogsAndInjectsFaults) {
  BoardOptions options;
  options.port = 0;
  options.faults.dropSwath = 2;
  options.faults.failSwath = 4;
  options.faults.cancelAt = 6;
  options.faults.dropCmd = 4;
  options.logPath = testing::TempDir() + "kvboard_log_" + std::to_string(getpid());
  KvBoard board(options);
  std::string error;
  ASSERT_TRUE(board.Start(&error)) << error;
  BoardClient client(board.Port());
  ASSERT_TRUE(client.ok());
  uint8_t r[BOARD_REPLY_MAX];

  client.Command(NET_CMD_JOB_CREATE, 0x461A);
  ASSERT_EQ(client.Reply(r), static_cast<int>(BOARD_REPLY_JOB));
  EXPECT_EQ(r[0], 2);
  client.Command(NET_CMD_PRINT_START, 0x461A);
  ASSERT_EQ(client.Reply(r), static_cast<int>(BOARD_REPLY_SHORT));
  EXPECT_EQ(r[0], 8);

  struct Step {
    uint32_t seq;
    int expectStatus;  // -1: no answer
    uint16_t expectState;
  };
  const Step steps[] = {
      {1, 0, BOARD_SWATH_OK},
      {2, -1, 0},                     // swath 2 dropped
      {2, 0, BOARD_SWATH_OK},         // its resend is taken
      {3, 1, 0},                      // swath 4: failure answer
      {3, 0, BOARD_SWATH_OK},
      {3, 8, 0},                      // swath 6: the board cancels
  };
  for (const Step& s : steps) {
    client.Swath(s.seq, 640);
    int n = client.Reply(r, s.expectStatus < 0 ? 200 : 2000);
    if (s.expectStatus < 0) {
      EXPECT_EQ(n, -1) << s.seq;
      continue;
    }
    ASSERT_EQ(n, static_cast<int>(BOARD_REPLY_STATUS)) << s.seq;
    EXPECT_EQ(r[2], s.expectStatus) << s.seq;
    if (s.expectStatus == 0) {
      EXPECT_EQ(GetLE16(r + 6), s.expectState) << s.seq;
    }
  }
  client.Swath(3, 0);  // a repeat of an accepted number is not printed twice
  ASSERT_EQ(client.Reply(r), static_cast<int>(BOARD_REPLY_STATUS));
  EXPECT_EQ(GetLE16(r + 6), BOARD_SWATH_SN_REPEAT);

  client.Command(NET_CMD_DEBUG, NET_DEBUG_STOP);  // command 3
  ASSERT_EQ(client.Reply(r), static_cast<int>(BOARD_REPLY_STATUS));
  EXPECT_EQ(GetLE16(r + 4), BOARD_PRINT_CANCELLED);
  client.Command(NET_CMD_PRINT_END);  // command 4: dropped
  EXPECT_EQ(client.Reply(r, 200), -1);
  client.Command(NET_CMD_PRINT_END);
  ASSERT_EQ(client.Reply(r), static_cast<int>(BOARD_REPLY_SHORT));
  EXPECT_TRUE(board.PrintEnded());

  auto swaths = board.Swaths();
  ASSERT_EQ(swaths.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(swaths[i].header.seq, i + 1);
    EXPECT_EQ(swaths[i].data.size(), 640u);
    EXPECT_EQ(swaths[i].data[639], i + 1);
  }
  board.Stop();
  // Every packet, header and data length in order, in the file as in memory.
  std::ifstream in(options.logPath);
  std::vector<std::string> file;
  for (std::string line; std::getline(in, line);) file.push_back(line);
  EXPECT_EQ(file, board.Log());
  std::vector<std::string> kinds;
  for (auto& line : file) kinds.push_back(line.substr(0, line.find(' ')));
  const std::vector<std::string> head = {"connect", "cmd",  "reply", "cmd",   "reply",
                                         "swath",   "data", "reply", "swath", "data",
                                         "fault"};
  ASSERT_GE(kinds.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + head.size()), head);
  std::remove(options.logPath.c_str());
}

TEST(KvboardServer, RefusesClosesAndStopsListening) {
  BoardOptions options;
  options.port = 0;
  options.faults.refuse = 1;
  options.faults.closeAfter = 1;
  KvBoard board(options);
  std::string error;
  ASSERT_TRUE(board.Start(&error)) << error;
  uint8_t r[BOARD_REPLY_MAX];
  {
    BoardClient first(board.Port());  // reset at once
    first.Command(NET_CMD_PRINT_START);
    EXPECT_LE(first.Reply(r), 0);
  }
  {
    BoardClient second(board.Port());
    second.Swath(1, 320);
    EXPECT_EQ(second.Reply(r), static_cast<int>(BOARD_REPLY_STATUS));
    EXPECT_EQ(second.Reply(r), 0);  // then the board closes
  }
  EXPECT_TRUE(board.WaitForLine("fault close-after swath 1", 2000));
  ASSERT_TRUE(board.SetListening(false));
  BoardClient refused(board.Port());
  EXPECT_FALSE(refused.ok());
  ASSERT_TRUE(board.SetListening(true));
  BoardClient again(board.Port());
  EXPECT_TRUE(again.ok());
  EXPECT_TRUE(board.WaitForLine("connect 2", 2000));
}

// A client that stops inside a packet, as one whose cable broke, and a new
// client: the board drops the first with what it half sent and answers the
// second at once, and the job goes on where it was.
TEST(KvboardServer, NewConnectionReplacesOneStalledInsideAPacket) {
  struct Case {
    const char* what;
    uint32_t headerBytes;  // < 64: the stall is inside a command packet
    uint32_t dataBytes;    // else inside swath 2's data (of 6400)
    const char* dropped;
  } cases[] = {
      {"half a swath", 64, 1000, "dropped 1 partial swath n=2 seq=2 data=1000/6400"},
      {"a swath header alone", 64, 0, "dropped 1 partial swath n=2 seq=2 data=0/6400"},
      {"part of a command", 30, 0, "dropped 1 partial packet 30/64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoardOptions options;
    options.port = 0;
    KvBoard board(options);
    std::string error;
    ASSERT_TRUE(board.Start(&error)) << error;
    uint8_t r[BOARD_REPLY_MAX];
    BoardClient first(board.Port());
    ASSERT_TRUE(first.ok());
    first.Command(NET_CMD_JOB_CREATE, 0x461A);
    ASSERT_EQ(first.Reply(r), 428);
    first.Swath(1, 640);
    ASSERT_EQ(first.Reply(r), 18);
    if (c.headerBytes < 64) {
      uint8_t part[64] = {1, 0x58};
      first.Bytes(part, c.headerBytes);
    } else {
      first.Swath(2, 6400, c.dataBytes);
    }
    if (c.headerBytes == 64) {
      ASSERT_TRUE(board.WaitForLine("swath n=2", 2000));
    }

    BoardClient second(board.Port());
    ASSERT_TRUE(second.ok());
    auto sent = std::chrono::steady_clock::now();
    second.Command(NET_CMD_DEBUG, NET_DEBUG_SYNCY);
    int n = second.Reply(r, 5000);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent);
    ASSERT_EQ(n, 18);
    EXPECT_EQ(r[0], 1);
    EXPECT_LT(waited.count(), 1000);
    EXPECT_EQ(first.Reply(r, 2000), 0);  // the stalled side was closed

    // The sequence goes on: swath 2 is new, then its resend a repeat.
    for (uint16_t state : {1, 4}) {
      second.Swath(2, 6400);
      ASSERT_EQ(second.Reply(r), 18);
      EXPECT_EQ(r[2], 0);
      EXPECT_EQ(GetLE16(r + 6), state);
    }
    auto swaths = board.Swaths();
    ASSERT_EQ(swaths.size(), 2u);
    EXPECT_EQ(swaths[1].header.seq, 2u);
    ASSERT_EQ(swaths[1].data.size(), 6400u);
    EXPECT_EQ(swaths[1].data[6399], 2);
    EXPECT_TRUE(board.LogLines("seq-gap").empty());

    // Dropped, replaced, connected, in that order, before the second's command.
    auto log = board.Log();
    auto at = [&](const std::string& line) {
      return std::find(log.begin(), log.end(), line) - log.begin();
    };
    auto cmd = std::find_if(log.begin(), log.end(), [](const std::string& l) {
                 return l.rfind("cmd n=2 code=1 ", 0) == 0;
               }) - log.begin();
    EXPECT_LT(at(c.dropped), at("replaced 1")) << testing::PrintToString(log);
    EXPECT_EQ(at("replaced 1") + 1, at("connect 2"));
    EXPECT_LT(at("connect 2"), cmd);
    EXPECT_LT(cmd, static_cast<ptrdiff_t>(log.size()));
    board.Stop();
  }
}

// The board's own stall: half of swath 2 is taken, the rest and the close
// are lost; only a new connection goes on.
TEST(KvboardServer, StalledSwathWaitsForANewConnection) {
  BoardOptions options;
  options.port = 0;
  options.faults.stallSwath = 2;
  KvBoard board(options);
  std::string error;
  ASSERT_TRUE(board.Start(&error)) << error;
  uint8_t r[BOARD_REPLY_MAX];
  {
    BoardClient first(board.Port());
    first.Swath(1, 640);
    ASSERT_EQ(first.Reply(r), 18);
    first.Swath(2, 6400);
    EXPECT_EQ(first.Reply(r, 300), -1);  // no answer
    ASSERT_TRUE(board.WaitForLine("fault stall swath 2 after 3200 of 6400", 2000));
  }  // closed: the board does not see it
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(board.LogLines("peer-closed").empty());
  BoardClient second(board.Port());
  second.Swath(2, 6400);
  ASSERT_EQ(second.Reply(r, 5000), 18);
  EXPECT_EQ(GetLE16(r + 6), 1);
  EXPECT_EQ(board.LogLines("dropped 1 partial swath n=2 seq=2 data=3200/6400").size(), 1u);
  ASSERT_EQ(board.Swaths().size(), 2u);
  EXPECT_EQ(board.Swaths()[1].data.size(), 6400u);
}

// A board that never confirms a cancel: the cancel is answered with print
// status 0 (or not at all), and the board goes on answering as before.
TEST(KvboardServer, NeverConfirmsACancelWhenAsked) {
  for (uint32_t mode : {1u, 2u}) {
    SCOPED_TRACE(mode);
    BoardOptions options;
    options.port = 0;
    options.faults.noCancelConfirm = mode;
    KvBoard board(options);
    std::string error;
    ASSERT_TRUE(board.Start(&error)) << error;
    BoardClient client(board.Port());
    ASSERT_TRUE(client.ok());
    uint8_t r[BOARD_REPLY_MAX];
    client.Command(NET_CMD_JOB_CREATE, 0x461A);
    ASSERT_EQ(client.Reply(r), static_cast<int>(BOARD_REPLY_JOB));
    client.Command(NET_CMD_DEBUG, NET_DEBUG_STOP);
    if (mode == 2) {
      EXPECT_EQ(client.Reply(r, 200), -1);
    } else {
      ASSERT_EQ(client.Reply(r), static_cast<int>(BOARD_REPLY_STATUS));
      EXPECT_EQ(r[2], 0);
      EXPECT_EQ(GetLE16(r + 4), 0);
    }
    client.Command(NET_CMD_DEBUG, NET_DEBUG_SYNCY);
    ASSERT_EQ(client.Reply(r), static_cast<int>(BOARD_REPLY_STATUS));
    EXPECT_EQ(GetLE16(r + 4), 0);  // still not cancelled
    client.Swath(1, 64);
    ASSERT_EQ(client.Reply(r), static_cast<int>(BOARD_REPLY_STATUS));
    EXPECT_EQ(GetLE16(r + 4), 0);
    EXPECT_EQ(board.LogLines("fault no-cancel-confirm").size(), 1u);
  }
}

TEST(KvboardProgram, HelpAndBadOptions) {
  // Building the tests builds kvboard: a missing one is a fault of the build.
  const std::string exe = proc::ToolPath("kvboard");
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe << " (build the kvboard tool)";
  auto status = [&](const std::string& args) {
    return proc::Run({"/bin/sh", "-c", "exec \"$KVBOARD\" " + args}, {"KVBOARD=" + exe},
                     "/dev/null", "/dev/null", 20000);
  };
  EXPECT_EQ(status("--help"), 0);
  EXPECT_EQ(status("--frobnicate 1"), 2);
  EXPECT_EQ(status("--drop-swath x"), 2);
  EXPECT_EQ(status("--drop-swath 2:0"), 2);  // a swath dropped no times is no fault
  EXPECT_EQ(status("--drop-swath 2:x"), 2);
  EXPECT_EQ(status("--settings colour=1"), 2);
  EXPECT_EQ(status("--no-cancel-confirm sometimes"), 2);
}

}  // namespace
