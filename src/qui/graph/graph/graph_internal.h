#pragma once
// What the passes of one graph call share; private to the widget.
#include <span>
#include <vector>

#include "qui/graph/graph/graph.h"

namespace qui_graph_graph::detail {

// Per-call values every pass reads.
struct Frame {
  qui::Rect view;           // the view cell
  qui::Panel* panel = nullptr;
  std::span<graph::Node* const> z_sorted;  // nodes back to front (equal z: list order)
  uint64_t hovered_node_id = 0;        // the node widget hovered this frame
  graph::Node* hovered_node = nullptr;
  Link_Hit link_candidate;             // the link under the mouse this frame
  bool have_link_candidate = false;
  bool drag_was_ready = false;          // `dragging` of the selection at the start of the call
  bool input_menu_opened = false;       // a link out of an input was dropped this frame
};

qui::Vec2i origin(qui::Context* ctx);
qui::Color blend(qui::Color a, qui::Color b, double f);
qui::Color with_alpha_scaled(qui::Color c, double f);

// The named window of the current id scope, made closed when it is new.
qui::Window* closed_window(qui::Context* ctx, std::string_view name);

// Removes the selected items and forgets every reference into the graph.
void delete_selected(qui::Context* ctx, Graph_State* state);

// Passes (graph_nodes.cpp, graph_links.cpp, graph_groups.cpp).
void notes_and_groups_pass(qui::Context* ctx, Graph_State* state, Frame* frame);
void links_pass(qui::Context* ctx, Graph_State* state, Frame* frame);
void nodes_pass(qui::Context* ctx, Graph_State* state, Frame* frame, std::string_view search);
void after_nodes_links(qui::Context* ctx, Graph_State* state, Frame* frame);
void drag_selection(qui::Context* ctx, Graph_State* state, Frame* frame);
void dropped_files(qui::Context* ctx, Graph_State* state, Frame* frame);
void export_progress_bars(qui::Context* ctx, Graph_State* state, Frame* frame);
void show_tooltip(qui::Context* ctx, Graph_State* state);
void dropped_link_lines(qui::Context* ctx, Graph_State* state);

// The menus of a link dropped on empty space (graph_menus.cpp).
void open_dropped_link_menu(qui::Context* ctx, bool input);
void close_dropped_link_menus(qui::Context* ctx);
void dropped_link_menus(qui::Context* ctx, Graph_State* state, Frame* frame, qui::Vec2i view_origin);

}  // namespace qui_graph_graph::detail
