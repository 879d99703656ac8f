/*
 * Appends colour widget shapes to the renderer's draw list as records plus the vertex words that
 * refer to them. Circles and rings take one record for the whole shape through `add_quad`, while
 * vertex-coloured shapes take one record per corner through `add_vertices`. Both helpers select
 * the white texture, test for room, reserve the words and only then append records, so an early
 * return leaves no record behind. The public functions leave each record's clip at 0, and the
 * helper fills it in.
 */
#include "qui/colorpicker/primitives.h"

namespace qui_colorpicker::prims {

namespace {

qr::Draw_List* white_list(qr::Renderer* r) {
  qr::Draw_List* dl = r->draw_list;
  qr::add_draw_command_on_texture_change(dl, qr::TEXTURE_ID_WHITE);
  return dl;
}

template <typename Record>
void add_quad(qr::Renderer* r, qr::Prim_Kind kind, Record rec) {
  qr::Draw_List* dl = white_list(r);
  // `Record` is one shape's whole payload, so a single size test covers it.
  if (dl->full || !qr::primitive_fits(dl, sizeof(Record))) return;
  qr::Vertex* words = qr::reserve_vertex_words(dl, 6);
  if (!words) return;
  rec.clip = qr::current_clip_word(dl);
  qr::write_quad_vertices(words, kind, qr::append_primitive_record(dl, &rec, sizeof(Record)));
}

// One record per corner; `order` lists the corners of the triangles.
template <typename Record, size_t N, size_t W>
void add_vertices(qr::Renderer* r, qr::Prim_Kind kind, std::array<Record, N> recs, const uint32_t (&order)[W]) {
  qr::Draw_List* dl = white_list(r);
  // Room is tested for all N records together; testing them one at a time could leave a shape with
  // only some of its corners.
  if (dl->full || !qr::primitive_fits(dl, uint32_t(N * sizeof(Record)))) return;
  qr::Vertex* words = qr::reserve_vertex_words(dl, W);
  if (!words) return;
  const uint32_t clip = qr::current_clip_word(dl);
  uint32_t at[N];
  for (size_t i = 0; i < N; ++i) {
    recs[i].clip = clip;
    at[i] = qr::append_primitive_record(dl, &recs[i], sizeof(Record));
  }
  // Corners are shared through `at`: with `QUAD_ORDER` the six words refer to records 0, 1, 2, 2,
  // 3, 0, so four records serve two triangles.
  for (size_t i = 0; i < W; ++i) words[i] = qr::make_vertex(kind, 0, at[order[i]]);
}

// The triangles 0-1-2 and 2-3-0 meet along the diagonal from corner 0 to corner 2, which holds
// only if callers pass the corners in order around the quad.
constexpr uint32_t QUAD_ORDER[6] = {0, 1, 2, 2, 3, 0};
constexpr uint32_t TRIANGLE_ORDER[3] = {0, 1, 2};

}  // namespace

void add_circle(qr::Renderer* r, qr::Vec2 center, float inner, float outer, qr::Color color) {
  add_quad(r, qr::Prim_Kind::Circle, qr::Prim_Circle{center.x, center.y, inner, outer, color, 0});
}

void add_color_ring(qr::Renderer* r, qr::Vec2 center, float inner, float outer, float angle_offset) {
  add_quad(r, qr::Prim_Kind::Color_Ring, qr::Prim_Color_Ring{center.x, center.y, inner, outer, angle_offset, 0});
}

void add_vertex_quad(qr::Renderer* r, const std::array<qr::Vec2, 4>& pos, const std::array<qr::Color, 4>& colors) {
  std::array<qr::Prim_Vertex, 4> recs{};
  for (size_t i = 0; i < 4; ++i) recs[i] = {pos[i].x, pos[i].y, colors[i], 0};
  add_vertices(r, qr::Prim_Kind::Vertex, recs, QUAD_ORDER);
}

void add_hsv_quad(qr::Renderer* r, const std::array<qr::Vec2, 4>& pos,
                  const std::array<std::array<float, 4>, 4>& hsva) {
  std::array<qr::Prim_Vertex_HSV, 4> recs{};
  for (size_t i = 0; i < 4; ++i)
    recs[i] = {pos[i].x, pos[i].y, hsva[i][0], hsva[i][1], hsva[i][2], hsva[i][3], 0};
  add_vertices(r, qr::Prim_Kind::Vertex_HSV, recs, QUAD_ORDER);
}

void add_hsv_triangle(qr::Renderer* r, const std::array<qr::Vec2, 3>& pos,
                      const std::array<std::array<float, 4>, 3>& hsva) {
  std::array<qr::Prim_Vertex_HSV, 3> recs{};
  for (size_t i = 0; i < 3; ++i)
    recs[i] = {pos[i].x, pos[i].y, hsva[i][0], hsva[i][1], hsva[i][2], hsva[i][3], 0};
  add_vertices(r, qr::Prim_Kind::Vertex_HSV, recs, TRIANGLE_ORDER);
}

}  // namespace qui_colorpicker::prims
