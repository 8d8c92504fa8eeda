// Door of the settings and state files: the seeded checksum, the dot-size
// file, the printer-state file shared with the control program, and the
// built-in head profiles.
#pragma once

#include <cstdint>

#include "common/records.h"

struct PrintCfgRecord;  // 288-byte printer-state record
struct HeadProfile;     // 78-byte built-in head profile

// ---- Checksum and sum-guarded files ----
uint16_t CalcCheckSum(const uint8_t* buffer, uint32_t length, uint32_t seed);
int32_t ReadCheckFile(const char* path, uint8_t* buffer, uint32_t n);   // 1 valid, 0 not
int32_t WriteCheckFile(const char* path, uint8_t* buffer, uint32_t n);  // 1 / 0
uint8_t ReadDotSize();  // dot size for 1-bit input: 1..3 from the dot-size file, else 3

// ---- Printer-state file (driver side) ----
void InitCfgMailbox();
int32_t ReadCfgIPAddr(uint32_t* host, uint32_t* board);  // outputs always receive an address
void SendCmd(uint32_t code);                             // 2, 9 or 22
int32_t GetCfgRequest(PrintCfgRecord* out, NetLink* link);  // 1 new request for this job
void SetIDLE();

// ---- Head profiles ----
void LoadHeadProfile(HeadProfile* record, uint8_t type);
