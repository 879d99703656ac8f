#pragma once
// Which items of a list or canvas are selected, across frames. Each frame
// the list calls `begin_items`, reports every item it draws with
// `update_item` right after the item's widget, runs the selection box over
// `box` and `box_active`, then calls `purge_untouched_items` (items not drawn
// leave the selection) and `update_drag_state`.
//
// A click selects the item alone (Ctrl toggles it; a click on a selected
// item keeps a multi-selection so it can be dragged); a box selects what it
// touches, or with Ctrl held at its start toggles what it touches against
// the selection at that moment. Shift has no meaning of its own.
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "graph/node.h"
#include "qui/context.h"

namespace qui_selection {

using qui::Context;
using qui::Rect;

template <typename K, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
struct Selection {
  std::unordered_set<K, Hash, Eq> initial;   // the selection when a Ctrl box started
  std::unordered_set<K, Hash, Eq> selected;
  std::unordered_set<K, Hash, Eq> touched;   // reported this frame
  bool box_was_active = false;
  bool box_active = false;  // written by the selection box
  bool changed = false;     // a click changed or confirmed the selection
  bool dragging = false;    // the selected items follow the mouse
  bool drag_began = false;  // `dragging` turned on at the end of the last frame
  Rect box;                 // written by the selection box
  qui::Modifier_Keys press_modifiers;
};

// A node, group or note of the graph editor: equal when kind and reference
// are.
struct Entity_Hash {
  size_t operator()(const graph::Entity_Ptr& e) const;
};
struct Entity_Equal {
  bool operator()(const graph::Entity_Ptr& a, const graph::Entity_Ptr& b) const {
    return a.tag == b.tag && a.ptr == b.ptr;
  }
};
using Entity_Selection = Selection<graph::Entity_Ptr, Entity_Hash, Entity_Equal>;

// ---- what does not depend on the key

// Strict overlap: rectangles whose edges only meet do not overlap.
bool rects_overlap(Rect a, Rect b);
// The left button pressed this frame: the modifiers held now, else `previous`.
qui::Modifier_Keys press_modifiers_now(const Context* ctx, qui::Modifier_Keys previous);
// Held modifiers are exactly Ctrl.
bool ctrl_only(const Context* ctx);
// The item's widget (the last one submitted) became active by a left or
// right press this frame.
bool item_clicked(const Context* ctx);
// Dragging starts after a click once the drag protection is off; both end
// whenever the buttons held are not exactly the left one. `began` tells
// whether the drag turned on in this call.
void update_drag_state(const Context* ctx, bool* changed, bool* dragging, bool* began);
// The pointer movement dragged items follow this frame. The drag protection
// holds them still over the first pixels after the press, so on the first
// frame of a drag they take all the movement since the press and stay under
// the pointer; afterwards they take the frame's own movement.
qui::Vec2i drag_delta(const Context* ctx, bool began);

// ---- the set

template <typename K, typename H, typename E>
void select(Selection<K, H, E>* s, const K& key) {
  s->selected.insert(key);
}

template <typename K, typename H, typename E>
void deselect(Selection<K, H, E>* s, const K& key) {
  s->selected.erase(key);
}

template <typename K, typename H, typename E>
void begin_items(const Context* ctx, Selection<K, H, E>* s) {
  s->press_modifiers = press_modifiers_now(ctx, s->press_modifiers);
  if (s->box_active) {
    if (!s->box_was_active) {  // the box started this frame
      s->initial.clear();
      if (ctrl_only(ctx)) s->initial = s->selected;
    }
    s->selected.clear();  // rebuilt by the items every frame of the drag
  }
  s->box_was_active = s->box_active;
  s->touched.clear();
}

template <typename K, typename H, typename E>
void update_item(const Context* ctx, Selection<K, H, E>* s, const K& key) {
  s->touched.insert(key);
  if (item_clicked(ctx)) {
    const bool selected = s->selected.contains(key);
    if (selected && ctrl_only(ctx)) {
      deselect(s, key);
    } else if (!selected) {
      if (!ctrl_only(ctx)) s->selected.clear();
      select(s, key);
    }
    s->changed = true;
  }
  if (s->box_active) {
    if (rects_overlap(ctx->last_rect, s->box) != s->initial.contains(key))
      select(s, key);
    else
      deselect(s, key);
  }
}

template <typename K, typename H, typename E>
void purge_untouched_items(Selection<K, H, E>* s) {
  std::vector<K> gone;
  for (const K& key : s->selected)
    if (!s->touched.contains(key)) gone.push_back(key);
  for (const K& key : gone) s->selected.erase(key);
}

template <typename K, typename H, typename E>
void update_drag_state(const Context* ctx, Selection<K, H, E>* s) {
  update_drag_state(ctx, &s->changed, &s->dragging, &s->drag_began);
}

template <typename K, typename H, typename E>
qui::Vec2i drag_delta(const Context* ctx, const Selection<K, H, E>& s) {
  return drag_delta(ctx, s.drag_began);
}

// The selected items, in the set's order.
template <typename K, typename H, typename E>
std::vector<K> get_selected_items(const Selection<K, H, E>& s) {
  return std::vector<K>(s.selected.begin(), s.selected.end());
}

template <typename K, typename H, typename E>
void delete_selection(Selection<K, H, E>* s) {
  s->initial = {};
  s->selected = {};
  s->touched = {};
}

}  // namespace qui_selection
