// Streams a job's swaths through the link threads to the in-process
// substitute board over loopback, beside a plain TCP transfer and a memcpy
// of the same bytes in the same run. The link's fixed sleeps (500 ms before
// each command, 100 ms after a short swath, the 50 ms answer polls) are
// shrunk by the platform clock so the data phase is what is timed; what they
// would cost a real job is reported apart, in the counters. Each benchmark
// also gives its distance from a cold copy and a cold read of the 16 MB it
// moves per iteration (x_copy_cold, x_read_cold; cold.h).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cold.h"
#include "swath/swath.h"
#include "swath/swath_internal.h"
#include "testkit.h"

namespace {

constexpr uint32_t kSwathBytes = 1024 * 1024;  // well above the short-swath size
constexpr uint32_t kSwaths = 16;
constexpr uint32_t kFastClock = 1000;          // 50 ms poll = 50 us

constexpr double kCommandSleepMs = 500;
constexpr double kAnswerPollMs = 50;
constexpr double kShortSwathMs = 100;

struct LinkRig {
  KvPrnlogDir prnlog{"kvprint-bench"};
  PlatNetFake net;
  std::unique_ptr<KvBoard> board;
  std::vector<uint8_t> buf[3];
  bool ok = false;

  LinkRig() {
    PlatSetTimeScale(kFastClock);
    if (prnlog.dir().empty()) return;
    BoardOptions options;
    options.port = 0;
    options.keepSwaths = false;
    board = std::make_unique<KvBoard>(options);
    std::string error;
    if (!board->Start(&error)) return;
    KvUseBoardPort(board->Port());
    KvLoopbackHost(&net);
    KvResetLink(pLink);
    for (int i = 0; i < 3; ++i) {
      buf[i].assign(kSwathBytes, uint8_t(0x30 + i));
      gSwathQueue[i].ownbuf = nullptr;
    }
    ResetTxQueue();
    InitSwathQueue();
    ResetLinkFlags(pLink);
    gTxState = TX_NORMAL_STATUS;
    if (CreateConnection(pLink) != 1 || StartLinkThreads(pLink) != 1) return;
    ok = Qz_ExcuseCommand(NET_CMD_JOB_CREATE, pLink) == 1 &&
         Qz_ExcuseCommand(NET_CMD_PRINT_START, pLink) == 1;
  }
  ~LinkRig() {
    StopLinkThreads(pLink);
    int32_t fd = pLink->socket.exchange(-1);
    if (fd >= 0) close(fd);
    if (board) board->Stop();
    PlatSetNet(nullptr);
    PlatSetTimeScale(1);
  }

  // Queues n swaths as swath building does; returns when all are answered.
  bool Stream(uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
      while (!HasEmptySwath()) {
        if (pLink->PrintEndFlag == 1) return false;
        PlatSleepMs(1);
      }
      SwathSlot* slot = GetEmptySwath();
      slot->data = buf[slot - gSwathQueue].data();
      slot->Len = kSwathBytes;
      slot->STEP = 100;
      SetSwathReady(slot);
    }
    QFlush = 1;
    while (QHead.load() != QTail.load()) {
      if (pLink->PrintEndFlag == 1) return false;
      PlatSleepMs(1);
    }
    return true;
  }
};

void BM_LinkSwathStream(benchmark::State& state) {
  LinkRig rig;
  if (!rig.ok) {
    state.SkipWithError("substitute board not reachable");
    return;
  }
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    if (!rig.Stream(kSwaths)) {
      state.SkipWithError("link ended");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSwaths * kSwathBytes);
  kvbench::ReportCold(state, size_t(kSwaths) * kSwathBytes, timer.PerIteration(state));
  // What a real job's fixed waits add, at real time: the job's three
  // commands, and at most one 50 ms answer poll per swath (these swaths are
  // all long, so none pays the short-swath 100 ms).
  state.counters["fixed_cmd_sleep_ms_per_job"] = 3 * kCommandSleepMs;
  state.counters["answer_poll_ms_per_swath_max"] = kAnswerPollMs;
  state.counters["short_swath_sleep_ms"] = kShortSwathMs;
}
BENCHMARK(BM_LinkSwathStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes over a plain loopback TCP connection, one short answer per
// swath as the board gives.
void BM_PlainTcpStream(benchmark::State& state) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no loopback socket");
    close(listener);
    return;
  }
  std::thread server([listener] {
    int fd = accept(listener, nullptr, nullptr);
    std::vector<uint8_t> in(kSwathBytes + 64);
    for (;;) {
      size_t want = 64 + kSwathBytes, got = 0;
      while (got < want) {
        ssize_t n = recv(fd, in.data() + got, want - got, 0);
        if (n <= 0) {
          close(fd);
          return;
        }
        got += size_t(n);
      }
      uint8_t reply[18] = {NET_CMD_SWATH_CREATE};
      send(fd, reply, sizeof reply, MSG_NOSIGNAL);
    }
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::vector<uint8_t> data(kSwathBytes, 0x5A);
  uint8_t header[64] = {NET_CMD_SWATH_CREATE};
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    for (uint32_t k = 0; k < kSwaths; ++k) {
      send(fd, header, sizeof header, MSG_NOSIGNAL);
      for (size_t off = 0; off < data.size();) {
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
      }
      uint8_t reply[18];
      for (size_t got = 0; got < sizeof reply;) {
        ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) break;
        got += size_t(n);
      }
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSwaths * kSwathBytes);
  kvbench::ReportCold(state, size_t(kSwaths) * kSwathBytes, timer.PerIteration(state));
  shutdown(fd, SHUT_RDWR);
  close(fd);
  server.join();
  close(listener);
}
BENCHMARK(BM_PlainTcpStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpySameBytes(benchmark::State& state) {
  std::vector<uint8_t> from(kSwathBytes, 0x5A), to(kSwathBytes);
  kvbench::LoopTimer timer;
  for (auto _ : state) {
    for (uint32_t k = 0; k < kSwaths; ++k) std::memcpy(to.data(), from.data(), kSwathBytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSwaths * kSwathBytes);
  kvbench::ReportCold(state, size_t(kSwaths) * kSwathBytes, timer.PerIteration(state));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
