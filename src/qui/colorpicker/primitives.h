#pragma once
// Draw-list records the colour widgets write themselves: circles, colour
// rings and vertex-coloured quads and triangles (RGB and HSV). Each starts a
// draw command when the list's texture is not the plain white one, and is
// dropped whole when it does not fit.
#include <array>

#include "qui/renderer/draw_list.h"
#include "qui/renderer/renderer.h"

namespace qui_colorpicker::prims {

namespace qr = qui_renderer;

void add_circle(qr::Renderer* r, qr::Vec2 center, float inner, float outer, qr::Color color);
void add_color_ring(qr::Renderer* r, qr::Vec2 center, float inner, float outer, float angle_offset);
// Corners in order top-left, bottom-left, bottom-right, top-right.
void add_vertex_quad(qr::Renderer* r, const std::array<qr::Vec2, 4>& pos, const std::array<qr::Color, 4>& colors);
// hsva: hue, saturation, value, alpha per vertex.
void add_hsv_quad(qr::Renderer* r, const std::array<qr::Vec2, 4>& pos,
                  const std::array<std::array<float, 4>, 4>& hsva);
void add_hsv_triangle(qr::Renderer* r, const std::array<qr::Vec2, 3>& pos,
                      const std::array<std::array<float, 4>, 3>& hsva);

}  // namespace qui_colorpicker::prims
