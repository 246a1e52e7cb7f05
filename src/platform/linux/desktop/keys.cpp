#include "platform/linux/desktop/keys.h"

#include <X11/keysym.h>

namespace orvela::platform::x11 {

namespace {

struct Pair {
  uint32_t vk;
  KeySym sym;
};

// Keys named one by one. vk_from_keysym takes the first pair of a symbol, keysym_from_vk the first
// pair of a code: the left and right modifiers come before the generic ones, as a low-level hook
// names the side.
constexpr Pair kPairs[] = {
    {0x08, XK_BackSpace},     {0x09, XK_Tab},           {0x09, XK_ISO_Left_Tab},
    {0x0C, XK_Clear},         {0x0D, XK_Return},        {0x0D, XK_KP_Enter},
    {0xA0, XK_Shift_L},       {0xA1, XK_Shift_R},       {0xA2, XK_Control_L},
    {0xA3, XK_Control_R},     {0xA4, XK_Alt_L},         {0xA5, XK_Alt_R},
    {0xA5, XK_ISO_Level3_Shift}, {0xA4, XK_Meta_L},     {0xA5, XK_Meta_R},
    {0x10, XK_Shift_L},       {0x11, XK_Control_L},     {0x12, XK_Alt_L},
    {0x13, XK_Pause},         {0x14, XK_Caps_Lock},     {0x1B, XK_Escape},
    {0x20, XK_space},         {0x21, XK_Prior},         {0x22, XK_Next},
    {0x23, XK_End},           {0x24, XK_Home},          {0x25, XK_Left},
    {0x26, XK_Up},            {0x27, XK_Right},         {0x28, XK_Down},
    {0x2D, XK_Insert},        {0x2E, XK_Delete},
    // The keypad's navigation keys name the same codes (after the main block's keys, which
    // keysym_from_vk gives).
    {0x21, XK_KP_Prior},      {0x22, XK_KP_Next},       {0x23, XK_KP_End},
    {0x24, XK_KP_Home},       {0x25, XK_KP_Left},       {0x26, XK_KP_Up},
    {0x27, XK_KP_Right},      {0x28, XK_KP_Down},       {0x2D, XK_KP_Insert},
    {0x2E, XK_KP_Delete},     {0x0C, XK_KP_Begin},
    {0x29, XK_Select},        {0x2A, XK_Print},         {0x2B, XK_Execute},
    {0x2F, XK_Help},
    {0x5B, XK_Super_L},       {0x5C, XK_Super_R},       {0x5D, XK_Menu},
    {0x6A, XK_KP_Multiply},   {0x6B, XK_KP_Add},        {0x6C, XK_KP_Separator},
    {0x6D, XK_KP_Subtract},   {0x6E, XK_KP_Decimal},    {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock},      {0x91, XK_Scroll_Lock},
    {0xBA, XK_semicolon},     {0xBB, XK_equal},         {0xBC, XK_comma},
    {0xBD, XK_minus},         {0xBE, XK_period},        {0xBF, XK_slash},
    {0xC0, XK_grave},         {0xDB, XK_bracketleft},   {0xDC, XK_backslash},
    {0xDD, XK_bracketright},  {0xDE, XK_apostrophe},    {0xE2, XK_less},
    // The media keys (XF86AudioMute, XF86AudioLowerVolume, ...).
    {0xAD, 0x1008FF12},       {0xAE, 0x1008FF11},       {0xAF, 0x1008FF13},
    {0xB0, 0x1008FF17},       {0xB1, 0x1008FF16},       {0xB2, 0x1008FF15},
    {0xB3, 0x1008FF14},
};

}  // namespace

uint32_t vk_from_keysym(KeySym sym) {
  if (sym >= XK_a && sym <= XK_z) return 'A' + (sym - XK_a);
  if (sym >= XK_A && sym <= XK_Z) return 'A' + (sym - XK_A);
  if (sym >= XK_0 && sym <= XK_9) return '0' + (sym - XK_0);
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return 0x60 + (sym - XK_KP_0);
  if (sym >= XK_F1 && sym <= XK_F24) return 0x70 + (sym - XK_F1);
  for (const Pair& p : kPairs) {
    if (p.sym == sym) return p.vk;
  }
  return 0;
}

std::optional<KeySym> keysym_from_vk(uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  for (const Pair& p : kPairs) {
    if (p.vk == vk) return p.sym;
  }
  return std::nullopt;
}

std::optional<KeySym> keysym_from_char(char32_t c) {
  if (c == U'\t') return XK_Tab;
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\b') return XK_BackSpace;
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF) return std::nullopt;
  if (c <= 0xFF) return static_cast<KeySym>(c);
  return 0x01000000u + static_cast<KeySym>(c);
}

namespace {

// The small and the capital form of a Latin-1 letter; 0 for other characters.
char32_t latin1_lower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c - U'A' + U'a';
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if ((c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7)) return c;
  return 0;
}

char32_t latin1_upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - U'a' + U'A';
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c;
  return 0;
}

bool is_keypad(KeySym sym) { return sym >= XK_KP_Space && sym <= XK_KP_Equal; }

}  // namespace

char32_t keysym_char(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<char32_t>(sym);
  if (sym >= 0x01000000 && sym <= 0x0110FFFF) {
    const char32_t cp = sym - 0x01000000;
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return cp;
  }
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return U'0' + (sym - XK_KP_0);
  switch (sym) {
    case XK_KP_Space: return U' ';
    case XK_KP_Multiply: return U'*';
    case XK_KP_Add: return U'+';
    case XK_KP_Separator: return U',';
    case XK_KP_Subtract: return U'-';
    case XK_KP_Decimal: return U'.';
    case XK_KP_Divide: return U'/';
    case XK_KP_Equal: return U'=';
    case XK_EuroSign: return 0x20AC;
    default: return 0;
  }
}

KeyRole key_role(KeySym sym) {
  switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R: return KeyRole::shift;
    case XK_Caps_Lock: return KeyRole::caps_lock;
    case XK_Num_Lock: return KeyRole::num_lock;
    case XK_ISO_Level3_Shift: return KeyRole::level3;
    case XK_Mode_switch: return KeyRole::group2;
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_Super_L:
    case XK_Super_R:
    case XK_Hyper_L:
    case XK_Hyper_R: return KeyRole::shortcut;
    default: return KeyRole::none;
  }
}

char32_t typed_char(std::span<const KeySym> syms, const KeyboardState& state) {
  if (state.shortcut) return 0;
  const auto column = [&](size_t i) -> KeySym { return i < syms.size() ? syms[i] : KeySym{0}; };
  size_t first = 0;
  if (state.level3) {
    first = 4;
  } else if (state.group2) {
    first = 2;
  }
  if (column(first) == 0 && column(first + 1) == 0) first = 0;
  const KeySym plain = column(first);
  KeySym shifted = column(first + 1);
  if (shifted == 0) {
    const char32_t c = keysym_char(plain);
    const char32_t upper = latin1_upper(c);
    shifted = (c != 0 && upper != 0 && upper != c) ? static_cast<KeySym>(upper) : plain;
  }
  bool shift = state.shift;
  const char32_t small = keysym_char(plain);
  const char32_t capital = keysym_char(shifted);
  if (small != capital && latin1_lower(small) == small && small != 0 && latin1_upper(small) == capital) {
    shift = shift != state.caps_lock;  // a letter key: Caps Lock gives the capital, Shift then the small one
  } else if (is_keypad(shifted)) {
    shift = shift != state.num_lock;  // the keypad: Num Lock gives the digits, Shift then the named keys
  }
  return keysym_char(shift ? shifted : plain);
}

}  // namespace orvela::platform::x11
