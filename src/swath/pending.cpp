// Entry points of this subsystem that are still being built: each answers
// "nothing done" until its real body replaces it. Remove an entry when its
// real definition lands.
#include "swath/swath.h"

uint32_t SwNum{};
uint8_t GetSwathDir(uint32_t /*swnum*/, const UISetupPara* /*settings*/, uint8_t /*toggle*/) { return 0; }
uint32_t CalcFeed2880(const PassInfo* /*info*/) { return 0; }
uint16_t GetStepAlignPara(uint8_t /*passes*/, const UISetupPara* /*settings*/) { return 0; }
uint16_t GetCurStepAlignPara(const PassInfo* /*info*/, const UISetupPara* /*settings*/) { return 0; }
uint32_t CalcStep(const PassInfo* /*info*/, const UISetupPara* /*settings*/) { return 0; }
int32_t BuildSwath(const uint8_t* /*image*/, uint8_t /*dir*/, uint32_t /*start*/, uint32_t /*end*/, uint32_t /*slices*/, uint32_t /*step*/, uint8_t /*countflag*/, uint32_t /*a0*/, uint32_t /*a1*/, uint32_t /*a2*/, uint32_t /*a3*/) { return 0; }
uint32_t CalcPstart(uint32_t /*xdpi*/, uint32_t /*start*/, uint32_t /*end*/, uint32_t /*slices*/, uint8_t /*dir*/) { return 0; }
uint32_t CalcPend(uint32_t /*xdpi*/, uint32_t /*start*/, uint32_t /*end*/, uint32_t /*slices*/, uint8_t /*dir*/) { return 0; }
uint32_t GetDataStartSlice(uint32_t /*xdpi*/, uint32_t /*pstart*/, uint32_t /*slices*/, uint8_t /*dir*/) { return 0; }
uint32_t CalcSwathSlices(uint32_t /*xdpi*/, uint32_t /*pstart*/, uint32_t /*pend*/) { return 0; }
void AddEmptySwath(uint32_t /*step*/) {}
void RunEmptySwaths() {}
uint32_t GetNextHeadPos(uint8_t /*dir*/) { return 0; }
void Lumo_DynUpdateStepAlignPara(uint16_t /*value*/, UISetupPara* /*settings*/) {}
uint32_t GetSwathArea(uint32_t /*n*/) { return 0; }
uint16_t GetSwathLength(uint32_t /*n*/) { return 0; }
void ResetSwathBuild() {}
SwathSlot* GetHeldSwath() { return nullptr; }
void ReleaseHeldSwath() {}
SwathSlot gSwathQueue[3]{};
std::atomic<uint8_t> QHead{0};
std::atomic<uint8_t> QTail{0};
std::atomic<uint32_t> QSendEnable{0};
std::atomic<uint32_t> QFlush{0};
void InitSwathQueue() {}
int32_t HasEmptySwath() { return 0; }
SwathSlot* GetEmptySwath() { return nullptr; }
void SetSwathReady(SwathSlot* /*slot*/) {}
SwathSlot* GetReadySwath() { return nullptr; }
void FreeSwath(SwathSlot* /*slot*/) {}
void WaitAllSwathFinish(NetLink* /*link*/) {}
