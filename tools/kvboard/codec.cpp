// Board-side wire formats: what the board reads and what it answers.
#include "codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "settings/settings.h"

// Translates between packet bytes and the structs the board works with. The decoders pick
// little-endian fields out of 64-byte packets; the reply builders zero a fixed-length buffer, fill
// it at fixed offsets and write the checksum last. ParseBoardSettings changes a BoardSettings from
// text, and BuildJobCreateReply lays that struct out on the wire. The swath store writes the raw
// header and its data back to back, and reading decodes each header again to learn where the next
// record starts. No state is kept between calls.
void DecodeBoardCommand(const uint8_t* b, BoardCommand* out) {
  *out = BoardCommand{};
  std::memcpy(out->raw, b, 64);
  out->code = b[0];
  out->mark = b[1];
  out->word4 = GetLE16(b + 4);
  // In a DEBUG packet bytes 4 and 5 hold the sub-command, so the job id moves to bytes 6 and 7.
  // These are also read as b6 and d4c: for DEBUG, 0x34 0x12 gives jobId 0x1234, b6 0x34 and d4c
  // 0x12.
  out->jobId = out->code == NET_CMD_DEBUG ? GetLE16(b + 6) : out->word4;
  out->b6 = b[6];
  out->d4c = b[7];
  out->seqA = GetLE16(b + 8);
  out->resPass = GetLE16(b + 12);
  out->vsd = GetLE16(b + 14);
  out->date = GetLE32(b + 16);
  out->feed = GetLE32(b + 20);
  out->b30 = b[30];
  out->colors = b[31];
  out->stepAlign = GetLE16(b + 36);
}

void DecodeSwathHeader(const uint8_t* b, BoardSwathHeader* out) {
  *out = BoardSwathHeader{};
  // AppendSwathStore writes these bytes, not the decoded fields, so a field changed after decoding
  // does not reach the store file.
  std::memcpy(out->raw, b, 64);
  out->code = b[0];
  out->mark = b[1];
  out->len = GetLE32(b + 4);
  out->area = GetLE32(b + 8);
  out->length = GetLE32(b + 12);
  out->version = b[28];
  out->mode = b[29];
  out->dir = b[30];
  out->b31 = b[31];
  out->step = GetLE32(b + 32);
  out->speed = GetLE16(b + 36);
  out->pstart = GetLE16(b + 38);
  out->pend = GetLE16(b + 40);
  out->b42 = b[42];
  out->b43 = b[43];
  out->nextHeadPos = GetLE16(b + 44);
  out->delay = GetLE16(b + 46);
  out->shiftdot = GetLE16(b + 48);
  out->seq = GetLE32(b + 52);
  out->hold56 = GetLE32(b + 56);
}

namespace {

// Each reply ends with the board's seeded sum over its body.
uint32_t Seal(uint8_t code, uint8_t* out, uint32_t body) {
  // The sum covers bytes 0 to body - 1 with the code as seed, so each field must be in place
  // before this. A body of 12 puts the sum at 12 and 13 and gives length 14.
  PutLE16(out + body, CalcCheckSum(out, body, code));
  return body + 2;
}

// ---- settings description ----

bool ParseNumber(const std::string& text, long min, long max, long* out) {
  // strtol turns an empty string into 0 with end on the terminator, which the test below would
  // accept as a number.
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 also takes hex and octal: 0x10 is 16 and 010 is 8.
  long v = std::strtol(text.c_str(), &end, 0);
  if (*end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Takes exactly eight numbers. They are collected in a local array first, so a bad or short list
// leaves out as it was.
template <class T>
bool ParseList(const std::string& text, long min, long max, T (&out)[8]) {
  std::stringstream in(text);
  std::string item;
  T values[8];
  int n = 0;
  while (std::getline(in, item, ',')) {
    long v = 0;
    // The count is tested before the item is parsed, so a ninth item fails instead of being
    // written past the array.
    if (n == 8 || !ParseNumber(item, min, max, &v)) return false;
    values[n++] = static_cast<T>(v);
  }
  if (n != 8) return false;
  for (int i = 0; i < 8; ++i) out[i] = values[i];
  return true;
}

// Eight letters for head channels 0..7 -> the four map bytes: code j (byte
// j / 2, low nibble for even j) names the colour of channel 7 - j.
bool ParseChannelMap(const std::string& text, uint8_t map[4]) {
  if (text == "none") {
    std::memset(map, 0, 4);
    return true;
  }
  if (text.size() != 8) return false;
  uint8_t bytes[4] = {0, 0, 0, 0};
  for (int ch = 0; ch < 8; ++ch) {
    uint8_t code = 0;
    switch (text[ch]) {
      case 'K': case 'k': code = 1; break;
      case 'C': case 'c': code = 2; break;
      case 'M': case 'm': code = 3; break;
      case 'Y': case 'y': code = 4; break;
      case '-': code = 0; break;
      default: return false;
    }
    int j = 7 - ch;
    // KCMY---- traced: K (1) is channel 0, so j = 7 and byte 3 gets 0x10; C (2) at j = 6 makes it
    // 0x12; M (3) and Y (4) make byte 2 0x34. The map is 00 00 34 12.
    bytes[j / 2] |= static_cast<uint8_t>(j % 2 == 0 ? code : code << 4);
  }
  std::memcpy(map, bytes, 4);
  return true;
}

// Scales the two one-way values, taken as given at 600 dpi, to each resolution; the bidirectional
// values are the same in all eight blocks. Multiplying before dividing keeps precision, and the
// fraction is dropped: 53 at 225 dpi is 11925 / 600 = 19.
void DeriveHeadBlocks(const BoardSettings& s, HeadBlock head[8]) {
  static const uint32_t kDpi[8] = {225, 300, 450, 600, 900, 1200, 1800, 2400};
  for (int k = 0; k < 8; ++k) {
    head[k].ingroup = static_cast<uint8_t>(s.hori1[1] * kDpi[k] / 600);
    head[k].outgroup = static_cast<uint8_t>(s.hori1[2] * kDpi[k] / 600);
    head[k].hori2vsd1 = static_cast<uint8_t>(s.hori2[0]);
    head[k].hori2vsd2 = static_cast<uint8_t>(s.hori2[3]);
    head[k].vsd3 = static_cast<uint8_t>(s.hori2[1]);
    head[k].vsd4 = static_cast<uint8_t>(s.hori2[1]);
  }
}

}  // namespace

const char* BoardSettingsHelp() {
  return "  layout=old|new        older or newer parameter layout (new)\n"
         "  version=N             board version, 0..16383 (670)\n"
         "  dir=N                 direction mode, 11 = bidirectional (11)\n"
         "  speed=N               print speed byte, 7 high, other low (7)\n"
         "  soften=0..3           soften mode bits of the channel table (1)\n"
         "  chanmap=LLLLLLLL      colour of head channels 0..7 (K C M Y, - none), or none\n"
         "  step=N                step value; also every vert value unless vert is given (4800)\n"
         "  vert=a,b,..           the eight step calibration values vertch0..7\n"
         "  hori1=a,b,..          the eight one-way alignments (0,53,180,0,0,0,0,0)\n"
         "  hori2=a,b,..          the eight bidirectional alignments (22 each)\n"
         "  vertoffset=a,b,..     the eight vertical offsets, -128..127\n"
         "  d4c=N colors=N headnum=N rev2=N resolution=N language=N colorlayer=N\n"
         "  mainversion=N fpgaversion=N\n";
}

// Items apply from left to right on top of what the struct already holds, so a later item wins and
// empty text changes nothing. On failure the items before the bad one stay applied.
bool ParseBoardSettings(const std::string& text, BoardSettings* s, std::string* error) {
  std::string spaced = text;
  for (char& c : spaced)
    if (c == ';') c = ' ';
  std::stringstream in(spaced);
  std::string item;
  bool vertGiven = false;
  while (in >> item) {
    size_t eq = item.find('=');
    std::string key = eq == std::string::npos ? item : item.substr(0, eq);
    // A key without '=' gets an empty value, which each known key refuses, so it ends as a bad
    // value.
    std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    long v = 0;
    bool ok = true;
    auto byte = [&](uint8_t* field) {
      ok = ParseNumber(value, 0, 255, &v);
      if (ok) *field = static_cast<uint8_t>(v);
    };
    auto word = [&](uint16_t* field, long max) {
      ok = ParseNumber(value, 0, max, &v);
      if (ok) *field = static_cast<uint16_t>(v);
    };
    if (key == "layout") {
      ok = value == "old" || value == "new";
      s->layout = value == "new" ? 1 : 0;
    } else if (key == "version") {
      word(&s->version, 0x3FFF);
    } else if (key == "dir") {
      byte(&s->dir);
    } else if (key == "speed") {
      byte(&s->speed);
    } else if (key == "soften") {
      ok = ParseNumber(value, 0, 3, &v);
      // Only the low two bits are replaced: a table byte of 5 with soften=2 becomes 4 | 2 = 6.
      if (ok) s->chantable[0] = static_cast<uint8_t>((s->chantable[0] & ~3u) | v);
    } else if (key == "chanmap") {
      ok = ParseChannelMap(value, s->chantable + 2);
    } else if (key == "step") {
      word(&s->step, 0xFFFF);
      // Once a vert list has been read, step leaves it alone, so the two keys give the same result
      // in either order.
      if (ok && !vertGiven)
        for (auto& x : s->vert) x = s->step;
    } else if (key == "vert") {
      ok = ParseList(value, 0, 0xFFFF, s->vert);
      vertGiven = ok;
    } else if (key == "hori1") {
      ok = ParseList(value, 0, 0xFFFF, s->hori1);
    } else if (key == "hori2") {
      ok = ParseList(value, 0, 0xFFFF, s->hori2);
    } else if (key == "vertoffset") {
      ok = ParseList(value, -128, 127, s->vertoffset);
    } else if (key == "d4c") {
      byte(&s->d4c);
    } else if (key == "colors") {
      byte(&s->colors);
    } else if (key == "headnum") {
      byte(&s->headnum);
    } else if (key == "rev2") {
      byte(&s->rev[2]);
    } else if (key == "resolution") {
      byte(&s->resolution);
    } else if (key == "language") {
      byte(&s->language);
    } else if (key == "colorlayer") {
      byte(&s->colorLayer);
    } else if (key == "mainversion") {
      word(&s->mainVersion, 0xFFFF);
    } else if (key == "fpgaversion") {
      word(&s->fpgaVersion, 0xFFFF);
    } else {
      if (error != nullptr) *error = "unknown settings key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      if (error != nullptr) *error = "bad value in \"" + item + "\"";
      return false;
    }
  }
  return true;
}

uint32_t BuildStatusReply(uint8_t code, uint8_t status, uint8_t* out) {
  std::memset(out, 0, BOARD_REPLY_SHORT);
  out[0] = code;
  out[2] = status;
  return Seal(code, out, BOARD_REPLY_SHORT - 2);
}

uint32_t BuildPrintStatusReply(uint8_t code, uint8_t status, uint16_t printStatus, uint8_t* out) {
  std::memset(out, 0, BOARD_REPLY_STATUS);
  out[0] = code;
  out[2] = status;
  PutLE16(out + 4, printStatus);
  return Seal(code, out, BOARD_REPLY_STATUS - 2);
}

uint32_t BuildSwathReply(uint8_t status, uint16_t printStatus, uint16_t swathState, uint8_t* out) {
  BuildPrintStatusReply(NET_CMD_SWATH_CREATE, status, printStatus, out);
  PutLE16(out + 6, swathState);
  // The state changes the body that was already summed, so the reply is sealed again, over the old
  // sum.
  return Seal(NET_CMD_SWATH_CREATE, out, BOARD_REPLY_STATUS - 2);
}

uint32_t BuildJobCreateReply(const BoardSettings& s, uint8_t status, uint8_t* r) {
  std::memset(r, 0, BOARD_REPLY_JOB);
  r[0] = NET_CMD_JOB_CREATE;
  r[1] = s.layout != 0 ? 1 : 0;  // layout word (byte 3 << 8 | byte 1): 0 older
  r[2] = status;
  // Older layout first; the newer fields follow and win where they share bytes.
  r[7] = s.dir;
  r[13] = s.speed;
  r[17] = s.resolution;
  PutLE16(r + 26, s.hori1[1]);
  PutLE16(r + 28, s.hori1[2]);
  PutLE16(r + 34, s.hori2[1]);
  // The newer layout's tables below do not touch byte 50, so this is also where that layout gets
  // its value.
  PutLE16(r + 50, s.layout != 0 ? s.vert[0] : s.step);
  r[73] = s.language;
  PutLE16(r + 80, s.mainVersion);
  PutLE16(r + 82, s.mainCode);
  r[84] = static_cast<uint8_t>(s.version);
  // The version is split into a low byte and six high bits: 670 is 0x29E, sent as 0x9E and 0x02.
  r[85] = static_cast<uint8_t>((s.version >> 8) & 0x3F);
  PutLE16(r + 88, s.carCode);
  PutLE16(r + 90, s.fpgaVersion);
  r[169] = s.colorLayer;
  // The older reply has the same length; the offsets used only by the newer layout stay zero.
  if (s.layout == 0) return Seal(NET_CMD_JOB_CREATE, r, BOARD_REPLY_JOB - 2);

  static const uint8_t kVert[8] = {66, 40, 36, 123, 130, 132, 134, 48};
  static const uint8_t kHori1[8] = {16, 18, 20, 22, 24, 30, 32, 42};
  static const uint8_t kHori2[8] = {46, 52, 54, 56, 60, 64, 68, 70};
  for (int i = 0; i < 8; ++i) {
    PutLE16(r + kVert[i], s.vert[i]);
    // hori1[0] goes to bytes 16 and 17 and so replaces the resolution written at 17. That is why
    // this loop must follow the older fields.
    PutLE16(r + kHori1[i], s.hori1[i]);
    PutLE16(r + kHori2[i], s.hori2[i]);
  }
  std::memcpy(r + 106, s.chantable, 8);
  r[114] = s.d4c;
  r[115] = s.colors;
  r[120] = s.headnum;
  std::memcpy(r + 156, s.rev, 4);
  std::memcpy(r + 160, s.vertoffset, 8);
  HeadBlock head[8];
  if (s.headGiven) {
    std::memcpy(head, s.head, sizeof(head));
  } else {
    DeriveHeadBlocks(s, head);
  }
  // The flags start at 234, so the eight blocks have 48 bytes, six each.
  std::memcpy(r + 186, head, sizeof(head));
  PutLE16(r + 234, s.flags);
  return Seal(NET_CMD_JOB_CREATE, r, BOARD_REPLY_JOB - 2);
}

bool AppendSwathStore(const std::string& path, const StoredSwath& swath) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(swath.header.raw), 64);
  // The reader takes header.len bytes here, so data must hold exactly that many or the later
  // records are read from the wrong place.
  out.write(reinterpret_cast<const char*>(swath.data.data()),
            static_cast<std::streamsize>(swath.data.size()));
  return static_cast<bool>(out);
}

bool ReadSwathStore(const std::string& path, std::vector<StoredSwath>* out) {
  out->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (;;) {
    uint8_t raw[64];
    in.read(reinterpret_cast<char*>(raw), 64);
    // No bytes at a record boundary is the normal end, so an empty file gives true and no records.
    // One to 63 bytes is a cut-off header.
    if (in.gcount() == 0) return true;
    if (in.gcount() != 64) return false;
    StoredSwath swath;
    DecodeSwathHeader(raw, &swath.header);
    // Checked before the resize, so a damaged length cannot ask for up to 4 GB.
    if (swath.header.len > BOARD_MAX_SWATH_BYTES) return false;
    swath.data.resize(swath.header.len);
    in.read(reinterpret_cast<char*>(swath.data.data()),
            static_cast<std::streamsize>(swath.header.len));
    if (static_cast<uint32_t>(in.gcount()) != swath.header.len) return false;
    out->push_back(std::move(swath));
  }
}
