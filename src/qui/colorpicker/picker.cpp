/*
 * Edits a colour in a floating window that is rebuilt each frame. A swatch button pushes its own
 * id, opens the window of that scope on a click and then calls color_picker_window_alpha, which
 * returns early while the window is closed. An open window copies the caller's colour into a
 * working colour; the title buttons, wheel, hexadecimal field, slider rows and colour lists change
 * that copy in turn, and it is written back at the end. Drag flags, slider mode, opening colour
 * and window rectangle sit in one state object per UI context, so pickers in different scopes
 * share them.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <numbers>

#include "qui/colorpicker/colorpicker.h"
#include "qui/colorpicker/primitives.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/session/session.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_colorpicker {

using namespace qui;
namespace qr = qui_renderer;
using color_gradient::hsv_to_rgb;
using color_gradient::rgb_to_hsv;

// A null pointer here is allowed: the picker tests it before sampling and then leaves the colour
// alone.
Eyedropper_Sampler eyedropper_sampler = sample_screen;

namespace {

// The name is looked up within the current id scope, so opening and drawing must run under the
// same pushed ids to reach the same window.
constexpr std::string_view WINDOW = "Color Picker";
constexpr qr::Checkerboard_Colors CHECKER{{204, 204, 204, 255}, {128, 128, 128, 255}};
constexpr double TWO_PI = 2 * std::numbers::pi;
constexpr uint64_t FNV_PRIME = 0x100000001b3ull;

struct V2 {
  double x = 0, y = 0;
};
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator*(V2 a, double s) { return {a.x * s, a.y * s}; }
double dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
double cross(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }

// Runs the destructor without freeing the memory, because color_picker_state builds the object by
// placement new in storage that the context hands out.
void finalize_state(Context*, void* data) { static_cast<Color_Picker_State*>(data)->~Color_Picker_State(); }

// The wheel cell's geometry.
struct Wheel {
  // c is the centre, ro and ri the outer and inner radius of the hue ring. r is half the ring's
  // thickness and serves as the marker radius; rt is the radius of the smaller triangle on which
  // the marker's centre moves.
  V2 c;
  double ro = 0, ri = 0, r = 0, rt = 0;

  // Corners A (pure hue), B (black), D (white) of the triangle of radius R.
  std::array<V2, 3> corners(double hue, double radius) const {
    // The angle is negated because y grows downwards: hue 0.25 gives the offset (0, -radius),
    // straight above the centre, so hue runs counter-clockwise on screen.
    const double t = -TWO_PI * hue;
    auto at = [&](double a) { return c + V2{std::cos(a), std::sin(a)} * radius; };
    return {at(t), at(t - TWO_PI / 3), at(t - 2 * TWO_PI / 3)};
  }
  // Mixes the corners by weights that add up to 1, so s and v within 0..1 stay inside the
  // triangle. For s = 0.5 and v = 0.5 the weights are 0.25 for the hue corner, 0.5 for black and
  // 0.25 for white. The triangle drag inverts this formula.
  V2 point(double h, double s, double v) const {
    const auto [a, b, d] = corners(h, rt);
    return a * (s * v) + b * (1 - v) + d * ((1 - s) * v);
  }
  V2 ring_point(double h) const {
    const double t = -TWO_PI * h;
    return c + V2{std::cos(t), std::sin(t)} * ((ro + ri) / 2);
  }
};

// At scale 1 the ring is 18 pixels thick, which makes r = 9 and puts the marker's triangle 9
// pixels inside the ring's inner edge.
Wheel wheel_of(const Context* ctx, Rect cell) {
  Wheel w;
  const double s = ctx->style.scale;
  w.c = {double(cell.x + cell.w / 2), double(cell.y + cell.h / 2)};
  w.ro = double(std::min(cell.w, cell.h) / 2 - ctx->style.sizes[size_t(Size_Id::Padding_X)]);
  w.ri = w.ro - 18 * s;
  w.r = (w.ro - w.ri) / 2;
  w.rt = w.ri - w.r;
  return w;
}

// The point is inside when the three cross products do not differ in sign. This works for either
// winding of the corners, and a point on an edge (a zero product) counts as inside.
bool in_triangle(V2 p, const std::array<V2, 3>& t) {
  const double d0 = cross(t[1] - t[0], p - t[0]), d1 = cross(t[2] - t[1], p - t[1]), d2 = cross(t[0] - t[2], p - t[2]);
  const bool neg = d0 < 0 || d1 < 0 || d2 < 0, pos = d0 > 0 || d1 > 0 || d2 > 0;
  return !(neg && pos);
}

// Colours are compared in this form for the Change flag, so a difference too small to alter a
// drawn byte is not reported.
std::array<uint8_t, 4> bytes_of(const Rgba& c) {
  const qr::Color b = color_bytes(c[0], c[1], c[2], c[3]);
  return {b.r, b.g, b.b, b.a};
}

// Half away from zero, as the hexadecimal field shows it.
int hex_byte(double c) {
  // NaN and negatives give 0. Rounding differs from the drawn bytes: 0.5 x 255 = 127.5 shows as
  // 128 here, while color_byte truncates it to 127.
  if (!(c > 0)) return 0;
  return int(std::min(255.0, std::round(c * 255)));
}

// The standard unsigned parse of one pair: "+" first is accepted, "_" is
// skipped, any other non-hex character ends the number.
int parse_pair(std::string_view pair) {
  // Two characters reach at most 255. A pair without a leading digit gives 0 and a broken one
  // keeps what was read: "G4" is 0, "4G" is 4 and "+F" is 15.
  int value = 0;
  size_t i = 0;
  if (i < pair.size() && pair[i] == '+') ++i;
  for (; i < pair.size(); ++i) {
    const char ch = pair[i];
    if (ch == '_') continue;
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      break;
    value = value * 16 + d;
  }
  return value;
}

// The square size is a third of the height, so three rows of squares fill the swatch.
void draw_checker(Context* ctx, Rect r) {
  open_window_command(ctx);
  qr::add_checkerboard_rect(&ctx->renderer, {0, 0, 0, 0}, CHECKER, {float(r.x), float(r.y)},
                            {float(r.w), float(r.h)}, float(r.h) / 3.0f, {0, 0});
}

void row(Context* ctx, std::initializer_list<Unit> widths, Unit height) {
  const Unit h[] = {height};
  layout_row(ctx, std::span<const Unit>(widths.begin(), widths.size()), h, true);
}

// Steps of the colour lists under the sliders.
void color_lists(Context* ctx, Rgba* working, Color_Picker_Presets* presets) {
  row(ctx, {Unit(115)}, Unit(Size_Id::Height));
  push_id_raw(ctx, "#preset_selector");
  // The stored number indexes names below, so anything but 1 is first turned into 0.
  presets->show_saved = presets->show_saved == 1 ? 1 : 0;
  static constexpr std::string_view names[] = {"Recent Colors", "Saved Colors"};
  if (dropdown_button(ctx, names[presets->show_saved], {}, true, {Widget_Opt::Hand_Cursor}).has(Widget_Result_Flag::Submit))
    toggle_popup(ctx, "#dropdown");
  int shown = int(presets->show_saved);
  dropdown_popup(ctx, &shown, names);
  presets->show_saved = shown == 1 ? 1 : 0;
  pop_id(ctx);

  row(ctx, {Unit(0)}, Unit(Size_Id::Height));
  const Rect cell = layout_next(ctx, true);
  push_layout(ctx, cell, {0, 0});
  push_size(ctx, Size_Id::Spacing_X, 4);
  push_size(ctx, Size_Id::Spacing_Y, 4);
  const int32_t hpx = ctx->style.size(Size_Id::Height);
  const Unit nine[] = {Unit(-hpx), Unit(-hpx), Unit(-hpx), Unit(-hpx), Unit(-hpx),
                       Unit(-hpx), Unit(-hpx), Unit(-hpx), Unit(-hpx)};
  const Unit height[] = {Unit(-hpx)};
  layout_row(ctx, nine, height, true);

  std::vector<Rgba>& list = presets->show_saved == 1 ? presets->saved_colors : presets->recent_colors;
  for (size_t i = 0; i < list.size(); ++i) {
    // The slot index is mixed into the parent id because the swatches all pass an empty label. The
    // pushed id also gives each swatch its own "context_menu" popup.
    const uint64_t parent = ctx->id_stack.empty() ? ID_SEED : ctx->id_stack.back();
    push_id_value(ctx, (uint64_t(i) ^ parent) * FNV_PRIME);
    const auto [id, r, flags] = next_widget(ctx, "", {Widget_Opt::Hand_Cursor});
    const Rgba c = list[i];
    push_clip_rect(ctx, r, true, {Widget_Opt::No_Round_Corners});
    if (c[3] < 0.98) draw_checker(ctx, r);
    draw_rect(ctx, r, color_bytes(c[0], c[1], c[2], c[3]));
    pop_clip_rect(ctx);
    draw_widget_frame(ctx, id, r, {Widget_Opt::Hand_Cursor});
    // Picking a colour replaces all four channels. The window ignores the fourth on write-back
    // when its caller passed no alpha.
    if (flags.has(Widget_Result_Flag::Left_Released)) *working = c;
    if (flags.has(Widget_Result_Flag::Right_Released)) open_popup(ctx, "context_menu");
    bool removed = false;
    if (begin_popup(ctx, "context_menu")) {
      if (menu_item(ctx, "Remove", {}, {}, {Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor})
              .has(Widget_Result_Flag::Submit))
        removed = true;
      end_popup(ctx, true);
    }
    pop_id(ctx);
    // The erase waits until the popup is ended and the id popped, so those stacks stay balanced.
    // Leaving the loop at once also avoids using an index that now names another colour.
    if (removed) {
      list.erase(list.begin() + std::ptrdiff_t(i));
      break;  // the colour moved into this slot is drawn from the next frame on
    }
  }

  if (presets->show_saved == 1) {
    if (button(ctx, "", "add_button", {Widget_Opt::No_Highlight, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor})
            .has(Widget_Result_Flag::Submit))
      presets->saved_colors.push_back(*working);
    tooltip(ctx, "Add the current color to presets", {}, false, false);
  }
  pop_size(ctx);
  pop_size(ctx);
  pop_layout(ctx);
}

// The working colour enters the recent list when a picker closes.
void remember_recent(std::vector<Rgba>& list, const Rgba& c) {
  // A colour already in the list moves to the newest place instead of appearing twice. The
  // tolerance of 1/256 lies just below one byte step of 1/255, so 100/255 and 101/255 remain
  // separate entries.
  for (size_t i = list.size(); i-- > 0;) {
    const Rgba& e = list[i];
    bool same = true;
    for (size_t k = 0; k < 4; ++k) same = same && std::fabs(e[k] - c[k]) < 1.0 / 256;
    if (same) {
      list.erase(list.begin() + std::ptrdiff_t(i));
      break;
    }
  }
  list.push_back(c);
  // The tenth entry pushes out the oldest, leaving nine, as many as one row of color_lists has
  // columns.
  if (list.size() >= 10) list.erase(list.begin());
}

}  // namespace

Color_Picker_State* color_picker_state(Context* ctx) {
  // Starting the id from the seed makes it independent of the caller's scope, which is what lets
  // the pickers share this object.
  push_id_value(ctx, ID_SEED);
  const uint64_t id = get_id(ctx, "##colorpicker_ctx");
  pop_id(ctx);
  const State_Object so =
      get_state_object_raw(ctx, id, sizeof(Color_Picker_State), alignof(Color_Picker_State), finalize_state);
  auto* state = static_cast<Color_Picker_State*>(so.object);
  // The storage comes raw, so the object is constructed the first time it is handed out; doing so
  // again would wipe the state and lose the string's memory.
  if (!so.found) new (state) Color_Picker_State{};
  return state;
}

std::optional<std::array<uint8_t, 3>> sample_screen(Context* ctx, Vec2i position) {
  // Without a session, or when the shot fails or holds less than one four-byte pixel, there is no
  // sample and the caller keeps its colour.
  if (ctx->session_ctx == nullptr) return std::nullopt;
  const qui_session::Screenshot shot = qui_session::screenshot(ctx->session_ctx, position, {1, 1});
  if (!shot.ok || shot.pixels.size() < 4) return std::nullopt;
  return std::array<uint8_t, 3>{shot.pixels[2], shot.pixels[1], shot.pixels[0]};  // stored blue, green, red
}

void open_color_picker(Context* ctx) {
  Window* w = get_window(ctx, WINDOW, {});
  ctx->top_z_index += 1;
  w->z_index = ctx->top_z_index;
  w->open = true;
  w->rect = {ctx->io.mouse_pos[0], ctx->io.mouse_pos[1], 0, 0};
  w->panel.content_size = {0, 0};
  // When the window opens in a frame with a mouse press, it claims the hover. Otherwise the
  // outside-press test in color_picker_window_alpha could close it again with that same press.
  if (!ctx->io.mouse_pressed.empty()) ctx->hover_window = w;
}

Widget_Result color_picker_window_alpha(Context* ctx, Rgb* color, double* alpha, Color_Picker_Presets* presets) {
  Color_Picker_State* state = color_picker_state(ctx);
  // If the lookup yields no window, one is fetched without the Closed option and marked closed, so
  // drawing a swatch does not by itself bring up its picker.
  Window* w = get_window(ctx, WINDOW, {Widget_Opt::Closed});
  if (!w) {
    w = get_window(ctx, WINDOW, {});
    w->open = false;
  }
  // A remembered rectangle that is not all zero replaces the window's own, so pickers of different
  // swatches share one place on screen.
  const Rect remembered = state->window_rect;
  if (remembered.x != 0 || remembered.y != 0 || remembered.w != 0 || remembered.h != 0) w->rect = remembered;

  // Read before begin_window so that it still tells when the window was last updated; the test for
  // a fresh opening below depends on it.
  const int last_update = w->last_update_frame;
  bool shown = false;
  if (w->open) {
    // The wheel floats without a window background.
    push_color(ctx, Color_Id::Divider, {0, 0, 0, 0});
    push_color(ctx, Color_Id::Background, {0, 0, 0, 0});
    push_color(ctx, Color_Id::Background2, {0, 0, 0, 0});
    shown = begin_window(ctx, WINDOW, {0, 0, 0, 0},
                         {Widget_Opt::Wide_Round_Corners, Widget_Opt::Size_To_Content, Widget_Opt::No_Content_Padding,
                          Widget_Opt::Closed});
    pop_color(ctx);
    pop_color(ctx);
    pop_color(ctx);
  }
  if (!shown) {
    state->window_rect = w->rect;
    return {};
  }
  const Io& io = ctx->io;
  const Rect wr = w->rect;

  // The working colour, at unit brightness.
  Rgb& caller = *color;
  // Channels above 1 are scaled down for editing and scaled back on write-back: {2, 1, 0.5} gives
  // m = 2 and a working colour of {1, 0.5, 0.25}. Starting the maximum at 1.0 leaves ordinary
  // colours unscaled and keeps a NaN channel out of m.
  const double m = std::max({1.0, caller[0], caller[1], caller[2]});
  Rgba working{caller[0] / m, caller[1] / m, caller[2] / m, alpha ? *alpha : 1.0};
  for (double& c : working)
    if (std::isnan(c)) c = 0;
  const Rgba entry = working;
  // Hue, saturation and value are derived anew from RGB each frame; no hue is stored between
  // frames.
  const color_gradient::Hsv entry_hsv = rgb_to_hsv(working[0], working[1], working[2]);
  Hsv hsv{entry_hsv.h, entry_hsv.s, entry_hsv.v};
  // A gap in the frame numbers means the window was just opened. After an update in frame 41,
  // frame 42 keeps the initial colour and frame 50 records a new one for the reset button.
  if (ctx->current_frame != last_update + 1) state->initial_color = working;

  // Title-bar buttons, placed over the title bar outside the body's clip.
  {
    push_clip_rect(ctx, wr, false, {Widget_Opt::No_Round_Corners});
    const int32_t b = resolve_unit(ctx, 32), g = resolve_unit(ctx, 24);
    const int32_t th = ctx->style.size(Size_Id::Title_Height);
    const Widget_Opts opts{Widget_Opt::No_Highlight, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor};
    const Rect reset{wr.x + wr.w - g - th, wr.y + (th - b) / 2, b, b};
    layout_queue_rect(ctx, reset);
    if (button(ctx, "##reset", "reset", opts).has(Widget_Result_Flag::Submit)) working = state->initial_color;
    layout_queue_rect(ctx, {reset.x - g, reset.y, b, b});
    // The id is formed from the same label as the button's, so the test below can tell that the
    // button is held. While it is, each frame takes the pixel under the mouse and sets alpha to 1.
    const uint64_t eyedrop_id = get_id(ctx, "##eyedrop");
    button(ctx, "##eyedrop", "color_picker", opts);
    if (ctx->active_id == eyedrop_id) {
      ctx->io.mouse_cursor = Mouse_Cursor::Crosshair;
      if (eyedropper_sampler)
        if (const auto px = eyedropper_sampler(ctx, io.mouse_pos))
          working = {(*px)[0] / 255.0, (*px)[1] / 255.0, (*px)[2] / 255.0, 1};
    }
    pop_clip_rect(ctx);
  }

  // A press outside closes the window unless it is the hovered one.
  if (!io.mouse_pressed.empty() && ctx->hover_window != w) {
    const Vec2i p = io.mouse_pos;
    if (p[0] < wr.x || p[0] >= wr.x + wr.w || p[1] < wr.y || p[1] >= wr.y + wr.h) w->open = false;
  }

  // The wheel.
  row(ctx, {Unit(270)}, Unit(170));
  const Rect cell = layout_next(ctx, true);
  const Wheel wh = wheel_of(ctx, cell);
  {
    const uint64_t id = get_id(ctx, "color_picker_interaction");
    const Widget_Result res = update_widget_interaction(ctx, id, cell, {});
    const V2 mouse{double(io.mouse_pos[0]), double(io.mouse_pos[1])};
    // The press decides which part is dragged, and the flag holds until release, so the pointer
    // may leave the ring or triangle meanwhile. The triangle is hit over its full drawn size, and
    // also within one marker radius of the current marker.
    if (res.has(Widget_Result_Flag::Active_In)) {
      const V2 d = mouse - wh.c;
      const double dist = std::sqrt(dot(d, d));
      const V2 p = wh.point(hsv[0], hsv[1], hsv[2]) - mouse;
      if (wh.ri < dist && dist < wh.ro)
        state->dragging_ring = true;
      else if (in_triangle(mouse, wh.corners(hsv[0], wh.ri)) || std::sqrt(dot(p, p)) < wh.r)
        state->dragging_triangle = true;
    }
    if (res.has(Widget_Result_Flag::Active_Out)) state->dragging_ring = state->dragging_triangle = false;
    if (state->dragging_ring) {
      const V2 d = mouse - wh.c;
      // Inverts ring_point. The result lies in -0.5..0.5: a pointer straight below the centre
      // gives -0.25, the same hue as 0.75.
      hsv[0] = std::atan2(d.y, d.x) / -TWO_PI;
      // Saturation and value stay just above 0 because the next frame recovers the hue from RGB,
      // and a grey or black would have none to recover.
      hsv[1] = std::clamp(hsv[1], 0.0001, 1.0);
      hsv[2] = std::clamp(hsv[2], 0.0001, 1.0);
      const auto rgb = hsv_to_rgb(hsv[0], hsv[1], hsv[2]);
      working = {rgb[0], rgb[1], rgb[2], working[3]};
    } else if (state->dragging_triangle) {
      const auto [a, b, d] = wh.corners(hsv[0], wh.rt);
      // Inverts Wheel::point by projecting the mouse on two perpendicular axes: e1 runs from white
      // to the pure hue, e2 from black to the middle of that edge. t2 is the value and t1 equals v
      // x (s - 0.5) + 0.5, so t1 = 0.6 and t2 = 0.5 give s = 0.1 / 0.5 + 0.5 = 0.7.
      const V2 o = b + (d - a) * 0.5, e1 = a - d, e2 = (a + d) * 0.5 - b;
      const double t1 = dot(mouse - o, e1) / dot(e1, e1), t2 = dot(mouse - o, e2) / dot(e2, e2);
      // On the line through the black corner (t2 = 0) the saturation is not
      // defined: it is kept.
      const double s = (t1 - 0.5) / t2 + 0.5;
      if (std::isfinite(s)) hsv[1] = std::clamp(s, 0.0001, 1.0);
      // The clamps pull a pointer outside the triangle back to its range. The finite tests also
      // cover a triangle of radius zero, where the projections divide by zero.
      if (std::isfinite(t2)) hsv[2] = std::clamp(t2, 0.0001, 1.0);
      const auto rgb = hsv_to_rgb(hsv[0], hsv[1], hsv[2]);
      working = {rgb[0], rgb[1], rgb[2], working[3]};
    }
  }
  if (!ctx->clip_stack.empty() && ctx->clip_stack.back().w > 0) {
    qr::Renderer* R = &ctx->renderer;
    open_window_command(ctx);
    prims::add_color_ring(R, {float(wh.c.x), float(wh.c.y)}, float(wh.ri), float(wh.ro), 0);
    // Brings a negative hue from the ring drag into 0..1 for the vertex colours: -0.25 becomes
    // 0.75.
    const double h = hsv[0] - std::floor(hsv[0]);
    const auto tri = wh.corners(hsv[0], wh.ri);
    prims::add_hsv_triangle(R,
                            {qr::Vec2{float(tri[0].x), float(tri[0].y)}, qr::Vec2{float(tri[1].x), float(tri[1].y)},
                             qr::Vec2{float(tri[2].x), float(tri[2].y)}},
                            {std::array<float, 4>{float(h), 1, 1, 1}, std::array<float, 4>{float(h), 1, 0, 1},
                             std::array<float, 4>{float(h), 0, 1, 1}});
    const auto pure = hsv_to_rgb(hsv[0], 1, 1);
    const V2 rp = wh.ring_point(hsv[0]);
    const V2 tp = wh.point(hsv[0], hsv[1], hsv[2]);
    // The dragged marker grows: at scale 1 from a radius of 9 to ceil(15.75) = 16. It is also
    // drawn last, so it covers the other one where they meet.
    const double big = std::ceil(1.75 * wh.r);
    auto ring_marker = [&] {
      draw_color_marker(ctx, color_bytes(pure[0], pure[1], pure[2], 1), {rp.x, rp.y},
                        state->dragging_ring ? big : wh.r);
    };
    auto triangle_marker = [&] {
      draw_color_marker(ctx, color_bytes(working[0], working[1], working[2], working[3]), {tp.x, tp.y},
                        state->dragging_triangle && !state->dragging_ring ? big : wh.r);
    };
    if (state->dragging_ring) {
      triangle_marker();
      ring_marker();
    } else {
      ring_marker();
      triangle_marker();
    }
  }

  // Content under the wheel, on the window's background.
  const Rect top = layout_next(ctx, true);
  // The wheel has no background, so the fill starts at this cell. Its size is far larger than the
  // window and relies on the clip to end at the window's edges.
  draw_rect(ctx, {wr.x, top.y, 10000, 10000}, ctx->style.color(Color_Id::Background));
  const int32_t inset = resolve_unit(ctx, 18);
  push_layout(ctx, {top.x + inset, top.y + inset, top.w - 2 * inset, top.h - 2 * inset}, {0, 0});
  const int32_t hpx = ctx->style.size(Size_Id::Height);
  // The empty cell after the hexadecimal field is kept narrow enough for
  // "#RRGGBB" to show whole.
  row(ctx, {Unit(-(alpha ? 2 : 1) * hpx), Unit(0), Unit(40)}, Unit(Size_Id::Height));
  if (alpha) {
    // This swatch calls color_picker_window_alpha again, but under its own id, where the window is
    // closed, so the nested call returns before drawing a further preview.
    color_picker_button_alpha(ctx, "#preview", &working, nullptr, {Widget_Opt::No_Interact});
  } else {
    const auto [id, r, flags] = next_widget(ctx, "#preview", {Widget_Opt::No_Interact});
    open_window_command(ctx);
    qr::add_rect_rounded(&ctx->renderer, color_bytes(working[0], working[1], working[2], 1), qr::ALL_CORNERS,
                         {float(r.x), float(r.y)}, {float(r.w), float(r.h)}, corner_rounding(ctx, r, {}));
    draw_widget_frame(ctx, id, r, {Widget_Opt::No_Interact});
  }
  {
    const Rect hex_cell = layout_next(ctx, true);
    push_layout(ctx, hex_cell, {0, 0});
    push_size(ctx, Size_Id::Spacing_X, 0);
    row(ctx, {Unit(32), Unit(0)}, Unit(-hex_cell.h));
    draw_text_clipped(ctx, layout_next(ctx, true), "HEX", ctx->style.color(Color_Id::Text_Dim), Font_Id::Font,
                      {Widget_Opt::No_Ellipses});
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", hex_byte(working[0]), hex_byte(working[1]),
                  hex_byte(working[2]));
    const uint64_t parent = ctx->id_stack.empty() ? ID_SEED : ctx->id_stack.back();
    // The id is worked out before the text box is drawn, because the text may be refreshed only
    // while the box is not active. Refreshing it during typing would overwrite the user's input.
    const uint64_t box_id = (uint64_t(reinterpret_cast<uintptr_t>(&state->hex_text)) ^ parent) * FNV_PRIME;
    // The text follows the colour except while it is being typed.
    if (ctx->active_id != box_id && state->hex_text != text) replace_string(&state->hex_text, text);
    const Widget_Result res = textbox_raw(ctx, box_id, layout_next(ctx, true), &state->hex_text, {}, {});
    // The text is taken over on submit or when the box loses focus, not on each keystroke. It
    // needs at least seven characters, which keeps the three substrings in range; the first
    // character is skipped whatever it is. A shorter text changes nothing and is replaced once the
    // box is inactive.
    if ((res.has(Widget_Result_Flag::Submit) || res.has(Widget_Result_Flag::Active_Out)) &&
        state->hex_text.size() > 6) {
      const std::string_view t = state->hex_text;
      working[0] = parse_pair(t.substr(1, 2)) / 255.0;
      working[1] = parse_pair(t.substr(3, 2)) / 255.0;
      working[2] = parse_pair(t.substr(5, 2)) / 255.0;
    }
    pop_size(ctx);
    pop_layout(ctx);
  }
  layout_next(ctx, true);  // the empty cell

  // RGB or HSV rows.
  row(ctx, {Unit(0)}, Unit(Size_Id::Height));
  layout_split_columns(ctx, 2);
  for (int64_t mode = 0; mode < 2; ++mode) {
    // Held in a constant so that the pops match the pushes; a click changes the mode after them.
    const bool on = state->mode == mode;
    if (on) {
      push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Bold));
      push_color(ctx, Color_Id::Widget, ctx->style.color(Color_Id::Accent));
    }
    const bool clicked = button(ctx, mode == 0 ? "RGB" : "HSV", {},
                                {Widget_Opt::Text_Align_Center, Widget_Opt::No_Round_Corners})
                             .has(Widget_Result_Flag::Submit);
    if (on) {
      pop_color(ctx);
      pop_font(ctx);
    }
    if (clicked) state->mode = mode;
  }
  pop_clip_rect(ctx);
  row(ctx, {Unit(8), Unit(50), Unit(0)}, Unit(Size_Id::Height));
  if (state->mode == 1) {
    // The rows start from the colour as it entered this frame, so a wheel drag reaches them one
    // frame later. The sliders' own lower limit may alter these numbers, hence the working colour
    // is replaced only when a row reports a change.
    Hsv rows{entry_hsv.h, entry_hsv.s, entry_hsv.v};
    Widget_Result any;
    any = any | hsv_slider(ctx, "H", &rows, 0);
    any = any | hsv_slider(ctx, "S", &rows, 1);
    any = any | hsv_slider(ctx, "V", &rows, 2);
    if (any.has(Widget_Result_Flag::Submit) || any.has(Widget_Result_Flag::Change)) {
      const auto rgb = hsv_to_rgb(rows[0], rows[1], rows[2]);
      working = {rgb[0], rgb[1], rgb[2], working[3]};
    }
  } else {
    rgba_slider(ctx, "R", &working, 0);
    rgba_slider(ctx, "G", &working, 1);
    rgba_slider(ctx, "B", &working, 2);
  }
  if (alpha) rgba_slider(ctx, "A", &working, 3);
  row(ctx, {Unit(0)}, Unit(1));
  {
    const Rect d = layout_next(ctx, true);
    draw_rect(ctx, {wr.x, d.y, 10000, d.h}, ctx->style.color(Color_Id::Divider));
  }

  // Runs after the other controls, so a picked swatch overrides their edits and the add button
  // stores them.
  if (presets) color_lists(ctx, &working, presets);

  row(ctx, {Unit(0)}, Unit(10));
  layout_next(ctx, true);
  pop_layout(ctx);

  // Write-back, every frame the window shows.
  caller = {working[0] * m, working[1] * m, working[2] * m};
  if (alpha) *alpha = working[3];
  Widget_Result result;
  // The window may have been closed by an outside press or by its own frame. The recent list
  // receives the unit-brightness colour, without the factor m.
  if (!w->open) {
    if (presets) remember_recent(presets->recent_colors, working);
    result.add(Widget_Result_Flag::Submit);
    result.add(Widget_Result_Flag::Change);
  }
  if (bytes_of(working) != bytes_of(entry)) result.add(Widget_Result_Flag::Change);
  end_window(ctx);
  // Saved after end_window, so the next frame starts from the rectangle the window finished with.
  state->window_rect = w->rect;
  return result;
}

// ---------------------------------------------------------------- swatches

namespace {

struct Swatch_Start {
  uint64_t id;
  Rect cell;
};

// Leaves the swatch's id pushed: the caller must draw its picker under it and then call pop_id.
// The push comes before open_color_picker so that the click opens this swatch's window and no
// other.
Swatch_Start swatch_start(Context* ctx, std::string_view label, Widget_Opts opts) {
  const auto [id, cell, flags] = next_widget(ctx, label, opts);
  push_id_value(ctx, id);
  if (flags.has(Widget_Result_Flag::Left_Released)) open_color_picker(ctx);
  open_window_command(ctx);
  return {id, cell};
}

// Expresses the corner radius as a fraction of half the shorter side: radius 6 in a 40 x 24 cell
// gives 6 / 24 x 2 = 0.5. An empty cell returns 0 before the division.
float rounding_for(const Context* ctx, Rect r, Widget_Opts opts) {
  if (r.w <= 0 || r.h <= 0) return 0;
  double radius = 0;
  if (!opts.has(Widget_Opt::No_Round_Corners))
    radius = ctx->style.sizes[size_t(opts.has(Widget_Opt::Wide_Round_Corners) ? Size_Id::Corner_Radius2
                                                                                 : Size_Id::Corner_Radius)];
  return float(radius / std::min(r.w, r.h) * 2);
}

}  // namespace

Widget_Result color_picker_button(Context* ctx, std::string_view label, Rgb* color, Color_Picker_Presets* presets) {
  const Widget_Opts opts{Widget_Opt::Hand_Cursor};
  const auto [id, r] = swatch_start(ctx, label, opts);
  const Rgb& c = *color;
  qr::add_rect_rounded(&ctx->renderer, color_bytes(c[0], c[1], c[2], 1), qr::ALL_CORNERS, {float(r.x), float(r.y)},
                       {float(r.w), float(r.h)}, rounding_for(ctx, r, {}));
  draw_widget_frame(ctx, id, r, opts);
  // Runs after the swatch is drawn, so an edit made in the window shows on the swatch in the next
  // frame.
  const Widget_Result res = color_picker_window_alpha(ctx, color, nullptr, presets);
  pop_id(ctx);
  return res;
}

Widget_Result color_picker_button_alpha(Context* ctx, std::string_view label, Rgba* color,
                                        Color_Picker_Presets* presets, Widget_Opts opts) {
  const auto [id, r] = swatch_start(ctx, label, opts);
  Rgba& c = *color;
  qr::Renderer* R = &ctx->renderer;
  using RC = qr::Rounded_Corner;
  // Integer halving leaves the odd pixel to the right half: a width of 25 splits into 12 and 13.
  const Rect left{r.x, r.y, r.w / 2, r.h};
  const Rect right{r.x + r.w / 2, r.y, r.w - r.w / 2, r.h};
  const bool square = opts.has(Widget_Opt::No_Round_Corners);
  const qr::Rounded_Corners left_corners =
      square ? qr::Rounded_Corners{} : qr::Rounded_Corners{RC::Top_Left, RC::Bottom_Left};
  const qr::Rounded_Corners right_corners =
      square ? qr::Rounded_Corners{} : qr::Rounded_Corners{RC::Top_Right, RC::Bottom_Right};
  const float rr = rounding_for(ctx, right, opts);
  qr::add_rect_rounded(R, color_bytes(c[0], c[1], c[2], 1), left_corners, {float(left.x), float(left.y)},
                       {float(left.w), float(left.h)}, rounding_for(ctx, left, opts));

  // The clip under the checkerboard is one pixel narrower than the one for the colour, so no
  // checker lies beneath the last column at the right edge.
  qr::_internal_add_clip_rect_rounded(R, right_corners, true, {float(right.x), float(right.y)},
                                      {float(right.w - 1), float(right.h)}, rr);
  qr::add_checkerboard_rect(R, {0, 0, 0, 0}, CHECKER, {float(right.x), float(right.y)},
                            {float(right.w), float(right.h)}, float(right.h) / 3.0f, {0, 0});
  qr::pop_draw_clip_rect(R);
  qr::_internal_add_clip_rect_rounded(R, right_corners, true, {float(right.x), float(right.y)},
                                      {float(right.w), float(right.h)}, rr);
  qr::add_rect(R, color_bytes(c[0], c[1], c[2], c[3]), {float(right.x), float(right.y)},
               {float(right.w), float(right.h)});
  qr::pop_draw_clip_rect(R);

  // The seam between the halves.
  if (right.h >= 0.5) {
    // Half the seam's width, which is at least one pixel in total: scale 1 gives 0.5 to each side
    // and scale 2 gives 1.
    const float t = float(std::max(1.0, ctx->style.scale)) / 2;
    const float x = float(right.x), y0 = float(right.y), y1 = float(right.y + right.h);
    const qr::Color black{0, 0, 0, 255};
    prims::add_vertex_quad(R, {qr::Vec2{x - t, y0}, qr::Vec2{x - t, y1}, qr::Vec2{x + t, y1}, qr::Vec2{x + t, y0}},
                           {black, black, black, black});
  }
  draw_widget_frame(ctx, id, r, opts);
  // The window takes RGB and alpha separately: RGB goes through a copy that must be stored back,
  // while alpha is edited in place through the pointer.
  Rgb rgb{c[0], c[1], c[2]};
  const Widget_Result res = color_picker_window_alpha(ctx, &rgb, &c[3], presets);
  c[0] = rgb[0], c[1] = rgb[1], c[2] = rgb[2];
  pop_id(ctx);
  return res;
}

}  // namespace qui_colorpicker
