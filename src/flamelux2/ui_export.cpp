/*
 * Draws the Export tab once per UI frame and moves its playback forward. ui_export first settles
 * which Render node to show; without one, or with steps still to do, it draws hints or a node
 * chooser and stops there. Otherwise the clock picks the frame, the player behind
 * export_panel_player draws it, and the transport bar with its ruler comes last. These parts share
 * Export_Preview_State, so a frame picked on the ruler reaches the player on the next pass. The
 * qui calls work on stacks of ids, layouts, fonts and colours, so a push needs its pop on
 * whichever path leaves the function.
 */
#include "flamelux2/ui_export.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "flamelux2/export_preview.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_capture_preview.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/update_frame.h"
#include "graph/node.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

void (*export_panel_player)(qui::Context* ctx, Export_Preview_State* state, nodes::Node_Render* node) =
    ui_export_preview;
// Written by transport_buttons and export_time_ruler. While the tab shows an empty state neither
// runs, so the rectangles of the last full drawing stay here.
Export_Tab_Rects export_tab_rects;

namespace {

using qui::Rect;
using qui::Unit;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;
using nodes::Node_Render;

// An exact match of the type id; export_panel_render_node relies on it for its static_cast.
bool is_render(const graph::Node* node) {
  return node != nullptr && node->info != nullptr && node->info->type == graph::type_of<Node_Render>();
}

// ---------------------------------------------------------------- menu bar

void channel_buttons(qui::Context* ctx, Export_Preview_State* state) {
  static constexpr std::string_view NAMES[] = {"R", "G", "B", "A"};
  qui::layout_split_columns(ctx, 4);
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t bit = 1u << i;
    // Held in a constant because the click below changes the mask: the pops must match the pushes
    // made for the old value.
    const bool on = (state->channel_mask & bit) != 0;
    if (on) {
      qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font_Bold));
      qui::push_color(ctx, qui::Color_Id::Widget, ctx->style.color(qui::Color_Id::Accent));
    }
    const qui::Widget_Result r =
        qui::button(ctx, NAMES[i], {}, {O::Text_Align_Center, O::No_Ellipses, O::No_Round_Corners, O::Hand_Cursor});
    if (on) {
      qui::pop_color(ctx);
      qui::pop_font(ctx);
    }
    if (!r.has(F::Submit)) continue;
    // The mask has bit 0 for R up to bit 3 for A. A plain click shows one channel alone, and a
    // second click on it brings back all four: from 15, G gives 2, then 15 again. Ctrl flips a
    // single bit, so Ctrl and B turn 2 into 6. The comparison is exact, so Ctrl with another
    // modifier counts as a plain click.
    if (ctx->io.modifiers == qui::Modifier_Keys{qui::Modifier_Key::Ctrl})
      state->channel_mask ^= bit;
    else
      state->channel_mask = state->channel_mask == bit ? 15u : bit;
  }
  // Ends the clip rectangle that layout_split_columns leaves pushed.
  qui::pop_clip_rect(ctx);
}

void row_selector(qui::Context* ctx, Node_Render* node) {
  const int64_t n = int64_t(node->rows.size());
  // Needs at least one row: with none the upper bound would be -1, below the lower one, which
  // std::clamp does not allow. The index is stored on the node and can outlive removed rows, so it
  // is pulled back into range before it picks a name.
  node->export_preview_idx = std::clamp<int64_t>(node->export_preview_idx, 0, n - 1);
  std::vector<std::string_view> names;
  names.reserve(node->rows.size());
  // The views point into the rows' own names, so the rows must stay unchanged until the popup has
  // been drawn.
  for (const nodes::Node_Render_Row* row : node->rows) names.push_back(row->dst.name);
  qui::push_id_raw(ctx, "#row_selector");
  if (qui::dropdown_button(ctx, names[size_t(node->export_preview_idx)], {}, true, {O::Hand_Cursor}).has(F::Submit))
    qui::toggle_popup(ctx, "#dropdown");
  // The popup edits an int, so the 64-bit index goes through a copy and is clamped again on its
  // way back.
  int index = int(node->export_preview_idx);
  qui::dropdown_popup(ctx, &index, names);
  node->export_preview_idx = std::clamp<int64_t>(index, 0, n - 1);
  qui::pop_id(ctx);
}

void menu_bar(qui::Context* ctx, Rect strip, Export_Preview_State* state, Node_Render* node) {
  qui::layout_queue_rect(ctx, strip);
  Rect bar = qui::layout_next(ctx);
  const int32_t inset = qui::resolve_unit(ctx, Unit(2));
  bar.y += inset;
  bar.h -= 2 * inset;
  qui::push_layout(ctx, bar, {0, 0});
  qui::Style& st = ctx->style;
  qui::push_font(ctx, qui::Font_Id::Font, st.font(qui::Font_Id::Font_Small));
  // Both fonts are swapped for their small forms because channel_buttons switches from Font to
  // Font_Bold for channels that are on.
  qui::push_font(ctx, qui::Font_Id::Font_Bold, st.font(qui::Font_Id::Font_Small_Bold));
  const Unit gap(qui::Size_Id::Spacing_X);

  // The cuts come off the right side in turn, so the call order is the screen order from right to
  // left: checkbox, zoom, output row, channels.
  qui::layout_cut(ctx, qui::Cut_Side::Right, Unit(90), gap);
  qui::checkbox(ctx, "Scale to Fit", &node->scale_to_fit, {O::Hand_Cursor});
  qui::tooltip(ctx, "Scales up the preview to fit the available space", {}, false, false);
  if (!node->scale_to_fit) {
    qui::layout_cut(ctx, qui::Cut_Side::Right, Unit(95), gap);
    qui::scaling_factor_stepper(ctx, "##display_scale_multiplier", &node->display_scale_multiplier, 0.001, 500);
  }
  qui::layout_cut(ctx, qui::Cut_Side::Right, Unit(110), gap);
  // row_selector cannot run without rows. The cell is still taken then, so that the cut made for
  // it is used up and the channel buttons keep their place.
  if (!node->rows.empty())
    row_selector(ctx, node);
  else
    qui::layout_next(ctx);
  qui::layout_cut(ctx, qui::Cut_Side::Right, Unit(90), gap);
  channel_buttons(ctx, state);

  qui::pop_font(ctx);
  qui::pop_font(ctx);
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- empty states

// The empty-state box, its text column taken as a layout of its own.
void begin_empty_box(qui::Context* ctx) {
  empty_view_panel(ctx, "empty_export_view");
  // Stays pushed on return: the caller fills the column and then calls qui::pop_layout.
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
}

void render_node_chooser(qui::Context* ctx, graph::Graph_Context* graph, std::span<graph::Node* const> renders) {
  qui::push_color(ctx, qui::Color_Id::Text, ctx->style.color(qui::Color_Id::Text_Dim));
  qui::text_block(ctx, "Select an Render node to show the preview of:", qui::Font_Id::Font);
  qui::pop_color(ctx);
  const Unit full[] = {Unit(0)};
  qui::layout_row(ctx, full, full, true);
  const Rect cell = qui::layout_next(ctx);
  const uint64_t id = qui::get_id(ctx, "#export_nodes");
  qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, id), id, cell, {O::No_Round_Corners});
  for (graph::Node* node : renders) {
    // The node's address goes into the id, so two nodes with the same label remain separate
    // buttons.
    qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(node))));
    // An icon for the node's variant comes first; an empty name falls back to the icon of the
    // node's type.
    std::string icon(get_node_variant_icon_name(&ui_node_registry, node));
    if (!icon.empty())
      icon += "_small";
    else
      icon = qui::get_node_icon_name(ui_node_registry, node->info->type, false);
    const std::string_view text = node->label.empty() ? std::string_view(node->info->label) : node->label;
    if (qui::button(ctx, text, icon, {O::No_Highlight, O::No_Frame, O::Hand_Cursor}).has(F::Submit)) {
      // Making the node active is the whole selection: on the next frame export_panel_render_node
      // finds it and the preview replaces this list.
      graph->active_node_id = node->id;
      // Brings the node to the front. A node already on top is left alone, so repeated clicks do
      // not push the counter up; with a maximum of 7 and a node at 3, both become 8.
      if (graph->max_z_index != node->z_index) node->z_index = ++graph->max_z_index;
    }
    qui::pop_id(ctx);
  }
  qui::end_panel(ctx, {O::No_Round_Corners});
}

// ---------------------------------------------------------------- transport bar and ruler

constexpr qui::Widget_Opts TRANSPORT{O::Text_Align_Center, O::No_Round_Corners, O::Hand_Cursor};

void transport_buttons(qui::Context* ctx, Export_Preview_State* state) {
  struct Step {
    std::string_view label, icon, command, tip;
  };
  static constexpr Step BEFORE[] = {{"##start", "timeline_start", "first-export-frame", "Go To Start"},
                                    {"##backward", "timeline_backward", "previous-export-frame", "Previous Frame"}};
  static constexpr Step AFTER[] = {{"##forward", "timeline_forward", "next-export-frame", "Next Frame"},
                                   {"##end", "timeline_end", "last-export-frame", "Go To End"}};
  auto step = [&](const Step& s) {
    // The step buttons change no state here. They run the named commands, so a click and the
    // keyboard shortcut share one path.
    if (qui::button(ctx, s.label, s.icon, TRANSPORT).has(F::Submit)) qui::perform_shortcut(ctx, s.command);
    qui::tooltip(ctx, s.tip, {}, false, false);
  };
  qui::layout_split_columns(ctx, 5);
  for (const Step& s : BEFORE) step(s);
  if (qui::button(ctx, "##play/pause", state->playing ? "pause_timeline" : "play_timeline",
                  {O::No_Round_Corners, O::Hand_Cursor})
          .has(F::Submit))
    state->playing = !state->playing;
  // Must directly follow the play button, because last_rect moves on with the next widget.
  export_tab_rects.play = ctx->last_rect;
  qui::command_tooltip(ctx, "pause", "");
  for (const Step& s : AFTER) step(s);
  qui::pop_clip_rect(ctx);
}

}  // namespace

void export_time_ruler(qui::Context* ctx, Export_Preview_State* state, int64_t n) {
  qui::push_id_raw(ctx, "#export_preview_timeruler");
  qui::Style& st = ctx->style;
  const qui::Next_Widget main = qui::next_widget(ctx, "#main", {});
  const Rect R = main.rect;
  export_tab_rects.ruler = R;
  qui::draw_rounded_rect(ctx, R, st.color(qui::Color_Id::Widget), {});
  const int32_t margin = qui::resolve_unit(ctx, Unit(6));
  // The inset leaves room for the first and last labels, which are centred on the two ends of this
  // inner rectangle.
  const Rect I{R.x + 2 * margin, R.y, R.w - 4 * margin, R.h};

  if (n > 0) {
    // Dividing by the style's scale makes the label density independent of the UI scale. An inner
    // width of 1200 at scale 2 with 1000 frames gives 0.6, so labels stand 100 frames apart, while
    // the marks use the real spacing p of about 1.2 pixels.
    const double s = std::max(0.001, double(I.w) / st.scale / double(n));
    const int64_t L = export_ruler_label_step(s);
    // One frame alone has no spacing: only its label at the left edge.
    const double p = n > 1 ? std::max(0.001, double(I.w) / double(n - 1)) : 0;
    const int64_t c = int64_t(s);
    const int32_t tick_w = qui::resolve_unit(ctx, Unit(1)), tick_h = qui::resolve_unit(ctx, Unit(4));
    const qui::Color dim = st.color(qui::Color_Id::Text_Dim), dimmer = st.color(qui::Color_Id::Dimmer);
    // At most one mark per frame, and none right of the ruler.
    const int64_t last = p > 0 ? std::min<int64_t>(n - 1, int64_t(std::floor(double(I.w) / p))) : 0;
    for (int64_t k = 0; k <= last; ++k) {
      const double x = double(I.x) + double(k) * p;
      if (x > double(I.x) + double(I.w)) break;
      const int32_t left = int32_t(x) - tick_w / 2;
      const Rect tick{left, I.y + (I.h - tick_h) / 2, tick_w, tick_h};
      if (k % L == 0) {
        // The box is far wider than a number and centred on the mark, so the text is centred there
        // without being cut short.
        qui::draw_text_clipped(ctx, {left - 200, I.y, 400, I.h}, fmt::format("{}", k), dim, qui::Font_Id::Font_Small,
                               {O::Text_Align_Center, O::No_Ellipses});
        continue;
      }
      // Ticks appear from a spacing of 2 upwards, where labels stand 10 frames apart, so m is the
      // position between two labels. The wider the spacing, the more ticks: at 2 just the middle
      // one, at 3 to 6 those at 4 and 6, at 7 to 12 the even ones, from 13 all.
      const int64_t m = k % 10;
      const bool minor = (c == 2 && m == 5) || (c >= 3 && c <= 6 && (m == 4 || m == 6)) ||
                         (c >= 7 && c <= 12 && k % 2 == 0) || c >= 13;
      if (minor) qui::draw_rect(ctx, tick, dimmer);
    }
  }

  // The same spacing as the marks, so the playhead sits on its frame's tick: 990 pixels and 100
  // frames give 10, which puts frame 25 at 250. With one frame or none it rests at the left edge.
  const double p = n > 1 ? std::max(0.001, double(I.w) / double(n - 1)) : 0;
  // At the frame the player shows: a stored frame beyond the count is shown
  // as the last one.
  const int64_t shown = std::clamp<int64_t>(state->current_frame, 0, std::max<int64_t>(n - 1, 0));
  const int32_t x = I.x + int32_t(p * double(shown));
  const int32_t half = qui::resolve_unit(ctx, Unit(5));
  qui::layout_queue_rect(ctx, {x - half, I.y + I.h - qui::resolve_unit(ctx, Unit(4)), qui::resolve_unit(ctx, Unit(9)),
                               qui::resolve_unit(ctx, Unit(12))});
  const qui::Next_Widget playhead = qui::next_widget(ctx, "#playhead", {});
  qui::draw_icon_state(ctx, playhead.rect, "scrubber", qui::Icon_State::Normal);

  // Either widget can start the scrub, since the playhead lies partly over the ruler and takes
  // presses there.
  if (ctx->active_id == main.id || ctx->active_id == playhead.id) {
    const int64_t frame = export_ruler_frame_at(ctx->io.mouse_pos[0], I.x, I.w, n);
    // A result of -1 means that the ruler is too narrow to point at a frame; the current one is
    // kept.
    if (frame >= 0) state->current_frame = frame;
    // The flag is set only if playback was running, so scrubbing a paused preview does not start
    // it on release.
    if (state->playing) {
      state->playing = false;
      state->resume_after_scrub = true;
    }
  } else if (state->resume_after_scrub) {
    // The first pass after the release. Clearing the flag keeps a later pause from being undone.
    state->playing = true;
    state->resume_after_scrub = false;
  }
  qui::pop_id(ctx);
}

namespace {

void transport_bar(qui::Context* ctx, Export_Preview_State* state, int64_t n) {
  // The widgets below must be drawn in the order of these cells: buttons, toggles, frame field,
  // ruler, rate.
  const Unit cells[] = {Unit(126), Unit(51), Unit(46), Unit(0), Unit(56)};
  qui::layout_row(ctx, cells, {}, true);
  transport_buttons(ctx, state);

  qui::layout_split_columns(ctx, 2);
  qui::toggle_button(ctx, "##toggle_loop", &state->loop, "loop_timeline", "loop_timeline_active",
                     {O::No_Round_Corners, O::Hand_Cursor});
  qui::tooltip(ctx, "Toggle Loop", {}, false, false);
  qui::toggle_button(ctx, "##toggle_skip_frames", &state->skip_frames, "timeline_skip_frames",
                     "timeline_skip_frames_active", {O::No_Round_Corners, O::Hand_Cursor});
  qui::tooltip(ctx, "Frames will be skipped if they can't be loaded fast enough to maintain realtime playback", {},
               false, false);
  qui::pop_clip_rect(ctx);

  // With no frames the field stays at 0: the largest frame is never below
  // the smallest.
  const int64_t last = std::max<int64_t>(n - 1, 0);
  double frame = double(state->current_frame);
  qui::drag_number_format(ctx, "#current_frame", &frame, "f", 0, double(last), "%.0f", {});
  // The field edits a double copy, and just a changed value is written back, cut to a whole frame
  // within 0 and last.
  if (frame != double(state->current_frame)) state->current_frame = std::clamp<int64_t>(int64_t(frame), 0, last);

  export_time_ruler(ctx, state, n);

  qui::drag_number_format(ctx, "#fps", &state->fps, "fps", 1, 999, "%.0f", {});
}

}  // namespace

// ---------------------------------------------------------------- values

int64_t export_ruler_label_step(double s) {
  // The tests run from the tightest spacing up, so the first match wins. At the lower end of each
  // bracket from 0.1 up, labels are 20 to 40 unscaled pixels apart: 0.4 with step 100 gives 40, 2
  // with step 10 gives 20.
  if (s < 0.1) return 500;
  if (s < 0.4) return 250;
  if (s < 0.7) return 100;
  if (s < 1) return 40;
  if (s < 2) return 20;
  return 10;
}

int64_t export_ruler_frame_at(int32_t x, int32_t left, int32_t width, int64_t frame_count) {
  // Also keeps the division below away from zero.
  if (width < 1) return -1;
  const int64_t last = std::max<int64_t>(frame_count - 1, 0);
  // 64-bit products: a long sequence times a wide ruler passes 2^31.
  const int64_t offset = int64_t(x) - int64_t(left);
  // The product is held in 128 bits, since a 64-bit frame count times a pixel offset can exceed
  // 64. With 48 frames over 1000 pixels, offset 250 gives frame 12. Offset 1000 gives 48, which
  // the clamp brings to 47, and offsets left of the ruler end at 0.
  const __int128 product = __int128(offset) * __int128(std::max<int64_t>(frame_count, 0));
  const __int128 frame = product / width;
  return int64_t(std::clamp<__int128>(frame, 0, last));
}

bool export_playback_clock(Export_Preview_State* state, int64_t frame_count, double now, bool export_running) {
  bool playing = false;
  if (!export_running && state->playing) {
    // A last_time of 0 means no earlier pass, so nothing has elapsed yet.
    const double elapsed = state->last_time > 0 ? now - state->last_time : 0;
    // time_left is what remains of the shown frame's display time; below zero the next frame is
    // due.
    state->time_left -= elapsed;
    if (state->time_left < 0) {
      for (;;) {
        if (++state->current_frame >= frame_count) {
          // Past the end the clock returns to the first frame whether or not it loops; without
          // looping playback is switched off as well.
          state->current_frame = 0;
          if (!state->loop) state->playing = false;
        }
        if (!state->skip_frames) {
          // Without skipping, one pass advances one frame at most and time that cannot be made up
          // is dropped. At 10 fps and 0.25 s late, this leaves 0 and one frame is shown; with
          // skipping, the loop adds 0.1 three times, advances three frames and leaves 0.05.
          state->time_left = std::max(0.0, 1 / state->fps + state->time_left);
          break;
        }
        state->time_left += 1 / state->fps;
        // Also ends on a rate that gives no number.
        if (!(state->time_left < 0)) break;
      }
    }
    playing = true;
  }
  // Recorded while paused or exporting too, so that resuming does not count the pause as elapsed
  // time.
  state->last_time = now;
  return playing;
}

nodes::Node_Render* export_panel_render_node(const graph::Graph_Context* graph) {
  if (graph == nullptr) return nullptr;
  for (graph::Node* n : graph->nodes)
    if (n->id == graph->active_node_id) {
      if (is_render(n)) return static_cast<Node_Render*>(n);
      // An active node of another type ends the search, and the fallback below decides.
      break;
    }
  const std::vector<Node_Render*> renders = graph::get_nodes_of_type<Node_Render>(graph);
  // With several Render nodes the choice is left to the user, through render_node_chooser.
  return renders.size() == 1 ? renders.front() : nullptr;
}

std::vector<std::string> export_missing_steps(Node_Render* node) {
  std::vector<std::string> steps;
  if (node->directory.empty()) steps.emplace_back("Set a directory on the Render node");
  const std::string path = get_export_filename(node, 0, node->export_preview_idx);
  std::error_code ec;
  // A file already on disk can be shown whatever the node's links are now, so the remaining checks
  // are passed over. The error_code overload reports a failed lookup as false instead of throwing.
  if (!path.empty() && std::filesystem::exists(path, ec)) return steps;
  if (node->rows.empty()) {
    steps.emplace_back("Add capture type on Render node");
    return steps;
  }
  const int64_t i = std::clamp<int64_t>(node->export_preview_idx, 0, int64_t(node->rows.size()) - 1);
  const nodes::Node_Render_Destination& dst = node->rows[size_t(i)]->dst;
  // One linked channel is enough for the row to count as connected.
  const bool linked = std::any_of(dst.channels.begin(), dst.channels.end(),
                                  [](const nodes::Node_Render_Channel& c) { return !c.links.empty(); });
  if (!linked)
    steps.push_back(fmt::format("Link source outputs to {} inputs on Render node's capture types", dst.name));
  else
    steps.emplace_back("Click the Export Now button on the Render node");
  return steps;
}

// ---------------------------------------------------------------- panels

void export_attention_row(qui::Context* ctx, std::string_view heading, std::span<const std::string> items) {
  qui::push_color(ctx, qui::Color_Id::Text, ctx->style.color(qui::Color_Id::Text_Dim));
  qui::text_block(ctx, heading, qui::Font_Id::Font);
  qui::pop_color(ctx);
  const Unit widths[] = {Unit(16), Unit(0)};
  qui::layout_row(ctx, widths, {}, true);
  for (const std::string& item : items) {
    qui::draw_widget_icon(ctx, uint64_t(-1), qui::layout_next(ctx), "attention_color", {});
    Rect text = qui::layout_next(ctx);
    // The cell is taken, lowered and queued again, so that text_block draws in the moved
    // rectangle.
    text.y += qui::resolve_unit(ctx, Unit(2));
    qui::layout_queue_rect(ctx, text);
    qui::text_block(ctx, item, qui::Font_Id::Font);
  }
}

void ui_export(qui::Context* ctx, qui::Rect strip, Export_Preview_State* state) {
  qui::push_id_raw(ctx, "#export_preview");
  Project* project = current_project;
  graph::Graph_Context* graph = project != nullptr ? project->graph : nullptr;
  Node_Render* node = export_panel_render_node(graph);

  if (node == nullptr) {
    begin_empty_box(ctx);
    std::vector<graph::Node*> renders;
    if (graph != nullptr) renders = graph::get_nodes_of_type(graph, graph::type_of<Node_Render>());
    if (renders.empty()) {
      const std::string item[] = {"Create a \"Render\" node and attach a Camera and Scene"};
      export_attention_row(ctx, "To enable the export preview please do the following on the node graph:", item);
    } else {
      render_node_chooser(ctx, graph, renders);
    }
    qui::pop_layout(ctx);
    qui::pop_id(ctx);
    return;
  }

  // Drawn before the missing steps are checked, so another output row can be chosen even when the
  // current one has no file. row_selector also brings the node's row index into range before
  // export_missing_steps uses it.
  menu_bar(ctx, strip, state, node);

  const std::vector<std::string> missing = export_missing_steps(node);
  if (!missing.empty()) {
    begin_empty_box(ctx);
    export_attention_row(ctx, "To enable the export preview please do the following actions:", missing);
    qui::pop_layout(ctx);
    qui::pop_id(ctx);
    return;
  }

  const int64_t n = export_preview_frame_count(*node);
  // The clock runs ahead of the player, so the player draws the frame just reached. The flag is
  // raised here and not lowered.
  if (export_playback_clock(state, n, ctx->current_time, export_state.running)) export_preview_playing = true;

  qui::push_color(ctx, qui::Color_Id::Divider, qui::Color{0, 0, 0, 0});
  qui::draggable(ctx, "#main_line_timeline_split", true, nullptr, true, 50);
  qui::pop_color(ctx);
  // Takes the upper cell of the split; the lower one goes to the transport bar, so this call must
  // come first.
  export_panel_player(ctx, state, node);

  Rect lower = qui::layout_next(ctx);
  const qui::Style& st = ctx->style;
  // The style's sizes taken as unscaled pixel counts.
  const int32_t px = qui::resolve_unit(ctx, Unit(st.sizes[size_t(qui::Size_Id::Content_Padding_X)]));
  const int32_t py = qui::resolve_unit(ctx, Unit(st.sizes[size_t(qui::Size_Id::Padding_Y)]));
  lower = {lower.x + px, lower.y + py, lower.w - 2 * px, lower.h - 2 * py};
  qui::push_layout(ctx, lower, {0, 0});
  transport_bar(ctx, state, n);
  qui::pop_layout(ctx);
  qui::pop_id(ctx);
}

}  // namespace flamelux2
