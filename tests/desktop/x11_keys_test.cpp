// Key names between X and virtual-key codes, the injector's reading of a keyboard mapping and its
// wheel arithmetic: no X server needed.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/input.h"
#include "platform/linux/desktop/injector.h"
#include "platform/linux/desktop/keys.h"

namespace orvela::platform::x11 {
namespace {

struct KeyCase {
  const char* what;
  uint32_t vk;
  KeySym sym;
};

// Pairs that hold both ways: the code names the symbol and the symbol names the code.
const KeyCase kBothWays[] = {
    {"letter a", 'A', XK_a},
    {"letter z", 'Z', XK_z},
    {"digit 0", '0', XK_0},
    {"digit 9", '9', XK_9},
    {"F1", 0x70, XK_F1},
    {"F12", 0x7B, XK_F12},
    {"F24", 0x87, XK_F24},
    {"left shift", vk::kLShift, XK_Shift_L},
    {"right shift", vk::kRShift, XK_Shift_R},
    {"left control", vk::kLControl, XK_Control_L},
    {"right control", vk::kRControl, XK_Control_R},
    {"left alt", vk::kLMenu, XK_Alt_L},
    {"right alt", vk::kRMenu, XK_Alt_R},
    {"left windows", vk::kLWin, XK_Super_L},
    {"right windows", 0x5C, XK_Super_R},
    {"keypad 0", 0x60, XK_KP_0},
    {"keypad 9", 0x69, XK_KP_9},
    {"keypad multiply", 0x6A, XK_KP_Multiply},
    {"keypad add", 0x6B, XK_KP_Add},
    {"keypad subtract", 0x6D, XK_KP_Subtract},
    {"keypad decimal", 0x6E, XK_KP_Decimal},
    {"keypad divide", 0x6F, XK_KP_Divide},
    {"semicolon", 0xBA, XK_semicolon},
    {"equal", 0xBB, XK_equal},
    {"comma", 0xBC, XK_comma},
    {"minus", 0xBD, XK_minus},
    {"period", 0xBE, XK_period},
    {"slash", 0xBF, XK_slash},
    {"grave", 0xC0, XK_grave},
    {"bracket left", 0xDB, XK_bracketleft},
    {"backslash", 0xDC, XK_backslash},
    {"bracket right", 0xDD, XK_bracketright},
    {"apostrophe", 0xDE, XK_apostrophe},
    {"backspace", vk::kBack, XK_BackSpace},
    {"tab", vk::kTab, XK_Tab},
    {"return", vk::kReturn, XK_Return},
    {"escape", vk::kEscape, XK_Escape},
    {"space", vk::kSpace, XK_space},
    {"left arrow", vk::kLeft, XK_Left},
    {"down arrow", vk::kDown, XK_Down},
    {"delete", vk::kDelete, XK_Delete},
    {"insert", 0x2D, XK_Insert},
    {"home", 0x24, XK_Home},
    {"page down", 0x22, XK_Next},
};

TEST(X11Keys, CodesAndSymbolsNameEachOther) {
  for (const KeyCase& c : kBothWays) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vk_from_keysym(c.sym), c.vk);
    EXPECT_EQ(keysym_from_vk(c.vk), std::optional<KeySym>(c.sym));
  }
}

TEST(X11Keys, SymbolsOfOneKeyNameItsCode) {
  const KeyCase cases[] = {
      {"capital letter", 'Q', XK_Q},
      {"shifted tab", vk::kTab, XK_ISO_Left_Tab},
      {"keypad enter", vk::kReturn, XK_KP_Enter},
      {"keypad arrow", vk::kUp, XK_KP_Up},
      {"keypad delete", vk::kDelete, XK_KP_Delete},
      {"level three shift", vk::kRMenu, XK_ISO_Level3_Shift},
      {"unnamed symbol", 0, XK_udiaeresis},
      {"Unicode symbol", 0, 0x01002713},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vk_from_keysym(c.sym), c.vk);
  }
}

TEST(X11Keys, GenericModifiersNameTheLeftKey) {
  EXPECT_EQ(keysym_from_vk(vk::kShift), std::optional<KeySym>(XK_Shift_L));
  EXPECT_EQ(keysym_from_vk(vk::kControl), std::optional<KeySym>(XK_Control_L));
  EXPECT_EQ(keysym_from_vk(vk::kMenu), std::optional<KeySym>(XK_Alt_L));
  EXPECT_EQ(keysym_from_vk(vk::kPacket), std::nullopt);
  EXPECT_EQ(keysym_from_vk(0xFF), std::nullopt);
}

TEST(X11Keys, CharactersToSymbols) {
  const struct {
    char32_t c;
    std::optional<KeySym> sym;
  } cases[] = {
      {U'a', XK_a},          {U'A', XK_A},           {U' ', XK_space},
      {U'~', XK_asciitilde}, {U'\u00a0', XK_nobreakspace}, {U'ü', XK_udiaeresis},
      {U'ß', XK_ssharp},     {U'ÿ', XK_ydiaeresis},  {U'€', 0x010020AC},
      {U'✓', 0x01002713},    {U'日', 0x010065E5},    {U'\U0001F600', 0x0101F600},
      {U'\t', XK_Tab},       {U'\n', XK_Return},     {U'\r', XK_Return},
      {U'\b', XK_BackSpace}, {U'\x01', std::nullopt}, {U'\x1b', std::nullopt},
      {U'\x7f', std::nullopt}, {U'\x85', std::nullopt}, {char32_t{0x110000}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(keysym_from_char(c.c), c.sym);
  }
}

// The character a key press types, by the key's symbols in the core mapping and the keyboard's
// state.
TEST(X11Keys, TheCharacterAKeyPressTypes) {
  using Syms = std::vector<KeySym>;
  const Syms letter = {XK_m, XK_M};
  const Syms letter_one_column = {XK_e};
  const Syms accented = {XK_eacute, XK_Eacute};
  const Syms digit = {XK_1, XK_exclam};
  const Syms dot = {XK_period, XK_greater};
  // A German "e" key: the euro sign on the third level.
  const Syms with_altgr = {XK_e, XK_E, XK_e, XK_E, XK_EuroSign, XK_EuroSign};
  // A key with a second group (Mode_switch).
  const Syms with_group2 = {XK_q, XK_Q, 0x01000439, 0x01000419};
  const Syms keypad7 = {XK_KP_Home, XK_KP_7};
  const Syms keypad_dot = {XK_KP_Delete, XK_KP_Decimal};
  const Syms named = {XK_Return};
  const Syms dead = {XK_dead_acute, XK_dead_grave};
  KeyboardState none;
  KeyboardState shift{.shift = true};
  KeyboardState caps{.caps_lock = true};
  KeyboardState shift_caps{.shift = true, .caps_lock = true};
  KeyboardState altgr{.level3 = true};
  KeyboardState group2{.group2 = true};
  KeyboardState num{.num_lock = true};
  KeyboardState shift_num{.shift = true, .num_lock = true};
  KeyboardState ctrl{.shortcut = true};
  KeyboardState ctrl_shift{.shift = true, .shortcut = true};
  const struct {
    const char* what;
    const Syms& syms;
    KeyboardState state;
    char32_t typed;
  } cases[] = {
      {"letter", letter, none, U'm'},
      {"shifted letter", letter, shift, U'M'},
      {"caps lock letter", letter, caps, U'M'},
      {"shift undoes caps lock", letter, shift_caps, U'm'},
      {"capital of a lone letter column", letter_one_column, shift, U'E'},
      {"caps lock on an accented letter", accented, caps, U'É'},
      {"digit", digit, none, U'1'},
      {"shifted digit", digit, shift, U'!'},
      {"caps lock leaves a digit", digit, caps, U'1'},
      {"dot", dot, none, U'.'},
      {"shifted dot", dot, shift, U'>'},
      {"altgr level", with_altgr, altgr, U'€'},
      {"altgr on a key without a third level", letter, altgr, U'm'},
      {"second group", with_group2, group2, U'й'},
      {"shifted second group", with_group2, KeyboardState{.shift = true, .group2 = true}, U'Й'},
      {"keypad without num lock", keypad7, none, 0},
      {"keypad with num lock", keypad7, num, U'7'},
      {"shift undoes num lock", keypad7, shift_num, 0},
      {"keypad decimal", keypad_dot, num, U'.'},
      {"named key", named, none, 0},
      {"dead key", dead, none, 0},
      {"shortcut", letter, ctrl, 0},
      {"shortcut with shift", digit, ctrl_shift, 0},
      {"no symbols", Syms{}, none, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(typed_char(c.syms, c.state), c.typed);
  }
}

TEST(X11Keys, RolesOfModifierKeys) {
  const struct {
    KeySym sym;
    KeyRole role;
  } cases[] = {
      {XK_Shift_L, KeyRole::shift},          {XK_Shift_R, KeyRole::shift},
      {XK_Caps_Lock, KeyRole::caps_lock},    {XK_Num_Lock, KeyRole::num_lock},
      {XK_ISO_Level3_Shift, KeyRole::level3}, {XK_Mode_switch, KeyRole::group2},
      {XK_Control_L, KeyRole::shortcut},     {XK_Alt_L, KeyRole::shortcut},
      {XK_Alt_R, KeyRole::shortcut},         {XK_Super_L, KeyRole::shortcut},
      {XK_a, KeyRole::none},                 {XK_Return, KeyRole::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sym);
    EXPECT_EQ(key_role(c.sym), c.role);
  }
}

// A small mapping like a US keyboard's: code 10 "1 !", 11 "a A", 12 "b" (Shift level left empty),
// 13 "Shift_L", 14 empty, 15 "minus underscore".
KeyMap small_map() {
  KeyMap m;
  m.min_code = 10;
  m.per_code = 2;
  m.syms = {XK_1, XK_exclam, XK_a, XK_A, XK_b, 0, XK_Shift_L, 0, 0, 0, XK_minus, XK_underscore};
  return m;
}

TEST(X11KeyMap, FindsTheKeyAndLevelOfASymbol) {
  const KeyMap m = small_map();
  const struct {
    KeySym sym;
    std::optional<KeyStroke> key;
  } cases[] = {
      {XK_1, KeyStroke{10, false}},       {XK_exclam, KeyStroke{10, true}},
      {XK_a, KeyStroke{11, false}},       {XK_A, KeyStroke{11, true}},
      {XK_b, KeyStroke{12, false}},       {XK_B, KeyStroke{12, true}},
      {XK_Shift_L, KeyStroke{13, false}}, {XK_underscore, KeyStroke{15, true}},
      {XK_c, std::nullopt},               {0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sym);
    EXPECT_EQ(m.find(c.sym), c.key);
  }
  EXPECT_TRUE(m.empty(14));
  EXPECT_FALSE(m.empty(12));
  EXPECT_FALSE(m.empty(9));   // below the mapping
  EXPECT_FALSE(m.empty(16));  // above it
  EXPECT_EQ(m.level(16, 0), 0u);
}

TEST(X11KeyMap, SkippedCodesAreNotLookedAt) {
  KeyMap m = small_map();
  m.syms[8] = XK_a;  // code 14 mapped to "a" as a spare code would be
  m.syms[9] = XK_a;
  EXPECT_EQ(m.find(XK_a, {11}), (std::optional<KeyStroke>(KeyStroke{14, false})));
  EXPECT_EQ(m.find(XK_a, {11, 14}), std::nullopt);
}

TEST(X11Wheel, WholeNotchesAndTheRemainderAcrossTurns) {
  const struct {
    const char* what;
    std::vector<int32_t> turns;
    std::vector<int64_t> notches;
    int32_t remainder;
  } cases[] = {
      {"one notch", {120}, {1}, 0},
      {"two notches back", {-240}, {-2}, 0},
      {"fine turns add up", {40, 40, 40, 40}, {0, 0, 1, 0}, 40},
      {"half and half", {60, 60}, {0, 1}, 0},
      {"back and forth cancel", {60, -60, 60}, {0, 0, 0}, 60},
      {"a notch and a bit", {200, 40}, {1, 1}, 0},
      {"back with a rest", {-200}, {-1}, -80},
      {"a rest then the other way", {100, -150}, {0, 0}, -50},
      {"nothing", {0}, {0}, 0},
      {"the largest turns", {INT32_MAX, INT32_MAX}, {17895697, 17895697}, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t rest = 0;
    std::vector<int64_t> got;
    for (const int32_t t : c.turns) {
      got.push_back(wheel_notches(rest, t));
      EXPECT_LT(std::abs(rest), 120);
    }
    EXPECT_EQ(got, c.notches);
    EXPECT_EQ(rest, c.remainder);
  }
}

}  // namespace
}  // namespace orvela::platform::x11
