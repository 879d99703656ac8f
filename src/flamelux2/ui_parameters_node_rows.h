#pragma once
// The parameter panel's rows for node types whose widgets need the GPU or
// files: noise previews, the Shading node's ramps and histograms, the
// Import, vector-field and Camera nodes' widgets. The tag dispatch calls one
// branch per node type with the row's tag; a tag a branch does not know
// draws nothing there. Main thread only.
#include <array>
#include <span>
#include <string_view>

namespace qui {
struct Context;
}
namespace nodes {
struct Node_Shape_Noise;
struct Node_Volume;
struct Node_Force_Noise;
struct Node_Shading;
struct Node_Import;
struct Node_Force_Vector_Field;
struct Node_Camera;
}  // namespace nodes
namespace qam {
struct Context;
}
namespace flamelux_simulator {
struct Model;
struct Simulation_Context;
}  // namespace flamelux_simulator

namespace flamelux2 {

// ------------------------------------------------------------ noise previews

// A noise seed as the previews take it: truncated toward zero, its low 32
// bits times 1622647863 (mod 2^32), shifted right by 16; a seed that is not
// finite or does not fit in 64 bits is 0.
double scramble_noise_seed(double seed);
// The previews' clock: the UI time modulo 1000 s.
double noise_preview_time(double ui_time);

// The ten values each preview program reads as "p0" to "p9".
std::array<double, 10> shape_noise_block(const nodes::Node_Shape_Noise& node);
std::array<double, 10> volume_noise_block(const nodes::Node_Volume& node, int modulation);
std::array<double, 10> force_noise_block(const nodes::Node_Force_Noise& node);

// "#noise_preview"; "#noise_preview_0" to "#noise_preview_3";
// "#noise_force_preview".
void shape_noise_tag_row(qui::Context* ui, const nodes::Node_Shape_Noise& node, std::string_view tag);
void volume_noise_tag_row(qui::Context* ui, const nodes::Node_Volume& node, std::string_view tag);
void force_noise_tag_row(qui::Context* ui, const nodes::Node_Force_Noise& node, std::string_view tag);

// ------------------------------------------------------------ Shading

using Rgb = std::array<double, 3>;
// The colour-ramp strip the Shading rows show: from one colour to another
// with a per-channel ramp. A procedure slot, so that tests can record it;
// the default is `color_ramp_preview`.
using Color_Ramp_Preview_Proc = void (*)(qui::Context* ui, std::string_view id, Rgb from, Rgb to, Rgb ramp);
extern Color_Ramp_Preview_Proc color_ramp_preview_proc;

// The two ramp previews and four histograms of the Shading node.
void shading_tag_row(qui::Context* ui, const nodes::Node_Shading& node, std::string_view tag);

// ------------------------------------------------------------ multi-select

// One entry of a searchable check-box list; the caller owns both fields.
struct Multi_Select_Item {
  std::string_view label;
  bool selected = false;
};
// A search box with "Select All" and "Select None" over a scrolling list of
// check boxes. Only items whose label matches the search (every word, any
// letter case) are listed, and the two buttons change only those. Leaves
// the list's rectangle in the UI context's `last_rect`.
void searchable_multi_select(qui::Context* ui, std::span<Multi_Select_Item> items);
// Mask `mask` (0 to 3) of an Import node: its meshes or bones, by the mask's
// mode, ticked when the mask holds them. Nothing before the node's import.
void model_mask(qui::Context* ui, nodes::Node_Import& node, int mask);

// ------------------------------------------------------------ Import

// Scales and moves the node's transform so that its model fits the
// simulation domain, as near the world origin as the domain allows. Nothing
// changes when no finite fit above 0 exists (bounds empty or without extent).
void node_import_scale_and_center_to_fit(nodes::Node_Import& node, const flamelux_simulator::Model& model,
                                         const flamelux_simulator::Simulation_Context& sim);
// Moves the pivot to the centre of the model's bounds without moving the
// model. Empty bounds change nothing.
void node_import_auto_pivot(nodes::Node_Import& node, const flamelux_simulator::Model& model);

// "#import_file", "#scale_and_center_to_fit_and_auto_pivot",
// "#playback_info", "#animations", "#mask0" to "#mask3" and "#control".
void import_tag_row(qui::Context* ui, nodes::Node_Import& node, std::string_view tag);

// ------------------------------------------------------------ vector fields

// Reads the node's FGA file through the asset manager, waiting for it, and
// copies its grid into the node (counts, bounds, vectors, their FNV-1a 64
// hash and the longest vector's length). A missing, refused or empty file,
// or an empty path, empties the path and leaves a grid of 1 x 1 x 1 without
// vectors.
void node_force_vector_field_load(qam::Context* qam_ctx, nodes::Node_Force_Vector_Field& node);
// "#open_file" and "#vf_stats".
void vector_field_tag_row(qui::Context* ui, nodes::Node_Force_Vector_Field& node, std::string_view tag);

// ------------------------------------------------------------ Camera

// Copies the camera settings of `src` into `dst`: the exposed parameters,
// distance, display resolution and scaling, the basis, and the backplate's
// use, frame rate, first frame and file. Everything else of `dst` (locked,
// sensor fit, clip planes, offsets, animated backplate, blend mode) stays.
void copy_camera(nodes::Node_Camera& dst, const nodes::Node_Camera& src);
// Sets the camera's display resolution to the size of its backplate image,
// read through the asset manager while the frame waits. A path that cannot
// be read changes nothing.
void camera_resolution_from_backplate(qam::Context* qam_ctx, nodes::Node_Camera& node);
// "#camera_activate_and_copy", "#import_file",
// "#set_resolution_from_backplate", in a layout of their own.
void camera_tag_row(qui::Context* ui, nodes::Node_Camera& node, std::string_view tag);

}  // namespace flamelux2
