// Gizmo drags, frame by frame, with scripted mouse input.
#include <gtest/gtest.h>

#include <cmath>

#include "flamelux2/overlay/overlay_manipulate.h"
#include "qui/context.h"

namespace {

using namespace overlay;
using qui::Mouse_Button;
using qui::Mouse_Buttons;
constexpr uint64_t VIEWPORT_ID = 77;
constexpr double PI = 3.141592653589793;

// An orthographic camera 100 units above the origin looking down -Z, x right
// and y up; 200 x 200 pixels show x, y in [-10, 10]: a pixel is 0.1 units and
// window pixel (100, 100) is the origin.
struct Drag : ::testing::Test {
  Manip_State state;
  qui::Context ui;
  Drag() {
    Manip_Camera& c = state.camera;
    c.position = {0, 0, 100};
    c.forward = {0, 0, -1};
    c.right = {1, 0, 0};
    c.up = {0, 1, 0};
    c.field_of_view = 60;
    c.orthographic = true;
    c.orthographic_width = 10;
    c.aspect = 1;
    state.view_projection = {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, -0.01, 0, 0, 0, 0, 1};
    state.manips.resize(1);
    gizmo().gizmo_scale = 1;
    gizmo().scale = {1, 1, 1};
    ui.hover_id = VIEWPORT_ID;
  }
  Manip& gizmo() { return state.manips[0]; }
  // One frame: the mouse at window pixel `at`, the left button held, pressed
  // on this frame when `press`.
  void frame(qui::Vec2i at, bool press = false, bool held = true) {
    qui::Io& io = ui.io;
    io.mouse_delta = {at[0] - io.mouse_pos[0], at[1] - io.mouse_pos[1]};
    io.last_mouse_pos = io.mouse_pos;
    io.mouse_pos = at;
    io.mouse_down = held ? Mouse_Buttons{Mouse_Button::Left} : Mouse_Buttons{};
    io.mouse_pressed = press ? Mouse_Buttons{Mouse_Button::Left} : Mouse_Buttons{};
    update_gizmo_drag(state, VIEWPORT_ID, {0, 0}, {200, 200}, ui, state.view_projection);
  }
  void hover(qui::Vec2i at) {
    ui.io.mouse_pos = at;
    frame(at, false, false);
  }
};

void expect_near3(const Vec3& a, const Vec3& b, double tol = 1e-9) {
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

TEST_F(Drag, AnotherWidgetLeavesEveryFieldUntouched) {
  state.gizmo_mode = Gizmo_Mode::Move;
  gizmo().axes = {true, false, false};
  gizmo().dragging = true;
  gizmo().drag_mouse_start = {3, 4};
  gizmo().position = {20000, 0, 0};
  ui.hover_id = 1;
  ui.active_id = 2;
  frame({150, 120});
  EXPECT_TRUE(gizmo().dragging);
  EXPECT_EQ(gizmo().drag_mouse_start, (Vec2{3, 4}));
  EXPECT_EQ(gizmo().position, (Vec3{20000, 0, 0}));  // not even clamped
  ui.active_id = VIEWPORT_ID;
  frame({150, 120});
  EXPECT_NEAR(length(gizmo().position - state.camera.position), 10000, 1e-9);
}

TEST_F(Drag, MoveFollowsTheMouseOneFrameLate) {
  state.gizmo_mode = Gizmo_Mode::Move;
  gizmo().axes = {true, false, false};
  hover({100, 100});
  frame({100, 100}, true);
  EXPECT_TRUE(gizmo().dragging);
  expect_near3(gizmo().position, {0, 0, 0}, 0);
  frame({117, 76});  // 1.7 right, 2.4 up: the axis takes only x
  expect_near3(gizmo().position, {0, 0, 0}, 0);
  frame({117, 76});
  expect_near3(gizmo().position, {1.7, 0, 0});
  frame({117, 76}, false, false);  // released
  EXPECT_FALSE(gizmo().dragging);
  expect_near3(gizmo().position, {1.7, 0, 0});
}

TEST_F(Drag, CentreDragSnapsToWholeUnitsInTheViewPlane) {
  state.gizmo_mode = Gizmo_Mode::Move;
  gizmo().center = true;
  gizmo().snap = true;
  gizmo().start_position = {0.5, 0.5, 0.25};
  gizmo().position = gizmo().start_position;
  hover({100, 100});
  frame({100, 100}, true);
  frame({117, 124});  // 1.7 right, 2.4 down
  frame({117, 124});
  expect_near3(gizmo().offset, {1.7, -2.4, 0});
  expect_near3(gizmo().position, {1.5, -1.5, 0.25});
}

TEST_F(Drag, PlaneDragKeepsTheNormalCoordinate) {
  state.gizmo_mode = Gizmo_Mode::Move;
  // Looking obliquely so the view ray has a z part to lose.
  state.camera.orthographic = false;
  state.camera.position = {0, -50, 50};
  state.camera.forward = Vec3{0, 1, -1} * (1 / std::sqrt(2.0));
  state.camera.up = Vec3{0, 1, 1} * (1 / std::sqrt(2.0));
  state.camera.right = cross(state.camera.forward, state.camera.up);
  // A view-projection consistent enough for the offset: the drag maps through it both ways.
  double f = 1 / std::tan(30 * DEG_TO_RAD);
  Vec3 r = state.camera.right, u = state.camera.up, b = state.camera.forward * -1.0, e = state.camera.position;
  double n = 0.1, fa = 1000;
  std::array<double, 16> view = {r[0], u[0], b[0], 0, r[1],       u[1],       b[1],       0,
                                 r[2], u[2], b[2], 0, -dot(r, e), -dot(u, e), -dot(b, e), 1};
  std::array<double, 16> proj = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa), 0};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += proj[size_t(k * 4 + row)] * view[size_t(c * 4 + k)];
      state.view_projection[size_t(c * 4 + row)] = s;
    }
  gizmo().axes = {true, true, false};
  hover({100, 100});
  frame({100, 100}, true);
  frame({130, 80});
  frame({130, 80});
  EXPECT_EQ(gizmo().position[2], 0);
  EXPECT_GT(gizmo().position[0], 0.1);
  EXPECT_GT(gizmo().position[1], 0.1);
}

TEST_F(Drag, MoveModeClampsFarRecordsEvenWhenIdle) {
  for (Gizmo_Mode mode : {Gizmo_Mode::Move, Gizmo_Mode::Rotate, Gizmo_Mode::Scale}) {
    state.gizmo_mode = mode;
    gizmo().position = {20000, 0, 100};
    hover({100, 100});
    if (mode == Gizmo_Mode::Move)
      expect_near3(gizmo().position, {10000, 0, 100});
    else
      EXPECT_EQ(gizmo().position, (Vec3{20000, 0, 100}));
  }
}

// Rotate: ring Z seen face-on from above. Its axis points away from the
// camera, so an ordinary record turns about -Z.
struct Rotate_Drag : Drag {
  Rotate_Drag() {
    state.gizmo_mode = Gizmo_Mode::Rotate;
    gizmo().axes = {false, false, true};
    gizmo().ring_faces_view = {false, false, true};
  }
  // Press on the ring's +X side (world (5, 0)) and start with a radial
  // step, which sets up a tangent of (0, -1) in device coordinates.
  void start() {
    hover({150, 100});
    frame({150, 100}, true);
    EXPECT_FALSE(gizmo().dragging) << "a press without motion starts nothing";
    frame({151, 100});
    ASSERT_TRUE(gizmo().dragging);
  }
};

TEST_F(Rotate_Drag, AngleFollowsTheMotionAlongTheTangent) {
  start();
  EXPECT_NEAR(gizmo().ring_tangent[0], 0, 1e-12);
  EXPECT_NEAR(gizmo().ring_tangent[1], -1, 1e-12);
  frame({151, 300});  // 200 pixels down: 2 device units along the tangent
  EXPECT_NEAR(gizmo().values[0], 6.666, 1e-12);
  // About -Z: a positive angle turns X towards -Y.
  Vec3 x = quat_rotate(gizmo().rotation, {1, 0, 0});
  expect_near3(x, {std::cos(6.666), -std::sin(6.666), 0});
}

TEST_F(Rotate_Drag, SnapRoundsToFifteenDegrees) {
  gizmo().snap = true;
  struct Row {
    int pixels;
    double angle;
  } rows[] = {{3, 0}, {4, PI / 12}, {-4, -PI / 12}};  // 0.09999, 0.1333 and -0.1333 radians
  for (const Row& r : rows) {
    gizmo().dragging = false;
    start();
    frame({151, 100 + r.pixels});
    EXPECT_NEAR(gizmo().values[0], r.angle, 1e-12) << r.pixels;
    frame({151, 100}, false, false);
  }
}

TEST_F(Rotate_Drag, LightsFlipOnlyTheStoredAngle) {
  // The light keeps the ring's axis (+Z) for the set-up, so the same motion
  // runs against its tangent: the angle used is negative, the stored one positive.
  gizmo().kind = Manip_Kind::Spot_Light;
  start();
  EXPECT_NEAR(gizmo().ring_tangent[1], 1, 1e-12);
  frame({151, 150});
  double used = -6.666 * 0.5 * 2 * 50 / 200.0;
  EXPECT_NEAR(gizmo().values[0], -used, 1e-12);
  // A light's Z ring turns about the start rotation's -X.
  Vec3 y = quat_rotate(gizmo().rotation, {0, 1, 0});
  expect_near3(y, {0, std::cos(used), -std::sin(used)});

  // An ordinary record stores the angle it turns by.
  gizmo() = Manip{};
  gizmo().axes = {false, false, true};
  gizmo().ring_faces_view = {false, false, true};
  gizmo().gizmo_scale = 1;
  start();
  frame({151, 150});
  EXPECT_NEAR(gizmo().values[0], -used, 1e-12);
  expect_near3(quat_rotate(gizmo().rotation, {1, 0, 0}), {std::cos(used), std::sin(used), 0});
}

TEST_F(Rotate_Drag, CentreOnlyOrDegenerateStartsNothing) {
  gizmo().axes = {};
  gizmo().center = true;
  hover({150, 100});
  frame({150, 100}, true);
  frame({160, 100});
  EXPECT_FALSE(gizmo().dragging);
  EXPECT_EQ(gizmo().values[0], 0);

  // A press on the centre itself gives no tangent.
  gizmo().axes = {false, false, true};
  gizmo().center = false;
  gizmo().ring_tangent = {0.25, 0.5};
  hover({99, 100});
  frame({100, 100});
  EXPECT_FALSE(gizmo().dragging);
  EXPECT_EQ(gizmo().ring_tangent, (Vec2{0.25, 0.5}));
  EXPECT_EQ(gizmo().rotation.w, 1);
}

// Scale: the gizmo at the origin, the press 2 units right of it.
TEST_F(Drag, ScaleByScreenDistances) {
  state.gizmo_mode = Gizmo_Mode::Scale;
  struct Row {
    std::array<bool, 3> axes;
    bool center;
    qui::Vec2i press, to;
    Vec3 scale;
  } rows[] = {
      {{}, true, {120, 100}, {140, 100}, {2, 2, 2}},
      {{}, true, {120, 100}, {100, 100}, {0, 0, 0}},
      {{true, false, false}, false, {120, 100}, {120, 100}, {1, 1, 1}},  // back at the press
      {{true, false, false}, false, {120, 100}, {80, 100}, {1, 1, 1}},   // mirrored
      {{true, false, false}, false, {120, 100}, {130, 100}, {1.5, 1, 1}},
      {{true, true, false}, false, {120, 80}, {140, 60}, {2, 2, 1}},
      {{}, true, {100, 100}, {140, 100}, {1, 1, 1}},  // press on the centre: no finite factor
  };
  for (const Row& r : rows) {
    gizmo().axes = r.axes;
    gizmo().center = r.center;
    hover(r.press);
    frame(r.press, true);
    EXPECT_FALSE(gizmo().dragging);
    frame({r.to[0] + 7, r.to[1] + 3});  // a detour: only the current point counts
    frame(r.to);
    EXPECT_TRUE(gizmo().dragging);
    expect_near3(gizmo().scale, r.scale);
    frame(r.to, false, false);
  }
}

}  // namespace
