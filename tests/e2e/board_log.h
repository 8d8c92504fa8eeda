// What the substitute board logged, read back as numbers: the command codes,
// the DEBUG sub-commands, the swath headers' sequence numbers and the swaths
// it accepted, each in arrival order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "link/link.h"

// line = one board log line, key -> the number after " key=", or 0xFFFFFFFF.
inline uint32_t BoardLogField(const std::string& line, const char* key) {
  size_t at = line.find(std::string(" ") + key + "=");
  if (at == std::string::npos) return 0xFFFFFFFFu;
  return uint32_t(std::stoul(line.substr(at + std::strlen(key) + 2), nullptr, 0));
}

inline std::vector<uint32_t> BoardCommandCodes(KvBoard* board) {
  std::vector<uint32_t> out;
  for (const auto& l : board->LogLines("cmd ")) out.push_back(BoardLogField(l, "code"));
  return out;
}

inline std::vector<uint32_t> BoardDebugSubs(KvBoard* board) {
  std::vector<uint32_t> out;
  for (const auto& l : board->LogLines("cmd "))
    if (BoardLogField(l, "code") == NET_CMD_DEBUG) out.push_back(BoardLogField(l, "word4"));
  return out;
}

// Sequence numbers of every swath header received, resends included.
inline std::vector<uint32_t> BoardSwathSeqs(KvBoard* board) {
  std::vector<uint32_t> out;
  for (const auto& l : board->LogLines("swath ")) out.push_back(BoardLogField(l, "seq"));
  return out;
}

// Sequence numbers of the swaths the board printed, once each.
inline std::vector<uint32_t> BoardAcceptedSeqs(KvBoard* board) {
  std::vector<uint32_t> out;
  for (const auto& s : board->Swaths()) out.push_back(s.header.seq);
  return out;
}
