// The CPU side of the transform gizmos: hover masks, the screen clipping of
// guide lines, the depth bias, the jittered view uniforms, the rotate
// gizmo's plane and heading turns, and the overlay target's size.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "flamelux2/overlay/overlay_render.h"
#include "flamelux2/renderer/render.h"
#include "flamelux2/shader/render.h"
#include "flamelux2/simulator/shader_sources.h"
#include "overlay_render_support.h"
#include "support/test_support.h"

namespace {

using namespace overlay;
using overlay_test::look_down_z;
using overlay_test::manip_at;

constexpr double PI = std::numbers::pi;

// Builds a mask from bit positions, so bits({9, 10, 11, 21}) gives 0x200e00. An empty list gives
// 0, and a repeated position changes nothing because the bits are ORed.
int32_t bits(std::initializer_list<int> list) {
  int32_t m = 0;
  for (int b : list) m |= int32_t(1) << b;
  return m;
}

// The handle state of one test case. The tables fill it with designated initializers, which C++
// requires in declaration order, so reordering these members breaks cases such as {.x = true, .c =
// true, .dragging = true}.
struct Flags {
  bool x = false, y = false, z = false, c = false, dragging = false;
};

// Puts the flags on a gizmo at the origin with gizmo scale 1. The kind, yaw and drag values keep
// the defaults of Manip, and tests that depend on them set them afterwards.
Manip with_flags(Flags f) {
  Manip m = manip_at({0, 0, 0});
  m.axes = {f.x, f.y, f.z};
  m.center = f.c;
  m.dragging = f.dragging;
  return m;
}

// In bit positions, the idle mask 0xe04 is 2, 9, 10 and 11. Hovering X swaps 2 for 3, while Y+Z
// (0xc40) drops both 2 and 9 and sets 6. All three axes leave only 6, 7 and 8. The last case pins
// that dragging X gives the same mask as hovering it.
TEST(Gizmo_Masks, MoveMaskFollowsAxesPairsAndCentre) {
  const struct {
    const char* name;
    Flags flags;
    int32_t mask;
  } cases[] = {
      {"none", {}, 0xe04},
      {"X", {.x = true}, 0xe08},
      {"Y+Z", {.y = true, .z = true}, 0xc40},
      {"all", {.x = true, .y = true, .z = true}, 0x1c0},
      {"centre", {.c = true}, bits({9, 10, 11, 21})},
      {"X dragged", {.x = true, .dragging = true}, 0xe08},
  };
  for (const auto& c : cases) EXPECT_EQ(move_hover_mask(with_flags(c.flags)), c.mask) << c.name;
}

// Unlike the move gizmo, scaling has separate drag masks: X goes from bits 3, 18, 19 and 20 on
// hover to bit 7 alone. The centre wins over an axis flag set with it, giving 0x780, bits 7 to 10.
// A drag with no handle set falls back to the idle mask.
TEST(Gizmo_Masks, ScaleMaskHoverAndDrag) {
  const struct {
    const char* name;
    Flags flags;
    int32_t mask;
  } cases[] = {
      {"none", {}, bits({2, 18, 19, 20})},
      {"X", {.x = true}, bits({3, 18, 19, 20})},
      {"X+Y", {.x = true, .y = true}, bits({17, 18, 19})},
      {"Y+Z", {.y = true, .z = true}, bits({15, 19, 20})},
      {"centre", {.c = true}, bits({18, 19, 20, 23})},
      {"all", {.x = true, .y = true, .z = true}, bits({15, 16, 17})},
      {"drag X", {.x = true, .dragging = true}, bits({7})},
      {"drag centre", {.x = true, .c = true, .dragging = true}, 0x780},
      {"drag XY", {.x = true, .y = true, .dragging = true}, bits({7, 8})},
      {"dragging without a handle", {.dragging = true}, bits({2, 18, 19, 20})},
  };
  for (const auto& c : cases) EXPECT_EQ(scale_hover_mask(with_flags(c.flags)), c.mask) << c.name;
}

// The idle value 452 is bits 2, 6, 7 and 8. Hovering X drops 6 and swaps 2 for 3, giving 392;
// adding Y leaves only bit 8, which is 256. Dragging X gives 132096, bits 10 and 17. The
// directional, spot and camera cases add bit 21 to the base mask, and a whole Y ring adds bit 24.
TEST(Gizmo_Masks, RotateMaskHoverDragDirectionAndWholeRings) {
  const struct {
    const char* name;
    Flags flags;
    Manip_Kind kind;
    std::array<bool, 3> whole;
    int32_t mask;
  } cases[] = {
      {"none, point light", {}, Manip_Kind::Point_Light, {}, 452},
      {"X hovered", {.x = true}, Manip_Kind::Transform, {}, 392},
      {"X and Y hovered", {.x = true, .y = true}, Manip_Kind::Transform, {}, 256},
      {"X dragged", {.x = true, .dragging = true}, Manip_Kind::Transform, {}, 132096},
      {"X dragged, directional", {.x = true, .dragging = true}, Manip_Kind::Directional_Light, {}, 132096 | bits({21})},
      {"none, spot light", {}, Manip_Kind::Spot_Light, {}, 452 | bits({21})},
      {"none, camera", {}, Manip_Kind::Camera, {}, 452 | bits({21})},
      {"Y whole", {}, Manip_Kind::Transform, {false, true, false}, 452 | bits({24})},
  };
  for (const auto& c : cases) {
    Manip m = with_flags(c.flags);
    m.kind = c.kind;
    m.ring_faces_view = c.whole;
    EXPECT_EQ(rotate_hover_mask(m), c.mask) << c.name;
  }
}

// Compares element by element with an absolute tolerance. Matrices are stored column by column, so
// a reported element i is row i % 4 of column i / 4.
void expect_matrix_near(const Mat4d& a, const Mat4d& b, double tol, const char* what) {
  for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " element " << i;
}

TEST(Rotate_Gizmo, DraggedRingTurnsTheSectorPlaneAndDirectionKindsTurnByHeading) {
  Context ctx = look_down_z(320, 180);
  const View_Uniforms view = view_uniforms(ctx, 320, 180, 0);
  // Quarter turns that carry the line of the z axis onto y and x respectively. A Z drag needs no
  // such turn, so its expected h is the identity.
  const Mat4d rx = mat4d_rotation(-PI / 2, {1, 0, 0}), ry = mat4d_rotation(PI / 2, {0, 1, 0});
  // Must use the same 0.7 that is assigned to m.yaw in the loop below, since the cases with a
  // heading turn expect exactly this matrix as d.
  const Mat4d yaw = mat4d_rotation(0.7, {0, 0, 1});
  const struct {
    const char* name;
    Flags flags;
    Manip_Kind kind;
    std::array<bool, 3> whole;
    Mat4d h, d;
  } cases[] = {
      {"idle point light", {}, Manip_Kind::Point_Light, {}, mat4d_identity(), mat4d_identity()},
      {"drag X", {.x = true, .dragging = true}, Manip_Kind::Transform, {}, ry, mat4d_identity()},
      {"drag Y", {.y = true, .dragging = true}, Manip_Kind::Transform, {}, rx, mat4d_identity()},
      {"drag Z", {.z = true, .dragging = true}, Manip_Kind::Transform, {}, mat4d_identity(), mat4d_identity()},
      {"idle directional", {}, Manip_Kind::Directional_Light, {}, mat4d_identity(), yaw},
      {"drag X camera", {.x = true, .dragging = true}, Manip_Kind::Camera, {}, ry, yaw},
      {"Z hovered spot", {.z = true}, Manip_Kind::Spot_Light, {}, mat4d_identity(), mat4d_identity()},
      {"drag X whole, directional", {.x = true, .dragging = true}, Manip_Kind::Directional_Light,
       {true, false, false}, ry, mat4d_identity()},
  };
  for (const auto& c : cases) {
    Manip m = with_flags(c.flags);
    m.kind = c.kind;
    m.yaw = 0.7;
    m.ring_faces_view = c.whole;
    m.gizmo_scale = 0.5;
    const Rotate_Uniforms u = rotate_uniforms(ctx, view, m);
    expect_matrix_near(u.h, c.h, 1e-15, c.name);
    expect_matrix_near(u.d, c.d, 1e-15, c.name);
    // The order of the product matters: with column vectors, h first tips the sector into the
    // plane of the dragged ring and d then applies the heading. The looser tolerance leaves room
    // for rounding in the chained products.
    expect_matrix_near(u.pvm_arc, mat4d_mul(u.pvm, mat4d_mul(c.d, c.h)), 1e-12, c.name);
  }
}

TEST(Rotate_Gizmo, AxisLineOnlyWhileDraggingAndSweepPassedUnchanged) {
  Context ctx = look_down_z(320, 180);
  // Look at the gizmo from the side so that the X axis crosses the screen.
  const View_Uniforms view = view_uniforms(ctx, 320, 180, 0);
  Manip m = manip_at({0, 0, 0});
  m.gizmo_scale = 0.5;
  // With no drag all four line coordinates are zero, the same value clip_line_to_screen gives when
  // nothing is visible.
  EXPECT_EQ(rotate_uniforms(ctx, view, m).line, (Vec4{0, 0, 0, 0}));

  m.axes = {true, false, false};
  m.dragging = true;
  m.start_values[0] = 0.25;
  // More than one full turn is used on purpose: the end angle must come out as 0.25 + 5 pi, not
  // reduced modulo 2 pi.
  m.values[0] = 5 * PI;  // 2.5 turns
  const Rotate_Uniforms u = rotate_uniforms(ctx, view, m);
  // The expected line runs 500 units each way along X and is clipped with the jittered view.pv.
  // Using ctx.view_projection here would shift the end points slightly and break the exact
  // comparison that follows.
  const Clipped_Line want =
      clip_line_to_screen(320, 180, {-500, 0, 0}, {500, 0, 0}, view.pv, ctx.camera, ctx.camera.position);
  EXPECT_EQ(u.line, (Vec4{want.ndc[0][0], want.ndc[0][1], want.ndc[1][0], want.ndc[1][1]}));
  EXPECT_NEAR(std::abs(u.line[0]), 1.0, 0.001);
  EXPECT_DOUBLE_EQ(u.angle_start, 0.25);
  EXPECT_DOUBLE_EQ(u.angle_end, 0.25 + 5 * PI);
  EXPECT_DOUBLE_EQ(u.light_r, 1.15 * 0.5);
}

TEST(Rotate_Gizmo, SilhouetteCircleAndEyeInsideTheSphere) {
  Context ctx = look_down_z(320, 180);  // eye at distance 10
  const View_Uniforms view = view_uniforms(ctx, 320, 180, 0);
  Manip m = manip_at({0, 0, 0});
  // With the eye at distance d = 10 and s = 2, d^2 - s^2 is 96. The circle then has radius about
  // 1.96 and lies 9.6 from the eye, which puts its centre at z = 0.4.
  m.gizmo_scale = 2;
  const Rotate_Uniforms u = rotate_uniforms(ctx, view, m);
  // Radius s sqrt(d^2 - s^2) / d, centre (d^2 - s^2) / d from the eye.
  const double rc = 2 * std::sqrt(96.0) / 10;
  // The first column of m_whole is a scaled axis, so its length is the circle's radius. Element 14
  // is the z translation, that is, the circle's centre.
  EXPECT_NEAR(std::hypot(u.m_whole[0], u.m_whole[1], u.m_whole[2]), rc, 1e-12);
  EXPECT_NEAR(u.m_whole[14], 10 - 96.0 / 10, 1e-12);
  EXPECT_EQ(u.cam_pos, ctx.camera.position);

  // Now d^2 - s^2 is 100 - 400, which has no real square root. The silhouette matrix must collapse
  // to zero instead of filling with NaN, and pvm must stay finite.
  m.gizmo_scale = 20;  // the eye inside the gizmo sphere
  const Rotate_Uniforms inside = rotate_uniforms(ctx, view, m);
  for (double e : inside.m_whole) EXPECT_EQ(e, 0.0);
  for (double e : inside.pvm) EXPECT_TRUE(std::isfinite(e));
}

// The camera itself is sqrt(105), about 10.25, from this gizmo, so a distance of 30 shows that
// cam_pos is derived from orthographic_width and not copied from the camera.
TEST(Rotate_Gizmo, OrthographicEyeIsOneViewWidthAlongTheRay) {
  Context ctx = look_down_z(320, 180);
  ctx.camera.orthographic = true;
  ctx.camera.orthographic_width = 30;
  const View_Uniforms view = view_uniforms(ctx, 320, 180, 0);
  Manip m = manip_at({1, 2, 0});
  m.gizmo_scale = 1;
  const Rotate_Uniforms u = rotate_uniforms(ctx, view, m);
  EXPECT_NEAR(length(u.cam_pos - m.position), 30, 1e-9);
  EXPECT_EQ(view.use_ortho, 1);
}

TEST(Clip_Line_To_Screen, KeepsTheVisiblePartOrNothing) {
  Context ctx = look_down_z(1920, 1080);
  const Mat4d& pv = ctx.view_projection;
  const Vec3 eye = ctx.camera.position;
  // Captures ctx by reference, so it reads the camera as it is at each call, while eye is a copy
  // taken at the start.
  const auto clip = [&](Vec3 a, Vec3 b) { return clip_line_to_screen(1920, 1080, a, b, pv, ctx.camera, eye); };

  // Both ends on screen and in front: the ends themselves.
  const Clipped_Line inside = clip({-1, 0.5, 0}, {2, -1, 1});
  EXPECT_EQ(inside.world[0], (Vec3{-1, 0.5, 0}));
  EXPECT_EQ(inside.world[1], (Vec3{2, -1, 1}));
  const Vec4 c = mat4d_apply(pv, {-1, 0.5, 0, 1});
  EXPECT_DOUBLE_EQ(inside.ndc[0][0], c[0] / c[3]);

  // A 2000-unit line through the middle leaves the screen at two edges.
  const Clipped_Line across = clip({-1000, 1, 0}, {1000, 1, 0});
  // At depth 10 the 60 degree view reaches about 5.77 to each side, so the ends at x = -1000 and
  // 1000 are cut back to there. The tolerance of 0.001 is just under one pixel of width, 2 / 1920
  // in NDC.
  for (const Vec2& e : across.ndc)
    EXPECT_TRUE(std::abs(std::abs(e[0]) - 1) < 0.001 || std::abs(std::abs(e[1]) - 1) < 0.001) << e[0] << " " << e[1];
  EXPECT_GT(std::abs(across.ndc[0][0] - across.ndc[1][0]), 1.9);

  // Behind the eye, or off to the side: all zero.
  const Clipped_Line behind = clip({-1, 0, 20}, {1, 0, 30});
  const Clipped_Line aside = clip({100, 100, 0}, {120, 100, 0});
  for (const Clipped_Line& l : {behind, aside}) {
    EXPECT_EQ(l.ndc, (std::array<Vec2, 2>{}));
    EXPECT_EQ(l.world, (std::array<Vec3, 2>{}));
  }

  // Through a screen corner: the corner from two planes.
  const Vec3 corner_ray = camera_pixel_ray(1, 1, 1920, 1080, ctx.camera);
  const Vec3 corner = eye + corner_ray * 10.0;
  // The segment slopes down to the right and only touches the view at its upper right corner. Both
  // clipped ends must therefore meet in that one point; an all-zero result would fail the last
  // check, which wants x near 1.
  const Clipped_Line through_corner = clip(corner - Vec3{50, -50, 0}, corner + Vec3{50, -50, 0});
  EXPECT_NEAR(through_corner.ndc[0][0], through_corner.ndc[1][0], 1e-9);
  EXPECT_NEAR(through_corner.ndc[0][1], through_corner.ndc[1][1], 1e-9);
  EXPECT_NEAR(through_corner.ndc[0][0], 1, 0.001);

  // Orthographic: only segments with both ends on screen.
  ctx.camera.orthographic = true;
  ctx.camera.orthographic_width = 10;
  EXPECT_EQ(clip_line_to_screen(1920, 1080, {-1000, 1, 0}, {1000, 1, 0}, pv, ctx.camera, eye).world,
            (std::array<Vec3, 2>{}));
  EXPECT_EQ(clip_line_to_screen(1920, 1080, {-1, 0, 0}, {1, 0, 0}, pv, ctx.camera, eye).world[1], (Vec3{1, 0, 0}));
}

// The bias may touch only the z row. Rows 0, 1 and 3 are compared exactly, because a change in x,
// y or w would move the gizmo on screen as well as in depth.
TEST(Depth_Biased_Pvm, MovesOnlyDepthByOneGizmoUnit) {
  Context ctx = look_down_z(320, 180);
  Manip m = manip_at({1, -1, 0});
  const Mat4d model = mat4d_mul(mat4d_translation(m.position), mat4d_scale({0.5, 0.5, 0.5}));
  const Mat4d b = mat4d_mul(ctx.view_projection, model);
  const struct {
    const char* name;
    double scale;
    Vec3 eye;
    bool biased;
  } cases[] = {
      {"one unit toward the eye", 0.5, {0, 0, 10}, true},
      {"scale 0", 0.0, {0, 0, 10}, false},
      {"eye on the centre", 0.5, {1, -1, 0}, false},
  };
  // With scale 0 there is no distance to move, and with the eye on the centre there is no
  // direction to move in. Both cases must return finite values and the unbiased depth, without a
  // division by zero leaking through.
  for (const auto& c : cases) {
    m.gizmo_scale = c.scale;
    ctx.camera.position = c.eye;
    const Mat4d r = depth_biased_pvm(ctx, m, model);
    for (size_t col = 0; col < 4; ++col)
      for (size_t row : {0u, 1u, 3u}) EXPECT_EQ(r[4 * col + row], b[4 * col + row]) << c.name;
    const Vec4 o = mat4d_apply(r, {0, 0, 0, 1});
    const Vec4 ob = mat4d_apply(b, {0, 0, 0, 1});
    if (!c.biased) {
      for (double e : r) EXPECT_TRUE(std::isfinite(e)) << c.name;
      EXPECT_DOUBLE_EQ(o[2] / o[3], ob[2] / ob[3]) << c.name;
      continue;
    }
    // The origin's depth is that of the point one gizmo unit nearer the eye.
    const Vec3 toward = m.position + (c.eye - m.position) * (c.scale / length(c.eye - m.position));
    const Vec4 n = mat4d_apply(ctx.view_projection, {toward[0], toward[1], toward[2], 1});
    EXPECT_NEAR(o[2] / o[3], n[2] / n[3], 1e-12) << c.name;
    EXPECT_LT(o[2] / o[3], ob[2] / ob[3]) << c.name;
  }
}

TEST(View_Uniforms, JitterShiftsOnlyTheFirstTwoRowsAndNormalsAreUnit) {
  Context ctx = look_down_z(1920, 1080);
  const Mat4d& vp = ctx.view_projection;
  for (int pass = 0; pass < 4; ++pass) {
    const View_Uniforms v = view_uniforms(ctx, 1920, 1080, pass);
    const double jx = JITTER_OFFSETS[size_t(pass)][0] / 1920, jy = JITTER_OFFSETS[size_t(pass)][1] / 1080;
    for (size_t col = 0; col < 4; ++col) {
      // Adding a multiple of the w row to the x row shifts clip x by jx * w, which after the
      // divide is a constant NDC offset at every depth. The z and w rows must stay identical, so
      // jitter changes neither depth nor perspective.
      EXPECT_DOUBLE_EQ(v.pv[4 * col + 0], vp[4 * col + 0] + jx * vp[4 * col + 3]);
      EXPECT_DOUBLE_EQ(v.pv[4 * col + 1], vp[4 * col + 1] + jy * vp[4 * col + 3]);
      EXPECT_EQ(v.pv[4 * col + 2], vp[4 * col + 2]);
      EXPECT_EQ(v.pv[4 * col + 3], vp[4 * col + 3]);
    }
    for (const Vec4& n : v.normals) {
      EXPECT_NEAR(std::hypot(n[0], n[1], n[2]), 1, 1e-12);
      EXPECT_EQ(n[3], 1.0);
    }
  }
  // Pass 0: clip space moves by (-0.25/1920, -0.75/1080) w.
  const View_Uniforms v0 = view_uniforms(ctx, 1920, 1080, 0);
  const Vec4 a = mat4d_apply(vp, {0.3, 0.2, -1, 1}), b = mat4d_apply(v0.pv, {0.3, 0.2, -1, 1});
  // One pixel spans 2 / 1920 in NDC, so this offset is an eighth of a pixel in x; the y offset
  // below is three eighths.
  EXPECT_NEAR(b[0] - a[0], -0.25 / 1920 * a[3], 1e-15);
  EXPECT_NEAR(b[1] - a[1], -0.75 / 1080 * a[3], 1e-15);

  // Orthographic: every side normal is the reversed view direction.
  ctx.camera.orthographic = true;
  const View_Uniforms o = view_uniforms(ctx, 1920, 1080, 0);
  for (const Vec4& n : o.normals) EXPECT_EQ(n, (Vec4{0, 0, 1, 1}));
}

TEST(Manip_Dot, ScreenPointWithoutJitterAndNoneBehindTheEye) {
  Context ctx = look_down_z(960, 540);
  const Manip m = manip_at({1, 1, 0});
  const std::optional<Mat4d> small = manip_dot_pvm(ctx, false, 960, 540, m);
  const std::optional<Mat4d> large = manip_dot_pvm(ctx, true, 960, 540, m);
  // Stops the test here if either matrix is missing, since dereferencing an empty optional below
  // would be undefined.
  ASSERT_TRUE(small && large);
  const Vec4 c = mat4d_apply(ctx.view_projection, {1, 1, 0, 1});
  // The expected centre uses the plain view_projection, so a jittered matrix inside manip_dot_pvm
  // would fail this comparison.
  EXPECT_DOUBLE_EQ((*small)[12], c[0] / c[3]);
  EXPECT_DOUBLE_EQ((*small)[13], c[1] / c[3]);
  EXPECT_DOUBLE_EQ((*small)[14], 1.0);
  // The size is divided by the target's width in x and its height in y, which keeps the dot the
  // same number of pixels across whatever the target's size.
  EXPECT_DOUBLE_EQ((*small)[0], 35.0 / 960);
  EXPECT_DOUBLE_EQ((*large)[5], 77.777 / 540);
  // The eye is at z = 10 looking down -z, so this point has w = -10. Dividing by it would give a
  // mirrored but plausible screen position, hence the empty result.
  EXPECT_FALSE(manip_dot_pvm(ctx, false, 960, 540, manip_at({0, 0, 20})).has_value());
}

// Width and height are taken separately across displays, so a landscape and a portrait one give
// 1920 x 1920. Small landscape modes are raised to 1920 x 1080, but a lone portrait display keeps
// its width of 1080. A failed query, recorded as {0, 0}, does not shrink the result.
TEST(Overlay_Targets, FramebufferSizeFromTheDisplayModes) {
  using Modes = std::vector<std::array<int32_t, 2>>;
  const struct {
    const char* name;
    Modes modes;
    std::array<int32_t, 2> size;
  } cases[] = {
      {"no display", {}, {1920, 1080}},
      {"one square display", {{1600, 1600}}, {1920, 1600}},
      {"one portrait display", {{1080, 1920}}, {1080, 1920}},
      {"2560 x 1440", {{2560, 1440}}, {2560, 1440}},
      {"1280 x 720", {{1280, 720}}, {1920, 1080}},
      {"landscape and portrait", {{1920, 1080}, {1080, 1920}}, {1920, 1920}},
      {"failed query beside one", {{0, 0}, {1280, 1024}}, {1920, 1080}},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_framebuffer_size(c.modes), c.size) << c.name;
}

// Each axis is divided and clipped by itself: 2560 / 1920 is cut to 1 while 540 / 1080 stays 0.5.
// Only the accumulation target's size is filled in for this.
TEST(Overlay_Targets, PixelRatioIsTheCoveredPartClippedToOne) {
  renderer::Viewport_Renderer r;
  r.overlay_accumulation.width = 1920;
  r.overlay_accumulation.height = 1080;
  EXPECT_EQ(renderer::pixel_ratio(r, 960, 540), (std::array<double, 2>{0.5, 0.5}));
  EXPECT_EQ(renderer::pixel_ratio(r, 1920, 1080), (std::array<double, 2>{1.0, 1.0}));
  EXPECT_EQ(renderer::pixel_ratio(r, 2560, 540), (std::array<double, 2>{1.0, 0.5}));
}

// Every overlay stage, as handed to the driver (includes pasted), checked by
// the reference GLSL front end.
TEST(Overlay_Glsl, EveryStagePreprocessesAndValidates) {
  const std::filesystem::path dir = test_support::output_dir() / "glsl";
  std::filesystem::create_directories(dir);
  int stages = 0;
  for (const flamelux_simulator::Shader_Source& s : flamelux_simulator::shader_sources()) {
    if (!s.path.starts_with("shaders/overlay_") || !s.path.ends_with(".glsl")) continue;
    const std::optional<std::string> text = renderer::program_stage_text(s.source);
    // A missing text ends the whole test, whereas the EXPECT checks below let the remaining stages
    // run and report too.
    ASSERT_TRUE(text.has_value()) << s.path;
    EXPECT_EQ(text->find("#include"), std::string::npos) << s.path;
    const std::filesystem::path file = dir / std::filesystem::path(s.path).filename();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the validator opens the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << *text;
    // The stage has to be passed explicitly because the .glsl extension does not tell the
    // validator which one it is. Any name not ending in _vs.glsl is checked as a fragment shader.
    const char* stage = s.path.ends_with("_vs.glsl") ? "vert" : "frag";
    const test_support::Command_Result r =
        test_support::run_command("glslangValidator -S " + std::string(stage) + " '" + file.string() + "' 2>&1");
    EXPECT_EQ(r.status, 0) << s.path << "\n" << r.output;
    ++stages;
  }
  // Guards against an empty pass: if the path filter stopped matching, the loop would check
  // nothing and still succeed.
  EXPECT_GE(stages, 10);
}

}  // namespace
