// Entry points of this subsystem that are still being built: each answers
// "nothing done" until its real body replaces it. Remove an entry when its
// real definition lands.
#include "pass/pass.h"

const uint8_t* SoftenRampIn{};
const uint8_t* SoftenRampOut{};
uint16_t SoftenWidth{};
uint16_t softlines{};
uint8_t GetSoftenMode(const UISetupPara* /*settings*/) { return 0; }
uint16_t GetSoftenLines(uint32_t /*n*/, uint8_t /*mode*/) { return 0; }
uint16_t GetSoftenLinesHighSpeed(uint32_t /*n*/, uint8_t /*mode*/) { return 0; }
uint16_t GetSoftenLinesHighRes(uint32_t /*n*/, uint8_t /*mode*/) { return 0; }
uint16_t Lumo_GetSoftenDots(const JobProp* /*job*/, const UISetupPara* /*settings*/) { return 0; }
void BuildSoftenTable360(uint8_t* /*buf*/, PassInfo* /*info*/) {}
uint16_t maxfidwid{};
uint8_t SeamMaskIn[512 * 12]{};
uint8_t SeamMaskOut[512 * 12]{};
const uint8_t* PairMaskA{};
const uint8_t* PairMaskB{};
void BuildSeamTable() {}
void BuildRowToColTable(const uint8_t* /*src*/, uint8_t* /*dst*/, uint16_t /*rows*/, uint16_t /*width*/, uint8_t /*pad*/) {}
void CheckRowToColTable(const uint8_t* /*in*/, const uint8_t* /*out*/, uint32_t /*pixwid*/, uint32_t /*rows*/) {}
void BuildHighLinePass() {}
void RebuildAll2in1PassTable() {}
