/*
 * Draws the parameter rows behind special tags of the noise, shading, import, vector-field and
 * camera nodes, and applies the edits made in them. A tag-row function compares the tag with the
 * strings it handles and builds the widgets from the node's own fields. Import rows reach their
 * asset through current_project by node id and the model through a slot in simulator_context, and
 * test both for null on the way. Vector fields and backplate sizes are read while the call waits,
 * whereas a reimport is queued for the end of the frame.
 */
#include "flamelux2/ui_parameters_node_rows.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/nodes/animation_sampling.h"
#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/node_import.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "flamelux2/nodes/transform_maths.h"
#include "flamelux2/path_textbox.h"
#include "flamelux2/project.h"
#include "flamelux2/recent.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/render_backplate.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator_assets.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_histogram.h"
#include "flamelux2/ui_parameters_render_node.h"
#include "flamelux2/ui_shader_view.h"
#include "flamelux2/ui_viewport.h"
#include "graph/node.h"
#include "qam/format_fga.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qts/hash.h"
#include "qts/runtime.h"
#include "qui/common.h"
#include "qui/context.h"
#include "qui/draw.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/plots.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

namespace {

using flamelux_simulator::Program_Type;

constexpr int32_t PREVIEW_WIDTH = 256, PREVIEW_HEIGHT = 64;

// Common path of the three noise rows: a label row, then a shader view that runs `program` on the
// ten values of `block`. The values carry no names, so a block must be built by the function that
// matches the program.
void noise_preview(qui::Context* ui, std::string_view label, std::string_view view_id, Program_Type program,
                   const std::array<double, 10>& block) {
  qui_graph_parameters::param_label_row(ui, label);
  ui_shader_view(ui, view_id, PREVIEW_WIDTH, PREVIEW_HEIGHT, noise_preview_time(ui->current_time), program,
                 simulator_context, block);
}

}  // namespace

// Turns a seed into a whole number from 0 to 65535. The fraction is dropped, the low 32 bits are
// multiplied with wrap-around, and the upper 16 bits of the product are kept. Seeds 1 and 1.9 both
// give 1622647863 >> 16 = 24759, and seed 2 gives 49519, so neighbouring seeds land far apart.
double scramble_noise_seed(double seed) {
  // NaN and the infinities have no integer value, and converting them below would be undefined;
  // they count as seed 0.
  if (!std::isfinite(seed)) return 0;
  const double whole = std::trunc(seed);
  // The bounds are 2^63 and -2^63, both exact as doubles. The upper one is refused because the
  // largest int64_t is one less, while the lower one still fits.
  if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return 0;
  // Going through int64_t first gives negative seeds a defined bit pattern: -1 becomes 0xFFFFFFFF
  // here and ends as 40776. A direct cast from a negative double to an unsigned type would be
  // undefined.
  const auto low = uint32_t(uint64_t(int64_t(whole)));
  return double((low * 1622647863u) >> 16);
}

// Wraps the clock so that the value handed to the shader stays below 1000: 1234.5 becomes 234.5.
// An animated preview therefore jumps once each 1000 units of time.
double noise_preview_time(double ui_time) { return std::fmod(ui_time, 1000.0); }

// The order of the ten values is the contract with the Noise_Viewer program. The seed and octaves
// pass through the same two clean-up calls as in the other blocks; the last two slots are fixed
// for this node type.
std::array<double, 10> shape_noise_block(const nodes::Node_Shape_Noise& n) {
  return {scramble_noise_seed(n.seed.value),
          nodes::noise_octaves_in_range(n.octaves.value),
          n.lacunarity,
          n.gain,
          n.amplitude,
          n.bias,
          n.animation_speed,
          n.scale,
          0,
          1};
}

// Laid out like the shape block up to the scale, but a modulation has no amplitude or bias of its
// own, so those slots hold 1 and 0. Slot 8 carries the modulation's index. `modulation` must be a
// valid index into node.modulations, since it is not tested here; volume_noise_tag_row passes 0 to
// 3.
std::array<double, 10> volume_noise_block(const nodes::Node_Volume& node, int modulation) {
  const nodes::Node_Volume_Modulation& m = node.modulations[size_t(modulation)];
  return {scramble_noise_seed(m.noise_seed.value),
          nodes::noise_octaves_in_range(m.noise_octaves.value),
          m.noise_lacunarity,
          m.noise_gain,
          1,
          0,
          m.noise_speed,
          m.noise_size,
          double(modulation),
          0};
}

// The bias is a vector here and takes slots 5 to 7, which moves the speed and scale to slots 8 and
// 9. This layout therefore fits the force viewer and cannot be swapped with the other two blocks.
std::array<double, 10> force_noise_block(const nodes::Node_Force_Noise& n) {
  return {scramble_noise_seed(n.seed.value),
          nodes::noise_octaves_in_range(n.octaves.value),
          n.lacunarity,
          n.gain,
          n.amplitude,
          n.bias[0],
          n.bias[1],
          n.bias[2],
          n.animation_speed,
          n.scale};
}

void shape_noise_tag_row(qui::Context* ui, const nodes::Node_Shape_Noise& node, std::string_view tag) {
  if (tag != "#noise_preview") return;
  noise_preview(ui, "Noise preview", "noise_viewer", Program_Type::Noise_Viewer, shape_noise_block(node));
}

void volume_noise_tag_row(qui::Context* ui, const nodes::Node_Volume& node, std::string_view tag) {
  constexpr std::string_view prefix = "#noise_preview_";
  // Exactly one character may follow the prefix. "#noise_preview_2" passes and yields 2, while the
  // bare prefix and "#noise_preview_12" are turned away, so tag.back() below is certain to be the
  // character after the prefix.
  if (tag.size() != prefix.size() + 1 || !tag.starts_with(prefix)) return;
  const int modulation = tag.back() - '0';
  // The last character can be anything, for example 'a' gives 49, and the index goes unchecked
  // into the modulations array.
  if (modulation < 0 || modulation > 3) return;
  // One view for the four modulations: only one tab shows at a time.
  noise_preview(ui, "Noise preview", "noise_viewer_0", Program_Type::Noise_Viewer2,
                volume_noise_block(node, modulation));
}

void force_noise_tag_row(qui::Context* ui, const nodes::Node_Force_Noise& node, std::string_view tag) {
  if (tag != "#noise_force_preview") return;
  noise_preview(ui, "Noise force preview", "noise_force_viewer", Program_Type::Noise_Force_Viewer,
                force_noise_block(node));
}

// ------------------------------------------------------------ Shading

Color_Ramp_Preview_Proc color_ramp_preview_proc = [](qui::Context* ui, std::string_view id, Rgb from, Rgb to,
                                                     Rgb ramp) { color_ramp_preview(ui, id, from, to, ramp); };

// Both ramp strips take two end colours and three exponents or weights from the node as one Rgb
// each, and the histograms take a quantity number and the range to mark. An unknown tag draws
// nothing.
void shading_tag_row(qui::Context* ui, const nodes::Node_Shading& n, std::string_view tag) {
  // Colours count by their red, green and blue only: alpha changes no strip.
  const auto rgb = [](const auto& c) { return Rgb{c.r, c.g, c.b}; };
  // `quantity` picks what is counted: 0 for smoke, 1 for temperature and 2 for fuel in the calls
  // below. `lo` and `hi` are the range that the histogram treats as inside.
  const auto histogram = [&](std::string_view label, int quantity, double lo, double hi) {
    qui_graph_parameters::param_label_row(ui, label);
    ui_histogram(ui, quantity, lo, hi);
  };
  if (tag == "#color_ramp_output_flames") {
    qui_graph_parameters::param_label_row(ui, "Flames ramp preview");
    // The flames strip starts from black, as the node has one flame colour; the smoke strip below
    // runs between two colours of the node, from dense to thin.
    color_ramp_preview_proc(ui, "color_ramp", {0, 0, 0}, rgb(n.flames_Ramp_color),
                            {n.flames_R_ramp, n.flames_G_ramp, n.flames_B_ramp});
  } else if (tag == "#color_ramp_output_smoke") {
    qui_graph_parameters::param_label_row(ui, "Smoke ramp preview");
    color_ramp_preview_proc(ui, "color_ramp2", rgb(n.color_dense_smoke), rgb(n.color_thin_smoke),
                            {n.smoke_R_ramp, n.smoke_G_ramp, n.smoke_B_ramp});
  } else if (tag == "#smoke_histogram") {
    histogram("Smoke Histogram", 0, n.smoke_remap_range.min, n.smoke_remap_range.max);
  } else if (tag == "#fuel_histogram") {
    // Fuel has no remapped range: the whole axis counts as inside.
    histogram("Fuel Histogram", 2, 0, std::numeric_limits<double>::max());
  } else if (tag == "#temperature_histogram_for_smoke") {
    // This row and the flames one show the same temperature data. They differ in the marked range:
    // here the range that remaps smoke, there the one that remaps flames.
    histogram("Temperature Histogram", 1, n.smoke_remap_range_temp.min, n.smoke_remap_range_temp.max);
  } else if (tag == "#temperature_histogram_for_flames") {
    histogram("Temperature Histogram", 1, n.flames_remap_range.min, n.flames_remap_range.max);
  }
}

// ------------------------------------------------------------ multi-select

namespace {

// Search text kept between frames in the toolkit's state store. The pointer is null until the
// first use, when searchable_multi_select allocates the string; free_search_slot owns its release.
struct Search_Slot {
  std::string* text;
};
// Release callback handed over with the slot. Clearing the pointer after the delete means that a
// slot used again gets a new string instead of a dangling one.
void free_search_slot(qui::Context*, void* object) {
  auto* slot = static_cast<Search_Slot*>(object);
  delete slot->text;
  slot->text = nullptr;
}

}  // namespace

// Draws a search box, two bulk buttons and a scrolling list of checkboxes, and writes the ticks
// straight into `items`. The caller rebuilds `items` for each call and compares or stores the
// ticks afterwards, as model_mask and pin_list do; only the search text outlives the call.
void searchable_multi_select(qui::Context* ui, std::span<Multi_Select_Item> items) {
  using qui::Size_Id;
  using qui::Unit;
  using qui::Widget_Opt;
  // The id depends on the ids pushed by the caller. Two lists under the same id scope would share
  // one search text, which is why both callers push an id of their own first.
  auto slot = qui::get_state_object_by_id<Search_Slot>(ui, qui::get_id(ui, "#search_text"), free_search_slot);
  if (slot.object->text == nullptr) slot.object->text = new std::string();
  std::string& search = *slot.object->text;
  // Reads `search` by reference at the time of each call. The text box below runs before the
  // buttons and the list, so they filter by the text as it stands after this frame's typing.
  const auto matches = [&](std::string_view label) { return qui::search_match(label, search); };

  // The search row, at most 460 wide: the box, then the two buttons.
  const Unit full[] = {Unit(0)};
  const Unit line[] = {Unit(Size_Id::Height)};
  qui::layout_row(ui, full, line, true);
  qui::Rect row = qui::layout_next(ui);
  row.w = std::min(row.w, qui::resolve_unit(ui, Unit(460)));
  qui::push_layout(ui, row, {0, 0});
  const Unit columns[] = {Unit(190), Unit(0)};
  qui::layout_row(ui, columns, line, false);
  // The slot's address serves as the text box id, so it is distinct for each list that has its own
  // slot.
  qui::textbox_raw(ui, qui::get_id_of_value(ui, uint64_t(reinterpret_cast<uintptr_t>(slot.object))),
                   qui::layout_next(ui), &search, "Search",
                   {Widget_Opt::Update_On_Change, Widget_Opt::Search_Icon, Widget_Opt::Clear_Icon});
  qui::layout_split_columns(ui, 2);
  const qui::Widget_Opts button_opts{Widget_Opt::Text_Align_Center, Widget_Opt::No_Round_Corners,
                                     Widget_Opt::Hand_Cursor};
  const bool all = qui::button(ui, "Select All", {}, button_opts).has(qui::Widget_Result_Flag::Submit);
  const bool none = qui::button(ui, "Select None", {}, button_opts).has(qui::Widget_Result_Flag::Submit);
  // Ends the clip rect that layout_split_columns opened, and has to come before the layout of the
  // search row is popped.
  qui::pop_clip_rect(ui);
  qui::pop_layout(ui);
  // The bulk buttons touch matching items alone, so ticks hidden by the search survive. With "arm"
  // in the box, Select None clears the items that match "arm" and leaves the rest. `all` doubles
  // as the new value: it is false when just Select None was pressed.
  if (all || none)
    for (Multi_Select_Item& item : items)
      if (matches(item.label).matched) item.selected = all;

  // The list.
  const Unit list_h[] = {Unit(200)};
  qui::layout_row(ui, full, list_h, true);
  const qui::Rect area = qui::layout_next(ui);
  qui::draw_rect(ui, area, ui->style.color(qui::Color_Id::Background2));
  const uint64_t panel_id = qui::get_id(ui, "#selector");
  const qui::Widget_Opts panel_opts{Widget_Opt::No_Round_Corners, Widget_Opt::No_Content_Padding};
  qui::begin_panel_raw(ui, qui::get_panel_by_id(ui, panel_id), panel_id, area, panel_opts);
  const Unit item_h[] = {Unit(Size_Id::Menu_Item_Height)};
  qui::layout_row(ui, full, item_h, true);
  // Without vertical spacing the row backgrounds touch and the stripes have no gaps. The size is
  // popped again before the panel ends.
  qui::push_size(ui, Size_Id::Spacing_Y, Unit(0));
  // Counts matching rows, not items, so the stripes keep alternating under a filter: matches at
  // items 0, 3 and 4 become rows 0, 1 and 2, and rows 0 and 2 are shaded.
  int shown = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const qui::Search_Result match = matches(items[i].label);
    if (!match.matched) continue;
    // Rows scrolled out of sight skip their widgets and drawing, which keeps long lists cheap.
    // They still take their layout cell in the else branch, or later rows would move up and the
    // scroll height would be wrong.
    if (qui::layout_next_is_visible(ui, Unit(0), Unit(0))) {
      // The id comes from the item's index rather than its shown row, so a checkbox keeps its
      // identity while the search text changes which rows appear.
      qui::push_id_value(ui, qui::get_id_of_value(ui, i));
      const qui::Rect r = qui::layout_next(ui);
      if (shown % 2 == 0) qui::draw_rect(ui, r, ui->style.color(qui::Color_Id::Background3));
      // Hands the same rect to the checkbox that the stripe and the text use. The checkbox has no
      // shown label of its own; the text is drawn over it, 16 units in, so that the matched parts
      // can be highlighted.
      qui::layout_queue_rect(ui, r);
      qui::checkbox(ui, "##selected", &items[i].selected, {Widget_Opt::Hand_Cursor});
      const int32_t indent = qui::resolve_unit(ui, Unit(16));
      qui::draw_text_highlighted(ui, {r.x + indent, r.y, r.w - indent, r.h}, items[i].label, match.ranges, {});
      qui::pop_id(ui);
    } else {
      qui::layout_next(ui);
    }
    ++shown;
  }
  // This also appears with an empty search box when `items` itself is empty, for example while a
  // model is not there yet.
  if (shown == 0) qui::label(ui, "No items matched the search text", "attention_small");
  qui::pop_size(ui);
  qui::end_panel(ui, panel_opts);
  qui::draw_rect_outline(ui, area, ui->style.color(qui::Color_Id::Divider));
  // Reports the whole list as the last rect, so that code after the call sees the list and not its
  // last row.
  ui->last_rect = area;
}

// Shows the ticks of one of the node's four masks as a list of the model's meshes or bones. The
// ticks are copied from the mask's map into items, edited there, and written back after the list
// is drawn.
void model_mask(qui::Context* ui, nodes::Node_Import& node, int mask) {
  if (current_project == nullptr || mask < 0 || mask > 3) return;
  const auto found = current_project->imported_assets.find(node.id);
  if (found == current_project->imported_assets.end() || found->second == nullptr) return;
  const flamelux_simulator::Asset& asset = *found->second;
  const flamelux_simulator::Model* model = nullptr;
  // An asset may have no slot yet, or a slot that is still empty. The list is then drawn empty,
  // and the write-back loop at the end runs zero times, so stored ticks are kept.
  if (asset.model_index >= 0 && asset.model_index < 4 && simulator_context != nullptr)
    model = simulator_context->sim_ctx.models[size_t(asset.model_index)];

  const size_t m = size_t(mask);
  const bool meshes = node.mask_modes[m] == flamelux_simulator::Model_Mask_Mode::Meshes;
  // The two modes have separate maps, so switching between them loses no ticks. In a mode other
  // than these two there is nothing to list.
  if (!meshes && node.mask_modes[m] != flamelux_simulator::Model_Mask_Mode::Bones) return;
  // A reference into the node, keyed by the id of the mesh or bone rather than by its position in
  // the model.
  std::map<uint64_t, bool>& chosen = meshes ? node.mask_meshes[m] : node.mask_bones[m];
  std::vector<std::string> labels;
  std::vector<uint64_t> ids;
  if (model != nullptr && meshes) {
    for (const flamelux_simulator::Mesh& mesh : model->meshes) {
      // `labels` and `ids` grow in step, so position i means the same element in both and in
      // `items`.
      labels.push_back(mesh.name.empty() ? "(unnamed)" : mesh.name + (mesh.skinned ? " (skinned)" : ""));
      ids.push_back(mesh.id);
    }
  } else if (model != nullptr) {
    for (const flamelux_simulator::Bone& bone : model->bones) {
      labels.push_back(bone.name.empty() ? "(unnamed)" : bone.name);
      ids.push_back(bone.id);
    }
  }
  std::vector<Multi_Select_Item> items(labels.size());
  for (size_t i = 0; i < items.size(); ++i) {
    // An id without an entry counts as unticked, the same as an entry stored as false.
    const auto it = chosen.find(ids[i]);
    items[i] = {labels[i], it != chosen.end() && it->second};
  }

  // Node id and mask number together give each mask its own search text and checkbox state, also
  // when several nodes or masks use this code.
  qui::push_id_value(ui, qui::get_id_of_value(ui, node.id));
  qui::push_id_value(ui, qui::get_id_of_value(ui, m));
  qui_graph_parameters::param_row_value_cell(ui);
  searchable_multi_select(ui, items);
  qui::pop_id(ui);
  qui::pop_id(ui);
  // Unticked entries are kept as false rather than removed.
  for (size_t i = 0; i < items.size(); ++i) chosen[ids[i]] = items[i].selected;
}

// ------------------------------------------------------------ Import

void node_import_scale_and_center_to_fit(nodes::Node_Import& node, const flamelux_simulator::Model& model,
                                         const flamelux_simulator::Simulation_Context& sim) {
  // The model's extent under its pivot and rotation at an overall scale of 1.
  nodes::Node_Import_Transform unit = node.curr_xform;
  // The scale is a percentage on top of a power of ten, so X_1 with 100 comes to a factor of 1.
  // With the position cleared too, what remains is the pivot and the rotation, and the extent
  // measured below can simply be multiplied by the fit.
  unit.position = {0, 0, 0};
  unit.master_scale = flamelux_simulator::Master_Scale::X_1;
  unit.scale = 100;
  const nodes::Composed_Transform c = nodes::compose_transform_matrix(unit);
  const nodes::Mat4 m = nodes::transform_matrix(c.translation, c.rotation, c.scale);
  const float big = std::numeric_limits<float>::max();
  // The box starts inside out, so the first corner sets both ends on each axis.
  std::array<float, 3> lo = {big, big, big}, hi = {-big, -big, -big};
  // The three bits of `corner` choose the maximum or minimum per axis: corner 5, binary 101, takes
  // the maximum x, minimum y and maximum z. All eight are needed, because after a rotation any of
  // them may be the outermost.
  for (int corner = 0; corner < 8; ++corner) {
    nodes::Vec3f p{};
    for (size_t a = 0; a < 3; ++a) p[a] = (corner >> a) & 1 ? model.bounds.max_extent[a] : model.bounds.min_extent[a];
    const nodes::Vec3f t = nodes::mat4_transform_point(m, p);
    for (size_t a = 0; a < 3; ++a) lo[a] = std::min(lo[a], t[a]), hi[a] = std::max(hi[a], t[a]);
  }
  std::array<float, 3> domain{}, size{};
  // The tightest axis decides, so the model keeps its proportions. A domain of 4 x 4 x 8 and a
  // size of 2 x 1 x 2 give ratios 2, 4 and 4, and a fit of 2. An axis without extent gives
  // infinity and does not limit the others.
  float fit = std::numeric_limits<float>::infinity();
  for (size_t a = 0; a < 3; ++a) {
    domain[a] = float(sim.num_voxels[a]) * sim.voxel_size;
    size[a] = hi[a] - lo[a];
    fit = std::min(fit, domain[a] / size[a]);
  }
  // Empty bounds give no fit and bounds without extent an infinite one:
  // neither may reach the transform.
  if (!std::isfinite(fit) || !(fit > 0)) return;

  std::array<double, 3> position{};
  for (size_t a = 0; a < 3; ++a) {
    // `h` is half the scaled size, so a centre between h and domain - h keeps the model inside: in
    // a domain of 10 a scaled size of 4 allows 2 to 8. On the tightest axis both ends are almost
    // equal and rounding may swap them, hence the min and max.
    const float h = size[a] * 0.5f * fit;
    const float lower = std::min(h, domain[a] - h), upper = std::max(h, domain[a] - h);
    // Aims for the simulation's zero position and moves away from it just as far as the domain
    // requires: with the range 2 to 8, a zero position of 0 gives a target of 2.
    const float target = std::min(std::max(sim.zero_position_in_units[a], lower), upper);
    const float centre = (lo[a] + hi[a]) * 0.5f;
    // The stored position counts from the zero position, and scaling has already moved the centre.
    // With a centre of 1, a fit of 2, and zero position and target both at 5, the result is 5 - (2
    // + 5) = -2.
    position[a] = double(target - (centre * fit + sim.zero_position_in_units[a]));
  }
  // 2.3025851 is ln 10, so `e` is the power of ten at or below the fit. The menu index k is e + 4
  // within 0 to 8, and the percentage takes what is left. A fit of 20 gives e = 1, k = 5 and 200;
  // a fit of 0.025 gives e = -2, k = 2 and 250. Beyond the clamp the percentage absorbs the whole
  // rest, so the product is still the fit.
  const int e = int(std::floor(std::log(fit) / 2.3025851f));
  const int k = std::clamp(e + 4, 0, 8);
  node.curr_xform.position = position;
  node.curr_xform.master_scale = flamelux_simulator::Master_Scale(k);
  node.curr_xform.scale = double(fit) / std::pow(10.0, k - 4) * 100.0;
}

// Puts the pivot at the centre of the model's bounds and shifts the position by the same amount,
// turned and scaled, so the model does not move. With bounds 0 to 2 on x, an old pivot of 0, scale
// 1 and no rotation, the pivot becomes -1 and the position grows by 1.
void node_import_auto_pivot(nodes::Node_Import& node, const flamelux_simulator::Model& model) {
  const flamelux_simulator::AABB& b = model.bounds;
  // The negated comparison also catches NaN, which fails every ordering test. Inverted or infinite
  // bounds leave the node untouched, as the centre would be meaningless.
  for (size_t a = 0; a < 3; ++a)
    if (!(b.min_extent[a] <= b.max_extent[a]) || !std::isfinite(b.min_extent[a]) || !std::isfinite(b.max_extent[a]))
      return;
  nodes::Node_Import_Transform& x = node.curr_xform;
  nodes::Vec3f pivot{}, d{};
  // The overall factor, made from the menu index and the percentage in the way the fit above
  // splits them: index 5 and 200 give 10 * 2 = 20.
  const float s = std::pow(10.0f, float(int(x.master_scale) - 4)) * float(x.scale * 0.01);
  for (size_t a = 0; a < 3; ++a) {
    // The pivot is added to a model point before scaling and rotation, so the centre is stored
    // with its sign turned.
    pivot[a] = -(b.min_extent[a] + b.max_extent[a]) * 0.5f;
    d[a] = (float(x.pivot[a]) - pivot[a]) * s;
  }
  const nodes::Vec3f r{float(x.rotation[0] * nodes::DEGREES_TO_RADIANS),
                       float(x.rotation[1] * nodes::DEGREES_TO_RADIANS),
                       float(x.rotation[2] * nodes::DEGREES_TO_RADIANS)};
  // The position applies after the rotation and the pivot before it, so the pivot's change has to
  // be rotated before it can make up for the shift.
  const nodes::Vec3f turned = nodes::quat_rotate(nodes::quat_from_euler_radians(r), d);
  for (size_t a = 0; a < 3; ++a) {
    // Position and pivot have to change together; either one alone would make the model jump.
    x.position[a] += double(turned[a]);
    x.pivot[a] = double(pivot[a]);
  }
}

namespace {

std::string_view start_directory(config::Last_Directory_Type kind) {
  const std::string& d = config::preferences.last_directories[size_t(kind)];
  // The result may be a view into the stored preference. It is good for opening a dialog at once,
  // but not for keeping past a change of that preference.
  return d.empty() ? std::string_view("exe://") : std::string_view(d);
}

// Null without a project, without an entry for the node, or when the entry itself is null. The
// pointer should not be kept across frames, since a reimport frees the asset.
flamelux_simulator::Asset* import_asset(const nodes::Node_Import& node) {
  if (current_project == nullptr) return nullptr;
  const auto found = current_project->imported_assets.find(node.id);
  return found == current_project->imported_assets.end() ? nullptr : found->second;
}

// The asset's model when its slot holds an uploaded one.
const flamelux_simulator::Model* import_model(const flamelux_simulator::Asset* asset) {
  if (asset == nullptr || asset->model_index < 0 || asset->model_index >= 4 || simulator_context == nullptr)
    return nullptr;
  const flamelux_simulator::Model* m = simulator_context->sim_ctx.models[size_t(asset->model_index)];
  return m != nullptr && m->uploaded ? m : nullptr;
}

const qui::Widget_Opts BUTTON{qui::Widget_Opt::Text_Align_Center, qui::Widget_Opt::Hand_Cursor};

void cell_of(qui::Context* ui, int32_t width) {
  const qui::Unit cell[] = {qui::Unit(width)};
  qui::layout_row(ui, cell, {}, false);
}

// One pin list: the items follow the node's pins, and the user's ticks add
// and remove pins.
template <typename Element>
void pin_list(qui::Context* ui, nodes::Node_Import& node, std::string_view scope, std::string_view label,
              const std::vector<Element>& elements, bool bones) {
  // Pins are element positions in the model, unlike the id-keyed masks in model_mask.
  std::vector<int64_t>& indices = bones ? node.bone_indices : node.mesh_indices;
  // The bone and mesh lists are drawn one after the other for the same tag; the scope keeps their
  // search texts and checkboxes apart.
  qui::push_id_raw(ui, scope);
  qui_graph_parameters::param_label_row(ui, label);
  std::vector<std::string> names;
  std::vector<Multi_Select_Item> items(elements.size());
  // With the space reserved, strings already stored do not move when the next is added, which any
  // label that merely views its string depends on.
  names.reserve(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    names.push_back(elements[i].name.empty() ? "(unnamed)" : elements[i].name);
    items[i] = {names.back(), std::find(indices.begin(), indices.end(), int64_t(i)) != indices.end()};
  }
  searchable_multi_select(ui, items);
  for (size_t i = 0; i < items.size(); ++i) {
    // Looks the pin up afresh for each item, because an add or remove for an earlier item may have
    // shifted the others. Pins beyond the listed elements are not visited, so an empty list, as
    // when there is no model, removes none.
    const auto at = std::find(indices.begin(), indices.end(), int64_t(i));
    if (items[i].selected && at == indices.end()) {
      if (bones)
        nodes::node_import_add_bone_pin(&node, int64_t(i), names[i]);
      else
        nodes::node_import_add_mesh_pin(&node, int64_t(i), names[i]);
    } else if (!items[i].selected && at != indices.end()) {
      // Removal takes the position in the pin list, not the element's index: with pins {4, 7},
      // unticking element 7 passes 1.
      const int64_t p = int64_t(at - indices.begin());
      if (bones)
        nodes::node_import_remove_bone_pin(&node, p);
      else
        nodes::node_import_remove_mesh_pin(&node, p);
    }
  }
  qui::pop_id(ui);
}

// A reimport frees the node's asset and model, which the render step a
// nested frame interrupts reads, and which widgets drawn earlier in this
// frame may still point at. It waits in the frame-end queue, which runs once
// a frame outside the step is done, and finds its node again by id (a node
// gone meanwhile reimports nothing).
void reimport_at_frame_end(qui::Context* ui, const nodes::Node_Import& node) {
  qui::defer_to_frame_end(ui, [id = node.id] {
    if (current_project == nullptr) return;
    if (auto* found = graph::node_if<nodes::Node_Import>(graph::find_node_by_id(current_project->graph, id)))
      import_node_reimport(found);
  });
}

}  // namespace

void import_tag_row(qui::Context* ui, nodes::Node_Import& node, std::string_view tag) {
  using qui::Widget_Result_Flag;
  namespace qgp = qui_graph_parameters;
  if (tag == "#import_file") {
    qgp::param_label_row(ui, "Filepath");
    cell_of(ui, 448);
    const std::vector<qio::File_Filter> filters = {{"Animated Mesh Files", {"fbx", "abc", "obj"}},
                                                   {"FBX", {"fbx"}},
                                                   {"Alembic", {"abc"}},
                                                   {"Wavefront OBJ", {"obj"}}};
    if (path_textbox_with_browse(ui, &node.filename, "Open Mesh", filters,
                                 start_directory(config::Last_Directory_Type::Animation))
            .has(Widget_Result_Flag::Submit)) {
      // The path box has already written the new name into the node, so the directory is taken
      // from there. The import itself is just queued.
      set_last_directory(config::Last_Directory_Type::Animation, node.filename);
      reimport_at_frame_end(ui, node);
    }
    // After a submit above this is still the old asset, as the queued reimport has not run yet;
    // the status row catches up in a later frame.
    const flamelux_simulator::Asset* asset = import_asset(node);
    if (asset == nullptr) {
      if (node.failed) {
        qgp::param_label_row(ui, "Status");
        qui::draw_text_clipped(ui, qui::layout_next(ui), "Unsupported file", ui->style.color(qui::Color_Id::Text_Dim),
                               qui::Font_Id::Font, {});
      }
    } else if ((asset->resource == nullptr && !asset->shares_read) || asset->uploaded) {
      // Reached when the asset has no read going on, neither its own nor a shared one, or when it
      // is already uploaded. In between, the dots of the last branch take the button's place.
      qgp::param_row_value_cell(ui);
      cell_of(ui, 85);
      if (qui::button(ui, "Reimport", {}, BUTTON).has(Widget_Result_Flag::Submit)) reimport_at_frame_end(ui, node);
    } else {
      qgp::param_label_row(ui, "Status");
      qui::loading_dots(ui, "Processing ...");
    }
  } else if (tag == "#scale_and_center_to_fit_and_auto_pivot") {
    // Both buttons need the bounds of an uploaded model, so the row stays away until there is one.
    if (import_model(import_asset(node)) == nullptr) return;
    qgp::param_row_value_cell(ui);
    const qui::Unit cells[] = {qui::Unit(160), qui::Unit(95)};
    qui::layout_row(ui, cells, {}, false);
    const bool fit = qui::button(ui, "Scale and center to fit", {}, BUTTON).has(Widget_Result_Flag::Submit);
    const bool pivot = qui::button(ui, "Auto pivot", {}, BUTTON).has(Widget_Result_Flag::Submit);
    // The asset may have changed under the press: look it up again.
    const flamelux_simulator::Model* model = import_model(import_asset(node));
    if (model == nullptr) return;
    // simulator_context is known to be set here, as import_model returns null without it. The
    // pivot comes second and works from whatever scale and position the fit has just stored.
    if (fit) node_import_scale_and_center_to_fit(node, *model, simulator_context->sim_ctx);
    if (pivot) node_import_auto_pivot(node, *model);
  } else if (tag == "#playback_info") {
    const flamelux_simulator::Asset* asset = import_asset(node);
    if (asset == nullptr || asset->curr_anim_index < 0 || asset->animations.empty() || current_project == nullptr)
      return;
    const int64_t count = int64_t(asset->animations.size());
    // The index may lie past the end of the list, in which case the last animation is used;
    // negative indices and an empty list have returned above.
    const qam::FBX_Animation& a = asset->animations[size_t(std::min(asset->curr_anim_index, count - 1))];
    const nodes::Frame_Sample f =
        nodes::get_animation_frame_at_time(node.loop_animation, node.override_fps, &a, current_project->time,
                                           float(node.fps), float(node.frame_offset), float(node.duration_offset));
    const auto info = [&](std::string_view label, const std::string& value) {
      qgp::param_label_row(ui, label);
      qui::text_block(ui, value, qui::Font_Id::Font);
    };
    // Shows the position between two frames as one number: frame 12 with a blend of 0.25 reads
    // 12.25.
    info("Frame", fmt::format("{}", float(f.frame0) + f.t));
    info("Original FPS", fmt::format("{}", a.frame_rate));
    info("Frame count", fmt::format("{}", a.frame_count));
    info("Duration", fmt::format("{}", a.duration));
  } else if (tag == "#animations") {
    const flamelux_simulator::Asset* asset = import_asset(node);
    if (asset == nullptr || asset->animations.empty()) return;
    qgp::param_label_row(ui, "Animations");
    cell_of(ui, 448);
    std::vector<std::string_view> names;
    for (const qam::FBX_Animation& a : asset->animations) names.push_back(a.name.view());
    // The early return on an empty list matters for the clamp as well: without names its upper end
    // would be -1, below the lower one, which std::clamp does not allow.
    int shown = int(std::clamp<int64_t>(node.animation_index, 0, int64_t(names.size()) - 1));
    qui::push_id_raw(ui, "Animations");
    if (qui::dropdown_button(ui, names[size_t(shown)], {}, true, {}).has(Widget_Result_Flag::Submit))
      qui::toggle_popup(ui, "#dropdown");
    // Only a choice changes the stored index; an out-of-range one is shown
    // clamped.
    if (qui::dropdown_popup(ui, &shown, names).has(Widget_Result_Flag::Submit)) node.animation_index = shown;
    qui::pop_id(ui);
  } else if (tag.size() == 6 && tag.starts_with("#mask") && tag[5] >= '0' && tag[5] <= '3') {
    model_mask(ui, node, tag[5] - '0');
  } else if (tag == "#control") {
    const flamelux_simulator::Asset* asset = import_asset(node);
    if (asset == nullptr) return;
    const flamelux_simulator::Model* model = nullptr;
    if (asset->model_index >= 0 && asset->model_index < 4 && simulator_context != nullptr)
      model = simulator_context->sim_ctx.models[size_t(asset->model_index)];
    static const std::vector<flamelux_simulator::Bone> no_bones;
    static const std::vector<flamelux_simulator::Mesh> no_meshes;
    pin_list(ui, node, "#bones", "Bones", model != nullptr ? model->bones : no_bones, true);
    pin_list(ui, node, "#meshes", "Meshes", model != nullptr ? model->meshes : no_meshes, false);
  }
}

// ------------------------------------------------------------ vector fields

namespace {

// The grid a failed load leaves: no file, one cell, no vectors.
void empty_vector_field(nodes::Node_Force_Vector_Field& node) {
  // Logged before the name is cleared, or the message would lose the one thing it reports.
  qlog::debug("Failed to parse VF file: {:?}", node.filename);
  // The empty name is also the signal by which the "#vf_stats" row knows that no grid is loaded.
  node.filename.clear();
  node.vectors = {};
  node.vectors_hash = 0;
  for (graph::Integer& n : node.num) n.value = 1;
  node.min_bounds = node.max_bounds = {0, 0, 0};
}

}  // namespace

// Reads the node's file and waits for it, so the caller continues with either the new grid or the
// empty one in place. A missing name, a missing context, a failed read and a field without cells
// all end in the empty grid.
void node_force_vector_field_load(qam::Context* qam_ctx, nodes::Node_Force_Vector_Field& node) {
  qam::Resource* resource = nullptr;
  if (!node.filename.empty() && qam_ctx != nullptr) resource = qam::read_file(qam_ctx, node.filename, "FGA", 0);
  const qam::FGA_Field* field = nullptr;
  if (resource != nullptr && qam::resource_wait(resource) == qam::Status::COMPLETED)
    field = static_cast<const qam::FGA_Field*>(qam::resource_object(resource));
  // A field without cells would leave counts of 0, which the simulation
  // set-up cannot size a texture by: it fails like a refused file.
  if (field == nullptr || field->vectors.size() < 4) {
    empty_vector_field(node);
  } else {
    for (size_t a = 0; a < 3; ++a) {
      node.num[a].value = double(field->num[a]);
      node.min_bounds[a] = double(field->min_bounds[a]);
      node.max_bounds[a] = double(field->max_bounds[a]);
    }
    // The reader keeps four reals per cell; the node keeps x, y and z.
    const size_t count = field->vectors.size() / 4;
    // A 2 x 2 x 2 grid arrives as 32 reals and becomes 8 vectors.
    node.vectors.assign(count, {});
    // Reset first, because the loop can merely raise it and would otherwise keep the previous
    // file's maximum. A vector (3, 4, 0) raises it to 5.
    node.max_magnitude = 0;
    for (size_t i = 0; i < count; ++i) {
      const std::array<float, 3> v = {field->vectors[4 * i], field->vectors[4 * i + 1], field->vectors[4 * i + 2]};
      node.vectors[i] = v;
      node.max_magnitude = std::max(node.max_magnitude, double(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
    }
    // Covers just the bytes of the vectors kept above. The counts, the bounds and the dropped
    // fourth reals do not enter the hash.
    node.vectors_hash = int64_t(qts::fnv64a(node.vectors.data(), node.vectors.size() * sizeof(node.vectors[0])));
    qlog::debug("Read VF file {:?}, [{}, {}, {}] = {} vectors, min_bounds = [{}, {}, {}], max_bounds = [{}, {}, {}]",
                node.filename, node.num[0].value, node.num[1].value, node.num[2].value, count, node.min_bounds[0],
                node.min_bounds[1], node.min_bounds[2], node.max_bounds[0], node.max_bounds[1], node.max_bounds[2]);
  }
  // Comes after the last use of `field`, which belongs to the resource, and runs for a failed read
  // too.
  if (resource != nullptr) qam::dispose(qam_ctx, resource);
}

void vector_field_tag_row(qui::Context* ui, nodes::Node_Force_Vector_Field& node, std::string_view tag) {
  using qui::Unit;
  if (tag == "#open_file") {
    qui_graph_parameters::param_label_row(ui, "Filename");
    const Unit cell[] = {Unit(448)};
    qui::layout_row(ui, cell, {}, false);
    const std::vector<qio::File_Filter> filters = {{"FGA Files", {"fga"}}};
    if (path_textbox_with_browse(ui, &node.filename, "Open FGA", filters,
                                 start_directory(config::Last_Directory_Type::Vector_Field))
            .has(qui::Widget_Result_Flag::Submit)) {
      // The directory has to be remembered before the load, since a failed load clears the file
      // name.
      set_last_directory(config::Last_Directory_Type::Vector_Field, node.filename);
      node_force_vector_field_load(ui->qam_ctx, node);
    }
  } else if (tag == "#vf_stats") {
    const qui::Color text = ui->style.color(qui::Color_Id::Text);
    const auto row = [&](std::string_view label, const std::string& value, qui::Color color) {
      qui_graph_parameters::param_label_row(ui, label);
      qui::draw_text_clipped(ui, qui::layout_next(ui), value, color, qui::Font_Id::Font, {});
    };
    if (node.filename.empty()) {
      row("", "No valid .FGA file loaded.", ui->style.color(qui::Color_Id::Attention));
      return;
    }
    // The {:?} form prints the name in quotes with special characters escaped. The counts below
    // are stored as doubles and converted so that they print as whole numbers.
    row("Loaded filename", fmt::format("{:?}", node.filename), text);
    row("Num vectors",
        fmt::format("{} x {} x {}", int64_t(node.num[0].value), int64_t(node.num[1].value), int64_t(node.num[2].value)),
        text);
    row("Minimum bounds", fmt::format("{:f} x {:f} x {:f}", node.min_bounds[0], node.min_bounds[1], node.min_bounds[2]),
        text);
    row("Maximum bounds", fmt::format("{:f} x {:f} x {:f}", node.max_bounds[0], node.max_bounds[1], node.max_bounds[2]),
        text);
    row("Maximum magnitude", fmt::format("{:f}", node.max_magnitude), text);
  }
}

// ------------------------------------------------------------ Camera

void copy_camera(nodes::Node_Camera& dst, const nodes::Node_Camera& src) {
  if (&dst == &src) return;
  // Copying field by field leaves the target's id alone, by which the project refers to its
  // current camera. A setting not listed here stays as it was in `dst`, so a new one has to be
  // added to be copied.
  dst.exposed = src.exposed;
  dst.distance = src.distance;
  dst.display_resolution = src.display_resolution;
  dst.scale_to_fit = src.scale_to_fit;
  dst.display_scale_multiplier = src.display_scale_multiplier;
  dst.forward = src.forward;
  dst.right = src.right;
  dst.up = src.up;
  dst.use_back_plate = src.use_back_plate;
  dst.backplate_frame_rate = src.backplate_frame_rate;
  dst.backplate_first_frame = src.backplate_first_frame;
  dst.backplate_filename = src.backplate_filename;
}

void camera_resolution_from_backplate(qam::Context* qam_ctx, nodes::Node_Camera& node) {
  // Waits for the whole image to be read just to learn its size. On any failure the display
  // resolution keeps its old value.
  if (node.backplate_filename.empty() || qam_ctx == nullptr) return;
  qam::Resource* resource = qam::read_file(qam_ctx, node.backplate_filename, "", 0);
  if (resource == nullptr) return;
  if (qam::resource_wait(resource) == qam::Status::COMPLETED) {
    const auto* image = static_cast<const qam::Image*>(qam::resource_object(resource));
    if (image != nullptr && !image->layers.empty()) {
      node.display_resolution.w.value = double(image->layers[0]->size.width);
      node.display_resolution.h.value = double(image->layers[0]->size.height);
    }
  }
  // The image belongs to the resource, so its size is copied out before this point.
  qam::dispose(qam_ctx, resource);
}

void camera_tag_row(qui::Context* ui, nodes::Node_Camera& node, std::string_view tag) {
  using qui::Unit;
  using qui::Widget_Opt;
  // Runs before the tag is compared, so even an unknown tag takes a layout cell. The branches must
  // not return early, or the layout would stay pushed for the rows that follow.
  qui::push_layout(ui, qui::layout_next(ui), {0, 0});
  const Unit first[] = {Unit(216)};
  qui::layout_row(ui, first, {}, false);
  if (tag == "#camera_activate_and_copy" && current_project != nullptr) {
    Project& project = *current_project;
    qui_graph_parameters::param_label_row(ui, "Activate / Copy");
    const Unit cell[] = {Unit(272)};
    qui::layout_row(ui, cell, {}, false);
    qui::layout_split_columns(ui, 2);
    nodes::Node_Camera* current = viewport_camera(project);
    qui::Widget_Opts opts{Widget_Opt::Text_Align_Center, Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};
    // For the camera already in use both buttons are inert: it is active, and copying it onto
    // itself would change nothing.
    if (current == &node) opts.add(Widget_Opt::No_Interact);
    if (qui::button(ui, "Activate", {}, opts).has(qui::Widget_Result_Flag::Submit)) {
      // Stops a transition in progress along with the switch, so it does not carry on under the
      // newly chosen camera.
      project.camera_transition.active = false;
      project.current_camera_id = node.id;
    }
    qui::tooltip(ui, "Set this camera as the current camera", {}, false, false);
    // There may be no current camera, in which case a press does nothing.
    if (qui::button(ui, "Copy From Active", {}, opts).has(qui::Widget_Result_Flag::Submit) && current != nullptr)
      copy_camera(node, *current);
    qui::tooltip(ui, "Copy the settings from the current camera into this one", {}, false, false);
    qui::pop_clip_rect(ui);
  } else if (tag == "#import_file") {
    qui_graph_parameters::param_label_row(ui, "Import Backplate");
    const Unit cell[] = {Unit(448)};
    qui::layout_row(ui, cell, {}, false);
    const std::vector<qio::File_Filter> filters = {{"Image Files", {"jpg", "png"}}};
    if (path_textbox_with_browse(ui, &node.backplate_filename, "Open backplate image", filters,
                                 start_directory(config::Last_Directory_Type::Backplate))
            .has(qui::Widget_Result_Flag::Submit))
      load_camera_node_backplate(&node, node.backplate_filename);
    // What the file lost on reading is told here, where it was imported,
    // in one row under its path.
    const std::string_view warning = simulator_context != nullptr
                                         ? flamelux_simulator::backplate_read_warning(*simulator_context,
                                                                                      node.backplate_filename)
                                         : std::string_view();
    // Without a simulator context or without a warning the row is left out entirely, so no empty
    // line appears under the path.
    if (!warning.empty()) {
      qui_graph_parameters::param_label_row(ui, "");
      qui::layout_row(ui, cell, {}, false);
      qui::label(ui, warning, "attention_color");
    }
  } else if (tag == "#set_resolution_from_backplate") {
    qui_graph_parameters::param_row_value_cell(ui);
    const Unit cell[] = {Unit(272)};
    qui::layout_row(ui, cell, {}, false);
    if (qui::button(ui, "Set Display Resolution From Backplate", {},
                    {Widget_Opt::Text_Align_Center, Widget_Opt::Hand_Cursor})
            .has(qui::Widget_Result_Flag::Submit))
      camera_resolution_from_backplate(ui->qam_ctx, node);
  }
  qui::pop_layout(ui);
}

}  // namespace flamelux2
