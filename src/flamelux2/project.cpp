/*
 * Creates and destroys the open project, advances its clock, and answers questions about its name,
 * tags, saved state and current nodes. Creation draws on the process-wide registry, the
 * preferences and the displays, and destruction releases what the project holds. On each frame the
 * clock moves first and the graph is then evaluated at the new time. The node lookups scan the
 * graph afresh on every call, so they keep no pointer that a replaced graph could leave dangling.
 */
#include "flamelux2/project.h"

#include <cmath>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay_target.h"
#include "flamelux2/simulator/simulation_model.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "graph/update.h"
#include "qui/thumbnail/thumbnail.h"

namespace flamelux2 {

GRAPH_DESCRIBE_RECORD(Project_Settings, "main", GRAPH_FIELD(loop_region), GRAPH_FIELD(loop),
                      GRAPH_FIELD(frames_per_second), GRAPH_FIELD(notes_text), GRAPH_FIELD(show_notes_on_open),
                      GRAPH_FIELD(read_only), GRAPH_FIELD(export_quality), GRAPH_FIELD(view_upscale),
                      GRAPH_FIELD(show_bbox), GRAPH_FIELD(show_shapes), GRAPH_FIELD(show_backplates),
                      GRAPH_FIELD(show_simulation), GRAPH_FIELD(show_masking), GRAPH_FIELD(show_vertex_color),
                      GRAPH_FIELD(accelerator), GRAPH_FIELD(mip_accelerator), GRAPH_FIELD(display_r),
                      GRAPH_FIELD(display_g), GRAPH_FIELD(display_b), GRAPH_FIELD(display_a))

const Project_Settings DEFAULT_PROJECT_SETTINGS{};

// The static's initialiser runs once, on the first call, and the registry is never deleted, so
// pointers to it stay valid until the process ends.
graph::Registry* node_registry() {
  static graph::Registry* registry = [] {
    auto* r = new graph::Registry;
    nodes::register_node_types(r);
    return r;
  }();
  return registry;
}

// Counting starts at 1, so a graph's number never equals the 0 a Project holds before it is given
// one.
uint64_t next_graph_generation() {
  static uint64_t last = 0;
  return ++last;
}

// Takes over `graph`, whose registry must already be set, since the default camera is made from
// it. Preferences are read here once: a later change to `play_on_load` does not reach this
// project.
Project* new_project_with_graph(graph::Graph_Context* graph) {
  auto* p = new Project;
  p->graph = graph;
  p->graph_generation = next_graph_generation();
  p->settings = DEFAULT_PROJECT_SETTINGS;
  p->playing = config::preferences.play_on_load;
  p->default_camera = static_cast<nodes::Node_Camera*>(
      graph::new_node(graph->registry, graph::type_of<nodes::Node_Camera>()));
  undo::context_init(&p->undo, config::preferences.max_undo_history);
  p->overlay_framebuffer_size = config::overlay_target_size();
  // A new project starts with the move gizmo.
  if (overlay::Context* overlay = overlay::process_context()) overlay->gizmo_mode = overlay::Gizmo_Mode::Move;
  return p;
}

// Null is accepted. The default camera needs its own deletion because it is not among the graph's
// nodes, and the record itself goes last because every earlier step reads its fields.
void delete_project(Project* project) {
  if (!project) return;
  for (auto& [key, asset] : project->imported_assets) flamelux_simulator::asset_unimport(asset);
  project->imported_assets.clear();
  qui_thumbnail::dispose(project->thumbnail);
  project->thumbnail = nullptr;
  graph::delete_context(project->graph, true);
  graph::delete_node(project->default_camera);
  undo::context_destroy(&project->undo);
  delete project;
}

// "/work/fire.v2.x" gives "fire": trailing slashes go first, then the directories, then everything
// from the first dot of the name on.
std::string get_project_short_name(const Project* project) {
  std::string_view path = project->file_path;
  if (path.empty()) return "Untitled";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path.substr(0, path.find('.')));
}

// "  #big fire " becomes "big-fire". Outer spaces are trimmed before the inner ones turn into
// dashes, one dash for each space, and a tag of spaces alone comes back empty.
std::string normalize_tag(std::string_view tag) {
  const size_t first = tag.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  tag = tag.substr(first, tag.find_last_not_of(' ') - first + 1);
  std::string out;
  for (char c : tag) {
    if (c == '#') continue;
    out.push_back(c == ' ' ? '-' : c);
  }
  return out;
}

// The argument is normalised before comparing, so "#big fire" removes a stored "big-fire". Only
// the first match is erased, which is enough while tags are added through `project_add_tag`.
bool project_remove_tag(Project* project, std::string_view tag) {
  const std::string t = normalize_tag(tag);
  for (auto it = project->tags.begin(); it != project->tags.end(); ++it)
    if (*it == t) {
      project->tags.erase(it);
      return true;
    }
  return false;
}

// Removing first keeps a tag from appearing twice; adding one again moves it to the end of the
// list.
void project_add_tag(Project* project, std::string_view tag) {
  std::string t = normalize_tag(tag);
  project_remove_tag(project, t);
  project->tags.push_back(std::move(t));
}

// Tests for a difference, not for a larger number, so a version below the saved one counts as
// unsaved too.
bool project_has_unsaved_changes(const Project* project) { return project->saved_version != project->undo.version; }

void step_project(Project* project, bool sync, double sim_time) {
  if (project->playing) {
    if (sync) {
      project->time = sim_time;
    } else if (sim_time != project->last_sim_time) {
      // Without sync the clock moves one simulation step each time `sim_time` changes, so frames
      // that repeat the same value leave it still. The rate comes from a simulation node only when
      // there is exactly one.
      const std::vector<nodes::Node_Simulation*> sims = graph::get_nodes_of_type<nodes::Node_Simulation>(project->graph);
      project->time += 1.0 / nodes::simulation_step_rate(sims.size() == 1 ? sims[0] : nullptr);
      project->last_sim_time = sim_time;
    }
    const auto [start, end] = project->settings.loop_region;
    if (project->settings.loop && project->time >= end) {
      // With a region of 2 to 5, a time of 5.5 becomes 2 + fmod(3.5, 3) = 2.5, which keeps the
      // overshoot. The floor of 1 keeps an empty region from handing fmod a zero divisor, which
      // would yield NaN.
      const double length = std::max(end - start, 1.0);
      project->time = start + std::fmod(project->time - start, length);
    }
  }
  // Runs while paused as well, so edits to the graph are evaluated at the held time.
  graph::update_graph_at_time(project->graph, project->time);
}

nodes::Node_Render* get_current_render_node(const Project& project) {
  if (project.graph == nullptr) return nullptr;
  const std::vector<nodes::Node_Render*> enabled = graph::get_nodes_of_type<nodes::Node_Render>(project.graph);
  nodes::Node_Render* fallback = enabled.empty() ? nullptr : enabled.back();
  // Walks all nodes, because the chosen one may be disabled and so absent from `enabled`. An id
  // that belongs to another type of node ends the search and leaves the fallback.
  for (graph::Node* n : project.graph->nodes)
    if (n->id == project.current_render_node_id) {
      if (n->info && n->info->type == graph::type_of<nodes::Node_Render>()) return static_cast<nodes::Node_Render*>(n);
      break;
    }
  return fallback;
}

// A selected node of another type does not end the lookup; it goes on to the Render node's inputs.
// The project's default camera is never returned, so callers must handle null.
nodes::Node_Camera* get_current_camera_node(const Project& project) {
  if (project.graph == nullptr) return nullptr;
  for (graph::Node* n : project.graph->nodes)
    if (n->id == project.graph->active_node_id) {
      if (n->info && n->info->type == graph::type_of<nodes::Node_Camera>()) return static_cast<nodes::Node_Camera*>(n);
      break;
    }
  if (nodes::Node_Render* render = get_current_render_node(project))
    return nodes::find_input_node<nodes::Node_Camera>(render);
  return nullptr;
}

// "Seed 2" and "noise_seed" match, since digits and underscores are not letters; "seeds" and
// "reseed" do not.
bool label_has_seed_word(std::string_view label) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::string lower(label);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // A rejected hit does not settle the answer: in "reseed seed" the hit at 2 fails on the letter
  // before it, and the search goes on to the one at 7.
  for (size_t at = lower.find("seed"); at != std::string::npos; at = lower.find("seed", at + 1)) {
    const bool before = at == 0 || !letter(lower[at - 1]);
    const bool after = at + 4 >= lower.size() || !letter(lower[at + 4]);
    if (before && after) return true;
  }
  return false;
}

}  // namespace flamelux2
