// Entry points of this subsystem that are still being built: each answers
// "nothing done" until its real body replaces it. Remove an entry when its
// real definition lands.
#include "swath/swath.h"

uint32_t* gFwdByteOffset[16]{};
FormatMsg FormatInfo{};
uint32_t* gRevByteOffset[16]{};
std::atomic<uint32_t> gOffsetTableDirty{0};
void InitFormatInfo(const JobProp* /*job*/, const UISetupPara* /*settings*/) {}
void SplitChannelMap(const uint8_t* /*map*/, uint8_t* /*c1*/, uint8_t* /*c2*/) {}
int32_t CheckChannelMap(const uint8_t* /*map*/) { return 0; }
uint8_t GetXdpiIndex(uint32_t /*xdpi*/) { return 0; }
uint32_t GetChanOffset(uint8_t /*ch*/, uint32_t /*xdpi*/, uint8_t /*dir*/, const UISetupPara* /*settings*/) { return 0; }
uint32_t GetMaxChanOffset(const JobProp* /*job*/, const UISetupPara* /*settings*/) { return 0; }
uint32_t CalcPrintSliceNum(const JobProp* /*job*/, const UISetupPara* /*settings*/) { return 0; }
uint32_t GetSliceBytes() { return 0; }
uint8_t GetChan1(uint8_t /*c*/) { return 0; }
uint8_t GetChan2(uint8_t /*c*/) { return 0; }
uint8_t GetPlaneChan1(uint8_t /*plane*/) { return 0; }
uint8_t GetPlaneChan2(uint8_t /*plane*/) { return 0; }
int16_t GetChanVertOffset(uint8_t /*ch*/, int16_t /*ydpi*/, const UISetupPara* /*settings*/) { return 0; }
int16_t GetColorVertOffset(uint8_t /*c*/, int16_t /*ydpi*/, const UISetupPara* /*settings*/) { return 0; }
void Lumo_DynUpdateXHori2Para(uint16_t /*value*/, UISetupPara* /*settings*/) {}
void Lumo_BuildByteOffsetTable(const JobProp* /*job*/, const UISetupPara* /*settings*/) {}
void Lumo_FormatProcess360(const uint8_t* /*b0*/, const uint8_t* /*b1*/, const uint8_t* /*b2*/, const uint8_t* /*b3*/, const uint8_t* /*b4*/, const uint8_t* /*b5*/, uint8_t* /*image*/, const FormatMsg* /*fmsg*/, uint32_t* /*start*/, uint32_t* /*end*/) {}

