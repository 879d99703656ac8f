// What the editor adds to the widget: its menus, the tree beside the view,
// creating groups and notes by dragging, and the clipboard, arrange and
// create commands.
#include "qui/graph/graph/graph_internal.h"

namespace qui_graph_graph {

void run_graph_command(qui::Context* ctx, Graph_State* state, std::string_view command,
                       std::array<double, 2> mouse_graph_pos) {
  if (command == "create-comment") {
    if (get_selected_nodes(state).empty())
      start_creating(state, Create_Kind::Group);
    else
      create_group_around_selection(ctx, state);
  } else if (command == "create-note") {
    start_creating(state, Create_Kind::Note);
  } else if (command == "copy") {
    copy_items(ctx, state);
  } else if (command == "cut") {
    cut_items(ctx, state);
  } else if (command == "paste") {
    paste_items(ctx, state, mouse_graph_pos);
  } else if (command == "duplicate") {
    duplicate_items(ctx, state, mouse_graph_pos);
  } else if (command == "auto-arrange") {
    auto_arrange(ctx, state);
  }
}

Graph_Hooks graph_hooks = {
    .tree = graph_tree,
    .menus = context_menus,
    .create_by_dragging = create_by_dragging,
    .command = run_graph_command,
};

}  // namespace qui_graph_graph
