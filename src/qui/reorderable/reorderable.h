#pragma once
// A vertical list whose items can be dragged to another place: between
// `begin_reorderable` and `end_reorderable` the list calls
// `reorderable_item` after laying out each item; a drop marker shows the
// slot under the pointer, and the release reports the move, which
// `move_element` applies to the list's array.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "qui/context.h"

namespace qui_reorderable {

using qui::Context;
using qui::Rect;

// Kept under "#reorderable_context" in the list's id scope.
struct Reorderable_Context {
  int64_t count;    // items reported this frame, the closing one included
  int64_t target;   // the slot a drop would go before, or -1
  int64_t dragged;  // the item being dragged, or -1
  Rect marker;      // the drop marker
};

struct Reorder_Result {
  bool moved = false;
  int64_t from = 0;  // the dragged item's index
  int64_t to = 0;    // a slot in the order before the move; the count means "after the last"
  bool operator==(const Reorder_Result&) const = default;
};

// Pushes the label's id scope; the marker starts as a line at the list's top.
void begin_reorderable(Context* ctx, std::string_view label, Rect list);
// After each item: its rectangle is the context's `last_rect`.
void reorderable_item(Context* ctx);
// Closes the list (a virtual item below it catches the pointer under the
// last item), draws the marker when a drop would change the order, pops the
// id scope, and on the release reports the move.
Reorder_Result end_reorderable(Context* ctx);

// Moves element `from` to slot `to` (the array keeps its length and the
// order of the others); false, with nothing changed, when either is out of
// range.
template <typename Range>
bool move_element(Range&& range, int64_t from, int64_t to) {
  std::span items(range);
  const int64_t n = int64_t(items.size());
  if (from < 0 || from >= n || to < 0 || to > n) return false;
  const auto at = [&](int64_t i) { return items.begin() + i; };
  if (from < to)
    std::rotate(at(from), at(from + 1), at(to));
  else
    std::rotate(at(to), at(from), at(from + 1));
  return true;
}

// `end_reorderable`, then the reported move applied to the array.
template <typename Range>
Reorder_Result move_element(Context* ctx, Range&& items) {
  Reorder_Result r = end_reorderable(ctx);
  if (r.moved && !move_element(items, r.from, r.to)) r.moved = false;
  return r;
}

}  // namespace qui_reorderable
