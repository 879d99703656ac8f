// The node pass: node cards with their header, toggles, rename box and pins,
// selection clicks, raising, the deferred tooltip, dragging the selection,
// files dropped on the view and export progress bars.
#include <fmt/format.h>

#include <algorithm>

#include "graph/names.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/graph/graph/graph_internal.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/renderer/draw_list.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/ui_node_registry.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_graph::detail {

using namespace qui;

namespace {

// The node whose tooltip is pending: the tooltip's draw procedure only
// receives the context and the state.
graph::Node* tooltip_node = nullptr;
// Set together with tooltip_node in node_card. The tooltip uses it to count the enabled nodes of
// the same type.
graph::Graph_Context* tooltip_graph = nullptr;

// The list handed with a `Set_Current_Node` request; valid until the next
// call, which is as long as the host needs it.
thread_local graph::Node* current_request_node = nullptr;

// A label given to the node wins over the label of its type. The view points into the node or its
// info and must not outlive a change of that text.
std::string_view display_label(const graph::Node* node) {
  return node->label.empty() ? std::string_view(node->info->label) : std::string_view(node->label);
}

// The id comes from the object's address, so it does not change when the lists are reordered.
uint64_t item_id(Context* ctx, const void* item) { return get_id_of_value(ctx, uint64_t(uintptr_t(item))); }

// Rectangles that merely touch do not overlap: {0, 0, 10, 10} and {10, 0, 10, 10} compare 10 < 10
// on the x axis and fail.
bool overlaps(Rect a, Rect b) {
  return std::max(a.x, b.x) < std::min(a.x + a.w, b.x + b.w) && std::max(a.y, b.y) < std::min(a.y + a.h, b.y + b.h);
}

// The first match wins: the warning icon of a disabled node, the default icon when there is no
// registry, the node's own variant icon, then the icon of its type. state->options must be set,
// since it is read without a test.
std::string node_icon(const Graph_State* state, graph::Node* node) {
  if (node->disabled) return "attention_small";
  const qui::Ui_Node_Registry* reg = state->options->node_registry;
  if (reg == nullptr) return graph::format_node_icon_name({}, false);
  if (reg->get_variant_icon != nullptr) {
    const std::string_view custom = reg->get_variant_icon(reg, node);
    // Variant names come without the size suffix: "noise" becomes "noise_small". An empty name
    // falls through to the type's icon.
    if (!custom.empty()) return fmt::format("{}_small", custom);
  }
  return get_node_icon_name(*reg, node->info->type, false);
}

// Tells whether the node's type has an entry at all; the entry may point to another node, or to
// none. node_card uses this to choose between the two header toggles.
bool has_current_entry(const Graph_State* state, const graph::Node* node) {
  const auto* current = state->options->current_nodes;
  return current != nullptr && current->contains(node->info->type);
}

// The click rule of the selection, for a press that did not reach the
// node's own widget (a click on one of its pins).
void click_select(Context* ctx, Graph_State* state, graph::Node* node) {
  auto& sel = state->selection;
  const graph::Entity_Ptr key(node);
  const bool ctrl = qui_selection::ctrl_only(ctx);
  // A plain click on an unselected node replaces the selection, and with Ctrl it adds to it. On a
  // selected node Ctrl removes it, while a plain click leaves the whole selection as it is.
  if (!sel.selected.contains(key)) {
    if (!ctrl) sel.selected.clear();
    qui_selection::select(&sel, key);
  } else if (ctrl) {
    qui_selection::deselect(&sel, key);
  }
  sel.changed = true;
}

void draw_node_tooltip(Context* ctx, Graph_State* state, Allocator) {
  graph::Node* node = tooltip_node;
  if (node == nullptr) return;
  push_size(ctx, Size_Id::Spacing_Y, 0);
  const Unit widths[] = {Unit(24), Unit(170)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  layout_row(ctx, widths, heights, true);
  const Rect icon = layout_next(ctx);
  draw_widget_icon(ctx, ctx->last_id, icon, node_icon(state, node), {});
  const Rect column = layout_next(ctx);
  // The column is given a height far beyond the card's text, so the height of the layout row does
  // not limit the wrapped description.
  push_layout(ctx, {column.x, column.y, column.w, 100000}, {0, 0});
  text_block(ctx, node->disabled ? "Disabled Node" : std::string_view(node->info->label), Font_Id::Font_Bold);
  push_color(ctx, Color_Id::Text, ctx->style.color(Color_Id::Text_Dim));
  if (node->disabled) {
    std::string text =
        "This node has been disabled as it exceeds the maximum number of instances allowed for this node type.";
    int64_t enabled = 0;
    if (tooltip_graph != nullptr)
      for (const graph::Node* n : tooltip_graph->nodes) enabled += (n->info == node->info && !n->disabled);
    // The hint appears when there is room for one more, or when the type allows a single instance.
    // With a limit of 3 it shows for 2 enabled nodes and not for 3; with a limit of 1 it shows in
    // either case.
    if (enabled < node->info->max_instances || node->info->max_instances == 1)
      text = fmt::format("{} {}", text, "The node can be enabled by right clicking it and selecting the \"Enable\" option");
    text_block(ctx, text, Font_Id::Font);
  } else {
    text_block(ctx, node->info->description, Font_Id::Font);
  }
  pop_color(ctx);
  pop_layout(ctx);
  pop_size(ctx);
}

void current_toggle(Context* ctx, Graph_State* state, graph::Node* node, Rect square) {
  auto* current = state->options->current_nodes;
  const auto it = current->find(node->info->type);
  // Pressed in just for the node the entry points to. The button works on a local copy, and the
  // map itself is not written here: the change goes out as a request.
  const bool was = it != current->end() && it->second == node;
  bool value = was;
  layout_queue_rect(ctx, square);
  const Widget_Result r = toggle_button(ctx, "##toggle_current", &value, "camera_view_off", "camera_view_on",
                                        {Widget_Opt::No_Highlight, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor});
  tooltip(ctx, "Toggles whether this is the current node of this type to be displayed in the preview or export", "",
          false, false);
  if (!r.has(Widget_Result_Flag::Change)) return;
  Graph_Options* o = state->options;
  o->request_kind = Graph_Request_Kind::Set_Current_Node;
  o->request_type = node->info->type;
  current_request_node = node;
  // An empty list asks for no current node of this type. The span does not own its element, so it
  // points to current_request_node, which outlives this call; the address of the parameter would
  // not.
  o->request_nodes = was ? std::span<graph::Node* const>() : std::span<graph::Node* const>(&current_request_node, 1);
}

void enable_toggle(Context* ctx, Graph_State* state, graph::Node* node, Rect square) {
  layout_queue_rect(ctx, square);
  // The button has already flipped node->on when it returns, so the modifier cases below start
  // from the new state.
  const Widget_Result r = toggle_button(ctx, "##toggle_enable", &node->on, "node_off", "node_on",
                                        {Widget_Opt::No_Highlight, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor});
  tooltip(ctx,
          "Enables or disables the node; while disabled the node will act as if it does not exist. If this node is "
          "shift-clicked all other nodes of this type will be disabled.",
          "", false, false);
  if (!r.has(Widget_Result_Flag::Change)) return;
  // The modifiers are compared as a whole, so Ctrl and Shift together match neither case and just
  // the clicked node changes.
  const Modifier_Keys mods = ctx->io.modifiers;
  if (mods == Modifier_Keys{Modifier_Key::Shift}) {
    // Shift-click switches between this node alone and all nodes of the type. If the others are
    // all on they go off; if at least one is off they all go on. The clicked node ends up on in
    // both cases.
    bool others_on = true;
    for (graph::Node* n : state->graph->nodes)
      if (n != node && n->info == node->info) others_on = others_on && n->on;
    for (graph::Node* n : state->graph->nodes)
      if (n->info == node->info) n->on = !others_on;
    node->on = true;
  } else if (mods == Modifier_Keys{Modifier_Key::Ctrl}) {
    // The selected nodes take over the clicked node's new state instead of each being flipped, so
    // a mixed selection becomes uniform.
    for (graph::Node* n : get_selected_nodes(state))
      if (n->info->toggleable) n->on = node->on;
  }
}

// Fills the record that show_tooltip draws later; a second call in the same frame replaces the
// first. draw is cleared so that the text is used and not a node's draw procedure.
void set_tooltip(Graph_State* state, uint64_t id, Rect rect, std::string_view text, std::string_view icon,
                 bool immediate) {
  state->tooltip.id = id;
  state->tooltip.rect = rect;
  state->tooltip.text.assign(text);
  state->tooltip.icon.assign(icon);
  state->tooltip.draw = nullptr;
  state->tooltip.immediate = immediate;
}

// One pin row of a node (the node's id is on the id stack).
void pin_row(Context* ctx, Graph_State* state, graph::Node* node, graph::Any_Pin_Ptr pin, int32_t header_w,
             Widget_Result* node_result) {
  // The side of the pin decides the layout and which fields are written: an output has its icon at
  // the right end of the row, an input at the left.
  const bool output = pin.output() != nullptr;
  const Rect r = cached_rect(state, pin.pin);
  const Rect icon = output ? Rect{r.x + r.w - r.h, r.y, r.h, r.h} : Rect{r.x, r.y, r.h, r.h};
  const uint64_t id = item_id(ctx, pin.pin);
  const Widget_Result res = update_widget_interaction(ctx, id, r, {});
  const Style& st = ctx->style;
  Color color = (ctx->active_id == id || ctx->hover_id == id) ? st.colors[size_t(Color_Id::Text)]
                                                               : st.colors[size_t(Color_Id::Text_Dim)];
  graph::Pin_Info_Base* info = output ? pin.output()->info : pin.input()->info;
  // The pin has its own widget id, so the node's own widget does not see this click and the
  // selection rule has to be applied here.
  if (res.has(Widget_Result_Flag::Left_Released)) click_select(ctx, state, node);
  // A pin can be a drop target just for a drag that began on the other side. links_pass reads the
  // pin recorded here to check and make the link.
  const bool other_side_drag = output ? state->link_drag_input != nullptr : state->link_drag_output != nullptr;
  if (other_side_drag && is_mouse_over(ctx, r)) {
    if (output)
      state->hovered_output_pin = pin.output();
    else
      state->hovered_input_pin = pin.input();
    color = st.colors[size_t(Color_Id::Text)];
  }
  if (!info->description.empty() && ctx->hover_id == id)
    set_tooltip(state, id, ctx->last_rect, info->description, "node_graph", false);
  // A left click opens the pin menu as a right click does, and menu_pin tells the menu which pin
  // it is for.
  if (res.has(Widget_Result_Flag::Left_Released) || res.has(Widget_Result_Flag::Right_Released)) {
    state->menu_pin = pin;
    (output ? state->open_output_pin_menu : state->open_input_pin_menu) = true;
  }
  // The press starts a link drag from this pin. The node's result is emptied so that node_card
  // does not also take the press as a reason to raise the node.
  if (res.has(Widget_Result_Flag::Active_In)) {
    if (output)
      state->link_drag_output = pin.output();
    else
      state->link_drag_input = pin.input();
    *node_result = {};
  }
  // Acts on the second press and removes all links of the pin, not just one.
  if (ctx->active_id == id && ctx->io.mouse_pressed.has(Mouse_Button::Left) && ctx->io.click_count == 2) {
    graph::unlink_pin_links(pin);
  }
  const double f = state->press_fade;
  // Dimming is tested first, so a pin that is marked as dimmed does not light up during a drag
  // from the other side.
  if (is_pin_dimmed(state, pin))
    color = blend(color, st.colors[size_t(Color_Id::Dimmer)], f);
  else if (other_side_drag)
    color = blend(color, st.colors[size_t(Color_Id::Text)], f);
  draw_icon(ctx, icon, "pin", color);
  const Rect node_rect = cached_rect(state, node);
  if (output) {
    // The output label is right-aligned over the whole node width up to the icon, while an input
    // label ends at the header width passed in.
    draw_text_clipped(ctx, {node_rect.x, r.y, node_rect.w - r.h, r.h}, info->label, color, Font_Id::Font_Small_Bold,
                      {Widget_Opt::Text_Align_Right});
  } else {
    std::string_view label = info->label;
    // param_idx is 0 for a pin without a parameter and otherwise one more than the parameter's
    // index: 3 asks for the label of parameter 2. An empty answer keeps the pin's general label.
    if (info->param_idx != 0) {
      const std::string_view p = graph::get_parameter_label(node, info->param_idx - 1);
      if (!p.empty()) label = p;
    }
    draw_text_clipped(ctx, {r.x + r.h, r.y, header_w - r.h, r.h}, label, color, Font_Id::Font_Small_Bold, {});
  }
}

// The card's own interaction comes first and its inner widgets follow, so a toggle or a pin can
// take the hover from the card. res is handed to the pins, which may empty it before the raise at
// the end.
void node_card(Context* ctx, Graph_State* state, Frame* frame, graph::Node* node, std::string_view search) {
  const Rect r = cached_rect(state, node);
  layout_queue_rect(ctx, r);
  layout_next(ctx, false);
  const uint64_t nid = item_id(ctx, node);
  Widget_Result res = update_widget_interaction(ctx, nid, r, {});
  // Remembered so that the hover can be put back if an inner widget of a disabled node takes it.
  const uint64_t hover_after_node = ctx->hover_id;
  const Rect clip = ctx->clip_stack.empty() ? r : ctx->clip_stack.back();
  const Style& st = ctx->style;

  // Cards outside the clip skip drawing and inner widgets. Interaction, selection and the
  // onboarding rectangle are still handled for them.
  if (overlaps(r, clip)) {
    // Four colours are pushed for a dimmed card and popped by the loop at the end of this block;
    // the two counts must stay equal.
    const bool dim = node->disabled || !node->on;
    if (dim) {
      push_color(ctx, Color_Id::Node_Background, ctx->style.color(Color_Id::Disabled_Node_Background));
      const Color dimmer = ctx->style.color(Color_Id::Dimmer);
      push_color(ctx, Color_Id::Text_Dim, dimmer);
      push_color(ctx, Color_Id::Text, dimmer);
      push_color(ctx, Color_Id::Icon1, dimmer);
    }
    draw_widget_background(ctx, r, ctx->style.color(Color_Id::Node_Background), {Widget_Opt::Wide_Round_Corners});
    const std::string icon = node_icon(state, node);
    const int32_t hh = st.sizes[size_t(Size_Id::Spacing_Y)] + st.sizes[size_t(Size_Id::Height)];
    Rect header{r.x, r.y, r.w, hh};
    const Rect icon_square{r.x, r.y, hh, hh};

    if (state->renaming_node == node) {
      draw_widget_icon(ctx, nid, icon_square, icon, {});
      push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Small_Bold));
      const uint64_t box = item_id(ctx, &node->label);
      // A request for one frame: it makes the text box active before the box runs, so it accepts
      // typing at once, and is then cleared.
      if (state->focus_rename) {
        ctx->active_id = box;
        ctx->updated_active = true;
        state->focus_rename = false;
      }
      const int32_t pad = resolve_unit(ctx, Unit(4));
      textbox_raw(ctx, box, {r.x + hh, r.y + pad, r.w - hh - pad, hh - 2 * pad}, &node->label, node->info->label,
                  {Widget_Opt::Priority, Widget_Opt::Clear_Icon, Widget_Opt::Update_On_Change});
      // Renaming lasts as long as the box is active. The label is edited in place, so nothing has
      // to be stored here, and an emptied label shows the type's label again.
      if (ctx->active_id != box) state->renaming_node = nullptr;
      pop_font(ctx);
    } else {
      const bool toggle = node->info->toggleable || has_current_entry(state, node);
      // The toggle square is taken out of the header, so neither the title nor the rename click
      // reaches it. For a card 200 wide with hh at 30, header.w is 170 and the title gets 140.
      if (toggle) header.w -= hh;
      draw_widget_icon(ctx, nid, icon_square, icon, {});
      if (!node->on) {
        // The overlay is a plain square, so it is clipped to the card's rounded shape; its corner
        // would stick out otherwise.
        push_clip_rect(ctx, r, true, {Widget_Opt::Wide_Round_Corners});
        draw_rect(ctx, icon_square, with_alpha_scaled(ctx->style.color(Color_Id::Node_Background), 0.8));
        pop_clip_rect(ctx);
      }
      push_color(ctx, Color_Id::Text, ctx->style.color(node->on ? Color_Id::Text : Color_Id::Text_Dim));
      qui_renderer::Font* bold = ctx->style.font(Font_Id::Font_Small_Bold);
      push_font(ctx, Font_Id::Font, bold);
      push_font(ctx, Font_Id::Font_Bold, bold);
      push_size(ctx, Size_Id::Padding_X, 0);
      const bool dragging_link = state->link_drag_output != nullptr || state->link_drag_input != nullptr;
      // This push and the pop after the title depend on the same saved flag, so the colour stack
      // stays balanced.
      if (dragging_link)
        push_color(ctx, Color_Id::Text,
                   blend(ctx->style.color(Color_Id::Text), ctx->style.color(Color_Id::Text_Dim), state->press_fade));
      const std::string_view name = display_label(node);
      const Search_Result match = search_match(name, search);
      draw_text_highlighted(ctx, {r.x + hh, r.y, header.w - hh, hh}, name, match.ranges, {});
      if (dragging_link) pop_color(ctx);
      pop_size(ctx);
      pop_font(ctx);
      pop_font(ctx);
      pop_color(ctx);
      if (!node->info->description.empty() && is_mouse_over(ctx, header)) {
        tooltip_graph = state->graph;
        tooltip_node = node;
        // The record is filled just when the card itself has the hover, so the tooltips of the
        // toggle and the pins are not overwritten by the node's.
        if (ctx->hover_id == nid) {
          state->tooltip = {};
          state->tooltip.id = nid;
          state->tooltip.rect = r;
          state->tooltip.draw = draw_node_tooltip;
        }
      }
      const Rect square{r.x + r.w - hh, r.y, hh, hh};
      push_id_value(ctx, nid);
      // A type with a current-node entry gets that toggle even if it is toggleable too; there is
      // room for one square.
      if (has_current_entry(state, node))
        current_toggle(ctx, state, node, square);
      else if (node->info->toggleable)
        enable_toggle(ctx, state, node, square);
      pop_id(ctx);
      // The rename goes through the shortcut, so the double click starts the same command as the
      // key does.
      if (ctx->active_id == nid && ctx->io.mouse_pressed.has(Mouse_Button::Left) && ctx->io.click_count == 2 &&
          is_mouse_over(ctx, header))
        perform_shortcut(ctx, "rename");
    }

    push_size(ctx, Size_Id::Padding_X, 0);
    push_id_value(ctx, nid);
    for (graph::Output_Pin* p : node->outputs) pin_row(ctx, state, node, graph::Any_Pin_Ptr(p), header.w, &res);
    for (graph::Input_Pin* p : node->inputs) pin_row(ctx, state, node, graph::Any_Pin_Ptr(p), header.w, &res);
    pop_id(ctx);
    pop_size(ctx);

    // A node over its instance limit keeps the mouse off its inner widgets.
    if (node->disabled && ctx->hover_id != hover_after_node) {
      ctx->hover_id = hover_after_node;
      if (hover_after_node == 0) ctx->hover_priority = -1;
    }
    if (dim)
      for (int i = 0; i < 4; i++) pop_color(ctx);
  }
  // The inner widgets have changed the last widget, so the card is put back before update_item
  // handles the selection.
  ctx->last_rect = r;
  ctx->last_id = nid;
  // Hovering a pin or toggle does not count here. dropped_files uses this node as the target of a
  // file drop.
  if (ctx->hover_id == nid) {
    frame->hovered_node_id = nid;
    frame->hovered_node = node;
  }
  qui_selection::update_item(ctx, &state->selection, graph::Entity_Ptr(node));

  // One outline has to show several states, so they are ranked: selected, then over the limit,
  // then hovered, then the plain background colour.
  Color outline = st.colors[size_t(Color_Id::Background)];
  if (state->selection.selected.contains(graph::Entity_Ptr(node)))
    outline = st.colors[size_t(Color_Id::Accent)];
  else if (node->disabled)
    outline = st.colors[size_t(Color_Id::Error)];
  else if (ctx->hover_id == nid)
    outline = blend(st.colors[size_t(Color_Id::Background)], st.colors[size_t(Color_Id::Accent)], 0.3);
  draw_rounded_rect(ctx, r, outline, {Widget_Opt::Wide_Round_Corners});

  const Mouse_Buttons pressed = ctx->io.mouse_pressed;
  // A press with exactly the left or the right button raises the node above all others by taking
  // the next z index. frame->z_sorted was built earlier, so this pass keeps its old order.
  if (res.has(Widget_Result_Flag::Active_In) &&
      (pressed == Mouse_Buttons{Mouse_Button::Left} || pressed == Mouse_Buttons{Mouse_Button::Right})) {
    state->graph->max_z_index += 1;
    node->z_index = state->graph->max_z_index;
  }
  // The key uses the type's label, so nodes of one type share an entry and the last one submitted
  // sets the rectangle.
  if (state->options->onboarding != nullptr)
    (*state->options->onboarding)[fmt::format("graph/nodes/{}", node->info->label)] = r;
}

}  // namespace

void nodes_pass(Context* ctx, Graph_State* state, Frame* frame, std::string_view search) {
  // Drop targets are found anew by every pass; the links read last frame's.
  state->hovered_input_pin = nullptr;
  state->hovered_output_pin = nullptr;
  // Back to front, so that cards nearer the front are drawn over those behind them.
  for (graph::Node* node : frame->z_sorted) node_card(ctx, state, frame, node, search);
}

void show_tooltip(Context* ctx, Graph_State* state) {
  Graph_Tooltip& t = state->tooltip;
  // An untouched record means that nobody asked for a tooltip in this frame; each field is
  // compared because callers fill different ones.
  if (t.id == 0 && t.rect == Rect{} && t.text.empty() && t.icon.empty() && t.draw == nullptr && !t.immediate) {
    // A tooltip shown by an earlier call and not by anyone this frame goes,
    // or it would stay over the view and keep the mouse from the graph.
    Window* w = get_window(ctx, "#tooltip", {Widget_Opt::Closed});
    if (w != nullptr && w->open && w->last_update_frame != ctx->current_frame) w->open = false;
    return;
  }
  // The tooltip belongs to the last widget. Other widgets have run since the request, so the
  // recorded owner is put back first.
  ctx->last_id = t.id;
  ctx->last_rect = t.rect;
  if (t.draw != nullptr) {
    // The record's rect is the anchor the card sits beside (the last rect
    // above), not the card's own rect: taken as that, the card would be cut
    // to the node's box.
    const bool open = begin_tooltip(ctx, {0, 0, 0, 0}, t.immediate, true);
    if (open) t.draw(ctx, state, heap_allocator());
    end_tooltip(ctx, open);
  } else {
    tooltip(ctx, t.text, t.icon, t.immediate, true);
  }
  // Emptied after use, so a tooltip has to be requested again in each frame in which it should
  // stay.
  t = {};
}

void drag_selection(Context* ctx, Graph_State* state, Frame* frame) {
  auto& sel = state->selection;
  if (!sel.dragging) return;
  graph::Graph_Context* g = state->graph;
  // The items are collected once, when the drag begins. A group dragged across other nodes
  // therefore does not pick them up on the way.
  if (!frame->drag_was_ready) {
    state->dragged_items.clear();
    for (graph::Node* n : get_selected_nodes(state)) state->dragged_items[n] = Item_Kind::Node;
    auto add_group = [&](graph::Group* group) {
      // The map is keyed by the item's address, so a node that is selected and also lies in a
      // selected group is moved once, not twice.
      state->dragged_items[group] = Item_Kind::Group;
      for (graph::Node* n : get_nodes_in_group(g, state, group)) state->dragged_items[n] = Item_Kind::Node;
      for (graph::Note* n : get_notes_in_group(g, state, group)) state->dragged_items[n] = Item_Kind::Note;
    };
    for (graph::Group* group : get_selected_groups(state)) {
      add_group(group);
      for (graph::Group* inner : get_groups_in_group(g, state, group)) add_group(inner);
    }
    for (graph::Note* n : get_selected_notes(state)) state->dragged_items[n] = Item_Kind::Note;
  }
  // Screen pixels to graph units: a mouse step of 10 pixels at zoom_px 2 moves the items by 5.
  const double dx = double(ctx->io.mouse_delta[0]) / state->zoom_px;
  const double dy = double(ctx->io.mouse_delta[1]) / state->zoom_px;
  for (const auto& [item, kind] : state->dragged_items) {
    std::array<double, 2>* pos = nullptr;
    // The key has lost its type, so the kind stored with it picks the cast; an item entered under
    // the wrong kind would be read as another type.
    switch (kind) {
      case Item_Kind::Node: pos = &static_cast<graph::Node*>(item)->pos; break;
      case Item_Kind::Group: pos = &static_cast<graph::Group*>(item)->pos; break;
      case Item_Kind::Note: pos = &static_cast<graph::Note*>(item)->pos; break;
    }
    (*pos)[0] += dx;
    (*pos)[1] += dy;
  }
}

namespace {

// Carries out one drop: into the node it was dropped on when that node takes
// the file, else as a new node of the first registered type that imports it.
void apply_drop(Graph_State* state, const Held_Drop& drop) {
  Graph_Options* o = state->options;
  graph::Graph_Context* g = state->graph;
  // An id of 0 means that the drop hit no node. Otherwise the node is looked up again, since it
  // may have been deleted while the drop was held. If it is gone or does not take the file, the
  // drop ends without a new node.
  if (drop.node_id != 0) {
    const graph::Node* target = graph::find_node_by_id(g, drop.node_id);
    if (target != nullptr && graph::match_import_file_ext(target->info, drop.path).found) {
      o->request_kind = Graph_Request_Kind::Import_File;
      o->request_node_id = target->id;
      o->request_path = drop.path;
    }
    return;
  }
  // When several types import the extension, the one registered first is used.
  for (graph::Type_Id type : g->registry->registration_order) {
    const graph::Node_Traits* traits = graph::registry_find(g->registry, type);
    if (traits == nullptr || !graph::match_import_file_ext(traits->info, drop.path).found) continue;
    graph::Node* node = graph::new_node(g->registry, type);
    if (node == nullptr) return;
    node->pos = drop.pos;
    const int64_t max = traits->info->max_instances;
    // A limit of 0 or less means no limit. With a limit of 2 and 2 enabled nodes, 2 + 1 > 2 holds,
    // so the node is still added but starts disabled; add_node_menu_item refuses it in that case.
    if (max > 0) {
      int64_t enabled = 0;
      for (const graph::Node* n : g->nodes) enabled += (n->info->type == type && !n->disabled);
      node->disabled = enabled + 1 > max;
    }
    // A refused node still belongs to this function and must be deleted here, and no import is
    // requested for it.
    if (!graph::add_node_without_selecting(g, node)) {
      graph::delete_node(node);
      return;
    }
    // Selected alone, so that it stays the active node when the selection is
    // mirrored back at the end of the call.
    graph::set_active_node(g, node);
    state->selection.selected.clear();
    qui_selection::select(&state->selection, graph::Entity_Ptr(node));
    o->request_kind = Graph_Request_Kind::Import_File;
    o->request_node_id = node->id;
    o->request_path = drop.path;
    return;
  }
}

}  // namespace

void dropped_files(Context* ctx, Graph_State* state, Frame* frame) {
  const Io& io = ctx->io;
  if (!io.dropped_files.empty() && !ctx->clip_stack.empty() && is_mouse_over(ctx, ctx->clip_stack.back())) {
    // Only the last file of a drop counts; it is judged where it was dropped.
    const Vec2i org = origin(ctx);
    // The position is converted now, with the origin and zoom of this frame, because the view may
    // move before the drop is carried out. The node is kept as an id and not as a pointer, since
    // it may be gone by then.
    state->held_drops.push_back({
        .path = io.dropped_files.back(),
        .pos = {double(io.mouse_pos[0] - org[0]) / state->zoom_px, double(io.mouse_pos[1] - org[1]) / state->zoom_px},
        .node_id = frame->hovered_node != nullptr ? frame->hovered_node->id : 0,
    });
  }
  // A frame nested in the render step leaves the graph as the step reads it:
  // the drops wait for the first frame after the step, then go one a frame
  // (a call hands back one request).
  if (state->held_drops.empty() || ctx->nested_frame) return;
  // The oldest drop goes first. It is moved out before its slot is erased, so apply_drop does not
  // depend on the queue.
  const Held_Drop drop = std::move(state->held_drops.front());
  state->held_drops.erase(state->held_drops.begin());
  apply_drop(state, drop);
}

void export_progress_bars(Context* ctx, Graph_State* state, Frame* frame) {
  const int32_t p = resolve_unit(ctx, Unit(4));
  for (graph::Node* n : frame->z_sorted) {
    const double progress = n->export_progress;
    // Both ends are excluded, so a node at 0 or 1 shows no bar. Written as a negated test, it also
    // skips a progress that is not a number.
    if (!(progress > 0 && progress < 1)) continue;
    const Rect r = cached_rect(state, n);
    const Color track = with_alpha_scaled(ctx->style.color(Color_Id::Text), 0.2);
    // The bar is p high and starts 2 * p above the node, which leaves a gap of p: with p at 4 and
    // the node at y 100 it covers 92 to 96. At a progress of 0.25 a node 200 wide gets 50 pixels
    // filled.
    draw_widget_background(ctx, {r.x, r.y - 2 * p, r.w, p}, track, {});
    draw_widget_background(ctx, {r.x, r.y - 2 * p, int32_t(double(r.w) * progress), p},
                           ctx->style.color(Color_Id::Success), {});
  }
}

}  // namespace qui_graph_graph::detail
