// The board's print preview refuses what it cannot hold, before holding
// it: swaths past the board's keep limit are let go while it goes on
// answering, a paper whose ink spans too much is not rendered, and a
// reference too large is not read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "codec.h"
#include "link/link.h"
#include "preview.h"
#include "tools/support/board_client.h"

namespace {

namespace fs = std::filesystem;

// The board's own test client, with the packets these tests send.
class Client : public BoardClient {
 public:
  using BoardClient::BoardClient;
  // A print start of a 360 x 720 dpi, 4-pass, 4-colour job.
  void PrintStart() {
    uint8_t p[64] = {};
    p[0] = NET_CMD_PRINT_START;
    p[1] = 0x58;
    const uint16_t resPass = 2 | 4 << 4 | 4 << 8;
    std::memcpy(p + 12, &resPass, 2);
    const uint16_t vsd = 0x8641;
    std::memcpy(p + 14, &vsd, 2);
    p[31] = 4;
    Bytes(p, 64);
  }
  void Swath(uint32_t seq, uint32_t len) {
    uint8_t h[64] = {};
    h[0] = 9;
    h[1] = 0x58;
    std::memcpy(h + 4, &len, 4);
    std::memcpy(h + 52, &seq, 4);
    Bytes(h, 64);
    std::vector<uint8_t> data(len, 0);
    Bytes(data.data(), len);
  }
  // One reply -> its length (-1 none within 2 s); its status byte in *status.
  int Reply(uint8_t* status) {
    uint8_t r[BOARD_REPLY_MAX];
    int n = BoardClient::Reply(r, 2000);
    if (n > 2) *status = r[2];
    return n;
  }
};

std::string Preview(KvBoard& board, const PreviewRequest& request, int* status) {
  FILE* out = std::tmpfile();
  *status = RunBoardPreview(board, BoardSettings{}, request, out);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(char(c));
  std::fclose(out);
  return text;
}

TEST(PreviewLimits, SwathsPastTheKeepLimitAreLetGoWhileTheBoardGoesOnAnswering) {
  BoardOptions options;
  options.port = 0;
  options.keepSwathBytes = 2000;
  KvBoard board(options);
  std::string error;
  ASSERT_TRUE(board.Start(&error)) << error;
  Client client(board.Port());
  ASSERT_TRUE(client.ok());
  uint8_t status = 0xFF;
  client.PrintStart();
  ASSERT_GT(client.Reply(&status), 0);
  // 3 x 640 bytes are kept; the fourth would pass 2000.
  for (uint32_t seq = 1; seq <= 6; ++seq) {
    client.Swath(seq, 640);
    status = 0xFF;
    ASSERT_GT(client.Reply(&status), 0) << seq;
    EXPECT_EQ(status, 0) << seq;
  }
  board.Stop();
  EXPECT_EQ(board.SwathsReceived(), 6u);
  EXPECT_TRUE(board.SwathsLetGo());
  EXPECT_TRUE(board.Swaths().empty());
  EXPECT_EQ(board.LogLines("preview swaths over 2000 bytes let go at swath 4").size(), 1u);
  int rc = 0;
  const std::string text = Preview(board, PreviewRequest{testing::TempDir() + "pv-letgo", "", 0}, &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(text.find("no print preview"), std::string::npos) << text;
  EXPECT_NE(text.find("2000 bytes"), std::string::npos) << text;
}

TEST(PreviewLimits, AReferenceTooLargeIsRefusedBeforeItIsRead) {
  BoardOptions options;
  options.port = 0;
  KvBoard board(options);
  std::string error;
  ASSERT_TRUE(board.Start(&error)) << error;
  {
    Client client(board.Port());
    ASSERT_TRUE(client.ok());
    uint8_t status = 0;
    client.PrintStart();
    ASSERT_GT(client.Reply(&status), 0);
  }
  board.Stop();
  // Only the header of a 12,000 x 12,000 one-plane reference: 144,000,000
  // pixels, above the 134,217,728 a preview holds.
  const std::string path = testing::TempDir() + "pv-large.ref";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const char magic[8] = {'K', 'V', 'R', 'E', 'F', '1', '\n', '\0'};
    const uint32_t fields[6] = {720, 720, 12000, 12000, 1, 0};
    f.write(magic, 8);
    f.write(reinterpret_cast<const char*>(fields), sizeof fields);
  }
  int rc = 0;
  const std::string text = Preview(board, PreviewRequest{testing::TempDir() + "pv-large", path, 0}, &rc);
  EXPECT_EQ(rc, 2);
  EXPECT_NE(text.find("12000 x 12000 pixels (144000000)"), std::string::npos) << text;
  EXPECT_NE(text.find("limit of 134217728 pixels"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(testing::TempDir() + "pv-large.png"));
  fs::remove(path);
}

TEST(PreviewLimits, APaperWhoseInkSpansTooMuchIsNotRendered) {
  PreviewJob job;
  job.xdpi = 360;
  job.ydpi = 720;
  job.passes = 4;
  job.colors = 4;
  job.vsdMode = 2;
  UISetupPara settings{};
  settings.VERSION = 670;
  settings.head[1].ingroup = 10;
  settings.head[1].outgroup = 30;
  settings.head[1].hori2vsd2 = 20;
  settings.vertch3 = 4800;
  const PreviewHead head = MakePreviewHead(settings, job);
  // One K dot per swath at paper column 642, head row 21 (line 42); STEP
  // 7,000,000 at 4800 is 234,244 lines at 720 dpi between them: a span of
  // 643 x 234,245 = 150,619,535 pixels.
  auto swath = [](uint32_t step) {
    StoredSwath s{};
    s.header.len = 8 * SLICE_BYTES;
    s.header.pstart = 1000;
    s.header.step = step;
    s.header.mode = 1;
    s.data.assign(s.header.len, 0);
    s.data[2 * SLICE_BYTES + 10] |= uint8_t(1 << 6);
    return s;
  };
  const std::vector<StoredSwath> swaths = {swath(7000000), swath(0)};
  PreviewPaper paper;
  PreviewStats stats;
  EXPECT_FALSE(RenderPreview(swaths, job, head, &paper, &stats));
  EXPECT_EQ(stats.paperWidth, 643u);
  EXPECT_EQ(stats.paperLines, 234245u);
  EXPECT_EQ(stats.dots, 2u);
  EXPECT_TRUE(paper.value.empty());
  EXPECT_TRUE(paper.count.empty());
  // The same two dots a few lines apart render as before.
  EXPECT_TRUE(RenderPreview({swath(2689), swath(0)}, job, head, &paper, &stats));
  EXPECT_EQ(paper.width, 643u);
  EXPECT_EQ(paper.lines, 91u);
  EXPECT_EQ(paper.value[paper.At(3, 90, 642)], 2);
}

}  // namespace
