#pragma once
// What the toolkit's palettes and tour steps need of the application, in
// one record the application fills at start-up (tests fill it with fakes),
// and the request to reveal one parameter in the parameter panel.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph

namespace http {
struct Context;
}

namespace qui {

struct Context;

struct App_Hooks {
  Context* ui = nullptr;  // the UI context commands are performed in
  // The open project's graph; null (or a null hook) when there is none.
  graph::Graph_Context* (*graph_context)() = nullptr;
  // The recent projects, oldest first.
  std::span<const std::string> (*recent_projects)() = nullptr;
  // Opens the project at the path (asking about unsaved changes first).
  void (*open_project)(std::string_view path) = nullptr;
  // Whether a recent project could not be found (kept in the list, shown as
  // missing); a null hook finds every one.
  bool (*recent_project_missing)(std::string_view path) = nullptr;
  // The program's HTTP client (the home screen's downloads); null: none.
  http::Context* http = nullptr;
};
extern App_Hooks app_hooks;

// The parameter panel scrolls to and highlights this parameter of the
// active node once, then clears `set`.
struct Parameter_Reveal_Request {
  bool set = false;
  int64_t index = -1;  // into the active node type's parameters; -1 none (nothing highlights at start)
  double time = 0;     // the UI time of the request
  std::string tab;     // a tab to open instead of a parameter; cleared with `set`
};
extern Parameter_Reveal_Request parameter_reveal_request;

// The registered name of the render node type.
inline constexpr std::string_view RENDER_NODE_TYPE_NAME = "Node_Render";

// Guided-tour steps (their argument is unused): the graph's first enabled
// render node becomes the active node, raised to the front, and
// "center-graph-on-selection" is performed; the last two also ask the
// parameter panel to reveal "first_frame", respectively
// "sizes.flipbook_col_row". Without such a node nothing changes.
void tutorial_select_render_node(void* udata);
void tutorial_select_render_node_first_frame(void* udata);
void tutorial_select_render_node_flipbook_size(void* udata);

}  // namespace qui
