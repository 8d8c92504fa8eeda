// Door of the board link: what job control calls to reach the board for a
// job. A job runs ResetLinkState, CreateConnection, StartLinkThreads, its
// job commands through Qz_ExcuseCommand, then StopLinkThreads and
// CloseConnection. The link's own files, its tests and the board-side tools
// share link/link_internal.h.
#pragma once

#include <cstdint>

#include "common/common.h"

extern char gLocalIPAddr[16];  // host address text "a.b.c.d" the next connection uses
extern char gBoardIPAddr[16];  // board address text "a.b.c.d" the next connection uses
// link -> slot, link flags and Tx machine as for a new job; the job's own flags stay job control's.
void ResetLinkState(NetLink* link);
// link -> 1 connected (TCP: host prepared and connected; USB: device open), 0 not.
int32_t CreateConnection(NetLink* link);
// link -> 1 both threads run, 0 a thread could not start (the Tx thread may run).
int32_t StartLinkThreads(NetLink* link);
// code 2, 8 or 0x12 (RIP's thread) -> 1 answered (or Tx machine quit), 0 ended or 88 s unanswered.
int32_t Qz_ExcuseCommand(uint8_t code, NetLink* link);
// link -> returns when both threads have ended (a stuck one is unblocked after 2.2 s and joined).
void StopLinkThreads(NetLink* link);
// socket = the connection to close (TCP) -> 1 for TCP; USB: 1 closed, 0 a transfer still ran.
int32_t CloseConnection(int32_t socket);
