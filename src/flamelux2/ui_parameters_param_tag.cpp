/*
 * Draws the parameter panel rows that a node type describes by a tag rather than as an ordinary
 * parameter. A tag first goes to the widgets common to all node types; if they do not take it, a
 * table keyed by node type picks one branch, which compares the tag itself and draws nothing of
 * its own for one it does not know. Branches edit the node record in place, so what they show
 * follows the node on each frame. State kept between frames is small: the voxel count note and the
 * gradient strip's rectangle. The helpers at the end do the arithmetic for voxel counts, loop
 * bounds and the envelope preview, without touching any UI state except in the label helper.
 */
#include "flamelux2/ui_parameters_param_tag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "color_gradient/color_gradient.h"
#include "flamelux2/config.h"
#include "flamelux2/nodes/node_enums.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/project.h"
#include "flamelux2/recent.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_parameters_export.h"
#include "flamelux2/ui_parameters_node_rows.h"
#include "graph/modulator_nodes.h"
#include "qio/context.h"
#include "qui/color_gradient/gradient_editor.h"
#include "qui/color_gradient/gradient_texture.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/plots.h"
#include "qui/renderer/renderer.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/ui_node_registry.h"
#include "qui/value_curve/value_curve.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

// Stands outside the unnamed namespace so that other source files can link to it. The gradient
// branch passes its address to the editor as `strip_rect`.
qui::Rect gradient_editor_strip;

namespace {

namespace qgp = qui_graph_parameters;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;
using qui::Color_Id;
using qui::Unit;

// Branches use the result without a null test because the table has already matched the node's
// type. `linked_gradient` is different: it looks at whatever node is linked and needs the null for
// other types.
template <typename T>
T* as(graph::Node* node) {
  return graph::node_if<T>(node);
}

// The common ending: one full row after a branch that asks for it, and the only thing drawn for a
// node type without a branch.
void end_row(qui::Context* ctx) {
  const Unit full[] = {Unit(0)};
  qui::layout_row(ctx, full, {}, true);
}

// The colour registered for the node's type, or the plain text colour when there is no context, no
// registry or no entry for the type.
qui::Color accent_color(qui::Context* ctx, const Tag_Parameters_Context* pctx, const graph::Node* node) {
  if (pctx != nullptr && pctx->node_registry != nullptr) {
    const auto it = pctx->node_registry->node_entries.find(node->info->type);
    if (it != pctx->node_registry->node_entries.end()) return ctx->style.color(it->second.color);
  }
  return ctx->style.color(Color_Id::Text);
}

// ---------------------------------------------------------------- Color: Gradient

void remember_gradient_directory(std::string_view path) {
  // Uses the same directory type that `gradient_branch` reads its start directory from, so the two
  // must change together.
  set_last_directory(config::Last_Directory_Type::Color_Gradient, path);
}

// The only table entry that turns the common ending off, so no closing row follows the editor, nor
// a tag this branch ignores.
void gradient_branch(qui::Context* ctx, Tag_Parameters_Context* pctx, graph::Node* node, std::string_view tag) {
  if (tag != "#color_gradient") return;
  auto* n = as<graph::Node_Color_Gradient>(node);
  qgp::param_label_row(ctx, "Color gradient");
  qui_color_gradient::Gradient_Editor_Env env;
  env.presets = &config::color_picker_presets;
  env.files = &qio::g_ctx;
  const std::string& remembered =
      config::preferences.last_directories[size_t(config::Last_Directory_Type::Color_Gradient)];
  // An empty remembered path must not overwrite the value the editor environment starts with.
  if (!remembered.empty()) env.start_directory = remembered;
  env.remember_directory = remember_gradient_directory;
  env.dialogs = pctx != nullptr ? pctx->dialogs : nullptr;
  env.strip_rect = &gradient_editor_strip;
  qui_color_gradient::color_gradient_editor(ctx, &n->color_gradient, env);
}

// ---------------------------------------------------------------- Oscillator, Color Selector

void oscillator_branch(qui::Context* ctx, Tag_Parameters_Context*, graph::Node* node, std::string_view tag) {
  if (tag != "#custom_waveform") return;
  auto* n = as<graph::Node_Oscillator>(node);
  qgp::param_label_row(ctx, "Custom waveform");
  // Positions and values are two parallel vectors edited in place. The interpolation is fixed to
  // linear here, while the particle curves below each bring their own.
  qui_value_curve::value_curve(ctx, "#custom_waveform", &n->custom_waveform_positions, &n->custom_waveform_values,
                               graph::Curve_Interpolation::Linear);
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, widths, heights, true);
}

// The gradient node on the first input's first link; none without a link or
// when the link comes from another kind of node.
graph::Node_Color_Gradient* linked_gradient(graph::Node* node) {
  // The tests run left to right, each one guarding the dereference in the next: a pin list, a
  // first pin, then at least one link on it.
  if (node->inputs.empty() || node->inputs[0] == nullptr || node->inputs[0]->inputs.empty()) return nullptr;
  const graph::Output_Pin* from = node->inputs[0]->inputs.front();
  if (from == nullptr || from->parent == nullptr) return nullptr;
  return as<graph::Node_Color_Gradient>(from->parent);
}

// Turns a channel in 0 to 1 into a byte: 0.5 gives 127.5 and so 127, 1.2 gives 306 and is held at
// 255, -0.1 gives 0. NaN is caught first because the clamp would let it through, and converting
// NaN to an integer is undefined.
uint8_t byte_of(double c) {
  // Truncated toward zero; out-of-range channels are kept to a byte.
  if (!(c == c)) return 0;
  return uint8_t(std::clamp(c * 255.0, 0.0, 255.0));
}

// Both previews read the gradient through the link on every draw, so relinking the input or
// editing the gradient node shows at once, with nothing cached here.
void color_selector_branch(qui::Context* ctx, Tag_Parameters_Context*, graph::Node* node, std::string_view tag) {
  auto* n = as<graph::Node_Color_Selector>(node);
  graph::Node_Color_Gradient* gradient = linked_gradient(node);
  if (tag == "#gradient_preview") {
    qgp::param_label_row(ctx, "Input gradient");
    if (gradient != nullptr) {
      const Unit widths[] = {Unit(272)};
      qui::layout_row(ctx, widths, {}, false);
      qui_color_gradient::gradient_preview(ctx, gradient->color_gradient);
    } else {
      qui::draw_text_clipped(ctx, qui::layout_next(ctx), "No color gradient connected",
                             ctx->style.color(Color_Id::Text_Dim), qui::Font_Id::Font, {});
    }
  } else if (tag == "#color_preview") {
    qgp::param_label_row(ctx, "Output color");
    color_gradient::Color c{0, 0, 0, 0};
    // The position is a percentage: 25 samples the gradient at 0.25. Without a linked gradient the
    // colour stays all zero, alpha included.
    if (gradient != nullptr) c = color_gradient::get_color(gradient->color_gradient, n->position / 100.0);
    const qui::Rect cell = qui::layout_next(ctx);
    const int32_t side = std::min(cell.w, cell.h);
    // The renderer gets the rounding as a fraction of half the shorter side: a radius of 4 on a
    // side of 32 gives 2 * 4 / 32 = 0.25. An empty cell gives 0 instead of dividing by zero.
    const float rounding = side > 0 ? 2.0f * float(ctx->style.size(qui::Size_Id::Corner_Radius)) / float(side) : 0.0f;
    qui::open_window_command(ctx);
    qui_renderer::add_rect_rounded(&ctx->renderer, {byte_of(c[0]), byte_of(c[1]), byte_of(c[2]), byte_of(c[3])},
                                   qui_renderer::ALL_CORNERS, {float(cell.x), float(cell.y)},
                                   {float(cell.w), float(cell.h)}, rounding);
  }
}

// ---------------------------------------------------------------- Simulation

// What the panel last did to a typed voxel count, told under the requested
// grid's rows until that grid changes again.
struct Voxel_Count_Note {
  // Id of the node the note belongs to; a cleared note goes back to 0.
  uint64_t node = 0;
  graph::u64 grid = 0;  // the requested grid's hash as the note left it
  std::string text;
};
// One note for the whole panel, not one per node: a count corrected on another simulation node
// replaces it.
Voxel_Count_Note voxel_count_note_kept;

// Brings the requested voxel counts (typed in the rows above, this frame)
// into what a grid can hold, and says so.
void voxel_count_note(qui::Context* ctx, nodes::Node_Simulation* n) {
  Voxel_Count_Note& note = voxel_count_note_kept;
  // Holds a value only on a frame where a count had to be corrected, and the node already has the
  // corrected count by then. On other frames the code below just redraws or drops the kept note.
  if (const std::optional<double> was = nodes::clamp_requested_voxels(n)) {
    // The number as typed: the field itself keeps no more than its own
    // limit, and this note, naming the typed one, replaces the field's.
    const double typed = qui::take_typed_number(ctx, *was).value_or(*was);
    // Written as a negated comparison so that NaN also counts as too low.
    const bool low = !(typed >= 0);
    // The hash is taken after the correction. Taken before, it would describe the grid with the
    // rejected count, and the comparison below would drop the note at once.
    note = {n->id, nodes::requested_resolution_hash(*n),
            low ? fmt::format("{} is below the lowest voxel count allowed: 0 is used.", qui::display_number("%v", typed))
                : fmt::format("{} voxels is more than a grid holds on an axis: {} is used.",
                              qui::display_number("%v", typed), qui::display_number("%v", nodes::MAX_VOXELS_PER_AXIS))};
  }
  // A note about another node is hidden but not cleared, so it comes back when its own node is
  // shown again with the same requested grid.
  if (note.node != n->id) return;
  if (note.grid != nodes::requested_resolution_hash(*n)) {
    note = {};
    return;
  }
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, widths, heights, true);
  qui::label(ctx, note.text, "attention_color");
}

// Draws the simulation node's size texts, the apply button, the loop bounds and the projection
// preset. The tags are independent, but inside the resolution and loop bounds cases the order of
// steps matters.
void simulation_branch(qui::Context* ctx, Tag_Parameters_Context* pctx, graph::Node* node, std::string_view tag) {
  auto* n = as<nodes::Node_Simulation>(node);
  if (tag == "#current_size") {
    // The grid the simulation runs on: the node's applied grid, or the one
    // before it while the simulator refuses the applied one.
    if (const auto in_use = simulator_context != nullptr
                                ? flamelux_simulator::grid_in_use_while_refused(*simulator_context)
                                : std::nullopt) {
      voxel_count_label(ctx, "Current Size", in_use->upscaling,
                        {double(in_use->voxels[0]), double(in_use->voxels[1]), double(in_use->voxels[2])});
      return;
    }
    voxel_count_label(ctx, "Current Size", n->upscaling,
                      {n->num_voxels[0].value, n->num_voxels[1].value, n->num_voxels[2].value});
  } else if (tag == "#apply_new_resolution") {
    // Runs before the test for a changed request: a corrected count may equal the applied grid,
    // and the user must still be told why the typed number is gone.
    voxel_count_note(ctx, n);
    if (!nodes::requested_resolution_changed(n)) return;
    voxel_count_label(
        ctx, "Requested Size", n->requested_upscaling,
        {n->requested_num_voxels[0].value, n->requested_num_voxels[1].value, n->requested_num_voxels[2].value});
    const Unit widths[] = {Unit(14), Unit(184), Unit(4), Unit(140), Unit(64)};
    qui::layout_row(ctx, widths, {}, true);
    // Skips the first three columns, 14, 184 and 4 wide, so that the button lands in the 140 wide
    // one.
    for (int i = 0; i < 3; ++i) qui::layout_next(ctx);
    if (qui::pulsing_button(ctx, "Apply New Resolution").has(F::Submit)) {
      qui::perform_shortcut(ctx, "hard-reset");
      nodes::apply_requested_resolution(n);
    }
    qui::tooltip(ctx, "Apply the specified resolution to the simulation", {}, false, false);
  } else if (tag == "#loop_bounds") {
    Project* project = current_project;
    const double r = nodes::simulation_step_rate(*n);
    if (project != nullptr) {
      // The project's loop region in seconds is the lasting value; the node's bounds in steps are
      // refilled from it on every draw. At 60 steps per second a region edge of 2.5 s becomes step
      // 150.
      const std::array<double, 2> b = loop_region_to_bounds(project->settings.loop_region, r);
      n->loop_bounds = {b[0], b[1]};
    }
    const auto it = node->info->parameter_name_map.find("loop_bounds");
    // Must sit between the two conversions: the row edits the node's bounds, and the lines below
    // carry the edit back to the project. Since the bounds were rounded, an edge of 0.51 s at 60
    // steps per second becomes step 31 and is stored as 31 / 60 s even without an edit.
    if (it != node->info->parameter_name_map.end() && pctx != nullptr) qgp::param_row(ctx, pctx, node, it->second);
    if (project != nullptr)
      project->settings.loop_region =
          loop_bounds_to_region({n->loop_bounds.min, n->loop_bounds.max}, r, project->settings.loop_region);
  } else if (tag == "#projection_controls_quality") {
    qgp::param_label_row(ctx, "Projection Quality");
    const Unit widths[] = {Unit(272)};
    qui::layout_row(ctx, widths, {}, false);
    // Empty when the controls match no preset. The button then reads "Custom" and the popup starts
    // with -1, no entry chosen.
    const std::optional<nodes::Projection_Quality> current = nodes::projection_controls_quality(n->projection_controls);
    static constexpr std::array<std::string_view, 4> names{"Minimal", "Standard", "High", "Ultra"};
    // The button, the popup's "#dropdown" toggle and the popup itself share this id scope, so the
    // pop has to stay after all three.
    qui::push_id_raw(ctx, "#projection_quality_preset");
    if (qui::dropdown_button(ctx, current ? names[size_t(*current)] : std::string_view("Custom"), {}, true,
                             {O::Hand_Cursor})
            .has(F::Submit))
      qui::toggle_popup(ctx, "#dropdown");
    int chosen = current ? int(*current) : -1;
    // The range test protects the cast to the preset enum. The four names are indexed by the
    // enum's value, so their order must follow it.
    if (qui::dropdown_popup(ctx, &chosen, names).has(F::Change) && chosen >= 0 && chosen < 4)
      nodes::set_projection_controls_quality(n, nodes::Projection_Quality(chosen));
    qui::pop_id(ctx);
  }
}

// ---------------------------------------------------------------- MIDI

void midi_branch(qui::Context* ctx, Tag_Parameters_Context* pctx, graph::Node* node, std::string_view tag) {
  auto* n = as<graph::Node_Midi>(node);
  const bool midi_on = pctx != nullptr && pctx->enable_midi_support;
  // Leaves before the nested layout is pushed, so push and pop stay paired and the hidden warning
  // takes no cell from the outer layout.
  if (tag == "#no_midi_warning" && midi_on) return;
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const qui::Widget_Opts opts{O::Text_Align_Center, O::Hand_Cursor};
  if (tag == "#no_midi_warning") {
    qgp::param_label_row(ctx, "");
    const Unit widths[] = {Unit(250), Unit(110)};
    qui::layout_row(ctx, widths, {}, false);
    qui::label(ctx, " MIDI needs to be enabled in preferences", "attention_color");
    // A fully transparent widget colour removes the button's own background; the rounded rectangle
    // is then drawn over the button's rectangle. The colour is popped before the click is acted
    // on.
    qui::push_color(ctx, Color_Id::Widget, {0, 0, 0, 0});
    const qui::Widget_Result r = qui::button(ctx, "Open Preferences", {}, opts);
    qui::draw_rounded_rect(ctx, ctx->last_rect, ctx->style.color(Color_Id::Dimmer), opts);
    qui::pop_color(ctx);
    if (r.has(F::Submit)) qui::perform_shortcut(ctx, "open-preferences");
  } else if (tag == "#midi_learn_buttons") {
    qgp::param_label_row(ctx, "MIDI learn");
    const Unit widths[] = {Unit(118)};
    // The pending index is zero-based while the labels count from 1: "MIDI Learn 2" stores 1, and
    // -1 means nothing is waiting. With a single index only one channel waits at a time, so
    // clicking another button moves the wait there.
    if (n->node_width == graph::Midi_Control_Width::Triple_Channel) {
      for (int i = 1; i <= 3; ++i) {
        qui::layout_row(ctx, widths, {}, false);
        if (n->pending_midi_learn_idx != i - 1) {
          if (qui::button(ctx, fmt::format("MIDI Learn {}", i), {}, opts).has(F::Submit))
            n->pending_midi_learn_idx = i - 1;
        } else {
          // Three buttons of one label need ids of their own.
          qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(i)));
          if (qui::pulsing_button(ctx, "Waiting For MIDI...").has(F::Submit)) n->pending_midi_learn_idx = -1;
          qui::pop_id(ctx);
        }
      }
    } else {
      qui::layout_row(ctx, widths, {}, false);
      if (n->pending_midi_learn_idx < 0) {
        if (qui::button(ctx, "MIDI Learn", {}, opts).has(F::Submit)) n->pending_midi_learn_idx = 1;
      } else if (qui::pulsing_button(ctx, "Waiting For MIDI...").has(F::Submit)) {
        n->pending_midi_learn_idx = -1;
      }
    }
  }
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- Shape: Particles

struct Life_Curve_Row {
  // `tag` selects the row, `label` is the text shown, and `id` names the curve widget.
  std::string_view tag, label, id;
  bool nodes::Node_Shape_Particles::*on;
  graph::Curve_Interpolation nodes::Node_Shape_Particles::*interpolation;
  // Pointers to members, so one loop can serve every curve: applied to a node they give that
  // node's own key vectors, which the widget edits in place.
  std::vector<double> nodes::Node_Shape_Particles::*positions;
  std::vector<double> nodes::Node_Shape_Particles::*values;
};

using P = nodes::Node_Shape_Particles;
// Each entry must take all its members from the same curve. Mixing them compiles, since the types
// are equal, but would pair the positions of one curve with the values of another.
constexpr Life_Curve_Row LIFE_CURVES[] = {
    {"#size_scale_life", "Size scale by life", "size_scale_life_particles", &P::size_scale_by_life,
     &P::size_scale_life_interpolation, &P::size_scale_life_key_positions, &P::size_scale_life_key_values},
    {"#advection_scale_life", "Advection scale by life", "advection_scale_life_particles", &P::advection_scale_by_life,
     &P::advection_scale_life_interpolation, &P::advection_scale_life_key_positions,
     &P::advection_scale_life_key_values},
    {"#tightness_scale_life", "Tightness scale by life", "tightness_scale_life_particles", &P::tightness_scale_by_life,
     &P::tightness_scale_life_interpolation, &P::tightness_scale_life_key_positions,
     &P::tightness_scale_life_key_values},
    {"#drag_scale_life", "Drag scale by life", "drag_scale_life_particles", &P::drag_scale_by_life,
     &P::drag_scale_life_interpolation, &P::drag_scale_life_key_positions, &P::drag_scale_life_key_values},
    {"#chaos_scale_life", "Chaos scale by life", "chaos_scale_life_particles", &P::chaos_scale_by_life,
     &P::chaos_scale_life_interpolation, &P::chaos_scale_life_key_positions, &P::chaos_scale_life_key_values},
};

// Tags are compared exactly and the first match ends the search; with no match the loop runs out
// and nothing is drawn.
void shape_particles_branch(qui::Context* ctx, Tag_Parameters_Context*, graph::Node* node, std::string_view tag) {
  auto* n = as<P>(node);
  for (const Life_Curve_Row& row : LIFE_CURVES) {
    if (tag != row.tag) continue;
    qgp::param_label_row(ctx, row.label);
    qui_value_curve::value_curve(ctx, row.id, &(n->*row.positions), &(n->*row.values), n->*row.interpolation);
    return;
  }
}

// ---------------------------------------------------------------- ADSR

void adsr_branch(qui::Context* ctx, Tag_Parameters_Context*, graph::Node* node, std::string_view tag) {
  // Draws the envelope as a graph, a marker at the running envelope's time, and a ruler of seconds
  // below. All three use the same length T, which keeps them aligned.
  if (tag != "#envelope_preview") return;
  const auto* n = as<graph::Node_Adsr>(node);
  qgp::param_label_row(ctx, "Envelope preview");
  const double T = envelope_preview_length(*n);
  // Durations past their bounds can make the length infinite: there is no
  // graph to draw then.
  if (!std::isfinite(T)) return;
  std::array<double, ENVELOPE_SAMPLES> samples;
  envelope_preview_samples(*n, T, samples);

  const qui::Style& st = ctx->style;
  const Unit graph_h[] = {Unit(64)};
  qui::layout_row(ctx, {}, graph_h, true);
  qui::line_graph_1d(ctx, samples, 0, 0);
  // Read right after the graph, before another widget can replace `last_rect`. Marker and ticks
  // are placed from this copy.
  const qui::Rect g = ctx->last_rect;

  const double marker = envelope_marker_time(*n);
  // A negative time means that no envelope is running.
  if (marker >= 0 && g.w > 0) {
    qui::push_clip_rect(ctx, g, true, {});
    // Pixels per second times seconds: at 1.5 s of 6 s on a graph 300 wide, x is 75. A long hold
    // can put the marker far past the graph, so x is limited before the integer conversion, which
    // would be undefined out of range; the clip rectangle hides what lies outside.
    const double x = std::clamp(marker * g.w / T, -1.0e6, 1.0e6);
    qui::draw_rect(ctx, {g.x + int32_t(x), g.y, st.sizes[size_t(qui::Size_Id::Divider)], g.h},
                   st.colors[size_t(Color_Id::Accent)]);
    qui::pop_clip_rect(ctx);
  }

  const Unit tick_row[] = {Unit(10)};
  qui::layout_row(ctx, {}, tick_row, true);
  qui::layout_next(ctx);
  const int32_t tick_w = qui::resolve_unit(ctx, Unit(1));
  const int32_t tick_h = qui::resolve_unit(ctx, Unit(6));
  const int32_t label_h = qui::resolve_unit(ctx, Unit(20));
  const qui::Color dim = st.colors[size_t(Color_Id::Dimmer)];
  // At most one tick per pixel of the graph: a long envelope never stalls
  // the frame.
  for (int64_t s = 0; s <= int64_t(g.w); ++s) {
    // With T = 6 on a graph 300 wide the ticks are 50 apart, from 0 to 300; second 7 would fall at
    // 350 and ends the loop.
    const int32_t x = g.x + int32_t(double(g.w) / T * double(s));
    if (x > g.x + g.w) break;
    // The clip covers only the tick mark. The label lies below the graph, so the clip has to be
    // popped before the text is drawn.
    qui::push_clip_rect(ctx, g, true, {});
    qui::draw_rect(ctx, {x, g.y + g.h - tick_h, tick_w, tick_h}, dim);
    qui::pop_clip_rect(ctx);
    // A box 1000 wide, starting 500 left of the tick, puts the centred text's middle on the tick
    // whatever its length.
    qui::draw_text_clipped(ctx, {x - 500, g.y + g.h, 1000, label_h}, fmt::format("{} s", s), dim,
                           qui::Font_Id::Font_Small, {O::Text_Align_Center});
  }
  const Unit full[] = {Unit(0)};
  const Unit line[] = {Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, full, line, true);
}

// ---------------------------------------------------------------- the table

// A row procedure of one node type as a branch.
template <typename Node_Record, void (*Row)(qui::Context*, Node_Record&, std::string_view)>
void node_row_branch(qui::Context* ctx, Tag_Parameters_Context*, graph::Node* node, std::string_view tag) {
  // An unchecked cast: it relies on each table entry naming the same node type in `type_of` and in
  // this template's argument. Passing the row procedure as a template argument makes each instance
  // a plain function with the branch signature.
  Row(ctx, *static_cast<Node_Record*>(node), tag);
}

// Built on first use: type descriptions are not ready during static
// initialisation.
std::span<const Tag_Branch> branches() {
  // The third field is the common ending flag; only the gradient entry states it. The lookup stops
  // at the first entry for a type, so a second entry for the same type would never run.
  static const Tag_Branch table[] = {
      {graph::type_of<graph::Node_Color_Gradient>(), gradient_branch, false},
      {graph::type_of<nodes::Node_Simulation>(), simulation_branch},
      {graph::type_of<graph::Node_Midi>(), midi_branch},
      {graph::type_of<graph::Node_Oscillator>(), oscillator_branch},
      {graph::type_of<graph::Node_Color_Selector>(), color_selector_branch},
      {graph::type_of<nodes::Node_Render>(), ui_parameters_export_tag},
      {graph::type_of<nodes::Node_Export_VDB>(), ui_parameters_export_tag},
      {graph::type_of<nodes::Node_Export_Particles>(), ui_parameters_export_tag},
      {graph::type_of<nodes::Node_Shape_Particles>(), shape_particles_branch},
      {graph::type_of<graph::Node_Adsr>(), adsr_branch},
      // The rows backed by GPU programs or files.
      {graph::type_of<nodes::Node_Shape_Noise>(),
       node_row_branch<const nodes::Node_Shape_Noise, shape_noise_tag_row>},
      {graph::type_of<nodes::Node_Volume>(), node_row_branch<const nodes::Node_Volume, volume_noise_tag_row>},
      {graph::type_of<nodes::Node_Force_Noise>(),
       node_row_branch<const nodes::Node_Force_Noise, force_noise_tag_row>},
      {graph::type_of<nodes::Node_Shading>(), node_row_branch<const nodes::Node_Shading, shading_tag_row>},
      {graph::type_of<nodes::Node_Import>(), node_row_branch<nodes::Node_Import, import_tag_row>},
      {graph::type_of<nodes::Node_Force_Vector_Field>(),
       node_row_branch<nodes::Node_Force_Vector_Field, vector_field_tag_row>},
      {graph::type_of<nodes::Node_Camera>(), node_row_branch<nodes::Node_Camera, camera_tag_row>},
  };
  // The table has static storage, so the returned span stays valid for the rest of the run.
  return table;
}

}  // namespace

std::span<const Tag_Branch> tag_branches() { return branches(); }

// Tries the common widgets first, then the branch of the node's type, and closes with the common
// ending unless one of them has finished the row. The result is true on every path, also for a tag
// nobody knew.
bool ui_parameters_param_tag(qui::Context* ctx, Tag_Parameters_Context* pctx, graph::Node* node, std::string_view tag) {
  const qui::Color accent = accent_color(ctx, pctx, node);
  // A tag handled here never reaches the type's branch, so a branch cannot override a common tag.
  if (qgp::param_tag_widgets(ctx, pctx, node, accent, tag)) return true;
  const graph::Type_Id type = node->info != nullptr ? node->info->type : nullptr;
  for (const Tag_Branch& branch : branches()) {
    if (branch.type != type) continue;
    branch.draw(ctx, pctx, node, tag);
    // The branch has laid out its own end, so the closing row is skipped.
    if (!branch.common_ending) return true;
    break;
  }
  end_row(ctx);
  return true;
}

// ---------------------------------------------------------------- helpers

std::string voxel_count_text(flamelux_simulator::Upscaler_Setting upscaling, const std::array<double, 3>& resolution) {
  // Holds the grid size per axis as shown, after rounding; the total below is computed from these,
  // not from the raw input.
  std::array<double, 3> r;
  for (size_t i = 0; i < 3; ++i) {
    const double v = resolution[i];
    // Truncated, then up to a multiple of 32; junk values show as 32.
    const int64_t n = (v == v && v < 1.0e15 && v > -1.0e15) ? int64_t(v) : 0;
    // Adding 31 and clearing the low five bits rounds up: 100.7 is cut to 100, then 131 becomes
    // 128, while 128 stays 128. Zero and negative counts show as 32.
    r[i] = n < 32 ? 32.0 : double((n + 31) & ~int64_t(31));
  }
  // The factor per axis is the setting's number plus one. A setting outside the four cases leaves
  // it at 0, and so the total as well.
  double f = 0;
  switch (uint8_t(upscaling)) {
    case 0:
      f = 1;
      break;
    case 1:
      f = 2;
      break;
    case 2:
      f = 3;
      break;
    case 3:
      f = 4;
      break;
    default:
      break;
  }
  // The factor applies to each axis, hence its cube: 128 x 128 x 128 at 2x is 2097152 * 8 =
  // 16777216, shown as 16.78 million. Doubles keep huge counts from overflowing as integers would.
  const double total = r[0] * r[1] * r[2] * f * f * f;
  const double millions = total / 1000000.0;
  if (f == 1)
    return fmt::format("{:.0f} x {:.0f} x {:.0f} = {:.0f} ({:.2f} million) voxels", r[0], r[1], r[2], total, millions);
  return fmt::format("{:.0f} x {:.0f} x {:.0f} with {:.0f}x upscaling = {:.0f} ({:.2f} million) voxels", r[0], r[1],
                     r[2], f, total, millions);
}

// Only shows the numbers: the rounding in the text does not change the node's own counts.
void voxel_count_label(qui::Context* ctx, std::string_view label, flamelux_simulator::Upscaler_Setting upscaling,
                       const std::array<double, 3>& resolution) {
  qgp::param_label_row(ctx, label);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), voxel_count_text(upscaling, resolution),
                         ctx->style.color(Color_Id::Text_Dim), qui::Font_Id::Font, {});
}

// Seconds to whole steps: 1.25 s at 30 steps per second is 37.5 and becomes 38. A product that is
// not finite gives 0, so the node never receives NaN or infinity from here.
std::array<double, 2> loop_region_to_bounds(const std::array<double, 2>& region, double rate) {
  std::array<double, 2> out{};
  for (size_t i = 0; i < 2; ++i) {
    const double v = std::round(region[i] * rate);  // halves away from zero
    out[i] = std::isfinite(v) ? v : 0.0;
  }
  return out;
}

// The way back, without rounding: step 38 at 30 steps per second is about 1.267 s. `region` is the
// stored value, returned unchanged when the rate cannot be divided by, so a bad rate does not
// destroy the project's loop.
std::array<double, 2> loop_bounds_to_region(const std::array<double, 2>& bounds, double rate,
                                            const std::array<double, 2>& region) {
  // Dividing by max(rate, 1) would shrink the region every frame for rates
  // below 1; a rate of 0 has no seconds to give back.
  if (!(rate > 0) || !std::isfinite(rate)) return region;
  return {bounds[0] / rate, bounds[1] / rate};
}

// Attack, decay, a fixed hold and release added up, but at least 3 s so that short envelopes do
// not fill the graph. The comparison is false for NaN, which therefore reaches the caller's finite
// test.
double envelope_preview_length(const graph::Node_Adsr& n) {
  const double T = n.attack + n.decay + ENVELOPE_PREVIEW_SUSTAIN + n.release;
  return T < 3.0 ? 3.0 : T;  // NaN stays NaN
}

// Steps a fresh envelope through `graph::adsr_step` in equal time slices over the given length.
// State and elapsed time are locals, so drawing the preview does not disturb the node's running
// envelope.
void envelope_preview_samples(const graph::Node_Adsr& n, double length, std::span<double, ENVELOPE_SAMPLES> samples) {
  const double dt = length / ENVELOPE_SAMPLES;
  graph::Node_Adsr_State state = graph::Node_Adsr_State::Attack;
  double elapsed = 0;
  // The preview has no held note to let go, so this countdown stands in for it. It runs only while
  // the envelope sustains.
  double countdown = ENVELOPE_PREVIEW_SUSTAIN;
  for (double& sample : samples) {
    const graph::Adsr_Step step = graph::adsr_step(&n, state, elapsed, n.sustain, dt);
    state = step.state;
    elapsed = step.elapsed;
    if (state == graph::Node_Adsr_State::Sustain) {
      // The switch to release takes effect from the next step; the current sample still shows the
      // level just computed.
      countdown -= dt;
      if (countdown < 0) state = graph::Node_Adsr_State::Release;
    }
    // Maps a level from 0 to 1 onto the graph's range of -1 to 1: 0 gives -1, 0.5 gives 0.
    sample = step.level * 2 - 1;
  }
}

// Time on the preview's axis: the elapsed time within the current state plus the lengths of the
// states before it. With attack 0.5 and decay 0.3, a sustain that has lasted 0.2 s is at 1.0 s.
double envelope_marker_time(const graph::Node_Adsr& n) {
  using S = graph::Node_Adsr_State;
  if (n.state == S::None) return -1;
  double t = n.elapsed;
  // These comparisons need the enum to keep the order attack, decay, sustain, release.
  if (n.state >= S::Decay) t += n.attack;
  if (n.state >= S::Sustain) t += n.decay;
  // Release starts after the preview's fixed hold, not after the time the note was really held, so
  // that the marker meets the drawn release slope.
  if (n.state == S::Release) t += ENVELOPE_PREVIEW_SUSTAIN;
  return t;
}

}  // namespace flamelux2
