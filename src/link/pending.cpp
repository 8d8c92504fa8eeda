// Entry points of this subsystem that are still being built: each answers
// "nothing done" until its real body replaces it. Remove an entry when its
// real definition lands.
#include "link/link.h"

int32_t CreateConnection(NetLink* /*link*/) { return 0; }
int32_t ConnectTCPIP(NetLink* /*link*/, const char* /*host*/, const char* /*board*/) { return 0; }
int32_t CloseConnection(int32_t /*socket*/) { return 0; }
void CloseTcpSocket(int32_t /*socket*/) {}
void DrainSocket(int32_t /*socket*/) {}
int32_t ReConnect(NetLink* /*link*/) { return 0; }
int32_t Qz_ReConnectTCPIP(NetLink* /*link*/) { return 0; }
int32_t WaitLinkReady(NetLink* /*link*/) { return 0; }
int32_t SendNetPacket(int32_t /*socket*/, uint8_t* /*packet*/, int32_t /*length*/, int32_t /*flags*/) { return 0; }
int32_t SendNetData(int32_t /*socket*/, const uint8_t* /*data*/, int32_t /*length*/, int32_t /*flags*/) { return 0; }
int32_t CheckHostNetwork(NetLink* /*link*/) { return 0; }
uint32_t IpTextToInt(const char* /*text*/) { return 0; }
uint32_t GetLocalIpInt() { return 0; }
void UpdateIPAddr(const char* /*text*/) {}
void UpdateLocalIPAddr(const char* /*text*/) {}
uint32_t NibbleEncode(const uint8_t* /*input*/, uint8_t* /*output*/, uint32_t /*length*/) { return 0; }
uint32_t NibbleDecode(const uint8_t* /*code*/, uint8_t* /*output*/) { return 0; }
