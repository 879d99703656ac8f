// The viewport camera on the headless UI: where world points land on the
// viewport, the three control schemes, the camera commands and their glides,
// and the axis gizmo.
#include "flamelux2/ui_camera.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/overlay/context.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_viewport.h"
#include "flamelux2/project_fixture.h"
#include "qui/shortcuts.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using nodes::Node_Camera;
using V3 = std::array<double, 3>;

// A camera at the origin looking down -z with +x right and +y up: pitch -90
// turns the program's forward (+y at all angles 0) down to -z.
void look_down_minus_z(Node_Camera* c, double fov = 90) {
  // Assigning a default-constructed struct clears whatever an earlier step left in the exposed
  // values, such as position, yaw and roll. The distance is not among them, so a caller that needs
  // a known pivot has to set it separately.
  c->exposed = {};
  c->exposed.projection = flamelux_simulator::Camera_Projection::Perspective;
  // At the default 90 degrees the tangent of half the angle is 1, which keeps the pixel positions
  // expected below easy to work out by hand.
  c->exposed.field_of_view = fov;
  c->exposed.pitch = -90;
  // A square resolution makes a camera node's frame square as well, which the frame test relies
  // on.
  c->display_resolution = {{400}, {400}};
  // Position, forward, right, up and the plain angles are derived from the exposed values here. A
  // test that edits exposed values and then reads derived ones has to call this again first.
  nodes::node_camera_update(c);
}

// Fixture for the camera tests. The current project, the preferences, the status lines and the
// hovered-handle flag live outside the fixture, so they are reset around each test to stop one
// test from steering the next. The helpers all act through the camera member, so a test can point
// it at a camera node and reuse them.
class Camera : public Project_Test {
 protected:
  ui_harness::Harness h;

  void SetUp() override {
    Project_Test::SetUp();
    current_project = project;
    config::preferences = {};
    status_bar_items.clear();
    viewport_manip_state().gizmo_hovered = false;
    camera = project->default_camera;
    look_down_minus_z(camera);
    // The look-down helper leaves the distance alone. Five units puts the pivot at (0, 0, -5) and
    // is the base of the zoom and pan figures in the tests.
    camera->distance = 5;
  }
  void TearDown() override {
    // The global pointer is cleared before the base fixture tears down, so it does not outlive the
    // project it points to.
    current_project = nullptr;
    config::preferences = {};
    viewport_manip_state().gizmo_hovered = false;
    Project_Test::TearDown();
  }

  // One frame in which `input` sets the frame's input, then the control runs
  // as the viewport's hovered widget does.
  template <typename F>
  void control(F input) {
    // The input is written inside the frame, just before the control reads it. The number 77 is
    // the widget id handed to the control; the drag test stores the same number as the active id
    // to say that this widget holds the press.
    h.frame([&] {
      input(h.ctx->io);
      camera_control_input(h.ctx, camera, 77);
    });
  }
  // One frame performing `command`, then the viewport's command and glide steps.
  void command(const std::string& name) {
    // An empty name performs nothing by itself, so the frame then acts only on key presses queued
    // beforehand. Commands run before the glide step, so a glide started by a command already gets
    // its first step in this frame.
    h.frame([&] {
      if (!name.empty()) qui::perform_shortcut(h.ctx, name);
      camera_shortcuts(h.ctx, camera);
      camera_transition_update(h.ctx, *project, camera);
    });
  }
  // The pivot is the point that lies the camera's distance along its forward direction. It is
  // computed from derived fields, so after a change to the exposed values it is stale until the
  // node has been updated.
  V3 pivot() const {
    return {camera->position[0] + camera->forward[0] * camera->distance,
            camera->position[1] + camera->forward[1] * camera->distance,
            camera->position[2] + camera->forward[2] * camera->distance};
  }

  Node_Camera* camera = nullptr;
};

// ---------------------------------------------------------------- projection

TEST_F(Camera, ProjectsThroughTheDefaultCameraAndACameraNodesFrame) {
  const qui::Rect rect{0, 0, 800, 400};
  struct Row {
    V3 point;
    std::array<double, 2> expected;
  };
  // The angle of view spans the viewport's width, so one unit of slope is 400 pixels both ways.
  // Point (1, 0, -2) has slope 1/2 and lands at 400 + 200 = 600; point (0, 1, -2) lands at 200 -
  // 200 = 0, because screen y grows downwards.
  for (const Row& r : {Row{{1, 0, -2}, {600, 200}}, Row{{0, 1, -2}, {400, 0}}}) {
    const auto p = project_to_viewport(nullptr, camera, rect, r.point);
    EXPECT_NEAR(p[0], r.expected[0], 1e-9);
    EXPECT_NEAR(p[1], r.expected[1], 1e-9);
  }
  // A 400 x 400 camera node fills (200, 0, 400, 400): its angle of view
  // spans that frame, so the point lands half-way to the frame's edge.
  auto* node = add<Node_Camera>();
  look_down_minus_z(node);
  EXPECT_EQ(camera_frame(*node, rect), (qui::Rect{200, 0, 400, 400}));
  const auto p = project_to_viewport(nullptr, node, rect, {1, 0, -2});
  // The frame is 400 pixels wide, so its half width is 200 and the slope of 1/2 gives 400 + 100 =
  // 500, where the default camera gave 600.
  EXPECT_NEAR(p[0], 500, 1e-9);
  EXPECT_NEAR(p[1], 200, 1e-9);
}

TEST_F(Camera, OrthographicProjectionIgnoresDepth) {
  auto* sim = add<nodes::Node_Simulation>();
  // The orthographic width counts voxels: 10 times 0.1 is 1 world unit, measured from the centre
  // to the viewport's side edge. Point (0.5, 0.25) therefore lands at 400 + 0.5 * 400 = 600 and
  // 200 - 0.25 * 400 = 100 at each depth tried.
  sim->voxel_size = 0.1;
  camera->exposed.projection = flamelux_simulator::Camera_Projection::Orthographic;
  camera->exposed.orthographic_width = 10;
  for (double depth : {-5.0, -0.5, -400.0}) {
    const auto p = project_to_viewport(sim, camera, {0, 0, 800, 400}, {0.5, 0.25, depth});
    EXPECT_NEAR(p[0], 600, 1e-9) << depth;
    EXPECT_NEAR(p[1], 100, 1e-9) << depth;
  }
  // A view of no width stays finite.
  camera->exposed.orthographic_width = 0;
  // With a width of 0 the scale would be a division by zero, so the projection has to guard
  // against it.
  const auto p = project_to_viewport(sim, camera, {0, 0, 800, 400}, {0.5, 0.25, -5});
  EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
}

TEST_F(Camera, BehindThePlaneATenthInFront) {
  camera->exposed.position = {1, 2, 3};
  nodes::node_camera_update(camera);
  const V3 f = camera->forward;
  EXPECT_TRUE(is_behind_camera(camera, {1, 2, 3}));
  // A point exactly a tenth of a unit ahead still counts as behind, while one at two tenths does
  // not. Points too close to the eye are thus kept out of the perspective division.
  EXPECT_TRUE(is_behind_camera(camera, {1 + 0.1 * f[0], 2 + 0.1 * f[1], 3 + 0.1 * f[2]}));
  EXPECT_FALSE(is_behind_camera(camera, {1 + 0.2 * f[0], 2 + 0.2 * f[1], 3 + 0.2 * f[2]}));
}

// Random cameras and points against a view and projection matrix built
// independently with Eigen.
TEST_F(Camera, MatchesAViewProjectionMatrix) {
  // The fixed seed repeats the same cameras and points on each run, so the index printed by a
  // failure can be reproduced.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> angle(-180, 180), coord(-10, 10), fov(20, 120), size(8, 2000);
  auto* node = add<Node_Camera>();
  auto* sim = add<nodes::Node_Simulation>();
  sim->voxel_size = 0.05;
  const qui::Rect rect{13, 7, 640, 360};
  int checked = 0;
  for (int i = 0; i < 1000; ++i) {
    // Alternating by 2 and by 3 gives all four pairs of camera and projection within six rounds.
    Node_Camera* c = i % 2 == 0 ? camera : node;
    c->exposed.projection = i % 3 == 0 ? flamelux_simulator::Camera_Projection::Orthographic
                                       : flamelux_simulator::Camera_Projection::Perspective;
    c->exposed.position = {coord(rng), coord(rng), coord(rng)};
    // Halving keeps the pitch between -90 and 90 degrees, while yaw and roll take the full turn.
    c->exposed.pitch = angle(rng) / 2;
    c->exposed.yaw = angle(rng);
    c->exposed.roll = angle(rng);
    c->exposed.field_of_view = fov(rng);
    c->exposed.orthographic_width = size(rng) / 10;
    c->display_resolution = {{std::floor(size(rng))}, {std::floor(size(rng))}};
    nodes::node_camera_update(c);
    const V3 point{coord(rng), coord(rng), coord(rng)};
    // Behind the plane the perspective divisor is tiny or negative and the screen position means
    // nothing, so such points are skipped and not counted.
    if (is_behind_camera(c, point)) continue;

    Eigen::Vector3d f(c->forward[0], c->forward[1], c->forward[2]), r(c->right[0], c->right[1], c->right[2]),
        u(c->up[0], c->up[1], c->up[2]), eye(c->position[0], c->position[1], c->position[2]);
    f.normalize(), r.normalize(), u.normalize();
    // The rows are right, up and backward, and the last column moves the eye to the origin. A
    // point in front therefore gets a negative view z: with the eye at the origin looking down -z,
    // a point 2 units ahead has z = -2.
    Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
    view.block<1, 3>(0, 0) = r.transpose();
    view.block<1, 3>(1, 0) = u.transpose();
    view.block<1, 3>(2, 0) = -f.transpose();
    view(0, 3) = -r.dot(eye), view(1, 3) = -u.dot(eye), view(2, 3) = f.dot(eye);
    const double a = double(rect.w) / rect.h;
    const qui::Rect frame = camera_frame(*c, rect);
    // The default camera's view spans the whole viewport, a camera node's only its frame. The
    // viewport then shows k times the node's half width: a 400-pixel frame in an 800-pixel
    // viewport gives k = 2.
    const double k = c == camera ? 1.0 : double(rect.w) / frame.w;
    Eigen::Matrix4d proj = Eigen::Matrix4d::Zero();
    if (c->projection == flamelux_simulator::Camera_Projection::Perspective) {
      const double e = k * std::tan(c->field_of_view * M_PI / 360);
      // The -1 in the last row makes w the depth in front of the camera, so dividing by w gives
      // the perspective. Multiplying the vertical scale by the aspect ratio keeps pixels square.
      proj(0, 0) = 1 / e, proj(1, 1) = a / e, proj(3, 2) = -1;
    } else {
      const double half = k * c->orthographic_width * sim->voxel_size;
      // Here w stays 1, so depth has no effect on the result.
      proj(0, 0) = 1 / half, proj(1, 1) = a / half, proj(3, 3) = 1;
    }
    const Eigen::Vector4d clip = proj * view * Eigen::Vector4d(point[0], point[1], point[2], 1);
    const double sx = rect.x + (clip.x() / clip.w() + 1) / 2 * rect.w;
    // Clip y points up and screen y points down, hence the 1 - y.
    const double sy = rect.y + (1 - clip.y() / clip.w()) / 2 * rect.h;
    const auto p = project_to_viewport(sim, c, rect, point);
    // A point just in front of the plane can land very far outside the viewport, where rounding
    // grows with the coordinate, so the tolerance grows with it.
    const double scale = std::max({1.0, std::abs(sx), std::abs(sy)});
    ASSERT_NEAR(p[0], sx, 1e-9 * scale) << i;
    ASSERT_NEAR(p[1], sy, 1e-9 * scale) << i;
    ++checked;
  }
  EXPECT_GT(checked, 100);  // enough of the points lay in front
}

// ---------------------------------------------------------------- control schemes

TEST_F(Camera, BlenderCtrlMiddleDragWithTheWheelOnlyZoomsByTheWheel) {
  config::preferences.camera_settings.control_kind = config::Camera_Control_Kind::Blender;
  const V3 before = camera->exposed.position;
  const double pitch = camera->exposed.pitch;
  control([](qui::Io& io) {
    io.mouse_down = {qui::Mouse_Button::Middle};
    io.modifiers = {qui::Modifier_Key::Ctrl};
    io.mouse_delta = {0, 40};
    io.scroll_delta = {0, 2};
  });
  // A scroll of 20 is one wheel unit, so 2 is a tenth of one: 5 * 0.95^0.1 is about 4.974. Had the
  // 40-pixel drag zoomed or orbited too, the distance or the pitch would differ.
  EXPECT_NEAR(camera->distance, 5 * std::pow(0.95, 0.1), 1e-12);
  EXPECT_EQ(camera->exposed.pitch, pitch);
  EXPECT_NE(camera->exposed.position, before);
  EXPECT_TRUE(camera->moved_by_input);
}

TEST_F(Camera, IndustrySchemeNeedsAltAndTakesTheEmulatedMiddleAsLeft) {
  config::preferences.camera_settings.control_kind = config::Camera_Control_Kind::Industry_Compatible;
  // Alt over a manipulator handle, no button: nothing moves.
  viewport_manip_state().gizmo_hovered = true;
  const V3 before = camera->exposed.position;
  control([](qui::Io& io) {
    io.modifiers = {qui::Modifier_Key::Alt};
    io.mouse_delta = {10, 0};
  });
  EXPECT_EQ(camera->exposed.position, before);
  EXPECT_FALSE(camera->moved_by_input);
  viewport_manip_state().gizmo_hovered = false;
  // Alt + left, which the toolkit turned into the middle button, orbits.
  const double yaw = camera->exposed.yaw;
  control([](qui::Io& io) {
    io.modifiers = {qui::Modifier_Key::Alt};
    io.mouse_down = {qui::Mouse_Button::Middle};
    // This flag marks a middle button that stands for Alt + left, which is how the scheme tells it
    // from a real middle press.
    io.active_alt_press = true;
    io.mouse_delta = {10, 0};
  });
  EXPECT_NEAR(camera->exposed.yaw, yaw - 10 * 0.4, 1e-12);
  // Without Alt nothing happens.
  control([](qui::Io& io) {
    io.modifiers = {};
    io.active_alt_press = false;
    io.mouse_down = {qui::Mouse_Button::Left};
    io.mouse_delta = {10, 0};
  });
  // The expected yaw is the one from the orbit before, 4 degrees below the start, so a plain left
  // drag must have added nothing.
  EXPECT_NEAR(camera->exposed.yaw, yaw - 10 * 0.4, 1e-12);
}

TEST_F(Camera, DefaultRightButtonFliesWithTheKeys) {
  config::preferences.camera_settings.pan_sensitivity = 10;
  const V3 before = camera->exposed.position;
  control([](qui::Io& io) {
    io.mouse_down = {qui::Mouse_Button::Right};
    io.key_down = {qui::Key::W, qui::Key::D};
  });
  // W and D together are scaled by 1/sqrt(2), so a diagonal flight covers the same length as a
  // straight one: 0.1 * 10 = 1 unit in total, about 0.707 along each direction.
  const double step = 0.1 * 10 / std::sqrt(2.0);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(camera->exposed.position[i], before[i] + (camera->right[i] + camera->forward[i]) * step, 1e-12);
}

TEST_F(Camera, DefaultLeftDragOrbitsAboutThePivot) {
  const V3 pivot_before = pivot();
  control([](qui::Io& io) {
    io.mouse_down = {qui::Mouse_Button::Left};
    io.mouse_delta = {50, 0};
  });
  EXPECT_NEAR(camera->exposed.yaw, -20, 1e-12);  // 0.4 degrees a pixel
  // The drag changed the exposed values; the pivot is read from derived ones, so they are brought
  // up to date before the comparison.
  nodes::node_camera_update(camera);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(pivot()[i], pivot_before[i], 1e-9);
  // Inverted, the same drag turns the other way.
  config::preferences.camera_settings.zoom_invert_direction_mouse = true;
  // This drag starts from the yaw of -20 left by the first one, so turning 20 degrees the other
  // way ends at 0.
  control([](qui::Io& io) {
    io.mouse_down = {qui::Mouse_Button::Left};
    io.mouse_delta = {50, 0};
  });
  EXPECT_NEAR(camera->exposed.yaw, 0, 1e-12);
}

// A 200-pixel drag down orbits by 80 degrees (0.4 a pixel) however it falls
// into frames: the pointer's way to the press, which a slow frame delivers
// with the press, is no part of it.
TEST_F(Camera, DragOrbitsByItsOwnLengthWhateverTheFrames) {
  struct Case {
    const char* name;
    int frames;  // the drag spread over this many frames after the press's
  };
  for (const Case& c : {Case{"all in the press's frame", 0}, Case{"four more frames", 4}}) {
    camera->exposed = {};
    // From -3.5 the 80 degrees of the drag end at -83.5. If the 500-pixel way up to the press were
    // counted, it would add another 200 degrees.
    camera->exposed.pitch = -3.5;
    nodes::node_camera_update(camera);
    auto ui = [&] { camera_control_input(h.ctx, camera, 77); };
    h.move({100, 650});
    h.frame(ui);
    // The pointer comes 500 pixels up to the press, then drags down.
    const qui::Vec2i press{600, 150};
    h.move(press);
    h.press();
    // Queued before the frame runs, this move arrives together with the approach and the press, as
    // in one slow frame.
    if (c.frames == 0) h.move({press[0], press[1] + 200});
    h.frame([&] {
      h.ctx->active_id = 77;  // the viewport takes the press
      ui();
    });
    for (int f = 1; f <= c.frames; ++f) {
      // The pointer was put back at the press position after each frame.
      h.move({press[0], press[1] + 200 / c.frames});
      h.frame([&] {
        h.ctx->active_id = 77;
        ui();
      });
    }
    // The pitch is checked after the frame with the release, so that frame must not add any turn
    // of its own.
    h.release();
    h.frame(ui);
    EXPECT_NEAR(camera->exposed.pitch, -83.5, 1e-9) << c.name;
  }
}

TEST_F(Camera, ZoomKeepsItsBounds) {
  // A zoom that runs into a bound still reports true; only a zero amount, or a locked camera as
  // below, reports false.
  EXPECT_TRUE(camera_zoom(camera, 10000));
  EXPECT_DOUBLE_EQ(camera->distance, 0.001);
  EXPECT_TRUE(camera_zoom(camera, -100000));
  EXPECT_DOUBLE_EQ(camera->distance, 10000);
  EXPECT_FALSE(camera_zoom(camera, 0));
  camera->exposed.projection = flamelux_simulator::Camera_Projection::Orthographic;
  nodes::node_camera_update(camera);
  camera->exposed.orthographic_width = 10;
  control([](qui::Io& io) { io.scroll_delta = {0, 20}; });  // one unit of wheel
  // In orthographic projection zooming changes the view's width, here from 10 to 7, with the same
  // lower bound of 0.001 as the distance.
  EXPECT_DOUBLE_EQ(camera->exposed.orthographic_width, 7);
  EXPECT_TRUE(camera_zoom(camera, 100));
  EXPECT_DOUBLE_EQ(camera->exposed.orthographic_width, 0.001);
  camera->locked = true;
  EXPECT_FALSE(camera_zoom(camera, 1));
  EXPECT_FALSE(camera_pan(camera, 1, 1));
}

TEST_F(Camera, AnyZoomOrDragStopsAGlide) {
  start_camera_transition(*project, camera, 0, 0, 180, 0);
  control([](qui::Io& io) { io.scroll_delta = {0, 1}; });
  EXPECT_FALSE(project->camera_transition.active);
  // The wheel has already ended the first glide, so the drag needs a fresh one to stop.
  start_camera_transition(*project, camera, 0, 0, 180, 0);
  control([](qui::Io& io) {
    io.mouse_down = {qui::Mouse_Button::Middle};
    io.mouse_delta = {3, 0};
  });
  EXPECT_FALSE(project->camera_transition.active);
}

TEST_F(Camera, StatusLinesOfAControlledOrLockedCamera) {
  auto* node = add<Node_Camera>();
  auto* look_at = add<nodes::Node_Camera_Utility_Look_At>();
  // The link from the look-at node is what makes this camera controlled, so the override message
  // is expected rather than the usual hints.
  ASSERT_TRUE(link_any(look_at, node));
  camera = node;
  control([](qui::Io&) {});
  ASSERT_EQ(status_bar_items.size(), 1u);
  EXPECT_EQ(status_bar_items[0].gesture, "Camera Control is Overridded");
  // The lines gather in a shared list, so it is emptied to let the second count cover the locked
  // camera alone.
  status_bar_items.clear();
  camera = project->default_camera;
  camera->locked = true;
  control([](qui::Io&) {});
  ASSERT_EQ(status_bar_items.size(), 1u);
  EXPECT_EQ(status_bar_items[0].gesture, "Camera is Locked");
}

// ---------------------------------------------------------------- commands and glides

TEST_F(Camera, FrontGlidesTheShortWayThroughMinus180) {
  camera->exposed.pitch = 0;
  camera->exposed.yaw = -170;
  nodes::node_camera_update(camera);
  // Explicit frame times let the glide be sampled exactly. It starts at t0 and lasts 0.3 seconds,
  // so t0 + 0.15 is its middle, where smoothstep gives one half.
  const double t0 = h.time() + 1.0 / 60;
  h.frame([&] {
    qui::perform_shortcut(h.ctx, "camera-front");
    camera_shortcuts(h.ctx, camera);
    camera_transition_update(h.ctx, *project, camera);
  }, t0);
  h.frame([&] { camera_transition_update(h.ctx, *project, camera); }, t0 + 0.15);
  EXPECT_NEAR(camera->exposed.yaw, -175, 1e-9);  // half-way by smoothstep
  EXPECT_TRUE(project->camera_transition.active);
  h.frame([&] { camera_transition_update(h.ctx, *project, camera); }, t0 + 0.3);
  EXPECT_FALSE(project->camera_transition.active);
  // The glide may end at -180 or 180, which face the same way, so only the size of the angle is
  // compared.
  EXPECT_NEAR(std::abs(camera->yaw), 180, 1e-9);
}

TEST(Camera_Angles, ShortWayRule) {
  struct Row {
    double from, to, from_after, to_after;
  };
  // Angles more than half a turn apart have the larger one brought down by whole turns. From -170
  // to 180 the target becomes -180, a turn of 10 degrees instead of 350; from 170 to -170 the
  // start becomes -190, a turn of 20.
  for (const Row& r : {Row{-170, 180, -170, -180}, Row{170, -170, -190, -170}, Row{10, 90, 10, 90},
                       Row{720, 0, -360, 0}}) {
    const auto a = short_way_angles(r.from, r.to);
    EXPECT_DOUBLE_EQ(a[0], r.from_after) << r.from << " " << r.to;
    EXPECT_DOUBLE_EQ(a[1], r.to_after) << r.from << " " << r.to;
  }
}

TEST_F(Camera, OrbitLeftTwiceTurnsThirtyDegreesAtOnceAboutThePivot) {
  camera->exposed.pitch = -30;
  nodes::node_camera_update(camera);
  const V3 pivot_before = pivot();
  command("camera-orbit-left");
  // An orbit step of 15 degrees is applied at once and starts no glide, so the second command
  // builds on the finished first one.
  EXPECT_FALSE(project->camera_transition.active);
  command("camera-orbit-left");
  nodes::node_camera_update(camera);
  EXPECT_NEAR(camera->yaw, -30, 1e-9);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(pivot()[i], pivot_before[i], 1e-9);
}

// Presses of one camera key within one slow frame act once each: the
// turns and pans add up, turning about twice faces the way it began, a
// view asked twice is the same view.
TEST_F(Camera, EveryPressOfAKeyInOneFrameActs) {
  // The other tests perform commands by name; this one sends real key strokes, which need the
  // default bindings to turn into commands.
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  struct Row {
    std::string_view stroke;
    int presses;
    std::function<void(const V3& position)> check;
  };
  // Each expectation is one press's effect times the presses: three pans of 0.5 make 1.5, two
  // orbits of 15 degrees make -30, three rolls make 45, and two zooms multiply the distance by
  // 0.95 twice. The turn-about and the front view show instead that repeats cancel out or change
  // nothing.
  const Row rows[] = {
      {"ctrl+keypad_4", 3,
       [&](const V3& at) {
         for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(camera->exposed.position[i], at[i] - camera->right[i] * 1.5, 1e-9);
       }},
      {"keypad_4", 2, [&](const V3&) { EXPECT_NEAR(camera->yaw, -30, 1e-9); }},
      {"shift+keypad_6", 3, [&](const V3&) { EXPECT_NEAR(camera->roll, 45, 1e-9); }},
      {"keypad_add", 2, [&](const V3&) { EXPECT_NEAR(camera->distance, 5 * 0.95 * 0.95, 1e-9); }},
      {"keypad_9", 2, [&](const V3&) { EXPECT_FALSE(project->camera_transition.active); }},
      {"keypad_1", 2, [&](const V3&) { EXPECT_DOUBLE_EQ(project->camera_transition.to.yaw, 180); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stroke);
    look_down_minus_z(camera);
    camera->distance = 5;
    // The look-down helper resets neither the distance nor a running glide, so both are put back
    // by hand to keep one row from affecting the next.
    project->camera_transition.active = false;
    const V3 at = camera->exposed.position;
    const std::optional<qui::Key_Stroke> stroke = qui::parse_key_stroke(row.stroke);
    ASSERT_TRUE(stroke.has_value());
    const auto modifier = [&](bool down) {
      using M = qui::Modifier_Key;
      for (const auto& [m, key] : {std::pair{M::Ctrl, qui::Key::Left_Ctrl}, std::pair{M::Shift, qui::Key::Left_Shift}})
        if (stroke->modifiers.has(m)) down ? h.key_down(key) : h.key_up(key);
    };
    modifier(true);
    // All taps are queued before the single frame that follows. The modifier goes down before them
    // and comes up only after that frame, so each tap is seen with it held.
    for (int i = 0; i < row.presses; ++i) h.tap(stroke->key);
    command("");
    modifier(false);
    nodes::node_camera_update(camera);
    row.check(at);
    EXPECT_TRUE(h.ctx->io.shortcuts.performed.empty());  // nothing left for later frames
  }
}

TEST_F(Camera, RollRightLooksTheOtherWayAndFlipsASteepPitch) {
  camera->exposed.pitch = -80;
  camera->exposed.yaw = 20;
  nodes::node_camera_update(camera);
  command("camera-roll-right");
  const Camera_Transition& t = project->camera_transition;
  ASSERT_TRUE(t.active);
  // Both angles gain half a turn: -80 + 180 = 100 and 20 + 180 = 200. The distance is carried over
  // unchanged.
  EXPECT_DOUBLE_EQ(t.to.pitch, 100);
  EXPECT_DOUBLE_EQ(t.to.yaw, 200);
  EXPECT_DOUBLE_EQ(t.to.distance, 5);
}

TEST_F(Camera, ControlledCameraIgnoresCommandsAndLeavesThemPending) {
  auto* node = add<Node_Camera>();
  ASSERT_TRUE(link_any(add<nodes::Node_Camera_Utility_Look_At>(), node));
  camera = node;
  bool still_pending = false;
  h.frame([&] {
    qui::perform_shortcut(h.ctx, "camera-front");
    camera_shortcuts(h.ctx, camera);
    // Consuming succeeds only if the command is still waiting, which shows that the controlled
    // camera left it for others instead of swallowing it.
    still_pending = qui::consume_shortcut(h.ctx, "camera-front");
  });
  EXPECT_TRUE(still_pending);
  EXPECT_FALSE(project->camera_transition.active);
}

TEST_F(Camera, OneCommandAFrameTheOthersWait) {
  bool top_pending = false;
  h.frame([&] {
    // The top view is asked for first, yet the front view acts, so the order in which the camera
    // checks its commands decides, not the order of the requests.
    qui::perform_shortcut(h.ctx, "camera-top");
    qui::perform_shortcut(h.ctx, "camera-front");
    camera_shortcuts(h.ctx, camera);
    top_pending = qui::consume_shortcut(h.ctx, "camera-top");
  });
  EXPECT_TRUE(top_pending);
  EXPECT_DOUBLE_EQ(project->camera_transition.to.yaw, 180);  // "camera-front" comes first
}

TEST_F(Camera, ZoomCommandsKeepAGlideAndPansLast) {
  // The start time lies a second ahead, so the glide cannot run out during the command's frame. A
  // zoom command leaves it active, unlike the wheel.
  start_camera_transition(*project, camera, h.time() + 1, 0, 180, 0);
  command("camera-zoom-in");
  EXPECT_TRUE(project->camera_transition.active);
  project->camera_transition.active = false;
  // The zoom command changed the distance, so it is set back to 5, for which a pan step is 0.5, a
  // tenth of the distance.
  camera->distance = 5;
  const V3 before = camera->exposed.position, right = camera->right;
  command("camera-pan-right");
  nodes::node_camera_update(camera);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(camera->position[i], before[i] + right[i] * 0.5, 1e-12);
  camera->distance = 0.001;
  const V3 up = camera->up, at = camera->exposed.position;
  command("camera-pan-up");
  // A tenth of this distance would be 0.0001, but the step is 0.001, so a pan still moves the
  // camera when it is almost on its pivot.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(camera->exposed.position[i], at[i] + up[i] * 0.001, 1e-15);
}

TEST_F(Camera, FocusTurnsTowardsTheActiveNodeUnlessItSitsOnTheCamera) {
  auto* light = add<nodes::Node_Light_Point>();
  light->light_position = {0, 10, 0};
  project->graph->active_node_id = light->id;
  command("focus-camera-on-active");
  // The light lies along +y from the camera at the origin, which is the forward direction at all
  // angles 0, so the pitch goes from -90 to 0 without a glide.
  EXPECT_NEAR(camera->forward[1], 1, 1e-9);
  EXPECT_NEAR(camera->exposed.pitch, 0, 1e-9);
  EXPECT_FALSE(project->camera_transition.active);
  // With the light exactly on the camera there is no direction to turn to, so both angles must
  // stay exactly as they were.
  light->light_position = camera->position;
  const double yaw = camera->exposed.yaw, pitch = camera->exposed.pitch;
  command("focus-camera-on-active");
  EXPECT_EQ(camera->exposed.yaw, yaw);
  EXPECT_EQ(camera->exposed.pitch, pitch);
}

// ---------------------------------------------------------------- gizmo

TEST(Camera_Gizmo, EndsOfACameraLookingAlongY) {
  // Only forward and up are filled in; the right direction follows from them as forward x up = (0,
  // 1, 0) x (0, 0, 1) = (1, 0, 0), so X points right.
  Node_Camera c{};
  c.forward = {0, 1, 0};
  c.up = {0, 0, 1};
  const auto ends = camera_gizmo_ends(c);
  EXPECT_EQ(ends[0].index, 1);  // Y, the farthest, drawn first
  EXPECT_NEAR(ends[0].offset[0], 0, 1e-12);
  EXPECT_NEAR(ends[0].offset[1], 0, 1e-12);
  // Indices 0 to 2 are the positive ends of X, Y and Z, and 3 to 5 the negative ones. The list is
  // sorted from far to near, so an end is found by its index and not by its place. Offsets use
  // screen directions, which is why up is -1.
  for (const Gizmo_End& e : ends) {
    if (e.index == 0) {
      EXPECT_EQ(e.offset, (std::array<double, 2>{1, 0}));  // X to the right
    } else if (e.index == 2) {
      EXPECT_EQ(e.offset, (std::array<double, 2>{0, -1}));  // Z up
    }
  }
  EXPECT_EQ(ends[5].index, 4);  // -Y, the nearest, last
}

class Gizmo : public Camera {
 protected:
  const qui::Rect viewport{0, 0, 600, 400};
  // Works out where the widget draws an axis end, so a test can point at it. The unit r follows
  // the font size, the centre lies 6r from the left and bottom edges, and the ends reach out 4r.
  // With r = 12 the centre is (72, 328), and an end pointing straight up is at (72, 280). It has
  // to match the widget's own layout, or the clicks miss.
  qui::Vec2i end_of(int index) {
    const float r = std::floor(0.6f * float(h.ctx->style.font_sizes[size_t(qui::Font_Id::Font)]));
    for (const Gizmo_End& e : camera_gizmo_ends(*camera))
      if (e.index == index)
        return {int32_t(std::lround(6 * r + 4 * r * e.offset[0])),
                int32_t(std::lround(viewport.h - 6 * r + 4 * r * e.offset[1]))};
    return {};
  }
  void frame() {
    // The widget runs before the glide step, as in the command helper, so a click that snaps
    // starts gliding in the same frame.
    h.frame([&] {
      camera_gizmo_widget(h.ctx, camera, viewport);
      camera_transition_update(h.ctx, *project, camera);
    });
  }
};

TEST_F(Gizmo, ClickOnZGlidesToTheTopView) {
  camera->exposed.pitch = -20;
  camera->exposed.yaw = 30;
  nodes::node_camera_update(camera);
  const qui::Vec2i z = end_of(2);
  // Hover, press and release each get a frame of their own, so the widget sees every state of the
  // click in turn.
  h.move(z);
  frame();
  h.press();
  frame();
  h.release();
  frame();
  ASSERT_TRUE(project->camera_transition.active);
  // Twenty frames are enough to carry the 0.3-second glide to its end, after which the angles are
  // those of the top view and the distance is untouched.
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_FALSE(project->camera_transition.active);
  EXPECT_NEAR(camera->pitch, -90, 1e-9);
  EXPECT_NEAR(camera->yaw, 0, 1e-9);
  EXPECT_NEAR(camera->roll, 0, 1e-9);
  EXPECT_NEAR(camera->distance, 5, 1e-12);
}

TEST_F(Gizmo, DragOrbitsWithoutSnapping) {
  camera->exposed.pitch = -20;
  nodes::node_camera_update(camera);
  const qui::Vec2i z = end_of(2);
  h.move(z);
  frame();
  h.press();
  frame();
  // Three pixels of movement already make this a drag: the yaw turns by -1.2 degrees and the
  // release starts no glide.
  h.move({z[0] + 3, z[1]});
  frame();
  h.release();
  frame();
  EXPECT_FALSE(project->camera_transition.active);
  EXPECT_NEAR(camera->exposed.yaw, -3 * 0.4, 1e-9);
}

TEST_F(Gizmo, ControlledCameraNeitherSnapsNorOrbits) {
  auto* node = add<Node_Camera>();
  ASSERT_TRUE(link_any(add<nodes::Node_Camera_Utility_Look_At>(), node));
  // The helpers read the camera member, so from here on the pointer position and the widget both
  // use the controlled node.
  camera = node;
  look_down_minus_z(camera);
  nodes::node_camera_update(camera);
  const double yaw = camera->exposed.yaw;
  const qui::Vec2i z = end_of(2);
  h.move(z);
  frame();
  h.press();
  frame();
  h.move({z[0] + 5, z[1]});
  frame();
  h.release();
  frame();
  EXPECT_FALSE(project->camera_transition.active);
  EXPECT_EQ(camera->exposed.yaw, yaw);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- backplate

TEST_F(Camera, BackplateReloadResetsTheFirstFrameAndSwitchesItOn) {
  auto* node = add<Node_Camera>();
  node->backplate_filename = "/plates/shot.png";
  // The first frame, the off switch and the animated flag all start away from their defaults, so
  // the checks can tell values that the load resets from those it leaves alone.
  node->backplate_first_frame = graph::Integer{12};
  node->use_back_plate = false;
  node->animated_backplate = true;
  load_camera_node_backplate(node, node->backplate_filename);  // a reload from its own field
  EXPECT_EQ(node->backplate_filename, "/plates/shot.png");
  EXPECT_EQ(node->backplate_first_frame.value, 0);
  EXPECT_TRUE(node->use_back_plate);
  EXPECT_TRUE(node->animated_backplate);
  // The folder part of the file name is remembered in the shared preferences, which the fixture
  // clears again after the test.
  EXPECT_EQ(config::preferences.last_directories[size_t(config::Last_Directory_Type::Backplate)], "/plates");
  // A missing file is stored all the same: nothing is read here.
  load_camera_node_backplate(node, "/nowhere/missing.exr");
  EXPECT_EQ(node->backplate_filename, "/nowhere/missing.exr");
}

}  // namespace
