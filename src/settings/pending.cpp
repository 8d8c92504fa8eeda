// Entry points of this subsystem that are still being built: each answers
// "nothing done" until its real body replaces it. Remove an entry when its
// real definition lands.
#include "settings/settings.h"

uint16_t CalcCheckSum(const uint8_t* /*buffer*/, uint32_t /*length*/, uint32_t /*seed*/) { return 0; }
int32_t ReadCheckFile(const char* /*path*/, uint8_t* /*buffer*/, uint32_t /*n*/) { return 0; }
int32_t WriteCheckFile(const char* /*path*/, uint8_t* /*buffer*/, uint32_t /*n*/) { return 0; }
uint8_t ReadDotSize() { return 0; }
void InitCfgMailbox() {}
int32_t ReadCfgIPAddr(uint32_t* /*host*/, uint32_t* /*board*/) { return 0; }
void SendCmd(uint32_t /*code*/) {}
int32_t GetCfgRequest(PrintCfgRecord* /*out*/, NetLink* /*link*/) { return 0; }
void SetIDLE() {}
void LoadHeadProfile(HeadProfile* /*record*/, uint8_t /*type*/) {}
