#include "flamelux2/layouts.h"

#include "flamelux2/config.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"

namespace flamelux2 {

namespace pt = qui_panel_tree;

pt::Panel_Tree panel_tree;
int fullscreen_panel = FULLSCREEN_NONE;

void ui_set_default_layout() { pt::build_default_tree(&panel_tree); }

void ui_switch_layout(int64_t index) {
  if (index < 0 || index >= int64_t(config::LAYOUT_SLOT_COUNT)) return;
  int64_t& current = config::preferences.layout_index;
  // The current index is checked where it is read; a stray value still
  // never indexes past the slots.
  if (current >= 0 && current < int64_t(config::LAYOUT_SLOT_COUNT))
    config::layout_slots[size_t(current)] = pt::encode_layout(panel_tree);
  current = index;
  // An empty slot gives the default tree; a damaged text gives it too, with
  // a warning.
  pt::decode_layout(&panel_tree, config::layout_slots[size_t(index)]);
}

pt::Handle panel_leaf(qui::Context* ctx, pt::Panel_Tree* tree, std::string_view section) {
  if (!tree) return 0;
  const auto found = tree->handles.find(pt::section_id(section));
  const pt::Handle leaf = found == tree->handles.end() ? 0 : found->second;
  const auto rect = tree->rects.find(leaf);
  qui::layout_queue_rect(ctx, rect == tree->rects.end() ? qui::Rect{} : rect->second);
  return leaf;
}

void panel_drag(pt::Panel_Tree* tree, pt::Handle leaf, bool drag_handle_pressed) {
  if (tree && drag_handle_pressed) tree->dragged = leaf;
}

void panel_fullscreen_toggle(qui::Context* ctx, int section) {
  static constexpr std::string_view COMMAND = "toggle-fullscreen-under-mouse";
  // While a section is full screen it is the only one drawn, so the command
  // leaves full screen; a toggle, pressed twice it ends where it began.
  if (fullscreen_panel != FULLSCREEN_NONE) {
    const int presses = qui::consume_shortcut_presses(ctx, COMMAND);
    if (presses % 2 == 1) fullscreen_panel = FULLSCREEN_NONE;
    if (presses > 0) return;
  }
  // Peek at the section's cell: take it and queue it again for the section.
  const qui::Rect cell = qui::layout_next(ctx, false);
  qui::layout_queue_rect(ctx, cell);
  // The mouse test comes first, so only the section under the mouse takes
  // the command.
  if (qui::is_mouse_over(ctx, cell) && qui::consume_toggle_shortcut(ctx, COMMAND))
    fullscreen_panel = fullscreen_panel == section ? FULLSCREEN_NONE : section;
}

}  // namespace flamelux2
