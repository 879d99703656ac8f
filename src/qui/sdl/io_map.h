#pragma once
// SDL's key and mouse-button numbers to the toolkit's keys and buttons. Key
// events are mapped by keycode (`keysym.sym`: a printable key's character
// code, any other key's scancode with bit 30 set), not by scancode. Numbers
// without an entry are ignored by the caller.
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "qui/keys.h"

namespace qui_sdl {

// 96 entries: every key but `Invalid` and `Apostrophe`, each once.
const std::unordered_map<int32_t, qui::Key>& sdl_key_map();
// 1 Left, 2 Middle, 3 Right.
const std::unordered_map<uint8_t, qui::Mouse_Button>& sdl_mouse_button_map();

std::optional<qui::Key> map_sdl_key(int32_t keycode);
std::optional<qui::Mouse_Button> map_sdl_mouse_button(uint8_t button);

}  // namespace qui_sdl
