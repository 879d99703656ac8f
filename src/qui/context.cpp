#include "qui/context.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qts/hash.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/window.h"

namespace qui {

namespace {

constexpr uint64_t ALL_ONES = ~uint64_t(0);

uint64_t seed_of(const Context* ctx) { return ctx->id_stack.empty() ? ID_SEED : ctx->id_stack.back(); }

bool point_in(Rect r, Vec2i p) { return r.x <= p[0] && p[0] < r.x + r.w && r.y <= p[1] && p[1] < r.y + r.h; }

bool top_window_is_hovered(const Context* ctx) {
  const Window* top = ctx->window_stack.empty() ? nullptr : ctx->window_stack.back();
  return top == ctx->hover_window;
}

bool inside_top_clip(const Context* ctx, Vec2i p) {
  return ctx->clip_stack.empty() || point_in(ctx->clip_stack.back(), p);
}

using R = Widget_Result_Flag;

}  // namespace

Context::Context() {
  arena.block_size = CONTEXT_ARENA_BLOCK;
  arena_allocator = arena.allocator();
  layout_stack.reserve(64);
  drawn_windows.reserve(64);
  text_edit_state.ctx = this;
}

Context* create_context(const Style& style, qts::Context* qts_ctx, qio::Context* qio_ctx, qam::Context* qam_ctx) {
  auto* ctx = new Context();
  ctx->style = style;
  ctx->default_style = style;
  ctx->qts_ctx = qts_ctx;
  ctx->qio_ctx = qio_ctx;
  ctx->qam_ctx = qam_ctx;
  return ctx;
}

void fini_context(Context* ctx) {
  if (!ctx) return;
  run_frame_end_actions(ctx);
  // A finalizer may register another; index, not iterators.
  for (size_t i = 0; i < ctx->finalizers.size(); i++) {
    const Finalizer f = ctx->finalizers[i];
    f.fn(ctx, f.udata);
  }
  ctx->finalizers = {};
  ctx->window_state = {};
  ctx->panel_state = {};
  ctx->basic_state = {};
  ctx->window_stack = {};
  ctx->panel_stack = {};
  ctx->layout_stack = {};
  ctx->hover_window = nullptr;
  ctx->drawn_windows = {};
  ctx->scroll_target = ctx->drag_scroll_target = nullptr;
  ctx->io.pressed_panel = nullptr;
  ctx->arena.free_all();
}

void destroy_context(Context* ctx) { delete ctx; }

void* arena_alloc(Context* ctx, size_t size, size_t align) {
  void* p = ctx->arena.alloc(size, align);
  std::memset(p, 0, size);
  return p;
}

// ---------------------------------------------------------------- frame

void begin_frame(Context* ctx, double time) {
  Io& io = ctx->io;
  ctx->frame_seconds = ctx->current_frame > 0 ? std::max(time - ctx->frame_start_time, 0.0) : 0.0;
  ctx->frame_start_time = time;
  ctx->current_frame += 1;
  ctx->current_time = time;
  ctx->window_not_drawn_whole = false;
  ctx->scroll_target = nullptr;
  io.keys_in_order = {};
  ctx->widget_counter = -1;
  ctx->window_bounds = {0, 0, io.window_size[0], io.window_size[1]};
  // The hover window is where the pointer is now, over what the last frame
  // drew. One found while the last frame was being drawn would hold for a
  // frame more wherever the pointer had gone since, and on slow frames a menu
  // that had just opened ignored the click that reached it. The hover of the
  // window the pointer left goes too, so the new one's widgets take it
  // whatever their place in the frame; and so does the hover of a widget the
  // pointer left, whose priority would stop a widget drawn before it from
  // taking a press that arrives with the pointer (a move and a click in one
  // slow frame).
  Window* const under = window_under_pointer(ctx);
  const bool left_hovered = !point_in(ctx->hover_rect, io.mouse_pos) || !point_in(ctx->hover_clip, io.mouse_pos);
  if (under != ctx->hover_window || (ctx->hover_id != 0 && left_hovered)) {
    ctx->hover_id = 0;
    ctx->hover_priority = -1;
  }
  ctx->hover_window = under;
  // A modal window closed in the frame that drew it (a question answered)
  // holds the keys no longer: a key typed right after the answer, which a
  // slow frame hands to this one, is the user's next command.
  bool modal_open = false;
  for (const Drawn_Window& d : ctx->drawn_windows) modal_open = modal_open || (d.modal && d.window->open);
  if (!modal_open) ctx->modal_window_active = false;
  // Escape closes the open list or menu in front, else the window in front as
  // its close button would; every popup and every window with a close button
  // takes it this one way.
  if (Window* closed = window_closed_by_escape(ctx)) {
    closed->open = false;
    closed->shut_by_escape_frame = ctx->current_frame;
  }
  ctx->drawn_windows.clear();
  if (io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left}) io.pressed_panel = nullptr;
  io.mouse_delta = {io.mouse_pos[0] - io.last_mouse_pos[0], io.mouse_pos[1] - io.last_mouse_pos[1]};
  io.mouse_cursor = Mouse_Cursor::Default;
  init_shortcuts(ctx);  // does nothing after a frame with a modal window
  ctx->modal_window_active = false;
  if (io.use_scroll_wheel_emulation && io.mouse_down == Mouse_Buttons{Mouse_Button::Left, Mouse_Button::Middle})
    io.scroll_delta[1] = io.mouse_delta[0] - io.mouse_delta[1];
  update_fonts(ctx);
}

void end_frame(Context* ctx) {
  Io& io = ctx->io;
  if (ctx->hover_id != ctx->last_hover_id || ctx->hover_id == ctx->active_id) ctx->hover_in_time = ctx->current_time;
  ctx->last_active_id = ctx->active_id;
  ctx->last_hover_id = ctx->hover_id;
  if (!ctx->updated_active) ctx->active_id = 0;
  ctx->updated_active = false;
  end_shortcuts_frame(ctx);
  if (!ctx->updated_hover) {
    ctx->hover_id = 0;
    ctx->hover_priority = -1;
  }
  ctx->updated_hover = false;
  finish_drag_region(ctx);
  if (ctx->scroll_target && !io.modifiers.has(Modifier_Key::Ctrl) && !io.modifiers.has(Modifier_Key::Alt)) {
    ctx->scroll_target->scroll_target[0] -= io.scroll_delta[0];
    ctx->scroll_target->scroll_target[1] -= io.scroll_delta[1];
  }
  Window* w = ctx->hover_window;
  if (!io.mouse_pressed.empty() && w && w->z_index >= 0 && w->z_index < ctx->top_z_index) {
    ctx->top_z_index += 1;
    w->z_index = ctx->top_z_index;
  }
  reset_input(ctx, false);
}

void defer_disposal(Context* ctx, void* object, Disposal_Func dispose) {
  if (object == nullptr || dispose == nullptr) return;
  defer_to_frame_end(ctx, [object, dispose] { dispose(object); });
}

void defer_to_frame_end(Context* ctx, std::function<void()> action) {
  ctx->frame_end_actions.push_back(std::move(action));
}

void run_frame_end_actions(Context* ctx) {
  // By index: an action may queue more.
  for (size_t i = 0; i < ctx->frame_end_actions.size(); ++i) {
    std::function<void()> action = std::move(ctx->frame_end_actions[i]);
    action();
  }
  ctx->frame_end_actions.clear();
}

// ---------------------------------------------------------------- ids

uint64_t hash_label(uint64_t seed, std::string_view label) {
  // Only what follows the last "###" that some byte follows counts.
  const size_t mark = label.size() >= 4 ? label.rfind("###", label.size() - 4) : std::string_view::npos;
  return qts::fnv64a(mark == std::string_view::npos ? label : label.substr(mark + 3), seed);
}

uint64_t push_id_raw(Context* ctx, std::string_view label) {
  const uint64_t id = get_id(ctx, label);
  ctx->id_stack.push_back(id);
  return id;
}

void push_id_value(Context* ctx, uint64_t id) {
  ctx->last_id = id;
  ctx->id_stack.push_back(id);
}

void pop_id(Context* ctx) {
  qts::ensure(!ctx->id_stack.empty(), "pop_id without a push");
  ctx->id_stack.pop_back();
}

uint64_t get_id(Context* ctx, std::string_view label) {
  ctx->last_id = hash_label(seed_of(ctx), label);
  return ctx->last_id;
}

uint64_t get_id_of_value(Context* ctx, uint64_t value) {
  ctx->last_id = (value ^ seed_of(ctx)) * qts::FNV64_PRIME;
  return ctx->last_id;
}

// ---------------------------------------------------------------- interaction

bool is_mouse_over(const Context* ctx, Rect rect) {
  const Vec2i p = ctx->io.mouse_pos;
  return top_window_is_hovered(ctx) && point_in(rect, p) && inside_top_clip(ctx, p);
}

Vec2i drag_delta(const Context* ctx) {
  const Io& io = ctx->io;
  if (io.mouse_pressed.empty()) return io.mouse_delta;
  return {io.mouse_pos[0] - io.mouse_pressed_pos[0], io.mouse_pos[1] - io.mouse_pressed_pos[1]};
}

bool is_mouse_over_drag_origin(const Context* ctx, Rect rect) {
  const Io& io = ctx->io;
  const bool emulating =
      io.use_scroll_wheel_emulation && io.mouse_down == Mouse_Buttons{Mouse_Button::Left, Mouse_Button::Middle};
  const Vec2i p = emulating ? io.mouse_pressed_pos : io.mouse_pos;
  return top_window_is_hovered(ctx) && point_in(rect, p) && inside_top_clip(ctx, p);
}

bool is_mouse_over_circle(const Context* ctx, std::array<float, 2> centre, float radius) {
  const Vec2i p = ctx->io.mouse_pos;
  const float dx = float(p[0]) - centre[0], dy = float(p[1]) - centre[1];
  return top_window_is_hovered(ctx) && std::sqrt(dx * dx + dy * dy) <= radius && inside_top_clip(ctx, p);
}

namespace {

struct Interaction {
  bool over;
  Rect rect;  // the widget's bounds
  bool circle;
  Widget_Opts opts;
  std::array<float, 2> centre;
  float radius;
};

Widget_Result interact(Context* ctx, uint64_t id, const Interaction& in) {
  Io& io = ctx->io;
  Widget_Result result;
  record_drag_region_widget(ctx, in.rect);
  const Widget_Opts opts = in.opts;
  // Hover taking: while a button is held only the active widget may take it.
  // A press of this very frame that nothing hovers yet is no one's: on a slow
  // frame the pointer's arrival and the press come together, and the widget
  // under the pointer must take that press. (A hover already held, or given
  // back by a widget that keeps the mouse from its inner widgets, stays.)
  const bool fresh_press = !io.mouse_pressed.empty() && io.mouse_pressed == io.mouse_down && ctx->hover_id == 0;
  if (in.over && (io.mouse_down.empty() || fresh_press || id == ctx->active_id) && id != ctx->hover_id) {
    if (id == 0) {
      ctx->hover_id = 0;
      ctx->hover_priority = -1;
    } else {
      const int64_t priority = int64_t(ctx->widget_counter) + (opts.has(Widget_Opt::Priority) ? (int64_t(1) << 32) : 0);
      if (priority >= ctx->hover_priority) {
        ctx->hover_id = id;
        ctx->hover_priority = priority;
      }
    }
    ctx->updated_hover = true;
    if (ctx->hover_id == id) result.add(R::Hover);
  }
  const bool focusable = opts.has(Widget_Opt::Focusable);
  const bool tab_focusable = focusable && !opts.has(Widget_Opt::No_Tab_To_Focus);
  Panel* panel = ctx->panel_stack.empty() ? nullptr : ctx->panel_stack.back();
  if (id == ctx->active_id) {
    const bool pressed_elsewhere = !in.over && !io.mouse_pressed.empty();
    const bool released = in.circle ? io.mouse_down.empty() : (!focusable && io.mouse_down.empty());
    const bool escaped = opts.has(Widget_Opt::Defocus_On_Escape) && io.key_pressed.has(Key::Escape);
    if (pressed_elsewhere || released || escaped) {
      ctx->active_id = 0;
      ctx->updated_active = true;
    } else {
      ctx->updated_active = true;
      const bool left = io.mouse_pressed.has(Mouse_Button::Left) || io.mouse_down.has(Mouse_Button::Left);
      if (left && (in.circle || !io.mouse_drag_protection)) result.add(R::Active);
    }
    if (tab_focusable && panel) {
      if (io.key_pressed.has(Key::Tab) && (io.modifiers.empty() || io.modifiers == Modifier_Keys{Modifier_Key::Shift})) {
        panel->pending_focus = io.modifiers.empty() ? panel->focus_counter + 1 : panel->focus_counter - 1;
        io.mouse_pressed_pos = {-1000000, -1000000};
        ctx->active_id = ALL_ONES;
        ctx->updated_active = true;
      }
      panel->focus_counter += 1;
    }
  } else if (tab_focusable && panel) {
    if (panel->pending_focus == panel->focus_counter) {
      ctx->active_id = id;
      ctx->updated_active = true;
      result.add(R::Active_In);
      panel->pending_focus = 0;
    }
    panel->focus_counter += 1;
  }
  if (id == ctx->hover_id) {
    ctx->updated_hover = true;
    // A press takes the widget only when it lands on it: the hover of a
    // widget the pointer left in this same frame is still set here.
    if (!io.mouse_pressed.empty() && id != ctx->active_id && in.over) {
      ctx->active_id = id;
      ctx->updated_active = true;
      ctx->active_until_release_id = in.circle || !focusable ? id : 0;
      result.add(R::Active_In);
      ctx->active_in_time = ctx->current_time;
      ctx->last_pressed_id = id;
    } else if (!in.over) {
      ctx->hover_id = 0;
      ctx->hover_priority = -1;
      ctx->updated_hover = true;
      result.add(R::Hover_Out);
    }
    if (opts.has(Widget_Opt::Hand_Cursor)) io.mouse_cursor = Mouse_Cursor::Hand;
  }
  if (id == ctx->hover_id && in.over) {
    ctx->hover_rect = in.rect;
    ctx->hover_clip = ctx->clip_stack.empty() ? in.rect : ctx->clip_stack.back();
  }
  if (id != ctx->active_id && id == ctx->last_active_id) {
    result.add(R::Active_Out);
    ctx->active_out_time = ctx->current_time;
  }
  if (id == ctx->hover_id) {
    bool counts;
    if (in.circle) {
      const float dx = float(io.mouse_pressed_pos[0]) - in.centre[0], dy = float(io.mouse_pressed_pos[1]) - in.centre[1];
      counts = std::sqrt(dx * dx + dy * dy) <= in.radius;
    } else {
      counts = result.has(R::Active_Out) || io.mouse_pressed == io.mouse_released;
    }
    if (counts) {
      if (io.mouse_released.has(Mouse_Button::Left)) result.add(R::Left_Released);
      if (io.mouse_released.has(Mouse_Button::Right)) result.add(R::Right_Released);
    }
  }
  return result;
}

}  // namespace

Widget_Result update_widget_interaction(Context* ctx, uint64_t id, Rect rect, Widget_Opts opts) {
  if (opts.has(Widget_Opt::No_Interact)) return {};
  ctx->widget_counter += 1;
  const bool over = is_mouse_over(ctx, rect);
  // Tab focus scrolls the widget into view: done here, where the rect is known.
  const bool was_active = ctx->active_id == id;
  Panel* panel = ctx->panel_stack.empty() ? nullptr : ctx->panel_stack.back();
  const bool may_take_focus = !was_active && panel && opts.has(Widget_Opt::Focusable) &&
                              !opts.has(Widget_Opt::No_Tab_To_Focus) && panel->pending_focus == panel->focus_counter;
  const Widget_Result r = interact(ctx, id, {over, rect, false, opts, {}, 0});
  if (may_take_focus && r.has(R::Active_In) && !ctx->clip_stack.empty()) {
    const Rect clip = ctx->clip_stack.back();
    if (rect.y < clip.y) panel->scroll_target[1] += rect.y - clip.y;
    if (rect.y + rect.h > clip.y + clip.h) panel->scroll_target[1] += rect.y + rect.h - (clip.y + clip.h);
  }
  return r;
}

Widget_Result update_widget_interaction_circle(Context* ctx, uint64_t id, std::array<float, 2> centre, float radius) {
  const bool over = is_mouse_over_circle(ctx, centre, radius);
  const Rect bounds{int32_t(std::floor(centre[0] - radius)), int32_t(std::floor(centre[1] - radius)),
                    int32_t(std::ceil(2 * radius)) + 1, int32_t(std::ceil(2 * radius)) + 1};
  return interact(ctx, id, {over, bounds, true, {}, centre, radius});
}

Next_Widget next_widget(Context* ctx, std::string_view label, Widget_Opts opts) {
  const uint64_t id = get_id(ctx, label);
  const Rect rect = layout_next(ctx, true);
  return {id, rect, update_widget_interaction(ctx, id, rect, opts)};
}

// ---------------------------------------------------------------- state

void set_state(Context* ctx, uint64_t id, Basic value) { ctx->basic_state.insert_or_assign(id, value); }

Basic get_state(Context* ctx, uint64_t id, Basic default_value) {
  auto it = ctx->basic_state.find(id);
  if (it == ctx->basic_state.end()) return default_value;
  if (it->second.index() != default_value.index() && default_value.index() != 0) {
    qlog::debug("ui state {:#x} holds another kind of value; using the default", id);
    return default_value;
  }
  return it->second;
}

State_Object get_state_object_raw(Context* ctx, uint64_t id, size_t size, size_t align, Finalizer_Func finalizer) {
  auto it = ctx->basic_state.find(id);
  if (it != ctx->basic_state.end()) {
    if (void* const* p = std::get_if<void*>(&it->second); p && *p) return {*p, true};
    qlog::debug("ui state {:#x} holds another kind of value; replaced by a fresh object", id);
  }
  void* object = arena_alloc(ctx, std::max<size_t>(size, 1), std::max<size_t>(align, 8));
  set_state(ctx, id, Basic{object});
  if (finalizer) ctx->finalizers.push_back({finalizer, object});
  return {object, false};
}

// ---------------------------------------------------------------- split handle

double draggable(Context* ctx, std::string_view label, bool from_end, double* value, bool vertical,
                 double default_value) {
  const Unit zero[] = {Unit(0)};
  layout_row(ctx, zero, zero, true);
  const Rect r = layout_next(ctx, true);
  const uint64_t id = get_id(ctx, label);
  double v = value ? *value : get_state_as<double>(ctx, id, default_value);
  const int32_t extent = vertical ? r.h : r.w;
  const int32_t divider = ctx->style.size(Size_Id::Divider);
  const bool fixed = std::fabs(default_value) > 1;
  int32_t offset;
  double t = 0;
  if (fixed) {
    const int32_t px = resolve_unit(ctx, int32_t(default_value));
    offset = from_end ? extent - px : px;
  } else {
    t = std::clamp(v, 0.05, 0.95);
    offset = int32_t(t * extent) - divider;
  }
  const Color divider_color = ctx->style.color(Color_Id::Divider);
  if (vertical)
    draw_rect(ctx, {r.x, r.y + offset, r.w, divider}, divider_color);
  else
    draw_rect(ctx, {r.x + offset, r.y, divider, r.h}, divider_color);
  if (!fixed) {
    const int32_t thick = std::max(1, int32_t(std::round(ctx->style.scale * 8)));
    const Rect grab = vertical ? Rect{r.x, r.y + offset - thick / 2, r.w, thick}
                               : Rect{r.x + offset - thick / 2, r.y, thick, r.h};
    const Widget_Result res = update_widget_interaction(ctx, id, grab, {Widget_Opt::Priority});
    Io& io = ctx->io;
    if (res.has(R::Active_In)) io.active_in_value = {t, t};
    if (id == ctx->active_id && io.mouse_down == Mouse_Buttons{Mouse_Button::Left} && extent != 0) {
      const int a = vertical ? 1 : 0;
      v = io.active_in_value[a] + double(io.mouse_pos[a] - io.mouse_pressed_pos[a]) / double(extent);
      io.pressed_panel = nullptr;
    }
    if (res.has(R::Left_Released) && io.click_count == 2) v = default_value;
    set_state(ctx, id, Basic{v});
    if (id == ctx->active_id || id == ctx->hover_id)
      io.mouse_cursor = vertical ? Mouse_Cursor::Vertical_Resize : Mouse_Cursor::Horizontal_Resize;
  } else {
    set_state(ctx, id, Basic{v});
  }
  // The queue is taken last in, first out: the far part goes in first.
  if (vertical) {
    layout_queue_rect(ctx, {r.x, r.y + offset + divider, r.w, r.h - offset - divider});
    layout_queue_rect(ctx, {r.x, r.y, r.w, offset});
  } else {
    layout_queue_rect(ctx, {r.x + offset + divider, r.y, r.w - offset - divider, r.h});
    layout_queue_rect(ctx, {r.x, r.y, offset, r.h});
  }
  if (value) *value = v;
  return v;
}

}  // namespace qui
