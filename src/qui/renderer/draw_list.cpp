/*
 * Builds a frame's UI geometry as two streams: records that describe primitives and clips, and
 * 32-bit vertex words that point to them. A quad writes one record and six words, counted in the
 * last draw command, and the record stores the offset of the clip on top of the stack. Commands
 * split the words by z index and texture until `sort_draw_commands` copies them in paint order
 * into a second buffer. `reset_draw_list` has to come before a frame's first primitive, since it
 * rewinds both streams.
 */
#include "qui/renderer/draw_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "qts/hash.h"
#include "qui/renderer/renderer.h"

namespace qui_renderer {

// The shaders read these records from the raw primitive buffer, so sizes and offsets are a
// contract: a changed record needs a matching change in the shader. Each size is a multiple of 4,
// which keeps the records word-aligned.
static_assert(sizeof(Prim_Rect) == 24 && offsetof(Prim_Rect, color) == 16 && offsetof(Prim_Rect, clip) == 20);
static_assert(sizeof(Prim_Rect_Textured) == 44 && offsetof(Prim_Rect_Textured, u0) == 16 &&
              offsetof(Prim_Rect_Textured, color) == 32 && offsetof(Prim_Rect_Textured, texture) == 36 &&
              offsetof(Prim_Rect_Textured, clip) == 40);
static_assert(sizeof(Prim_Rect_Rounded) == 28 && offsetof(Prim_Rect_Rounded, rounding) == 20 &&
              offsetof(Prim_Rect_Rounded, corners) == 21 && offsetof(Prim_Rect_Rounded, clip) == 24);
static_assert(sizeof(Prim_Rect_Rounded_Outline) == 32 && offsetof(Prim_Rect_Rounded_Outline, thickness) == 20 &&
              offsetof(Prim_Rect_Rounded_Outline, rounding) == 24 &&
              offsetof(Prim_Rect_Rounded_Outline, corners) == 25 && offsetof(Prim_Rect_Rounded_Outline, clip) == 28);
static_assert(sizeof(Prim_Circle) == 24 && offsetof(Prim_Circle, color) == 16 && offsetof(Prim_Circle, clip) == 20);
static_assert(sizeof(Prim_Vertex) == 16 && offsetof(Prim_Vertex, color) == 8 && offsetof(Prim_Vertex, clip) == 12);
static_assert(sizeof(Prim_Vertex_Textured) == 28 && offsetof(Prim_Vertex_Textured, color) == 16 &&
              offsetof(Prim_Vertex_Textured, texture) == 20 && offsetof(Prim_Vertex_Textured, clip) == 24);
static_assert(sizeof(Prim_Vertex_HSV) == 28 && offsetof(Prim_Vertex_HSV, alpha) == 20 &&
              offsetof(Prim_Vertex_HSV, clip) == 24);
static_assert(sizeof(Prim_Color_Ring) == 24 && offsetof(Prim_Color_Ring, angle_offset) == 16 &&
              offsetof(Prim_Color_Ring, clip) == 20);
static_assert(sizeof(Prim_Dashed_Line) == 36 && offsetof(Prim_Dashed_Line, dash_length) == 20 &&
              offsetof(Prim_Dashed_Line, color) == 28 && offsetof(Prim_Dashed_Line, clip) == 32);
static_assert(sizeof(Prim_Line_AA) == 28 && offsetof(Prim_Line_AA, color) == 20 && offsetof(Prim_Line_AA, clip) == 24);
static_assert(sizeof(Clip_Rect) == 16);
static_assert(sizeof(Clip_Rect_Rounded) == 20 && offsetof(Clip_Rect_Rounded, rounding) == 16 &&
              offsetof(Clip_Rect_Rounded, corners) == 17);

namespace {
// Declared ahead because `reset_draw_list` pushes the outer clip through it.
template <typename Record>
void push_clip_record(Draw_List* dl, const Record& rec, uint32_t flag, uint8_t rounding, Rounded_Corners corners);
}  // namespace

// The buffers are allocated once at full length and do not grow. That keeps the record pointers on
// the clip stack valid while the list is being filled.
Draw_List* create_draw_list(Allocator allocator) {
  auto* dl = new (allocator.alloc(sizeof(Draw_List))) Draw_List{};
  dl->allocator = allocator;
  auto words = [&] {
    auto* p = static_cast<Vertex*>(allocator.alloc(VERTEX_BUFFER_LEN * sizeof(Vertex)));
    return std::span<Vertex>(p, VERTEX_BUFFER_LEN);
  };
  dl->vertex_buffer = words();
  dl->sorted_vertex_buffer = words();
  auto* prims = static_cast<uint8_t*>(allocator.alloc(PRIMITIVE_BUFFER_LEN));
  // The first 16 bytes are never written (offset 0 means "unclipped"); zeroing
  // the rest once keeps the ignored pad bytes of the records deterministic.
  std::memset(prims, 0, PRIMITIVE_BUFFER_LEN);
  dl->primitive_buffer = std::span<uint8_t>(prims, PRIMITIVE_BUFFER_LEN);
  dl->commands.reserve(64);
  dl->clip_rect_stack.reserve(1024);
  dl->temp_path.reserve(512);
  return dl;
}

void destroy_draw_list(Draw_List* dl) {
  if (!dl) return;
  // A copy, because the list's own allocator ends with the destructor below, before the last free.
  Allocator a = dl->allocator;
  a.free(dl->vertex_buffer.data(), dl->vertex_buffer.size_bytes());
  a.free(dl->sorted_vertex_buffer.data(), dl->sorted_vertex_buffer.size_bytes());
  a.free(dl->primitive_buffer.data(), dl->primitive_buffer.size_bytes());
  dl->~Draw_List();
  a.free(dl, sizeof(Draw_List));
}

void reset_draw_list(Draw_List* dl, const Clip_Rect* clip) {
  dl->vertex_len = 0;
  // Offsets count 4-byte words, so the first record sits at word 16 / 4 = 4 and no record can have
  // offset 0.
  dl->primitive_size = 16;
  dl->commands.clear();
  dl->clip_rect_stack.clear();
  dl->full = false;
  // Has to follow the clearing of `full`, or the record would be refused. The clip stays at the
  // bottom of the stack as the outer clip of the frame.
  if (clip) push_clip_record(dl, *clip, 0, 0, {});
  add_draw_command_on_change(dl, 0);
}

// Compares with the last command only: z values 0, 1, 0 open three commands, and sorting brings
// the two of z 0 together. A command opened here starts without a texture.
void add_draw_command_on_change(Draw_List* dl, int32_t z_index) {
  if (dl->commands.empty() || dl->commands.back().z_index != z_index)
    dl->commands.push_back({z_index, uint32_t(dl->vertex_len), 0, 0});
}

// Starts a new command where the texture changes and carries the current z index over. Id 0 stands
// for no texture, so going from a textured quad to a plain one also splits.
void add_draw_command_on_texture_change(Draw_List* dl, Texture_Id texture) {
  if (dl->commands.empty()) {
    dl->commands.push_back({0, uint32_t(dl->vertex_len), 0, texture});
  } else if (dl->commands.back().texture != texture) {
    dl->commands.push_back({dl->commands.back().z_index, uint32_t(dl->vertex_len), 0, texture});
  }
}

// Chains one hash over the used part of the words, the records and the commands. Sorting rewrites
// the commands, so two signatures are comparable only when taken at the same stage.
uint64_t draw_list_signature(const Draw_List& dl) {
  uint64_t h = qts::fnv64a(dl.vertex_buffer.data(), size_t(dl.vertex_len) * sizeof(Vertex));
  h = qts::fnv64a(dl.primitive_buffer.data(), size_t(dl.primitive_size), h);
  return qts::fnv64a(dl.commands.data(), dl.commands.size() * sizeof(Draw_Command), h);
}

void sort_draw_commands(Draw_List* dl) {
  auto& cmds = dl->commands;
  // A command opened last may have received no words; empty ones elsewhere are skipped in the loop
  // below.
  if (!cmds.empty() && cmds.back().vertex_count == 0) cmds.pop_back();
  std::sort(cmds.begin(), cmds.end(), [](const Draw_Command& a, const Draw_Command& b) {
    // Lower z is painted first. std::sort is not stable, so the vertex offset is what keeps the
    // recording order within one z.
    if (a.z_index != b.z_index) return a.z_index < b.z_index;
    return a.vertex_offset < b.vertex_offset;
  });
  std::vector<Draw_Command> merged;
  merged.reserve(cmds.size());
  uint32_t pos = 0;
  for (const Draw_Command& c : cmds) {
    if (c.vertex_count == 0) continue;
    std::memcpy(&dl->sorted_vertex_buffer[pos], &dl->vertex_buffer[c.vertex_offset], c.vertex_count * sizeof(Vertex));
    // Neighbors with the same texture become one command. With 6 words at z 1 and 12 at z 0, both
    // untextured, the z 0 words are copied first and a single command of 18 words at offset 0
    // remains. The z index is spent by then and set to 0.
    if (!merged.empty() && merged.back().texture == c.texture)
      merged.back().vertex_count += c.vertex_count;
    else
      merged.push_back({0, pos, c.vertex_count, c.texture});
    pos += c.vertex_count;
  }
  cmds.assign(merged.begin(), merged.end());
}

// The value a new record stores as its clip: the top entry's word offset with its flag, or 0 for
// unclipped when the stack is empty or the top entry has no record.
uint32_t current_clip_word(const Draw_List* dl) {
  if (dl->clip_rect_stack.empty()) return 0;
  const Clip_Rect_Info& top = dl->clip_rect_stack.back();
  return top.rect && top.offset != 0 ? top.offset : 0;
}

// Returns room for n consecutive words and books them on the last command, so the command with the
// right z and texture must be open already. A null return leaves the list unchanged.
Vertex* reserve_vertex_words(Draw_List* dl, uint32_t n) {
  if (dl->full || dl->commands.empty()) return nullptr;
  if (size_t(dl->vertex_len) + n > dl->vertex_buffer.size()) return nullptr;
  Vertex* out = &dl->vertex_buffer[size_t(dl->vertex_len)];
  dl->commands.back().vertex_count += n;
  dl->vertex_len += int(n);
  return out;
}

bool primitive_fits(const Draw_List* dl, uint32_t size) {
  return size_t(dl->primitive_size) + size <= dl->primitive_buffer.size();
}

// The caller must have checked `primitive_fits`. The returned offset is in words: a record at byte
// 40 gives 10. The size is rounded up to a multiple of 4, 18 to 20 for example, so that the next
// record starts on a whole word.
uint32_t append_primitive_record(Draw_List* dl, const void* record, uint32_t size) {
  uint32_t at = uint32_t(dl->primitive_size);
  std::memcpy(&dl->primitive_buffer[at], record, size);
  dl->primitive_size += int((size + 3u) & ~3u);
  return (at / 4) & 0xFFFFFFu;
}

void write_quad_vertices(Vertex* out, Prim_Kind kind, uint32_t word_offset) {
  // Two triangles, 0-1-2 and 2-3-0, that share a diagonal. All six words name the same record and
  // differ only in the corner.
  static constexpr uint32_t corners[6] = {0, 1, 2, 2, 3, 0};
  for (int i = 0; i < 6; i++) out[i] = make_vertex(kind, corners[i], word_offset);
}

// Turns a fraction from 0 to 1 into a byte and drops the remainder: 0.5 gives 127, and anything
// above 1 gives 255. Fractions below 1/255 become 0, which the clip code treats as square.
uint8_t rounding_byte(float rounding) {
  if (!(rounding > 0)) return 0;  // NaN too
  return uint8_t(std::min(rounding, 1.0f) * 255.0f);
}

namespace {

// Steps 2 to 5 of every quad primitive: command, room for record and words,
// record with the current clip word, six vertex words. A primitive that does
// not fit whole is dropped without a trace.
template <typename Record>
void add_quad(Draw_List* dl, Prim_Kind kind, Texture_Id texture, Record rec) {
  add_draw_command_on_texture_change(dl, texture);
  // Room for the record is checked before any words are reserved, because reserving already
  // changes the counts; once it succeeds, nothing after it can fail.
  if (dl->full || !primitive_fits(dl, sizeof(Record))) return;
  Vertex* words = reserve_vertex_words(dl, 6);
  if (!words) return;
  // Fixed at this moment, so later pushes and pops do not affect a primitive already added.
  rec.clip = current_clip_word(dl);
  write_quad_vertices(words, kind, append_primitive_record(dl, &rec, sizeof(Record)));
}

// Pushes a clip entry for a record; a record that does not fit marks the list
// full, and its entry is pushed anyway so that pops stay balanced.
template <typename Record>
void push_clip_record(Draw_List* dl, const Record& rec, uint32_t flag, uint8_t rounding, Rounded_Corners corners) {
  Clip_Rect_Info info;
  info.rounding = rounding;
  info.corners = corners;
  if (!dl->full && primitive_fits(dl, sizeof(Record))) {
    uint8_t* at = &dl->primitive_buffer[size_t(dl->primitive_size)];
    info.offset = append_primitive_record(dl, &rec, sizeof(Record)) | flag;
    // A rounded record can be viewed as a plain one here because its rounding starts only after
    // the first 16 bytes. `intersect_with_top` reads the rectangle through this pointer.
    info.rect = reinterpret_cast<Clip_Rect*>(at);
  } else {
    // From here on `add_quad` drops everything until the next reset; otherwise primitives would be
    // drawn without the clip that was asked for.
    dl->full = true;
  }
  dl->clip_rect_stack.push_back(info);
}

// Narrows a rectangle to the top clip. With x 10 and width 100 against x 50 and width 30, the left
// edge is 50, the right edge min(110, 80) = 80 and the width 30. Without a usable top entry the
// rectangle comes back unchanged.
Clip_Rect intersect_with_top(const Draw_List* dl, Clip_Rect r) {
  if (dl->clip_rect_stack.empty()) return r;
  const Clip_Rect_Info& top = dl->clip_rect_stack.back();
  if (!top.rect || top.offset == 0) return r;
  const Clip_Rect t = *top.rect;
  Clip_Rect o;
  o.x = std::max(r.x, t.x);
  o.y = std::max(r.y, t.y);
  o.w = std::min(r.x + r.w, t.x + t.w) - o.x;  // may become <= 0: hides everything
  o.h = std::min(r.y + r.h, t.y + t.h) - o.y;
  return o;
}

}  // namespace

// The trailing 0 is the clip field, which `add_quad` fills in; the other quad functions do the
// same.
void add_rect(Renderer* renderer, Color color, Vec2 pos, Vec2 size) {
  add_quad(renderer->draw_list, Prim_Kind::Rect, 0, Prim_Rect{pos.x, pos.y, size.x, size.y, color, 0});
}

// The texture id goes to two places: the command, where it splits and merges runs of words, and
// the record itself.
void add_rect_textured(Renderer* renderer, Texture_Id texture, Color color, Vec2 pos, Vec2 size, Vec2 uv0,
                       Vec2 uv1) {
  add_quad(renderer->draw_list, Prim_Kind::Rect_Textured, texture,
           Prim_Rect_Textured{pos.x, pos.y, size.x, size.y, uv0.x, uv0.y, uv1.x, uv1.y, color, texture, 0});
}

void add_rect_rounded(Renderer* renderer, Color color, Rounded_Corners corners, Vec2 pos, Vec2 size,
                      float rounding) {
  // Written as a negation so that NaN also takes the square path.
  if (!(rounding > 0) || corners.empty()) {
    add_rect(renderer, color, pos, size);
    return;
  }
  add_quad(renderer->draw_list, Prim_Kind::Rect_Rounded, 0,
           Prim_Rect_Rounded{pos.x, pos.y, size.x, size.y, color, rounding_byte(rounding), corners.bits, {}, 0});
}

void add_rect_rounded_outline(Renderer* renderer, Color color, Rounded_Corners corners, Vec2 pos, Vec2 size,
                              float rounding, float thickness) {
  if (!(thickness > 0)) return;
  uint8_t rb = 0, cb = 0;
  if (rounding > 0 && !corners.empty()) {
    rb = rounding_byte(rounding);
    cb = corners.bits;
  }
  // The outline is at most as thick as the longer side. The inner maximum keeps the upper bound
  // from going below 0, as std::clamp requires for negative sizes.
  float t = std::clamp(thickness, 0.0f, std::max(std::max(size.x, size.y), 0.0f));
  add_quad(renderer->draw_list, Prim_Kind::Rect_Rounded_Outline, 0,
           Prim_Rect_Rounded_Outline{pos.x, pos.y, size.x, size.y, color, t, rb, cb, {}, 0});
}

void add_line_aa(Renderer* renderer, Color color, Vec2 p0, Vec2 p1, float thickness) {
  float dx = p1.x - p0.x, dy = p1.y - p0.y;
  // Compares the squared length, so lines shorter than 0.5 are dropped: a step of 0.3 in both
  // directions gives 0.18 and draws nothing.
  if (!(thickness > 0) || dx * dx + dy * dy < 0.25f) return;
  add_quad(renderer->draw_list, Prim_Kind::Line_AA, 0, Prim_Line_AA{p0.x, p0.y, p1.x, p1.y, thickness, color, 0});
}

void add_dashed_line(Renderer* renderer, Color color, Vec2 p0, Vec2 p1, float thickness, float dash, float gap) {
  add_quad(renderer->draw_list, Prim_Kind::Dashed_Line, 0,
           Prim_Dashed_Line{p0.x, p0.y, p1.x, p1.y, thickness, dash, gap, color, 0});
}

void _internal_add_clip_rect(Renderer* renderer, Vec2 pos, Vec2 size) {
  push_clip_record(renderer->draw_list, Clip_Rect{pos.x, pos.y, size.x, size.y}, 0, 0, {});
}

void push_draw_clip_rect(Renderer* renderer, bool intersect, Vec2 pos, Vec2 size) {
  Clip_Rect r{pos.x, pos.y, size.x, size.y};
  // Without `intersect` the new rectangle replaces the enclosing clip until it is popped, and may
  // reach beyond it.
  if (intersect) r = intersect_with_top(renderer->draw_list, r);
  _internal_add_clip_rect(renderer, {r.x, r.y}, {r.w, r.h});
}

void _internal_add_clip_rect_rounded(Renderer* renderer, Rounded_Corners corners, bool intersect, Vec2 pos,
                                     Vec2 size, float rounding) {
  Clip_Rect r{pos.x, pos.y, size.x, size.y};
  if (intersect) r = intersect_with_top(renderer->draw_list, r);
  uint8_t rb = rounding_byte(rounding);
  // Nothing would be round, so the smaller plain record is used and the flag stays off.
  if (corners.empty() || rb == 0) {
    _internal_add_clip_rect(renderer, {r.x, r.y}, {r.w, r.h});
    return;
  }
  push_clip_record(renderer->draw_list, Clip_Rect_Rounded{r.x, r.y, r.w, r.h, rb, corners.bits, {}},
                   CLIP_ROUNDED_BIT, rb, corners);
}

void pop_draw_clip_rect(Renderer* renderer) {
  auto& stack = renderer->draw_list->clip_rect_stack;
  qts::ensure(!stack.empty(), "draw-list clip popped without a push");
  // Only the stack entry goes. The record stays in the primitive buffer, because primitives added
  // under this clip still refer to it by offset.
  stack.pop_back();
}

}  // namespace qui_renderer
