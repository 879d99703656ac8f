#pragma once
// The viewport's GPU side: the viewport renderer and the overlay resources
// made once at start-up and sized to the largest display, the image the
// viewport panel shows (the simulator's final render with the averaged
// manipulator overlay laid over it, or in the Debug tab a slice through one
// simulator volume), and the project thumbnail, the final render composed
// without the overlay, taken when the simulation reaches a chosen frame.
// Main thread, OpenGL context current.
//
// Names of the renderer record: `overlay_color` is the viewport texture
// (each overlay sample's target, then the composed image), and
// `overlay_accumulation` the averaged overlay; `display_program` composes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "flamelux2/simulator/texture.h"
#include "qui/context.h"

namespace renderer {
struct Viewport_Renderer;
}
namespace overlay {
struct Context;
}
namespace flamelux_simulator {
struct Context;
}
namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph

namespace flamelux2 {

struct Project;

inline constexpr size_t VOLUME_TEXTURE_COUNT = flamelux_simulator::TEXTURE_NAME_COUNT;

// What the Debug tab's volume viewer shows and how; edited by the viewer's
// panel, read here (only `probe_value` is written).
struct Volume_Viewer {
  std::array<int32_t, 2> volume_viewer_size{};  // the viewed slice's width and height, for the letterbox
  flamelux_simulator::Texture_Name volume_texture_name = flamelux_simulator::Texture_Name::Velocity;
  int32_t slice_direction = 0;  // 0 cuts across x, 1 across y, any other value across z
  double slice = 0.5;           // position along the cut axis, 0 to 1
  bool scale_to_fit = true;
  double display_scale = 100;  // percent
  bool boundary = true;
  bool floating = true;
  std::array<int64_t, 3> sliced_layer{-1, -1, -1};
  std::array<double, VOLUME_TEXTURE_COUNT> min_range{};
  std::array<double, VOLUME_TEXTURE_COUNT> max_range{};
  std::array<double, VOLUME_TEXTURE_COUNT> scale{};
  std::array<std::array<int32_t, 3>, VOLUME_TEXTURE_COUNT> swizzles{};  // source channel of red, green, blue
  bool show_clipped = false;
  bool show_nan = true;
  bool show_inf = true;
  bool log_colors = false;
  std::array<double, 3> clipped_color{1, 1, 0};
  std::array<double, 3> nan_color{1, 0, 1};
  std::array<double, 3> inf_color{0, 1, 1};
  std::array<int32_t, 2> probe_pixel{-1, -1};  // texel read back under the cursor
  int32_t probe_layer = -1;
  std::array<float, 4> probe_value{};
};
// The viewer as a program starts: `Velocity` from -1 to 1, `Pressure` and
// `Divergence` grey from channel 0, every other texture from 0 to 1.
Volume_Viewer default_volume_viewer();

// Made by `create_viewport_resources`, released by
// `release_viewport_resources`; null before and after.
extern renderer::Viewport_Renderer* viewport_renderer;
extern overlay::Context* overlay_resources;
extern Volume_Viewer volume_viewer;
// The pixel rectangle of the viewport panel drawn last; 4 x 4 until the
// panel is first drawn, so that sizes derived from it are never zero.
extern qui::Rect viewport_rect;
// The widget id of the viewport area drawn last (0 before).
extern uint64_t viewport_id;

// The viewport renderer (targets of the largest display size, the viewport
// and accumulation programs, the viewer's defaults), then the overlay
// resources of the same size.
void create_viewport_resources(std::span<const std::array<int32_t, 2>> display_modes);
// The overlay resources, then the viewport renderer. Nothing made: nothing.
void release_viewport_resources();

// The four jittered overlay samples, averaged into the accumulation texture;
// skipped while the overlay's key is that of the average kept there.
void render_overlay_samples(qui::Context* ui);
// The final render with the overlay (Scene tab only) into the viewport
// texture, over the simulator's output size; skipped while the texture holds
// the image of the same key.
void render_viewport_textures(Project& project, flamelux_simulator::Context& sim);

// The viewport tab (`VIEWPORT_TAB_*`) whose render the simulator's final
// picture is, -1 for none: the render callback sets it to the tab a step
// began in when the step rendered a picture (a preview that input ended
// draws none). A tab changed while a step runs (a click in a frame nested
// in it) does not make the step's picture that tab's.
extern int64_t final_picture_tab;
// What the viewport texture holds: the composition of the render of `tab`
// (-1: none, or the volume viewer's slice) at the simulator's output size
// then. Set by `render_viewport_textures`; the samples of the overlay and
// the volume viewer's slice, drawn into the texture, clear it.
struct Viewport_Image {
  int64_t tab = -1;
  std::array<int64_t, 2> output_size{};
};
extern Viewport_Image composed_viewport_image;
// The output size of the picture the viewport texture holds when it is the
// composition of `tab`'s render, else nothing: the Scene and Render tabs
// show only their own render, never the other's stretched to their size,
// and nothing until theirs is composed.
std::optional<std::array<int64_t, 2>> viewport_image_of_tab(int64_t tab);

// The key of everything the overlay samples draw from: the manipulators and
// the camera they are seen through, the panel's rectangle, the UI scale,
// the programs, and the simulator's vector-grid fills and renders (`sim`
// may be null). Never 0.
uint64_t overlay_key(const overlay::Context* overlay, qui::Rect viewport, double ui_scale,
                     const flamelux_simulator::Context* sim);
// The key of the composed image: the overlay's key, the simulator's renders
// and final texture, the output size, whether the overlay is composed (the
// Scene tab), the tab the picture was rendered for, a running export, and
// the viewport renderer's textures and program. Never 0.
uint64_t viewport_image_key(uint64_t overlay, const Project& project, const flamelux_simulator::Context& sim,
                            bool export_running);
// Nothing kept: the next frame draws the overlay and composes again.
void forget_viewport_image();
// A slice of the viewer's simulator texture into the viewport texture,
// letterboxed to the slice's aspect, and the probe texel read back.
void render_volume_viewer_textures(flamelux_simulator::Context& sim);

// The letterbox of a `slice` width x height view in a `target` texture:
// x, y, w, h.
std::array<int32_t, 4> volume_viewer_letterbox(std::array<int32_t, 2> slice, std::array<int32_t, 2> target);

// ---------------------------------------------------------------- the automatic thumbnail

// The simulation node whose frame the thumbnail follows: the active node
// when it is a Simulation node, else the only Simulation node of the graph
// (on or off); none with none or several.
graph::Node* thumbnail_simulation_node(const graph::Graph_Context* graph);
// Rounds half away from zero.
double round_half_away(double x);
// Whether this frame makes the thumbnail: not with a captured one, not
// during an export, only on the target frame (the middle of the current
// Render node's range, else frame 120) and with a render size.
bool automatic_thumbnail_due(const Project& project, const flamelux_simulator::Context& sim, bool export_running);
// The thumbnail's size for a render of `src`: at most 400 wide, the height
// in proportion.
std::array<int32_t, 2> thumbnail_size(std::array<int64_t, 2> src);
// The top-left `src` pixels of `texture` scaled to `size` on the GPU and
// read back: RGBA bytes, top row first.
std::vector<uint8_t> read_scaled_texture(uint32_t texture, std::array<int64_t, 2> src, std::array<int32_t, 2> size);
// The thumbnail's picture at `size`: the final render composed as the
// viewport shows it, without the manipulator overlay (RGBA bytes, top row
// first); empty with no renderer or no render.
std::vector<uint8_t> thumbnail_pixels(flamelux_simulator::Context& sim, std::array<int32_t, 2> size);
// Installs a new automatic thumbnail in the project when one is due and the
// picture is not the one the last was taken of.
void handle_automatic_thumbnail_creation(Project& project, flamelux_simulator::Context& sim);
// Forgets which picture the last automatic thumbnail was taken of: a project
// made current takes its own, even when its picture is the same as the last
// project's (a new project from the template just shown).
void forget_automatic_thumbnail();

}  // namespace flamelux2
