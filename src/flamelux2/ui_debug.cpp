/*
 * Draws the debug panel, a column of collapsible sections with live figures about the UI, fonts,
 * project, scheduler, simulation, undo history, graph, profiler and files. Control starts in
 * ui_debug, which opens the panel, asks each header whether its section is unfolded and calls the
 * section's function if so. The sections take their data from the UI context, from globals such as
 * current_project and simulator_context, or from the scheduler and profiler state, and rebuild
 * their rows on each call. Two of them also change the program: the scheduler section resizes the
 * worker pool and the profiler section writes its flags. Text, atlas and stack calculations are
 * kept in functions without a UI context.
 */
#include "flamelux2/ui_debug.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/types_enums.h"
#include "flamelux2/simulator/types_structs.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "qio/context.h"
#include "qio/dialog.h"
#include "qts/context.h"
#include "qui/common.h"
#include "qui/debug_panel/debug_panel.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/font.h"
#include "qui/widgets.h"

namespace flamelux2 {

namespace qp = quorvane_profiler;
namespace dp = qui_debug_panel;
namespace fs = flamelux_simulator;
using qui::Color_Id;
using qui::Context;
using qui::Font_Id;
using qui::Size_Id;
using qui::Unit;

namespace {

// 10 MiB, the whole that debug_arena_usage_text takes its percentage of. It is a constant here and
// is not read from the arena, so the percentage means something only for an arena of this
// capacity.
constexpr double UI_ARENA_BYTES = 10485760.0;

// The names of the operation codes, by number ("" where none is defined).
std::string_view op_name(int32_t t) {
  switch (t) {
    case fs::EMIT_TYPE_SPHERE: return "EMIT_TYPE_SPHERE";
    case fs::EMIT_TYPE_BOX: return "EMIT_TYPE_BOX";
    case fs::EMIT_TYPE_ROUNDED_BOX: return "EMIT_TYPE_ROUNDED_BOX";
    case fs::EMIT_TYPE_CAPSULE: return "EMIT_TYPE_CAPSULE";
    case fs::EMIT_TYPE_TORUS: return "EMIT_TYPE_TORUS";
    case fs::EMIT_TYPE_CYLINDER: return "EMIT_TYPE_CYLINDER";
    case fs::EMIT_TYPE_ROUNDED_CYLINDER: return "EMIT_TYPE_ROUNDED_CYLINDER";
    case fs::EMIT_TYPE_TUBE: return "EMIT_TYPE_TUBE";
    case fs::EMIT_TYPE_CONE: return "EMIT_TYPE_CONE";
    case fs::EMIT_TYPE_ROUNDED_CONE: return "EMIT_TYPE_ROUNDED_CONE";
    case fs::EMIT_TYPE_ELLIPSOID: return "EMIT_TYPE_ELLIPSOID";
    case fs::EMIT_TYPE_HEMISPHERE: return "EMIT_TYPE_HEMISPHERE";
    case fs::EMIT_TYPE_SPIRAL: return "EMIT_TYPE_SPIRAL";
    case fs::EMIT_TYPE_PARTICLES: return "EMIT_TYPE_PARTICLES";
    case fs::EMIT_TYPE_PARTICLES_CAPSULE: return "EMIT_TYPE_PARTICLES_CAPSULE";
    case fs::EMIT_TYPE_NOISE: return "EMIT_TYPE_NOISE";
    case fs::EMIT_TYPE_RT_VOXELIZED_MESH: return "EMIT_TYPE_RT_VOXELIZED_MESH";
    case fs::EMIT_TYPE_PARTICLES_IMPACT: return "EMIT_TYPE_PARTICLES_IMPACT";
    case fs::EMIT_TYPE_BURST_SPHERE: return "EMIT_TYPE_BURST_SPHERE";
    case fs::EMIT_TYPE_BURST_CYLINDER: return "EMIT_TYPE_BURST_CYLINDER";
    case fs::EMIT_TYPE_BURST_RING: return "EMIT_TYPE_BURST_RING";
    case fs::EMIT_TYPE_BURST_HOLLOW_SPHERE: return "EMIT_TYPE_BURST_HOLLOW_SPHERE";
    case fs::EMIT_TYPE_BURST_SPIKE: return "EMIT_TYPE_BURST_SPIKE";
    case fs::EMIT_TYPE_MODIFIER_ROUNDING: return "EMIT_TYPE_MODIFIER_ROUNDING";
    case fs::EMIT_TYPE_MODIFIER_GOLF_BALL: return "EMIT_TYPE_MODIFIER_GOLF_BALL";
    case fs::EMIT_TYPE_MODIFIER_INVERT: return "EMIT_TYPE_MODIFIER_INVERT";
    case fs::EMIT_TYPE_MODIFIER_BURST_COMBINER_SPHERE: return "EMIT_TYPE_MODIFIER_BURST_COMBINER_SPHERE";
    case fs::EMIT_TYPE_MODIFIER_BURST_COMBINER_CYLINDER: return "EMIT_TYPE_MODIFIER_BURST_COMBINER_CYLINDER";
    case fs::EMIT_TYPE_MODIFIER_BURST_COMBINER_RING: return "EMIT_TYPE_MODIFIER_BURST_COMBINER_RING";
    case fs::EMIT_TYPE_MODIFIER_BURST_COMBINER_HOLLOW_SPHERE: return "EMIT_TYPE_MODIFIER_BURST_COMBINER_HOLLOW_SPHERE";
    case fs::EMIT_TYPE_MODIFIER_BURST_COMBINER_SPIKE: return "EMIT_TYPE_MODIFIER_BURST_COMBINER_SPIKE";
    case fs::EMIT_TYPE_BLEND_UNION: return "EMIT_TYPE_BLEND_UNION";
    case fs::EMIT_TYPE_BLEND_SMOOTH_UNION: return "EMIT_TYPE_BLEND_SMOOTH_UNION";
    case fs::EMIT_TYPE_BLEND_SUBTRACTION: return "EMIT_TYPE_BLEND_SUBTRACTION";
    case fs::EMIT_TYPE_BLEND_SMOOTH_SUBTRACTION: return "EMIT_TYPE_BLEND_SMOOTH_SUBTRACTION";
    case fs::EMIT_TYPE_BLEND_INTERSECTION: return "EMIT_TYPE_BLEND_INTERSECTION";
    case fs::EMIT_TYPE_BLEND_SMOOTH_INTERSECTION: return "EMIT_TYPE_BLEND_SMOOTH_INTERSECTION";
    case fs::EMIT_TYPE_BLEND_ADD: return "EMIT_TYPE_BLEND_ADD";
    case fs::EMIT_TYPE_BLEND_MORPH: return "EMIT_TYPE_BLEND_MORPH";
    // The empty name tells op_value to print the number instead.
    default: return "";
  }
}

std::string op_value(int32_t t) {
  // Codes from 300 up skip the name lookup and print as numbers, as does a lower code without a
  // name: 300 gives "300".
  const std::string_view name = t < 300 ? op_name(t) : std::string_view{};
  return name.empty() ? fmt::format("{}", t) : std::string(name);
}

// The stack lines go out whole, one write per line, so that they do not
// interleave with other output of the program.
void print_line(const std::string& line) {
  // Written by length, so a percent sign in the text is not taken as a format; the flush makes the
  // line appear at once even when stdout is buffered.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// For values that are already text; debug_panel_value_row takes a printf-style format and its
// arguments instead.
void value_row(Context* ctx, std::string_view label, const std::string& value) {
  dp::debug_panel_value_text(ctx, label, value);
}

void full_width_row(Context* ctx, int32_t height) {
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(height)};
  qui::layout_row(ctx, widths, heights, true);
}

// ---------------------------------------------------------------- sections

void section_ui(Context* ctx, const dp::Debug_Panel_State* state) {
  // Time since ui_debug last stored previous_time, which it does after the sections have run. It
  // is the gap between two draws of the panel: 0.016 s shows as 62.5 fps (16.0 ms), and after a
  // spell without the panel the first figure covers the whole spell.
  const double dt = ctx->current_time - state->previous_time;
  dp::debug_panel_value_row(ctx, "FPS", "%.1f fps (%.1f ms)", 1.0 / dt, dt * 1000.0);
  dp::debug_panel_value_row(ctx, "Current Frame", "%d", ctx->current_frame);
  value_row(ctx, "Arena Usage", debug_arena_usage_text(ctx->arena.used_total));
  dp::debug_panel_value_row(ctx, "Window Count", "%d", int64_t(ctx->window_state.size()));
  dp::debug_panel_value_row(ctx, "Panel Count", "%d", int64_t(ctx->panel_state.size()));
  dp::debug_panel_value_row(ctx, "Basic State Count", "%d", int64_t(ctx->basic_state.size()));
  dp::debug_panel_value_row(ctx, "Active Id", "%x", ctx->active_id);
  dp::debug_panel_value_row(ctx, "Hover Id", "%x", ctx->hover_id);
}

void section_fonts(Context* ctx) {
  const qui_renderer::Font* font = ctx->style.font(Font_Id::Font);
  // The library is reached through the style's main font; without either one the section stays
  // empty.
  const qui_renderer::Font_Library* lib = font != nullptr ? font->library : nullptr;
  if (lib == nullptr) return;
  uint64_t bytes = 0;
  for (const qui_renderer::Font_Atlas* a : lib->atlases) bytes += a->bitmap.data.size();
  dp::debug_panel_value_row(ctx, "Fonts", "%d", int64_t(lib->fonts.size()));
  dp::debug_panel_value_row(ctx, "Atlases", "%d", int64_t(lib->atlases.size()));
  // Sum of the bitmap data sizes over all atlases, divided by 1048576 to give MiB.
  dp::debug_panel_value_row(ctx, "Atlas Memory", "%.3f MiB", double(bytes) / 1048576.0);
  dp::debug_panel_value_row(ctx, "Atlas Usage", "%.3f %%", debug_atlas_usage_percent(lib->atlases));
}

void section_project(Context* ctx, const Project* p) {
  if (p == nullptr) return;
  // Dirty is derived by comparing the two versions shown in the next two rows, so it cannot
  // disagree with them.
  value_row(ctx, "Dirty:", p->saved_version != p->undo.version ? "true" : "false");
  value_row(ctx, "Current State Index:", fmt::format("{}", p->undo.version));
  value_row(ctx, "Clean State Index:", fmt::format("{}", p->saved_version));
  value_row(ctx, "Filename", p->file_path);
  value_row(ctx, "Play Position", fmt::format("{}", p->time));
  value_row(ctx, "Loop Region", fmt::format("{}", p->settings.loop_region));
}

void section_scheduler(Context* ctx) {
  {
    const Unit widths[] = {Unit(120), Unit(0)};
    qui::layout_row(ctx, widths, {}, true);
    // Pushed and popped around the label alone, so the slider beside it keeps the normal text
    // colour.
    qui::push_color(ctx, Color_Id::Text, ctx->style.color(Color_Id::Text_Dim));
    qui::label_with_divider(ctx, "Threads");
    qui::pop_color(ctx);
    // The slider's value lives in the UI's state store under the id of "#threads", so it outlasts
    // this call. It is seeded from the real worker count only when the entry is new; from then on
    // the stored value decides the count.
    const auto [threads, found] = qui::get_state_object_by_id<double>(ctx, qui::get_id(ctx, "#threads"));
    if (!found) {
      // The scheduler's mutex is held just while its thread list is measured.
      qts::g_ctx.mutex.lock();
      *threads = double(qts::g_ctx.threads.size());
      qts::g_ctx.mutex.unlock();
    }
    qui::slider(ctx, "#threads", threads, "", 1, 128, 1, "%.0f");
  }
  const qts::Statistics stats = qts::statistics(&qts::g_ctx);
  dp::debug_panel_value_row(ctx, "Tasks", "%d", stats.queued_jobs);
  dp::debug_panel_separator(ctx);
  for (size_t i = 0; i < stats.workers.size(); i++)
    value_row(ctx, fmt::sprintf("% 2d:", int64_t(i)),
              fmt::sprintf("%.1f%% (%s)", stats.workers[i].busy_percent, stats.workers[i].idle ? "idle" : "running"));
  // Each frame the panel is open the workers follow the slider at once.
  const auto [threads, found] = qui::get_state_object_by_id<double>(ctx, qui::get_id(ctx, "#threads"));
  (void)found;
  // The stored value is a double, so it is rounded to the nearest whole count before the resize:
  // 7.6 would give 8. This runs on every draw of the open section, whether or not the slider
  // moved.
  qts::resize(int(std::lround(*threads)));
}

// The emitters on the one enabled Simulation node's "Emitters" pin, in link
// order; empty when there is not exactly one such node.
std::vector<graph::Node*> simulation_emitters(const graph::Graph_Context* g, bool* one_simulation) {
  *one_simulation = false;
  // Stays empty on the early returns. An empty list is therefore ambiguous, and one_simulation
  // tells "no emitters linked" (true) from "not exactly one active simulation" (false).
  std::vector<graph::Node*> out;
  if (g == nullptr) return out;
  graph::Node* sim = nullptr;
  for (graph::Node* n : g->nodes) {
    if (graph::node_if<nodes::Node_Simulation>(n) == nullptr || !n->active()) continue;
    // A second active simulation ends the search with the flag still false, since no single node
    // could be meant.
    if (sim != nullptr) return out;
    sim = n;
  }
  if (sim == nullptr) return out;
  *one_simulation = true;
  for (graph::Input_Pin* pin : sim->inputs) {
    if (pin->info == nullptr || pin->info->label != "Emitters") continue;
    for (graph::Output_Pin* link : pin->inputs)
      if (link->parent != nullptr && graph::node_if<nodes::Node_Emitter>(link->parent) != nullptr)
        out.push_back(link->parent);
    // Only the first pin labelled "Emitters" is read; links from nodes of other kinds were passed
    // over above.
    break;
  }
  return out;
}

// Shows one run of the shared operation list, the part belonging to one emitter or force, as a row
// per operation and a closing depth row. With print set, each operation also goes to stdout with
// its position, rotation, type number and parameters, which the rows leave out.
void stack_rows(Context* ctx, const fs::Simulation_Context& sim, int64_t start, int64_t count, bool print) {
  const std::vector<Debug_Stack_Row> rows = debug_walk_stack(sim.uniforms_distance_ops, start, count);
  int64_t k = 0;
  for (const Debug_Stack_Row& row : rows) {
    value_row(ctx, fmt::sprintf("Op %d (%d/%d)", k, row.depth, row.maximum), row.value);
    if (print) {
      // The index is in range because debug_walk_stack stops at the first index outside the list
      // and adds one row per operation, so row k always belongs to operation start + k.
      const fs::Distance_Op& op = sim.uniforms_distance_ops[size_t(start + k)];
      print_line(fmt::format("Op {} ({}/{}): {} {} {} {}\n", k, row.depth, row.maximum, op.pos,
                             std::array<float, 4>{op.rot.x, op.rot.y, op.rot.z, op.rot.w}, op.type, op.params));
    }
    k++;
  }
  // The last row holds the final depth and the highest one reached, so no second walk is needed.
  // An empty run shows 0/0.
  const int64_t depth = rows.empty() ? 0 : rows.back().depth;
  const int64_t maximum = rows.empty() ? 0 : rows.back().maximum;
  value_row(ctx, "Depth", fmt::sprintf("%d/%d", depth, maximum));
}

void section_simulation(Context* ctx, dp::Debug_Panel_State* state, const Project* project) {
  // A default-constructed context stands in while there is no simulator, so the rows below need no
  // null checks.
  static const fs::Simulation_Context no_simulation{};
  const fs::Simulation_Context& sim = simulator_context != nullptr ? simulator_context->sim_ctx : no_simulation;
  value_row(ctx, "Time:", fmt::format("{} s", sim.simulation_time));
  value_row(ctx, "Steps:", fmt::format("{}", sim.steps));
  bool one = false;
  const std::vector<graph::Node*> emitters = simulation_emitters(project != nullptr ? project->graph : nullptr, &one);
  // Time and steps are shown in any case; the rest needs exactly one active Simulation node to
  // take the emitters from.
  if (!one) return;
  for (size_t i = 0; i < emitters.size(); i++)
    value_row(ctx, fmt::sprintf("Stack Depth Emitter %d", int64_t(i)),
              fmt::sprintf("%d (%d)", nodes::get_shape_node_stack_depth(emitters[i]), sim.uniforms_distance_ops_max_depth));
  dp::debug_panel_separator(ctx);
  // Lists the raw type numbers of the whole operation list, across all emitters and forces; the
  // folded parts below show names and depths for one run each.
  for (size_t j = 0; j < sim.uniforms_distance_ops.size(); j++)
    value_row(ctx, fmt::sprintf("Op %d", int64_t(j)), fmt::format("{}", sim.uniforms_distance_ops[j].type));
  dp::debug_panel_separator(ctx);
  // Starts false on every draw, so ticking the box prints once and the box clears itself. Emitters
  // and forces whose header is folded are skipped before stack_rows and print nothing.
  bool print = false;
  dp::debug_panel_checkbox_row(ctx, "print", &print);
  // Emitter e in link order is paired with slot e of the simulator's uniforms. The second bound
  // matters when the graph links more emitters than there are slots.
  for (size_t e = 0; e < emitters.size() && e < sim.advection_uniforms.emitter.size(); e++) {
    if (!dp::debug_panel_header(ctx, state, fmt::sprintf("Emitter %d", int64_t(e)))) continue;
    const auto& slot = sim.advection_uniforms.emitter[e];
    stack_rows(ctx, sim, slot.start_shapes, slot.num_shapes, print);
  }
  for (size_t f = 0; f < sim.uniforms_forces.size(); f++) {
    if (!dp::debug_panel_header(ctx, state, fmt::sprintf("Force %d", int64_t(f)))) continue;
    stack_rows(ctx, sim, sim.uniforms_forces[f].start_shapes, sim.uniforms_forces[f].num_shapes, print);
  }
}

void section_undo(Context* ctx, const Project* p) {
  if (p == nullptr) return;
  const undo::Undo_Context& u = p->undo;
  const int64_t n = int64_t(u.entries.size());
  dp::debug_panel_value_row(ctx, "Memory Usage", "%.3f KiB", double(u.total_bytes) / 1024.0);
  value_row(ctx, "Undo States", fmt::format("{}", u.current));
  // The current state is an entry itself, at index current. With 5 entries and current at 2 there
  // are 2 undo and 2 redo states, and the total of 5 includes the current one.
  value_row(ctx, "Redo States", fmt::format("{}", n - u.current - 1));
  value_row(ctx, "Total States", fmt::format("{}", n));
  value_row(ctx, "Max States", fmt::format("{}", u.max_entries + 1));
}

void section_graph(Context* ctx, const Project* p) {
  const graph::Graph_Context* g = p != nullptr ? p->graph : nullptr;
  if (g == nullptr) return;
  int64_t links = 0;
  // Links are counted from the output side alone, so none is counted twice; one output feeding
  // three inputs adds 3.
  for (const graph::Node* n : g->nodes)
    for (const graph::Output_Pin* out : n->outputs) links += int64_t(out->outputs.size());
  dp::debug_panel_value_row(ctx, "Node Count", "%d", int64_t(g->nodes.size()));
  dp::debug_panel_value_row(ctx, "Link Count", "%d", links);
  value_row(ctx, "Active Node", fmt::format("{}", g->active_node_id));
}

void section_profiler(Context* ctx) {
  qp::Global_State& g = qp::global_state();
  size_t out_of_band = 0;
  // Separately allocated memory is not part of the block counts, so its sizes are summed here and
  // added to the reserved total.
  for (const auto& [block, size] : g.pool.separate) out_of_band += size;
  const size_t used = g.pool.used_blocks(), unused = g.pool.unused_blocks();
  dp::debug_panel_value_row(ctx, "Pool: Total Memory Reserved", "%.3f KiB",
                            double((unused + used) * qp::Block_Pool::BLOCK_SIZE + out_of_band) / 1024.0);
  dp::debug_panel_value_row(ctx, "Pool: Used Blocks", "%d", int64_t(used));
  dp::debug_panel_value_row(ctx, "Pool: Unused Blocks", "%d", int64_t(unused));
  dp::debug_panel_value_row(ctx, "Pool: Out Band", "%d", int64_t(g.pool.separate.size()));
  const uint32_t flags = g.flags.load(std::memory_order_acquire);
  // The enum gives a bit position, not a mask, hence the shift: position 3 would give mask 8.
  const uint32_t paused_bit = 1u << uint32_t(qp::Profiler_Flag::Paused);
  const uint32_t recording_bit = 1u << uint32_t(qp::Profiler_Flag::Event_Recording);
  bool paused = (flags & paused_bit) != 0, recording = (flags & recording_bit) != 0;
  // Copies from before the checkboxes, which may change the values through their pointers;
  // comparing the two shows whether the user clicked.
  const bool was_paused = paused, was_recording = recording;
  dp::debug_panel_checkbox_row(ctx, "Paused", &paused);
  dp::debug_panel_checkbox_row(ctx, "Event Recording", &recording);
  // The flags are written only when a box changed, so merely showing the section never stores to
  // them.
  if (paused != was_paused || recording != was_recording)
    g.flags.exchange((flags & ~(paused_bit | recording_bit)) | (paused ? paused_bit : 0) | (recording ? recording_bit : 0));
}

void section_filesystem(Context* ctx) {
  qio::Context* io = ctx->qio_ctx;
  if (io == nullptr) return;
  full_width_row(ctx, 14);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), "Dialog Providers", ctx->style.color(Color_Id::Text_Dim),
                         Font_Id::Font, {});
  const qio::Dialog_Provider_Names providers = qio::dialog_providers(io);
  std::string_view chosen;
  // in_use indexes the context's provider list, not the names list, so the provider in use is
  // found by name in the loop below. A negative or too large index leaves no name chosen.
  if (providers.in_use >= 0 && size_t(providers.in_use) < io->dialog_providers.size())
    chosen = io->dialog_providers[size_t(providers.in_use)].provider.name;
  for (std::string_view name : providers.names) {
    const bool in_use = name == chosen;
    // The same condition guards the push and the pop, which keeps the colour stack balanced on
    // every pass.
    if (in_use) qui::push_color(ctx, Color_Id::Text, ctx->style.color(Color_Id::Text_Highlight));
    value_row(ctx, "", std::string(name));
    if (in_use) qui::pop_color(ctx);
  }
  bool first = true;
  for (const qio::Mount_Info& m : qio::mounts(io)) {
    // Separators go between mounts, with none before the first.
    if (!first) dp::debug_panel_separator(ctx);
    first = false;
    value_row(ctx, "Mount", m.label);
    dp::debug_panel_value_row(ctx, "Total Files", "%d", m.statistics.total_files.load());
    dp::debug_panel_value_row(ctx, "Opened Files", "%d", m.statistics.opened_files.load());
    value_row(ctx, "Reads", dp::human_size_bytes(m.statistics.rd_bytes.load()));
    value_row(ctx, "Writes", dp::human_size_bytes(m.statistics.wr_bytes.load()));
  }
}

}  // namespace

std::string debug_arena_usage_text(uint64_t used_bytes) {
  // 5242880 bytes give "5120 KiB (50.00%)". The KiB figure is an integer division and drops the
  // remainder, so 1535 bytes show as 1 KiB.
  const float share = float(used_bytes) * 100.0f / float(UI_ARENA_BYTES);
  return fmt::sprintf("%d KiB (%.2f%%)", used_bytes / 1024, double(share));
}

// Estimates how full the atlases are from the last line of each: everything above that line counts
// as used, plus the line's own filled part. In a 512 x 512 atlas whose last line has y 256, x 256
// and height 32, that is 0.5 + 8192 / 262144, or 53.125 %.
double debug_atlas_usage_percent(std::span<qui_renderer::Font_Atlas* const> atlases) {
  if (atlases.empty()) return 0;
  double sum = 0;
  for (const qui_renderer::Font_Atlas* a : atlases) {
    const double w = a->bitmap.width, h = a->bitmap.height;
    // Keeps back() off an empty list and the divisions below off zero. A skipped atlas adds
    // nothing to the sum but still counts in the average.
    if (a->lines.empty() || w <= 0 || h <= 0) continue;
    const qui_renderer::Font_Line* line = a->lines.back();
    sum += double(line->y) / h + double(line->x) * double(line->height) / (w * h);
  }
  // A plain mean over the atlases, not weighted by size: one at 53.125 % and one without lines
  // give 26.5625 %.
  return 100.0 * sum / double(atlases.size());
}

// Replays how the operations use the evaluation stack, going by number ranges: a type below 100
// pushes one entry, 200 to 299 takes one off, and the others leave the depth alone. Types 3, 3,
// 201 give depths 1, 2, 1 and maxima 1, 2, 2. Each row holds the depth after its operation. A
// count of zero or less gives no rows.
std::vector<Debug_Stack_Row> debug_walk_stack(std::span<const fs::Distance_Op> ops, int64_t start, int64_t count) {
  std::vector<Debug_Stack_Row> rows;
  int64_t depth = 0, maximum = 0;
  for (int64_t k = 0; k < count; k++) {
    const int64_t i = start + k;
    // Ends the walk instead of skipping the index, because stack_rows relies on the rows following
    // the operations without gaps.
    if (i < 0 || i >= int64_t(ops.size())) break;
    const int32_t t = ops[size_t(i)].type;
    if (t < 100)
      depth++;
    else if (t >= 200 && t < 300)
      depth--;
    maximum = std::max(maximum, depth);
    rows.push_back({depth, maximum, op_value(t)});
  }
  return rows;
}

// Draws the whole panel for one frame. The sections must run between begin and end, and work tied
// to a section, such as resizing the workers, happens only while its header is open.
void ui_debug(Context* ctx) {
  dp::Debug_Panel_State* state = dp::begin(ctx);
  const Project* project = current_project;
  if (dp::debug_panel_header(ctx, state, "UI")) section_ui(ctx, state);
  if (dp::debug_panel_header(ctx, state, "Fonts")) section_fonts(ctx);
  if (dp::debug_panel_header(ctx, state, "Project")) section_project(ctx, project);
  if (dp::debug_panel_header(ctx, state, "Scheduler")) section_scheduler(ctx);
  if (dp::debug_panel_header(ctx, state, "Simulation")) section_simulation(ctx, state, project);
  if (dp::debug_panel_header(ctx, state, "Undo/Redo")) section_undo(ctx, project);
  if (dp::debug_panel_header(ctx, state, "Graph")) section_graph(ctx, project);
  if (dp::debug_panel_header(ctx, state, "Profiler")) section_profiler(ctx);
  if (dp::debug_panel_header(ctx, state, "Filesystem")) section_filesystem(ctx);
  // Room below the last row.
  full_width_row(ctx, 14);
  qui::layout_next(ctx);
  qui::layout_next(ctx);
  // Stored after the sections, since section_ui needs the previous draw's time to work out its
  // interval.
  state->previous_time = ctx->current_time;
  dp::end(ctx);
}

}  // namespace flamelux2
