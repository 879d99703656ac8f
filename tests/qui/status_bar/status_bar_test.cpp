/*
 * Checks that add_item appends in call order and that an item's text survives the caller
 * overwriting its strings.
 */
#include "qui/status_bar/status_bar.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusBar, ItemsAreCopiedAndKeepTheirOrder) {
  std::vector<qui_status_bar::Item> items;
  {
    std::string gesture = "Left Click", action = "Camera Rotate";
    qui_status_bar::add_item(&items, gesture, action);
    // Same-length overwriting leaves nothing of the original words, so items holding references
    // would show x's here.
    gesture.assign(gesture.size(), 'x');  // the caller's texts may change or go
    action.assign(action.size(), 'x');
  }
  qui_status_bar::add_item(&items, "Wheel", "Zoom");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].gesture, "Left Click");
  EXPECT_EQ(items[0].action, "Camera Rotate");
  EXPECT_EQ(items[1].gesture, "Wheel");
  EXPECT_EQ(items[1].action, "Zoom");
}

}  // namespace
