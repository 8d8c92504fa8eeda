// A whole job over the USB transport: the eleven exports drive the link
// threads, which reach the board through the fake device. On the far side a
// small board puts the library's packets back together (command packets,
// swath headers, swath data in data fragments), checks every header, sum and
// sequence number, and answers as the control board does, framed as the
// board frames its replies.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "codec.h"
#include "printapi.h"
#include "support/scratch_kit.h"
#include "usb_test_support.h"

namespace {

constexpr uint32_t kScale = 20;

// What the board saw, in arrival order.
struct UsbBoardLog {
  std::vector<uint32_t> codes;      // command codes, swath create (9) included
  std::vector<uint32_t> swathSeqs;  // sequence numbers of the swath headers, resends too
  std::vector<uint32_t> accepted;   // sequence numbers of the swaths printed, once each
  std::vector<uint32_t> swathLens;  // data bytes of each swath, as received
  uint32_t dataMessages = 0;        // swath data messages
  uint32_t maxFragments = 0;        // most fragments one data message took
  std::vector<std::string> faults;  // anything malformed, with what was wrong
};

class UsbBoard {
 public:
  explicit UsbBoard(PlatUsbFake* device) : device_(device) {
    device->onSend = [this](const uint8_t* p, uint32_t n) { OnPacket(p, n); };
  }
  UsbBoardLog Log() {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
  }

 private:
  // One USB packet from the library (Tx thread).
  void OnPacket(const uint8_t* p, uint32_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    UsbPacketInfo info{};
    if (bytes < 2 * USB_HEADER_WORDS || UsbParseHeader(p, &info) == 0)
      return Fault("packet header");
    const bool first = info.frag == USB_FRAG_FIRST || info.frag == USB_FRAG_SINGLE;
    const bool last = info.frag == USB_FRAG_LAST || info.frag == USB_FRAG_SINGLE;
    if (first) {
      message_.clear();
      fragments_ = 0;
      // Commands and data share one message counter.
      if (haveSeq_ && info.seq != uint16_t(lastSeq_ + 1)) Fault("message sequence");
      haveSeq_ = true;
      lastSeq_ = info.seq;
    } else if (info.seq != lastSeq_) {
      Fault("fragment of another message");
    }
    if (info.index != fragments_) Fault("fragment index");
    ++fragments_;
    uint32_t words = 0;
    if (info.type == USB_TYPE_CMD) {
      if (bytes != USB_PACKET_BYTES || UsbFindPacket(p) != 1) return Fault("command packet");
      if (info.words != USB_CMD_FRAG_WORDS) Fault("command word count");
      uint32_t done = info.index * USB_CMD_FRAG_WORDS;
      words = info.msgWords > done ? std::min(info.msgWords - done, USB_CMD_FRAG_WORDS) : 0;
    } else {
      words = uint32_t(info.words) + 1;
      if (bytes != 2 * (words + USB_DATA_EXTRA_WORDS)) return Fault("data packet size");
      const uint8_t* sum = p + 2 * (USB_HEADER_WORDS + words);
      if (GetLE16(sum) != (UsbWordSum(p + 2 * USB_HEADER_WORDS, words) & 0xFFFF) ||
          GetLE16(sum + 2) != UsbWordSum(p + 2 * USB_HEADER_WORDS, words) >> 16)
        return Fault("data sum");
    }
    message_.insert(message_.end(), p + 2 * USB_HEADER_WORDS, p + 2 * (USB_HEADER_WORDS + words));
    if (!last) return;
    if (message_.size() != 2 * size_t(info.msgWords)) return Fault("message length");
    if (info.type == USB_TYPE_CMD) {
      OnCommand();
    } else {
      log_.maxFragments = std::max(log_.maxFragments, fragments_);
      OnSwathData();
    }
  }

  void OnCommand() {
    if (message_.size() != 64) return Fault("command length");
    log_.codes.push_back(message_[0]);
    uint8_t reply[BOARD_REPLY_MAX];
    if (message_[0] == NET_CMD_SWATH_CREATE) {
      DecodeSwathHeader(message_.data(), &swath_);
      log_.swathSeqs.push_back(swath_.seq);
      awaitingData_ = swath_.len != 0;
      if (!awaitingData_) Answer(reply, BuildSwathReply(BOARD_STATUS_OK, 0, BOARD_SWATH_OK, reply));
      return;
    }
    if (awaitingData_) Fault("command before the swath data");
    BoardCommand c;
    DecodeBoardCommand(message_.data(), &c);
    if (c.mark != 0x58) Fault("command mark");
    uint32_t len = 0;
    if (c.code == NET_CMD_JOB_CREATE)
      len = BuildJobCreateReply(settings_, BOARD_STATUS_OK, reply);
    else if (c.code == NET_CMD_DEBUG)
      len = BuildPrintStatusReply(c.code, BOARD_STATUS_OK, 0, reply);
    else
      len = BuildStatusReply(c.code, BOARD_STATUS_OK, reply);
    Answer(reply, len);
  }

  void OnSwathData() {
    if (!awaitingData_) return Fault("swath data without a header");
    awaitingData_ = false;
    ++log_.dataMessages;
    log_.swathLens.push_back(uint32_t(message_.size()));
    if (message_.size() != swath_.len) Fault("swath data length");
    // A resend of the swath printed last (its answer came late) is not printed twice.
    uint16_t state = BOARD_SWATH_SN_REPEAT;
    if (log_.accepted.empty() || log_.accepted.back() != swath_.seq) {
      log_.accepted.push_back(swath_.seq);
      state = BOARD_SWATH_OK;
    }
    uint8_t reply[BOARD_REPLY_MAX];
    Answer(reply, BuildSwathReply(BOARD_STATUS_OK, 0, state, reply));
  }

  void Answer(const uint8_t* reply, uint32_t len) {
    Bytes framed = Framed(Bytes(reply, reply + len), replySeq_++);
    device_->Feed(framed.data(), framed.size());
  }
  void Fault(const char* what) { log_.faults.push_back(what); }

  PlatUsbFake* device_;
  BoardSettings settings_;
  std::mutex lock_;
  UsbBoardLog log_;
  Bytes message_;
  uint32_t fragments_ = 0;
  bool haveSeq_ = false;
  uint16_t lastSeq_ = 0;
  uint16_t replySeq_ = 1;
  bool awaitingData_ = false;
  BoardSwathHeader swath_{};
};

class UsbJobTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    PlatSetTimeScale(kScale);
    fake_.readWaitMs = 20;  // an idle Rx thread waits in the device, as with the board's driver
    prnlog_ = std::make_unique<KvPrnlogDir>("kvprint-usbjob");
    ASSERT_FALSE(prnlog_->dir().empty());
    PlatSetMessageSink(&Box, &boxes_);
    gTransport = 0;
  }
  void TearDown() override {
    ClosePrint();
    gTransport = 1;
    PlatSetMessageSink(nullptr, nullptr);
    prnlog_.reset();
    UsbTest::TearDown();
  }
  // Message boxes come from the RIP's thread only.
  static void Box(const char* title, const char* text, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(std::string(title) + ": " + text);
  }

  std::unique_ptr<KvPrnlogDir> prnlog_;
  std::vector<std::string> boxes_;
};

TEST_F(UsbJobTest, WholeJobRunsOverTheDeviceThroughTheLinkThreads) {
  UsbBoard board(&fake_);
  ASSERT_EQ(InitPrinter(0), 1);
  JobProp job{};
  job.XDPI = 360;
  job.YDPI = 720;
  job.Width = 180;
  job.BytesPerLine = (job.Width + 3) / 4;
  job.Height = 96;
  job.Colors = 4;
  ASSERT_EQ(StartPrint(&job, 0), 1) << (boxes_.empty() ? "" : boxes_.back());
  std::vector<uint8_t> line(job.BytesPerLine);
  for (uint32_t y = 0; y < job.Height; ++y) {
    for (uint32_t c = 0; c < job.Colors; ++c) {
      for (uint32_t i = 0; i < line.size(); ++i) line[i] = uint8_t((y * 7 + c * 3 + i) | 0x41);
      ASSERT_EQ(PrintALine(line.data(), uint32_t(line.size())), int32_t(line.size()));
    }
  }
  EXPECT_EQ(EndPrint(), 1);
  EXPECT_EQ(ClosePrint(), 1);

  UsbBoardLog log = board.Log();
  EXPECT_TRUE(log.faults.empty()) << log.faults.front();
  std::vector<uint32_t> jobCodes;
  for (uint32_t c : log.codes)
    if (c != NET_CMD_DEBUG && c != NET_CMD_SWATH_CREATE) jobCodes.push_back(c);
  EXPECT_EQ(jobCodes, (std::vector<uint32_t>{NET_CMD_JOB_CREATE, NET_CMD_PRINT_START,
                                              NET_CMD_PRINT_END}));
  ASSERT_GE(log.accepted.size(), 2u);
  for (size_t i = 0; i < log.accepted.size(); ++i) EXPECT_EQ(log.accepted[i], i + 1) << i;
  // A machine slow enough to outrun a reply wait sees a resend, never a gap.
  for (size_t i = 1; i < log.swathSeqs.size(); ++i)
    EXPECT_LE(log.swathSeqs[i] - log.swathSeqs[i - 1], 1u) << i;
  EXPECT_EQ(log.dataMessages, log.swathSeqs.size());  // every swath's data arrived whole
  EXPECT_GT(log.maxFragments, 1u);  // swaths longer than one data fragment
  // Every swath lies between the print start and the print end.
  size_t start = 0, end = 0, first = 0, last = 0;
  for (size_t i = 0; i < log.codes.size(); ++i) {
    if (log.codes[i] == NET_CMD_PRINT_START) start = i;
    if (log.codes[i] == NET_CMD_PRINT_END) end = i;
    if (log.codes[i] == NET_CMD_SWATH_CREATE) {
      if (first == 0) first = i;
      last = i;
    }
  }
  EXPECT_LT(start, first);
  EXPECT_LT(last, end);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  // The job end closed both handles and left the link threads stopped.
  EXPECT_EQ(fake_.OpenHandles(), 0u);
  EXPECT_EQ(gUsbSendHandle.load(), PLAT_USB_INVALID);
  EXPECT_EQ(pLink->TxEnded.load(), 1u);
  EXPECT_EQ(pLink->RxEnded.load(), 1u);
}

}  // namespace
