/*
 * Draws small frames through the OpenGL backend into a real window and compares the pixels with
 * values worked out on the CPU. A frame runs in a fixed order: begin, append records and vertex
 * words to the draw list, sort, draw, read the back buffer, finish the frame. The helper functions
 * at namespace scope recompute coverage and hue in double precision, so that the tests can predict
 * edge pixels as well as flat areas. Other tests cover the texture pool and the texture ids handed
 * out per frame, a failing shader, the presented window as the X server sees it, and a gallery
 * frame drawn through the full renderer and saved as a PNG.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <Imath/half.h>

#include "qui/renderer/backend_gl.h"
#include "qui/renderer/builtin_fonts.h"
#include "qui/renderer/draw_list.h"
#include "qui/renderer/renderer.h"
#include "support/gl/renderer_assets.h"
#include "support/test_support.h"

// Last: the X11 headers it pulls in define short macro names.
#include <SDL2/SDL_syswm.h>
#include <X11/Xutil.h>

namespace qr = qui_renderer;
using test_support::read_pixels_rgba;

namespace {

constexpr qr::Color BLACK{0, 0, 0, 255};

// Fixture that owns one backend context and one draw list for a 32 by 32 window. Many expected
// positions below assume that size, for example the corner probes at 31.
class GlBackend : public test_support::Gl_Window_Test {
 protected:
  void SetUp() override {
    width = height = 32;
    Gl_Window_Test::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so it has to be checked
    // here before the window is used.
    if (HasFatalFailure()) return;
    qr::Backend_Options options;
    options.window = window;
    qr::Backend_Init_Result r = qr::gl_backend.init(options);
    // On failure this returns with ctx and list still null, which is what TearDown tests before it
    // releases either.
    ASSERT_TRUE(r.ok);
    ctx = r.ctx;
    test_support::install_gl_debug_callback();
    list = qr::create_draw_list(heap_allocator());
  }
  void TearDown() override {
    if (list != nullptr) qr::destroy_draw_list(list);
    if (ctx != nullptr) {
      // GL keeps an error flag until it is read, so this one check catches an error raised by
      // earlier calls of the test. It needs the context and must run before fini.
      EXPECT_EQ(gl::api.GetError(), GLenum(GL_NO_ERROR));
      gl::api.DebugMessageCallback(nullptr, nullptr);
      qr::gl_backend.fini(ctx);
    }
    Gl_Window_Test::TearDown();
  }

  // Starts a frame with an opaque black clear. The list is emptied first, so record offsets from
  // an earlier frame no longer mean anything and clip records must be appended again.
  void begin() {
    qr::reset_draw_list(list);
    qr::gl_backend.begin(ctx, {0, 0, 0, 1}, {uint32_t(width), uint32_t(height)});
  }
  // Copies the record's raw bytes into the list and has the six vertex words of a quad, two
  // triangles, refer to it by its offset. Record must therefore match the layout the shader reads.
  // The caller gets the offset back.
  template <typename Record>
  uint32_t add(qr::Prim_Kind kind, const Record& record) {
    uint32_t offset = qr::append_primitive_record(list, &record, sizeof record);
    qr::Vertex* v = qr::reserve_vertex_words(list, 6);
    EXPECT_NE(v, nullptr);
    if (v != nullptr) qr::write_quad_vertices(v, kind, offset);
    return offset;
  }
  // clip is the offset of a clip record appended in the same frame, with CLIP_ROUNDED_BIT set for
  // the rounded kind; 0 leaves the rectangle uncut.
  void rect(float x, float y, float w, float h, qr::Color c, uint32_t clip = 0) {
    add(qr::Prim_Kind::Rect, qr::Prim_Rect{x, y, w, h, c, clip});
  }
  // One pixel showing the whole texture, uv 0 to 1, with a white tint, so that for a one-texel
  // texture the pixel read back is the texel itself. id is only good for the current frame.
  void textured(float x, float y, qr::Texture_Id id) {
    add(qr::Prim_Kind::Rect_Textured, qr::Prim_Rect_Textured{x, y, 1, 1, 0, 0, 1, 1, {255, 255, 255, 255}, id, 0});
  }
  // Draws the frame without presenting it and reads the whole back buffer.
  std::vector<uint8_t> draw() {
    // The order matters: commands are sorted before they are drawn, and the pixels are read before
    // the frame is finished. Finishing also gives up the frame's texture ids, so a later frame has
    // to reference its textures again.
    qr::sort_draw_commands(list);
    qr::gl_backend_draw(ctx, *list);
    std::vector<uint8_t> px = read_pixels_rgba(height, 0, 0, width, height);
    qr::gl_backend_finish_frame(ctx);
    return px;
  }
  // Row 0 is the top row and a pixel takes four bytes, so (4, 2) in a 32 wide frame starts at byte
  // (2 * 32 + 4) * 4 = 272. The pointer goes into px and lives no longer than it.
  const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) { return &px[size_t(y * width + x) * 4]; }
  // Counts pixels with some colour in them. Alpha is ignored and a channel value of 1 is enough,
  // so a faint fringe around a shape would raise the count.
  int lit(const std::vector<uint8_t>& px) {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += at(px, x, y)[0] > 0 || at(px, x, y)[1] > 0 || at(px, x, y)[2] > 0;
    return n;
  }
  // Passing no bytes is allowed and creates a texture without supplying contents, which the pool
  // tests use. The check is an EXPECT because ASSERT macros cannot be used in a function that
  // returns a value; on failure the caller gets r.texture as it is.
  qr::Texture* make_texture(qr::Channel_Kind kind, std::vector<uint8_t> bytes, int w = 1, int h = 1) {
    qr::Image image{w, h, kind, std::move(bytes)};
    qr::Texture_Result r = qr::gl_backend.texture_create(ctx, image, qr::Texture_Filter::NEAREST,
                                                         qr::Texture_Wrap::CLAMP, "test");
    EXPECT_TRUE(r.ok);
    return r.texture;
  }

  void* ctx = nullptr;
  qr::Draw_List* list = nullptr;
};

// Allows two steps of 255 per channel for rounding in blending and in the framebuffer. The pointer
// argument is evaluated three times, so it should have no side effects.
#define EXPECT_RGB(p, R, G, B)              \
  do {                                      \
    EXPECT_NEAR((p)[0], (R), 2) << "red";   \
    EXPECT_NEAR((p)[1], (G), 2) << "green"; \
    EXPECT_NEAR((p)[2], (B), 2) << "blue";  \
  } while (0)

TEST_F(GlBackend, RectanglesFillTheirPixelsAndBlendStraightAlpha) {
  begin();
  rect(0, 0, 1, 1, {255, 255, 255, 255});       // the top-left pixel alone
  rect(4, 2, 3, 2, {10, 200, 30, 255});          // 6 pixels, exact colour
  rect(10, 10, 2, 2, {255, 0, 0, 128});          // half over black
  rect(20, 20, 4, 4, {0, 0, 255, 255});
  rect(20, 20, 4, 4, {255, 255, 255, 64});       // a quarter white over blue
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 0, 0), 255, 255, 255);
  EXPECT_RGB(at(px, 1, 0), 0, 0, 0);
  EXPECT_RGB(at(px, 0, 1), 0, 0, 0);
  EXPECT_RGB(at(px, 4, 2), 10, 200, 30);
  EXPECT_RGB(at(px, 6, 3), 10, 200, 30);
  EXPECT_RGB(at(px, 7, 3), 0, 0, 0);
  EXPECT_RGB(at(px, 10, 10), 128, 0, 0);
  // White at 64/255 adds 64 to each channel and leaves 191/255 of the blue below: red and green
  // become 64, blue 191 + 64 = 255.
  EXPECT_RGB(at(px, 21, 21), 64, 64, 255 * 191 / 255 + 64);
  // The two rectangles at (20, 20) cover the same 16 pixels, which count once.
  EXPECT_EQ(lit(px), 1 + 6 + 4 + 16);
}

// Box distance of the fragment stage: p relative to the box centre, half
// size (bx, by), one radius for every corner.
double box_distance(double x, double y, double bx, double by, double radius) {
  // Callers may pass a negative radius, as the outline test does for the inner box of a
  // square-cornered frame; it then means a square corner.
  radius = std::max(radius, 0.0);
  // Half a pixel comes off each side so that the outermost pixel centres lie on the boundary. For
  // a 20 wide box the half width is 9.5: the last pixel inside has its centre at 9.5, distance 0
  // and coverage 1, and the next at 10.5 has distance 1 and coverage 0.
  bx = std::max(bx - 0.5, 0.0);
  by = std::max(by - 0.5, 0.0);
  // q is measured from the centre of the corner's arc. With both parts positive the point is in
  // the corner zone and the hypotenuse counts; otherwise the larger part gives the distance to the
  // nearer side, negative inside the box.
  double qx = radius + std::abs(x) - bx, qy = radius + std::abs(y) - by;
  return std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - radius;
}
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Coverage of a rounded box at a pixel centre, the box at the origin.
double box_coverage(double px, double py, double w, double h, double radius) {
  // Takes a position measured from the box's top-left corner and moves it to the centre, as
  // box_distance expects. Coverage falls from 1 to 0 as the distance goes from 0 to 1 pixel.
  return clamp01(1 - box_distance(px - w / 2, py - h / 2, w / 2, h / 2, radius));
}

// The cubic of GLSL's smoothstep with edges 0 and 1; inputs outside that range are clamped, so
// results stay between 0 and 1.
double smoothstep01(double x) {
  double t = clamp01(x);
  return t * t * (3 - 2 * t);
}

TEST_F(GlBackend, ClipRecordCutsToItsRectangleAndRoundedClipCutsCorners) {
  begin();
  const qr::Clip_Rect square{5, 5, 4, 4};
  // The clip is a record in the same list as the rectangle, and the rectangle names it by offset.
  // Only the 4 by 4 overlap, 16 pixels, may remain lit.
  uint32_t clip = qr::append_primitive_record(list, &square, sizeof square);
  rect(0, 0, 20, 20, {255, 255, 255, 255}, clip);
  EXPECT_EQ(lit(draw()), 16);

  // A new frame empties the list, so the square clip's offset is gone and the rounded clip is
  // appended afresh.
  begin();
  qr::Clip_Rect_Rounded rounded{0, 0, 20, 20, 255, 15, {0, 0}};
  uint32_t rclip = qr::append_primitive_record(list, &rounded, sizeof rounded);
  rect(0, 0, 20, 20, {255, 255, 255, 255}, rclip | qr::CLIP_ROUNDED_BIT);
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 0, 0), 0, 0, 0);
  EXPECT_RGB(at(px, 19, 19), 0, 0, 0);
  EXPECT_RGB(at(px, 10, 10), 255, 255, 255);
  // The left edge pixel lies 0.05 outside the rounded corner's arc.
  double edge = box_coverage(0.5, 10.5, 20, 20, 10.0) * 255;
  // Worked through: the point is (-9.5, 0.5) from the centre, q is (10, 1), its length 10.05, so
  // the distance is 0.05 and the coverage 0.95, about 242 of 255.
  EXPECT_RGB(at(px, 0, 10), edge, edge, edge);
}

TEST_F(GlBackend, RoundedRectFollowsTheBoxDistance) {
  begin();
  add(qr::Prim_Kind::Rect_Rounded,
      qr::Prim_Rect_Rounded{0, 0, 20, 20, {255, 255, 255, 255}, 255, 15, {0, 0}, 0});
  std::vector<uint8_t> px = draw();
  // A rounding of 255 means the full half side, 10, less the half pixel taken off the box: 9.5.
  // The rounded clip above is checked with 10 instead, so the two formulas must not be merged.
  double radius = 20 / 2.0 * 255 / 255 - 0.5;
  EXPECT_RGB(at(px, 0, 0), 0, 0, 0);
  EXPECT_RGB(at(px, 10, 10), 255, 255, 255);
  // Walks the diagonal from the corner to the centre, where the rounding shows most. Pixel 2 has
  // distance 1.11 and stays black, pixel 3 has distance -0.31 and is full white.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    double expected = box_coverage(i + 0.5, i + 0.5, 20, 20, radius) * 255;
    EXPECT_NEAR(at(px, i, i)[0], expected, 2);
  }
}

TEST_F(GlBackend, CircleDiscIsOpaqueToItsCentreAndRingHasAHole) {
  begin();
  // An inner radius of 0 must not leave a pinhole. The four pixels around (8, 8) have their
  // centres 0.71 from the middle, and two of them are probed below.
  add(qr::Prim_Kind::Circle, qr::Prim_Circle{8, 8, 0, 6, {255, 255, 255, 255}, 0});
  add(qr::Prim_Kind::Circle, qr::Prim_Circle{24, 24, 4, 7, {255, 255, 255, 255}, 0});
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 7, 7), 255, 255, 255);  // centre pixel of the disc
  EXPECT_RGB(at(px, 8, 8), 255, 255, 255);
  EXPECT_RGB(at(px, 0, 0), 0, 0, 0);
  EXPECT_RGB(at(px, 24, 24), 0, 0, 0);      // inside the ring's hole
  // This pixel's centre is 5.5 right of and 0.5 below the middle, 5.52 away, between the radii 4
  // and 7.
  EXPECT_RGB(at(px, 24 + 5, 24), 255, 255, 255);  // on the ring
  EXPECT_RGB(at(px, 31, 31), 0, 0, 0);
}

TEST_F(GlBackend, RoundedOutlineIsTheDifferenceOfTwoBoxes) {
  struct Case {
    const char* what;
    uint8_t rounding;
  };
  for (const Case c : {Case{"square corners", 0}, Case{"round corners", 255}}) {
    SCOPED_TRACE(c.what);
    begin();
    add(qr::Prim_Kind::Rect_Rounded_Outline,
        qr::Prim_Rect_Rounded_Outline{6, 6, 20, 20, {255, 255, 255, 255}, 2, c.rounding, 15, {0, 0}, 0});
    std::vector<uint8_t> px = draw();
    // Without the clamp a rounding of 0 would give -0.5; with it square corners use 0 and full
    // rounding 9.5.
    double radius = std::max(20 / 2.0 * c.rounding / 255 - 0.5, 0.0);
    int errors = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // The box starts at 6 and is 20 wide, so its centre is at 16.
        double cx = x + 0.5 - 16, cy = y + 0.5 - 16;
        bool inside = std::abs(cx) < 10 && std::abs(cy) < 10;
        // The outline is the coverage of the outer box minus that of a box smaller by the
        // thickness of 2 on each side, whose radius shrinks by the same 2 to keep the arcs
        // concentric.
        double a = inside ? clamp01(1 - box_distance(cx, cy, 10, 10, radius)) -
                                clamp01(1 - box_distance(cx, cy, 8, 8, radius - 2))
                          : 0;
        // Mismatches are counted and checked once, so a wrong formula gives one failure per case
        // and not hundreds.
        errors += std::abs(at(px, x, y)[0] - a * 255) > 2;
      }
    EXPECT_EQ(errors, 0);
    if (c.rounding == 0) {
      EXPECT_EQ(lit(px), 20 * 20 - 16 * 16);  // a frame two pixels thick
    }
  }
}

// Line_AA along a row: its quad spans thickness + 2.2 across and as much past
// each end; uv.x is the distance along the line from p0, uv.y twice the
// distance across it.
double line_aa_alpha(double px, double py, double x0, double x1, double y, double thickness) {
  // Half the quad's width, also used as its overhang past each end: 2.1 for a thickness of 2.
  // Pixel centres beyond it are not drawn at all.
  double r = (thickness + 2.2) / 2;
  if (px < x0 - r || px > x1 + r || py < y - r || py > y + r) return 0;
  double half = thickness / 2, ux = px - x0, uy = 2 * (py - y);
  // uy is doubled but half is not, so the fade starts at a quarter of the thickness from the line.
  // For thickness 2, a centre 0.5 away has uy = 1, e = 0 and full strength; at 1.5 away e = 2 and
  // the pixel is empty.
  double e = std::max(std::abs(uy) - half, 0.0);
  double k = e == 0 ? 1 : clamp01(1 - smoothstep01(0.707 * e));
  // Past an end the fade across the line is multiplied by a second one, based on the distance to
  // the nearer end point, which rounds the cap.
  if (ux < 0 || ux > x1 - x0) {
    double dmin = std::min(std::hypot(px - x0, py - y), std::hypot(px - x1, py - y));
    k *= 1 - smoothstep01(dmin - half);
  }
  return k;
}

TEST_F(GlBackend, AntialiasedLineFadesPastItsEnds) {
  begin();
  add(qr::Prim_Kind::Line_AA, qr::Prim_Line_AA{6, 8, 22, 8, 2, {255, 255, 255, 255}, 0});
  // At y = 20.5 the line runs through the pixel centres of row 20, so rows 19 and 21 get partial
  // strength, about 0.71. The first line at y = 8 runs between two rows and has no such partial
  // rows along its length.
  add(qr::Prim_Kind::Line_AA, qr::Prim_Line_AA{4, 20.5f, 26, 20.5f, 3, {255, 255, 255, 255}, 0});
  std::vector<uint8_t> px = draw();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The two quads share no rows, so at most one of the terms is above 0 and the maximum stands
      // for the whole picture.
      double a = std::max(line_aa_alpha(x + 0.5, y + 0.5, 6, 22, 8, 2), line_aa_alpha(x + 0.5, y + 0.5, 4, 26, 20.5, 3));
      EXPECT_NEAR(at(px, x, y)[0], a * 255, 2) << "pixel " << x << "," << y;
    }
  // The ends fade: full at the end pixel, partial one further, nothing beyond.
  EXPECT_EQ(at(px, 5, 7)[0], 255);
  // Pixel 4 has its centre 1.58 from the end point, 0.58 beyond half the thickness, which leaves
  // 0.38 of full strength, about 97. The bounds are wide because the loop above has already
  // checked the exact value.
  EXPECT_GT(at(px, 4, 7)[0], 20);
  EXPECT_LT(at(px, 4, 7)[0], 235);
  EXPECT_EQ(at(px, 2, 7)[0], 0);
}

TEST_F(GlBackend, DashedLineRepeatsItsPeriod) {
  begin();
  // Thickness 2, dash 3, gap 2: the quad runs from x0 - 0.5 over the length,
  // uv.x counts periods of ceil(dash + gap) across ceil(length) + 0.5 pixels.
  const float x0 = 2, x1 = 30, y = 4, dash = 3, gap = 2;
  add(qr::Prim_Kind::Dashed_Line, qr::Prim_Dashed_Line{x0, y, x1, y, 2, dash, gap, {255, 255, 255, 255}, 0});
  std::vector<uint8_t> px = draw();
  // Here length is 28 and the period 5 pixels, so iw is 0.2 and a dash fills the first 0.6 of each
  // period.
  const double length = x1 - x0, iw = 1 / std::max(std::ceil(dash + gap), 1.0f);
  int checked = 0, on = 0;
  for (int x = 0; x < width; ++x) {
    // Pixel 1 has cc = 0 and begins a dash. Each further pixel adds 28.5 / 28 * 0.2 = 0.2036, so
    // pixels 1 to 3 are lit, 4 and 5 are gap, and 6 starts the next dash at 0.018.
    double pos = x + 0.5, cc = (pos - (x0 - 0.5)) / length;
    bool covered = cc >= 0 && cc <= 1;
    double f = covered ? std::fmod(cc * (std::ceil(length) + 0.5) * iw, 1.0) : 0;
    // Where the phase is within a thousandth of a dash edge, the GPU's single precision may fall
    // on either side, so the column is skipped.
    if (covered && (std::abs(f - dash * iw) < 1e-3 || f > 1 - 1e-3)) continue;  // an edge: either result
    bool expected = covered && f <= dash * iw;
    // A thickness of 2 around y = 4 covers exactly rows 3 and 4; rows 2 and 5 must stay black.
    for (int row : {3, 4}) {
      SCOPED_TRACE(testing::Message() << "x " << x << " row " << row);
      EXPECT_EQ(at(px, x, row)[0], expected ? 255 : 0);
    }
    EXPECT_EQ(at(px, x, 2)[0], 0);
    EXPECT_EQ(at(px, x, 5)[0], 0);
    ++checked;
    on += expected;
  }
  // Keeps the test from passing on nothing: few columns may be skipped, and both dashes and gaps
  // must be present among the rest.
  EXPECT_GT(checked, 25);
  EXPECT_GT(on, 10);
  EXPECT_LT(on, checked - 8);
}

// Each channel is the same trapezoid over the hue, shifted by a third of a turn. Hue is in turns
// and wraps, since only its fraction is used; at h = 0 and full saturation the terms are 1, 0, 0,
// which is red.
std::array<double, 3> hsv_to_rgb(double h, double s, double v) {
  std::array<double, 3> rgb{};
  const double offsets[3] = {1.0, 2.0 / 3.0, 1.0 / 3.0};
  for (int i = 0; i < 3; ++i) {
    double x = h + offsets[i];
    double p = std::abs((x - std::floor(x)) * 6 - 3);
    rgb[size_t(i)] = v * (1 + (clamp01(p - 1) - 1) * s);
  }
  return rgb;
}

TEST_F(GlBackend, ColorRingShowsTheHueByAngle) {
  begin();
  const double cx = 16, cy = 16, inner = 5, outer = 15, offset = 0.5;
  add(qr::Prim_Kind::Color_Ring, qr::Prim_Color_Ring{16, 16, 5, 15, 0.5f, 0});
  std::vector<uint8_t> px = draw();
  int solid = 0, clear = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Positions are scaled so that the outer radius is 1, and y is negated because pixel rows
      // run downwards while the angle grows counter-clockwise.
      double ux = (x + 0.5 - cx) / outer, uy = -(y + 0.5 - cy) / outer, rr = std::hypot(ux, uy);
      const uint8_t* p = at(px, x, y);
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      // Away from the feathered edges (1.5 pixel widths, under 0.15 here) the
      // ring is opaque or absent.
      const double margin = 0.16;
      // With radii 5 and 15 the checked band is from 0.49 to 0.84 of the outer radius. Pixels in
      // the feathered zones fall into neither branch and are not checked.
      if (rr > inner / outer + margin && rr < 1 - margin) {
        // The added full turn keeps the value positive. Straight right of the centre the angle is
        // 0, so the hue is (2 pi - 0.5) / 2 pi = 0.92; red lies at 0.5 radians.
        double hue = (2 * M_PI + std::atan2(uy, ux) - std::fmod(offset, 2 * M_PI)) / (2 * M_PI);
        std::array<double, 3> rgb = hsv_to_rgb(hue, 1, 1);
        EXPECT_RGB(p, rgb[0] * 255, rgb[1] * 255, rgb[2] * 255);
        ++solid;
      } else if (rr < inner / outer - margin || rr > 1 + margin) {
        EXPECT_RGB(p, 0, 0, 0);
        ++clear;
      }
    }
  EXPECT_GT(solid, 100);
  EXPECT_GT(clear, 100);
}

TEST_F(GlBackend, SixteenTexturesAFrameEachWithItsOwnId) {
  std::vector<qr::Texture*> textures;
  for (int i = 0; i < 17; ++i)
    textures.push_back(make_texture(qr::Channel_Kind::RGBA, {uint8_t(10 * i + 5), uint8_t(100 + i), 7, 255}));
  begin();
  for (int i = 0; i < 16; ++i) {
    qr::Texture_Id_Result r = qr::gl_backend.texture_reference(ctx, textures[size_t(i)]);
    ASSERT_TRUE(r.ok);
    // Ids are given in order of first reference and begin at 2, as 0 and 1 have meanings of their
    // own, drawn further down.
    EXPECT_EQ(r.id, qr::Texture_Id(2 + i));
    textured(float(i), 0, r.id);
  }
  // A second reference to the same texture in a frame returns the id it already has, 2 + 3 = 5,
  // and uses up no further slot.
  qr::Texture_Id_Result again = qr::gl_backend.texture_reference(ctx, textures[3]);
  EXPECT_EQ(again.id, 5u);
  // All sixteen slots are taken, so the call fails with id 0, and drawing with that id gives an
  // untextured quad instead of a wrong picture.
  qr::Texture_Id_Result seventeenth = qr::gl_backend.texture_reference(ctx, textures[16]);
  EXPECT_FALSE(seventeenth.ok);
  EXPECT_EQ(seventeenth.id, 0u);
  EXPECT_FALSE(qr::gl_backend.texture_reference(ctx, nullptr).ok);
  textured(0, 2, seventeenth.id);  // plain quad
  textured(1, 2, 1);               // the error colour
  // The valid ids end at 2 + 15 = 17, so 18 is the first one past them.
  textured(2, 2, 18);              // nothing
  std::vector<uint8_t> px = draw();
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_RGB(at(px, i, 0), 10 * i + 5, 100 + i, 7);
  }
  EXPECT_RGB(at(px, 0, 2), 255, 255, 255);
  EXPECT_RGB(at(px, 1, 2), 255, 0, 0);
  EXPECT_RGB(at(px, 2, 2), 0, 0, 0);
  // After the frame the list is empty again: the 17th gets the first id.
  EXPECT_EQ(qr::gl_backend.texture_reference(ctx, textures[16]).id, 2u);
  for (qr::Texture* t : textures) qr::gl_backend.texture_destroy(ctx, t);
}

TEST_F(GlBackend, TextureFormatsReadBackTheirValues) {
  using half = Imath::half;
  // Gives the 16 bits of a half float low byte first, the order in which a little-endian machine
  // stores them in memory.
  auto h = [](float v) {
    half x(v);
    uint16_t bits = x.bits();
    return std::vector<uint8_t>{uint8_t(bits), uint8_t(bits >> 8)};
  };
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* what;
    qr::Channel_Kind kind;
    std::vector<uint8_t> bytes;
    int r, g, b;  // drawn colour; missing channels read 0 (alpha 1)
  };
  const Case cases[] = {
      {"R8", qr::Channel_Kind::R, {200}, 200, 0, 0},
      {"RG8", qr::Channel_Kind::RG, {40, 160}, 40, 160, 0},
      {"RF16", qr::Channel_Kind::RF16, h(0.5f), 128, 0, 0},
      {"RGF16", qr::Channel_Kind::RGF16, cat({h(0.25f), h(1.0f)}), 64, 255, 0},
      {"RGBAF16", qr::Channel_Kind::RGBAF16, cat({h(1.0f), h(0.0f), h(0.75f), h(1.0f)}), 255, 0, 191},
  };
  std::vector<qr::Texture*> textures;
  begin();
  for (size_t i = 0; i < std::size(cases); ++i) {
    textures.push_back(make_texture(cases[i].kind, cases[i].bytes));
    textured(float(i), 0, qr::gl_backend.texture_reference(ctx, textures.back()).id);
  }
  std::vector<uint8_t> px = draw();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_RGB(at(px, int(i), 0), cases[i].r, cases[i].g, cases[i].b);
  }
  for (qr::Texture* t : textures) qr::gl_backend.texture_destroy(ctx, t);
}

TEST_F(GlBackend, InvalidImagesMakeNoTexture) {
  struct Case {
    const char* what;
    qr::Image image;
  };
  // Empty bytes alone are accepted, as the textures made below show, so the first three cases must
  // fail for their kind or size. The last two fail on length: 2 by 1 RGBA needs 8 bytes, 1 by 1 R
  // needs 1.
  const Case cases[] = {
      {"kind NONE", {1, 1, qr::Channel_Kind::NONE, {}}},
      {"width 0", {0, 1, qr::Channel_Kind::RGBA, {}}},
      {"negative height", {1, -1, qr::Channel_Kind::RGBA, {}}},
      {"too few bytes", {2, 1, qr::Channel_Kind::RGBA, {1, 2, 3, 4}}},
      {"too many bytes", {1, 1, qr::Channel_Kind::R, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qr::Texture_Result r =
        qr::gl_backend.texture_create(ctx, c.image, qr::Texture_Filter::LINEAR, qr::Texture_Wrap::CLAMP, "bad");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.texture, nullptr);
  }
  // Nothing was taken from the pool: the next texture is the first entry.
  qr::Texture* t = make_texture(qr::Channel_Kind::R, {});
  qr::Texture* u = make_texture(qr::Channel_Kind::R, {});
  // The entries are opaque to callers, so their addresses are compared: neighbours lie one entry
  // apart, a GL name plus four bytes, 8 in all.
  EXPECT_EQ(reinterpret_cast<char*>(u) - reinterpret_cast<char*>(t), ptrdiff_t(sizeof(GLuint) + 4));
  qr::gl_backend.texture_destroy(ctx, t);
  qr::gl_backend.texture_destroy(ctx, u);
}

TEST_F(GlBackend, PoolOf128AndDestroyFreesTheLowestEntry) {
  std::vector<qr::Texture*> textures;
  for (int i = 0; i < 128; ++i) textures.push_back(make_texture(qr::Channel_Kind::R, {}));
  qr::Texture_Result full = qr::gl_backend.texture_create(ctx, {1, 1, qr::Channel_Kind::R, {}},
                                                          qr::Texture_Filter::LINEAR, qr::Texture_Wrap::CLAMP, "");
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.texture, nullptr);
  // Linking takes a pool entry as well, so a full pool refuses it before the handle matters.
  EXPECT_FALSE(qr::gl_backend.texture_link(ctx, 999).ok);
  qr::gl_backend.texture_destroy(ctx, textures[40]);
  qr::gl_backend.texture_destroy(ctx, textures[7]);
  qr::Texture* again = make_texture(qr::Channel_Kind::R, {});
  EXPECT_EQ(again, textures[7]);
  textures[7] = again;
  // Entry 40 was destroyed and not taken again, so its stale pointer leaves the vector before the
  // loop destroys the rest; otherwise it would be destroyed twice.
  textures.erase(textures.begin() + 40);
  for (qr::Texture* t : textures) qr::gl_backend.texture_destroy(ctx, t);
}

TEST_F(GlBackend, LinkedTexturesLiveOneFrameAndOwnedOnesStay) {
  // Stands for a GL texture created outside the backend. The test owns it and deletes it at the
  // end.
  GLuint foreign = 0;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &foreign);
  gl::api.TextureStorage2D(foreign, 1, GL_RGBA8, 1, 1);
  const uint8_t green[4] = {0, 255, 0, 255};
  gl::api.TextureSubImage2D(foreign, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, green);
  qr::Texture* owned = make_texture(qr::Channel_Kind::RGBA, {0, 0, 255, 255});

  begin();
  qr::Texture_Id_Result a = qr::gl_backend.texture_link(ctx, foreign);
  // Linking the same GL name twice in a frame yields one id.
  qr::Texture_Id_Result b = qr::gl_backend.texture_link(ctx, foreign);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.id, b.id);
  // The owned texture can also be reached through its GL name, and takes the frame's next id.
  qr::Texture_Id_Result c = qr::gl_backend.texture_link(ctx, qr::gl_backend.texture_handle(ctx, owned));
  EXPECT_EQ(c.id, a.id + 1);
  textured(0, 0, a.id);
  textured(1, 0, c.id);
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 0, 0), 0, 255, 0);
  EXPECT_RGB(at(px, 1, 0), 0, 0, 255);

  // Finishing the frame drops the link but must not delete the GL object behind it.
  EXPECT_TRUE(gl::api.IsTexture(foreign));
  // The linked entry (the one after the owned texture) is free again; the
  // owned entry is still in use, so a new texture takes the linked one's.
  qr::Texture* next = make_texture(qr::Channel_Kind::R, {});
  EXPECT_EQ(reinterpret_cast<char*>(next) - reinterpret_cast<char*>(owned), ptrdiff_t(sizeof(GLuint) + 4));
  EXPECT_NE(qr::gl_backend.texture_handle(ctx, owned), 0u);
  qr::gl_backend.texture_destroy(ctx, next);
  qr::gl_backend.texture_destroy(ctx, owned);
  gl::api.DeleteTextures(1, &foreign);
}

TEST_F(GlBackend, EmptyFrameClearsAndPresents) {
  begin();
  qr::sort_draw_commands(list);
  // Unlike the draw helper, end also presents the frame.
  EXPECT_TRUE(qr::gl_backend.end(ctx, *list));
  // The swap moves the picture to the front buffer, so it is read there; the read buffer is then
  // set back for any later reads.
  gl::api.ReadBuffer(GL_FRONT);
  std::vector<uint8_t> px = read_pixels_rgba(height, 0, 0, width, height);
  gl::api.ReadBuffer(GL_BACK);
  EXPECT_EQ(lit(px), 0);
}

// A frame drawn between the passes of a long render step, or after one,
// finds the step's framebuffer bound, a scissor and a colour mask: it still
// draws into the window's back buffer, so that the swap presents what it
// drew and not an older picture.
TEST_F(GlBackend, AFrameReachesTheWindowWhateverTheRenderPassesLeftBound) {
  GLuint texture = 0, framebuffer = 0;
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &texture);
  gl::api.TextureStorage2D(texture, 1, GL_RGBA8, width, height);
  gl::api.CreateFramebuffers(1, &framebuffer);
  gl::api.NamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, texture, 0);
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  // The hostile state has two separate traps: the scissor would let a single pixel through, and
  // the colour mask none.
  gl::api.Enable(GL_SCISSOR_TEST);
  gl::api.Scissor(0, 0, 1, 1);
  gl::api.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  begin();
  rect(0, 0, 32, 32, {20, 40, 60, 255});
  qr::sort_draw_commands(list);
  qr::gl_backend_draw(ctx, *list);
  // The window's back buffer, which the swap presents.
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // draw's own state is not relied on for the read: the window's framebuffer, scissor and mask are
  // set explicitly first.
  gl::api.Disable(GL_SCISSOR_TEST);
  gl::api.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  std::vector<uint8_t> px = read_pixels_rgba(height, 0, 0, width, height);
  qr::gl_backend_finish_frame(ctx);
  EXPECT_RGB(at(px, 16, 16), 20, 40, 60);
  // GL counts rows from the bottom, so this bottom-left pixel is the one inside the scissor box,
  // while (16, 16) lies outside it.
  EXPECT_RGB(at(px, 0, 31), 20, 40, 60);
  gl::api.DeleteFramebuffers(1, &framebuffer);
  gl::api.DeleteTextures(1, &texture);
}

TEST_F(GlBackend, FullFrameOfRectanglesDrawsTheLast) {
  // 174,762 six-word rectangles fill the 4 MiB primitive buffer's worth of
  // the draw list: 1,048,572 vertex words, just under the index buffer.
  begin();
  // At 24 bytes a record this is 4,194,288 bytes, 16 short of 4 MiB, so one more rectangle would
  // not fit.
  const int count = 174762;
  // All but the last land on 16 pixels of the top row. The last has a place and colour of its own,
  // so seeing it shows that the end of both buffers was drawn.
  for (int i = 0; i < count - 1; ++i) rect(float(i % 16), 0, 1, 1, {1, 1, 1, 255});
  rect(30, 30, 1, 1, {255, 0, 255, 255});
  EXPECT_EQ(list->vertex_len, count * 6);
  std::vector<uint8_t> px = draw();
  EXPECT_RGB(at(px, 30, 30), 255, 0, 255);
}

// The presented frame as the X server shows it: the window mapped, its
// pixels read back from the server rather than from GL.
TEST_F(GlBackend, PresentedFrameReachesTheMappedWindow) {
  SDL_SysWMinfo info;
  // SDL reads this version field to learn the layout of the struct it is to fill, so it must be
  // set before the query.
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
  if (info.subsystem != SDL_SYSWM_X11) GTEST_SKIP() << "not an X11 window";
  SDL_ShowWindow(window);
  begin();
  rect(0, 0, 32, 32, {20, 40, 60, 255});
  rect(4, 2, 3, 2, {10, 200, 30, 255});
  rect(10, 10, 2, 2, {255, 0, 0, 128});  // half over the background
  rect(31, 31, 1, 1, {255, 255, 255, 255});
  qr::sort_draw_commands(list);
  ASSERT_TRUE(qr::gl_backend.end(ctx, *list));
  // Two waits are needed before the server's picture is read: one for GL to complete its work, and
  // XSync for the server to process the requests sent on this connection.
  gl::api.Finish();

  Display* display = info.info.x11.display;
  XSync(display, False);
  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(display, info.info.x11.window, &attributes), 0);
  EXPECT_EQ(attributes.map_state, IsViewable);
  XImage* image = XGetImage(display, info.info.x11.window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  // Takes one channel out of a server pixel and scales it to 0 to 255, so the probes do not depend
  // on the visual's layout. A 5-bit channel at 31 gives 31 * 255 / 31 = 255. The mask must not be
  // 0.
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    const int shift = __builtin_ctzl(mask);
    return int((pixel & mask) >> shift) * 255 / int(mask >> shift);
  };
  const auto rgb = [&](int x, int y) {
    const unsigned long p = XGetPixel(image, x, y);
    return std::array<int, 3>{channel(p, image->red_mask), channel(p, image->green_mask), channel(p, image->blue_mask)};
  };
  struct Probe {
    int x, y;
    std::array<int, 3> color;
  };
  // Half red over the background gives 128 + 20 * 127 / 255 = 138 for red, and the green and blue
  // below are halved to 20 and 30. (7, 3) and (30, 31) lie just outside a rectangle and must keep
  // the background.
  const Probe probes[] = {{0, 0, {20, 40, 60}},   {4, 2, {10, 200, 30}}, {6, 3, {10, 200, 30}}, {7, 3, {20, 40, 60}},
                          {10, 10, {138, 20, 30}}, {31, 31, {255, 255, 255}}, {30, 31, {20, 40, 60}}};
  for (const Probe& p : probes) {
    const std::array<int, 3> got = rgb(p.x, p.y);
    for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], p.color[c], 2) << p.x << "," << p.y << " channel " << c;
  }
  XDestroyImage(image);
}

TEST(GlBackendInit, BrokenShaderFailsInitAndPrintsTheLog) {
  SDL_Window* window = test_support::create_gl_window(16, 16);
  ASSERT_NE(window, nullptr);
  qr::Backend_Options options;
  options.window = window;
  // Valid source with one bad line at the end, while the vertex source stays intact, so the
  // failure has to come from the fragment stage.
  std::string broken = qr::ui_fragment_shader_source() + "\nthis is not glsl\n";
  testing::internal::CaptureStderr();
  qr::Backend_Init_Result r = qr::gl_backend_init_with_sources(options, qr::ui_vertex_shader_source(), broken);
  std::string err = testing::internal::GetCapturedStderr();
  test_support::keep_gl_driver_loaded();  // the context made the driver load
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.ctx, nullptr);
  // rfind with position 0 can match only at the start, so this demands that the output begins with
  // the heading and that nothing is printed before it.
  EXPECT_EQ(err.rfind("Error in fragment shader:\n", 0), 0u) << err;
  SDL_DestroyWindow(window);
}


// A whole frame through the renderer: every primitive kind, text in the
// built-in font and a small icon texture, written as a PNG that an
// independent checker reads.
class GlGallery : public test_support::Gl_Window_Test {
 protected:
  void SetUp() override {
    width = 96;
    height = 64;
    Gl_Window_Test::SetUp();
    if (HasFatalFailure()) return;
    qr::Backend_Options options;
    options.window = window;
    // The renderer creates the context and the draw list here, so this fixture holds neither
    // separately.
    ASSERT_TRUE(qr::init_renderer(&renderer, &qr::gl_backend, options, heap_allocator()));
    test_support::install_gl_debug_callback();
  }
  void TearDown() override {
    // ctx is null when initialisation did not succeed; the GL call is then skipped.
    if (renderer.ctx != nullptr) gl::api.DebugMessageCallback(nullptr, nullptr);
    qr::fini_renderer(&renderer);
    Gl_Window_Test::TearDown();
  }
  template <typename Record>
  void quad(qr::Prim_Kind kind, const Record& record) {
    uint32_t offset = qr::append_primitive_record(renderer.draw_list, &record, sizeof record);
    qr::write_quad_vertices(qr::reserve_vertex_words(renderer.draw_list, 6), kind, offset);
  }
  // Each corner has a record of its own and one vertex word referring to it, whereas the six words
  // of a quad share one record. That is how position, colour or uv can differ per corner.
  template <typename Record>
  void triangle(qr::Prim_Kind kind, const Record (&corners)[3]) {
    qr::Vertex* v = qr::reserve_vertex_words(renderer.draw_list, 3);
    for (const Record& c : corners) *v++ = qr::make_vertex(kind, 0, qr::append_primitive_record(renderer.draw_list, &c, sizeof c));
  }

  qr::Renderer renderer;
};

TEST_F(GlGallery, EveryKindDrawsIntoOneFrameWrittenAsPng) {
  qr::Font* font = qr::internal_load_font(&renderer, qr::BUILTIN_FONT_DIRECTORY, "Roboto-Medium.ttf", 12,
                                          qr::builtin_font_data("Roboto-Medium.ttf"));
  ASSERT_NE(font, nullptr);
  std::vector<uint8_t> icon_pixels;
  for (int i = 0; i < 16; ++i) {
    // A checkerboard: texels with an even column plus row are orange (255, 160, 0), the others
    // blue (0, 160, 255).
    bool on = (i % 4 + i / 4) % 2 == 0;
    icon_pixels.insert(icon_pixels.end(), {uint8_t(on ? 255 : 0), 160, uint8_t(on ? 0 : 255), 255});
  }
  qr::Texture_Result icon = qr::gl_backend.texture_create(renderer.ctx, {4, 4, qr::Channel_Kind::RGBA, icon_pixels},
                                                          qr::Texture_Filter::NEAREST, qr::Texture_Wrap::CLAMP, "icon");
  ASSERT_TRUE(icon.ok);

  qr::gl_backend.begin(renderer.ctx, {0, 0, 0, 1}, {uint32_t(width), uint32_t(height)});
  qr::reset_draw_list(renderer.draw_list);
  const qr::Color white{255, 255, 255, 255};
  qr::add_rect(&renderer, {200, 40, 40, 255}, {2, 2}, {10, 10});
  // Ids are handed out per frame, so the reference comes after begin. The same id serves the
  // rectangle and the textured triangle.
  qr::Texture_Id icon_id = qr::gl_backend.texture_reference(renderer.ctx, icon.texture).id;
  // Four texels over 8 pixels with nearest filtering make each texel 2 by 2 pixels: columns 14 and
  // 15 show the first, 16 and 17 the second.
  qr::add_rect_textured(&renderer, icon_id, white, {14, 2}, {8, 8}, {0, 0}, {1, 1});
  qr::add_rect_rounded(&renderer, {40, 200, 40, 255}, qr::ALL_CORNERS, {24, 2}, {12, 12}, 1);
  qr::add_rect_rounded_outline(&renderer, {40, 40, 220, 255}, qr::ALL_CORNERS, {38, 2}, {12, 12}, 0.5f, 2);
  quad(qr::Prim_Kind::Circle, qr::Prim_Circle{58, 8, 0, 6, {230, 230, 40, 255}, 0});
  quad(qr::Prim_Kind::Circle, qr::Prim_Circle{72, 8, 3, 6, {40, 230, 230, 255}, 0});
  quad(qr::Prim_Kind::Color_Ring, qr::Prim_Color_Ring{87, 9, 4, 8, 0, 0});
  triangle(qr::Prim_Kind::Vertex, {qr::Prim_Vertex{2, 18, {255, 0, 0, 255}, 0},
                                   qr::Prim_Vertex{14, 18, {0, 255, 0, 255}, 0},
                                   qr::Prim_Vertex{2, 30, {0, 0, 255, 255}, 0}});
  triangle(qr::Prim_Kind::Vertex_Textured, {qr::Prim_Vertex_Textured{18, 18, 0, 0, white, icon_id, 0},
                                            qr::Prim_Vertex_Textured{30, 18, 1, 0, white, icon_id, 0},
                                            qr::Prim_Vertex_Textured{18, 30, 0, 1, white, icon_id, 0}});
  triangle(qr::Prim_Kind::Vertex_HSV, {qr::Prim_Vertex_HSV{34, 18, 0.0f, 1, 1, 1, 0},
                                       qr::Prim_Vertex_HSV{46, 18, 0.33f, 1, 1, 1, 0},
                                       qr::Prim_Vertex_HSV{34, 30, 0.66f, 1, 1, 1, 0}});
  qr::add_line_aa(&renderer, white, {50, 20}, {92, 28}, 2);
  qr::add_dashed_line(&renderer, white, {50, 32}, {92, 32}, 1, 3, 2);
  qr::add_text(&renderer, font, "Flamelux", white, {2, 52});
  qr::sort_draw_commands(renderer.draw_list);
  qr::gl_backend_draw(renderer.ctx, *renderer.draw_list);
  std::vector<uint8_t> px = read_pixels_rgba(height, 0, 0, width, height);
  qr::gl_backend_finish_frame(renderer.ctx);
  qr::gl_backend.texture_destroy(renderer.ctx, icon.texture);

  auto rgb = [&](int x, int y) {
    const uint8_t* p = &px[size_t(y * width + x) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  struct Probe {
    const char* what;
    int x, y;
    std::array<int, 3> expected;
  };
  // The corner pixels' centres lie 1/24 of the legs inside the triangles:
  // their colours and hues mix by those weights.
  const double w_side = 0.5 / 12, w_corner = 1 - 2 * w_side;
  // The hue is interpolated, not the colour: 0.042 * 0.33 + 0.042 * 0.66 = 0.041, which is red
  // with a quarter of green, about (255, 63, 0). The near corner has hue 0 and adds nothing.
  std::array<double, 3> hsv = hsv_to_rgb(w_side * 0.33 + w_side * 0.66, 1, 1);
  const Probe probes[] = {
      {"rect", 6, 6, {200, 40, 40}},
      {"icon, lit texel", 14, 2, {255, 160, 0}},
      {"icon, dark texel", 16, 2, {0, 160, 255}},
      {"rounded rect", 30, 8, {40, 200, 40}},
      {"outline edge", 38, 8, {40, 40, 220}},
      {"outline hole", 44, 8, {0, 0, 0}},
      {"disc centre", 57, 7, {230, 230, 40}},
      {"ring hole", 71, 7, {0, 0, 0}},
      {"ring", 72, 3, {40, 230, 230}},
      {"vertex corner", 2, 18, {int(w_corner * 255), int(w_side * 255), int(w_side * 255)}},
      {"textured triangle", 18, 18, {255, 160, 0}},
      {"hsv corner", 34, 18, {int(hsv[0] * 255), int(hsv[1] * 255), int(hsv[2] * 255)}},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    std::array<int, 3> got = rgb(p.x, p.y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[size_t(c)], p.expected[size_t(c)], 3) << "channel " << c;
  }
  int text_pixels = 0;
  // The other shapes all end above row 40, so bright pixels from here down come from the text.
  for (int y = 40; y < height; ++y)
    for (int x = 0; x < width; ++x) text_pixels += rgb(x, y)[0] > 128;
  EXPECT_GT(text_pixels, 40) << "the text left too few pixels";

  EXPECT_TRUE(test_support::write_png_checked(test_support::output_dir() / "gl_frame.png", width, height, px));
}

}  // namespace
