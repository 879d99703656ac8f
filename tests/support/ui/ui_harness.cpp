/*
 * Drives a UI context on a null renderer back end with scripted input and turns what each frame
 * draws into plain records that tests can query. The input calls only append to a list of events;
 * `frame` hands that list to the toolkit, runs the caller's UI code, ends the frame and then
 * decodes the draw list. Callbacks set up in the constructor carry the harness pointer, so text,
 * clipboard writes and pointer warps land in its vectors. Texts and records are replaced by every
 * frame, while clipboard writes and warps pile up until the test clears them.
 */
#include "support/ui/ui_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <variant>

#include "qui/renderer/builtin_fonts.h"
#include "qui/renderer/font.h"

namespace ui_harness {

namespace {

constexpr std::string_view MONO_FONT = "RobotoMono-Medium.ttf";

// The text is copied because a view need not outlive the call that passed it; the font is kept as
// a plain pointer.
void observe_text(void* data, qr::Font* font, std::string_view text, qr::Color color, qr::Vec2 pos) {
  static_cast<Harness*>(data)->texts.push_back({std::string(text), font, pos, color});
}

// Logs the write and leaves `clipboard` alone, so a copy followed by a paste yields what the test
// put in `clipboard`, not the copied text.
void set_clipboard(void* udata, std::string_view text) {
  static_cast<Harness*>(udata)->clipboard_writes.emplace_back(text);
}
std::string get_clipboard(void* udata) { return static_cast<Harness*>(udata)->clipboard; }
// Records the request and reports success, but queues no Move event: a test that wants the pointer
// to follow a warp has to call `move` itself.
bool set_mouse_pos(void* udata, Vec2i pos) {
  static_cast<Harness*>(udata)->pointer_warps.push_back(pos);
  return true;
}

// Copies the record out with memcpy, so the buffer needs no particular alignment for T; T must be
// trivially copyable. The offset is widened before the multiplication, since 0x40000000 * 4 would
// wrap to 0 in 32 bits.
template <typename T>
T read_record(const qr::Draw_List* dl, uint32_t word_offset) {
  T t;
  std::memcpy(&t, &dl->primitive_buffer[size_t(word_offset) * 4], sizeof(T));
  return t;
}

}  // namespace

// One flat struct serves all kinds: `v` holds a position or wheel steps, `n` a button or key as a
// number, `flag` the key repeat, `s` typed text or a dropped path. `frame` casts `n` back
// according to `kind`.
struct Harness::Event {
  enum Kind { Move, Press, Release, Wheel, Key_Down, Key_Up, Text, Drop } kind;
  Vec2i v{};
  int32_t n = 0;
  bool flag = false;
  std::string s;
  // The value `at` had set when the input was given, empty if it was not called. Only the queued
  // path of `frame` reads it.
  std::optional<double> time;
};

// The event list is allocated here because the header only declares `Event`. A renderer that does
// not start is reported as a non-fatal test failure, and the constructor returns before callbacks,
// fonts and icons are set.
Harness::Harness(Options options) : events_(new std::vector<Event>()), queued_(options.queued) {
  ctx = qui::create_context(qui::default_style(), nullptr, nullptr, nullptr);
  if (!qr::init_renderer(&ctx->renderer, &qr::null_backend, {}, heap_allocator())) {
    ADD_FAILURE() << "the null back end did not start";
    return;
  }
  ctx->renderer.text_observer = observe_text;
  ctx->renderer.text_observer_data = this;
  qui::Io& io = ctx->io;
  // The clipboard and pointer callbacks cast this back to a Harness. The context thus holds the
  // object's address, which rules out copying or moving the harness.
  io.udata = this;
  io.set_clipboard = set_clipboard;
  io.get_clipboard = get_clipboard;
  io.set_mouse_pos = set_mouse_pos;
  io.window_size = options.window_size;
  for (size_t i = 0; i < size_t(qui::Font_Id::COUNT); i++) {
    const std::string_view name = options.monospace ? MONO_FONT : qui::font_file_name(qui::Font_Id(i));
    ctx->style.fonts[i] = qr::internal_load_font(&ctx->renderer, qr::BUILTIN_FONT_DIRECTORY, name,
                                                 ctx->style.font_sizes[i], qr::builtin_font_data(name));
    if (!ctx->style.fonts[i]) ADD_FAILURE() << "font " << name << " did not load";
  }
  // `default_style` is a separate style, so it needs the loaded fonts too; without this line it
  // would keep the slots it had before the loop.
  ctx->default_style.fonts = ctx->style.fonts;
  // Icons are stored per scale, so the placeholder is entered once for each of the two: 12 pixels
  // at x100 become 30 at x250.
  add_icon(qui::PLACEHOLDER_ICON, qui::Icon_Scale::x100, {12, 12});
  add_icon(qui::PLACEHOLDER_ICON, qui::Icon_Scale::x250, {30, 30});
}

// The renderer is a member of the context, so the context's memory goes only after
// `fini_renderer`, and the context is wound down while its renderer still works.
Harness::~Harness() {
  qui::fini_context(ctx);
  qr::fini_renderer(&ctx->renderer);
  qui::destroy_context(ctx);
  delete events_;
}

void Harness::add_icon(std::string_view name, qui::Icon_Scale scale, Vec2i size) {
  auto& map = ctx->icons.texture_data[size_t(scale)];
  const double k = double(map.size() + 1) / 1024.0;  // a unique made-up place in the atlas
  qui::Icon icon;
  icon.id = std::string(name);
  icon.size = size;
  icon.uv1 = {k, k};
  icon.uv2 = {k + size[0] / 2049.0, k + size[1] / 2049.0};
  map.insert_or_assign(std::string(name), icon);
}

void Harness::move(Vec2i pos) { events_->push_back({Event::Move, pos, 0, false, {}, input_time_}); }
void Harness::press(qui::Mouse_Button b) { events_->push_back({Event::Press, {}, int32_t(b), false, {}, input_time_}); }
void Harness::release(qui::Mouse_Button b) { events_->push_back({Event::Release, {}, int32_t(b), false, {}, input_time_}); }
void Harness::wheel(int32_t x, int32_t y) { events_->push_back({Event::Wheel, {x, y}, 0, false, {}, input_time_}); }
void Harness::key_down(qui::Key key, bool repeat) {
  events_->push_back({Event::Key_Down, {}, int32_t(key), repeat, {}, input_time_});
}
void Harness::key_up(qui::Key key) { events_->push_back({Event::Key_Up, {}, int32_t(key), false, {}, input_time_}); }
void Harness::type(std::string_view utf8) {
  events_->push_back({Event::Text, {}, 0, false, std::string(utf8), input_time_});
}
void Harness::drop(std::string_view path) {
  events_->push_back({Event::Drop, {}, 0, false, std::string(path), input_time_});
}

// `step` must run `frame` each time. Events wait in the list until a frame takes them, so a step
// without one would let the press and the release arrive together.
void Harness::click_at(Vec2i at, const std::function<void()>& step) {
  move(at);
  step();
  step();
  press();
  step();
  release();
  step();
  step();
}
// The text and Return go into separate frames, so the box has taken the text before Return reaches
// it.
void Harness::enter(std::string_view typed, const std::function<void()>& step) {
  type(typed);
  step();
  tap(qui::Key::Return);
  step();
  step();
}

void Harness::frame(const std::function<void()>& ui, std::optional<double> time) {
  // A given time also becomes the base for later frames: after a frame at 2.0, the next one
  // without a time runs at 2.0 + 1/60.
  time_ = time ? *time : time_ + 1.0 / 60.0;
  if (queued_) {
    using Kind = qui::Input_Event::Kind;
    for (const Event& e : *events_) {
      qui::Input_Event q{.time = e.time};
      switch (e.kind) {
        case Event::Move: q.kind = Kind::Mouse_Move, q.v = e.v; break;
        case Event::Press: q.kind = Kind::Mouse_Press, q.button = qui::Mouse_Button(e.n); break;
        case Event::Release: q.kind = Kind::Mouse_Release, q.button = qui::Mouse_Button(e.n); break;
        case Event::Wheel: q.kind = Kind::Wheel, q.v = e.v; break;
        case Event::Key_Down: q.kind = Kind::Key_Down, q.key = qui::Key(e.n), q.repeat = e.flag; break;
        case Event::Key_Up: q.kind = Kind::Key_Up, q.key = qui::Key(e.n); break;
        case Event::Text: q.kind = Kind::Text, q.s = e.s; break;
        case Event::Drop: q.kind = Kind::Drop, q.s = e.s; break;
      }
      qui::queue_input_event(ctx, std::move(q));  // timed by the last frame unless given
    }
    // Runs before `begin_frame`, so the UI sees the input in this frame. What the queue holds back
    // stays with the toolkit, which is why `events_` can be cleared below in both modes.
    qui::apply_queued_input(ctx);
  } else {
    ctx->current_time = time_;  // presses are timed by the frame they arrive in
    for (const Event& e : *events_) {
      switch (e.kind) {
        case Event::Move: qui::input_mouse_move(ctx, e.v); break;
        case Event::Press: qui::input_mouse_press(ctx, qui::Mouse_Button(e.n)); break;
        case Event::Release: qui::input_mouse_release(ctx, qui::Mouse_Button(e.n)); break;
        case Event::Wheel: qui::input_mouse_wheel(ctx, e.v[0], e.v[1]); break;
        case Event::Key_Down: qui::input_key_down(ctx, qui::Key(e.n), e.flag); break;
        case Event::Key_Up: qui::input_key_up(ctx, qui::Key(e.n)); break;
        case Event::Text: qui::input_text(ctx, e.s); break;
        case Event::Drop: qui::input_drop_file(ctx, e.s); break;
      }
    }
  }
  events_->clear();
  qui::begin_frame(ctx, time_);
  // Reset after `begin_frame` and before the UI code, so the records and texts hold this frame's
  // drawing alone.
  qr::reset_draw_list(ctx->renderer.draw_list);
  texts.clear();
  ui();
  // As the platform layer's step: a nested frame leaves them to the next.
  if (!ctx->nested_frame) qui::run_frame_end_actions(ctx);
  qui::end_frame(ctx);
  // Decoding follows `end_frame`, so anything drawn while the frame closes is included. It sorts a
  // copy of the commands, and the list itself is sorted only afterwards.
  decode();
  qr::sort_draw_commands(ctx->renderer.draw_list);
}

void Harness::decode() {
  records.clear();
  const qr::Draw_List* dl = ctx->renderer.draw_list;
  std::vector<qr::Draw_Command> cmds = dl->commands;
  // The sort has to be stable: commands of equal z index keep the order in which they were
  // submitted, which is the draw order the records promise.
  std::stable_sort(cmds.begin(), cmds.end(),
                   [](const qr::Draw_Command& a, const qr::Draw_Command& b) { return a.z_index < b.z_index; });
  for (const qr::Draw_Command& c : cmds) {
    for (uint32_t i = 0; i < c.vertex_count;) {
      const qr::Vertex v = dl->vertex_buffer[c.vertex_offset + i];
      Record r;
      // A vertex word packs the primitive kind into its low 6 bits and the record's word offset
      // into the bits from 8 up: 0x502 means kind 2 at word 5.
      r.kind = qr::Prim_Kind(v & 63);
      // Vertex kinds carry one record per word, the others one per quad.
      const bool per_word = r.kind == qr::Prim_Kind::Vertex || r.kind == qr::Prim_Kind::Vertex_HSV ||
                            r.kind == qr::Prim_Kind::Vertex_Textured;
      // A quad takes six vertex words, of which only the first is read. A command of 8 words gives
      // one quad, and the 2 left over are dropped.
      if (!per_word && i + 6 > c.vertex_count) break;
      i += per_word ? 1 : 6;
      r.z = c.z_index;
      const uint32_t at = v >> 8;
      uint32_t clip = 0;
      switch (r.kind) {
        case qr::Prim_Kind::Rect: {
          auto p = read_record<qr::Prim_Rect>(dl, at);
          r.rect = {p.x, p.y, p.width, p.height}, r.color = p.color, clip = p.clip;
          break;
        }
        case qr::Prim_Kind::Rect_Textured: {
          auto p = read_record<qr::Prim_Rect_Textured>(dl, at);
          r.rect = {p.x, p.y, p.width, p.height}, r.color = p.color, clip = p.clip;
          r.uv = {p.u0, p.v0, p.u1, p.v1}, r.texture = p.texture;
          break;
        }
        case qr::Prim_Kind::Rect_Rounded: {
          auto p = read_record<qr::Prim_Rect_Rounded>(dl, at);
          r.rect = {p.x, p.y, p.width, p.height}, r.color = p.color, clip = p.clip;
          r.rounding = float(p.rounding) / 255.0f, r.corners = qr::Rounded_Corners::from_bits(p.corners);
          break;
        }
        case qr::Prim_Kind::Rect_Rounded_Outline: {
          auto p = read_record<qr::Prim_Rect_Rounded_Outline>(dl, at);
          r.rect = {p.x, p.y, p.width, p.height}, r.color = p.color, clip = p.clip;
          r.rounding = float(p.rounding) / 255.0f, r.corners = qr::Rounded_Corners::from_bits(p.corners);
          break;
        }
        case qr::Prim_Kind::Circle: {
          auto p = read_record<qr::Prim_Circle>(dl, at);
          const float o = p.outer_radius;
          // Centre and radius become the outer bounds: centre (50, 40) with radius 10 gives the
          // rect 40, 30, 20, 20.
          r.rect = {p.center_x - o, p.center_y - o, 2 * o, 2 * o}, r.color = p.color, clip = p.clip;
          r.inner_radius = p.inner_radius;
          break;
        }
        case qr::Prim_Kind::Color_Ring: {
          auto p = read_record<qr::Prim_Color_Ring>(dl, at);
          const float o = p.outer_radius;
          r.rect = {p.center_x - o, p.center_y - o, 2 * o, 2 * o}, clip = p.clip;
          r.inner_radius = p.inner_radius;
          break;
        }
        case qr::Prim_Kind::Vertex: {
          auto p = read_record<qr::Prim_Vertex>(dl, at);
          r.rect = {p.x, p.y, 0, 0}, r.color = p.color, clip = p.clip;
          break;
        }
        case qr::Prim_Kind::Vertex_HSV: {
          auto p = read_record<qr::Prim_Vertex_HSV>(dl, at);
          r.rect = {p.x, p.y, 0, 0}, clip = p.clip;
          r.hsva = {p.hue, p.saturation, p.value, p.alpha};
          break;
        }
        case qr::Prim_Kind::Dashed_Line: {
          auto p = read_record<qr::Prim_Dashed_Line>(dl, at);
          // Width and height are signed here: a line from (10, 20) to (4, 25) gives w = -6 and h =
          // 5.
          r.rect = {p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0}, r.color = p.color, clip = p.clip;
          r.thickness = p.thickness;
          break;
        }
        case qr::Prim_Kind::Line_AA: {
          auto p = read_record<qr::Prim_Line_AA>(dl, at);
          r.rect = {p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0}, r.color = p.color, clip = p.clip;
          r.thickness = p.thickness;
          break;
        }
        // An unlisted kind still yields a record, with just its kind and z index filled in.
        default: break;
      }
      // Offset 0 means no clip, and `clip` then stays empty. Otherwise one bit tells the rounded
      // layout from the plain one and must be masked off before the rest serves as an offset.
      if (clip != 0) {
        const uint32_t word = clip & ~qr::CLIP_ROUNDED_BIT;
        if (clip & qr::CLIP_ROUNDED_BIT) {
          auto k = read_record<qr::Clip_Rect_Rounded>(dl, word);
          r.clip = FRect{k.x, k.y, k.w, k.h};
          r.clip_corners = qr::Rounded_Corners::from_bits(k.corners);
        } else {
          auto k = read_record<qr::Clip_Rect>(dl, word);
          r.clip = FRect{k.x, k.y, k.w, k.h};
        }
      }
      records.push_back(r);
    }
  }
}

std::vector<Record> Harness::with_color(qr::Color color) const {
  std::vector<Record> out;
  std::copy_if(records.begin(), records.end(), std::back_inserter(out), [&](const Record& r) { return r.color == color; });
  return out;
}

std::vector<Record> Harness::of_kind(qr::Prim_Kind kind) const {
  std::vector<Record> out;
  std::copy_if(records.begin(), records.end(), std::back_inserter(out), [&](const Record& r) { return r.kind == kind; });
  return out;
}

// Compares floats exactly, so the caller has to pass the very values the UI computes.
std::vector<Record> Harness::with_rect(FRect rect) const {
  std::vector<Record> out;
  std::copy_if(records.begin(), records.end(), std::back_inserter(out), [&](const Record& r) { return r.rect == rect; });
  return out;
}

// The kind is tested too because `texture` is 0 in records of other kinds, which a search for
// texture 0 would otherwise return.
std::vector<Record> Harness::with_texture(uint32_t texture) const {
  std::vector<Record> out;
  std::copy_if(records.begin(), records.end(), std::back_inserter(out),
               [&](const Record& r) { return r.kind == qr::Prim_Kind::Rect_Textured && r.texture == texture; });
  return out;
}

// The pointer leads into `texts`, so it is valid only until the next `frame` clears them.
const Text_Record* Harness::text(std::string_view s) const {
  for (const Text_Record& t : texts)
    if (t.text == s) return &t;
  return nullptr;
}

float Harness::advance() const {
  qr::Font* f = ctx->style.font(qui::Font_Id::Font);
  return f ? qr::measure_text_width(f, "M") : 0.0f;
}

}  // namespace ui_harness
