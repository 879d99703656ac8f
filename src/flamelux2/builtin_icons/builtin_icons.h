#pragma once
// The built-in icon table: every picture of the user interface by name, its
// PNG bytes at UI scale 1 and 2.5 (drawn at build time by
// tools/draw_builtin_images), its three state colours and its second layer.
// `register_builtin_icons` hands the whole table to a UI context; any program
// with a UI context may link this library.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "qui/context.h"
#include "qui/icons.h"

namespace flamelux2 {

struct Builtin_Icon {
  std::string_view name;
  std::array<qui::Color_Id, 3> colors;  // Normal, Hover, Active
  std::string_view layer2;              // empty: none
  std::span<const uint8_t> x100;        // PNG file bytes
  std::span<const uint8_t> x250;
};

inline constexpr size_t BUILTIN_ICON_COUNT = 555;

// The entries in table order (shared pictures are the same bytes).
std::span<const Builtin_Icon> builtin_icons();
// Whether the table has an entry of this name.
bool is_builtin_icon(std::string_view name);

using Register_Icon_Proc = void (*)(qui::Context* ctx, std::string_view name, std::span<const uint8_t> png,
                                    qui::Icon_Scale scale, std::array<qui::Color_Id, 3> colors,
                                    std::string_view layer2);

// Registers every entry's x100 picture in table order, then every x250
// picture in the same order, with the entry's colours and second layer.
// Called once at start-up, after the window and before the first frame;
// the atlas is baked on the next frame. `reg` is for tests that record the
// calls.
void register_builtin_icons(qui::Context* ctx, Register_Icon_Proc reg = qui::register_icon);

}  // namespace flamelux2
