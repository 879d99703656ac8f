#pragma once
// The frame's draw list: primitive records of 32-bit words in one byte buffer,
// one 32-bit vertex word per quad corner, and draw commands grouping runs of
// vertex words by z index and texture. Vertex words and records are read by
// the UI shaders byte for byte, so their layouts are fixed below.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qts/bit_set.h"
#include "qts/runtime.h"
#include "qui/renderer/backend.h"

namespace qui_renderer {

static_assert(std::endian::native == std::endian::little, "records are written as little-endian words");

struct Renderer;

struct Vec2 {
  float x = 0;
  float y = 0;
};

// Bytes r, g, b, a: read as one word it is 0xAABBGGRR.
struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const Color&) const = default;
};
constexpr uint32_t color_word(Color c) {
  return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
}

enum class Rounded_Corner : uint8_t { Top_Left = 0, Top_Right = 1, Bottom_Right = 2, Bottom_Left = 3 };
using Rounded_Corners = Bit_Set<Rounded_Corner, uint8_t>;
inline constexpr Rounded_Corners ALL_CORNERS = Rounded_Corners::from_bits(15);

enum class Prim_Kind : uint8_t {
  Invalid = 0,
  Rect = 1,
  Rect_Textured = 2,
  Rect_Rounded = 3,
  Rect_Rounded_Outline = 4,
  Circle = 5,
  Vertex = 6,
  Vertex_Textured = 7,
  Vertex_HSV = 8,
  Color_Ring = 16,
  Dashed_Line = 17,
  Line_AA = 18,
};

// Vertex word: bits 0-5 kind, 6-7 corner (0 (0,0), 1 (0,1), 2 (1,1), 3 (1,0)),
// 8-31 word offset of the record in the primitive buffer.
using Vertex = uint32_t;
constexpr Vertex make_vertex(Prim_Kind kind, uint32_t corner, uint32_t word_offset) {
  return (word_offset & 0xFFFFFFu) << 8 | (corner & 3u) << 6 | (uint32_t(kind) & 63u);
}

// Clip word (last field of every record): 0 unclipped, else the word offset of
// a clip record, bit 31 set for a rounded clip record.
inline constexpr uint32_t CLIP_ROUNDED_BIT = 0x80000000u;

// ---- records (all fields 4 bytes; pad bytes are ignored by the shaders)

struct Prim_Rect {
  float x, y, width, height;
  Color color;
  uint32_t clip;
};
struct Prim_Rect_Textured {
  float x, y, width, height;
  float u0, v0, u1, v1;
  Color color;
  uint32_t texture;
  uint32_t clip;
};
struct Prim_Rect_Rounded {
  float x, y, width, height;
  Color color;
  uint8_t rounding;
  uint8_t corners;
  uint8_t pad_[2];
  uint32_t clip;
};
struct Prim_Rect_Rounded_Outline {
  float x, y, width, height;
  Color color;
  float thickness;
  uint8_t rounding;
  uint8_t corners;
  uint8_t pad_[2];
  uint32_t clip;
};
struct Prim_Circle {
  float center_x, center_y, inner_radius, outer_radius;
  Color color;
  uint32_t clip;
};
struct Prim_Vertex {
  float x, y;
  Color color;
  uint32_t clip;
};
struct Prim_Vertex_Textured {
  float x, y, u, v;
  Color color;
  uint32_t texture;
  uint32_t clip;
};
struct Prim_Vertex_HSV {
  float x, y, hue, saturation, value, alpha;
  uint32_t clip;
};
struct Prim_Color_Ring {
  float center_x, center_y, inner_radius, outer_radius, angle_offset;
  uint32_t clip;
};
struct Prim_Dashed_Line {
  float x0, y0, x1, y1, thickness, dash_length, gap_length;
  Color color;
  uint32_t clip;
};
struct Prim_Line_AA {
  float x0, y0, x1, y1, thickness;
  Color color;
  uint32_t clip;
};

struct Clip_Rect {
  float x, y, w, h;
};
struct Clip_Rect_Rounded {
  float x, y, w, h;
  uint8_t rounding;
  uint8_t corners;
  uint8_t pad_[2];
};

// ---- the list

struct Draw_Command {
  int32_t z_index = 0;
  uint32_t vertex_offset = 0;
  uint32_t vertex_count = 0;
  Texture_Id texture = 0;
};

struct Clip_Rect_Info {
  Clip_Rect* rect = nullptr;  // the record inside the primitive buffer (null when it did not fit)
  uint32_t offset = 0;        // clip word of the record
  uint8_t rounding = 0;
  Rounded_Corners corners;
};

inline constexpr size_t VERTEX_BUFFER_LEN = 4194304;     // words (16 MiB)
inline constexpr size_t PRIMITIVE_BUFFER_LEN = 4194304;  // bytes (4 MiB)

struct Draw_List {
  Allocator allocator;
  std::span<Vertex> vertex_buffer;         // submission order
  std::span<Vertex> sorted_vertex_buffer;  // draw order, filled by sort_draw_commands
  int vertex_len = 0;
  std::span<uint8_t> primitive_buffer;
  int primitive_size = 0;
  std::vector<Draw_Command> commands;
  std::vector<Clip_Rect_Info> clip_rect_stack;
  std::vector<Vec2> temp_path;
  // Set when a clip record found no room: the rest of the frame is dropped so
  // that nothing draws unclipped. Cleared by the reset.
  bool full = false;
};

Draw_List* create_draw_list(Allocator allocator);
void destroy_draw_list(Draw_List* draw_list);
// Start of a frame; a given clip is pushed first.
void reset_draw_list(Draw_List* draw_list, const Clip_Rect* clip = nullptr);
// End of a frame: commands by z index, vertex words copied in draw order.
void sort_draw_commands(Draw_List* draw_list);
// A hash of what was drawn so far (vertex words, primitives, commands): two
// frames that drew the same picture from the same textures agree.
uint64_t draw_list_signature(const Draw_List& draw_list);
void add_draw_command_on_change(Draw_List* draw_list, int32_t z_index);
void add_draw_command_on_texture_change(Draw_List* draw_list, Texture_Id texture);

void add_rect(Renderer* renderer, Color color, Vec2 pos, Vec2 size);
void add_rect_textured(Renderer* renderer, Texture_Id texture, Color color, Vec2 pos, Vec2 size, Vec2 uv0,
                       Vec2 uv1);
void add_rect_rounded(Renderer* renderer, Color color, Rounded_Corners corners, Vec2 pos, Vec2 size,
                      float rounding);
void add_rect_rounded_outline(Renderer* renderer, Color color, Rounded_Corners corners, Vec2 pos, Vec2 size,
                              float rounding, float thickness);
void add_line_aa(Renderer* renderer, Color color, Vec2 p0, Vec2 p1, float thickness);
void add_dashed_line(Renderer* renderer, Color color, Vec2 p0, Vec2 p1, float thickness, float dash, float gap);

void _internal_add_clip_rect(Renderer* renderer, Vec2 pos, Vec2 size);
void push_draw_clip_rect(Renderer* renderer, bool intersect, Vec2 pos, Vec2 size);
void _internal_add_clip_rect_rounded(Renderer* renderer, Rounded_Corners corners, bool intersect, Vec2 pos,
                                     Vec2 size, float rounding);
void pop_draw_clip_rect(Renderer* renderer);

// Building blocks for primitives written outside this file (the colour
// picker's vertex quads, glyph runs, links), with the same rules.
uint32_t current_clip_word(const Draw_List* draw_list);
// Hands out n words of the last command, or null when they do not fit (or the
// list is full); nothing changes on failure.
Vertex* reserve_vertex_words(Draw_List* draw_list, uint32_t n);
// Whether a record of `size` bytes still fits in the primitive buffer.
bool primitive_fits(const Draw_List* draw_list, uint32_t size);
// Copies a record (size a multiple of 4) to the end of the primitive buffer and
// returns its word offset; the caller checked `primitive_fits`.
uint32_t append_primitive_record(Draw_List* draw_list, const void* record, uint32_t size);
// The six words of a quad: corners 0, 1, 2, 2, 3, 0 of one record.
void write_quad_vertices(Vertex* out, Prim_Kind kind, uint32_t word_offset);
// Rounding fraction to the record's byte: trunc(clamp(r, 0, 1) * 255).
uint8_t rounding_byte(float rounding);

}  // namespace qui_renderer
