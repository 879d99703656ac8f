// The per-frame manipulator maths: the rotate-ring hover, the ray-torus
// test, the move/scale handle tests and the drag over many gizmo records.
#include <benchmark/benchmark.h>

#include <cmath>

#include "flamelux2/overlay/overlay_manipulate.h"
#include "qui/context.h"

namespace {

using namespace overlay;

// The camera sits at (3, -8, 5) and looks at the origin: the offset's squared length is 9 + 64 +
// 25 = 98, so dividing by its root makes forward a unit vector. Records are 0.01 apart on x, so
// 100 of them span 0 to 0.99.
Manip_State looking_at_gizmos(size_t count) {
  Manip_State state;
  Manip_Camera& c = state.camera;
  c.position = {3, -8, 5};
  c.forward = Vec3{-3, 8, -5} * (1 / std::sqrt(98.0));
  // World z stands in for up only until right is known. Right must be normalised before the second
  // cross product, which then yields a unit up at right angles to both.
  c.up = {0, 0, 1};
  c.right = cross(c.forward, c.up);
  c.right = c.right * (1 / length(c.right));
  c.up = cross(c.right, c.forward);
  c.field_of_view = 60;
  state.view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  state.manips.resize(count);
  for (size_t i = 0; i < count; ++i) {
    state.manips[i].position = {0.01 * double(i), 0, 0};
    state.manips[i].gizmo_scale = 1;
    state.manips[i].scale = {1, 1, 1};
  }
  return state;
}

void BM_RingHoverPerManipulator(benchmark::State& bs) {
  Manip_State state = looking_at_gizmos(1);
  // Before scaling, this step leads from the camera to (1, -0.5, 0.5), so the ray passes beside
  // the gizmo's centre, not through it.
  Vec3 dir = Vec3{-2, 7.5, -4.5} * (1 / length(Vec3{-2, 7.5, -4.5}));
  for (auto _ : bs) {
    update_ring_facing(state);
    hover_rotate_rings(state, true, {0, 0}, dir);
    benchmark::DoNotOptimize(state.manips[0].axes);
  }
}
BENCHMARK(BM_RingHoverPerManipulator);

void BM_RayTorus(benchmark::State& bs) {
  Vec3 o{0.3, -4, 2};
  // One unscaled step from o reaches (0.4, 0, 0), so the ray crosses the plane z = 0 at 0.4 from
  // the origin.
  Vec3 d = Vec3{0.1, 4, -2} * (1 / length(Vec3{0.1, 4, -2}));
  for (auto _ : bs) benchmark::DoNotOptimize(ray_torus_intersect(1, 0.09, o, d));
}
BENCHMARK(BM_RayTorus);

void BM_AxisAndPlaneTests(benchmark::State& bs) {
  Manip_State state = looking_at_gizmos(1);
  // Aimed from the camera at (0.5, 0, 0), a point on the x axis of the gizmo at the origin.
  Vec3 dir = Vec3{-2.5, 8, -5} * (1 / length(Vec3{-2.5, 8, -5}));
  for (auto _ : bs) {
    benchmark::DoNotOptimize(hover_gizmo_axes(state, state.manips[0], false, {0, 0}, dir));
    benchmark::DoNotOptimize(hover_gizmo_planes(state, state.manips[0], false, {0, 0}, dir));
  }
}
BENCHMARK(BM_AxisAndPlaneTests);

void BM_DragHundredRecords(benchmark::State& bs) {
  Manip_State state = looking_at_gizmos(100);
  state.gizmo_mode = Gizmo_Mode(bs.range(0));
  for (Manip& m : state.manips) {
    // No hover test runs in this benchmark, so the flags it would otherwise supply are set by
    // hand, x only.
    m.axes = {true, false, false};
    m.ring_faces_view = {true, false, false};
  }
  qui::Context ui;
  ui.hover_id = 1;
  ui.io.mouse_down = qui::Mouse_Buttons{qui::Mouse_Button::Left};
  ui.io.mouse_pressed = qui::Mouse_Buttons{qui::Mouse_Button::Left};
  ui.io.mouse_pos = {300, 200};
  ui.io.mouse_delta = {2, 1};
  update_gizmo_drag(state, 1, {0, 0}, {640, 480}, ui, state.view_projection);  // the drags start
  // Clearing the press while mouse_down stays set makes each timed call continue the drag instead
  // of starting one. Records are not reset between iterations.
  ui.io.mouse_pressed = {};
  for (auto _ : bs) {
    update_gizmo_drag(state, 1, {0, 0}, {640, 480}, ui, state.view_projection);
    benchmark::DoNotOptimize(state.manips[0].position);
  }
}
BENCHMARK(BM_DragHundredRecords)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
