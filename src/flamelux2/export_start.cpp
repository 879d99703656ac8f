// Starting an export: the checks an export request passes in order (file
// names, destinations, existing files, connections, the Simulation node's
// looping), then the set-up that fills the export state and resets the
// simulation; and the same for a project thumbnail captured from one row.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_folder.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_timings.h"
#include "flamelux2/export_vdb.h"
#include "flamelux2/nodes/node_export_particles.h"
#include "flamelux2/nodes/node_export_vdb.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/project.h"
#include "flamelux2/recent.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/startup.h"
#include "flamelux2/update_frame.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "graph/update.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qts/runtime.h"
#include "qui/dialog_box/dialog_box.h"

namespace flamelux2 {

namespace {

using flamelux_simulator::Simulation_Looping_Mode;
namespace sim_ns = flamelux_simulator;

// Stands for the simulator's state where no simulator exists (tests of the
// checks alone); nothing reads it back.
sim_ns::Simulation_Context& simulation_state() {
  static sim_ns::Simulation_Context none{};
  return simulator_context != nullptr ? simulator_context->sim_ctx : none;
}

bool is_render(graph::Node* n) { return graph::node_if<nodes::Node_Render>(n) != nullptr; }
bool is_vdb(graph::Node* n) { return graph::node_if<nodes::Node_Export_VDB>(n) != nullptr; }
bool is_particles(graph::Node* n) { return graph::node_if<nodes::Node_Export_Particles>(n) != nullptr; }

bool is_exporter(const graph::Node* n) { return n != nullptr && n->info != nullptr && n->info->exporter; }

}  // namespace

void export_error_dialog(Export_State* state, std::string_view message, std::string_view detail) {
  if (state != nullptr) {
    state->last_outcome = Export_Outcome::Failed;
    state->last_failure = fmt::format("{}: {}", message, detail);
    log_export_failure(state->last_failure);
  } else {
    qlog::error("{}: {}", message, detail);
  }
  static constexpr std::string_view okay[] = {"Okay"};
  qui_dialog_box::show_dialog(&dialog_box, "Export Error", message, detail, "popup_error", okay, nullptr, nullptr);
}

namespace {

// A start while an export runs would take over that export's node lists,
// groups and textures half-way (the textures it made would be lost): the
// running export goes on as it was, its outcome untouched.
bool busy_with_another_export(const Export_State* state) {
  if (!state->running) return false;
  qlog::info("Export start ignored: an export is already running");
  return true;
}

// A start that ends without a question or a dialog: nothing ran.
void silent_refusal(Export_State* state, std::string_view why) {
  state->last_outcome = Export_Outcome::Failed;
  state->last_failure = fmt::format("Cannot export: {}", why);
  log_export_failure(state->last_failure);
}

// The path an export node writes for a frame passes when it is not empty,
// holds no zero byte and stays inside the node's directory.
bool export_path_is_valid(graph::Node* node) {
  const std::string name = get_export_filename(node, 0, 0);
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const nodes::Filename_Variables variables = get_global_and_user_variables(current_project);
  if (auto* render = graph::node_if<nodes::Node_Render>(node))
    return nodes::node_render_filename_is_valid(node, render->rows[0]->dst.name, 0, variables);
  if (is_vdb(node)) return nodes::node_export_vdb_filename_is_valid(node, 0, variables);
  if (is_particles(node)) return nodes::node_export_particles_filename_is_valid(node, 0, variables);
  return true;
}

bool file_exists(std::string_view name) {
  qio::Mount* mount = nullptr;
  std::string_view inner;
  if (!qio::resolve(&qio::g_ctx, name, &mount, &inner)) return false;
  qio::Ent_Kind kind{};
  return qio::mount_query(mount, inner, &kind);
}

// The folders a node writes its first frame's files into (every row of a
// Render node), on the host: a mount's name ("exe://out") stands for the
// host folder it names.
std::vector<std::string> first_frame_folders(graph::Node* node) {
  std::vector<std::string> out;
  const auto* render = graph::node_if<nodes::Node_Render>(node);
  const int64_t rows = render != nullptr ? std::max<int64_t>(int64_t(render->rows.size()), 1) : 1;
  for (int64_t row = 0; row < rows; ++row) {
    std::string name = get_export_filename(node, first_file_frame(node), row);
    if (name.find("://") != std::string::npos) {
      std::optional<std::string> host = qio::path_absname(name);
      if (!host || host->find("://") != std::string::npos) continue;
      name = std::move(*host);
    }
    const size_t slash = name.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string(".") : name.substr(0, slash);
    if (folder.empty()) folder = "/";
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
  }
  return out;
}

// Why a node's files cannot be written, by the command line's own check of
// its output folder (made, written and held for a moment, then let go as it
// was); nothing when they can.
std::optional<std::string> folder_refusal(graph::Node* node) {
  for (const std::string& folder : first_frame_folders(node)) {
    Folder_Lock probe;
    std::optional<std::string> problem = lock_folder(folder, &probe);
    unlock_folder(&probe);
    if (problem) return problem;
  }
  return std::nullopt;
}

// The one enabled Simulation node of the project; null when there is none
// or more than one.
nodes::Node_Simulation* the_simulation_node() {
  if (current_project == nullptr || current_project->graph == nullptr) return nullptr;
  nodes::Node_Simulation* found = nullptr;
  for (graph::Node* n : current_project->graph->nodes) {
    if (n == nullptr || n->disabled || !n->on) continue;
    auto* s = graph::node_if<nodes::Node_Simulation>(n);
    if (s == nullptr) continue;
    if (found != nullptr) return nullptr;
    found = s;
  }
  return found;
}

// Applies the looping rules of the Simulation node to a frame range; true
// when the range may be exported as the settings now stand.
bool looping_settings_fit(nodes::Node_Simulation* simulation, int64_t first, int64_t last) {
  const sim_ns::Simulation_Context& sim = simulation_state();
  switch (simulation->looping_mode) {
    case Simulation_Looping_Mode::No_Looping: return true;
    case Simulation_Looping_Mode::Loop_Simulation: return sim.loop_bounds == std::array<int64_t, 2>{first, last};
    case Simulation_Looping_Mode::Repeat_Simulation:
      return last <= export_round(simulation->repeat_frames.value);
  }
  return true;
}

// After the range fits (or was fixed): the project loops over it, or not at
// all without looping.
void apply_loop_region(nodes::Node_Simulation* simulation, int64_t first, int64_t last) {
  if (current_project == nullptr) return;
  Project_Settings& settings = current_project->settings;
  if (simulation->looping_mode == Simulation_Looping_Mode::No_Looping) {
    settings.loop = false;
    return;
  }
  const double t = nodes::simulation_step_rate(*simulation);
  settings.loop = true;
  settings.loop_region = {double(first) / t, double(last) / t};
}

void fix_looping_settings(nodes::Node_Simulation* simulation, int64_t first, int64_t last) {
  simulation_state().loop_bounds = {first, last};
  simulation->repeat_frames.value = double(last);
}

sim_ns::Texture_Swap_Chain* new_chain() { return new (std::nothrow) sim_ns::Texture_Swap_Chain{}; }

// The simulation restarts from frame 0 and plays; the export's frames count
// from this hard reset.
void reset_simulation_for_export() {
  sim_ns::Simulation_Context& sim = simulation_state();
  sim.should_reset_loop = true;
  if (current_project != nullptr) {
    current_project->time = 0;
    if (current_project->graph != nullptr) graph::update_graph_at_time(current_project->graph, 0);
  }
  sim_request.store(sim_ns::Sim_Request::Hard_Reset);
  if (current_project != nullptr) current_project->playing = true;
  config::preferences.sync_timeline_to_sim = true;
}

void start_running(Export_State* state, double start_time) {
  state->stepped = false;
  state->frames_written = 0;
  state->elapsed = 0;
  state->start_time = state->last_capture_time = start_time;
  state->image_node_count = int64_t(state->image_nodes.size());
  state->vdb_node_count = int64_t(state->vdb_nodes.size());
  state->particle_node_count = int64_t(state->particle_nodes.size());
  state->six_point_chain = new_chain();
  state->capture_chain = new_chain();
  async_queue_reset(&state->async_queue);
  reset_simulation_for_export();
  sim_ns::Simulation_Context& sim = simulation_state();
  sim.steps = 0;
  sim.simulation_time = 0;
  state->last_outcome = Export_Outcome::None;
  state->last_failure.clear();
  state->running = true;
}

constexpr std::string_view OUT_OF_MEMORY = "Out of memory - failed to initialize the export.";

// A node whose count was brought in says so, with what it exports instead:
// on standard error too when the run is unattended (its job's output).
void say_count_cut(const Export_State& state, const graph::Node* node, const Export_Frame_Range& range) {
  const std::string kind = node->info != nullptr ? node->info->label : std::string("export");
  const std::string name = node->label.empty() || node->label == kind ? fmt::format("The {} node", kind)
                                                                      : fmt::format("The {} node \"{}\"", kind, node->label);
  const std::string text =
      fmt::format("{} asks for {} frames; its count is cut to {}, the most one node exports", name, range.cut_from,
                  range.count);
  if (state.unattended)
    report_console_line(STDERR_FILENO, Log_Level::WARNING, text);
  else
    qlog::warn("{}", text);
}

}  // namespace

int64_t export_round(double value) {
  if (std::isnan(value)) return 0;
  return int64_t(std::llround(std::clamp(value, -1e15, 1e15)));
}

Render_Export_Check node_render_can_export_with_reason(const nodes::Node_Render* node) {
  const bool multi = node->file_type == nodes::Exported_Image_File_Type::Exr &&
                     (node->exr_type == nodes::EXR_Type::Multi_Layer || node->exr_type == nodes::EXR_Type::Multi_Part);
  std::set<std::string_view> names;
  int64_t connected = 0;
  for (const nodes::Node_Render_Row* row : node->rows) {
    size_t links = 0;
    for (const nodes::Node_Render_Channel& c : row->dst.channels) links += c.links.size();
    if (links == 0) continue;
    if (!multi) {
      if (names.contains(row->dst.name)) return {false, fmt::format("Duplicate destination name: {}", row->dst.name)};
      if (row->dst.name.empty()) return {false, "Connected destination with no name set"};
    }
    names.insert(row->dst.name);
    connected++;
  }
  if (connected == 0) return {false, "No destination mappings"};
  // Every OpenGL 4.5 driver holds pictures of 16384 pixels a side; a larger
  // size (typed past the field's range, or read from a file) is refused
  // before the export makes anything for it.
  const graph::Image_Dimensions& size =
      node->export_mode == nodes::Export_Image_Mode::Flipbook ? node->sizes.flipbook_size : node->sizes.sprite_size;
  if (!(size.w.value <= double(EXPORT_IMAGE_SIDE_MAX) && size.h.value <= double(EXPORT_IMAGE_SIDE_MAX)))
    return {false, fmt::format("The image size {} x {} is larger than {} pixels a side", export_round(size.w.value),
                               export_round(size.h.value), EXPORT_IMAGE_SIDE_MAX)};
  if (!multi && connected >= 2 && node->filename.find("$(name)") == std::string::npos &&
      node->filename.find("$(safename)") == std::string::npos)
    return {false, "Multiple destinations with no $(name) or $(safename) in filename"};
  return {true, {}};
}

bool export_setup(Export_State* state, std::span<graph::Node* const> nodes, double start_time) {
  const sim_ns::Simulation_Context& sim = simulation_state();
  state->image_nodes.clear();
  state->vdb_nodes.clear();
  state->particle_nodes.clear();
  state->frames_total = 0;

  // The export counts its frames by the steps at which any node exports
  // (`frames_written`): the total is the number of those steps, not the
  // count of any one node, whose strides and ranges may differ.
  std::vector<Export_Frame_Range> ranges;
  bool failed = false;
  for (graph::Node* node : nodes) {
    if (node == nullptr || !(is_render(node) || is_vdb(node) || is_particles(node))) continue;
    const Export_Frame_Range range = export_frame_range(node, sim.looping_mode);
    if (range.count <= 0) continue;
    if (range.cut_from > 0) say_count_cut(*state, node, range);
    ranges.push_back(range);
    if (auto* render = graph::node_if<nodes::Node_Render>(node)) {
      render->ready_for_export = false;
      render->num_exported_frames = 0;
      render->cached_sizes = render->sizes;
      if (!export_group_init(state, render, -1)) {
        failed = true;
        break;
      }
      state->image_nodes.push_back(node);
    } else if (auto* vdb = graph::node_if<nodes::Node_Export_VDB>(node)) {
      vdb->ready_for_export = false;
      vdb->num_exported_frames = 0;
      state->vdb_nodes.push_back(node);
    } else if (auto* particles = graph::node_if<nodes::Node_Export_Particles>(node)) {
      particles->ready_for_export = false;
      particles->num_exported_frames = 0;
      state->particle_nodes.push_back(node);
    }
  }

  state->frames_total = export_step_count(ranges);
  timings_init(&state->timings);

  if (!failed && !state->vdb_nodes.empty()) {
    bool any_scalar = false, any_velocity = false;
    for (graph::Node* n : state->vdb_nodes) {
      auto* vdb = static_cast<nodes::Node_Export_VDB*>(n);
      any_scalar |= vdb->export_density || vdb->export_temperature || vdb->export_fuel || vdb->export_flames;
      any_velocity |= vdb->export_velocity;
    }
    failed = simulator_context == nullptr ||
             !vdb_export_setup(state, *simulator_context, simulator_context->sim_ctx, any_scalar, any_velocity);
  }

  if (failed) {
    const std::string reason = std::exchange(state->picture_refusal, {});
    export_cancel(state);
    export_error_dialog(state, "Cannot Export", reason.empty() ? std::string(OUT_OF_MEMORY) : reason);
    return false;
  }
  start_running(state, start_time);
  return true;
}

void export_init(Export_State* state, std::span<graph::Node* const> nodes, bool fix_looping, bool check_overwrite,
                 double start_time) {
  // 1. Nothing to export, or an export already running.
  if (nodes.empty() || busy_with_another_export(state)) return;
  state->last_outcome = Export_Outcome::None;
  // The edit of the last frames is a step before the export changes the
  // graph (the loop region) and holds the history still while it runs.
  commit_pending_edit(current_project);

  // 2. Every exporting node has a file name it may write.
  for (graph::Node* node : nodes)
    if (is_exporter(node) && !export_path_is_valid(node))
      return export_error_dialog(state, "Cannot export", "One or more export nodes have an invalid filepath.");

  // 3. Every kind of export node needs a directory and a file name: a
  // particle cache without a directory would land at the file system's root.
  for (graph::Node* node : nodes) {
    const std::string* directory = nullptr;
    const std::string* filename = nullptr;
    if (auto* r = graph::node_if<nodes::Node_Render>(node)) {
      directory = &r->directory;
      filename = &r->filename;
    } else if (auto* v = graph::node_if<nodes::Node_Export_VDB>(node)) {
      directory = &v->directory;
      filename = &v->filename;
    } else if (auto* p = graph::node_if<nodes::Node_Export_Particles>(node)) {
      directory = &p->directory;
      filename = &p->filename;
    } else {
      continue;
    }
    if (directory->empty())
      return export_error_dialog(state, "Cannot export", "One or more export nodes have no directory set.");
    if (filename->empty())
      return export_error_dialog(state, "Cannot export", "One or more export nodes have no filename set.");
  }

  // 4. A Render node's destinations.
  for (graph::Node* node : nodes)
    if (auto* r = graph::node_if<nodes::Node_Render>(node)) {
      const Render_Export_Check check = node_render_can_export_with_reason(r);
      if (!check.ok) return export_error_dialog(state, "Render node cannot export", check.reason);
    }

  // 5. Every folder the first frame writes into can be written, checked as
  // the command line checks its folder, before any frame is simulated (a
  // command-line export, unattended, checked and holds its folder since its
  // start).
  const bool folder_held = state->unattended;
  for (graph::Node* node : nodes)
    if (is_exporter(node) && !folder_held)
      if (const std::optional<std::string> refusal = folder_refusal(node))
        return export_error_dialog(state, "Cannot export", *refusal);

  // 6. Files of the first frame that exist already, for every kind: one
  // rule whatever the node writes.
  if (check_overwrite && config::preferences.export_warn_on_overwrite) {
    for (graph::Node* node : nodes) {
      if (file_exists(get_export_filename(node, first_file_frame(node), 0))) {
        qlog::info("Export start asks: Files will be overwritten");
        show_overwrite_popup(state, nodes, fix_looping, start_time);
        return;
      }
    }
  }

  // 7. Connections, and the frame range of images and volumes.
  bool any_range = false;
  int64_t range_first = 0, range_last = 0;
  for (graph::Node* node : nodes) {
    if (is_vdb(node)) {
      if (nodes::find_connected_node<nodes::Node_Volume>(node, 1) == nullptr)
        return export_error_dialog(state, "Cannot Export", "One of the VDB Export nodes is not connected to a Volume node.");
    } else if (is_render(node)) {
      if (nodes::find_connected_node<nodes::Node_Scene>(node, 1) == nullptr)
        return export_error_dialog(state, "Cannot Export", "One of the Render nodes is not connected to a Scene node.");
      if (nodes::find_input_node<nodes::Node_Camera>(node) == nullptr)
        return export_error_dialog(state, "Cannot Export", "One of the Render nodes is not connected to a Camera Node.");
    } else {
      continue;
    }
    const Export_Frame_Range range = export_frame_range(node, Simulation_Looping_Mode::No_Looping);
    range_first = any_range ? std::min(range_first, range.first) : range.first;
    range_last = any_range ? std::max(range_last, range.last) : range.last;
    any_range = true;
  }

  // 8. Exactly one enabled Simulation node.
  nodes::Node_Simulation* simulation = the_simulation_node();
  if (simulation == nullptr) return silent_refusal(state, "the project needs exactly one enabled Simulation node");

  // 9. A graph that cannot render would hold its export at the first frame
  // for ever. The window lists what is wrong over its viewport, where a user
  // mends it and cancels; nobody is there to do either for an unattended
  // export, which is refused instead.
  if (state->unattended)
    if (const std::optional<std::string> refusal = graph_errors_refusal(current_project->graph))
      return silent_refusal(state, *refusal);

  // 10. The simulation's looping against the export's frames.
  if (simulation->looping_mode != Simulation_Looping_Mode::No_Looping) {
    if (nodes.size() > 1) {
      const Export_Frame_Range head = export_frame_range(nodes[0], Simulation_Looping_Mode::No_Looping);
      for (graph::Node* node : nodes) {
        const Export_Frame_Range r = export_frame_range(node, Simulation_Looping_Mode::No_Looping);
        if (r.first != head.first || r.last != head.last)
          return export_error_dialog(state, "Cannot Export",
                                     "Multiple nodes with different frame ranges cannot be exported at once if "
                                     "Simulation Looping is enabled.");
      }
    }
    if (!looping_settings_fit(simulation, range_first, range_last)) {
      if (!fix_looping) {
        qlog::info("Export start asks: Cannot Export With Current Settings");
        show_looping_popup(state, nodes, simulation->looping_mode, start_time);
        return;
      }
      fix_looping_settings(simulation, range_first, range_last);
    }
  }
  apply_loop_region(simulation, range_first, range_last);

  // 11. Everything checked: start.
  export_setup(state, nodes, start_time);
}

void export_init_thumbnail(Export_State* state, graph::Node* node, int64_t row_index, bool fix_looping, double now) {
  if (busy_with_another_export(state)) return;
  show_home_screen = false;
  auto* render = graph::node_if<nodes::Node_Render>(node);
  if (render == nullptr) return;
  const Export_Frame_Range range = export_frame_range(node, Simulation_Looping_Mode::No_Looping);
  if (range.count <= 0) return;
  state->last_outcome = Export_Outcome::None;

  if (nodes::find_connected_node<nodes::Node_Scene>(node, 1) == nullptr)
    return export_error_dialog(state, "Cannot Export", "One of the Render nodes is not connected to a Scene node.");
  if (nodes::find_input_node<nodes::Node_Camera>(node) == nullptr)
    return export_error_dialog(state, "Cannot Export", "One of the Render nodes is not connected to a Camera Node.");
  // Without a row there is nothing to capture; said so rather than blamed on memory.
  if (render->rows.empty()) return export_error_dialog(state, "Cannot Export", "No destination mappings");

  nodes::Node_Simulation* simulation = the_simulation_node();
  if (simulation == nullptr) return silent_refusal(state, "the project needs exactly one enabled Simulation node");
  if (simulation->looping_mode != Simulation_Looping_Mode::No_Looping &&
      !looping_settings_fit(simulation, range.first, range.last)) {
    if (!fix_looping) {
      show_thumbnail_looping_popup(state, node, row_index, simulation->looping_mode, now);
      return;
    }
    fix_looping_settings(simulation, range.first, range.last);
  }
  apply_loop_region(simulation, range.first, range.last);

  state->image_nodes.clear();
  state->vdb_nodes.clear();
  state->particle_nodes.clear();
  const Export_Frame_Range scheduled = export_frame_range(node, simulation_state().looping_mode);
  state->frames_total = scheduled.count;
  render->ready_for_export = false;
  render->num_exported_frames = 0;
  render->cached_sizes = render->sizes;
  if (!export_group_init(state, render, row_index)) {
    const std::string reason = std::exchange(state->picture_refusal, {});
    export_cancel(state);
    return export_error_dialog(state, "Cannot Export", reason.empty() ? std::string(OUT_OF_MEMORY) : reason);
  }
  state->image_nodes.push_back(node);
  timings_init(&state->timings);
  start_running(state, now);
  state->thumbnail = true;
  state->thumbnail_grid = {int32_t(std::clamp<int64_t>(export_round(render->sizes.flipbook_col_row[0].value), 0, INT32_MAX)),
                           int32_t(std::clamp<int64_t>(export_round(render->sizes.flipbook_col_row[1].value), 0, INT32_MAX))};
  state->thumbnail_frames = range.count;
}

}  // namespace flamelux2
