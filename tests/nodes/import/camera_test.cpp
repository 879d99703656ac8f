// The Camera node's update under no control, a Look At node and an imported
// camera; its panel rows; the Look At node's rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "fake_assets.h"
#include "flamelux2/nodes/node_camera.h"
#include "graph/bounds.h"
#include "graph/parameter.h"
#include "graph/registry.h"

namespace {

using namespace nodes;
using Strings = std::vector<std::string>;
using V3 = std::array<double, 3>;

constexpr double RAD = std::numbers::pi / 180;

// Both a Look At node and an imported camera drive a Camera node through its "Control" input. In
// the camera, exposed holds the user's values, and the fields of the same names beside it hold the
// view that results. The tests change inputs and then call update by hand to carry them over.
class Camera_Test : public Fake_Assets {
 protected:
  void update(Node_Camera* c) { c->info->vtable.update(c); }
  static Strings rows(graph::Node* n, std::string_view tab) {
    Strings out;
    n->info->vtable.get_parameters(n, tab, &out);
    return out;
  }
  static void expect_v3(const V3& got, const V3& want, double tol = 1e-6) {
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "component " << i;
  }
  Node_Camera_Utility_Look_At* look_at(Node_Camera* cam, Camera_Coordinate_Space space) {
    auto* l = add<Node_Camera_Utility_Look_At>();
    l->coordinate_space = space;
    link(l, "Camera Control", cam, "Control");
    return l;
  }
  // An Import node whose asset has one camera, linked to `cam`.
  flamelux_simulator::Animated_Camera& imported_camera(Node_Camera* cam) {
    import = add<Node_Import>();
    asset = &give_asset(import);
    // The reference points into asset->cameras, so it is valid only until that vector reallocates
    // or is cleared.
    flamelux_simulator::Animated_Camera& c = asset->cameras.emplace_back();
    c.name = "Shot";
    c.global_transform.rotation.v = {0, 0, 0, 1};
    c.global_transform.scale.v = {1, 1, 1, 1};
    c.fov = 60;
    c.near_plane = 0.5f;
    c.far_plane = 500;
    c.film_dimensions = {36, 24};
    // The pin has to exist before the link below, which finds it by the camera's name.
    node_import_add_camera_pin(import, c.name);
    link(import, "Shot", cam, "Control");
    return c;
  }

  Node_Import* import = nullptr;
  flamelux_simulator::Asset* asset = nullptr;
};

TEST_F(Camera_Test, ANewCameraLooksFromItsDefaults) {
  auto* cam = add<Node_Camera>();
  EXPECT_DOUBLE_EQ(cam->yaw, 30.5);
  EXPECT_DOUBLE_EQ(cam->pitch, -3.5);
  EXPECT_DOUBLE_EQ(cam->roll, 0);
  // Yaw 0 and pitch 0 look along +Y; a positive yaw turns towards -X and a positive pitch raises
  // the view. With a pitch of -3.5 the z part is therefore -sin(3.5°).
  expect_v3(cam->forward, {-std::sin(30.5 * RAD) * std::cos(3.5 * RAD), std::cos(30.5 * RAD) * std::cos(3.5 * RAD),
                           -std::sin(3.5 * RAD)},
            1e-12);
  expect_v3(cam->position, cam->exposed.position, 0);
  EXPECT_DOUBLE_EQ(cam->distance, 28.831);
  EXPECT_FALSE(cam->had_camera_control);
}

TEST_F(Camera_Test, AnglesWrapAndLimitsHold) {
  auto* cam = add<Node_Camera>();
  cam->exposed.pitch = 190;
  cam->exposed.yaw = -400;
  cam->exposed.far_plane = 10;
  cam->exposed.near_plane = 50;
  cam->display_resolution = {{4}, {300}};
  update(cam);
  EXPECT_NEAR(cam->pitch, -169.998, 1e-9);
  EXPECT_NEAR(cam->yaw, 319.998, 1e-9);
  EXPECT_EQ(cam->exposed.far_plane, 50);
  EXPECT_EQ(cam->display_resolution.w.value, 8);
  EXPECT_EQ(cam->display_resolution.h.value, 300);

  // h is the half range and p the period, so a result lies in [-h, p - h).
  struct Row {
    double v, h, p;
  };
  // Huge angles from a file or a modulator take no loop; non-finite ones become 0.
  for (const Row r : {Row{-1e300, 359.999, 719.998}, Row{1e300, 179.999, 359.998}, Row{-7e15, 360, 720}}) {
    const double w = wrap_angle(r.v, r.h, r.p);
    EXPECT_TRUE(w >= -r.h && w < -r.h + r.p) << r.v << " -> " << w;
  }
  EXPECT_EQ(wrap_angle(std::numeric_limits<double>::infinity(), 359.999, 719.998), 0);
  EXPECT_EQ(wrap_angle(-std::numeric_limits<double>::infinity(), 359.999, 719.998), 0);
  EXPECT_EQ(wrap_angle(std::nan(""), 179.999, 359.998), 0);
  cam->exposed.yaw = -1e300;
  update(cam);
  EXPECT_TRUE(std::isfinite(cam->yaw) && std::isfinite(cam->forward[0]));
}

// A typed field of view stays a view a camera can have, more than 0° and
// less than 180°, while its slider and what keys are written against keep
// their range.
TEST_F(Camera_Test, ATypedFieldOfViewStaysAView) {
  auto* cam = add<Node_Camera>();
  const std::optional<graph::i64> index = graph::get_parameter_index(cam->info, "exposed.field_of_view");
  ASSERT_TRUE(index);
  // The typed limit and the slider's bounds are separate ranges: 150 degrees lies within the first
  // but beyond the slider's 120.
  const auto [lo, hi] = graph::get_parameter_typed_limit(cam, *index);
  EXPECT_GT(lo, 0);
  EXPECT_LT(hi, 180);
  EXPECT_GE(hi, 179);
  EXPECT_EQ(graph::get_parameter_bounds(cam, *index), (std::array<double, 2>{0.0001, 120.0}));
  EXPECT_EQ(graph::get_parameter_info(cam->info, *index)->bounds_mode, 0) << "the slider's ends may be moved";
}

TEST_F(Camera_Test, LookAtFromAFixedPosition) {
  struct Row {
    V3 camera;
    double yaw, pitch, distance;
  };
  // The view runs from the camera to the focus at the origin. From {0, -10, -10} it rises as much
  // as it advances, hence pitch 45 and distance sqrt(200), about 14.14. From {10, 0, 0} it points
  // along -X, which is yaw 90.
  const Row table[] = {
      {{0, -10, 0}, 0, 0, 10},
      {{0, -10, -10}, 0, 45, std::sqrt(200.0)},
      {{10, 0, 0}, 90, 0, 10},
  };
  for (const Row& r : table) {
    auto* cam = add<Node_Camera>();
    auto* l = look_at(cam, Camera_Coordinate_Space::Fixed_Position);
    l->focus_position = {0, 0, 0};
    l->camera_position = r.camera;
    update(cam);
    SCOPED_TRACE(r.yaw + r.pitch);
    expect_v3(cam->position, r.camera, 0);
    EXPECT_NEAR(cam->yaw, r.yaw, 1e-9);
    EXPECT_NEAR(cam->pitch, r.pitch, 1e-9);
    // The focus distance waits in pending_distance during the control and reaches distance in the
    // update after the link is gone.
    EXPECT_NEAR(cam->pending_distance, r.distance, 1e-9);
    const double d = std::sqrt(r.camera[0] * r.camera[0] + r.camera[1] * r.camera[1] + r.camera[2] * r.camera[2]);
    expect_v3(cam->forward, {-r.camera[0] / d, -r.camera[1] / d, -r.camera[2] / d}, 1e-12);
    EXPECT_TRUE(cam->had_camera_control);
    EXPECT_EQ(cam->exposed.yaw, 30.5) << "the user's values stay while the control lasts";
  }
}

// Here the pitch wraps with a period of 179.998 instead of stopping at a limit: 95 - 179.998 =
// -84.998. A radius of 0 becomes 0.001, which keeps the camera off the focus. The position is the
// focus less the radius times forward.
TEST_F(Camera_Test, LookAtOrbitingTheFocus) {
  auto* cam = add<Node_Camera>();
  auto* l = look_at(cam, Camera_Coordinate_Space::Fixed_Orientation);
  l->focus_position = {1, 2, 3};
  l->pitch = 95;
  l->yaw = 30;
  l->camera_radius = 0;
  update(cam);
  EXPECT_NEAR(l->pitch, -84.998, 1e-9) << "written back into the Look At node";
  EXPECT_EQ(l->camera_radius, 0.001);
  EXPECT_NEAR(cam->pitch, -84.998, 1e-9);
  EXPECT_NEAR(cam->yaw, 30, 1e-9);
  expect_v3(cam->position, {1 - 0.001 * cam->forward[0], 2 - 0.001 * cam->forward[1], 3 - 0.001 * cam->forward[2]});
  EXPECT_NEAR(cam->pending_distance, 0.001, 1e-12);
}

// The hand-over needs two updates: one under the control, which works out the view, and one that
// finds the link gone and copies that view into exposed. had_camera_control is true in between and
// false afterwards.
TEST_F(Camera_Test, RemovingTheControlHandsItsViewToTheUser) {
  auto* cam = add<Node_Camera>();
  auto* l = look_at(cam, Camera_Coordinate_Space::Fixed_Position);
  l->camera_position = {0, -10, -10};
  update(cam);
  graph::unlink_pin(out(l, "Camera Control"), in(cam, "Control"));
  update(cam);
  EXPECT_NEAR(cam->exposed.pitch, 45, 1e-9);
  EXPECT_NEAR(cam->exposed.yaw, 0, 1e-9);
  expect_v3(cam->exposed.position, {0, -10, -10}, 0);
  EXPECT_NEAR(cam->distance, std::sqrt(200.0), 1e-9);
  EXPECT_FALSE(cam->had_camera_control);
  // One more update must change nothing: the copied values are now the user's own, and the
  // hand-over does not repeat.
  const Node_Camera_Exposed before = cam->exposed;
  update(cam);
  EXPECT_EQ(cam->exposed.pitch, before.pitch);
  EXPECT_NEAR(cam->pitch, 45, 1e-9);
  EXPECT_NEAR(cam->distance, std::sqrt(200.0), 1e-9);
}

TEST_F(Camera_Test, RemovingAnImportControlKeepsThePivotDistance) {
  auto* cam = add<Node_Camera>();
  imported_camera(cam);
  update(cam);
  graph::unlink_pin(import->camera_pins[0], in(cam, "Control"));
  update(cam);
  EXPECT_DOUBLE_EQ(cam->distance, 28.831) << "no Look At measured a focus distance";
  EXPECT_NEAR(cam->exposed.yaw, -90, 1e-4) << "the imported view became the user's";
}

// From straight above, forward is {0, 0, -1}. Its horizontal part is zero, so it settles the pitch
// at -90 but gives no yaw, which keeps the user's 30.5. At the focus the difference is zero and
// cannot be normalised, so the pitch goes back to the user's -3.5 and not to the -90 of the update
// before.
TEST_F(Camera_Test, DegenerateDirectionsGiveFiniteAngles) {
  auto* cam = add<Node_Camera>();
  auto* l = look_at(cam, Camera_Coordinate_Space::Fixed_Position);
  l->camera_position = {0, 0, 10};  // straight above the focus
  update(cam);
  EXPECT_TRUE(std::isfinite(cam->yaw) && std::isfinite(cam->pitch));
  EXPECT_NEAR(cam->pitch, -90, 1e-9);
  EXPECT_NEAR(cam->yaw, 30.5, 1e-9) << "the yaw stays";
  expect_v3(cam->forward, {0, 0, -1}, 1e-12);
  l->camera_position = {0, 0, 0};  // at the focus: no direction
  update(cam);
  EXPECT_NEAR(cam->pitch, -3.5, 1e-9) << "the orientation stays";
  graph::unlink_pin(out(l, "Camera Control"), in(cam, "Control"));
  update(cam);
  EXPECT_TRUE(std::isfinite(cam->exposed.pitch) && std::isfinite(cam->exposed.yaw));

  const V3 right = cam->right;
  // A NaN direction must leave the axes as they were, since normalising it would spread the NaN to
  // every component.
  camera_look_at(cam, {std::nan(""), 0, 0}, {0, 0, 1});
  expect_v3(cam->right, right, 0);
}

// Without rotation the imported camera has forward +X, up +Y and right = forward x up = +Z. At yaw
// -90 and pitch 0 an unrolled camera would have +Z as its up axis, so an up of +Y shows as a roll
// of -90. The camera's own translation is zero, so the position is that of the Import node's
// transform.
TEST_F(Camera_Test, AnImportedCameraLooksAlongItsX) {
  auto* cam = add<Node_Camera>();
  imported_camera(cam);
  import->curr_xform.position = {1, 2, 3};
  update(cam);
  expect_v3(cam->forward, {1, 0, 0});
  expect_v3(cam->right, {0, 0, 1});
  expect_v3(cam->up, {0, 1, 0});
  expect_v3(cam->position, {1, 2, 3});
  EXPECT_NEAR(cam->yaw, -90, 1e-4);
  EXPECT_NEAR(cam->pitch, 0, 1e-4);
  EXPECT_NEAR(cam->roll, -90, 1e-4);
  EXPECT_FLOAT_EQ(float(cam->field_of_view), 60);
  EXPECT_DOUBLE_EQ(cam->near_plane, 0.1) << "custom clipping planes by default";
  EXPECT_DOUBLE_EQ(cam->exposed.yaw, 30.5) << "the user's values stay while the control lasts";

  cam->custom_clip_planes = false;
  // Turning by 90 degrees about +Y takes +X to -Z and +Z to +X, while up stays where it is.
  cam->yaw_offset = 90;  // about the camera's own up axis
  update(cam);
  EXPECT_FLOAT_EQ(float(cam->near_plane), 0.5f);
  EXPECT_FLOAT_EQ(float(cam->far_plane), 500);
  expect_v3(cam->forward, {0, 0, -1});
  expect_v3(cam->right, {1, 0, 0});
  expect_v3(cam->up, {0, 1, 0});
}

TEST_F(Camera_Test, VerticalFitAndAnimatedSamples) {
  auto* cam = add<Node_Camera>();
  flamelux_simulator::Animated_Camera& c = imported_camera(cam);
  cam->sensor_fit = Camera_Sensor_Fit::Vertical;
  update(cam);
  // The imported 60 degrees span the wide side of the 36 by 24 film, whose ratio is 1.5. The
  // vertical fit divides the tangent of the half angle by that: tan(30°) / 1.5 = 0.3849, whose
  // arctangent is 21.05°, doubled 42.10°.
  EXPECT_NEAR(cam->field_of_view, 2 * std::atan(std::tan(30 * RAD) / 1.5) / RAD, 1e-4);
  EXPECT_NEAR(cam->field_of_view, 42.1034, 1e-3);

  cam->sensor_fit = Camera_Sensor_Fit::Horizontal;
  qam::FBX_Animation take;
  take.duration = 1;
  take.frame_rate = 1;
  take.frame_count = 2;
  asset->animations = {take};
  asset->curr_anim_index = 0;
  // At 1 fps, 0.25 s is a quarter of the way from frame 0 to frame 1: x becomes 0.25 * 4 = 1 and
  // the field of view 40 + 0.25 * 20 = 45. The samples take the place of the static transform and
  // the static 60 degrees.
  asset->timeline_time = 0.25;
  import->loop_animation = false;
  c.global_transforms = {c.global_transform, c.global_transform};
  c.global_transforms[1].translation.v = {4, 0, 0, 1};
  c.fovs = {40, 60};
  update(cam);
  expect_v3(cam->position, {1, 0, 0}, 1e-6);
  EXPECT_NEAR(cam->field_of_view, 45, 1e-4);
}

TEST_F(Camera_Test, AControlWithoutItsCameraLeavesTheUsersView) {
  auto* cam = add<Node_Camera>();
  imported_camera(cam);
  asset->cameras.clear();  // the pin outlived its camera
  update(cam);
  EXPECT_DOUBLE_EQ(cam->yaw, 30.5);
  import->asset = nullptr;
  update(cam);
  EXPECT_DOUBLE_EQ(cam->yaw, 30.5);
  // The link alone counts as control, even though no camera was found behind it.
  EXPECT_TRUE(cam->had_camera_control);
}

TEST_F(Camera_Test, TheProjectCameraUpdatesOutsideTheGraph) {
  // Created without add, so no graph surrounds it during update and the test deletes it itself.
  auto* cam = graph::new_node<Node_Camera>(&registry);
  cam->exposed.yaw = 400;  // yaws wrap into [-359.999, 359.999)
  update(cam);
  EXPECT_NEAR(cam->yaw, -319.998, 1e-9);
  graph::delete_node(cam);
}

TEST_F(Camera_Test, PanelRowsFollowTheControl) {
  auto* cam = add<Node_Camera>();
  EXPECT_EQ(rows(cam, "General"), (Strings{"#camera_activate_and_copy", "locked"}));
  EXPECT_EQ(rows(cam, "Transform"), (Strings{"exposed.position", "exposed.yaw", "exposed.pitch", "exposed.roll",
                                             "exposed.near_plane", "exposed.far_plane"}));
  EXPECT_EQ(rows(cam, "Display"), (Strings{"exposed.projection", "exposed.field_of_view", "display_resolution",
                                           "sensor_fit"}));
  EXPECT_EQ(rows(cam, "Preview"), (Strings{"scale_to_fit", "display_scale_multiplier"}));
  EXPECT_EQ(rows(cam, "Backplate"), Strings{"use_back_plate"});
  // Tab names are matched with their case.
  EXPECT_TRUE(rows(cam, "transform").empty());
  cam->use_back_plate = true;
  cam->backplate_filename = "plate.png";
  EXPECT_EQ(rows(cam, "Backplate"),
            (Strings{"use_back_plate", "animated_backplate", "#import_file", "backplate_frame_rate",
                     "backplate_first_frame", "backplate_blend_mode", "#set_resolution_from_backplate"}));
  cam->exposed.projection = flamelux_simulator::Camera_Projection::Orthographic;
  update(cam);
  // The second Display row depends on the state: a field of view, an orthographic width or, under
  // an imported camera, a text.
  EXPECT_EQ(rows(cam, "Display")[1], "exposed.orthographic_width");

  auto* other = add<Node_Camera>();
  imported_camera(other);
  import->curr_xform.position = {1, 2, 3};
  update(other);
  // Values supplied by the control turn into text rows with three decimals. The three offsets stay
  // editable because update applies them on top of the imported view.
  EXPECT_EQ(rows(other, "Transform"),
            (Strings{"#text Position: 1.000 m, 2.000 m, 3.000 m", "#text Yaw: -90.000 \u00b0",
                     "#text Pitch: 0.000 \u00b0", "#text Roll: -90.000 \u00b0", "yaw_offset", "pitch_offset",
                     "roll_offset", "custom_clip_planes", "exposed.near_plane", "exposed.far_plane", "#camera_use"}));
  other->custom_clip_planes = false;
  update(other);
  const Strings planes = rows(other, "Transform");
  // Rows 8 and 9 come after four texts, three offsets and custom_clip_planes. With that switch
  // off, the planes are the imported camera's 0.5 and 500.
  EXPECT_EQ(planes[8], "#text Near clipping plane: 0.500 m");
  EXPECT_EQ(planes[9], "#text Far clipping plane: 500.000 m");
  EXPECT_EQ(rows(other, "Display")[1], "#text Field of view: 60.000 \u00b0");

  auto* third = add<Node_Camera>();
  auto* l = look_at(third, Camera_Coordinate_Space::Fixed_Position);
  l->camera_position = {0, -10, 0};
  update(third);
  // A Look At node supplies position, yaw and pitch but no roll, so the roll and the clipping
  // planes remain the user's rows.
  EXPECT_EQ(rows(third, "Transform"),
            (Strings{"#text Position: 0.000 m, -10.000 m, 0.000 m", "#text Yaw: 0.000 \u00b0",
                     "#text Pitch: 0.000 \u00b0", "exposed.roll", "exposed.near_plane", "exposed.far_plane",
                     "#camera_use"}));
}

TEST_F(Camera_Test, LookAtRowsFollowTheCoordinateSpace) {
  auto* l = add<Node_Camera_Utility_Look_At>();
  EXPECT_EQ(rows(l, ""), (Strings{"focus_position", "coordinate_space", "camera_position"}));
  l->coordinate_space = Camera_Coordinate_Space::Fixed_Orientation;
  EXPECT_EQ(rows(l, "anything"), (Strings{"focus_position", "coordinate_space", "camera_radius", "yaw", "pitch"}));
  // The value 7 matches neither coordinate space, so only the rows common to both are left.
  l->coordinate_space = Camera_Coordinate_Space(7);
  EXPECT_EQ(rows(l, ""), (Strings{"focus_position", "coordinate_space"}));
}

}  // namespace
