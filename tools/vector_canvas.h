#pragma once
// Pictures from vector descriptions, for the build-time image generator.
//
// A picture is a list of shapes in design pixels (the coordinates of the
// picture at scale 1). Each shape is a signed distance: negative inside. The
// shapes are combined in order (added or cut away) and rasterised at any
// scale: the coverage of a pixel is taken from its centre's distance to the
// outline, so the same description gives matching pictures at 1 and 2.5
// times without resampling. The result is white everywhere, the shape in
// alpha, so the UI can tint it with any colour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace vector_canvas {

struct Vec {
  double x = 0, y = 0;
};

inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline double length(Vec a) { return std::sqrt(dot(a, a)); }

enum class Kind : uint8_t { Circle, Box, Segment, Polygon };
enum class Mode : uint8_t { Add, Cut };

struct Shape {
  Kind kind = Kind::Circle;
  Mode mode = Mode::Add;
  std::vector<Vec> points;  // circle: centre; box: centre, half size; segment: ends; polygon: corners
  double radius = 0;        // circle radius, box corner radius, segment half width
  double outline = -1;      // above 0: only a band of this width along the outline
};

// Distance from p to the outline of a shape, negative inside (design pixels).
inline double shape_distance(const Shape& s, Vec p) {
  double d = 0;
  switch (s.kind) {
    case Kind::Circle:
      d = length(p - s.points[0]) - s.radius;
      break;
    case Kind::Box: {
      const Vec c = s.points[0], h = s.points[1];
      const double r = std::min({s.radius, h.x, h.y});
      const Vec q{std::abs(p.x - c.x) - h.x + r, std::abs(p.y - c.y) - h.y + r};
      const Vec outside{std::max(q.x, 0.0), std::max(q.y, 0.0)};
      d = length(outside) + std::min(std::max(q.x, q.y), 0.0) - r;
      break;
    }
    case Kind::Segment: {
      const Vec a = s.points[0], ab = s.points[1] - a, ap = p - a;
      const double len2 = dot(ab, ab);
      const double t = len2 > 0 ? std::clamp(dot(ap, ab) / len2, 0.0, 1.0) : 0.0;
      d = length(ap - ab * t) - s.radius;
      break;
    }
    case Kind::Polygon: {
      // Distance to the nearest edge, signed by the even-odd rule.
      const std::vector<Vec>& v = s.points;
      double best = 1e30;
      bool inside = false;
      for (size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
        const Vec e = v[j] - v[i], w = p - v[i];
        const double len2 = dot(e, e);
        const double t = len2 > 0 ? std::clamp(dot(w, e) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, length(w - e * t));
        if ((v[i].y > p.y) != (v[j].y > p.y) && p.x < (v[j].x - v[i].x) * (p.y - v[i].y) / (v[j].y - v[i].y) + v[i].x)
          inside = !inside;
      }
      d = inside ? -best : best;
      break;
    }
  }
  if (s.outline > 0) d = std::abs(d) - s.outline / 2;
  return d;
}

class Picture {
 public:
  // Design size in pixels.
  Picture(double width, double height) : width_(width), height_(height) {}
  double width() const { return width_; }
  double height() const { return height_; }

  void circle(Vec c, double r, Mode m = Mode::Add) { add({Kind::Circle, m, {c}, r, -1}); }
  void ring(Vec c, double r, double stroke, Mode m = Mode::Add) { add({Kind::Circle, m, {c}, r, stroke}); }
  void box(Vec c, Vec half, double corner = 0, Mode m = Mode::Add) { add({Kind::Box, m, {c, half}, corner, -1}); }
  void frame(Vec c, Vec half, double stroke, double corner = 0, Mode m = Mode::Add) {
    add({Kind::Box, m, {c, half}, corner, stroke});
  }
  void line(Vec a, Vec b, double stroke, Mode m = Mode::Add) { add({Kind::Segment, m, {a, b}, stroke / 2, -1}); }
  void polyline(const std::vector<Vec>& pts, double stroke, Mode m = Mode::Add) {
    for (size_t i = 1; i < pts.size(); ++i) line(pts[i - 1], pts[i], stroke, m);
  }
  void polygon(std::vector<Vec> pts, Mode m = Mode::Add) { add({Kind::Polygon, m, std::move(pts), 0, -1}); }
  void polygon_outline(std::vector<Vec> pts, double stroke, Mode m = Mode::Add) {
    add({Kind::Polygon, m, std::move(pts), 0, stroke});
  }
  // An arc of a circle from angle a0 to a1 (radians, y down), as a stroke.
  void arc(Vec c, double r, double a0, double a1, double stroke, Mode m = Mode::Add) {
    std::vector<Vec> pts;
    const int steps = 24;
    for (int i = 0; i <= steps; ++i) {
      const double a = a0 + (a1 - a0) * i / steps;
      pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    polyline(pts, stroke, m);
  }
  void add(Shape s) { shapes_.push_back(std::move(s)); }
  bool empty() const { return shapes_.empty(); }

  // Coverage of the design point p: 0 outside, 1 inside, blended over one
  // output pixel (scale output pixels per design pixel).
  double distance(Vec p) const {
    double d = 1e30;
    for (const Shape& s : shapes_) {
      const double sd = shape_distance(s, p);
      d = s.mode == Mode::Add ? std::min(d, sd) : std::max(d, -sd);
    }
    return d;
  }

  // RGBA rows from the top, out_w × out_h pixels; the design area is scaled
  // by sx and sy and moved by (ox, oy) output pixels.
  std::vector<uint8_t> render(int out_w, int out_h, double sx, double sy, double ox = 0, double oy = 0) const {
    std::vector<uint8_t> rgba(size_t(out_w) * size_t(out_h) * 4, 255);
    const double s = std::min(sx, sy);
    for (int y = 0; y < out_h; ++y)
      for (int x = 0; x < out_w; ++x) {
        const Vec p{(x + 0.5 - ox) / sx, (y + 0.5 - oy) / sy};
        const double cover = std::clamp(0.5 - distance(p) * s, 0.0, 1.0);
        rgba[(size_t(y) * size_t(out_w) + size_t(x)) * 4 + 3] = uint8_t(std::lround(cover * 255));
      }
    return rgba;
  }

 private:
  double width_, height_;
  std::vector<Shape> shapes_;
};

}  // namespace vector_canvas
