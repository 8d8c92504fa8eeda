// The control board's side of the wire formats: decode a command packet and
// a swath header, build each reply (status, print status, swath-create state,
// and the job-create reply in the older and the newer settings layout), and
// read a readable settings description. Used by the substitute board and by
// tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"

// Reply lengths: code 1 and 9 replies carry 16 bytes and their sum, job
// create 426 and its sum, every other code 12 and its sum.
constexpr uint32_t BOARD_REPLY_SHORT = 14;
constexpr uint32_t BOARD_REPLY_STATUS = 18;
constexpr uint32_t BOARD_REPLY_JOB = 428;
constexpr uint32_t BOARD_REPLY_MAX = BOARD_REPLY_JOB;
// The largest swath the library sends: every slice of the widest swath.
constexpr uint32_t BOARD_MAX_SWATH_BYTES = MAX_SLICE_NUMBER * SLICE_BYTES;

constexpr uint8_t BOARD_STATUS_OK = 0;
constexpr uint8_t BOARD_STATUS_FAIL = 1;
constexpr uint8_t BOARD_STATUS_WIDTH = 6;    // print width exceeded (swath)
constexpr uint8_t BOARD_STATUS_CANCEL = 8;   // board cancelled (swath) / job hangs (create)
// Swath-create states the board reports.
constexpr uint16_t BOARD_SWATH_OK = 1;
constexpr uint16_t BOARD_SWATH_SN_ERROR = 3;
constexpr uint16_t BOARD_SWATH_SN_REPEAT = 4;
constexpr uint16_t BOARD_PRINT_CANCELLED = 1;
constexpr uint16_t BOARD_PRINT_PAUSED = 2;

// One 64-byte command packet as the board reads it.
struct BoardCommand {
  uint8_t code;        // byte 0
  uint8_t mark;        // byte 1 as received (0x58 from the library)
  uint16_t word4;      // job id of a job command; sub-command of a DEBUG command
  uint16_t jobId;      // job commands: word4; DEBUG: the u16 at 6
  uint8_t b6;          // 3 in job commands
  uint8_t d4c;         // byte 7
  uint16_t seqA;       // u16 at 8
  uint16_t resPass;    // u16 at 12: x res | y res << 4 | passes << 8
  uint16_t vsd;        // u16 at 14
  uint32_t date;       // u32 at 16 (print start)
  uint32_t feed;       // u32 at 20 (print start: 35860)
  uint8_t b30;         // 0x66 create, 0x68 start, 0x65 end
  uint8_t colors;      // byte 31 (print start)
  uint16_t stepAlign;  // u16 at 36 (print start)
  uint8_t raw[64];
};
// bytes (64) -> out.
void DecodeBoardCommand(const uint8_t* bytes, BoardCommand* out);

// One 64-byte swath header as the board reads it.
struct BoardSwathHeader {
  uint8_t code;          // 9
  uint8_t mark;          // byte 1 as received
  uint32_t len;          // data bytes that follow
  uint32_t area;
  uint32_t length;
  uint8_t version;       // byte 28
  uint8_t mode;          // byte 29
  uint8_t dir;           // byte 30: 1 right to left
  uint8_t b31;
  uint32_t step;         // feed step
  uint16_t speed;        // spd x 600
  uint16_t pstart;
  uint16_t pend;
  uint8_t b42;           // hold code << 1 | 1 for left to right
  uint8_t b43;           // hold mask / hold position high byte
  uint16_t nextHeadPos;
  uint16_t delay;
  uint16_t shiftdot;
  uint32_t seq;          // swath sequence number
  uint32_t hold56;
  uint8_t raw[64];
};
// bytes (64) -> out.
void DecodeSwathHeader(const uint8_t* bytes, BoardSwathHeader* out);

// What the board reports about itself in its job-create reply.
struct BoardSettings {
  uint8_t layout = 1;          // 0 older, 1 newer
  uint16_t version = 670;      // 14 bits on the wire
  uint8_t dir = UI_Value_BIDIR;
  uint8_t speed = UI_Value_HIGH_SPEED;
  uint8_t resolution = 1;
  uint8_t language = 2;
  uint8_t colorLayer = 0;
  uint16_t step = 4800;                       // older layout's one step value
  uint16_t vert[8] = {4800, 4800, 4800, 4800, 4800, 4800, 4800, 4800};  // vertch0..7
  uint16_t hori1[8] = {0, 53, 180, 0, 0, 0, 0, 0};  // one-way alignment ch0..7
  uint16_t hori2[8] = {22, 22, 22, 22, 22, 22, 22, 22};  // bidirectional ch0..7
  uint8_t chantable[8] = {1, 0, 0, 0, 0, 0, 0, 0};  // [0] soften mode bits, [2..5] channel map
  uint8_t d4c = 0;
  uint8_t colors = 0;
  uint8_t headnum = 0;
  uint8_t rev[4] = {0, 0, 0, 0};              // rev[2] is the board revision b1Rev2
  int8_t vertoffset[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  bool headGiven = false;                     // false: head blocks derived from hori1/hori2
  HeadBlock head[8] = {};
  uint16_t flags = 0;
  uint16_t mainVersion = 1;
  uint16_t mainCode = 0;
  uint16_t carCode = 0;
  uint16_t fpgaVersion = 1;
};

// text = "key=value" items separated by blanks or ';' -> settings changed;
// false with *error set on an unknown key or a bad value. Keys: layout
// (old|new), version, dir, speed, soften (0..3), chanmap (eight letters
// K C M Y or '-' for head channels 0..7, or "none"), step (older step; also
// every vert unless vert is given), vert, hori1, hori2, vertoffset (eight
// comma-separated numbers), d4c, colors, headnum, rev2, resolution,
// language, colorlayer, mainversion, fpgaversion.
bool ParseBoardSettings(const std::string& text, BoardSettings* settings, std::string* error);
// The description keys and what they mean, for --help.
const char* BoardSettingsHelp();

// Replies: out must hold BOARD_REPLY_MAX bytes; each returns its length.
// code, status -> a reply to any command but 1, 2 and 9.
uint32_t BuildStatusReply(uint8_t code, uint8_t status, uint8_t* out);
// code 1 answer: status, print status.
uint32_t BuildPrintStatusReply(uint8_t code, uint8_t status, uint16_t printStatus, uint8_t* out);
// code 9 answer: status, print status, swath-create state (BOARD_SWATH_*).
uint32_t BuildSwathReply(uint8_t status, uint16_t printStatus, uint16_t swathState, uint8_t* out);
// code 2 answer in settings' layout with status.
uint32_t BuildJobCreateReply(const BoardSettings& settings, uint8_t status, uint8_t* out);

// A swath as the board received it, kept for the print preview.
struct StoredSwath {
  BoardSwathHeader header;
  std::vector<uint8_t> data;
};
// Swath store file: records of the 64 header bytes followed by len data bytes.
// path, swath -> appended (false: not written).
bool AppendSwathStore(const std::string& path, const StoredSwath& swath);
// path -> out: every record in order (false: unreadable or a cut-off record).
bool ReadSwathStore(const std::string& path, std::vector<StoredSwath>* out);
