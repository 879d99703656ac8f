#pragma once
// The main window's panel layouts: the process's one panel tree, the four
// layout slots the preferences keep as text, switching between them, and the
// hooks every panel section calls at its start (its leaf, its drag handle,
// full screen under the mouse).
#include <cstdint>
#include <string_view>

#include "qui/panel_tree/panel_tree.h"

namespace flamelux2 {

// The main window's panel tree; main thread only.
extern qui_panel_tree::Panel_Tree panel_tree;

// What fills the main area: the panel tree, or one section full screen.
inline constexpr int FULLSCREEN_NONE = 0;
inline constexpr int FULLSCREEN_GRAPH = 1;
inline constexpr int FULLSCREEN_NODE_DETAILS = 2;
inline constexpr int FULLSCREEN_VIEWPORT = 3;
inline constexpr int FULLSCREEN_TIMELINE = 4;
extern int fullscreen_panel;

// Viewport over timeline on the left, graph over node details on the right.
void ui_set_default_layout();
// Stores the tree as text in the current slot, makes `index` (0..3) current
// and loads its layout: the default one for a slot never stored or whose
// text is not a sound tree. An index outside 0..3 changes nothing.
void ui_switch_layout(int64_t index);

// The leaf hook: with the tree, the section occupies its leaf (the leaf's
// rect, empty when it has none this frame, becomes the next layout cell) and
// the leaf's handle is returned; without the tree (full screen) nothing
// happens and 0 is returned.
qui_panel_tree::Handle panel_leaf(qui::Context* ctx, qui_panel_tree::Panel_Tree* tree, std::string_view section);
// The drag hook: a section whose header's drag handle was pressed while it
// is drawn in the tree starts dragging its leaf.
void panel_drag(qui_panel_tree::Panel_Tree* tree, qui_panel_tree::Handle leaf, bool drag_handle_pressed);
// The full-screen hook of section `section` (1..4), called right after the
// leaf hook: "toggle-fullscreen-under-mouse" leaves full screen wherever the
// mouse is, and otherwise makes the section under the mouse full screen.
void panel_fullscreen_toggle(qui::Context* ctx, int section);

}  // namespace flamelux2
