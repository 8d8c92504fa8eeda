// The built-in head profiles: channel layout, alignment defaults and their
// tolerances for each head configuration.
#include <cstring>

#include "settings/settings_internal.h"

HeadProfile gHeadProfile{};
// The record GetAlignWindow works from, null until a profile is loaded. It points at the caller's
// own record, which must therefore outlive its use here.
HeadProfile* gCurProfile = nullptr;

namespace {

// Each profile sits in an 80-byte slot; the slot's last two bytes are not
// part of the profile.
struct HeadProfileSlot {
  HeadProfile profile;
  uint8_t pad[2];
};
// Stops the build when a change to HeadProfile alters the slot size.
static_assert(sizeof(HeadProfileSlot) == 80);

constexpr uint16_t kStepDef = 4000;
constexpr uint16_t kHoriTol = 256;
constexpr uint16_t kHori2Tol = 48;
constexpr uint16_t kVertTol = 256;
constexpr uint16_t kStepTol = 800;

// hori1 defaults by channel 0..7 -> the field order 1, 4, 2, 5, 3, 6, 0, 7.
constexpr void PutHori(uint16_t out[8], const uint16_t ch[8]) {
  // Entry i takes channel order[i], so out[0] is channel 1 and channel 0 lands in out[6].
  // kHoriEntry in GetAlignWindow is the inverse of this list; change the two together.
  const uint8_t order[8] = {1, 4, 2, 5, 3, 6, 0, 7};
  for (int i = 0; i < 8; ++i) out[i] = ch[order[i]];
}

// vertch0..vertch7 -> the field order 4, 5, 1, 2, 3, 0, 6, 7.
constexpr void PutVert(uint16_t out[8], const uint16_t ch[8]) {
  // Paired in the same way with kVertEntry in GetAlignWindow: channel 0 lands in out[5], where
  // that table looks for it.
  const uint8_t order[8] = {4, 5, 1, 2, 3, 0, 6, 7};
  for (int i = 0; i < 8; ++i) out[i] = ch[order[i]];
}

// A profile written in plain channel order; MakeProfile rearranges it into the record's field
// order and adds the shared step default and tolerances.
struct ProfileSpec {
  uint8_t chanCount;
  uint8_t color[8];
  uint16_t hori[8];   // by channel
  uint8_t hori2Chans; // channels 0..n-1 default to 48
  uint16_t vert[8];   // vertch0..vertch7
};

constexpr HeadProfile MakeProfile(uint8_t type, const ProfileSpec& s) {
  HeadProfile p{};
  p.pid = uint16_t(HEAD_PROFILE_PID_BASE + type);
  p.metype = type;
  p.ChanCount = s.chanCount;
  for (int i = 0; i < 8; ++i) p.ChanColor[i] = s.color[i];
  PutHori(p.HoriDef, s.hori);
  // Channels from hori2Chans upward keep a default of 0.
  uint16_t hori2[8] = {};
  for (int c = 0; c < s.hori2Chans; ++c) hori2[c] = 48;
  PutHori(p.Hori2Def, hori2);
  PutVert(p.VertDef, s.vert);
  p.StepDef = kStepDef;
  p.HoriTol = kHoriTol;
  p.Hori2Tol = kHori2Tol;
  p.VertTol = kVertTol;
  p.StepTol = kStepTol;
  return p;
}

constexpr uint8_t K = HEAD_COLOR_K, C = HEAD_COLOR_C, M = HEAD_COLOR_M, Y = HEAD_COLOR_Y,
                  LC = HEAD_COLOR_LC, LM = HEAD_COLOR_LM, Y2 = HEAD_COLOR_Y2, K2 = HEAD_COLOR_K2,
                  NO = HEAD_COLOR_NONE;

// Eight-channel heads: ch7 first at 128, then every 755 slices.
constexpr ProfileSpec Eight(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3, uint8_t c4, uint8_t c5,
                            uint8_t c6, uint8_t c7) {
  // The channel count is 8 even for profiles that give some channels no colour; those channels
  // still get positions.
  return {8, {c0, c1, c2, c3, c4, c5, c6, c7},
          {3148, 3903, 4658, 5413, 2393, 1638, 883, 128}, 8,
          {384, 64, 384, 64, 64, 384, 64, 384}};
}

// Indexed by type, unlike kProfileTable, which follows kSlotOrder.
constexpr ProfileSpec kSpecs[HEAD_PROFILE_COUNT] = {
    {4, {K, C, M, Y, NO, NO, NO, NO}, {128, 883, 1638, 2393, 0, 0, 0, 0}, 4,
     {384, 64, 384, 64, 0, 0, 0, 0}},
    {4, {K, C, M, Y, NO, NO, NO, NO}, {128, 1049, 1970, 2891, 0, 0, 0, 0}, 4,
     {388, 280, 172, 64, 0, 0, 0, 0}},
    {6, {K, C, M, Y, LC, LM, NO, NO}, {1638, 2393, 3148, 3903, 883, 128, 0, 0}, 6,
     {384, 64, 384, 64, 64, 384, 0, 0}},
    Eight(K, C, K2, LC, Y, M, Y2, LM),
    Eight(K, C, M, Y, LC, LM, NO, NO),
    Eight(NO, NO, NO, NO, Y, M, C, K),
    Eight(K, C, M, Y, NO, NO, NO, NO),
};

// The table keeps profile 1 ahead of profile 0.
constexpr uint8_t kSlotOrder[HEAD_PROFILE_COUNT] = {1, 0, 2, 3, 4, 5, 6};

// Puts the profile for a type in its slot with zeroed padding, all worked out at compile time.
constexpr HeadProfileSlot Slot(uint8_t type) { return {MakeProfile(type, kSpecs[type]), {0, 0}}; }

constexpr HeadProfileSlot kProfileTable[HEAD_PROFILE_COUNT] = {
    Slot(kSlotOrder[0]), Slot(kSlotOrder[1]), Slot(kSlotOrder[2]), Slot(kSlotOrder[3]),
    Slot(kSlotOrder[4]), Slot(kSlotOrder[5]), Slot(kSlotOrder[6]),
};

// type 0..6 -> its slot in kProfileTable.
uint8_t SlotOf(uint8_t type) {
  // Turns a type into a table position: type 0 is found in slot 1 and type 1 in slot 0, the rest
  // at their own number.
  for (uint8_t s = 0; s < HEAD_PROFILE_COUNT; ++s)
    if (kSlotOrder[s] == type) return s;
  // Slot 1 holds profile 0, the same fallback LoadHeadProfile uses for an unknown type.
  return 1;
}

// Centre 128 with tolerance 256 gives 0 to 384 when clamped. Without the clamp, a centre below its
// tolerance would go negative and turn into a huge unsigned low limit.
void Window(uint16_t centre, uint16_t tol, bool clamp, uint32_t* low, uint32_t* high) {
  *low = (!clamp || centre > tol) ? uint32_t(centre - tol) : 0;
  *high = uint32_t(centre) + tol;
}

}  // namespace

void LoadHeadProfile(HeadProfile* record, uint8_t type) {
  if (type >= HEAD_PROFILE_COUNT) type = 0;
  // Keeps the pointer and not a copy, so later changes to the record show in GetAlignWindow, and
  // loading another record switches the windows to that one.
  gCurProfile = record;
  // Copies the profile alone; the slot's padding must not be written past the end of the record.
  std::memcpy(record, &kProfileTable[SlotOf(type)].profile, sizeof(HeadProfile));
}

void LoadDefaultHeadProfile() { LoadHeadProfile(&gHeadProfile, 0); }

int32_t IsChanValid(uint32_t /*channel*/) { return 1; }

const char* GetChanColorText(uint8_t code) {
  static const char* const kTexts[] = {"NONE ", "K    ", "C    ", "M    ", "Y    ",
                                       "LC/C2", "LM/M2", "Y2   ", "K2   "};
  // The code is the index into the table, and a code beyond it reads as "NONE ". Every text is
  // five characters wide, so columns line up.
  return code < sizeof kTexts / sizeof kTexts[0] ? kTexts[code] : kTexts[0];
}

// Index 0 to 7 selects hori1 by channel, 8 to 15 hori2, 16 to 23 vertch0 to vertch7, and 24 the
// step. With no profile loaded or a larger index, low and high are left unwritten, so the caller
// must set them beforehand.
void GetAlignWindow(uint32_t index, uint32_t* low, uint32_t* high) {
  const HeadProfile* p = gCurProfile;
  if (p == nullptr || index > 24) return;
  // Channel c's default sits at this entry of the channel-ordered fields.
  static const uint8_t kHoriEntry[8] = {6, 0, 2, 4, 1, 3, 5, 7};
  static const uint8_t kVertEntry[8] = {5, 2, 3, 4, 0, 1, 6, 7};
  if (index < 8) {
    Window(p->HoriDef[kHoriEntry[index]], p->HoriTol, true, low, high);
  } else if (index < 16) {
    Window(p->Hori2Def[kHoriEntry[index - 8]], p->Hori2Tol, true, low, high);
  } else if (index < 24) {
    // With profile 0, index 18 means vertch2, found at entry 3: 384 with tolerance 256 gives 128
    // to 640.
    Window(p->VertDef[kVertEntry[index - 16]], p->VertTol, true, low, high);
  } else {
    // The step window is not clamped: StepDef is far above its tolerance.
    Window(p->StepDef, p->StepTol, false, low, high);
  }
}

// Copies by raw byte offset, so moving a field in either struct breaks it without a compile error.
// Only profile bytes 0 to 7 and 16 to 19 are set; the others keep what they held, so the caller
// must have filled them if they matter.
void FillProfileFromSetting(const UISetupPara* settings, HeadProfile* profile) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(settings);
  uint8_t* p = reinterpret_cast<uint8_t*>(profile);
  PutLE16(p + 0, GetLE16(s + 0x3C));
  PutLE16(p + 2, GetLE16(s + 0x3E));
  p[4] = s[0x03];
  p[5] = s[0x40];
  p[6] = s[0x41];
  p[7] = s[0x42];
  p[16] = s[0x4B];
  p[17] = s[0x68];
  p[18] = s[0x69];
  p[19] = s[0x37];
}
