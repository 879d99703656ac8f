// The timeline and node-graph sections, the frame every section shares, and
// the import of a file into a node.
#include <array>
#include <unordered_map>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_state.h"
#include "flamelux2/layouts.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"

#include "flamelux2/simulator_assets.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_section_frame.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "qts/runtime.h"
#include "qui/common.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"

namespace flamelux2 {

namespace pt = qui_panel_tree;
using qui_graph_graph::Graph_Request_Kind;

// ------------------------------------------------------------ the frame of a section

pt::Handle section_hooks(qui::Context* ctx, pt::Panel_Tree* tree, std::string_view name, int number) {
  // The leaf is handed back because the section needs it for panel_drag when its header is
  // dragged.
  const pt::Handle leaf = panel_leaf(ctx, tree, name);
  if (tree != nullptr) {
    // The cell is taken just to record where the section lies, then queued again so that
    // begin_section still receives it.
    const qui::Rect cell = qui::layout_next(ctx, false);
    qui::layout_queue_rect(ctx, cell);
    tour_rects[std::string(name)] = cell;
  }
  panel_fullscreen_toggle(ctx, number);
  return leaf;
}

// The icon's name follows the current state, so it shows what a click will do.
qui::Section_Icon fullscreen_icon(int number) {
  return {fullscreen_panel == number ? "exit_fullscreen" : "enter_fullscreen", "Toggle panel fullscreen"};
}

// Pressing the button of the panel already in fullscreen leaves fullscreen; from another panel it
// switches straight over.
void toggle_fullscreen(int number) { fullscreen_panel = fullscreen_panel == number ? FULLSCREEN_NONE : number; }

// Uses two cells: the title is drawn in the first, and the second becomes the body's layout. That
// layout stays pushed until end_section_frame, so the two calls must be paired.
void section_title_and_body(qui::Context* ctx, std::string_view title) {
  qui::Style& st = ctx->style;
  qui::push_font(ctx, qui::Font_Id::Font, st.font(qui::Font_Id::Font_Small));
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), title, st.color(qui::Color_Id::Text), qui::Font_Id::Font, {});
  const qui::Rect last = ctx->last_rect;
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  // Opening the body must not hide the title's rectangle, so last_rect is put back to what it was
  // after the title.
  ctx->last_rect = last;
  qui::pop_font(ctx);
}

// Call once after the body: it closes the body layout and the id still open from the section's
// start.
void end_section_frame(qui::Context* ctx) {
  qui::pop_id(ctx);
  qui::pop_layout(ctx);
}

// ------------------------------------------------------------ timeline

void ui_timeline_section(qui::Context* ctx, pt::Panel_Tree* tree) {
  const pt::Handle leaf = section_hooks(ctx, tree, "timeline", FULLSCREEN_TIMELINE);
  // The position in this array is the index that the switch below receives, so the two must change
  // together.
  const qui::Section_Icon icons[] = {
      {"center_view", "Fit view to all keys"},
      {"fitview", "Fit view to selected keys"},
      {"default_zoom", "Reset vertical zoom to default; Shift+Click to reset vertical and horizontal zoom"},
      fullscreen_icon(FULLSCREEN_TIMELINE),
  };
  const qui::Section_Result header = qui::begin_section(ctx, "Timeline", nullptr, icons);
  section_title_and_body(ctx, "Timeline");
  if (header.result.has(qui::Widget_Result_Flag::Submit)) {
    switch (header.index) {
      // An index of -1 is the header itself rather than an icon, and starts dragging the panel.
      case -1: panel_drag(tree, leaf, true); break;
      case 0: qui::perform_shortcut(ctx, "fit-timeline-view-to-all"); break;
      case 1: qui::perform_shortcut(ctx, "fit-timeline-view-to-selected"); break;
      case 2:
        // The comparison is exact: Shift alone resets both zooms, while Shift with another
        // modifier resets just the vertical one, as a plain click does.
        qui::perform_shortcut(ctx, ctx->io.modifiers == qui::Modifier_Keys{qui::Modifier_Key::Shift}
                                       ? "reset-timeline-zoom"
                                       : "reset-curve-editor-zoom");
        break;
      case 3: toggle_fullscreen(FULLSCREEN_TIMELINE); break;
      default: break;
    }
  }
  main_window_parts.timeline(ctx);
  end_section_frame(ctx);
}

// ------------------------------------------------------------ node graph

void randomize_all_parameters(graph::Graph_Context* graph) {
  if (graph == nullptr) return;
  // Only parameters with an entry in the node's randomization table are touched; a node without
  // entries is left as it is.
  for (graph::Node* node : graph->nodes)
    for (const auto& [index, range] : node->parameter_randomization) graph::randomize_parameter_in_range(node, index, -1);
}

namespace {

// The first node of the graph with the project's camera id when it is a
// camera, else the project's own default camera.
graph::Node* current_camera(const Project& project) {
  // Needs a project with a graph, which ui_graph checks first. An id that belongs to a node of
  // another type gives the default camera, as an unknown id does. The result is null when the
  // project has no default camera.
  for (graph::Node* node : project.graph->nodes)
    if (node->id == project.current_camera_id)
      return graph::node_if<nodes::Node_Camera>(node) != nullptr ? node : project.default_camera;
  return project.default_camera;
}

void act_on_request(qui::Context* ctx, Project* project, const qui_graph_graph::Graph_Options& options) {
  // Carries out what the graph widget asked for during this frame. It runs after the widget has
  // returned, so nodes and project settings do not change while the graph is being drawn.
  switch (options.request_kind) {
    case Graph_Request_Kind::Export_Nodes:
      // An empty node list or an unset hook makes this a no-op.
      if (!options.request_nodes.empty() && cmdline_export_hooks.export_init != nullptr)
        cmdline_export_hooks.export_init(&export_state, options.request_nodes, false, true, ctx->current_time);
      break;
    case Graph_Request_Kind::Cancel_Export:
      if (cmdline_export_hooks.export_cancel != nullptr) cmdline_export_hooks.export_cancel(&export_state);
      break;
    case Graph_Request_Kind::Import_File:
      // The request carries an id, so the node is looked up again and the import is dropped if it
      // is no longer in the graph.
      if (graph::Node* node = graph::find_node_by_id(project->graph, options.request_node_id); node != nullptr)
        ui_graph_import_file_to_node(node, options.request_path);
      break;
    case Graph_Request_Kind::Set_Current_Node: {
      // An empty list asks for no current node. For Render nodes that stores id 0; for cameras it
      // falls back to the default camera's id, or 0 without one.
      graph::Node* node = options.request_nodes.empty() ? nullptr : options.request_nodes.front();
      if (options.request_type == graph::type_of<nodes::Node_Render>()) {
        // The type is checked before the id is stored; null passes, as it stands for clearing the
        // choice.
        qts::ensure(node == nullptr || graph::node_if<nodes::Node_Render>(node) != nullptr,
                    "the current render node must be a Render node");
        project->current_render_node_id = node != nullptr ? node->id : 0;
      } else if (options.request_type == graph::type_of<nodes::Node_Camera>()) {
        qts::ensure(node == nullptr || graph::node_if<nodes::Node_Camera>(node) != nullptr,
                    "the current camera must be a camera node");
        // Ends a transition still under way, so it does not carry on towards the camera chosen
        // before.
        project->camera_transition.active = false;
        project->current_camera_id =
            node != nullptr ? node->id : project->default_camera != nullptr ? project->default_camera->id : 0;
      }
      break;
    }
  }
}

}  // namespace

void ui_graph(qui::Context* ctx, pt::Panel_Tree* tree) {
  const pt::Handle leaf = section_hooks(ctx, tree, "graph", FULLSCREEN_GRAPH);
  config::Preferences& prefs = config::preferences;
  // The graph's own search shortcut is passed on as the general one, ahead of begin_section, which
  // is given the search box's text.
  if (qui::consume_shortcut(ctx, "search-node-graph")) qui::perform_shortcut(ctx, "search-section");
  // The order matches the cases of the switch below.
  const qui::Section_Icon icons[] = {
      {prefs.show_graph_tree ? "graph_tree_active" : "graph_tree", "Toggle graph tree"},
      {"randomize", "Randomize all seed parameter values"},
      {"center_view", "Move view to center of nodes"},
      {"center_view_selection", "Move view to center of selected nodes"},
      {"default_zoom", "Reset zoom to default"},
      fullscreen_icon(FULLSCREEN_GRAPH),
  };
  const qui::Section_Result header = qui::begin_section(ctx, "Node Graph", &graph_search, icons);
  section_title_and_body(ctx, "Node Graph");
  Project* project = current_project;
  if (header.result.has(qui::Widget_Result_Flag::Submit)) {
    switch (header.index) {
      case -1: panel_drag(tree, leaf, true); break;
      case 0: qui::perform_shortcut(ctx, "toggle-node-graph-tree"); break;
      case 1:
        if (project != nullptr) randomize_all_parameters(project->graph);
        break;
      case 2: qui::perform_shortcut(ctx, "center-graph"); break;
      case 3: qui::perform_shortcut(ctx, "center-graph-on-selection"); break;
      case 4: qui::perform_shortcut(ctx, "reset-graph-zoom"); break;
      case 5: toggle_fullscreen(FULLSCREEN_GRAPH); break;
      default: break;
    }
  }

  // The widget's id is the header search box's: the graph filters while it
  // is being typed in.
  const uint64_t id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&graph_search)));
  ctx->last_id = id;
  const bool search_active = id == ctx->active_id;
  if (project != nullptr && project->graph != nullptr) {
    // The options hold a pointer to this map, so it has to live until act_on_request is done.
    std::unordered_map<graph::Type_Id, graph::Node*> current_nodes;
    current_nodes.reserve(4);
    current_nodes[graph::type_of<nodes::Node_Camera>()] = current_camera(*project);
    current_nodes[graph::type_of<nodes::Node_Render>()] = get_current_render_node(*project);
    qui_graph_graph::Graph_Options options{
        .current_nodes = &current_nodes,
        .selected_node_ids = &graph_selection,
        .status_bar = &status_bar_items,
        .show_tree = &prefs.show_graph_tree,
        .tree_split = &prefs.graph_tree_split,
        .grid_type = &prefs.graph_grid_type,
        .onboarding = &tour_rects,
        .open_window = &config::pending_window,
        .node_registry = &ui_node_registry,
        .graph_generation = project->graph_generation,
        // A running export keeps its node lists until it ends.
        .hold_removals = export_state.running,
    };
    // Empties the request fields before the widget runs, so that act_on_request sees just what
    // this frame's drawing put there.
    qui_graph_graph::clear_request(&options);
    main_window_parts.graph(ctx, project->graph, &options, &graph_search, search_active);
    act_on_request(ctx, project, options);
  } else {
    // Without a graph the body cell is still used up, which keeps the layout in step.
    qui::layout_next(ctx);
  }
  end_section_frame(ctx);
}

// ------------------------------------------------------------ import

void ui_graph_import_file_to_node(graph::Node* node, std::string_view path) {
  if (node == nullptr) return;
  // The node's type decides what the file becomes: a backplate for a camera, a new asset for an
  // import node. Other types ignore the file.
  if (graph::node_if<nodes::Node_Camera>(node) != nullptr)
    main_window_parts.load_camera_node_backplate(node, path);
  else if (auto* import = graph::node_if<nodes::Node_Import>(node)) {
    import->filename = std::string(path);
    import_node_reimport(import);  // the new file replaces the old asset at once
  }
}

}  // namespace flamelux2
