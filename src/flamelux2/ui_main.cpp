#include "flamelux2/ui_main.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/layouts.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "qts/version.h"
#include "qui/common.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/onboarding/onboarding.h"
#include "qui/panel_tree/panel_tree.h"
#include "qui/qprofiler/profiler.h"
#include "qui/shortcuts.h"
#include "qui/window.h"

namespace flamelux2 {

bool show_debug_panel = false;
std::vector<qui_status_bar::Item> status_bar_items;
Viewport* frame_viewport = nullptr;
std::vector<uint64_t> graph_selection;
std::unordered_map<std::string, qui::Rect>& tour_rects = qui_onboarding::onboarding_state.rects;
std::string graph_search;
bool use_software_cursor = false;
bool show_input_feedback = false;
bool shake_effect = false;

namespace {

using O = qui::Widget_Opt;
namespace pt = qui_panel_tree;

inline constexpr std::string_view PROJECT_EXTENSION = ".flare";

// A byte comparison: "x.FLARE" is not a project file.
bool is_project_file(std::string_view path) { return path.ends_with(PROJECT_EXTENSION); }

// A project dropped while a field is edited: the field lets go of the keys
// before the widgets are drawn, so it stores what was typed in this frame
// (as a click elsewhere would make it) and the question that comes before
// the project is replaced finds the value.
void release_field_for_dropped_project(qui::Context* ctx) {
  if (ctx->active_id == 0) return;
  const std::vector<std::string>& dropped = ctx->io.dropped_files;
  if (std::none_of(dropped.begin(), dropped.end(), [](const std::string& p) { return is_project_file(p); })) return;
  ctx->active_id = 0;
  ctx->updated_active = true;
}

// At the frame's end, as every replacement of the project: after the
// widgets, which stored what the edited field held and may still point into
// the project this frame drew.
void open_dropped_projects(qui::Context* ctx) {
  std::vector<std::string> projects;
  for (const std::string& path : ctx->io.dropped_files)
    if (is_project_file(path)) projects.push_back(path);
  if (projects.empty()) return;
  qui::defer_to_frame_end(ctx, [projects = std::move(projects)] {
    for (const std::string& path : projects) open_project(path);
  });
}

void status_bar(qui::Context* ctx) {
  qui::Style& st = ctx->style;
  const std::string version = version_to_string();
  qui::Rect cell = qui::layout_next(ctx);
  const int32_t pad = st.size(qui::Size_Id::Padding_X);
  cell.x += pad;
  cell.w -= 2 * pad;
  qui::push_layout(ctx, cell, {0, 0});
  qui::push_font(ctx, qui::Font_Id::Font, st.font(qui::Font_Id::Font_Small));
  qui::push_size(ctx, qui::Size_Id::Padding_X, qui::Unit(0));
  const qui::Unit full_height[] = {qui::Unit(0)};
  qui::layout_row(ctx, {}, full_height, true);
  for (const qui_status_bar::Item& item : status_bar_items) {
    const std::string_view gesture[] = {item.gesture};
    qui::layout_row_fit_labels(ctx, gesture, false, 0);
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), item.gesture, st.color(qui::Color_Id::Text_Dim),
                           qui::Font_Id::Font, {});
    if (!item.action.empty()) {
      const std::string_view action[] = {item.action};
      qui::layout_row_fit_labels(ctx, action, false, 0);
      qui::draw_text_clipped(ctx, qui::layout_next(ctx), item.action, st.color(qui::Color_Id::Dimmer),
                             qui::Font_Id::Font, {});
    }
    const qui::Unit gap[] = {qui::Unit(12)};
    qui::layout_row(ctx, gap, {}, false);
    qui::layout_next(ctx);
  }
  const qui::Unit rest[] = {qui::Unit(0)};
  qui::layout_row(ctx, rest, {}, false);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), version, st.color(qui::Color_Id::Dimmer), qui::Font_Id::Font,
                         {O::Text_Align_Right});
  status_bar_items.clear();
  qui::pop_size(ctx);
  qui::pop_font(ctx);
  qui::pop_layout(ctx);
}

// The four sections: the tree with docking, or the one full-screen section.
void sections(qui::Context* ctx) {
  switch (fullscreen_panel) {
    case FULLSCREEN_GRAPH: ui_graph(ctx, nullptr); return;
    case FULLSCREEN_NODE_DETAILS: ui_parameters_section(ctx, nullptr); return;
    case FULLSCREEN_VIEWPORT: ui_viewport_section(ctx, nullptr); return;
    case FULLSCREEN_TIMELINE: ui_timeline_section(ctx, nullptr); return;
    default: break;
  }
  pt::begin_panel_tree_frame(&panel_tree);
  pt::process_node(ctx, &panel_tree, panel_tree.root);
  ui_viewport_section(ctx, &panel_tree);
  ui_timeline_section(ctx, &panel_tree);
  ui_graph(ctx, &panel_tree);
  ui_parameters_section(ctx, &panel_tree);
  if (panel_tree.dragged != 0) pt::update_panel_drag(ctx, &panel_tree);
}

void main_area(qui::Context* ctx) {
  const Main_Window_Parts& parts = main_window_parts;
  if (show_home_screen) {
    parts.home_screen(ctx);
    return;
  }
  parts.home_screen_release(ctx);
  // Every part takes its cell from the queue the splits leave, last in
  // first out: the sections' part, then the guided-tour panel's, then the
  // status bar's.
  qui::draggable(ctx, "#status_bar", true, nullptr, true, 24);
  if (show_onboarding_panel) qui::draggable(ctx, "#onboarding_split", false, nullptr, false, 0.8);
  sections(ctx);
  if (show_onboarding_panel) parts.onboarding_panel(ctx);
  status_bar(ctx);
}

void floating_viewport(qui::Context* ctx) {
  bool& wanted = config::preferences.show_floating_viewport;
  if (!wanted) return;
  qui::Window* window = qui::get_window(ctx, "Viewport", {});
  window->open = wanted;
  if (fullscreen_panel != FULLSCREEN_NONE && fullscreen_panel != FULLSCREEN_VIEWPORT) {
    const int32_t w = qui::resolve_unit(ctx, qui::Unit(400));
    const int32_t h = qui::resolve_unit(ctx, qui::Unit(300));
    const int32_t x = ctx->io.window_size[0] - w - ctx->style.size(qui::Size_Id::Content_Padding_X);
    if (qui::begin_window(ctx, "Viewport", {x, qui::resolve_unit(ctx, qui::Unit(84)), w, h},
                          {O::No_Content_Padding, O::No_Scrollbar_X, O::No_Scrollbar_Y, O::Resizable})) {
      qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(0));
      const qui::Unit rest[] = {qui::Unit(0)};
      const qui::Unit strip[] = {qui::Unit(24)};
      qui::layout_row(ctx, rest, strip, true);
      main_window_parts.viewport_menus(ctx);
      qui::layout_row(ctx, rest, rest, true);
      main_window_parts.viewport_interaction(ctx);
      qui::pop_size(ctx);
      qui::end_window(ctx);
    }
  }
  wanted = window->open;
}

// Opens the window a command asked for. Until it has drawn once, it is the
// window under the pointer: asked for by the last frame, it opens before
// anything of this frame is drawn, so a click that came before it showed (a
// slow frame, a long preview) goes to it or to nothing, never to what lies
// beneath it; asked for by this frame's menu bar, it draws in this frame.
void open_pending_window(qui::Context* ctx) {
  std::string& name = config::pending_window;
  if (name.empty()) return;
  qui::Window* window = qui::get_window(ctx, name, {});
  ctx->hover_window = window;
  window->rect = {};
  window->panel.content_size = {0, 0};
  ctx->top_z_index += 1;
  window->z_index = ctx->top_z_index;
  window->open = true;
  window->pending_position = true;
  window->pending_anchor = qui::Anchor::Center;
  window->pending_offset = {0, 0};
  name.clear();
}

}  // namespace

namespace {

// The node's label, or its type's when it has none.
std::string_view node_window_label(const graph::Node* node) {
  if (!node->label.empty()) return node->label;
  return node->info != nullptr ? std::string_view(node->info->label) : std::string_view();
}

}  // namespace

std::string parameter_window_title(const graph::Node* node) {
  return fmt::format("{}###parameters:{}", node_window_label(node), node->id);
}

namespace {

void floating_parameter_windows(qui::Context* ctx, Parameters_Context* pctx) {
  Project* project = current_project;
  if (project == nullptr || project->graph == nullptr) return;
  const qui::Rect bounds = ctx->window_bounds;
  const int32_t w = std::min(qui::resolve_unit(ctx, qui::Unit(800)), int32_t(0.8 * bounds.w));
  const int32_t h = std::min(qui::resolve_unit(ctx, qui::Unit(500)), int32_t(0.8 * bounds.h));
  // A copy: a parameter window may add or remove nodes.
  const std::vector<graph::Node*> nodes(project->graph->nodes.begin(), project->graph->nodes.end());
  // Titles are formatted on the stack: most windows stay closed, and a
  // frame over a large graph should not allocate one string per node.
  fmt::basic_memory_buffer<char, 256> title;
  for (graph::Node* node : nodes) {
    title.clear();
    fmt::format_to(std::back_inserter(title), "{}###parameters:{}", node_window_label(node), node->id);
    if (!qui::begin_window(ctx, std::string_view(title.data(), title.size()), {0, 0, w, h},
                           {O::No_Content_Padding, O::Closed, O::Resizable}))
      continue;
    main_window_parts.parameters_node(ctx, pctx, node);
    qui::Window* window = ctx->window_stack.back();
    if (!ctx->io.mouse_pressed.empty() && !ctx->clip_stack.empty() && qui::is_mouse_over(ctx, ctx->clip_stack.back()))
      ctx->io.shortcuts.active_panel = &window->panel;
    qui::end_window(ctx);
  }
}

}  // namespace

bool ui_main(qui::Context* ctx) {
  const Main_Window_Parts& parts = main_window_parts;
  quorvane_profiler::begin_block("UI: Main");
  // The panels register their named rectangles afresh every frame.
  tour_rects.clear();
  release_field_for_dropped_project(ctx);
  frame_viewport = nullptr;
  qui::Style& st = ctx->style;
  qui::push_color(ctx, qui::Color_Id::Background,
                  show_home_screen ? st.color(qui::Color_Id::Background2) : st.color(qui::Color_Id::Background));

  const qui::Widget_Opts root_opts{O::No_Title, O::No_Round_Corners, O::No_Content_Padding, O::No_Scrollbar_X,
                                   O::No_Scrollbar_Y};
  open_pending_window(ctx);
  qui::Window* root = qui::get_window(ctx, "#root_window", root_opts);
  root->rect = {0, 0, ctx->io.window_size[0], ctx->io.window_size[1]};
  root->z_index = -1;
  if (qui::begin_window(ctx, "#root_window", {}, root_opts)) {
    parts.tutorial_gate(ctx);
    qui::push_color(ctx, qui::Color_Id::Divider,
                    show_home_screen ? qui::Color{0, 0, 0, 0} : st.color(qui::Color_Id::Divider));
    qui::draggable(ctx, "#menu_bar", false, nullptr, true, 38);
    qui::pop_color(ctx);
    parts.menu_bar(ctx);
    if (show_debug_panel) qui::draggable(ctx, "#debug_split", false, nullptr, false, 0.8);
    // The debug panel's cell stays queued behind the main area's.
    main_area(ctx);
    if (show_debug_panel) parts.debug_panel(ctx);
    if (shake_effect) parts.screen_shake(ctx);
    if (use_software_cursor || show_input_feedback) parts.software_cursor(ctx);
    if (show_input_feedback) parts.input_feedback(ctx);
    parts.tutorial_runner(ctx);
    qui::end_window(ctx);
  }

  floating_viewport(ctx);
  open_pending_window(ctx);
  Parameters_Context pctx;
  fill_parameters_context(&pctx);
  floating_parameter_windows(ctx, &pctx);
  parts.preferences(ctx);
  parts.project_settings(ctx);
  const bool playing = parts.windows_and_commands(ctx);
  open_dropped_projects(ctx);

  qui::pop_color(ctx);
  quorvane_profiler::end_block("UI: Main");
  return playing;
}

}  // namespace flamelux2
