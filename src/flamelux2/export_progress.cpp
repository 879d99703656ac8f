/*
 * Draws the modal window shown while an export runs and the corner window that follows a command
 * started after it, and works out the percentage and time estimate they and text output use. The
 * progress window is rebuilt on each call from the export state: it updates the paused time first,
 * since the estimate may subtract it, then lays out the buttons, and draws the picture last, once
 * it is known whether Cancel was pressed. Pausing flips the project's playing flag, and cancelling
 * goes through a hook. Between frames the code keeps only a pause clock and the rectangles of the
 * last drawn window.
 */
#include "flamelux2/export_progress.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/ui_nodes.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/plots.h"
#include "qui/renderer/renderer.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

using namespace qui;
using O = Widget_Opt;

// Filled by draw_export_progress and left with the previous values whenever that returns early.
Export_Progress_Rects export_progress_rects;

namespace {

// Ends the titles of both windows, so this part stays constant while the percentage ahead of it
// changes.
inline constexpr std::string_view WINDOW_ID = "###Exporting...";

// The icon of the node's variant wins; without one, the icon registered for its type is used. For
// an unregistered type the name stays empty and is formatted as such.
std::string node_icon(graph::Node* node) {
  std::string_view base = get_node_variant_icon_name(&ui_node_registry, node);
  if (base.empty()) {
    const auto it = ui_node_registry.node_entries.find(node->info->type);
    if (it != ui_node_registry.node_entries.end()) base = it->second.icon;
  }
  return graph::format_node_icon_name(base, false);
}

std::string_view node_label(const graph::Node* node) {
  return node->label.empty() ? std::string_view(node->info->label) : std::string_view(node->label);
}

// One picture of the capture, fitted into the cell, centred.
void draw_preview(Context* ctx, Rect cell, const graph::Node* node,
                  const flamelux_simulator::Texture_Swap_Chain& chain) {
  push_clip_rect(ctx, cell, true, {});
  draw_rect(ctx, cell, {0, 0, 0, 255});
  const auto [sw, sh] = export_sprite_size(node);
  // A size of 0 would divide by zero below, so such a node leaves just the black cell. The smaller
  // of the two ratios keeps the whole picture visible: 1920 × 1080 in a 360 × 360 cell gives
  // min(0.1875, 0.333), so 360 × 203, placed 78 below the cell's top.
  if (sw > 0 && sh > 0) {
    const double scale = std::min(double(cell.w) / sw, double(cell.h) / sh);
    const int32_t w = int32_t(std::lround(sw * scale)), h = int32_t(std::lround(sh * scale));
    const Rect fitted{cell.x + (cell.w - w) / 2, cell.y + (cell.h - h) / 2, w, h};
    qui_renderer::Renderer* R = &ctx->renderer;
    const qui_renderer::Texture_Id id = R->backend->texture_link(R->ctx, uintptr_t(chain.current_handle)).id;
    // The capture's texture holds its bottom row first, as GL renders it:
    // drawn with v running up, the picture stands as the written file does.
    draw_texture(ctx, fitted, id, {255, 255, 255, 255}, {0, 1}, {1, 0});
  }
  pop_clip_rect(ctx);
}

void draw_export_list(Context* ctx, const Export_State& state) {
  const Unit widths[] = {Unit(360)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  layout_row(ctx, widths, heights, true);
  // Null entries count here, though the loop below skips them.
  const size_t total = state.image_nodes.size() + state.vdb_nodes.size() + state.particle_nodes.size();
  if (total > 1) loading_dots(ctx, "Multiple nodes are currently exporting");
  for (const auto* list : {&state.image_nodes, &state.vdb_nodes, &state.particle_nodes})
    for (graph::Node* node : *list)
      if (node != nullptr) label(ctx, node_label(node), node_icon(node));
}

// The time an export has spent paused, kept while its window is drawn, so
// that the estimate counts only the time it ran.
struct Pause_Clock {
  double export_start = -1;  // the export it measures (its start time)
  double total = 0;          // seconds of the pauses that ended
  double since = -1;         // start of the pause going on; -1: none
};
Pause_Clock pause_clock;

// Expects one call per drawn frame, as pauses are noticed only by comparing `paused` with the
// previous call. Paused at 10, a call at 12 returns 2; resumed at 13, the 3 seconds move into
// `total` and `since` goes back to -1, ready for the next pause.
double paused_seconds(const Export_State& state, bool paused, double now) {
  Pause_Clock& c = pause_clock;
  // Another export, or a clock that went back (another UI context): start over.
  if (c.export_start != state.start_time || now < c.since) c = {state.start_time, 0, -1};
  if (paused && c.since < 0) c.since = now;
  if (!paused && c.since >= 0) {
    c.total += now - c.since;
    c.since = -1;
  }
  return c.total + (c.since >= 0 ? now - c.since : 0);
}

}  // namespace

// Rounded down, so 199 of 200 frames reads 99% and not 100%. A total of 0 reads 0% instead of
// dividing by it.
std::string export_progress_label(const Export_State& state) {
  int64_t percent = 0;
  if (state.frames_total > 0)
    percent = int64_t(std::floor(double(state.frames_written) / double(state.frames_total) * 100.0));
  return fmt::format("Exporting... {}%{}", percent, WINDOW_ID);
}

// Frames left times the pace so far, cut to whole seconds; nothing until a frame is written, as
// there is no pace yet. With 4 of 10 frames written, the first at 5 s and the last at 11 s, the
// pace is (11 - 5) / 3 = 2 s, which leaves 12 s.
std::optional<int64_t> export_seconds_remaining(const Export_State& state) {
  if (state.frames_written <= 0) return std::nullopt;
  const double left = double(std::max<int64_t>(state.frames_total - state.frames_written, 0));
  // Three sources in order of preference: the span between first and last frame, the last frame's
  // time averaged over all frames, and elapsed time less pauses. Negative frame times count as not
  // recorded. Just the last source depends on `paused` being current.
  double per_frame = 0;
  if (state.frames_written >= 2 && state.last_frame_ran > state.first_frame_ran && state.first_frame_ran >= 0)
    // The first frame carries the start's one-time work: the frames after
    // it tell the pace.
    per_frame = (state.last_frame_ran - state.first_frame_ran) / double(state.frames_written - 1);
  else if (state.last_frame_ran >= 0)
    per_frame = state.last_frame_ran / double(state.frames_written);
  else
    per_frame = std::max(state.elapsed - state.paused, 0.0) / double(state.frames_written);
  return int64_t(std::max(left * per_frame, 0.0));
}

// Empty while there is no estimate, which makes the window leave the row out. An estimate of 0
// seconds is still shown, unlike in export_progress_line.
std::string export_remaining_text(const Export_State& state) {
  const std::optional<int64_t> seconds = export_seconds_remaining(state);
  if (!seconds) return {};
  return fmt::format("Estimated Time Remaining: {}", time_remaining_to_string(*seconds, 2));
}

// `frame` is printed as passed in; the estimate goes by the state's own count of written frames.
std::string export_progress_line(const Export_State& state, int64_t frame) {
  const std::optional<int64_t> seconds = export_seconds_remaining(state);
  std::string line = fmt::format("Exported frame {} of {}", frame, state.frames_total);
  if (seconds && *seconds > 0) line += fmt::format(", about {} left", time_remaining_to_string(*seconds, 2));
  return line;
}

// Null and nodes of other types give {0, 0}, which draw_preview takes as nothing to draw.
std::array<int32_t, 2> export_sprite_size(const graph::Node* node) {
  if (node == nullptr || node->info->type != graph::type_of<nodes::Node_Render>()) return {0, 0};
  const auto* render = static_cast<const nodes::Node_Render*>(node);
  const nodes::Node_Export2_Image_Sizes& s = render->sizes;
  if (render->export_mode == nodes::Export_Image_Mode::Sequence)
    return {int32_t(std::lround(s.sprite_size.w.value)), int32_t(std::lround(s.sprite_size.h.value))};
  // At least 1, so that an unset grid does not divide by zero. A 2048 × 1024 flipbook of 8 columns
  // and 4 rows gives 256 × 256.
  const double cols = std::max(s.flipbook_col_row[0].value, 1.0);
  const double rows = std::max(s.flipbook_col_row[1].value, 1.0);
  return {int32_t(std::lround(s.flipbook_size.w.value / cols)), int32_t(std::lround(s.flipbook_size.h.value / rows))};
}

void draw_export_progress(Context* ctx, Export_State* state, Project* project) {
  if (!state->running) return;
  const std::string label = export_progress_label(*state);
  // Returning here is balanced because no size, font or colour has been pushed yet. The pause
  // clock is not advanced on this path either.
  if (!begin_window(ctx, label, {}, {O::Size_To_Content, O::No_Close, O::No_Move, O::Modal})) return;
  Style& st = ctx->style;
  push_size(ctx, Size_Id::Spacing_X, Unit(16));
  push_size(ctx, Size_Id::Spacing_Y, Unit(16));

  // The frame being written, when a single Render node exports and its
  // preview holds a texture.
  const graph::Node* preview = nullptr;
  if (state->image_nodes.size() == 1 && state->vdb_nodes.empty() && state->particle_nodes.empty() &&
      state->preview_chain != nullptr && state->preview_chain->current_handle != 0)
    preview = state->image_nodes[0];
  Rect preview_cell{};
  if (preview != nullptr) {
    const Unit side[] = {Unit(360)};
    layout_row(ctx, side, side, true);
    // Only reserves the space: the picture is drawn after the buttons, when Cancel is known.
    preview_cell = layout_next(ctx);
  } else {
    draw_export_list(ctx, *state);
  }

  // Without a project the export counts as running, so no pause time builds up.
  const bool paused = project != nullptr && !project->playing;
  // Must come before the remaining text, whose estimate may read `paused`.
  state->paused = paused_seconds(*state, paused, ctx->current_time);
  const std::string remaining = export_remaining_text(*state);
  if (!remaining.empty()) {
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(Size_Id::Height)};
    layout_row(ctx, widths, heights, true);
    draw_text_clipped(ctx, layout_next(ctx), remaining, st.color(Color_Id::Text_Dim), Font_Id::Font, {});
  }

  const Unit widths[] = {Unit(0), Unit(110), Unit(110)};
  const Unit heights[] = {Unit(32)};
  layout_row(ctx, widths, heights, true);
  // Leaves the first cell empty, so the buttons land in the two cells of width 110.
  layout_next(ctx);
  push_font(ctx, Font_Id::Font, st.font(Font_Id::Font2_Bold));
  const Widget_Opts opts{O::Text_Align_Center, O::Hand_Cursor};
  push_color(ctx, Color_Id::Widget, Color{0, 0, 0, 0});
  const Rect cancel_cell = layout_next(ctx);
  // Hands the cell taken above back to the button, so that its rectangle is known here for the
  // outline and the stored rectangle.
  layout_queue_rect(ctx, cancel_cell);
  const bool cancel = button(ctx, "Cancel", {}, opts).has(Widget_Result_Flag::Submit);
  export_progress_rects.cancel = cancel_cell;
  pop_color(ctx);
  draw_rounded_rect(ctx, cancel_cell, st.color(Color_Id::Dimmer), {});
  // Read before the button so that the caption matches the state a press will flip. Without a
  // project it says "Resume" and a press changes nothing.
  const bool playing = project != nullptr && project->playing;
  if (button(ctx, playing ? "Pause" : "Resume", {}, opts).has(Widget_Result_Flag::Submit) && project != nullptr)
    project->playing = !project->playing;
  export_progress_rects.pause = ctx->last_rect;
  pop_font(ctx);
  // Acted on only after both buttons are laid out and the font is popped. The picture is skipped
  // in that frame, so neither the preview node nor its chain is read once the cancel hook has run.
  if (cancel) {
    cmdline_export_hooks.export_cancel(state);
    perform_shortcut(ctx, "force-play");
  } else if (preview != nullptr) {
    draw_preview(ctx, preview_cell, preview, *state->preview_chain);
  }

  pop_size(ctx);
  pop_size(ctx);
  // Taken before end_window, while this window is still on top of the stack.
  Window* window = ctx->window_stack.back();
  end_window(ctx);
  // Centred in the application window every frame, whatever its size now.
  window->rect.x = (ctx->io.window_size[0] - window->rect.w) / 2;
  window->rect.y = (ctx->io.window_size[1] - window->rect.h) / 2;
  export_progress_rects.window = window->rect;
}

namespace {

// One line of dimmed text, clipped to the window's width.
void dim_line(Context* ctx, std::string_view text) {
  const Unit widths[] = {Unit(360)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  layout_row(ctx, widths, heights, true);
  draw_text_clipped(ctx, layout_next(ctx), text, ctx->style.color(Color_Id::Text_Dim), Font_Id::Font, {});
}

}  // namespace

// Changes nothing in the report: the caller has to carry out the returned action. None covers both
// an undrawn window and a frame without a press.
Post_Export_Window_Action draw_post_export_window(Context* ctx, const Post_Export_Report& report, bool quitting) {
  const std::string title = fmt::format("{}{}", POST_EXPORT_WINDOW_TITLE, WINDOW_ID);
  if (!begin_window(ctx, title, {}, {O::Size_To_Content, O::No_Close, O::No_Move}))
    return Post_Export_Window_Action::None;
  Style& st = ctx->style;
  push_size(ctx, Size_Id::Spacing_X, Unit(16));
  push_size(ctx, Size_Id::Spacing_Y, Unit(16));
  const Unit widths[] = {Unit(360)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  layout_row(ctx, widths, heights, true);
  if (report.running) {
    loading_dots(ctx, POST_EXPORT_RUNNING);
  } else {
    // Once the command no longer runs, the failure text takes the place of the moving dots.
    push_font(ctx, Font_Id::Font, st.font(Font_Id::Font_Bold));
    label(ctx, report.failure);
    pop_font(ctx);
  }
  dim_line(ctx, report.command);
  for (const std::string& line : report.last_lines) dim_line(ctx, line);
  // Shown only while the command still runs, as that is what quitting waits for.
  if (quitting && report.running) dim_line(ctx, POST_EXPORT_QUITS_AFTER);

  const Unit row[] = {Unit(0), Unit(110)};
  const Unit row_heights[] = {Unit(32)};
  layout_row(ctx, row, row_heights, true);
  layout_next(ctx);
  push_font(ctx, Font_Id::Font, st.font(Font_Id::Font2_Bold));
  const Widget_Opts opts{O::Text_Align_Center, O::Hand_Cursor};
  // One button serves both states; the return below tests the same `running` value, so the action
  // matches the caption that was pressed.
  const bool pressed = button(ctx, report.running ? "Stop" : "Okay", {}, opts).has(Widget_Result_Flag::Submit);
  pop_font(ctx);
  pop_size(ctx);
  pop_size(ctx);
  Window* window = ctx->window_stack.back();
  end_window(ctx);
  // In the application window's lower right corner, out of the way of the
  // work that goes on meanwhile.
  window->rect.x = ctx->io.window_size[0] - window->rect.w - 16;
  window->rect.y = ctx->io.window_size[1] - window->rect.h - 16;
  if (!pressed) return Post_Export_Window_Action::None;
  return report.running ? Post_Export_Window_Action::Stop : Post_Export_Window_Action::Dismiss;
}

}  // namespace flamelux2
