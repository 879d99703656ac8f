// The parameter panel of one node: its title bar with rename, the tab bar,
// and one scrolling panel in which every tab is a collapsible section.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/update.h"
#include "qts/hash.h"
#include "qui/app_hooks.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/textbox.h"
#include "qui/ui_node_registry.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_parameters {

using namespace qui;
using F = Widget_Result_Flag;

namespace {

constexpr double TAB_JUMP_FADE = 0.5;
constexpr double FOCUS_FADE = 2.0;

// Mixes every channel on its own, alpha included: t = 0 gives a, t = 1 gives b. The cast
// truncates, so 10 and 20 at t = 0.25 make 12.5 and store 12. t must stay within 0 to 1.
Color blend(Color a, Color b, double t) {
  auto ch = [t](uint8_t x, uint8_t y) { return uint8_t(double(x) * (1 - t) + double(y) * t); };
  return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

void full_width_row(Context* ctx, Unit height) {
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {height};
  layout_row(ctx, widths, heights, true);
}

// No registry, no node info and an unregistered type all give Color_Id(0), so the caller can push
// the result unchecked.
Color_Id type_color(const Ui_Node_Registry* registry, const graph::Node* node) {
  if (registry == nullptr || node->info == nullptr) return Color_Id(0);
  const auto it = registry->node_entries.find(node->info->type);
  return it == registry->node_entries.end() ? Color_Id(0) : it->second.color;
}

// The tours follow the rows as they scroll: the rect is this frame's.
void register_tour_rect(Parameters_Context* pctx, const std::string& name, Rect rect) {
  if (pctx->onboarding_rects != nullptr) pctx->onboarding_rects->insert_or_assign(name, rect);
}

// A node without named tabs comes as a list holding one empty name. It gets no tab bar and no
// section headers, and its one section is drawn open.
bool has_named_tabs(const std::vector<std::string>& tabs) { return !(tabs.size() == 1 && tabs[0].empty()); }

std::string large_icon_name(const Ui_Node_Registry* registry, graph::Node* node) {
  if (registry == nullptr) return {};
  if (registry->get_variant_icon != nullptr) {
    const std::string_view variant = registry->get_variant_icon(registry, node);
    if (!variant.empty()) return graph::format_node_icon_name(variant, true);
  }
  return get_node_icon_name(*registry, node->info->type, true);
}

std::string_view shown_node_label(const graph::Node* node) {
  return !node->label.empty() ? std::string_view(node->label) : std::string_view(node->info->label);
}

}  // namespace

// Must build the same id as parameters_node does: the node's id pushed first, then
// "#node_parameters", under the same enclosing id stack. Any difference yields another state
// object.
Node_Parameters_State* node_parameters_state(Context* ctx, graph::Node* node) {
  push_id_value(ctx, get_id_of_value(ctx, node->id));
  Node_Parameters_State* state = get_state_object_by_id<Node_Parameters_State>(ctx, get_id(ctx, "#node_parameters")).object;
  pop_id(ctx);
  return state;
}

// Returns whether the caller should draw the section's rows. force_open treats the section as open
// and stores that, but returns the state stored before: a collapsed section that is jumped to
// returns false now and shows its rows from the next frame. The id comes from the label, so
// parameters_node pushes the tab index first to keep equal labels apart.
bool section_header(Context* ctx, std::string_view label, bool force_open) {
  full_width_row(ctx, Unit(34));
  const Rect cell = layout_next(ctx, true);
  // The whole width of the panel reacts, whatever the indent.
  const Rect hit{cell.x - resolve_unit(ctx, Unit(-10000)), cell.y, cell.w + resolve_unit(ctx, Unit(-20000)), cell.h};
  const uint64_t id = get_id(ctx, label);
  const Widget_Result r = update_widget_interaction(ctx, id, hit, {Widget_Opt::Hand_Cursor});
  const bool stored = get_state_as<bool>(ctx, id, true);
  const bool shown = force_open ? true : stored;
  const bool open = r.has(F::Left_Released) ? !shown : shown;
  draw_rect(ctx, hit, ctx->style.color(Color_Id::Background3));
  const bool lit = ctx->hover_id == id || ctx->active_id == id;
  const int32_t inset = resolve_unit(ctx, 2);
  draw_icon_text(ctx, id, {cell.x, cell.y + inset, cell.w, cell.h - 2 * inset}, label,
                 open ? "minimize_cell" : "expand_cell", ctx->style.color(lit ? Color_Id::Text : Color_Id::Text_Dim),
                 Font_Id::Font_Bold, {});
  full_width_row(ctx, Unit(Size_Id::Height));
  set_state(ctx, id, Basic{open});
  // parameters_node takes the header's position from last_rect, so it has to be the cell and not
  // the much wider hit rect.
  ctx->last_rect = cell;
  return force_open ? stored : open;
}

// A bool stored under header_id selects a text box while renaming and a title label otherwise. The
// frame that starts a rename still shows the title; later frames draw the box until it loses
// focus.
void node_header(Context* ctx, Parameters_Context* pctx, graph::Node* node, std::string_view subtitle) {
  const uint64_t header_id = get_id(ctx, "#node-header");
  bool renaming = get_state_as<bool>(ctx, header_id, false);
  // Made from the address of the label, so both branches use one id for the text box and the focus
  // carries over to the next frame.
  const uint64_t textbox_id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&node->label)));
  const Widget_Opts box_opts{Widget_Opt::Clear_Icon};
  if (renaming) {
    push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font2));
    const Unit widths[] = {Unit(20), Unit(360)};
    const Unit heights[] = {Unit(Size_Id::Header_Height)};
    layout_row(ctx, widths, heights, true);
    layout_next(ctx, true);
    Rect box = layout_next(ctx, true);
    const int32_t inset = resolve_unit(ctx, 16);
    box = {box.x, box.y + inset, box.w, box.h - 2 * inset};
    layout_queue_rect(ctx, box);
    textbox_raw(ctx, textbox_id, layout_next(ctx, true), &node->label, node->info->label, box_opts);
    pop_font(ctx);
    full_width_row(ctx, Unit(Size_Id::Height));
    // Editing ends with the box's focus: commit, cancel or a click elsewhere.
    if (ctx->active_id != textbox_id) renaming = false;
  } else {
    const std::string icon = large_icon_name(pctx->node_registry, node);
    // The title line is as tall as the title the label draws in it.
    Rect title_line = layout_next(ctx, true);
    title_line.h = std::max(title_line.h, ctx->style.size(Size_Id::Header_Height));
    layout_queue_rect(ctx, title_line);
    attention_label(ctx, shown_node_label(node), subtitle, icon, node->info->known_issues);
    const Widget_Result r = update_widget_interaction(ctx, header_id, title_line, {});
    if (r.has(F::Right_Released)) open_popup(ctx, "#node-title-context");
    bool start = false;
    if (begin_popup(ctx, "#node-title-context")) {
      if (menu_item(ctx, "Rename", {}, {}, {Widget_Opt::Hand_Cursor, Widget_Opt::No_Round_Corners}).has(F::Submit))
        start = true;
      end_popup(ctx, true);
    }
    const Io& io = ctx->io;
    if (ctx->active_id == header_id && io.mouse_pressed.bits == Mouse_Buttons{Mouse_Button::Left}.bits &&
        io.click_count == 2)
      start = true;
    if (start) {
      // The box runs once in an empty rect, taking no room beside the title. It must be made
      // active here, or the renaming branch would end the edit in the next frame.
      layout_queue_rect(ctx, {0, 0, 0, 0});
      textbox_raw(ctx, textbox_id, layout_next(ctx, true), &node->label, node->info->label, box_opts);
      ctx->active_id = textbox_id;
      ctx->updated_active = true;
      renaming = true;
    }
  }
  set_state(ctx, header_id, Basic{renaming});
}

// Draws the header, the tab bar and the scrolling sections, and returns the keys of the tab in
// view. The tab bar comes before the sections are laid out, so it shows the current tab left by
// the previous frame; the section loop then works it out anew.
std::vector<std::string> parameters_node(Context* ctx, Parameters_Context* pctx, graph::Node* node) {
  push_id_value(ctx, get_id_of_value(ctx, node->id));
  Node_Parameters_State* state = get_state_object_by_id<Node_Parameters_State>(ctx, get_id(ctx, "#node_parameters")).object;
  Parameter_Reveal_Request* request = pctx->focus_request;
  Style& st = ctx->style;
  push_color(ctx, Color_Id::Dynamic_Accent, st.color(type_color(pctx->node_registry, node)));

  // Header and tab bar, inset inside the header cell.
  {
    const Rect cell = layout_next(ctx, true);
    const int32_t px = st.size(Size_Id::Content_Padding_X), py = st.size(Size_Id::Padding_Y);
    push_layout(ctx, {cell.x + px, cell.y + py, cell.w - 2 * px, cell.h - 2 * py}, {0, 0});
  }
  node_header(ctx, pctx, node, {});

  const std::vector<std::string> tabs = graph::get_node_tabs(node);
  const bool tabbed = has_named_tabs(tabs);
  int64_t requested = -1;
  if (request != nullptr && !request->tab.empty())
    for (size_t i = 0; i < tabs.size(); ++i)
      if (tabbed && tabs[i] == request->tab) {
        requested = int64_t(i);
        break;
      }
  // The tab to scroll to, or -1. A click on the tab bar overrides the tab named by a request.
  int64_t jump = requested;
  if (tabbed) {
    std::vector<std::string_view> names(tabs.begin(), tabs.end());
    std::vector<Tab_Extra> extras(tabs.size());
    for (size_t i = 0; i < tabs.size(); ++i)
      for (const std::string& key : graph::get_node_parameters(node, tabs[i])) {
        if (key.starts_with('#')) continue;
        const auto it = node->info->parameter_name_map.find(key);
        if (it != node->info->parameter_name_map.end() &&
            graph::get_parameter_override(node, it->second) == graph::Parameter_Override::Automation) {
          extras[i].icon = "keyframe_tiny";
          break;
        }
      }
    push_size(ctx, Size_Id::Spacing_Y, Unit(0));
    const Tab_Result t = tab_bar(ctx, names, extras, int(state->current_tab));
    pop_size(ctx);
    if (t.result.has(F::Change)) jump = t.selected;
  }
  pop_layout(ctx);

  {
    const Unit rest[] = {Unit(0)};
    layout_row(ctx, rest, rest, true);
  }
  const Rect R = layout_next(ctx, true);
  layout_queue_rect(ctx, R);
  push_color(ctx, Color_Id::Background2, st.color(Color_Id::Background));
  push_size(ctx, Size_Id::Content_Padding_Y, tabbed ? Unit(0) : Unit(-st.size(Size_Id::Content_Padding_Y)));
  const uint64_t panel_id = get_id(ctx, "#parameters");
  Panel* panel = get_panel_by_id(ctx, panel_id);
  begin_panel_raw(ctx, panel, panel_id, layout_next(ctx, true),
                  {Widget_Opt::No_Round_Corners, Widget_Opt::Edge_Auto_Scroll});
  pop_size(ctx);
  pop_color(ctx);

  const double now = ctx->current_time;
  const int32_t spacing_y = st.size(Size_Id::Spacing_Y);
  // The last tab is current unless a header turns up below the top edge of the panel.
  const int64_t start_tab = tabbed ? int64_t(tabs.size()) - 1 : -1;
  state->current_tab = start_tab;
  bool current_found = false;
  int64_t scroll_target = 0;
  bool scroll_set = false;  // the last target computed wins
  Rect last_header{0, 0, 0, 0};
  const auto& name_map = node->info->parameter_name_map;
  for (size_t i = 0; i < tabs.size(); ++i) {
    push_id_value(ctx, get_id_of_value(ctx, uint64_t(i)));
    bool open = true;
    if (tabbed) {
      const double t = int64_t(i) == state->jump_tab ? std::min(1.0, (now - state->jump_time) / TAB_JUMP_FADE) : 1.0;
      // At t = 0 this is 0.7 to the power 0.4, about 0.87, so the background starts with about 13%
      // accent and is plain Background3 again at t = 1.
      const double p = std::pow(0.7 * (1 - t) + t, 0.4);
      push_color(ctx, Color_Id::Background3, blend(st.color(Color_Id::Accent), st.color(Color_Id::Background3), p));
      push_color(ctx, Color_Id::Text_Dim, blend(st.color(Color_Id::Text), st.color(Color_Id::Text_Dim), t));
      open = section_header(ctx, tabs[i], int64_t(i) == jump);
      pop_color(ctx);
      pop_color(ctx);
      last_header = ctx->last_rect;
      // The first header below the top edge ends the search, and the section before it is the
      // current one. With R.y = 100, spacing 4 and headers at 60, 102 and 400, the values 56, 98
      // and 396 are compared with 100, so tab 1 is current.
      if (!current_found && last_header.y - spacing_y > R.y) {
        state->current_tab = int64_t(i) - 1;
        current_found = true;
      }
      if (int64_t(i) == jump) {
        // Turns a screen position into a content offset: a header at 500, in a panel at 100
        // scrolled by 250, gives 650.
        scroll_target = last_header.y - R.y + panel->scroll[1];
        scroll_set = true;
      }
    }
    if (open) {
      for (const std::string& key : graph::get_node_parameters(node, tabs[i])) {
        const std::string rect_name = "node_details/parameters/" + key;
        if (key.starts_with('#')) {
          Layout& l = current_layout(ctx);
          const int32_t y0 = l.body.y + l.next_row;
          if (pctx->tag_widget != nullptr) pctx->tag_widget(ctx, pctx, node, key);
          // Fetched again because the tag widget may push layouts, which could leave the earlier
          // reference invalid.
          Layout& after = current_layout(ctx);
          register_tour_rect(pctx, rect_name, {after.body.x, y0, after.body.w, after.body.y + after.next_row - y0});
          full_width_row(ctx, Unit(Size_Id::Height));
          continue;
        }
        const auto it = name_map.find(key);
        if (it == name_map.end()) continue;
        const Rect cell = layout_next(ctx, true);
        // The highlight and the tour rect need the cell first; queueing it back gives param_row
        // the same one.
        layout_queue_rect(ctx, cell);
        if (request != nullptr && request->index == it->second) {
          // Cleared at the end of the frame, so the panel scrolls once while the highlight goes on
          // fading. This target replaces the one of the section's own header.
          if (request->set) {
            scroll_target = cell.y - R.y + panel->scroll[1] - spacing_y;
            scroll_set = true;
          }
          // Fades in a straight line: 0.5 after request->time the factor is 1 - 0.5 / 2.0 = 0.75,
          // and from 2.0 on it is 0.
          const double a = std::max(0.0, 1 - (now - request->time) / FOCUS_FADE);
          Color c = st.color(Color_Id::Accent);
          c.a = uint8_t(double(c.a) * a);
          const int32_t g = resolve_unit(ctx, 4);
          if (c.a > 0) draw_widget_background(ctx, {cell.x - g, cell.y - g, cell.w + 2 * g, cell.h + 2 * g}, c, {});
        }
        register_tour_rect(pctx, rect_name, cell);
        param_row(ctx, pctx, node, it->second);
      }
    }
    pop_id(ctx);
  }

  // Room below the last section so that its header can reach the top.
  {
    const Rect L = ctx->last_rect;
    // With R.h = 600, a last header 34 high at y = 1000, the last widget at 1200 and spacing 4,
    // the pad is 600 - 200 - 34 + 2 = 368. It is already in pixels, so it goes into the Unit
    // negated.
    const int32_t pad = R.h - (L.y - last_header.y) - last_header.h + spacing_y / 2;
    if (pad > 0) {
      full_width_row(ctx, Unit(-pad));
      layout_next(ctx, true);
    }
  }
  if (scroll_set) {
    // Both are set, so the panel doesn't move on toward an older target.
    panel->scroll[1] = int32_t(scroll_target);
    panel->scroll_target[1] = int32_t(scroll_target);
  }
  current_layout(ctx).max[1] += spacing_y;
  end_panel(ctx, {});

  // Read before a jump overwrites current_tab, so it matches the sections as laid out in this
  // frame. The clamp turns -1, used for nodes without named tabs, into the first entry.
  std::vector<std::string> result =
      graph::get_node_parameters(node, tabs[size_t(std::max<int64_t>(state->current_tab, 0))]);
  if (jump != -1) {
    state->current_tab = jump;
    state->jump_tab = jump;
    state->jump_time = now;
  }
  pop_color(ctx);
  if (request != nullptr) {
    // index and time are kept, so the row's highlight can finish fading.
    request->tab.clear();
    request->set = false;
  }
  pop_id(ctx);
  return result;
}

}  // namespace qui_graph_parameters
