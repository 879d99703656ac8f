#pragma once
// The Export tab: a menu bar in the tab strip (channels, output row, zoom,
// "Scale to Fit"), the frames the last export wrote drawn by the player, a
// transport bar with a time ruler under them, and the playback clock. With
// nothing to preview it lists what is missing, or lets the user choose one of
// several Render nodes. Main thread, inside the frame's UI pass.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qui/context.h"

namespace nodes {
struct Node_Render;
}
namespace graph {
struct Graph_Context;
}

namespace flamelux2 {

struct Export_Preview_State;

// The whole tab for one frame: `strip` is the tab row right of the tab
// labels; the rest comes from the current layout.
void ui_export(qui::Context* ctx, qui::Rect strip, Export_Preview_State* state);

// A dimmed heading wrapped to the cell, then one row per item with the
// "attention_color" icon, in the current layout.
void export_attention_row(qui::Context* ctx, std::string_view heading, std::span<const std::string> items);

// The Render node the tab previews: the active node when it is one, else the
// graph's only enabled Render node; none otherwise.
nodes::Node_Render* export_panel_render_node(const graph::Graph_Context* graph);

// What keeps the node's export from being previewed, in the order the user
// has to act.
std::vector<std::string> export_missing_steps(nodes::Node_Render* node);

// One frame of the playback clock at UI time `now` with `frame_count`
// frames; true when the preview plays this frame (the update callback must
// not idle).
bool export_playback_clock(Export_Preview_State* state, int64_t frame_count, double now, bool export_running);

// The time ruler with its playhead in the next layout cell: frame labels
// and ticks over `frame_count` frames; a press or drag on it scrubs, pausing
// playback until the release.
void export_time_ruler(qui::Context* ctx, Export_Preview_State* state, int64_t frame_count);

// The ruler's frame under pixel `x` for an inner width `width` starting at
// `left`: clamped to [0, frame_count - 1] (0 with no frames), in 64 bits;
// none (-1) while the ruler is narrower than a pixel.
int64_t export_ruler_frame_at(int32_t x, int32_t left, int32_t width, int64_t frame_count);

// The ruler's label step for a spacing of `s` unscaled pixels per frame.
int64_t export_ruler_label_step(double s);

// Where the last frame drew the play/pause button and the time ruler, for
// guided tours and checks that point at them.
struct Export_Tab_Rects {
  qui::Rect play;
  qui::Rect ruler;
};
extern Export_Tab_Rects export_tab_rects;

// The player the tab hands its picture area to (`ui_export_preview`);
// replaceable by tests that run the panel without GL.
extern void (*export_panel_player)(qui::Context* ctx, Export_Preview_State* state, nodes::Node_Render* node);

}  // namespace flamelux2
