#pragma once
// The toolkit's input enumerations: keys, mouse buttons, modifier keys,
// cursors and key strokes.
// Header-only, so that the platform layer below the toolkit can map its
// events onto them without linking the toolkit.
#include <cstdint>
#include <optional>

#include "qts/bit_set.h"

namespace qui {

enum class Key : uint16_t {
  Invalid,
  // 1 to 8: the modifier keys
  Left_Ctrl,
  Left_Shift,
  Left_Alt,
  Left_Super,
  Right_Ctrl,
  Right_Shift,
  Right_Alt,
  Right_Super,
  Escape,
  Return,
  Tab,
  Backspace,
  Space,
  Delete,
  Insert,
  Apostrophe,
  Comma,
  Minus,
  Period,
  Slash,
  Semicolon,
  Equal,
  Backslash,
  Left_Bracket,
  Right_Bracket,
  Grave_Accent,
  Home,
  End,
  Capslock,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,  // 30 to 55
  Key_1, Key_2, Key_3, Key_4, Key_5, Key_6, Key_7, Key_8, Key_9, Key_0,          // 56 to 65
  Kp_0, Kp_1, Kp_2, Kp_3, Kp_4, Kp_5, Kp_6, Kp_7, Kp_8, Kp_9,                    // 66 to 75
  Kp_Divide,
  Kp_Multiply,
  Kp_Subtract,
  Kp_Add,
  Kp_Enter,
  Kp_Decimal,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,  // 82 to 93
  Right,
  Up,
  Left,
  Down,
  COUNT
};
static_assert(uint16_t(Key::A) == 30 && uint16_t(Key::Key_1) == 56 && uint16_t(Key::Kp_0) == 66 &&
              uint16_t(Key::F1) == 82 && uint16_t(Key::Down) == 97 && uint16_t(Key::COUNT) == 98);

enum class Mouse_Button : uint8_t { Left = 0, Right = 1, Middle = 2 };

// A set of modifiers is a 32-bit set with bit n for member n.
enum class Modifier_Key : uint8_t { Ctrl = 0, Shift = 1, Alt = 2, Super = 3 };

enum class Mouse_Cursor : uint8_t {
  Default = 0,
  None = 1,
  I_Beam = 2,
  Crosshair = 3,
  Hand = 4,
  Horizontal_Resize = 5,
  Vertical_Resize = 6,
  Nwse_Resize = 7,
  Nesw_Resize = 8,
};

__extension__ typedef unsigned __int128 Key_Bits;  // one bit per key

using Mouse_Buttons = Bit_Set<Mouse_Button, uint32_t>;
using Modifier_Keys = Bit_Set<Modifier_Key, uint32_t>;
using Keys = Bit_Set<Key, Key_Bits>;

// A key with the modifiers held when it was pressed; equal when both are.
struct Key_Stroke {
  Modifier_Keys modifiers;
  Key key = Key::Invalid;
  constexpr bool operator==(const Key_Stroke&) const = default;
};

// The modifier a modifier key sets (left and right alike); nullopt for any
// other key.
constexpr std::optional<Modifier_Key> modifier_of_key(Key key) {
  switch (key) {
    case Key::Left_Ctrl:
    case Key::Right_Ctrl: return Modifier_Key::Ctrl;
    case Key::Left_Shift:
    case Key::Right_Shift: return Modifier_Key::Shift;
    case Key::Left_Alt:
    case Key::Right_Alt: return Modifier_Key::Alt;
    case Key::Left_Super:
    case Key::Right_Super: return Modifier_Key::Super;
    default: return std::nullopt;
  }
}

}  // namespace qui
