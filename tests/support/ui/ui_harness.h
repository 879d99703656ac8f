#pragma once
// A UI context on the null back end, with the built-in fonts loaded by the
// real FreeType loader, driven by scripted frames. Each frame's draw list is
// decoded, in draw order, into records, and every `add_text` into a text
// record, so tests can ask what was drawn where.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qui/context.h"

namespace ui_harness {

namespace qr = qui_renderer;
using qui::Rect;
using qui::Vec2i;

struct Options {
  // Every font slot gets the monospaced face, so a text is n x `advance()`.
  bool monospace = false;
  Vec2i window_size{1280, 720};
  // Input goes through the toolkit's input queue as the platform layer's
  // pump sends it (`qui::queue_input_event`), each frame taking what the
  // queue lets it; else it is applied at once, all of it in the next frame.
  bool queued = false;
};

struct FRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const FRect&) const = default;
};

// One record per quad, or per vertex word for the vertex kinds (`Vertex`,
// `Vertex_HSV`: rect is the point, size 0).
struct Record {
  qr::Prim_Kind kind{};
  FRect rect;  // lines: from the first point to the second; circles and rings: the outer bounds
  qr::Color color;
  uint32_t texture = 0;                 // textured rects
  std::array<float, 4> uv{};            // u0 v0 u1 v1
  int32_t z = 0;                        // z index of the draw command
  std::optional<FRect> clip;            // the clip rect in force
  qr::Rounded_Corners clip_corners;     // rounded corners of that clip
  float rounding = 0;                   // of the primitive (rounded rects), 0..1
  qr::Rounded_Corners corners;          // of the primitive (rounded rects)
  float thickness = 0;                  // of lines
  float inner_radius = 0;               // of circles and colour rings
  std::array<float, 4> hsva{};          // of HSV vertices: hue, saturation, value, alpha
};

struct Text_Record {
  std::string text;
  qr::Font* font = nullptr;
  qr::Vec2 pen{};
  qr::Color color;
};

class Harness {
 public:
  explicit Harness(Options options = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  qui::Context* ctx = nullptr;

  // Enters an icon straight into the baked table of one scale, as the atlas
  // would (its uv are made up and unique per icon).
  void add_icon(std::string_view name, qui::Icon_Scale scale, Vec2i size);

  // ---- input, applied through the toolkit's input routines when the next
  // frame starts, in the order given
  void move(Vec2i pos);
  void press(qui::Mouse_Button button = qui::Mouse_Button::Left);
  void release(qui::Mouse_Button button = qui::Mouse_Button::Left);
  void click(qui::Mouse_Button button = qui::Mouse_Button::Left) { press(button), release(button); }
  void wheel(int32_t steps_x, int32_t steps_y);
  void key_down(qui::Key key, bool repeat = false);
  void key_up(qui::Key key);
  void tap(qui::Key key) { key_down(key), key_up(key); }
  void type(std::string_view utf8);
  void drop(std::string_view path);
  // A click at `at` as a user makes it, `step` running one whole frame: the
  // pointer comes to rest first (two frames, so the widget under it is
  // hovered and a popup sized), the press and the release each meet a
  // frame, and two more let what the click opened settle.
  void click_at(Vec2i at, const std::function<void()>& step);
  // `typed` into the box being edited, a frame, then Return and two frames.
  void enter(std::string_view typed, const std::function<void()>& step);
  // The time of the input given after it (queued input only); unset, input
  // is timed by the frame before the one that takes it.
  void at(double time) { input_time_ = time; }
  // Switches the queue on or off for the input given after it (`Options::queued`).
  void queue_input(bool on) { queued_ = on; }

  // One frame at `time` seconds: queued input, `begin_frame`, the UI, then
  // `end_frame` and the decoded draw list. Time moves on by 1/60 s when not
  // given.
  void frame(const std::function<void()>& ui, std::optional<double> time = std::nullopt);

  // What the last frame drew.
  std::vector<Record> records;
  std::vector<Text_Record> texts;
  std::vector<Record> with_color(qr::Color color) const;
  std::vector<Record> of_kind(qr::Prim_Kind kind) const;
  std::vector<Record> with_rect(FRect rect) const;
  std::vector<Record> with_texture(uint32_t texture) const;
  const Text_Record* text(std::string_view text) const;  // first text record equal to it

  // Callbacks seen by the toolkit.
  std::vector<std::string> clipboard_writes;
  std::string clipboard;  // what `get_clipboard` answers
  std::vector<Vec2i> pointer_warps;

  // One advance of the monospaced face at the `Font` slot (monospace only).
  float advance() const;
  double time() const { return time_; }

 private:
  struct Event;
  std::vector<Event>* events_;
  double time_ = 0;
  bool queued_ = false;
  std::optional<double> input_time_;
  void decode();
};

inline qr::Color rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {r, g, b, a}; }

// Deletes `object` at the frame's end, through the program's disposal queue.
template <typename T>
void defer_delete(qui::Context* ctx, T* object) {
  qui::defer_disposal(ctx, object, [](void* p) { delete static_cast<T*>(p); });
}

}  // namespace ui_harness
