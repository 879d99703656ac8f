// The move and scale gizmo hover tests and their intersection helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "flamelux2/overlay/overlay_manipulate.h"

namespace {

using namespace overlay;

Vec3 normalized(Vec3 v) { return v * (1 / length(v)); }

// A perspective camera placed at the ray origin: the hover tests take their
// ray origin from the camera, the direction as given.
struct Scene {
  Manip_State state;
  Manip gizmo;
  Scene() {
    gizmo.position = {1, 2, 3};
    gizmo.gizmo_scale = 2;
  }
  Vec3 at(Vec3 units) const { return gizmo.position + units * gizmo.gizmo_scale; }
  // Places the camera 10 units from `target` along -dir and returns dir.
  Vec3 aim(Vec3 target, Vec3 dir) {
    dir = normalized(dir);
    state.camera.position = target - dir * 10;
    return dir;
  }
};

// ------------------------------------------------------------ plane handles

TEST(Gizmo_Hover, PlaneHandleCoversOnlyItsTriangle) {
  Scene s;
  Vec3 dir = s.aim(s.at({0.45, 0.45, 0}), {0, 0, -1});
  Plane_Hover hit = hover_gizmo_planes(s.state, s.gizmo, false, {0, 0}, dir);
  EXPECT_TRUE(hit.hit);
  EXPECT_NEAR(hit.distance, 10, 1e-12);
  EXPECT_EQ(hit.planes, (std::array<bool, 3>{true, false, false}));
  EXPECT_EQ(hit.depth[1], -1);
  EXPECT_EQ(hit.depth[2], -1);

  dir = s.aim(s.at({0.26, 0.26, 0}), {0, 0, -1});
  Plane_Hover miss = hover_gizmo_planes(s.state, s.gizmo, false, {0, 0}, dir);
  EXPECT_FALSE(miss.hit);
  EXPECT_EQ(miss.distance, HOVER_MISS);
  EXPECT_EQ(miss.depth, (Vec3{HOVER_MISS, HOVER_MISS, HOVER_MISS}));
  EXPECT_EQ(miss.planes, (std::array<bool, 3>{}));
}

TEST(Gizmo_Hover, OnlyYzHitLeavesTheOthersAtMinusOne) {
  Scene s;
  Vec3 dir = s.aim(s.at({0, 0.45, 0.45}), {-1, 0, 0});
  Plane_Hover r = hover_gizmo_planes(s.state, s.gizmo, false, {0, 0}, dir);
  ASSERT_TRUE(r.hit);
  EXPECT_NEAR(r.depth[1], 10, 1e-12);
  EXPECT_EQ(r.depth[0], -1);
  EXPECT_EQ(r.depth[2], -1);
  EXPECT_EQ(r.distance, r.depth[1]);
  EXPECT_EQ(r.planes, (std::array<bool, 3>{false, true, false}));
}

TEST(Gizmo_Hover, PlaneHandlesFollowTheNodeOnlyInScaleMode) {
  Scene s;
  s.gizmo.start_rotation = {0, 0, std::sin(M_PI / 4), std::cos(M_PI / 4)};  // quarter turn about Z
  // The XY handle turned a quarter about Z sits at (-0.45, 0.45).
  Vec3 dir = s.aim(s.at({-0.45, 0.45, 0}), {0, 0, -1});
  EXPECT_TRUE(hover_gizmo_planes(s.state, s.gizmo, true, {0, 0}, dir).hit);
  EXPECT_FALSE(hover_gizmo_planes(s.state, s.gizmo, false, {0, 0}, dir).hit);
  Vec3 c = plane_handle_corner(s.gizmo, true, 0, 0);
  EXPECT_NEAR(c[0], s.at({-0.49, 0.49, 0})[0], 1e-12);
  EXPECT_NEAR(c[1], s.at({-0.49, 0.49, 0})[1], 1e-12);
}

// ------------------------------------------------------------ arrows

TEST(Gizmo_Hover, ArrowsFollowWorldAxesInMoveAndTheNodeInScale) {
  Scene s;
  s.gizmo.start_rotation = {0, 0, std::sin(M_PI / 4), std::cos(M_PI / 4)};
  Vec3 dir = s.aim(s.at({0, 0.5, 0}), {0, 0, -1});  // across the world Y shaft
  Axis_Hover scale = hover_gizmo_axes(s.state, s.gizmo, true, {0, 0}, dir);
  EXPECT_EQ(scale.axes, (std::array<bool, 3>{true, false, false}));
  EXPECT_NEAR(scale.best, 10 - 0.03 * 2, 1e-9);
  Axis_Hover move = hover_gizmo_axes(s.state, s.gizmo, false, {0, 0}, dir);
  EXPECT_EQ(move.axes, (std::array<bool, 3>{false, true, false}));
  EXPECT_EQ(move.distance[0], HOVER_MISS);
  EXPECT_EQ(move.best, move.distance[1]);

  // The head: through the cone near its base.
  dir = s.aim(s.at({1.05, 0, 0}), {0, 0, -1});
  Axis_Hover head = hover_gizmo_axes(s.state, s.gizmo, false, {0, 0}, dir);
  EXPECT_EQ(head.axes, (std::array<bool, 3>{true, false, false}));
  // Just past the tip nothing is hit.
  dir = s.aim(s.at({1.19, 0, 0}), {0, 0, -1});
  EXPECT_EQ(hover_gizmo_axes(s.state, s.gizmo, false, {0, 0}, dir).best, HOVER_MISS);
}

TEST(Gizmo_Hover, ArrowBehindTheRayIsNotHit) {
  Scene s;
  Vec3 dir = s.aim(s.at({0.5, 0, 0}), {0, 0, -1});
  s.state.camera.position = s.at({0.5, 0, 0}) + Vec3{0, 0, -5};  // past the shaft, looking away
  Axis_Hover r = hover_gizmo_axes(s.state, s.gizmo, false, {0, 0}, dir);
  EXPECT_EQ(r.axes, (std::array<bool, 3>{}));
  EXPECT_EQ(r.distance, (Vec3{HOVER_MISS, HOVER_MISS, HOVER_MISS}));
  EXPECT_EQ(r.best, HOVER_MISS);
}

// ------------------------------------------------------------ screen distance

// Looking down -Z at the gizmo at the origin; world x, y in [-10, 10] fill a
// 200 x 200 viewport, so one unit is 10 pixels and (100, 100) is the origin.
struct Screen : Scene {
  Screen() {
    gizmo.position = {0, 0, 0};
    state.view_projection = {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, -0.1, 0, 0, 0, 0, 1};
  }
  std::array<bool, 3> pick(Vec2 mouse_px, Vec3 origin, Vec3 dir) {
    state.camera.position = origin;
    gizmo.axes = {true, true, true};
    hover_gizmo_axes_on_screen(state, gizmo, false, {0, 0}, mouse_px, {200, 200}, dir);
    return gizmo.axes;
  }
};

TEST(Gizmo_Hover, ScreenTestPicksTheNearestAxisWithinThirtyPixels) {
  Screen s;
  struct Row {
    double below;  // pixels below the X arrow, 1 unit along it
    std::array<bool, 3> axes;
  } rows[] = {{29.9, {true, false, false}}, {30, {}}, {45, {}}};
  for (const Row& r : rows) {
    Vec3 origin{1, -r.below / 10, 10};
    // The ray runs parallel to Z: the Z arrow takes no part.
    EXPECT_EQ(s.pick({110, 100 - r.below}, origin, {0, 0, -1}), r.axes) << r.below;
  }
}

TEST(Gizmo_Hover, ScreenTestSkipsAnAxisParallelToTheRay) {
  Screen s;
  // The ray runs along the X arrow, 5 px from it on screen; Y is 10 px away.
  EXPECT_EQ(s.pick({110, 105}, {-5, 0.5, 0}, {1, 0, 0}), (std::array<bool, 3>{false, true, false}));
  EXPECT_FALSE(closest_points_line_segment({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {3, 1, 0}).ok);
  EXPECT_FALSE(closest_points_line_segment({0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {3, 1, 0}).ok);
  Closest_Points c = closest_points_line_segment({0, 0, -1}, {0, 0, 1}, {1, 1, 0}, {5, 1, 0});
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.on_segment, (Vec3{1, 1, 0}));  // clamped to the segment's end
  EXPECT_EQ(c.on_line, (Vec3{0, 0, 0}));
}

// ------------------------------------------------------------ against brute force

// Signed inside measure of the cone frustum pa (radius ra) to pb (radius
// rb): negative inside. Steps along a ray of at most `lip` per unit length.
double frustum_f(Vec3 p, Vec3 pa, Vec3 pb, double ra, double rb) {
  Vec3 ba = pb - pa;
  double len = length(ba);
  Vec3 axis = ba * (1 / len);
  double h = dot(p - pa, axis);
  double radial = length((p - pa) - axis * h);
  double r = ra + (rb - ra) * std::clamp(h / len, 0.0, 1.0);
  return std::max({radial - r, -h, h - len});
}

TEST(Gizmo_Hover, CappedConeMatchesMarchingOnSeededRays) {
  std::mt19937_64 rng(1858);
  std::uniform_real_distribution<double> u(-1, 1);
  int compared = 0, hits = 0, grazing = 0;
  for (int i = 0; i < 10000; ++i) {
    // Shafts and heads alike: a random frustum, half of them ending in a tip.
    Vec3 pa{u(rng), u(rng), u(rng)}, pb{u(rng), u(rng), u(rng)};
    double size = length(pb - pa);
    if (size < 0.2) continue;
    double ra = 0.05 + 0.3 * std::abs(u(rng)) * size;
    double rb = i % 2 ? 0 : ra * std::abs(u(rng));
    Vec3 ro{3 * u(rng), 3 * u(rng), 3 * u(rng)};
    if (frustum_f(ro, pa, pb, ra, rb) <= 0.01 * size) continue;  // origins outside
    Vec3 target = (pa + pb) * 0.5 + Vec3{u(rng), u(rng), u(rng)} * (0.6 * size);
    Vec3 rd = normalized(target - ro);
    // March only through the frustum's bounding sphere.
    Vec3 centre = (pa + pb) * 0.5;
    double radius = size / 2 + ra + 1e-3 * size;
    double b = dot(ro - centre, rd), c = dot(ro - centre, ro - centre) - radius * radius;
    double t_min = 0, t_max = -1;
    if (b * b - c > 0) {
      t_min = std::max(0.0, -b - std::sqrt(b * b - c));
      t_max = -b + std::sqrt(b * b - c);
    }
    double step = size / 2000;
    double lip = 1 + std::abs(ra - rb) / size + 1;  // bound on the measure's slope along the ray
    double found = -1, closest = HOVER_MISS;
    for (double t = t_min; t <= t_max; t += step) {
      double f = frustum_f(ro + rd * t, pa, pb, ra, rb);
      closest = std::min(closest, f);
      if (f <= 0) {
        double lo = std::max(t_min, t - step), hi = t;
        for (int k = 0; k < 60; ++k) {
          double mid = (lo + hi) / 2;
          (frustum_f(ro + rd * mid, pa, pb, ra, rb) <= 0 ? hi : lo) = mid;
        }
        found = hi;
        break;
      }
    }
    if (found < 0 && closest < lip * step) {
      ++grazing;  // within the march's resolution of the surface without a sample inside
      continue;
    }
    double t = ray_capped_cone(ro, rd, pa, pb, ra, rb);
    ++compared;
    if (found < 0) {
      EXPECT_LE(t, 0) << "ray " << i << " hit where marching found nothing";
    } else {
      ++hits;
      EXPECT_NEAR(t, found, 1e-4 * size) << "ray " << i;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(hits, 1000);
  EXPECT_GT(compared - hits, 1000);
  EXPECT_LT(grazing, compared / 50) << "grazing rays left out";
}

TEST(Gizmo_Hover, TriangleMatchesPlaneAndEdgeTestsOnSeededRays) {
  std::mt19937_64 rng(5818);
  std::uniform_real_distribution<double> u(-1, 1);
  int hits = 0, misses = 0, grazing = 0;
  for (int i = 0; i < 10000; ++i) {
    Vec3 c0{u(rng), u(rng), u(rng)}, c1{u(rng), u(rng), u(rng)}, c2{u(rng), u(rng), u(rng)};
    Vec3 n = cross(c1 - c0, c2 - c0);
    if (length(n) < 0.05) continue;
    Vec3 ro{3 * u(rng), 3 * u(rng), 3 * u(rng)};
    Vec3 rd = normalized((c0 + c1 + c2) * (1.0 / 3) + Vec3{u(rng), u(rng), u(rng)} * 0.7 - ro);
    double denom = dot(rd, n);
    if (std::abs(denom) < 1e-6) {
      ++grazing;
      continue;
    }
    // The plane's crossing, then which side of each edge it lies on.
    double t = dot(c0 - ro, n) / denom;
    Vec3 p = ro + rd * t;
    Vec3 nn = normalized(n);
    double e0 = dot(cross(c1 - c0, p - c0), nn) / length(c1 - c0);
    double e1 = dot(cross(c2 - c1, p - c1), nn) / length(c2 - c1);
    double e2 = dot(cross(c0 - c2, p - c2), nn) / length(c0 - c2);
    double edge = std::min({e0, e1, e2});
    if (std::abs(edge) < 1e-6) {
      ++grazing;
      continue;
    }
    bool inside = edge > 0 && t > 0;
    double got = ray_triangle(ro, rd, c0, c1, c2)[0];
    if (inside) {
      ++hits;
      EXPECT_NEAR(got, t, 1e-9) << "ray " << i;
    } else {
      ++misses;
      EXPECT_LE(got, 0) << "ray " << i;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(hits, 1000);
  EXPECT_GT(misses, 1000);
  EXPECT_LT(grazing, 100);
}

TEST(Gizmo_Hover, RayInTheTrianglesPlaneMisses) {
  Vec3 r = ray_triangle({-1, 0.2, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  EXPECT_EQ(r[0], -1);
}

// ------------------------------------------------------------ rotate rings

TEST(Ring_Hover, TorusMatchesMarchingOnSeededRays) {
  std::mt19937_64 rng(5831);
  std::uniform_real_distribution<double> u(-1, 1);
  int compared = 0, hits = 0, grazing = 0, reversed = 0;
  for (int i = 0; i < 10000; ++i) {
    double major = 0.5 + 0.5 * std::abs(u(rng));
    double minor = major * (0.05 + 0.35 * std::abs(u(rng)));
    auto f = [&](Vec3 q) {
      double ring = std::sqrt(q[0] * q[0] + q[1] * q[1]) - major;
      return std::sqrt(ring * ring + q[2] * q[2]) - minor;  // exact distance
    };
    Vec3 o{3 * u(rng), 3 * u(rng), 3 * u(rng)};
    if (f(o) <= 0.01 * minor) continue;  // origins outside
    Vec3 target{major * u(rng), major * u(rng), minor * u(rng)};
    Vec3 d = normalized(target - o);
    double size = major + minor;
    double b = dot(o, d), c = dot(o, o) - size * size * 1.0001;
    double t_min = 0, t_max = -1;
    if (b * b - c > 0) {
      t_min = std::max(0.0, -b - std::sqrt(b * b - c));
      t_max = -b + std::sqrt(b * b - c);
    }
    double step = size / 2000, found = -1, closest = HOVER_MISS;
    for (double t = t_min; t <= t_max; t += step) {
      double v = f(o + d * t);
      closest = std::min(closest, v);
      if (v <= 0) {
        double lo = std::max(t_min, t - step), hi = t;
        for (int k = 0; k < 60; ++k) {
          double mid = (lo + hi) / 2;
          (f(o + d * mid) <= 0 ? hi : lo) = mid;
        }
        found = hi;
        break;
      }
    }
    if (found < 0 && closest < step) {
      ++grazing;
      continue;
    }
    // The conditioning switch of the solver, to know both branches were met.
    double m = dot(o, o), n = dot(o, d), k = (m - minor * minor - major * major) / 2;
    double k2 = n * n + major * major * d[2] * d[2] + k, k1 = k * n + major * major * o[2] * d[2];
    reversed += std::abs(n * (n * n - k2) + k1) < 0.01;
    double t = ray_torus_intersect(major, minor, o, d);
    ++compared;
    if (found < 0) {
      EXPECT_TRUE(t == 1e20 || t == -1) << "ray " << i << " t " << t;
    } else {
      ++hits;
      EXPECT_NEAR(t, found, 1e-4 * size) << "ray " << i;
    }
  }
  EXPECT_GT(hits, 1000);
  EXPECT_GT(compared - hits, 1000);
  EXPECT_GT(reversed, 10);
  EXPECT_LT(grazing, compared / 50) << "grazing rays left out";
}

// One rotate gizmo of radius 1 at the origin and a perspective camera.
struct Rings {
  Manip_State state;
  Rings(Vec3 eye, Vec3 forward, Vec3 up) {
    state.gizmo_mode = Gizmo_Mode::Rotate;
    state.camera.position = eye;
    state.camera.forward = normalized(forward);
    state.camera.up = normalized(up);
    state.camera.right = cross(state.camera.forward, state.camera.up);
    state.camera.field_of_view = 60;
    // Perspective: the facing test only needs a finite projection of the centre.
    state.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    state.manips.resize(1);
    state.manips[0].gizmo_scale = 1;
  }
  Manip& gizmo() { return state.manips[0]; }
  std::array<bool, 3> hover_towards(Vec3 target) {
    update_ring_facing(state);
    hover_rotate_rings(state, true, {0, 0}, normalized(target - state.camera.position));
    return gizmo().axes;
  }
};

TEST(Ring_Hover, EdgeOnRingDoesNotFaceAndOnlyItsNearHalfHovers) {
  // From -Y, 20 degrees up: ring Z is seen nearly edge-on, ring X exactly.
  double e = 20 * DEG_TO_RAD;
  Vec3 eye{0, -10 * std::cos(e), 10 * std::sin(e)};
  Rings r(eye, Vec3{0, 0, 0} - eye, {0, std::sin(e), std::cos(e)});
  update_ring_facing(r.state);
  // Ring Y leans back 20 degrees: over a third of it is nearer than the outline.
  EXPECT_EQ(r.gizmo().ring_faces_view, (std::array<bool, 3>{}));

  EXPECT_EQ(r.hover_towards({0.5, -0.866, 0}), (std::array<bool, 3>{false, false, true}));
  EXPECT_TRUE(r.gizmo().hovered);
  EXPECT_TRUE(r.state.gizmo_hovered);
  EXPECT_EQ(r.hover_towards({0.5, 0.866, 0}), (std::array<bool, 3>{}));
  EXPECT_FALSE(r.gizmo().hovered);

  // Exactly edge-on, looking along Y at the height of the centre.
  Rings side({0, -10, 0}, {0, 1, 0}, {0, 0, 1});
  update_ring_facing(side.state);
  EXPECT_FALSE(side.gizmo().ring_faces_view[2]);
  EXPECT_FALSE(side.gizmo().ring_faces_view[0]);
  EXPECT_TRUE(side.gizmo().ring_faces_view[1]);
}

TEST(Ring_Hover, FacingRingIsPickedOnlyInsideTheOutlineBand) {
  Rings r({0, 0, 3}, {0, 0, -1}, {0, 1, 0});
  update_ring_facing(r.state);
  EXPECT_TRUE(r.gizmo().ring_faces_view[2]);
  struct Row {
    double x;  // where the ray meets the ring's plane
    std::array<bool, 3> axes;
  } rows[] = {
      {1.0, {false, false, true}},
      {1.08, {false, false, true}},
      {0.92, {}},  // through the drawn ring, outside the band
      {0.5, {}},
      {1.3, {}},
  };
  // Along the diagonal, away from the planes of rings X and Y.
  for (const Row& row : rows) EXPECT_EQ(r.hover_towards(Vec3{1, 1, 0} * (row.x / std::sqrt(2.0))), row.axes) << row.x;
}

TEST(Ring_Hover, TwoPointRecordsHaveNoYRing) {
  // Seen from -Y, ring Y faces the viewer and its outline is under the mouse.
  for (Manip_Kind kind : {Manip_Kind::Transform, Manip_Kind::Camera, Manip_Kind::Spot_Light}) {
    Rings r({0, -10, 0}, {0, 1, 0}, {0, 0, 1});
    r.gizmo().kind = kind;
    std::array<bool, 3> axes = r.hover_towards({0, 0, 1});
    if (kind == Manip_Kind::Transform)
      EXPECT_EQ(axes, (std::array<bool, 3>{false, true, false}));
    else
      EXPECT_FALSE(axes[1]) << int(kind);
  }
}

TEST(Ring_Hover, NearerRingWinsAndDragsOrCameraMovesHoverNothing) {
  // From above and to the side, a ray through ring X's near side meets ring Y behind it.
  Rings r({6, -8, 3}, {-6, 8, -3}, {0, 0, 1});
  update_ring_facing(r.state);
  Vec3 eye = r.state.camera.position;
  Vec3 dir = normalized(Vec3{0, -0.7071, 0.7071} - eye);
  hover_rotate_rings(r.state, true, {0, 0}, dir);
  double tx = ray_torus_intersect(1, 0.09, {(eye)[2], eye[1], eye[0]}, {dir[2], dir[1], dir[0]});
  double ty = ray_torus_intersect(1, 0.09, {eye[0], eye[2], eye[1]}, {dir[0], dir[2], dir[1]});
  ASSERT_GT(tx, 0);
  ASSERT_LT(tx, 1e20);
  if (ty > 0 && ty < 1e20) {
    EXPECT_LT(tx, ty);
  }
  EXPECT_EQ(r.gizmo().axes, (std::array<bool, 3>{true, false, false}));

  // While a handle is dragged the flags stay as they were.
  r.state.specific_manips.resize(1);
  r.state.specific_manips[0].dragging = true;
  hover_rotate_rings(r.state, true, {0, 0}, normalized(Vec3{5, 5, 5} - eye));
  EXPECT_EQ(r.gizmo().axes, (std::array<bool, 3>{true, false, false}));
  r.state.specific_manips.clear();

  r.state.camera.camera_moved = true;
  hover_rotate_rings(r.state, true, {0, 0}, dir);
  EXPECT_EQ(r.gizmo().axes, (std::array<bool, 3>{}));
  EXPECT_FALSE(r.gizmo().hovered);
}

}  // namespace
