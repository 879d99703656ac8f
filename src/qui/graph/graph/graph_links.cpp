// Links: drawing, hover testing, dragging new links out of pins, pressing,
// removing and tearing off existing links.
#include <algorithm>
#include <cmath>

#include "qui/draw.h"
#include "qui/graph/graph/graph_internal.h"
#include "qui/renderer/draw_list.h"

namespace qui_graph_graph::detail {

using namespace qui;
namespace qr = qui_renderer;

namespace {

// Drawing and hit testing share this count through sample_curve, so the mouse is tested against
// the same line pieces that are drawn.
constexpr int SEGMENTS = 32;

// A link leaves an output at the middle of its right edge and enters an input at the middle of its
// left edge. For a pin rectangle {10, 20, 100, 24} that is (110, 32) and (10, 32).
Vec2i output_end(Rect r) { return {r.x + r.w, r.y + r.h / 2}; }
Vec2i input_end(Rect r) { return {r.x, r.y + r.h / 2}; }

// The curve's sample points, the start included.
std::array<qr::Vec2, SEGMENTS + 1> sample_curve(const Context* ctx, Vec2i p0, Vec2i p1) {
  // The two control points depend on both ends, so the curve must be sampled again whenever either
  // pin moves; nothing is cached here.
  const auto [c0, c1] = bezier_link_control_points(ctx, p0, p1);
  const qr::Vec2 a{float(p0[0]), float(p0[1])}, b{float(c0[0]), float(c0[1])}, c{float(c1[0]), float(c1[1])},
      d{float(p1[0]), float(p1[1])};
  std::array<qr::Vec2, SEGMENTS + 1> pts;
  pts[0] = a;
  for (int i = 1; i <= SEGMENTS; i++) {
    const float t = float(i) / float(SEGMENTS), u = 1 - t;
    // Cubic Bezier weights, which sum to 1. At t = 0.5 they are 1/8, 3/8, 3/8 and 1/8; at t = 1
    // only w3 is left, so the last sample lands on p1.
    const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    pts[size_t(i)] = {w0 * a.x + w1 * b.x + w2 * c.x + w3 * d.x, w0 * a.y + w1 * b.y + w2 * c.y + w3 * d.y};
  }
  return pts;
}

// Links are whole pixels thick at any zoom: 1 at zoom 1, 2 at zoom 2.
void draw_link(Context* ctx, const Graph_State* state, Vec2i p0, Vec2i p1, Color color) {
  if (color.a == 0) return;
  if (color.a < 255) {
    // Drawn opaque, darkened as over black, so overlapping segments show no seams.
    auto darken = [&](uint8_t c) { return uint8_t(std::clamp(std::round(c * color.a / 255.0), 0.0, 255.0)); };
    // With alpha 128 a channel of 200 becomes round(200 * 128 / 255) = 100, and the alpha itself
    // is then raised to 255.
    color = {darken(color.r), darken(color.g), darken(color.b), 255};
  }
  // Zooms in between round up, so 1.25 draws 2 pixels; anything below 1 is held at 1, so links do
  // not vanish when zoomed far out.
  const float thickness = float(std::max(1.0, std::ceil(state->zoom_px)));
  const auto pts = sample_curve(ctx, p0, p1);
  open_window_command(ctx);
  for (int i = 0; i < SEGMENTS; i++) qr::add_line_aa(&ctx->renderer, color, pts[size_t(i)], pts[size_t(i) + 1], thickness);
}

// Distance in whole pixels from the mouse to the nearest point of the sampled curve, found by
// projecting the mouse onto each segment.
int32_t link_distance(const Context* ctx, Vec2i p0, Vec2i p1, Vec2i mouse) {
  const auto pts = sample_curve(ctx, p0, p1);
  const float mx = float(mouse[0]), my = float(mouse[1]);
  float best_d2 = -1;
  qr::Vec2 best{};
  for (int i = 1; i <= SEGMENTS; i++) {
    const qr::Vec2 a = pts[size_t(i) - 1], b = pts[size_t(i)];
    const float ex = b.x - a.x, ey = b.y - a.y;
    const float dot = (mx - a.x) * ex + (my - a.y) * ey;
    const float len2 = ex * ex + ey * ey;
    // dot / len2 is how far along the segment the projection falls. From (0, 0) to (10, 0) with
    // the mouse at (4, 3), dot is 40 and len2 is 100, so q is (4, 0) and d2 is 9. A segment of
    // zero length gives dot 0 and reaches the last branch, where the len2 test prevents a division
    // by zero.
    qr::Vec2 q;
    if (dot < 0)
      q = a;
    else if (dot > len2)
      q = b;
    else
      q = len2 > 0 ? qr::Vec2{a.x + ex * dot / len2, a.y + ey * dot / len2} : a;
    const float d2 = (mx - q.x) * (mx - q.x) + (my - q.y) * (my - q.y);
    if (best_d2 < 0 || d2 < best_d2) best_d2 = d2, best = q;
  }
  // The nearest point is cut to whole pixels first, and the root is cut as well, so 5.8 comes back
  // as 5. The 64-bit differences keep the squares from overflowing.
  const int64_t dx = int64_t(mouse[0]) - int64_t(best.x), dy = int64_t(mouse[1]) - int64_t(best.y);
  return int32_t(std::sqrt(double(dx * dx + dy * dy)));
}

// The message of a link drag, shown by the tooltip slot after the nodes.
// It shows at once, so it needs no hover of its own.
void link_message(Context* ctx, Graph_State* state, Rect anchor, std::string_view text) {
  // The whole record is reset, which also drops a draw procedure left by a node; show_tooltip
  // would otherwise prefer it to this text.
  state->tooltip = {};
  state->tooltip.id = ctx->last_id;
  state->tooltip.rect = anchor;
  state->tooltip.text.assign(text);
  state->tooltip.icon = "attention_small";
  state->tooltip.immediate = true;
}

constexpr std::string_view REPLACED = "The existing connection will be replaced";

// Handles a drag from either side, the input side first. pending_link names the dragged pin, plus
// the hovered pin when the two can be linked; links_pass reads it on its next run to mark the
// links that would be replaced.
void drag_new_link(Context* ctx, Graph_State* state) {
  const Io& io = ctx->io;
  const Style& st = ctx->style;
  const graph::Registry* registry = state->graph->registry;
  const bool left_release = io.mouse_released == Mouse_Buttons{Mouse_Button::Left};
  // Doubles as the mark for "no output hovered": start still equals it further down unless a pin's
  // rectangle was taken.
  const Rect free{io.mouse_pos[0], io.mouse_pos[1], 1, 1};
  if (graph::Input_Pin* in = state->link_drag_input) {
    state->pending_link = {nullptr, in};
    Rect start = free;
    Color color = st.colors[size_t(Color_Id::Accent)];
    std::string message;
    Rect anchor = cached_rect(state, in);
    if (graph::Output_Pin* out = state->hovered_output_pin) {
      start = cached_rect(state, out);
      anchor = start;
      const graph::Link_Check check = graph::can_link_pins(registry, out, in, true);
      if (check.ok) {
        state->pending_link = {out, in};
        color = st.colors[size_t(Color_Id::Success)];
        if (left_release) graph::link_pin(registry, out, in);
      } else {
        color = st.colors[size_t(Color_Id::Error)];
        message = check.reason;
      }
    }
    // A refusal from the check takes precedence over this notice. The notice does not wait for a
    // hovered output: dragging from a connected singleton input is enough to show it.
    if (message.empty() && in->info->singleton && !in->inputs.empty()) {
      message = REPLACED;
      anchor = cached_rect(state, in);
    }
    if (!message.empty()) link_message(ctx, state, anchor, message);
    const Vec2i p0 = start == free ? Vec2i{free.x + 1, free.y} : output_end(start);
    draw_link(ctx, state, p0, input_end(cached_rect(state, in)), color);
  } else if (graph::Output_Pin* out = state->link_drag_output) {
    state->pending_link = {out, nullptr};
    Vec2i end{free.x, free.y};
    Color color = st.colors[size_t(Color_Id::Accent)];
    if (graph::Input_Pin* in = state->hovered_input_pin) {
      const Rect ir = cached_rect(state, in);
      end = input_end(ir);
      const graph::Link_Check check = graph::can_link_pins(registry, out, in, true);
      if (check.ok) {
        state->pending_link = {out, in};
        color = st.colors[size_t(Color_Id::Success)];
        if (in->info->singleton && !in->inputs.empty()) link_message(ctx, state, ir, REPLACED);
        if (left_release) graph::link_pin(registry, out, in);
      } else {
        color = st.colors[size_t(Color_Id::Error)];
        link_message(ctx, state, ir, check.reason);
      }
    }
    draw_link(ctx, state, output_end(cached_rect(state, out)), end, color);
  }
}

}  // namespace

void links_pass(Context* ctx, Graph_State* state, Frame* frame) {
  const Io& io = ctx->io;
  const Style& st = ctx->style;
  const Rect clip = ctx->clip_stack.empty() ? Rect{} : ctx->clip_stack.back();
  // Links are tested when no widget has the hover and no button is held. The frame of a press
  // still counts, because after_nodes_links needs a candidate to act on that press.
  const bool hover_test =
      is_mouse_over(ctx, clip) && ctx->hover_id == 0 && (io.mouse_down.empty() || !io.mouse_pressed.empty());
  int32_t best = 1000000;
  for (graph::Node* node : frame->z_sorted)
    for (graph::Output_Pin* out : node->outputs)
      for (graph::Input_Pin* in : out->outputs) {
        Color color = st.colors[size_t(Color_Id::Text_Dim)];
        // A singleton pin holds one link, so its present links turn to the error colour while the
        // pending link would take their place. The hover colour below overrides this.
        if ((state->pending_link.output == out && out->info->singleton) ||
            (state->pending_link.input == in && in->info->singleton))
          color = st.colors[size_t(Color_Id::Error)];
        if (state->hovered_link.output == out && state->hovered_link.input == in)
          color = st.colors[size_t(Color_Id::Text)];
        const Vec2i p0 = output_end(cached_rect(state, out)), p1 = input_end(cached_rect(state, in));
        draw_link(ctx, state, p0, p1, color);
        if (!hover_test) continue;
        const int32_t d = link_distance(ctx, p0, p1, io.mouse_pos);
        // The nearest link under 6 pixels wins. On equal distances the one tested first stays,
        // since a later link has to be strictly closer.
        if (d < 6 && d < best) {
          best = d;
          frame->link_candidate = {out, in, d};
          frame->have_link_candidate = true;
        }
      }
  // Cleared after the loop has read the previous value and before drag_new_link sets the new one;
  // clearing it earlier would lose the replacement colouring.
  state->pending_link = {};
  drag_new_link(ctx, state);
}

// The order matters: a drop is recorded before the drag pins are cleared, and a press is handled
// before the test that tears a link off.
void after_nodes_links(Context* ctx, Graph_State* state, Frame* frame) {
  const Io& io = ctx->io;
  const Mouse_Buttons left{Mouse_Button::Left};
  if (io.mouse_released == left && ctx->hover_id == 0) {
    if (state->link_drag_input) {
      state->dropped_input_pin = state->link_drag_input;
      frame->input_menu_opened = true;
      open_dropped_link_menu(ctx, true);
    }
    if (state->link_drag_output) {
      state->dropped_output_pin = state->link_drag_output;
      open_dropped_link_menu(ctx, false);
    }
  }
  // Any change from left alone ends the drag, so pressing a second button cancels it as well.
  if (io.mouse_down != left) state->link_drag_output = nullptr, state->link_drag_input = nullptr;
  // active_id must be 0, so a press that a widget has taken does not also grab the link beneath
  // it.
  if (ctx->active_id == 0 && frame->have_link_candidate && io.mouse_pressed == left) {
    const Link_Hit hit = frame->link_candidate;
    if (io.click_count == 2) {
      graph::unlink_pin(hit.output, hit.input);
      // The link is gone, so it must not become hovered_link at the end of this function.
      frame->have_link_candidate = false;
      if (state->pressed_link.output == hit.output && state->pressed_link.input == hit.input) state->pressed_link = {};
    } else {
      state->pressed_link = hit;
      // The press now belongs to the link, so a selection box begun by it is called off.
      state->selection.box_active = false;
    }
  }
  if (io.mouse_down != left || !io.mouse_released.empty()) state->pressed_link = {};
  if (state->pressed_link.output != nullptr) {
    const int32_t tear = resolve_unit(ctx, Unit(6));
    const int32_t dx = io.mouse_pos[0] - io.mouse_pressed_pos[0], dy = io.mouse_pos[1] - io.mouse_pressed_pos[1];
    // Either axis is enough and the limit itself does not count: if the unit resolves to 6 pixels,
    // a travel of 6 keeps the link and 7 tears it off.
    if (std::abs(dx) > tear || std::abs(dy) > tear) {
      graph::unlink_pin(state->pressed_link.output, state->pressed_link.input);
      // The output end stays attached and becomes the source of a new link drag, so the user goes
      // on with the loose end in the same gesture.
      state->link_drag_output = state->pressed_link.output;
      state->pressed_link = {};
    }
  }
  state->hovered_link = frame->have_link_candidate ? frame->link_candidate : Link_Hit{};
}

// Keeps a line from each dropped pin to the release point. The line disappears when the matching
// menu closes, since input_menu and output_menu then clear the pin.
void dropped_link_lines(Context* ctx, Graph_State* state) {
  const Color dim = ctx->style.color(Color_Id::Text_Dim);
  const Vec2i p = state->release_pos;
  if (graph::Input_Pin* in = state->dropped_input_pin)
    draw_link(ctx, state, {p[0] + 1, p[1]}, input_end(cached_rect(state, in)), dim);
  if (graph::Output_Pin* out = state->dropped_output_pin)
    draw_link(ctx, state, output_end(cached_rect(state, out)), p, dim);
}

}  // namespace qui_graph_graph::detail
