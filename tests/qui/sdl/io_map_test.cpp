/*
 * Checks the translation from SDL's key and button codes to the interface's own enums, where a
 * code without a counterpart yields an empty optional. One test compares chosen keycodes with the
 * keys they must give, and another walks the whole map to show that its targets are complete and
 * free of duplicates. Neither replaces the other: two swapped entries would pass the second test,
 * and only a listed row would reveal them.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_mouse.h>

#include <map>

#include "qui/sdl/io_map.h"

using qui::Key;
using qui_sdl::map_sdl_key;

TEST(IoMap, KeycodesFromSdlsHeader) {
  struct Row {
    int32_t keycode;
    Key key;
  };
  const Row rows[] = {
      {SDLK_a, Key::A},
      {SDLK_z, Key::Z},
      {SDLK_1, Key::Key_1},
      {SDLK_9, Key::Key_9},
      {SDLK_0, Key::Key_0},
      {SDLK_F1, Key::F1},
      {SDLK_F12, Key::F12},
      {SDLK_BACKQUOTE, Key::Grave_Accent},
      {SDLK_COMMA, Key::Comma},
      {SDLK_MINUS, Key::Minus},
      {SDLK_PERIOD, Key::Period},
      {SDLK_SLASH, Key::Slash},
      {SDLK_SEMICOLON, Key::Semicolon},
      {SDLK_EQUALS, Key::Equal},
      {SDLK_BACKSLASH, Key::Backslash},
      {SDLK_LEFTBRACKET, Key::Left_Bracket},
      {SDLK_RIGHTBRACKET, Key::Right_Bracket},
      {SDLK_HOME, Key::Home},
      {SDLK_END, Key::End},
      {SDLK_CAPSLOCK, Key::Capslock},
      {SDLK_KP_0, Key::Kp_0},
      {SDLK_KP_1, Key::Kp_1},
      {SDLK_KP_9, Key::Kp_9},
      {SDLK_KP_DIVIDE, Key::Kp_Divide},
      {SDLK_KP_MULTIPLY, Key::Kp_Multiply},
      {SDLK_KP_MINUS, Key::Kp_Subtract},
      {SDLK_KP_PLUS, Key::Kp_Add},
      {SDLK_KP_ENTER, Key::Kp_Enter},
      {SDLK_KP_DECIMAL, Key::Kp_Decimal},
      {SDLK_ESCAPE, Key::Escape},
      {SDLK_SPACE, Key::Space},
      {SDLK_TAB, Key::Tab},
      {SDLK_RETURN, Key::Return},
      {SDLK_BACKSPACE, Key::Backspace},
      {SDLK_DELETE, Key::Delete},
      {SDLK_INSERT, Key::Insert},
      {SDLK_LCTRL, Key::Left_Ctrl},
      {SDLK_LSHIFT, Key::Left_Shift},
      {SDLK_LALT, Key::Left_Alt},
      {SDLK_LGUI, Key::Left_Super},
      {SDLK_RCTRL, Key::Right_Ctrl},
      {SDLK_RSHIFT, Key::Right_Shift},
      {SDLK_RALT, Key::Right_Alt},
      {SDLK_RGUI, Key::Right_Super},
      {SDLK_RIGHT, Key::Right},
      {SDLK_UP, Key::Up},
      {SDLK_LEFT, Key::Left},
      {SDLK_DOWN, Key::Down},
  };
  for (const Row& r : rows) {
    auto got = map_sdl_key(r.keycode);
    // Stops the test before an empty optional is dereferenced; a merely wrong key lets the
    // remaining rows run.
    ASSERT_TRUE(got.has_value()) << r.keycode;
    EXPECT_EQ(*got, r.key) << r.keycode;
  }
  // Keys with no entry are ignored by the caller.
  for (int32_t absent : {int32_t(SDLK_KP_PERIOD), int32_t(SDLK_QUOTE), int32_t(SDLK_F13), int32_t(SDLK_UNKNOWN)})
    EXPECT_FALSE(map_sdl_key(absent).has_value()) << absent;
}

TEST(IoMap, EveryKeyButInvalidAndApostropheOnce) {
  const auto& map = qui_sdl::sdl_key_map();
  // A new Key value needs both a map entry and a higher count here.
  EXPECT_EQ(map.size(), 96u);
  std::map<Key, int> seen;
  for (const auto& [code, key] : map) ++seen[key];
  for (uint16_t k = 0; k < uint16_t(Key::COUNT); ++k) {
    bool expected = Key(k) != Key::Invalid && Key(k) != Key::Apostrophe;
    // operator[] yields 0 for a key that was never mapped, so a missing key and one reached from
    // two keycodes both fail.
    EXPECT_EQ(seen[Key(k)], expected ? 1 : 0) << k;
  }
}

TEST(IoMap, MouseButtons) {
  using qui::Mouse_Button;
  EXPECT_EQ(qui_sdl::map_sdl_mouse_button(SDL_BUTTON_LEFT), Mouse_Button::Left);
  EXPECT_EQ(qui_sdl::map_sdl_mouse_button(SDL_BUTTON_MIDDLE), Mouse_Button::Middle);
  EXPECT_EQ(qui_sdl::map_sdl_mouse_button(SDL_BUTTON_RIGHT), Mouse_Button::Right);
  // SDL numbers left, middle and right 1, 2 and 3, but Right is 1 here, so subtracting one from
  // SDL's number would give the wrong button.
  EXPECT_EQ(int(Mouse_Button::Right), 1);
  EXPECT_FALSE(qui_sdl::map_sdl_mouse_button(SDL_BUTTON_X1).has_value());
  EXPECT_FALSE(qui_sdl::map_sdl_mouse_button(0).has_value());
}
