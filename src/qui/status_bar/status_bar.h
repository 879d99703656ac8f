#pragma once
// The status bar's items: the mouse and key gestures of the control under
// the pointer ("Left Click" / "Camera Rotate"). Controls add them during a
// frame; the main window draws them in order and empties the list.
#include <string>
#include <string_view>
#include <vector>

namespace qui_status_bar {

struct Item {
  std::string_view gesture;
  std::string_view action;
};

// Appends the item with both texts copied into the frame's temporary memory,
// so callers may pass texts they are about to drop.
void add_item(std::vector<Item>* items, std::string_view gesture, std::string_view action);

}  // namespace qui_status_bar
