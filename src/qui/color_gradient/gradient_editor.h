#pragma once
// The colour-gradient editor of a parameter panel: the strip with its key
// handles, the strip and handle menus, the picker of the selected key, the
// saved gradients as swatches and the Load and Save buttons of ".flarecg"
// files (the gradient's packed text and nothing else).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "color_gradient/color_gradient.h"
#include "qui/colorpicker/colorpicker.h"
#include "qui/context.h"

namespace qio {
struct Context;
}
namespace qui_dialog_box {
struct Dialog;
}

namespace qui_color_gradient {

// The list takes no more presets once it holds this many.
inline constexpr size_t MAX_GRADIENT_PRESETS = 16;

// What the editor needs from the program around it.
struct Gradient_Editor_Env {
  // The saved gradients and the picker's colour lists, one for the program.
  qui_colorpicker::Color_Picker_Presets* presets = nullptr;
  qio::Context* files = nullptr;  // dialogs and file reads and writes
  // The folder the file dialogs start in ("exe://" when nothing was
  // remembered) and where a chosen path is remembered.
  std::string start_directory = "exe://";
  void (*remember_directory)(std::string_view path) = nullptr;
  // Where a failed save is told (naming the path); without one it goes untold.
  qui_dialog_box::Dialog* dialogs = nullptr;
  // Given: receives the strip's rectangle each frame (for tours and checks).
  qui::Rect* strip_rect = nullptr;
};

// The editor in the next cell of the current layout, with the preset row and
// the file buttons in the rows below; edits `gradient` in place.
void color_gradient_editor(qui::Context* ctx, color_gradient::Color_Gradient* gradient, const Gradient_Editor_Env& env);

// ---- the strip menu's orderings

// True when key a lies left of key b. A strict weak order even over NaN
// positions (files may hold them), which sort after every number.
bool gradient_key_less(std::span<const double> positions, int a, int b);
// Key indices by ascending position (ties in any order).
std::vector<int> keys_by_position(std::span<const double> positions);
// The key at rank r of n gets r / (n - 1). Fewer than two keys: nothing.
void equally_distribute_keys(color_gradient::Color_Gradient* gradient);
// Swaps positions rank for rank from both ends: the colours run the other
// way over the same set of positions. Fewer than two keys: nothing.
void reverse_keys(color_gradient::Color_Gradient* gradient);
// Removes key i by moving the last key into its slot.
void delete_key(color_gradient::Color_Gradient* gradient, size_t i);

}  // namespace qui_color_gradient
