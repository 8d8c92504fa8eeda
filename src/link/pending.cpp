// Entry points of this subsystem that are still being built: each answers
// "nothing done" until its real body replaces it. Remove an entry when its
// real definition lands.
#include "link/link.h"

int32_t StartLinkThreads(NetLink* /*link*/) { return 0; }
void StopLinkThreads(NetLink* /*link*/) {}
uint32_t Qz_TxThread(NetLink* /*link*/) { return 0; }
uint8_t TxStateMachine(NetLink* /*link*/) { return 0; }
int32_t Qz_TxSendCommand(NetLink* /*link*/) { return 0; }
int32_t Qz_TxSendSwath(NetLink* /*link*/) { return 0; }
void RunMailboxRequest(const PrintCfgRecord* /*record*/, NetLink* /*link*/) {}
uint32_t Qz_RxThread(NetLink* /*link*/) { return 0; }
int32_t Qz_SendNetCommand(NetCommand* /*packet*/, NetLink* /*link*/) { return 0; }
int32_t SendSwathPacket(NetLink* /*link*/, SwathSlot* /*slot*/) { return 0; }
int32_t Qz_ExcuseCommand(uint8_t /*code*/, NetLink* /*link*/) { return 0; }
