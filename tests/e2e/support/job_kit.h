// What the whole-job tests share against the substitute board: the rasters
// they feed through PrintALine, the wait for a DEBUG sub-command, the job
// commands the board saw, and a digest of the board's packets that shows any
// changed command or swath byte.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/board_log.h"
#include "printapi.h"
#include "testkit.h"

// Pins the clocks to one Saturday evening, so job ids and dates are the
// same in every run.
inline void KvPinJobClocks() {
  PlatTime local{2026, 12, 6, 19, 11, 50, 18, 0};
  PlatTime utc{2026, 12, 6, 19, 3, 50, 18, 0};
  PlatSetFixedTime(&local, &utc);
}

// Ends a whole-job test: the job closed, board (if any) stopped, the clocks
// and the network layer the machine's own again, no board port named.
inline void KvEndJobTest(KvBoard* board) {
  ClosePrint();
  if (board != nullptr) board->Stop();
  PlatSetFixedTime(nullptr, nullptr);
  PlatSetNet(nullptr);
  unsetenv("KVPRINT_BOARD_PORT");
}

// Fills *line with colour c of raster line y.
using KvRasterLine = void (*)(uint32_t y, uint32_t c, std::vector<uint8_t>* line);

// Ink in every byte, a different value on each line and colour.
inline void KvInkedLine(uint32_t y, uint32_t c, std::vector<uint8_t>* line) {
  for (uint32_t i = 0; i < line->size(); ++i) (*line)[i] = uint8_t((y * 7 + c * 3 + i) | 0x41);
}

// Stripes and blocks that leave blank stretches, ink at both edges and every
// dot size.
inline void KvStripedLine(uint32_t y, uint32_t c, std::vector<uint8_t>* line) {
  for (uint32_t i = 0; i < line->size(); ++i) {
    const uint32_t band = (i * 4 / uint32_t(line->size()) + c) & 3;
    const bool blank = ((y / 24 + c) % 5) == 4 || band == 3;
    (*line)[i] = blank ? 0 : uint8_t(((y * 5 + c * 11 + i * 3) & 0xFF) | 0x41);
  }
  if (y % 37 == 0) (*line)[0] = 0xC0;                 // a mark in the first pixel
  if (y % 41 == 0) (*line)[line->size() - 1] = 0x03;  // and in the last
}

// Feeds lines [from, to) of job's raster, every colour of a line in turn
// -> false at the first refused line.
inline bool KvFeedRaster(const JobProp& job, uint32_t from, uint32_t to, KvRasterLine pattern) {
  std::vector<uint8_t> line(job.BytesPerLine);
  for (uint32_t y = from; y < to; ++y)
    for (uint32_t c = 0; c < job.Colors; ++c) {
      pattern(y, c, &line);
      if (PrintALine(line.data(), uint32_t(line.size())) != int32_t(line.size())) return false;
    }
  return true;
}

// Polls (real time, up to 20 s) until the board has seen the DEBUG
// sub-command sub.
inline bool KvWaitForDebug(KvBoard* board, uint32_t sub) {
  for (int i = 0; i < 2000; ++i) {
    for (uint32_t s : BoardDebugSubs(board))
      if (s == sub) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The board's command codes without the DEBUG ones.
inline std::vector<uint32_t> BoardJobCommands(KvBoard* board) {
  std::vector<uint32_t> out;
  for (uint32_t c : BoardCommandCodes(board))
    if (c != NET_CMD_DEBUG) out.push_back(c);
  return out;
}

// FNV-1a, 64 bits: a digest of the swath data that shows any changed byte.
inline uint64_t KvFnv64(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

inline std::string KvHex(const uint8_t* p, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof(two), "%02x", p[i]);
    out += two;
  }
  return out;
}

// The board's view of a job: job commands (idle syncs left out, repeats of
// one packet in a row folded), then every accepted swath's header and data
// digest, a line each.
inline std::string BoardPacketDigest(KvBoard* board) {
  std::ostringstream out;
  std::string last;
  for (const std::string& l : board->LogLines("cmd ")) {
    if (BoardLogField(l, "code") == NET_CMD_DEBUG && BoardLogField(l, "word4") == NET_DEBUG_SYNCY)
      continue;
    std::string hex = l.substr(l.find("hex=") + 4);
    if (hex == last) continue;
    last = hex;
    out << "cmd " << hex << "\n";
  }
  for (const StoredSwath& s : board->Swaths())
    out << "swath " << KvHex(s.header.raw, 64) << " len=" << s.data.size() << " fnv=" << std::hex
        << KvFnv64(s.data) << std::dec << "\n";
  return out.str();
}

// -> "" when a and b hold the same lines, else which line differs first and
// how it reads in each (aName and bName label them, "(end)" where one ended).
inline std::string KvFirstDifferentLine(const std::string& a, const std::string& b,
                                        const char* aName, const char* bName) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int n = 1;; ++n) {
    const bool ha = bool(std::getline(sa, la)), hb = bool(std::getline(sb, lb));
    if (!ha && !hb) return "";
    if (!ha || !hb || la != lb)
      return "line " + std::to_string(n) + " differs\n  " + aName + (ha ? la : "(end)") + "\n  " +
             bName + (hb ? lb : "(end)");
  }
}
