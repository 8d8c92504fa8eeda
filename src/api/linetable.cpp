// The line table: strip-ring rows of the pending raster lines in arrival
// order, through which pass splitting finds the source of every nozzle row.
#include <cstring>

#include "api/api_internal.h"

uint32_t gLineTable[LINE_TABLE_SIZE]{};
uint32_t gLineTableNum{};
uint32_t gLineInPtr{};
uint32_t gLineOutPtr{};

void InitLineTable(uint32_t n) {
  if (n > LINE_TABLE_SIZE) n = LINE_TABLE_SIZE;
  for (uint32_t i = 0; i < n; ++i) gLineTable[i] = i;
}

void AddLineTable(uint32_t row) {
  // A full table means the plan consumes no lines; dropping keeps the table
  // in bounds.
  if (gLineTableNum >= LINE_TABLE_SIZE) return;
  gLineTable[gLineTableNum++] = row;
}

void ShiftLineTable(uint32_t n) {
  if (gLineTableNum > n) {
    std::memmove(gLineTable, gLineTable + n, (gLineTableNum - n) * sizeof gLineTable[0]);
    gLineTableNum -= n;
  } else {
    gLineTableNum = 0;
  }
}

bool IsPassReady(uint32_t n) {
  if (gPassInfo.collet < n) return false;
  gPassInfo.collet = 0;
  return true;
}
