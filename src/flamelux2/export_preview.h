#pragma once
// The Export tab's player: shows the files the last export of a Render node
// wrote, one frame at a time (a sequence) or as the whole sheet with a cell
// selector beside the enlarged cell (a flipbook). It loads the file of the
// shown frame through the asset manager when it is not the one held, turns
// the layer of the selected output row into a texture, converts it for
// display on the GPU every frame (channel selection, composition over the
// panel background) and carries out the preview's frame-step commands.
// Main thread only, with the GL context current.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "flamelux2/simulator/texture.h"
#include "qam/image.h"
#include "qui/context.h"

namespace nodes {
struct Node_Render;
}
namespace qam {
struct Resource;
}

namespace flamelux2 {

// The Export tab's playback and display state, kept by the viewport section
// between frames. It owns `resource` and both chains; an empty chain is one
// whose current handle is 0.
struct Export_Preview_State {
  int64_t current_frame = 0;  // may lie outside the frames: shown clamped, never written back
  double fps = 60;
  double last_time = 0;  // UI clock at the previous playback update
  double time_left = 0;  // seconds until the next frame advance
  bool playing = false;
  bool resume_after_scrub = false;
  bool loop = true;
  bool skip_frames = true;
  flamelux_simulator::Texture_Swap_Chain source{};   // the loaded layer, in a format close to the file's
  flamelux_simulator::Texture_Swap_Chain display{};  // RGBA8, what is drawn
  uint32_t channel_mask = 15;                        // bit 0 R, 1 G, 2 B, 3 A
  qam::Resource* resource = nullptr;                 // the frame file held
  uint64_t loaded_key = 0;                           // reload key of the held file
  int64_t loaded_row = 0;                            // the node's `export_preview_idx` with that key
  // The held file's layer has no texture format: the failure line shows
  // instead of the picture until another file is loaded.
  bool unhandled_format = false;
};

// Sizes the player lays frames out by, from the node's `cached_sizes` (the
// sizes of the last export), rounded half away from zero; columns, rows and
// every size count as at least 1.
struct Export_Preview_Layout {
  std::array<int32_t, 2> grid{1, 1};    // columns, rows
  std::array<int32_t, 2> sheet{1, 1};   // the whole flipbook
  std::array<int32_t, 2> sprite{1, 1};  // one frame of a sequence
  std::array<int32_t, 2> cell{1, 1};    // one frame as drawn: the sprite, or the sheet divided by the grid
};
Export_Preview_Layout export_preview_layout(const nodes::Node_Render& node);

// Frames the player steps through: columns × rows of a flipbook, the frame
// count of a sequence (never below 0).
int64_t export_preview_frame_count(const nodes::Node_Render& node);

// Identifies a frame file as written by one export: FNV-1 64 over the file
// name, continued over the 8 bytes of the export's finish time.
uint64_t export_preview_reload_key(std::string_view file_name, double finished_time);

// Source channel of each shown lane (−1: none). One channel alone shows as
// opaque grey.
std::array<int32_t, 4> export_preview_channels(uint32_t channel_mask);

// The texture format a layer is uploaded in; nothing for layers without one
// (16-bit normalised and integer formats).
std::optional<flamelux_simulator::Internal_Texture_Format> export_preview_texture_format(qam::Image_Format format);

// The held layer's chosen channels composited over the panel background
// into `display` (one compute dispatch with the program's simulator
// context); both chains must hold a texture.
void export_preview_convert(qui::Context* ctx, Export_Preview_State* state, const nodes::Node_Render& node);

// Cell n of a sheet drawn in `rect` with `grid` columns and rows.
qui::Rect flipbook_cell_rect(qui::Rect rect, std::array<int32_t, 2> grid, int64_t n);

// Takes the next layout cell, fits an image of `size` into it (the node's
// zoom, or as large as fits with `scale_to_fit`), centred, and queues that
// rectangle for the next `layout_next`.
void fit_preview_image_rect(qui::Context* ctx, const nodes::Node_Render& node, std::array<int32_t, 2> size);

// Draws the player into the next layout cell and consumes the preview's
// commands ("pause" and the four frame steps). May read one file and wait
// for it in this frame, and makes, fills and converts the textures with the
// program's simulator context.
void ui_export_preview(qui::Context* ctx, Export_Preview_State* state, nodes::Node_Render* node);

// Lets go of the held file (through the UI's asset manager, which read it)
// and both textures; the playback fields, the channels and `loaded_row`
// stay. Safe on an empty state.
void release_export_preview(qui::Context* ctx, Export_Preview_State* state);

}  // namespace flamelux2
