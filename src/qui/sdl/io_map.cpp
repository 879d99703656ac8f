/*
 * Translates SDL keycodes and mouse button numbers into the toolkit's enums through two constant
 * tables. The key table starts as a list of pairs, filled by loops where both numberings rise
 * together and by single entries elsewhere, and becomes a hash map on the first request. Both
 * lookups go through the table accessors, and a number without an entry comes back as nullopt.
 */
#include "qui/sdl/io_map.h"

#include <utility>
#include <vector>

namespace qui_sdl {

namespace {

using qui::Key;

// A non-printable key's keycode: its scancode with bit 30 set.
constexpr int32_t scancode_key(int32_t scancode) { return scancode | (1 << 30); }

std::vector<std::pair<int32_t, Key>> key_entries() {
  std::vector<std::pair<int32_t, Key>> e;
  // Relies on the 25 values after Key::A being the other letters in order: i = 2 pairs 'c' with
  // Key::A + 2. Only lower-case codes are entered, so 'A' (65) finds nothing.
  for (int i = 0; i < 26; ++i) e.emplace_back('a' + i, Key(uint16_t(Key::A) + i));
  for (int i = 0; i < 9; ++i) e.emplace_back('1' + i, Key(uint16_t(Key::Key_1) + i));
  // Zero stands apart from the loop because its character code comes before '1', not after '9'.
  e.emplace_back('0', Key::Key_0);
  // Scancodes 58 to 69. F1 becomes 58 + 1073741824 = 1073741882, far above any character code, so
  // the two kinds of keycode cannot collide.
  for (int i = 0; i < 12; ++i) e.emplace_back(scancode_key(58 + i), Key(uint16_t(Key::F1) + i));
  e.insert(e.end(), {{'`', Key::Grave_Accent},
                     {',', Key::Comma},
                     {'-', Key::Minus},
                     {'.', Key::Period},
                     {'/', Key::Slash},
                     {';', Key::Semicolon},
                     {'=', Key::Equal},
                     {'\\', Key::Backslash},
                     {'[', Key::Left_Bracket},
                     {']', Key::Right_Bracket},
                     {scancode_key(74), Key::Home},
                     {scancode_key(77), Key::End},
                     {scancode_key(57), Key::Capslock},
                     {scancode_key(98), Key::Kp_0}});
  // Scancodes 89 to 97 are keypad 1 to 9; keypad 0 follows them at 98, hence its own entry above.
  for (int i = 0; i < 9; ++i) e.emplace_back(scancode_key(89 + i), Key(uint16_t(Key::Kp_1) + i));
  e.insert(e.end(), {{scancode_key(84), Key::Kp_Divide},
                     {scancode_key(85), Key::Kp_Multiply},
                     {scancode_key(86), Key::Kp_Subtract},
                     {scancode_key(87), Key::Kp_Add},
                     {scancode_key(88), Key::Kp_Enter},
                     // The keypad's decimal separator; the keypad period (99) has no entry.
                     {scancode_key(220), Key::Kp_Decimal},
                     {27, Key::Escape},
                     {' ', Key::Space},
                     {'\t', Key::Tab},
                     {'\r', Key::Return},
                     {'\b', Key::Backspace},
                     {127, Key::Delete},
                     {scancode_key(73), Key::Insert},
                     {scancode_key(224), Key::Left_Ctrl},
                     {scancode_key(225), Key::Left_Shift},
                     {scancode_key(226), Key::Left_Alt},
                     {scancode_key(227), Key::Left_Super},
                     {scancode_key(228), Key::Right_Ctrl},
                     {scancode_key(229), Key::Right_Shift},
                     {scancode_key(230), Key::Right_Alt},
                     {scancode_key(231), Key::Right_Super},
                     {scancode_key(79), Key::Right},
                     {scancode_key(82), Key::Up},
                     {scancode_key(80), Key::Left},
                     {scancode_key(81), Key::Down}});
  return e;
}

}  // namespace

const std::unordered_map<int32_t, qui::Key>& sdl_key_map() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::unordered_map<int32_t, qui::Key> map = [] {
    auto entries = key_entries();
    // A keycode listed twice would silently lose one of its entries here.
    return std::unordered_map<int32_t, qui::Key>(entries.begin(), entries.end());
  }();
  return map;
}

const std::unordered_map<uint8_t, qui::Mouse_Button>& sdl_mouse_button_map() {
  static const std::unordered_map<uint8_t, qui::Mouse_Button> map = {
      {1, qui::Mouse_Button::Left}, {2, qui::Mouse_Button::Middle}, {3, qui::Mouse_Button::Right}};
  return map;
}

std::optional<qui::Key> map_sdl_key(int32_t keycode) {
  const auto& map = sdl_key_map();
  auto it = map.find(keycode);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

std::optional<qui::Mouse_Button> map_sdl_mouse_button(uint8_t button) {
  const auto& map = sdl_mouse_button_map();
  auto it = map.find(button);
  // SDL's side buttons, 4 and 5, end here.
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace qui_sdl
