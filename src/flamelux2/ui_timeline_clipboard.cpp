// The key clipboard (copy, cut, delete, paste of timeline keys) and the
// commands the lanes area consumes: the empty-space menu, the keyboard focus
// and the view, mode and jump commands.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_timeline_keys.h"
#include "graph/automation.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/registry.h"
#include "graph/update.h"
#include "qts/runtime.h"
#include "qui/clipboard.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

static_assert(std::endian::native == std::endian::little, "the key records are written in memory order");

namespace {

using qui::Rect;
using qui::Size_Id;
using qui::Widget_Opt;
using F = qui::Widget_Result_Flag;

template <typename T>
void put(uint8_t* at, T v) {
  std::memcpy(at, &v, sizeof(T));
}
template <typename T>
T get(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}

// Calls fn(node, index, automation, lane index, lane) over the graph in the
// shared order: nodes in graph order (disabled ones too), automations in the
// map's order, lanes 0 to 3.
template <typename Fn>
void for_each_lane(graph::Graph_Context* graph, Fn&& fn) {
  if (graph == nullptr) return;
  for (graph::Node* node : graph->nodes) {
    if (node == nullptr) continue;
    for (auto& [index, automation] : node->parameter_automation)
      for (size_t c = 0; c < automation.lanes.size(); ++c) fn(node, index, automation, int(c), automation.lanes[c]);
  }
}

graph::Graph_Context* project_graph() { return current_project != nullptr ? current_project->graph : nullptr; }

}  // namespace

// ---------------------------------------------------------------- records

std::vector<uint8_t> encode_copied_keys(std::span<const Copied_Key> keys) {
  std::vector<uint8_t> out(keys.size() * COPIED_KEY_SIZE, 0);
  uint8_t* p = out.data();
  for (const Copied_Key& k : keys) {
    put<uint64_t>(p + 0, k.node_id);
    put<int64_t>(p + 8, k.param_idx);
    put<int64_t>(p + 16, k.component);
    for (int t = 0; t < 2; ++t) {
      uint8_t* q = p + 24 + 24 * t;
      put<uint32_t>(q, uint32_t(k.key.tangents[t].mode));
      put<double>(q + 8, k.key.tangents[t].delta_time);
      put<double>(q + 16, k.key.tangents[t].delta_value);
    }
    put<uint32_t>(p + 72, uint32_t(k.key.handle_type));
    put<double>(p + 80, k.key.value);
    put<double>(p + 88, k.key.position);
    p += COPIED_KEY_SIZE;
  }
  return out;
}

std::optional<std::vector<Copied_Key>> decode_copied_keys(std::span<const uint8_t> bytes) {
  if (bytes.size() % COPIED_KEY_SIZE != 0) return std::nullopt;
  std::vector<Copied_Key> keys(bytes.size() / COPIED_KEY_SIZE);
  const uint8_t* p = bytes.data();
  for (Copied_Key& k : keys) {
    k.node_id = get<uint64_t>(p + 0);
    k.param_idx = get<int64_t>(p + 8);
    k.component = get<int64_t>(p + 16);
    for (int t = 0; t < 2; ++t) {
      const uint8_t* q = p + 24 + 24 * t;
      const uint32_t mode = get<uint32_t>(q);
      const double dt = get<double>(q + 8), dv = get<double>(q + 16);
      // Unknown modes would reach evaluation, non-finite numbers the sort.
      if (mode > 3 || !std::isfinite(dt) || !std::isfinite(dv)) return std::nullopt;
      k.key.tangents[t] = {curve::Tangent_Mode(mode), dt, dv};
    }
    const uint32_t handle = get<uint32_t>(p + 72);
    k.key.value = get<double>(p + 80);
    k.key.position = get<double>(p + 88);
    if (handle > 3 || !std::isfinite(k.key.value) || !std::isfinite(k.key.position)) return std::nullopt;
    k.key.handle_type = curve::Tangent_Handle_Type(handle);
    p += COPIED_KEY_SIZE;
  }
  return keys;
}

// ---------------------------------------------------------------- copy, remove, paste

void copy_selected_keys(qui::Context* ctx, Timeline_State* state) {
  std::vector<Copied_Key> copied;
  copied.reserve(16);
  for_each_lane(project_graph(), [&](graph::Node* node, int64_t index, graph::Automation&, int c, graph::Lane& lane) {
    for (curve::Key* key : lane.keys)
      if (state->selection.selected.contains(key)) copied.push_back({node->id, index, c, *key});
  });
  const std::vector<uint8_t> bytes = encode_copied_keys(copied);
  qui::set_clipboard(ctx, uint64_t(qui::Clipboard_Type::Copied_Keys), bytes);
}

void remove_selected_keys(qui::Context* ctx, Timeline_State* state) {
  for_each_lane(project_graph(), [&](graph::Node*, int64_t, graph::Automation&, int, graph::Lane& lane) {
    for (size_t i = lane.keys.size(); i-- > 0;) {
      curve::Key* key = lane.keys[i];
      if (!state->selection.selected.contains(key)) continue;
      curve::remove_key_from_array(lane.keys, key, false);
      defer_key_disposal(ctx, key);
      if (lane.keys.empty()) lane.visible = false;
    }
  });
  // The jumps later in the frame go to keys that are still there.
  const auto removed = std::move(state->selection.selected);
  forget_removed_keys(state, [&](curve::Key* k) { return removed.contains(k); });
  state->selection.selected.clear();
  state->previous_selection.clear();
}

void paste_copied_keys(Timeline_State* state, graph::Graph_Context* graph, std::span<const Copied_Key> keys,
                       double t_mouse) {
  if (graph == nullptr) return;
  double p0 = 0;
  for (size_t i = 0; i < keys.size(); ++i) p0 = i == 0 ? keys[i].key.position : std::min(p0, keys[i].key.position);
  state->selection.selected.clear();
  const double offset = (std::isnan(t_mouse) ? 0 : std::max(t_mouse, 0.0)) - p0;
  std::vector<curve::Key_Array*> touched;
  for (const Copied_Key& copied : keys) {
    if (copied.component < 0 || copied.component > 3) continue;
    graph::Node* node = nullptr;
    for (graph::Node* n : graph->nodes)
      if (n != nullptr && n->id == copied.node_id) {
        node = n;
        break;
      }
    if (node == nullptr) continue;
    const auto it = node->parameter_automation.find(copied.param_idx);
    if (it == node->parameter_automation.end()) continue;
    curve::Key* key = curve::new_key();
    *key = copied.key;
    key->position += offset;
    curve::Key_Array& lane = it->second.lanes[size_t(copied.component)].keys;
    lane.push_back(key);
    if (std::find(touched.begin(), touched.end(), &lane) == touched.end()) touched.push_back(&lane);
    state->selection.selected.insert(key);
  }
  // Each lane is sorted once after all its keys arrived: nothing reads the
  // lanes in between, and keys at equal times keep no order either way, so
  // this equals sorting after every key without its quadratic cost.
  for (curve::Key_Array* lane : touched)
    std::sort(lane->begin(), lane->end(), [](const curve::Key* a, const curve::Key* b) { return a->position < b->position; });
  graph::update_automation_tangents(graph);
}

void paste_keys(qui::Context* ctx, Timeline_State* state, double t_mouse) {
  const auto bytes = qui::get_clipboard_records(ctx, qui::Clipboard_Type::Copied_Keys, COPIED_KEY_SIZE);
  if (!bytes) return;
  const auto keys = decode_copied_keys(*bytes);
  if (!keys) return;
  paste_copied_keys(state, project_graph(), *keys, t_mouse);
}

std::vector<curve::Key*> get_all_keys_from_graph(graph::Graph_Context* graph) {
  std::vector<curve::Key*> keys;
  for_each_lane(graph, [&](graph::Node*, int64_t, graph::Automation&, int, graph::Lane& lane) {
    keys.insert(keys.end(), lane.keys.begin(), lane.keys.end());
  });
  return keys;
}

curve::Key_Array& get_parameter_automation_keys(graph::Node* node, int64_t index, int component) {
  const std::string_view type_label = node->info->label;
  const std::string label(graph::get_parameter_label(node, index));
  // The rows the timeline lists for the parameter's kind.
  const int64_t count = std::max(1, parameter_component_count(node, index));
  if (component < 0 || component >= count)
    qts::fatal_with_kind("Runtime assertion",
                         fmt::format("Component index ({}) out of bounds for node's parameter ({}) on {}:{}", component,
                                     count, type_label, label),
                         std::source_location::current());
  const auto it = node->parameter_automation.find(index);
  if (it == node->parameter_automation.end())
    qts::fatal_with_kind("Runtime assertion",
                         fmt::format("Tried to get keys for parameter with no automation: '{}:{}'", type_label, label),
                         std::source_location::current());
  return it->second.lanes[size_t(component)].keys;
}

// ---------------------------------------------------------------- commands

void fit_view_to_keys(qui::Context* ctx, Timeline_State* state, std::span<curve::Key* const> keys, int32_t view_width) {
  if (keys.size() < 2) return;
  double pmin = keys[0]->position, pmax = pmin, vmin = keys[0]->value, vmax = vmin;
  for (const curve::Key* k : keys) {
    pmin = std::min(pmin, k->position), pmax = std::max(pmax, k->position);
    vmin = std::min(vmin, k->value), vmax = std::max(vmax, k->value);
  }
  qui::Style& st = ctx->style;
  if (state->curve_editor && vmax > vmin) {
    state->pan[1] = 1 - vmax;
    state->zoom[1] = std::clamp(1 / (vmax - vmin), CURVE_ZOOM_MIN, CURVE_ZOOM_MAX);
  }
  if (pmax > pmin) {
    const int32_t half = st.size(Size_Id::Height) / 2;
    const double zoom = double(view_width - st.size(Size_Id::Scrollbar_Size) - 2 * half) / (pmax - pmin) / st.scale;
    if (zoom > 0 && std::isfinite(zoom)) {
      state->zoom[0] = zoom;
      state->pan[0] = std::max(-double(st.size(Size_Id::Padding_X)), zoom * pmin * st.scale - half);
    }
  }
}

namespace {

// The next or previous drawn key's time from `now`.
std::optional<double> jump_target(std::span<curve::Key* const> keys, double now, bool next) {
  std::optional<double> best;
  for (const curve::Key* k : keys) {
    const double p = k->position;
    if (next ? p > now && (!best || p < *best) : p < now && (!best || p > *best)) best = p;
  }
  return best;
}

void select_all_keys(Timeline_State* state, graph::Graph_Context* graph) {
  state->selection.selected.clear();
  if (graph == nullptr) return;
  for (graph::Node* node : graph->nodes) {
    if (node == nullptr) continue;
    for (const auto& [index, automation] : node->parameter_automation) select_automation_keys(state, node, index, -1);
  }
}

}  // namespace

void timeline_key_commands(qui::Context* ctx, Timeline_State* state, qui::Panel* panel, Rect area, Rect panel_clip) {
  Project* project = current_project;
  qui::Io& io = ctx->io;
  const double t_mouse =
      timeline_x_to_time(io.mouse_pos[0], area.x, state->pan[0], state->zoom[0], ctx->style.scale);
  const qui::Widget_Opts menu_opts{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};

  // The empty-space menu.
  if (io.mouse_released == qui::Mouse_Buttons{qui::Mouse_Button::Right} && ctx->active_id == 0 &&
      ctx->hover_id == 0 && qui::is_mouse_over(ctx, area))
    qui::open_popup(ctx, "#empty_space_context");
  {
    const bool open = qui::begin_popup(ctx, "#empty_space_context");
    if (open) {
      for (const std::string_view command : {std::string_view("paste"), std::string_view("select-all")})
        qui::menu_item_shortcut(ctx, command, qui::get_command_label(ctx, command), {}, menu_opts);
    }
    qui::end_popup(ctx, open);
  }

  // A press anywhere over the panel gives it the focus commands.
  if (!io.mouse_pressed.empty() && qui::is_mouse_over(ctx, panel_clip)) io.shortcuts.active_panel = panel;
  // The first of the commands pressed over the panel, in this order, once
  // per press; the others wait for the next frame. One held through a render
  // step acts here even when another panel takes the keys by then.
  qui::panel_takes_keys(ctx, panel, panel_clip);
  const auto presses = [&](std::string_view command) { return qui::consume_panel_shortcut(ctx, panel, command); };
  if (int n = presses("delete"); n > 0) {
    for (; n > 0; --n) remove_selected_keys(ctx, state);
  } else if (n = presses("cut"); n > 0) {
    for (; n > 0; --n) {
      copy_selected_keys(ctx, state);
      remove_selected_keys(ctx, state);
    }
  } else if (presses("copy") > 0) {
    copy_selected_keys(ctx, state);
  } else if (n = presses("paste"); n > 0) {
    for (; n > 0; --n) paste_keys(ctx, state, t_mouse);
  } else if (presses("select-all") > 0) {
    select_all_keys(state, project->graph);
  } else if (presses("search") > 0) {
    qui::perform_shortcut(ctx, "search-timeline");
  }

  // The view commands, whatever the focus.
  if (qui::consume_shortcut(ctx, "reset-curve-editor-zoom")) state->pan[1] = 0, state->zoom[1] = 1;
  if (qui::consume_shortcut(ctx, "reset-timeline-zoom")) state->pan = {0, 0}, state->zoom = {140, 1};
  if (qui::consume_shortcut(ctx, "fit-timeline-view-to-all")) {
    const std::vector<curve::Key*> all = get_all_keys_from_graph(project->graph);
    fit_view_to_keys(ctx, state, all, area.w);
  }
  if (qui::consume_shortcut(ctx, "fit-timeline-view-to-selected")) {
    const std::vector<curve::Key*> selected = qui_selection::get_selected_items(state->selection);
    fit_view_to_keys(ctx, state, selected, area.w);
  }

  config::Preferences& prefs = config::preferences;
  // The toggles flip once a press; the jumps go one key a press, in order.
  if (qui::consume_toggle_shortcut(ctx, "toggle-curve-editor")) state->curve_editor = !state->curve_editor;
  if (qui::consume_toggle_shortcut(ctx, "toggle-timeline-frame-units")) prefs.use_frame_units = !prefs.use_frame_units;
  if (qui::consume_toggle_shortcut(ctx, "toggle-loop")) project->settings.loop = !project->settings.loop;
  static constexpr std::string_view JUMPS[] = {"go-to-next-key", "go-to-previous-key"};
  for (int which; (which = qui::consume_first_shortcut(ctx, JUMPS)) >= 0;) {
    const double target = jump_target(state->visible_keys, project->time, which == 0).value_or(project->time);
    project->time = std::max(0.0, target);
    graph::update_graph_at_time(project->graph, project->time);
  }
  if (qui::consume_toggle_shortcut(ctx, "toggle-timeline-sync"))
    prefs.sync_timeline_to_sim = !prefs.sync_timeline_to_sim;
}

}  // namespace flamelux2
