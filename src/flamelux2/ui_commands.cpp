#include "flamelux2/ui_commands.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>


#include "flamelux2/config.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/layouts.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_home_actions.h"
#include "flamelux2/ui_info_windows.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_menubar.h"
#include "flamelux2/ui_profiler.h"
#include "flamelux2/ui_timeline.h"
#include "flamelux2/update_frame.h"
#include "graph/bounds.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/registry.h"
#include "graph/update.h"
#include "qui/context.h"
#include "qui/layout.h"
#include "qui/palette/palette.h"
#include "qui/shortcuts.h"
#include "qui/sdl/app.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

uint64_t last_seen_node_id = 0;
uint64_t previous_node_id = 0;

namespace {

using flamelux_simulator::Sim_Request;

void sdl_set_fullscreen(qui_sdl::App* app, bool on) {
  if (app != nullptr && app->window != nullptr)
    SDL_SetWindowFullscreen(app->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

bool sdl_is_fullscreen(qui_sdl::App* app) {
  return app != nullptr && app->window != nullptr &&
         (SDL_GetWindowFlags(app->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

// The commands below that do the same however often they are asked (open a
// window, reset, quit) act once for all their presses; a toggle flips once
// a press, so two presses end where they began; of the commands that set
// one thing (a preset, a layout) the last pressed wins; a command that moves
// on (zoom) acts once a press, in the order pressed.
bool consume(qui::Context* ctx, std::string_view command) { return qui::consume_shortcut(ctx, command); }

bool toggled(qui::Context* ctx, std::string_view command) { return qui::consume_toggle_shortcut(ctx, command); }

void flip(bool& b) { b = !b; }

void toggle(qui::Context* ctx, std::string_view command, bool& b) {
  if (toggled(ctx, command)) flip(b);
}

// The full-screen toggles, once a press in the order pressed: each leaves
// full screen when its section is full screen, else makes it so.
void toggle_fullscreen_panels(qui::Context* ctx) {
  static constexpr std::string_view COMMANDS[] = {"toggle-fullscreen-viewport", "toggle-fullscreen-graph",
                                                  "toggle-fullscreen-timeline", "toggle-fullscreen-node-details"};
  static constexpr int PANELS[] = {FULLSCREEN_VIEWPORT, FULLSCREEN_GRAPH, FULLSCREEN_TIMELINE,
                                   FULLSCREEN_NODE_DETAILS};
  for (int which; (which = qui::consume_first_shortcut(ctx, COMMANDS)) >= 0;) {
    const int panel = PANELS[which];
    fullscreen_panel = fullscreen_panel == panel ? FULLSCREEN_NONE : panel;
  }
}

// The camera parameters "reset-camera" puts back to their defaults.
constexpr std::array<std::string_view, 6> CAMERA_RESET_KEYS = {"exposed.position", "exposed.yaw",   "exposed.pitch",
                                                              "exposed.roll",     "distance", "exposed.projection"};

void reset_camera(Project* project) {
  graph::Node* camera = graph::find_node_by_id(project->graph, project->current_camera_id);
  if (camera == nullptr) camera = project->default_camera;
  if (camera == nullptr || camera->info == nullptr) return;
  for (graph::i64 i = 0; i < camera->info->parameter_count; i++) {
    const graph::Parameter_Info* p = graph::get_parameter_info(camera->info, i);
    if (p != nullptr && std::find(CAMERA_RESET_KEYS.begin(), CAMERA_RESET_KEYS.end(), p->name) != CAMERA_RESET_KEYS.end())
      graph::set_parameter_to_default(camera, i);
  }
}

void randomize_parameters(graph::Graph_Context* g) {
  for (graph::Node* node : g->nodes)
    for (const auto& [index, range] : node->parameter_randomization) graph::randomize_parameter_in_range(node, index, -1);
}

// The zoom commands of a frame act once a press, in the order pressed, each
// clamped as it would be in a frame of its own; the style is rebuilt from
// the default one at the scale they end on. A step lands on a millionth, so
// steps in and as many out come back to the very scale they left instead of
// one the sums' rounding moved.
void ui_zoom(qui::Context* ctx) {
  static constexpr std::string_view ZOOM[] = {"reset-zoom", "zoom-in", "zoom-out"};
  const auto step = [](double z, double by) {
    return std::clamp(std::round((z + by) * 1e6) / 1e6, UI_ZOOM_MIN, UI_ZOOM_MAX);
  };
  double z = ctx->style.scale;
  bool any = false;
  for (int which; (which = qui::consume_first_shortcut(ctx, ZOOM)) >= 0; any = true) {
    if (which == 0) z = 1.0;
    if (which == 1) z = step(z, UI_ZOOM_STEP);
    if (which == 2) z = step(z, -UI_ZOOM_STEP);
  }
  if (any) qui::set_ui_scale(ctx, z);
}

}  // namespace

const Command_Hooks& default_command_hooks() {
  static const Command_Hooks hooks{sdl_set_fullscreen, sdl_is_fullscreen, ui_profiler};
  return hooks;
}
Command_Hooks command_hooks = default_command_hooks();

double simulation_step_seconds(const Project* project) { return 1.0 / simulation_rate(project); }

bool simulation_looping_check(graph::Graph_Context* g) {
  if (g == nullptr) return false;
  nodes::Node_Simulation* sim = nullptr;
  for (graph::Node* n : g->nodes) {
    auto* s = graph::node_if<nodes::Node_Simulation>(n);
    if (s == nullptr || !n->active()) continue;
    if (sim != nullptr) return false;  // two simulations: nothing is checked
    sim = s;
  }
  if (sim == nullptr || sim->looping_mode != flamelux_simulator::Simulation_Looping_Mode::Loop_Simulation) return false;
  const auto graph_has = [&](graph::Type_Id type) {
    return std::any_of(g->nodes.begin(), g->nodes.end(),
                       [&](const graph::Node* n) { return n->info != nullptr && n->info->type == type; });
  };
  const auto emitter_on_pin = [&] {
    for (graph::Input_Pin* pin : sim->inputs) {
      if (pin->info == nullptr || pin->info->label != "Emitters") continue;
      for (graph::Output_Pin* out : pin->inputs)
        if (graph::node_if<nodes::Node_Particles_Emitter>(out->parent) != nullptr) return true;
      return false;  // only the first pin of that label
    }
    return false;
  };
  std::string_view reason;
  if (sim->upscaling != flamelux_simulator::Upscaler_Setting::None)
    reason = "Upscaling is enabled on simulation node";
  else if (emitter_on_pin())
    reason = "Particles in use";
  else if (graph_has(graph::type_of<nodes::Node_Shape_Particles>()))
    reason = "Shape: Particles node in use";
  else if (graph_has(graph::type_of<nodes::Node_Force_Vorticles>()))
    reason = "Force: Vorticles node in use";
  else
    return false;
  show_dialog({"Simulation Looping Error",
               "Looping on the simulation node cannot be used with the current parameters and has been disabled",
               std::string(reason), "popup_warning", {"Continue"}, simulation_looping_dialog_callback});
  sim->looping_mode = flamelux_simulator::Simulation_Looping_Mode::No_Looping;
  return true;
}

bool ui_global_commands(qui::Context* ctx) {
  Project* project = current_project;
  config::Preferences& prefs = config::preferences;
  bool stopped = false;  // a step or reset holds the clock this frame

  toggle(ctx, "toggle-follow-playhead", follow_playhead);
  if (toggled(ctx, "pause") && project != nullptr && project->viewport_tab != VIEWPORT_TAB_EXPORT)
    flip(project->playing);
  if (consume(ctx, "force-play") && project != nullptr) project->playing = true;
  // One step a frame: each press of a burst (held through a render step, or
  // typed within one slow frame) steps in a frame of its own.
  static constexpr std::string_view STEP_ONCE[] = {"step-once"};
  if (qui::consume_first_shortcut(ctx, STEP_ONCE) == 0 && project != nullptr) {
    project->playing = true;
    const double now = simulator_context != nullptr ? simulator_context->sim_ctx.simulation_time : 0.0;
    step_project(project, prefs.sync_timeline_to_sim, now + simulation_step_seconds(project));
    sim_request = Sim_Request::Step_Once;
    project->playing = false;
    stopped = true;
  }
  for (const auto& [command, request] :
       {std::pair{"reset", Sim_Request::Reset}, std::pair{"hard-reset", Sim_Request::Hard_Reset}}) {
    if (!consume(ctx, command) || project == nullptr) continue;
    project->time = 0;
    if (project->graph != nullptr) graph::update_graph_at_time(project->graph, 0);
    sim_request = request;
    stopped = true;
  }
  if (consume(ctx, "reset-camera") && project != nullptr) reset_camera(project);
  if (consume(ctx, "quit")) request_quit(g_app);
  // A forced quit asks nothing: the post-export commands still running are
  // stopped, as asked.
  if (consume(ctx, "force-quit") && g_app != nullptr) {
    ask_post_export_commands_to_stop();
    g_app->quit = true;
  }
  // Left pending for its other owners while debugging is off.
  if (prefs.debug) toggle(ctx, "toggle-debug", show_debug_panel);
  if (toggled(ctx, "toggle-profiler")) {
    qui::Window* existing = qui::get_window(ctx, PROFILER_WINDOW, {qui::Widget_Opt::Closed});
    if (existing != nullptr)
      flip(existing->open);
    else
      qui::get_window(ctx, PROFILER_WINDOW, {})->open = true;
  }
  if (consume(ctx, "open-command-palette")) config::pending_window = qui_palette::COMMAND_PALETTE;
  if (consume(ctx, "open-parameter-palette")) config::pending_window = qui_palette::PARAMETER_PALETTE;
  if (consume(ctx, "open-project-palette")) config::pending_window = qui_palette::PROJECT_PALETTE;
  if (consume(ctx, "open-preferences")) config::pending_window = "Preferences";
  if (consume(ctx, "open-project-settings")) config::pending_window = "Project Settings";
  if (consume(ctx, "show-onboarding")) show_onboarding_panel = true;
  toggle(ctx, "toggle-floating-viewport", prefs.show_floating_viewport);
  toggle(ctx, "toggle-viewport-stats", prefs.show_viewport_stats);
  toggle(ctx, "toggle-viewport-unlit-mode", prefs.unlit);
  if (toggled(ctx, "toggle-viewport-simulation") && project != nullptr) flip(project->settings.show_simulation);
  if (toggled(ctx, "toggle-viewport-bounding-box") && project != nullptr) flip(project->settings.show_bbox);
  if (toggled(ctx, "toggle-viewport-shapes") && project != nullptr) flip(project->settings.show_shapes);
  if (toggled(ctx, "toggle-viewport-backplates") && project != nullptr) flip(project->settings.show_backplates);
  toggle(ctx, "toggle-software-cursor", use_software_cursor);
  toggle(ctx, "toggle-input-feedback", show_input_feedback);
  toggle(ctx, "toggle-node-graph-tree", prefs.show_graph_tree);
  toggle(ctx, "toggle-timeline-autokey", prefs.timeline_autokey);
  toggle_fullscreen_panels(ctx);
  static constexpr std::string_view QUALITY[] = {"set-viewport-quality-low", "set-viewport-quality-medium",
                                                 "set-viewport-quality-high"};
  if (const int i = qui::consume_last_shortcut(ctx, QUALITY); i >= 0)
    prefs.viewport_render_quality = config::RENDER_QUALITY_PRESETS[size_t(i)];
  // Randomized twice is randomized once more: one draw for all the presses.
  if (consume(ctx, "randomize-parameters") && project != nullptr && project->graph != nullptr)
    randomize_parameters(project->graph);
  if (toggled(ctx, "toggle-application-fullscreen"))
    command_hooks.set_fullscreen(g_app, !command_hooks.is_fullscreen(g_app));
  toggle(ctx, "toggle-vexil-sharex-mode", vexil_sharex_mode);
  static constexpr std::string_view LAYOUTS[] = {"switch-to-layout-1", "switch-to-layout-2", "switch-to-layout-3",
                                                 "switch-to-layout-4"};
  if (const int i = qui::consume_last_shortcut(ctx, LAYOUTS); i >= 0) ui_switch_layout(i);

  graph::Graph_Context* g = project != nullptr ? project->graph : nullptr;
  if (g != nullptr && g->active_node_id != last_seen_node_id) {
    previous_node_id = last_seen_node_id;
    last_seen_node_id = g->active_node_id;
  }
  // Back and forth between the two nodes, once a press.
  if (toggled(ctx, "switch-to-previous-node") && g != nullptr) {
    std::swap(previous_node_id, last_seen_node_id);
    g->active_node_id = last_seen_node_id;
  }
  ui_zoom(ctx);
  if (g != nullptr)
    for (graph::Node* node : g->nodes) graph::expand_parameter_bounds_to_values(node);
  simulation_looping_check(g);
  settle_template_project();
  return project != nullptr && project->playing && !stopped;
}

bool ui_windows_and_commands(qui::Context* ctx) {
  ui_3rd_party_licenses_window(ctx);
  ui_release_notes_window(ctx);
  ui_project_notes_window(ctx);
  ui_about_window(ctx);
  qui_palette::command_palette_window(ctx);
  qui_palette::parameter_palette_window(ctx);
  qui_palette::project_palette_window(ctx);
  command_hooks.profiler_window(ctx);
  return ui_global_commands(ctx);
}

// clang-format off
const std::array<std::string_view, 29> UNBOUND_COMMANDS = {
    "camera_move_backward",
    "camera_move_down",
    "camera_move_forward",
    "camera_move_left",
    "camera_move_right",
    "camera_move_up",
    "export-all",
    "fit-timeline-view-to-all",
    "fit-timeline-view-to-selected",
    "force-play",
    "force-quit",
    "randomize-parameters",
    "render-preview-default-zoom",
    "reset-curve-editor-zoom",
    "reset-timeline-zoom",
    "search-node-details",
    "search-node-graph",
    "search-section",
    "search-timeline",
    "show-onboarding",
    "start-onboarding",
    "switch-tab-to-export",
    "switch-tab-to-favorites",
    "switch-tab-to-parameters",
    "switch-tab-to-render",
    "switch-tab-to-viewport",
    "toggle-application-fullscreen",
    "toggle-profiler",
    "ui-profiler-up-parent",
};
// clang-format on

const std::array<std::string_view, 3> FILE_DIALOG_COMMANDS = {"import-file", "project-open", "project-save-as"};

bool is_named_command(std::string_view command) {
  return std::ranges::any_of(qui::default_shortcut_bindings,
                             [&](const qui::Default_Shortcut& d) { return d.command == command; }) ||
         std::ranges::find(UNBOUND_COMMANDS, command) != UNBOUND_COMMANDS.end();
}

}  // namespace flamelux2
