/*
 * Draws a simple vector glyph into a picture for a given icon name. The name first loses its state
 * suffixes; a pen then maps unit coordinates onto the largest centred square, and a long chain of
 * name tests picks the shapes, the first match winning. Small helpers draw the shapes and are
 * freely combined, later calls adding to or cutting from what is already there, so both the order
 * of the tests and the order of drawing matter. Names that match nothing get a shape chosen by a
 * hash of the name. A positive variant number finally adds a small mark near the picture's edge.
 */
#include "builtin_icon_glyphs.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace builtin_icon_glyphs {

using vector_canvas::Mode;
using vector_canvas::Picture;
using vector_canvas::Vec;

// Removes the first occurrence of each suffix wherever it stands, not just at the end:
// "tab_active_small" becomes "tab_small". The states of an icon therefore share one glyph.
// "tab_inactive" is left as it is, since "_active" with its underscore does not occur in it.
std::string identity_name(std::string_view name) {
  std::string s(name);
  for (std::string_view cut : {std::string_view("_active"), std::string_view("_selected")}) {
    const size_t at = s.find(cut);
    if (at != std::string::npos) s.erase(at, cut.size());
  }
  return s;
}

namespace {

constexpr double PI = std::numbers::pi;

// A plain substring test, so "light" is also found in "highlight". Use `word` where only a whole
// part of the name should count.
bool has(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

// Compares `w` with the parts between underscores: "start" is found in "timeline_start" but not in
// "restart". As the parts hold no underscore, a `w` that contains one cannot match.
bool word(std::string_view name, std::string_view w) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('_', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == w) return true;
    // After the last part `end` is the name's length, so `start` passes it and the loop stops.
    start = end + 1;
  }
  return false;
}

// The 32-bit FNV-1a hash, with unsigned wraparound. Glyph choices hang on its value, so it has to
// give the same result on every platform, which std::hash does not promise; another hash would
// change the look of generic icons. The cast to uint8_t keeps characters above 127 from being
// sign-extended.
uint32_t fnv(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}

// Unit coordinates: the largest centred square of the picture, 0..1 on
// both axes, with a small margin kept free.
struct Pen {
  // Held by reference: a second pen made on the same picture draws into it too, and the picture
  // must outlive its pens.
  Picture& pic;
  // Side and offset stay changeable on purpose of use: `draw_glyph` halves and shifts them on a
  // second pen to place a small glyph within the large one.
  double side, ox, oy;
  explicit Pen(Picture& p) : pic(p) {
    // A picture of 40 x 24 gives side 24, ox 8 and oy 0, so the unit square is centred along the
    // longer axis.
    side = std::min(p.width(), p.height());
    ox = (p.width() - side) / 2;
    oy = (p.height() - side) / 2;
  }
  // Maps a unit point to the picture: in the 40 x 24 case (0.5, 0.5) lands on (20, 12). Values
  // outside 0..1 are allowed and fall outside the square. y grows downwards.
  Vec at(double x, double y) const { return {ox + x * side, oy + y * side}; }
  // For radii, half sizes and other lengths, which must scale without the offset that `at` adds.
  double len(double u) const { return u * side; }
  // Stroke width: a tenth of the square, never under one design pixel.
  double stroke() const { return std::max(1.0, side * 0.1); }
};

void cross(Pen& p, double inset = 0.2) {
  p.pic.line(p.at(inset, inset), p.at(1 - inset, 1 - inset), p.stroke());
  p.pic.line(p.at(1 - inset, inset), p.at(inset, 1 - inset), p.stroke());
}

void plus(Pen& p, double inset = 0.15) {
  p.pic.line(p.at(0.5, inset), p.at(0.5, 1 - inset), p.stroke());
  p.pic.line(p.at(inset, 0.5), p.at(1 - inset, 0.5), p.stroke());
}

void minus(Pen& p) { p.pic.line(p.at(0.15, 0.5), p.at(0.85, 0.5), p.stroke()); }

void check(Pen& p) { p.pic.polyline({p.at(0.18, 0.52), p.at(0.42, 0.75), p.at(0.84, 0.28)}, p.stroke() * 1.1); }

// Direction: 0 right, 1 down, 2 left, 3 up.
Vec turn(Vec v, int dir) {
  // Quarter turns about the middle of the unit square. With y pointing down, (x, y) to (-y, x)
  // turns right into down: (0.68, 0.5) with dir 1 becomes (0.5, 0.68). Shapes passed through here
  // are therefore laid out pointing right.
  const Vec c{0.5, 0.5};
  Vec d = v - c;
  for (int i = 0; i < dir; ++i) d = {-d.y, d.x};
  return c + d;
}

// The three points form a right-pointing angle with its tip at x = 0.68, turned as a whole before
// the pen maps them.
void chevron(Pen& p, int dir) {
  auto a = turn({0.38, 0.2}, dir), b = turn({0.68, 0.5}, dir), c = turn({0.38, 0.8}, dir);
  p.pic.polyline({p.at(a.x, a.y), p.at(b.x, b.y), p.at(c.x, c.y)}, p.stroke() * 1.2);
}

// The shaft and the head are separate strokes that meet at the tip `b`; the head is one polyline,
// so its two arms join there.
void arrow(Pen& p, int dir) {
  auto a = turn({0.15, 0.5}, dir), b = turn({0.82, 0.5}, dir), c = turn({0.55, 0.22}, dir), d = turn({0.55, 0.78}, dir);
  p.pic.line(p.at(a.x, a.y), p.at(b.x, b.y), p.stroke());
  p.pic.polyline({p.at(c.x, c.y), p.at(b.x, b.y), p.at(d.x, d.y)}, p.stroke());
}

void triangle(Pen& p, int dir, double size = 1.0) {
  const double s = 0.32 * size;
  auto a = turn({0.5 - s * 0.8, 0.5 - s}, dir), b = turn({0.5 + s, 0.5}, dir), c = turn({0.5 - s * 0.8, 0.5 + s}, dir);
  p.pic.polygon({p.at(a.x, a.y), p.at(b.x, b.y), p.at(c.x, c.y)});
}

void ring(Pen& p, double r = 0.38) { p.pic.ring(p.at(0.5, 0.5), p.len(r), p.stroke()); }
void disc(Pen& p, double r = 0.38) { p.pic.circle(p.at(0.5, 0.5), p.len(r)); }

// `inset` is the distance from the edge of the unit square, whereas the canvas takes half extents
// from the centre, hence 0.5 - inset: the default 0.15 gives 0.35.
void frame(Pen& p, double inset = 0.15, double corner = 0) {
  p.pic.frame(p.at(0.5, 0.5), {p.len(0.5 - inset), p.len(0.5 - inset)}, p.stroke(), p.len(corner));
}

// `s` is the distance from the centre to a corner, so the whole shape is 2 * s wide and high.
void diamond(Pen& p, bool filled, double s = 0.36) {
  std::vector<Vec> v{p.at(0.5, 0.5 - s), p.at(0.5 + s, 0.5), p.at(0.5, 0.5 + s), p.at(0.5 - s, 0.5)};
  if (filled)
    p.pic.polygon(v);
  else
    p.pic.polygon_outline(v, p.stroke());
}

void star(Pen& p, bool filled) {
  std::vector<Vec> v;
  for (int i = 0; i < 10; ++i) {
    // Ten points, alternating between the outer and the inner radius, start at -PI/2, which is
    // straight up as y grows downwards. The centre sits at 0.53 because the top point reaches a
    // full 0.45 up while the two lower ones reach only about 0.36 down.
    const double a = -PI / 2 + i * PI / 5, r = i % 2 == 0 ? 0.45 : 0.19;
    v.push_back(p.at(0.5 + r * std::cos(a), 0.53 + r * std::sin(a)));
  }
  if (filled)
    p.pic.polygon(v);
  else
    p.pic.polygon_outline(v, p.stroke());
}

// Our flame: a tongue leaning to the right with a hollow at its foot, the
// program's own mark.
void flame(Pen& p) {
  p.pic.polygon({p.at(0.6, 0.04), p.at(0.74, 0.26), p.at(0.82, 0.48), p.at(0.8, 0.7), p.at(0.68, 0.88),
                 p.at(0.5, 0.94), p.at(0.32, 0.88), p.at(0.2, 0.72), p.at(0.2, 0.52), p.at(0.28, 0.34),
                 p.at(0.36, 0.46), p.at(0.44, 0.28)});
  // The hollow is cut from the tongue, so it has to come second. The cut also removes whatever
  // else was drawn at that place before.
  p.pic.polygon({p.at(0.52, 0.5), p.at(0.64, 0.68), p.at(0.6, 0.8), p.at(0.5, 0.84), p.at(0.4, 0.8),
                 p.at(0.38, 0.68)},
                Mode::Cut);
}

void gear(Pen& p) {
  std::vector<Vec> v;
  for (int i = 0; i < 32; ++i) {
    // The integer division pairs the points: 0 and 1 lie on the outer radius, 2 and 3 on the inner
    // one, and so on. 32 points thus make 8 teeth with flat tops.
    const double a = i * 2 * PI / 32, r = (i / 2) % 2 == 0 ? 0.46 : 0.34;
    v.push_back(p.at(0.5 + r * std::cos(a), 0.5 + r * std::sin(a)));
  }
  p.pic.polygon(v);
  p.pic.circle(p.at(0.5, 0.5), p.len(0.15), Mode::Cut);
}

void magnifier(Pen& p) {
  p.pic.ring(p.at(0.42, 0.42), p.len(0.26), p.stroke());
  // The ring's centre line crosses the diagonal at about 0.42 + 0.26 * 0.71 = 0.60, so a handle
  // starting at 0.62 joins the rim without entering the lens.
  p.pic.line(p.at(0.62, 0.62), p.at(0.86, 0.86), p.stroke() * 1.3);
}

void folder(Pen& p) {
  p.pic.polygon({p.at(0.1, 0.22), p.at(0.42, 0.22), p.at(0.5, 0.32), p.at(0.9, 0.32), p.at(0.9, 0.8), p.at(0.1, 0.8)});
}

void document(Pen& p) {
  p.pic.polygon_outline({p.at(0.22, 0.1), p.at(0.62, 0.1), p.at(0.8, 0.28), p.at(0.8, 0.9), p.at(0.22, 0.9)},
                        p.stroke());
  // The fold of the page corner, drawn inside the outline's slanted edge from (0.62, 0.1) to (0.8,
  // 0.28).
  p.pic.polyline({p.at(0.6, 0.1), p.at(0.6, 0.3), p.at(0.8, 0.3)}, p.stroke());
}

void disk(Pen& p) {
  p.pic.box(p.at(0.5, 0.5), {p.len(0.4), p.len(0.4)}, p.len(0.06));
  // Both cuts need the body below them. The lower opening is also where the "system_disk" names
  // and their second layer put their marks.
  p.pic.box(p.at(0.5, 0.25), {p.len(0.22), p.len(0.12)}, 0, Mode::Cut);
  p.pic.box(p.at(0.5, 0.68), {p.len(0.28), p.len(0.16)}, 0, Mode::Cut);
}

void trash(Pen& p) {
  p.pic.line(p.at(0.15, 0.22), p.at(0.85, 0.22), p.stroke());
  p.pic.line(p.at(0.4, 0.12), p.at(0.6, 0.12), p.stroke());
  p.pic.polygon_outline({p.at(0.24, 0.3), p.at(0.76, 0.3), p.at(0.7, 0.88), p.at(0.3, 0.88)}, p.stroke());
}

void camera(Pen& p) {
  p.pic.box(p.at(0.5, 0.56), {p.len(0.42), p.len(0.28)}, p.len(0.06));
  p.pic.box(p.at(0.38, 0.25), {p.len(0.12), p.len(0.06)});
  // The cut opens a hole of radius 0.16 in the body and the smaller disc then goes into it,
  // leaving a clear ring between them. In the other order the cut would erase the disc.
  p.pic.circle(p.at(0.5, 0.57), p.len(0.16), Mode::Cut);
  p.pic.circle(p.at(0.5, 0.57), p.len(0.08));
}

void sun(Pen& p, int rays) {
  p.pic.circle(p.at(0.5, 0.5), p.len(0.2));
  for (int i = 0; i < rays; ++i) {
    // The rays are spread evenly over a full turn, starting at the right, and run from radius 0.3
    // to 0.45, clear of the disc of radius 0.2.
    const double a = i * 2 * PI / rays;
    p.pic.line(p.at(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a)),
               p.at(0.5 + 0.45 * std::cos(a), 0.5 + 0.45 * std::sin(a)), p.stroke());
  }
}

// The lid is an ellipse of 24 points with half axes 0.42 and 0.24. The strike-through is added
// last, across both the lid and the pupil.
void eye(Pen& p, bool crossed) {
  std::vector<Vec> v;
  for (int i = 0; i < 24; ++i) {
    const double a = i * 2 * PI / 24;
    v.push_back(p.at(0.5 + 0.42 * std::cos(a), 0.5 + 0.24 * std::sin(a)));
  }
  p.pic.polygon_outline(v, p.stroke());
  p.pic.circle(p.at(0.5, 0.5), p.len(0.12));
  if (crossed) p.pic.line(p.at(0.15, 0.85), p.at(0.85, 0.15), p.stroke());
}

void warning(Pen& p) {
  p.pic.polygon({p.at(0.5, 0.08), p.at(0.95, 0.88), p.at(0.05, 0.88)});
  p.pic.line(p.at(0.5, 0.36), p.at(0.5, 0.6), p.stroke(), Mode::Cut);
  // The dot's radius follows the stroke width rather than the square, so it keeps its proportion
  // to the bar above it when `stroke` is held at its minimum in tiny pictures.
  p.pic.circle(p.at(0.5, 0.74), p.stroke() * 0.6, Mode::Cut);
}

void info(Pen& p) {
  disc(p, 0.45);
  p.pic.line(p.at(0.5, 0.45), p.at(0.5, 0.74), p.stroke(), Mode::Cut);
  p.pic.circle(p.at(0.5, 0.3), p.stroke() * 0.6, Mode::Cut);
}

void loop(Pen& p) {
  // The arc runs from -63 to 261 degrees, which leaves a gap of 36 degrees; the triangle below
  // forms the arrow head beside it.
  p.pic.arc(p.at(0.5, 0.5), p.len(0.32), -PI * 0.35, PI * 1.45, p.stroke());
  p.pic.polygon({p.at(0.72, 0.08), p.at(0.9, 0.32), p.at(0.62, 0.34)});
}

void dice(Pen& p) {
  frame(p, 0.12, 0.12);
  // Five pips, as on a die. The minimum radius of 0.6 takes over when the side is below 10, where
  // 0.06 of it would be too small to see.
  for (Vec d : {Vec{0.32, 0.32}, Vec{0.68, 0.68}, Vec{0.5, 0.5}, Vec{0.68, 0.32}, Vec{0.32, 0.68}})
    p.pic.circle(p.at(d.x, d.y), std::max(0.6, p.len(0.06)));
}

void bars(Pen& p, int n, bool vertical) {
  for (int i = 0; i < n; ++i) {
    // Spreads the bars evenly from 0.2 to 0.8: three bars stand at 0.2, 0.5 and 0.8. A single bar
    // goes to the middle, which also avoids dividing by zero.
    const double t = 0.2 + 0.6 * (n == 1 ? 0.5 : double(i) / (n - 1));
    if (vertical)
      p.pic.line(p.at(t, 0.2), p.at(t, 0.8), p.stroke());
    else
      p.pic.line(p.at(0.2, t), p.at(0.8, t), p.stroke());
  }
}

void grid(Pen& p, int n) {
  // The cells share the range 0.15 to 0.85. A box has a half size of 0.38 of its cell, so about a
  // quarter of the cell stays free: for n = 2 the cell is 0.35, the box 0.266 and the gap 0.084.
  const double cell = 0.7 / n;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      p.pic.box(p.at(0.15 + cell * (x + 0.5), 0.15 + cell * (y + 0.5)), {p.len(cell * 0.38), p.len(cell * 0.38)});
}

void house(Pen& p) {
  p.pic.polygon({p.at(0.5, 0.12), p.at(0.9, 0.48), p.at(0.78, 0.48), p.at(0.78, 0.88), p.at(0.22, 0.88),
                 p.at(0.22, 0.48), p.at(0.1, 0.48)});
  // The door, cut out of the finished silhouette; it reaches from 0.59 down to 0.89, just past the
  // wall's foot at 0.88, so no sliver is left below it.
  p.pic.box(p.at(0.5, 0.74), {p.len(0.09), p.len(0.15)}, 0, Mode::Cut);
}

void person(Pen& p) {
  p.pic.circle(p.at(0.5, 0.32), p.len(0.16));
  p.pic.circle(p.at(0.5, 0.92), p.len(0.34));
  // The shoulders are a large circle whose top is at 0.58, below the head's lower edge at 0.48.
  // This cut starts at 0.96 and flattens them there.
  p.pic.box(p.at(0.5, 1.1), {p.len(0.5), p.len(0.14)}, 0, Mode::Cut);
}

void clock(Pen& p) {
  ring(p, 0.4);
  p.pic.polyline({p.at(0.5, 0.25), p.at(0.5, 0.5), p.at(0.68, 0.6)}, p.stroke());
}

void sine(Pen& p, double cycles) {
  std::vector<Vec> v;
  for (int i = 0; i <= 24; ++i) {
    const double t = double(i) / 24;
    // The sine is subtracted because y grows downwards, so the curve starts by rising. Half a
    // cycle gives one hump, which the curve glyphs use as a simple ease shape.
    v.push_back(p.at(0.12 + 0.76 * t, 0.5 - 0.25 * std::sin(t * cycles * 2 * PI)));
  }
  p.pic.polyline(v, p.stroke());
}

void dots(Pen& p, uint32_t seed, int n) {
  for (int i = 0; i < n; ++i) {
    // A linear congruential step with 32-bit wraparound: the same seed places the same dots on
    // each run. Bits 8 to 15 are taken since the lowest bits of such a generator repeat after very
    // few steps. The 0..255 value is then mapped to 0.2..0.8.
    seed = seed * 1664525u + 1013904223u;
    const double x = 0.2 + 0.6 * ((seed >> 8) & 255) / 255.0;
    seed = seed * 1664525u + 1013904223u;
    const double y = 0.2 + 0.6 * ((seed >> 8) & 255) / 255.0;
    p.pic.circle(p.at(x, y), std::max(0.7, p.len(0.08)));
  }
}

void spiral(Pen& p) {
  std::vector<Vec> v;
  for (int i = 0; i <= 48; ++i) {
    // Two full turns (4 * PI) while the radius grows from 0.05 to 0.41; 48 steps give 24 segments
    // to a turn.
    const double t = double(i) / 48, a = t * 4 * PI, r = 0.05 + 0.36 * t;
    v.push_back(p.at(0.5 + r * std::cos(a), 0.5 + r * std::sin(a)));
  }
  p.pic.polyline(v, p.stroke());
}

// Draws two overlapping circles combined in the way `op` selects. The callers pass 0 to 4, with 4
// falling to the default; a new operation needs its own case here and a matching entry in
// `node_glyph`.
void two_circles(Pen& p, int op) {
  const Vec a = p.at(0.38, 0.5), b = p.at(0.62, 0.5);
  const double r = p.len(0.26);
  switch (op) {
    case 0:  // union
      p.pic.circle(a, r);
      p.pic.circle(b, r);
      break;
    case 1:  // subtract
      p.pic.circle(a, r);
      // Removes the right circle's whole area, so the thin ring that shows where it was can only
      // be drawn afterwards.
      p.pic.circle(b, r, Mode::Cut);
      p.pic.ring(b, r, p.stroke() * 0.6);
      break;
    case 2:  // intersect
      p.pic.ring(a, r, p.stroke() * 0.6);
      p.pic.ring(b, r, p.stroke() * 0.6);
      // A diamond stands in for the lens where the circles overlap. The true lens reaches from
      // about 0.27 to 0.73 in height and 0.36 to 0.64 in width, so the diamond lies well inside it
      // and leaves the rings visible.
      p.pic.polygon({p.at(0.5, 0.3), p.at(0.58, 0.5), p.at(0.5, 0.7), p.at(0.42, 0.5)});
      break;
    case 3:  // exclude
      p.pic.circle(a, r);
      p.pic.circle(b, r);
      p.pic.polygon({p.at(0.5, 0.3), p.at(0.58, 0.5), p.at(0.5, 0.7), p.at(0.42, 0.5)}, Mode::Cut);
      break;
    default:  // blend
      p.pic.ring(a, r, p.stroke() * 0.6);
      p.pic.circle(b, r);
      break;
  }
}

// The tray is open at its upper right corner, and both directions use the same diagonal shaft
// through that opening. Only the head differs: at the outer end for `out`, at the inner end
// otherwise.
void box_arrow(Pen& p, bool out) {
  p.pic.polyline({p.at(0.55, 0.15), p.at(0.15, 0.15), p.at(0.15, 0.85), p.at(0.85, 0.85), p.at(0.85, 0.45)}, p.stroke());
  if (out) {
    p.pic.line(p.at(0.45, 0.55), p.at(0.85, 0.15), p.stroke());
    p.pic.polyline({p.at(0.6, 0.15), p.at(0.85, 0.15), p.at(0.85, 0.4)}, p.stroke());
  } else {
    p.pic.line(p.at(0.85, 0.15), p.at(0.45, 0.55), p.stroke());
    p.pic.polyline({p.at(0.45, 0.3), p.at(0.45, 0.55), p.at(0.7, 0.55)}, p.stroke());
  }
}

void cube(Pen& p, bool solid) {
  std::vector<Vec> v{p.at(0.5, 0.1), p.at(0.86, 0.3), p.at(0.86, 0.7), p.at(0.5, 0.9), p.at(0.14, 0.7), p.at(0.14, 0.3)};
  if (solid)
    p.pic.polygon(v);
  else
    p.pic.polygon_outline(v, p.stroke());
  // The inner edges must contrast with what lies beneath: on the filled hexagon they are cut out,
  // as added strokes would vanish in it, and on the bare outline they are added.
  p.pic.polyline({p.at(0.14, 0.3), p.at(0.5, 0.5), p.at(0.86, 0.3)}, p.stroke(), solid ? Mode::Cut : Mode::Add);
  p.pic.line(p.at(0.5, 0.5), p.at(0.5, 0.9), p.stroke(), solid ? Mode::Cut : Mode::Add);
}

void shield(Pen& p) {
  p.pic.polygon({p.at(0.5, 0.08), p.at(0.86, 0.2), p.at(0.8, 0.6), p.at(0.5, 0.92), p.at(0.2, 0.6), p.at(0.14, 0.2)});
  // A cut inside the outer shape turns the filled shield into a thick rim. The collider kinds that
  // draw a mark afterwards rely on this empty middle.
  p.pic.polygon({p.at(0.5, 0.22), p.at(0.72, 0.3), p.at(0.68, 0.56), p.at(0.5, 0.78)}, Mode::Cut);
}

void cloud(Pen& p) {
  // Three overlapping circles make the top; the box below fills the hollows between them and gives
  // a flat base.
  p.pic.circle(p.at(0.35, 0.58), p.len(0.18));
  p.pic.circle(p.at(0.56, 0.45), p.len(0.23));
  p.pic.circle(p.at(0.74, 0.62), p.len(0.15));
  p.pic.box(p.at(0.52, 0.7), {p.len(0.3), p.len(0.07)});
}

void keys(Pen& p) {
  frame(p, 0.12);
  for (double x : {0.35, 0.5, 0.65}) p.pic.line(p.at(x, 0.15), p.at(x, 0.85), std::max(1.0, p.stroke() * 0.6));
  // The short filled keys are centred at 0.36 and 0.64, almost on the first and the last dividing
  // line, and are drawn over them.
  for (double x : {0.29, 0.57}) p.pic.box(p.at(x + 0.07, 0.35), {p.len(0.05), p.len(0.2)});
}

void knob(Pen& p) {
  ring(p, 0.36);
  p.pic.line(p.at(0.5, 0.5), p.at(0.3, 0.28), p.stroke());
}

void envelope(Pen& p) {
  // Four segments: a steep rise, a fall to a middle level, a level stretch and a final fall.
  p.pic.polyline({p.at(0.1, 0.85), p.at(0.3, 0.15), p.at(0.45, 0.45), p.at(0.72, 0.45), p.at(0.9, 0.85)}, p.stroke());
}

void wave_lines(Pen& p, int n) {
  for (int k = 0; k < n; ++k) {
    std::vector<Vec> v;
    // The lines are spread from 0.25 to 0.75, a single one going to the middle so that n - 1 is
    // not used as a divisor.
    const double y0 = 0.25 + 0.5 * (n == 1 ? 0.5 : double(k) / (n - 1));
    for (int i = 0; i <= 16; ++i) {
      const double t = double(i) / 16;
      // Adding `k` to the angle shifts each line by one radian against the one above it, so the
      // waves do not run in parallel.
      v.push_back(p.at(0.12 + 0.76 * t, y0 + 0.07 * std::sin(t * 2 * PI + k)));
    }
    p.pic.polyline(v, p.stroke());
  }
}

void move_arrows(Pen& p) {
  p.pic.line(p.at(0.5, 0.12), p.at(0.5, 0.88), p.stroke());
  p.pic.line(p.at(0.12, 0.5), p.at(0.88, 0.5), p.stroke());
  for (int d = 0; d < 4; ++d) {
    // One arrow head is laid out on the right end of the horizontal line and turned by 0 to 3
    // quarter turns for the four ends.
    auto a = turn({0.76, 0.36}, d), b = turn({0.9, 0.5}, d), c = turn({0.76, 0.64}, d);
    p.pic.polygon({p.at(a.x, a.y), p.at(b.x, b.y), p.at(c.x, c.y)});
  }
}

void rotate_arrow(Pen& p) {
  // From 18 to 306 degrees, which leaves a gap of 72 degrees, wider than the one in `loop`, with
  // the arrow head at the arc's start on the right.
  p.pic.arc(p.at(0.5, 0.5), p.len(0.32), PI * 0.1, PI * 1.7, p.stroke());
  p.pic.polygon({p.at(0.84, 0.5), p.at(0.66, 0.6), p.at(0.94, 0.74)});
}

void gradient_swatch(Pen& p) {
  ring(p, 0.38);
  // Fills the right half of the ring with a triangle, so the two sides of the swatch differ.
  p.pic.polygon({p.at(0.5, 0.12), p.at(0.5, 0.88), p.at(0.88, 0.5)});
}

void hexagon(Pen& p, bool filled) {
  std::vector<Vec> v;
  for (int i = 0; i < 6; ++i) {
    // Starting at 30 degrees puts corners at the very top and bottom and leaves the left and right
    // sides upright.
    const double a = PI / 6 + i * PI / 3;
    v.push_back(p.at(0.5 + 0.42 * std::cos(a), 0.5 + 0.42 * std::sin(a)));
  }
  if (filled)
    p.pic.polygon(v);
  else
    p.pic.polygon_outline(v, p.stroke());
}

// Anything without a glyph of its own: a frame shape and an inner mark
// picked from the name, so unrelated icons do not look alike.
void generic(Pen& p, std::string_view name) {
  // The remainder by 5 picks the outer shape and the quotient's remainder by 4 the inner mark,
  // which makes 20 combinations. A hash of 13 gives 13 % 5 = 3, the hexagon, and (13 / 5) % 4 = 2,
  // the small box. Two names can still share a combination.
  const uint32_t h = fnv(name);
  switch (h % 5) {
    case 0: ring(p, 0.4); break;
    case 1: frame(p, 0.1, 0.15); break;
    case 2: diamond(p, false, 0.44); break;
    case 3: hexagon(p, false); break;
    default: p.pic.polygon_outline({p.at(0.5, 0.1), p.at(0.9, 0.86), p.at(0.1, 0.86)}, p.stroke()); break;
  }
  switch ((h / 5) % 4) {
    case 0: p.pic.circle(p.at(0.5, 0.55), p.len(0.1)); break;
    case 1: p.pic.line(p.at(0.38, 0.58), p.at(0.62, 0.58), p.stroke()); break;
    case 2: p.pic.box(p.at(0.5, 0.58), {p.len(0.08), p.len(0.08)}); break;
    default: p.pic.line(p.at(0.5, 0.42), p.at(0.5, 0.7), p.stroke()); break;
  }
}

// Turns words of a name into the direction codes of `turn`. The tests run in the order left, up,
// down, so "scroll_down_left" counts as left; a name with none of the words points right. Only
// whole words count, hence the separate entries for "back" and "backward".
int direction(std::string_view n) {
  if (word(n, "left") || word(n, "back") || word(n, "prev") || word(n, "backward") || word(n, "start")) return 2;
  if (word(n, "up") || word(n, "ascending") || word(n, "upstream") || word(n, "top")) return 3;
  if (word(n, "down") || word(n, "descending") || word(n, "downstream") || word(n, "bottom") || word(n, "drop"))
    return 1;
  return 0;
}

// Glyphs of the node kinds (`kind` is the name up to "_node").
bool node_glyph(Pen& p, std::string_view kind, std::string_view name) {
  // Kinds are compared in full, not by substring, so "light" and "light_point" are separate
  // entries and a new variant needs its own.
  if (kind == "sphere") disc(p, 0.4);
  else if (kind == "cube") cube(p, true);
  else if (kind == "cone") p.pic.polygon({p.at(0.5, 0.1), p.at(0.88, 0.86), p.at(0.12, 0.86)});
  else if (kind == "cylinder") p.pic.box(p.at(0.5, 0.5), {p.len(0.3), p.len(0.4)}, p.len(0.12));
  else if (kind == "torus") p.pic.ring(p.at(0.5, 0.5), p.len(0.3), p.stroke() * 1.6);
  else if (kind == "capsule") p.pic.box(p.at(0.5, 0.5), {p.len(0.22), p.len(0.42)}, p.len(0.22));
  else if (kind == "ellipsoid") p.pic.box(p.at(0.5, 0.5), {p.len(0.42), p.len(0.26)}, p.len(0.26));
  else if (kind == "tube") {
    // The same outline as the cylinder with its inside left open, plus a centre line.
    p.pic.frame(p.at(0.5, 0.5), {p.len(0.3), p.len(0.4)}, p.stroke(), p.len(0.12));
    p.pic.line(p.at(0.5, 0.2), p.at(0.5, 0.8), p.stroke());
  } else if (kind == "hemisphere") {
    p.pic.circle(p.at(0.5, 0.7), p.len(0.4));
    // The circle spans 0.3 to 1.1 in height; this cut starts at 0.73 and leaves the upper part as
    // a dome.
    p.pic.box(p.at(0.5, 0.95), {p.len(0.5), p.len(0.22)}, 0, Mode::Cut);
  } else if (kind == "spiral") spiral(p);
  else if (kind == "transform") move_arrows(p);
  else if (kind == "noise" || kind == "force_noise") wave_lines(p, 3);
  else if (kind == "particles" || kind == "particle") dots(p, 7, 6);
  else if (kind == "particles_manager") { dots(p, 11, 4); frame(p, 0.08, 0.1); }
  else if (kind == "burst") sun(p, 8);
  else if (kind == "union") two_circles(p, 0);
  else if (kind == "subtract") two_circles(p, 1);
  else if (kind == "intersect") two_circles(p, 2);
  else if (kind == "exclude") two_circles(p, 3);
  else if (kind == "blend") two_circles(p, 4);
  else if (kind == "blend_add") { two_circles(p, 4); p.pic.line(p.at(0.62, 0.38), p.at(0.62, 0.62), p.stroke(), Mode::Cut); }
  else if (kind == "blend_morph") { two_circles(p, 0); p.pic.line(p.at(0.3, 0.5), p.at(0.7, 0.5), p.stroke(), Mode::Cut); }
  else if (kind == "collider" || kind == "collider_red") shield(p);
  else if (kind == "collider_green") { shield(p); p.pic.circle(p.at(0.5, 0.5), p.len(0.08)); }
  else if (kind == "collider_blue") { shield(p); p.pic.line(p.at(0.3, 0.4), p.at(0.7, 0.4), p.stroke(), Mode::Cut); }
  else if (kind == "render" || kind == "capture") camera(p);
  else if (kind == "export" || kind == "export_image" || kind == "export_vdb" || kind == "export_particles") box_arrow(p, true);
  else if (kind == "import") box_arrow(p, false);
  else if (kind == "renderer" || kind == "renderer_scene") { frame(p, 0.12, 0.05); triangle(p, 0, 0.7); }
  else if (kind == "scene") { p.pic.box(p.at(0.5, 0.35), {p.len(0.36), p.len(0.12)}); p.pic.box(p.at(0.5, 0.68), {p.len(0.36), p.len(0.12)}); }
  else if (kind == "light" || kind == "light_directional") sun(p, 8);
  else if (kind == "light_point") sun(p, 6);
  else if (kind == "light_spot") p.pic.polygon({p.at(0.4, 0.1), p.at(0.6, 0.1), p.at(0.9, 0.88), p.at(0.1, 0.88)});
  else if (kind == "light_ambient") { ring(p, 0.4); disc(p, 0.2); }
  else if (kind == "shading") { disc(p, 0.4); p.pic.circle(p.at(0.62, 0.38), p.len(0.3), Mode::Cut); }
  else if (kind == "camera") camera(p);
  else if (kind == "volume") cube(p, false);
  else if (kind == "debug") { p.pic.box(p.at(0.5, 0.55), {p.len(0.22), p.len(0.3)}, p.len(0.2)); bars(p, 3, false); }
  else if (kind == "simulation") flame(p);
  else if (kind == "sky" || kind == "sky_atmosphere" || kind == "sky_shades" || kind == "sky_color") cloud(p);
  else if (kind == "ground" || kind == "ground_checkboard" || kind == "ground_noise" || kind == "ground_color") {
    p.pic.polygon({p.at(0.3, 0.35), p.at(0.7, 0.35), p.at(0.92, 0.8), p.at(0.08, 0.8)});
  } else if (kind == "color" || kind == "color_node") disc(p, 0.4);
  else if (kind == "color_gradient") gradient_swatch(p);
  else if (kind == "color_selector") { ring(p, 0.4); p.pic.circle(p.at(0.5, 0.5), p.len(0.12)); }
  else if (kind == "math") { p.pic.line(p.at(0.2, 0.3), p.at(0.5, 0.3), p.stroke()); p.pic.line(p.at(0.35, 0.15), p.at(0.35, 0.45), p.stroke()); p.pic.line(p.at(0.55, 0.7), p.at(0.85, 0.7), p.stroke()); }
  else if (kind == "constant" || kind == "modulator_constant") { p.pic.line(p.at(0.15, 0.5), p.at(0.85, 0.5), p.stroke()); p.pic.line(p.at(0.15, 0.2), p.at(0.15, 0.8), p.stroke()); }
  else if (kind == "combine" || kind == "modulator_combinator") { p.pic.ring(p.at(0.36, 0.5), p.len(0.22), p.stroke()); p.pic.ring(p.at(0.64, 0.5), p.len(0.22), p.stroke()); }
  else if (kind == "oscillator" || kind == "modulator_oscillator") sine(p, 1.5);
  else if (kind == "cycle") loop(p);
  else if (kind == "time_shift") clock(p);
  else if (kind == "midi_knob") knob(p);
  else if (kind == "midi_keyboard") keys(p);
  else if (kind == "adsr") envelope(p);
  else if (kind == "animation") { ring(p, 0.4); disc(p, 0.22); }
  else if (kind == "toroidal") { p.pic.ring(p.at(0.5, 0.5), p.len(0.3), p.stroke()); triangle(p, 0, 0.6); }
  else if (kind == "vector_field") { for (double y : {0.3, 0.7}) p.pic.line(p.at(0.15, y), p.at(0.75, y - 0.15), p.stroke()); p.pic.circle(p.at(0.8, 0.12), p.len(0.08)); p.pic.circle(p.at(0.8, 0.52), p.len(0.08)); }
  else if (kind == "point") { disc(p, 0.15); ring(p, 0.38); }
  else if (kind == "line") { p.pic.line(p.at(0.15, 0.85), p.at(0.85, 0.15), p.stroke() * 1.4); }
  else if (kind == "force") arrow(p, 0);
  else if (kind == "vorticles") spiral(p);
  else if (kind == "wind") wave_lines(p, 2);
  else if (kind == "emitter" || kind == "particles_emitter") { p.pic.polygon({p.at(0.1, 0.85), p.at(0.3, 0.55), p.at(0.5, 0.85)}); dots(p, 3, 4); }
  else if (kind == "mesh" || kind == "primitive" || kind == "shape" || kind == "modifier") {
    // Four kinds share the triangle and are told apart by additions: "shape" is the bare outline,
    // "mesh" and "primitive" get a centre line, and "modifier" gets the line and a disc.
    p.pic.polygon_outline({p.at(0.5, 0.1), p.at(0.9, 0.85), p.at(0.1, 0.85)}, p.stroke());
    if (kind != "shape") p.pic.line(p.at(0.5, 0.1), p.at(0.5, 0.85), p.stroke());
    if (kind == "modifier") p.pic.circle(p.at(0.5, 0.6), p.len(0.12));
  } else {
    (void)name;
    // Reached only when no kind matched, so nothing has been drawn and the caller can put its own
    // fallback on an untouched picture.
    return false;
  }
  return true;
}

}  // namespace

// Picks the glyph by name and adds the variant mark. Since the first match wins, exact names and
// narrow tests have to stand above the broad substring tests that would also take them; moving a
// branch can change the glyph of names that look unrelated to it.
void draw_glyph(Picture& pic, std::string_view name_in, int variant) {
  // Returns ahead of the variant mark too, so this picture stays empty for any variant.
  if (name_in == "blank") return;  // fully transparent
  const std::string id = identity_name(name_in);
  // A view into `id`, which must therefore stay alive and unchanged to the end of the function.
  const std::string_view n = id;
  Pen p(pic);
  // The handles below use the full width and height instead of the pen's centred square, so they
  // stretch with pictures that are not square.
  const double W = pic.width(), H = pic.height();

  // Second layers and handles first: they are drawn over or beside others.
  if (n == "range_handle_left" || n == "range_handle_right") {
    const bool left = n == "range_handle_left";
    // The strip leaves one unit free on the outer side. With W = 8 the left handle covers x from 1
    // to 8 and the right one 0 to 7.
    pic.polygon({{left ? W : 0, 0}, {left ? 1.0 : W - 1, 0}, {left ? 1.0 : W - 1, H}, {left ? W : 0, H}});
    pic.polygon({{left ? W - 2 : 2, H * 0.3}, {left ? 3.0 : W - 3, H / 2}, {left ? W - 2 : 2, H * 0.7}}, Mode::Cut);
  } else if (n == "range_handle_left2" || n == "range_handle_right2") {
    const bool left = n == "range_handle_left2";
    // The very triangle that the first layer cuts out, so this layer fills that hole exactly. The
    // two sets of coordinates have to be changed together.
    pic.polygon({{left ? W - 2 : 2, H * 0.3}, {left ? 3.0 : W - 3, H / 2}, {left ? W - 2 : 2, H * 0.7}});
  } else if (n == "region_handle_left" || n == "region_handle_right") {
    const bool left = n == "region_handle_left";
    // A triangle over the full height with its upright edge on the handle's own side and its tip
    // at the middle of the opposite side.
    pic.polygon({{left ? 0.0 : W, 0}, {left ? W : 0.0, H * 0.5}, {left ? 0.0 : W, H}});
  } else if (n == "region_handle_loop") {
    pic.box({W / 2, H / 2}, {W / 2, H * 0.3}, 1);
    pic.circle({W / 2, H / 2}, 1.2, Mode::Cut);
  } else if (n == "timeline_handle" || n == "scrubber") {
    pic.polygon({{0, 0}, {W, 0}, {W, H * 0.6}, {W / 2, H}, {0, H * 0.6}});
    if (n == "timeline_handle") pic.line({W / 2, H * 0.2}, {W / 2, H * 0.55}, 1, Mode::Cut);
  } else if (n == "empty_random") {
    for (int i = 0; i < 5; ++i) {
      // Five tiles centred at 0.1, 0.3, 0.5, 0.7 and 0.9 of the width. Their size depends on the
      // height, so the picture has to be wide for them to stay apart.
      const double cx = W * (0.1 + 0.2 * i);
      pic.frame({cx, H / 2}, {H * 0.25, H * 0.25}, 3, 6);
      pic.circle({cx, H / 2}, H * 0.06);
    }
  } else if (n == "home_screen_play_layer2" || n == "home_youtube_play2") {
    triangle(p, 0, 0.8);
  } else if (n == "popup_error2") {
    // Sized to lie within the plain disc that "popup_error" gets from the error branch below.
    cross(p, 0.34);
  } else if (n == "empty_node_details2" || n == "empty_difference2") {
    if (n == "empty_difference2") two_circles(p, 3);
    else bars(p, 3, false);
  } else if (n == "file_logo_small2" || n == "file_logo_large2") {
    Pen q(pic);
    // A second pen at half size, shifted so that its unit square covers 0.35 to 0.85 across and
    // 0.4 to 0.9 down: the flame sits on the page that the first layer draws for these names.
    // `side` must be changed on the copy alone, as `p` still gives the offsets.
    q.side *= 0.5;
    q.ox += p.side * 0.35;
    q.oy += p.side * 0.4;
    flame(q);
  } else if (n == "system_disk_small2" || n == "system_disk_large2") {
    // Fits the lower opening that `disk` cuts at the same centre: half size 0.24 x 0.12 in an
    // opening of 0.28 x 0.16 leaves a rim of 0.04.
    p.pic.box(p.at(0.5, 0.68), {p.len(0.24), p.len(0.12)});
  } else if (n == "node_header_random2") {
    dots(p, 5, 3);
  } else if (n.size() > 1 && n.back() == '2' && (has(n, "_node") || has(n, "viewport") || has(n, "key_to") ||
                                                   has(n, "ease"))) {
    // A second layer: a badge in the lower right corner, its inner mark from
    // the name.
    Pen q(pic);
    // Half the side and an offset of half the side make the pen's unit square cover the lower
    // right quarter of the glyph.
    q.side *= 0.5;
    q.ox += p.side * 0.5;
    q.oy += p.side * 0.5;
    q.pic.circle(q.at(0.5, 0.5), q.len(0.48));
    // The hash covers the whole name including the trailing 2, and picks one of three marks to cut
    // from the badge.
    const uint32_t h = fnv(n);
    switch (h % 3) {
      case 0: q.pic.circle(q.at(0.5, 0.5), q.len(0.2), Mode::Cut); break;
      case 1: q.pic.line(q.at(0.25, 0.5), q.at(0.75, 0.5), q.stroke(), Mode::Cut); break;
      default: q.pic.line(q.at(0.5, 0.25), q.at(0.5, 0.75), q.stroke(), Mode::Cut); break;
    }
  } else if (n == "minimize") {
    p.pic.line(p.at(0.1, 0.55), p.at(0.9, 0.55), p.stroke());
  } else if (n == "maximize") {
    frame(p, 0.12);
  } else if (n == "restore") {
    p.pic.frame(p.at(0.42, 0.58), {p.len(0.3), p.len(0.3)}, p.stroke());
    // Two edges of a second window showing above and to the right of the front one.
    p.pic.polyline({p.at(0.3, 0.16), p.at(0.86, 0.16), p.at(0.86, 0.72)}, p.stroke());
  } else if (n == "close" || n == "close_white" || n == "close_comment" || n == "close_comment_small" ||
             n == "delete_comment") {
    cross(p, n == "delete_comment" ? 0.25 : 0.15);
  } else if (has(n, "logo") && !has(n, "file_logo")) {
    flame(p);
    if (has(n, "christmas")) p.pic.circle(p.at(0.85, 0.12), p.len(0.08));
    if (has(n, "halloween")) p.pic.box(p.at(0.5, 0.58), {p.len(0.08), p.len(0.04)}, 0, Mode::Cut);
    if (has(n, "release_notes")) ring(p, 0.47);
  } else if (has(n, "_node")) {
    // Takes the part before the first "_node": "light_point_node_small" gives "light_point".
    // Whatever follows does not influence the glyph.
    const std::string_view kind = n.substr(0, n.find("_node"));
    // A node kind without a glyph becomes a filled hexagon rather than going on down the chain.
    if (!node_glyph(p, kind, n)) hexagon(p, true);
  } else if (word(n, "cell")) {
    chevron(p, n == "expand_cell" ? 0 : 1);
  } else if (has(n, "checkbox")) {
    frame(p, 0.1, 0.15);
    if (n == "checkbox_true") check(p);
    if (n == "checkbox_false") p.pic.box(p.at(0.5, 0.5), {p.len(0.2), p.len(0.2)});
  } else if (word(n, "check")) {
    check(p);
    if (word(n, "button")) ring(p, 0.46);
  } else if (word(n, "play") || n == "play_timeline") {
    triangle(p, 0);
    if (has(n, "home")) ring(p, 0.46);
  } else if (has(n, "pause")) {
    bars(p, 2, true);
  } else if (word(n, "loop") || n == "cycle" || word(n, "sync")) {
    loop(p);
    // These tests are independent, so a name with several of the words collects several marks
    // inside the arc.
    if (word(n, "mode")) p.pic.circle(p.at(0.5, 0.5), p.len(0.08));
    if (has(n, "ping_pong")) triangle(p, 2, 0.4);
    if (has(n, "offset")) p.pic.line(p.at(0.5, 0.35), p.at(0.5, 0.65), p.stroke());
    if (has(n, "continue")) triangle(p, 0, 0.4);
    if (has(n, "play_once")) p.pic.line(p.at(0.3, 0.5), p.at(0.7, 0.5), p.stroke());
  } else if (n == "back_to_start" || n == "timeline_start" || n == "go_to_end" || n == "timeline_end") {
    const bool end = has(n, "end");
    // The tip of a triangle of size 0.9 lies at 0.788, or 0.212 when it points left, so the bar at
    // 0.82 or 0.18 stands right at it.
    triangle(p, end ? 0 : 2, 0.9);
    p.pic.line(p.at(end ? 0.82 : 0.18, 0.2), p.at(end ? 0.82 : 0.18, 0.8), p.stroke());
  } else if (has(n, "key") && (has(n, "prev") || has(n, "next"))) {
    diamond(p, true, 0.2);
    triangle(p, has(n, "next") ? 0 : 2, 0.5);
  } else if (word(n, "step") || word(n, "move") || word(n, "forward") || word(n, "backward") || word(n, "arrow") ||
             word(n, "scroll")) {
    // "minus" and "plus" are tested first and win over a direction in the same name. The other
    // forms take theirs from `direction`, so a name without a direction word points right.
    if (word(n, "minus")) minus(p);
    else if (word(n, "plus")) plus(p);
    else if (word(n, "scroll") || word(n, "button")) triangle(p, direction(n), 0.8);
    else if (word(n, "timeline")) { triangle(p, direction(n), 0.7); p.pic.line(p.at(0.2, 0.85), p.at(0.8, 0.85), p.stroke()); }
    else if (word(n, "big")) arrow(p, direction(n));
    else chevron(p, direction(n));
  } else if (word(n, "sort")) {
    arrow(p, direction(n));
  } else if (word(n, "plus") || n == "add_static" || n == "add_button" || n == "add_to_node") {
    plus(p, n == "add_to_node" ? 0.3 : 0.15);
    if (n == "add_button") ring(p, 0.46);
    if (n == "add_to_node") frame(p, 0.05, 0.1);
  } else if (n == "subtract" || word(n, "minus")) {
    minus(p);
    if (word(n, "keyframe")) diamond(p, false, 0.46);
  } else if (has(n, "keyframe") || n == "animation_curve_point" || n == "keyframed") {
    const bool filled = has(n, "solid") || has(n, "active") || n == "keyframed" || has(n, "tiny");
    // "ease_in" and "ease_out" have to come before plain "ease", which as a substring would match
    // both. The first fills the right half of the diamond and the second the left half.
    if (has(n, "bezier")) p.pic.ring(p.at(0.5, 0.5), p.len(0.3), p.stroke());
    else if (has(n, "ease_in")) { diamond(p, false); p.pic.polygon({p.at(0.5, 0.14), p.at(0.86, 0.5), p.at(0.5, 0.86)}); }
    else if (has(n, "ease_out")) { diamond(p, false); p.pic.polygon({p.at(0.5, 0.14), p.at(0.14, 0.5), p.at(0.5, 0.86)}); }
    else if (has(n, "ease")) { diamond(p, false); p.pic.circle(p.at(0.5, 0.5), p.len(0.14)); }
    else if (has(n, "multi")) { diamond(p, true, 0.22); p.pic.polygon_outline({p.at(0.7, 0.2), p.at(0.9, 0.4), p.at(0.7, 0.6)}, p.stroke()); }
    else if (n == "keyframed") { diamond(p, true, 0.3); ring(p, 0.46); }
    else diamond(p, filled);
  } else if (word(n, "star") || n == "favorites") {
    star(p, !has(n, "outlined"));
    if (n == "favorites") p.pic.circle(p.at(0.5, 0.55), p.len(0.07), Mode::Cut);
  } else if (word(n, "search") || n == "zoom" || n == "no_search_results" || n == "default_zoom") {
    magnifier(p);
    if (n == "no_search_results") cross(p, 0.32);
    // Placed at (0.42, 0.42), the centre of the lens, not of the picture.
    if (n == "default_zoom") p.pic.circle(p.at(0.42, 0.42), p.len(0.08));
  } else if (word(n, "folder")) {
    folder(p);
    if (has(n, "not_editable")) p.pic.line(p.at(0.3, 0.45), p.at(0.7, 0.7), p.stroke(), Mode::Cut);
  } else if (word(n, "disk")) {
    disk(p);
    if (has(n, "system")) p.pic.circle(p.at(0.5, 0.68), p.len(0.06));
  } else if (word(n, "file") || n == "notes" || n == "settings_notes") {
    document(p);
    if (has(n, "warning")) p.pic.line(p.at(0.5, 0.4), p.at(0.5, 0.62), p.stroke());
    if (has(n, "notes")) bars(p, 2, false);
  } else if (word(n, "delete")) {
    trash(p);
  } else if (word(n, "camera")) {
    camera(p);
    if (has(n, "off")) p.pic.line(p.at(0.1, 0.9), p.at(0.9, 0.1), p.stroke());
    if (has(n, "menu")) triangle(p, 1, 0.3);
    if (has(n, "crop")) frame(p, 0.02);
  } else if (has(n, "light")) {
    // The first matching word decides, so a spot light's target gets the target glyph and not the
    // cone.
    if (has(n, "target")) { ring(p, 0.35); p.pic.circle(p.at(0.5, 0.5), p.len(0.12)); }
    else if (has(n, "spot")) { p.pic.polygon({p.at(0.4, 0.1), p.at(0.6, 0.1), p.at(0.88, 0.85), p.at(0.12, 0.85)}); if (has(n, "mirror")) p.pic.circle(p.at(0.5, 0.6), p.len(0.1), Mode::Cut); }
    else if (has(n, "dir")) { sun(p, 4); arrow(p, 1); }
    else if (has(n, "ambient")) { ring(p, 0.42); disc(p, 0.2); }
    else sun(p, 6);
  } else if (word(n, "visibility") || word(n, "visible") || word(n, "hidden")) {
    eye(p, has(n, "off") || has(n, "hidden"));
  } else if (has(n, "timeline_enabled") || has(n, "timeline_disabled")) {
    clock(p);
    if (has(n, "disabled")) p.pic.line(p.at(0.1, 0.9), p.at(0.9, 0.1), p.stroke());
  } else if (word(n, "info")) {
    info(p);
    if (word(n, "small")) p.pic.circle(p.at(0.5, 0.5), p.len(0.47), Mode::Cut), ring(p, 0.44);
  } else if (word(n, "attention") || word(n, "warning")) {
    warning(p);
    if (word(n, "viewport")) p.pic.circle(p.at(0.85, 0.15), p.len(0.1), Mode::Cut);
    if (word(n, "color")) p.pic.circle(p.at(0.5, 0.96), p.len(0.05));
  } else if (word(n, "error")) {
    // A plain disc without a mark; for the popup the cross comes from its own second layer.
    disc(p, n == "pin_error" ? 0.45 : 0.46);
  } else if (word(n, "success")) {
    disc(p, 0.46);
    // Cut out of the disc instead of added, since a tick of the same fill would not show on it.
    p.pic.polyline({p.at(0.28, 0.52), p.at(0.44, 0.68), p.at(0.74, 0.36)}, p.stroke(), Mode::Cut);
  } else if (word(n, "settings") || word(n, "viewport_settings") || n == "viewport_settings") {
    gear(p);
    const uint32_t h = fnv(n) % 6;
    // The other settings names share the gear and differ by its centre, chosen by the hash: values
    // 0 to 2 give three separate marks and 3 to 5 all give the wide opening. That opening has
    // radius 0.3, which stays inside the 0.34 of the gaps between the teeth and so keeps the rim
    // closed.
    if (n != "viewport_settings" && n != "settings_viewport") {
      if (h == 0) p.pic.circle(p.at(0.5, 0.5), p.len(0.06));
      if (h == 1) p.pic.line(p.at(0.42, 0.5), p.at(0.58, 0.5), 1);
      if (h == 2) p.pic.line(p.at(0.5, 0.42), p.at(0.5, 0.58), 1);
      if (h >= 3) p.pic.circle(p.at(0.5, 0.5), p.len(0.3), Mode::Cut), p.pic.ring(p.at(0.5, 0.5), p.len(0.22), 1);
    }
  } else if (word(n, "random") || n == "randomize") {
    dice(p);
    if (has(n, "node_header")) p.pic.circle(p.at(0.5, 0.5), p.len(0.45), Mode::Cut), dice(p);
  } else if (word(n, "reset") || n == "param_update") {
    rotate_arrow(p);
    if (n == "param_update") p.pic.circle(p.at(0.5, 0.5), p.len(0.08));
    if (n == "value_reset") p.pic.line(p.at(0.35, 0.5), p.at(0.65, 0.5), p.stroke());
  } else if (n == "rotate" || n == "rotate_tool" || n == "viewport_rotate") {
    rotate_arrow(p);
    if (has(n, "viewport")) p.pic.circle(p.at(0.5, 0.5), p.len(0.1));
  } else if (n == "free_move" || n == "move_tool" || n == "viewport_move" || n == "section_drag") {
    if (n == "section_drag") grid(p, 2);
    else move_arrows(p);
    if (has(n, "viewport")) p.pic.circle(p.at(0.5, 0.5), p.len(0.12));
  } else if (n == "viewport_scale" || n == "crop_tool") {
    frame(p, 0.1);
    p.pic.line(p.at(0.3, 0.7), p.at(0.78, 0.22), p.stroke());
  } else if (word(n, "pin") || word(n, "dot") || n == "circle") {
    if (n == "circle") ring(p, 0.4);
    else disc(p, 0.48);
  } else if (word(n, "home") && n.size() == 4) {
    // The length test makes this the exact name "home"; longer names with that word go on to the
    // branches below.
    house(p);
  } else if (has(n, "nav_tab_home")) {
    house(p);
    p.pic.line(p.at(0.1, 0.96), p.at(0.9, 0.96), p.stroke());
  } else if (word(n, "users") || word(n, "profile")) {
    person(p);
    if (n == "users") p.pic.circle(p.at(0.82, 0.3), p.len(0.12));
  } else if (word(n, "list") || word(n, "gallery") || word(n, "thumbnails") || n == "graph_tree") {
    if (word(n, "gallery") || word(n, "thumbnails")) grid(p, word(n, "medium") ? 3 : 2);
    else bars(p, 3, false);
    if (word(n, "switcher")) frame(p, 0.02);
    if (n == "graph_tree") p.pic.line(p.at(0.2, 0.2), p.at(0.2, 0.8), p.stroke());
  } else if (word(n, "align")) {
    bars(p, 1, !(word(n, "top") || word(n, "bottom")));
    const int d = direction(n);
    // The edge line is laid out at x = 0.9 and turned towards the named side: for "left" it moves
    // to x = 0.1. The centre bar above is upright for left and right and level for top and bottom,
    // thus parallel to the edge line.
    auto a = turn({0.9, 0.1}, d), b = turn({0.9, 0.9}, d);
    p.pic.line(p.at(a.x, a.y), p.at(b.x, b.y), p.stroke());
  } else if (has(n, "fit") || n == "center_view" || n == "center_view_selection" || has(n, "fullscreen")) {
    for (int c = 0; c < 4; ++c) {
      // One bracket for the lower right corner, turned four times to give all four corners. The
      // marks that follow go into the free middle.
      auto a = turn({0.85, 0.6}, c), b = turn({0.85, 0.85}, c), d = turn({0.6, 0.85}, c);
      p.pic.polyline({p.at(a.x, a.y), p.at(b.x, b.y), p.at(d.x, d.y)}, p.stroke());
    }
    if (has(n, "horizontally")) p.pic.line(p.at(0.3, 0.5), p.at(0.7, 0.5), p.stroke());
    if (has(n, "vertically")) p.pic.line(p.at(0.5, 0.3), p.at(0.5, 0.7), p.stroke());
    if (has(n, "center_view")) p.pic.circle(p.at(0.5, 0.5), p.len(0.1));
    if (has(n, "selection")) p.pic.ring(p.at(0.5, 0.5), p.len(0.2), 1);
    if (has(n, "exit")) p.pic.box(p.at(0.5, 0.5), {p.len(0.12), p.len(0.12)});
    if (has(n, "curves")) sine(p, 0.5);
    if (n == "fitview") triangle(p, 0, 0.4);
  } else if (n == "crosshair") {
    ring(p, 0.3);
    plus(p, 0.05);
  } else if (n == "timecontrol" || has(n, "date") || has(n, "time") || has(n, "recent") || has(n, "last_viewed")) {
    // The test for "time" is a substring test, so it also takes "timeline" names that no branch
    // above has matched.
    clock(p);
    // The cut of radius 0.47 clears away the clock, whose ring has radius 0.4, before the calendar
    // page is drawn in its place.
    if (has(n, "date")) { p.pic.circle(p.at(0.5, 0.5), p.len(0.47), Mode::Cut); frame(p, 0.12, 0.05); bars(p, 2, false); }
    if (has(n, "recent") && has(n, "home_screen")) p.pic.circle(p.at(0.5, 0.5), p.len(0.06));
    if (has(n, "last_viewed")) eye(p, false);
    if (n == "timecontrol") triangle(p, 0, 0.3);
  } else if (has(n, "visib") || word(n, "on") || word(n, "off")) {
    ring(p, 0.4);
    if (word(n, "on")) disc(p, 0.2);
  } else if (has(n, "external_link") || n == "open_finder" || has(n, "eternal_link")) {
    box_arrow(p, true);
    if (n == "open_finder") folder(p);
    if (has(n, "eternal")) p.pic.ring(p.at(0.3, 0.7), p.len(0.12), 1);
  } else if (n == "more") {
    // The minimum radius of 0.8 applies when the side is below 8, so the three dots stay visible
    // in tiny pictures.
    for (double x : {0.2, 0.5, 0.8}) p.pic.circle(p.at(x, 0.5), std::max(0.8, p.len(0.1)));
  } else if (has(n, "select_")) {
    if (has(n, "multiple")) { frame(p, 0.1); frame(p, 0.3); }
    else { disc(p, 0.16); chevron(p, direction(n)); }
  } else if (n == "export_all") {
    box_arrow(p, true);
    p.pic.circle(p.at(0.28, 0.72), p.len(0.08));
  } else if (has(n, "curve") || has(n, "ease") || has(n, "key_to") || n == "curves_mode" || n == "animation_curve_mode") {
    if (has(n, "flip")) { sine(p, 0.5); arrow(p, has(n, "horizontal") ? 0 : 1); }
    else if (has(n, "grow")) { envelope(p); triangle(p, direction(n), 0.4); }
    else if (has(n, "middle")) { sine(p, 1); triangle(p, direction(n), 0.4); }
    else if (has(n, "align")) { sine(p, 0.5); p.pic.line(p.at(0.1, direction(n) == 1 ? 0.9 : 0.1), p.at(0.9, direction(n) == 1 ? 0.9 : 0.1), p.stroke()); }
    else if (has(n, "key_to_linear")) p.pic.line(p.at(0.15, 0.85), p.at(0.85, 0.15), p.stroke());
    else if (has(n, "key_to_bezier")) sine(p, 0.5);
    else if (n == "ease_in") p.pic.arc(p.at(0.15, 0.15), p.len(0.7), PI * 0.5, 0, p.stroke());
    else if (n == "ease_out") p.pic.arc(p.at(0.85, 0.85), p.len(0.7), PI, PI * 1.5, p.stroke());
    else if (n == "ease") sine(p, 0.5), p.pic.circle(p.at(0.5, 0.5), p.len(0.1));
    else { sine(p, 1); frame(p, 0.05); }
  } else if (n == "bounds_override") {
    p.pic.polyline({p.at(0.3, 0.15), p.at(0.15, 0.15), p.at(0.15, 0.85), p.at(0.3, 0.85)}, p.stroke());
    p.pic.polyline({p.at(0.7, 0.15), p.at(0.85, 0.15), p.at(0.85, 0.85), p.at(0.7, 0.85)}, p.stroke());
  } else if (n == "color_picker" || n == "color" || has(n, "gradient_handle")) {
    if (n == "color_picker") p.pic.line(p.at(0.2, 0.8), p.at(0.75, 0.25), p.stroke() * 1.6);
    else if (n == "color") gradient_swatch(p);
    else if (has(n, "border")) p.pic.polygon_outline({p.at(0.5, 0.1), p.at(0.85, 0.45), p.at(0.85, 0.9), p.at(0.15, 0.9), p.at(0.15, 0.45)}, p.stroke());
    else p.pic.polygon({p.at(0.5, 0.1), p.at(0.85, 0.45), p.at(0.85, 0.9), p.at(0.15, 0.9), p.at(0.15, 0.45)});
  } else if (n == "filter_solid" || n == "filter_outline") {
    // One list of corners serves both forms, so the solid and the outlined funnel cover the same
    // place when one replaces the other.
    std::vector<Vec> v{p.at(0.1, 0.15), p.at(0.9, 0.15), p.at(0.58, 0.5), p.at(0.58, 0.88), p.at(0.42, 0.8), p.at(0.42, 0.5)};
    if (has(n, "solid")) p.pic.polygon(v);
    else p.pic.polygon_outline(v, p.stroke());
  } else if (n == "autokey_on" || n == "autokey_off") {
    ring(p, 0.42);
    if (has(n, "on")) disc(p, 0.24);
  } else if (n == "links_disabled" || n == "links_enabled") {
    p.pic.ring(p.at(0.36, 0.5), p.len(0.18), p.stroke());
    p.pic.ring(p.at(0.64, 0.5), p.len(0.18), p.stroke());
    if (has(n, "disabled")) p.pic.line(p.at(0.2, 0.85), p.at(0.8, 0.15), p.stroke());
  } else if (n == "follow_playhead" || n == "timeline_skip_frames") {
    p.pic.line(p.at(0.5, 0.1), p.at(0.5, 0.9), p.stroke());
    if (has(n, "follow")) arrow(p, 0);
    else { triangle(p, 0, 0.5); triangle(p, 2, 0.5); }
  } else if (n == "software_cursor") {
    p.pic.polygon({p.at(0.15, 0.05), p.at(0.8, 0.6), p.at(0.5, 0.62), p.at(0.65, 0.95), p.at(0.52, 1.0), p.at(0.38, 0.66), p.at(0.15, 0.85)});
  } else if (has(n, "tutorial") || n == "home_tutorials" || n == "nav_tab_learn") {
    p.pic.polygon({p.at(0.5, 0.15), p.at(0.95, 0.38), p.at(0.5, 0.6), p.at(0.05, 0.38)});
    p.pic.box(p.at(0.5, 0.62), {p.len(0.22), p.len(0.12)});
    if (has(n, "basic")) p.pic.circle(p.at(0.85, 0.8), p.len(0.08));
    if (has(n, "export")) box_arrow(p, true);
    if (has(n, "nav")) p.pic.line(p.at(0.1, 0.9), p.at(0.9, 0.9), p.stroke());
    if (has(n, "home")) p.pic.line(p.at(0.9, 0.38), p.at(0.9, 0.75), p.stroke());
  } else if (has(n, "presets") || n == "computer" || has(n, "projects") || has(n, "nav_tab_files")) {
    if (n == "computer") { frame(p, 0.15, 0.05); p.pic.line(p.at(0.3, 0.92), p.at(0.7, 0.92), p.stroke()); }
    else if (has(n, "presets")) { grid(p, 2); if (has(n, "nav")) frame(p, 0.02); if (has(n, "home")) p.pic.circle(p.at(0.5, 0.5), p.len(0.1)); }
    else { folder(p); if (has(n, "nav")) p.pic.line(p.at(0.1, 0.92), p.at(0.9, 0.92), p.stroke()); }
  } else if (has(n, "fire") || has(n, "smoke") || has(n, "explosion") || has(n, "magic")) {
    // Independent tests rather than a chain: a name that holds both "fire" and "smoke" gets the
    // flame with the cloud over it.
    if (has(n, "fire")) flame(p);
    if (has(n, "smoke")) cloud(p);
    if (has(n, "explosion")) sun(p, 10);
    if (has(n, "magic")) star(p, false);
  } else if (has(n, "drop")) {
    p.pic.polygon({p.at(0.5, 0.1), p.at(0.78, 0.58), p.at(0.5, 0.9), p.at(0.22, 0.58)});
    if (word(n, "btn")) p.pic.circle(p.at(0.5, 0.62), p.len(0.12), Mode::Cut);
  } else if (has(n, "facebook") || has(n, "twitter") || has(n, "linkedin") || has(n, "youtube") || has(n, "discord") ||
             has(n, "forums") || has(n, "community") || has(n, "chat")) {
    // Neutral glyphs for pages about other services: speech bubbles and
    // frames, no outside marks.
    if (has(n, "youtube")) { p.pic.box(p.at(0.5, 0.5), {p.len(0.42), p.len(0.3)}, p.len(0.1)); triangle(p, 0, 0.45); p.pic.circle(p.at(0.5, 0.5), 0, Mode::Cut); }
    else if (has(n, "forums") || has(n, "chat") || has(n, "discord") || has(n, "community")) {
      p.pic.box(p.at(0.5, 0.42), {p.len(0.4), p.len(0.28)}, p.len(0.12));
      // The bubble's tail; it starts at 0.6, inside the box that ends at 0.7, so the two join
      // without a seam.
      p.pic.polygon({p.at(0.25, 0.6), p.at(0.45, 0.6), p.at(0.22, 0.9)});
      if (has(n, "discord")) p.pic.circle(p.at(0.5, 0.42), p.len(0.08), Mode::Cut);
      if (has(n, "forums")) p.pic.line(p.at(0.3, 0.42), p.at(0.7, 0.42), p.stroke(), Mode::Cut);
      if (has(n, "chat")) { p.pic.circle(p.at(0.35, 0.42), p.len(0.05), Mode::Cut); p.pic.circle(p.at(0.65, 0.42), p.len(0.05), Mode::Cut); }
    } else {
      frame(p, 0.1, 0.2);
      const uint32_t h = fnv(n);
      if (has(n, "facebook")) p.pic.circle(p.at(0.5, 0.5), p.len(0.14));
      if (has(n, "twitter")) p.pic.line(p.at(0.3, 0.5), p.at(0.7, 0.5), p.stroke());
      if (has(n, "linkedin")) p.pic.line(p.at(0.5, 0.3), p.at(0.5, 0.7), p.stroke());
      if (has(n, "home")) p.pic.circle(p.at(0.8, 0.2), p.len(0.06) + (h % 2) * 0.0);
    }
    if (word(n, "socials")) p.pic.circle(p.at(0.2, 0.8), p.len(0.06));
    if (has(n, "nav")) p.pic.line(p.at(0.1, 0.96), p.at(0.9, 0.96), p.stroke());
  } else if (n == "edit_comment" || n == "home_screen_rename" || n == "home_screen_name") {
    p.pic.line(p.at(0.2, 0.8), p.at(0.8, 0.2), p.stroke() * 1.4);
    if (n != "edit_comment") p.pic.line(p.at(0.1, 0.92), p.at(0.9, 0.92), p.stroke());
    if (n == "home_screen_name") p.pic.circle(p.at(0.2, 0.2), p.len(0.08));
  } else if (n == "home_screen_cut") {
    p.pic.ring(p.at(0.3, 0.75), p.len(0.14), p.stroke());
    p.pic.ring(p.at(0.7, 0.75), p.len(0.14), p.stroke());
    // The two blades cross at about (0.5, 0.43), each leading from near one handle ring to the
    // opposite upper side.
    p.pic.line(p.at(0.38, 0.62), p.at(0.7, 0.1), p.stroke());
    p.pic.line(p.at(0.62, 0.62), p.at(0.3, 0.1), p.stroke());
  } else if (has(n, "8gb") || has(n, "24gb") || has(n, "cpu") || has(n, "gpu")) {
    frame(p, 0.2, 0.05);
    for (double t : {0.35, 0.5, 0.65}) {
      // The pins run from 0.05 to the chip's edge at 0.2 and are a fixed one unit wide, thinner
      // than the frame in large pictures.
      p.pic.line(p.at(t, 0.05), p.at(t, 0.2), 1);
      p.pic.line(p.at(t, 0.8), p.at(t, 0.95), 1);
    }
    if (has(n, "gpu") || has(n, "24gb")) disc(p, 0.12);
    if (has(n, "8gb") || has(n, "24gb")) p.pic.line(p.at(0.05, 0.5), p.at(0.2, 0.5), 1);
  } else if (n == "home_screen_all") {
    grid(p, 3);
  } else if (has(n, "empty") || n == "poor_robot") {
    // Large pictures of empty states.
    if (n == "poor_robot") {
      p.pic.box(p.at(0.5, 0.55), {p.len(0.3), p.len(0.25)}, p.len(0.06));
      p.pic.circle(p.at(0.4, 0.5), p.len(0.06), Mode::Cut);
      p.pic.circle(p.at(0.6, 0.5), p.len(0.06), Mode::Cut);
      p.pic.line(p.at(0.5, 0.3), p.at(0.5, 0.15), p.stroke() * 0.5);
      p.pic.circle(p.at(0.5, 0.14), p.len(0.04));
    } else {
      // A wide frame with a stroke of 0.4 of the usual width, so that it stays in the background
      // of the glyph that the following tests place in it.
      p.pic.frame(p.at(0.5, 0.5), {p.len(0.4), p.len(0.32)}, p.stroke() * 0.4, p.len(0.05));
      if (has(n, "capture")) camera(p);
      if (has(n, "export")) box_arrow(p, true);
      if (has(n, "favorites")) star(p, false);
      if (has(n, "keyframes")) diamond(p, false, 0.2);
      if (has(n, "node_details")) hexagon(p, false);
      if (has(n, "difference")) two_circles(p, 2);
    }
  } else if (n == "node_graph" || n == "settings_node_graph") {
    p.pic.box(p.at(0.25, 0.3), {p.len(0.15), p.len(0.12)});
    p.pic.box(p.at(0.75, 0.7), {p.len(0.15), p.len(0.12)});
    p.pic.line(p.at(0.35, 0.3), p.at(0.65, 0.7), p.stroke());
  } else if (n == "favorites" || has(n, "favorites")) {
    star(p, false);
  } else {
    // `n` has lost its state suffixes, so the active and the plain form of an icon hash to the
    // same generic shape.
    generic(p, n);
  }

  // Runs after the glyph is complete, for handles and second layers as well, because the mark
  // depends on what is already drawn at its place. Variant 0 or below adds nothing.
  if (variant > 0) {
    // A small square in one of the picture's corners or edge middles.
    const int spot = (variant - 1) % 8;
    // The mark is 12 percent of the shorter side but at least one unit, so it does not vanish in
    // small pictures.
    const double m = std::max(1.0, std::min(W, H) * 0.12);
    // Read together with `ys`: entries 0 to 3 are the corners, 4 and 5 the middles of the top and
    // bottom edges, 6 and 7 those of the left and right edges.
    const double xs[8] = {0, 1, 0, 1, 0.5, 0.5, 0, 1};
    const double ys[8] = {0, 0, 1, 1, 0, 1, 0.5, 0.5};
    // Scaling by W - m and adding half the mark keeps a mark of basic size within the picture: at
    // 20 x 20, m is 2.4 and the centre moves between 1.2 and 18.8.
    const Vec c{m / 2 + (W - m) * xs[spot], m / 2 + (H - m) * ys[spot]};
    // The integer division raises the size after each round of eight places: variants 1 to 8 have
    // factor 1, 9 to 16 have 1.35. Variant 10 is thus the larger mark in the upper right corner.
    const double grow = 1 + 0.35 * ((variant - 1) / 8);
    // A negative distance means the centre lies inside the drawn shape. There the mark is cut out
    // and elsewhere it is added, so it shows against either ground.
    const Mode mode = pic.distance(c) < 0 ? Mode::Cut : Mode::Add;
    pic.box(c, {m / 2 * grow, m / 2 * grow}, 0, mode);
  }
}

}  // namespace builtin_icon_glyphs
