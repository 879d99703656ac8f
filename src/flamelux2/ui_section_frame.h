#pragma once
// What every panel section of the main window does around its header: the
// leaf and full-screen hooks, the header with its title, the body layout,
// and the drag handle starting a docking drag. Main thread only.
#include <span>
#include <string>
#include <string_view>

#include "qui/panel_tree/panel_tree.h"
#include "qui/section.h"

namespace flamelux2 {

// Takes the section's leaf (recording its cell under `name` for the tours)
// and answers the full-screen command; returns the leaf, 0 without a tree.
qui_panel_tree::Handle section_hooks(qui::Context* ctx, qui_panel_tree::Panel_Tree* tree, std::string_view name,
                                     int number);

// The full-screen button of section `number`.
qui::Section_Icon fullscreen_icon(int number);
// Flips between the tree and section `number` full screen.
void toggle_fullscreen(int number);

// The header's title in the title cell `begin_section` queued, then the body
// below it pushed as the layout.
void section_title_and_body(qui::Context* ctx, std::string_view title);

// The end of a section: the header's id and the body layout.
void end_section_frame(qui::Context* ctx);

}  // namespace flamelux2
