#pragma once
// The toolkit's input enumerations: keys, mouse buttons and modifier keys.
// Header-only, so that the platform layer below the toolkit can map its
// events onto them without linking the toolkit.
#include <cstdint>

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

}  // namespace qui
