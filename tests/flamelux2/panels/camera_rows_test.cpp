// The Camera node's rows: making it current, copying the current camera,
// and the display resolution from a backplate image written by PIL.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_fixture.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_parameters_node_rows.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;

// Derives each field it sets from k, so cameras filled with 1 and with 2 differ in all of them:
// the flags are true only above 1, and distance becomes 5 or 10. It leaves backplate_filename
// alone, so a test that needs a path sets it.
void fill(nodes::Node_Camera& c, double k) {
  c.exposed.position = {k, 2 * k, 3 * k};
  c.exposed.field_of_view = 40 + k;
  c.exposed.yaw = k;
  c.distance = 5 * k;
  c.display_resolution = {{100 * k}, {50 * k}};
  c.scale_to_fit = k > 1;
  c.display_scale_multiplier = k;
  c.forward = {k, 0, 0}, c.right = {0, k, 0}, c.up = {0, 0, k};
  c.use_back_plate = k > 1;
  c.backplate_frame_rate = {24 * k};
  c.backplate_first_frame = {k};
  c.locked = k > 1;
  c.animated_backplate = k > 1;
  // The remainder keeps the value to 0 or 1: k = 1 gives mode 1, k = 2 gives mode 0. Cameras
  // filled with 1 and 3 would share a mode.
  c.backplate_blend_mode = flamelux_simulator::Blend_Mode(int(k) % 2);
  c.pitch_offset = k;
}

TEST(Copy_Camera, CopiesTheSettingsAndKeepsTheRest) {
  nodes::Node_Camera src, dst;
  fill(src, 2);
  fill(dst, 1);
  // An empty source against a filled destination shows that the path is overwritten even when
  // there is nothing in it, not skipped.
  src.backplate_filename = "";
  dst.backplate_filename = "/plates/a.png";
  copy_camera(dst, src);
  EXPECT_EQ(dst.exposed.position, src.exposed.position);
  EXPECT_EQ(dst.exposed.field_of_view, src.exposed.field_of_view);
  // The expected numbers are those of k = 2 in the source: 5 * 2 = 10 here, 100 * 2 = 200 for the
  // width and 24 * 2 = 48 for the frame rate. The destination's own would be 5, 100 and 24.
  EXPECT_EQ(dst.distance, 10);
  EXPECT_EQ(dst.display_resolution.w.value, 200);
  EXPECT_TRUE(dst.scale_to_fit);
  EXPECT_EQ(dst.forward, src.forward);
  EXPECT_EQ(dst.up, src.up);
  EXPECT_TRUE(dst.use_back_plate);
  EXPECT_EQ(dst.backplate_frame_rate.value, 48);
  EXPECT_EQ(dst.backplate_first_frame.value, 2);
  EXPECT_EQ(dst.backplate_filename, "") << "an empty source path empties the copy's";
  // Kept: locked, animated backplate, blend mode, offsets.
  EXPECT_FALSE(dst.locked);
  EXPECT_FALSE(dst.animated_backplate);
  // Mode 1 is the destination's own, from fill with 1; the source holds 2 % 2 = 0, so a copied
  // mode would show.
  EXPECT_EQ(dst.backplate_blend_mode, flamelux_simulator::Blend_Mode(1));
  EXPECT_EQ(dst.pitch_offset, 1);
}

// Draws single tag rows of `node`, one frame per call, and finds the widgets by their text.
// `other` serves as a second camera that can be the current one. The project is also published
// through the global current_project for the length of a test.
class Camera_Rows : public Project_Test {
 protected:
  void SetUp() override {
    Project_Test::SetUp();
    current_project = project;
    node = add<nodes::Node_Camera>();
    other = add<nodes::Node_Camera>();
  }
  void TearDown() override {
    // Cleared before the base tears down, so the global does not point at the project while that
    // happens.
    current_project = nullptr;
    Project_Test::TearDown();
  }
  // Runs one whole frame with the tag's row in a fresh layout. Input sent between two calls is
  // seen by the second, which is why the tests call this again after a move, click or key.
  void row(std::string_view tag) {
    h.frame([&] {
      qui::push_layout(h.ctx, {0, 0, 900, 600}, {0, 0});
      const qui::Unit fill[] = {qui::Unit(0)};
      const qui::Unit line[] = {qui::Unit(qui::Size_Id::Height)};
      qui::layout_row(h.ctx, fill, line, true);
      camera_tag_row(h.ctx, *node, tag);
      qui::drop_layout(h.ctx);
    });
  }
  // Hovers the button, then reports whether it reacts; clicks it when asked.
  bool hover(std::string_view label, bool click) {
    // The label has to be drawn once before its position can be looked up.
    row("#camera_activate_and_copy");
    const ui_harness::Text_Record* t = h.text(label);
    EXPECT_NE(t, nullptr);
    // EXPECT_NE records the failure but goes on, so this return keeps the null record from being
    // read below.
    if (t == nullptr) return false;
    // The target lies 4 right of the pen and 4 above it: a pen at (100, 50) puts the pointer at
    // (104, 46). The record belongs to the frame just drawn, so it is read before the next one.
    h.move({int(t->pen.x) + 4, int(t->pen.y) - 4});
    row("#camera_activate_and_copy");
    row("#camera_activate_and_copy");
    // Taken before the click, so the answer tells whether the button reacted to the pointer and
    // not what the click changed afterwards.
    const bool hovered = h.ctx->hover_id == qui::get_id(h.ctx, label);
    if (click) {
      h.click();
      row("#camera_activate_and_copy");
    }
    return hovered;
  }

  ui_harness::Harness h;
  nodes::Node_Camera* node = nullptr;
  nodes::Node_Camera* other = nullptr;
};

TEST_F(Camera_Rows, OnTheCurrentCameraBothButtonsAreDisabled) {
  project->current_camera_id = node->id;
  fill(*node, 1);
  // The default camera gets other values than the node, so a copy made by mistake would turn the
  // distance from 5 into 15.
  fill(*project->default_camera, 3);
  EXPECT_FALSE(hover("Activate", true));
  EXPECT_FALSE(hover("Copy From Active", true));
  EXPECT_EQ(node->distance, 5) << "nothing copied";
}

TEST_F(Camera_Rows, WithoutACurrentCameraTheDefaultIsCopied) {
  // Id 0 means that no camera is current. The default camera, filled with 3, then is the source:
  // distance 5 * 3 = 15 and position {3, 6, 9}.
  project->current_camera_id = 0;
  fill(*node, 1);
  fill(*project->default_camera, 3);
  EXPECT_TRUE(hover("Copy From Active", true));
  EXPECT_EQ(node->distance, 15);
  EXPECT_EQ(node->exposed.position, (std::array<double, 3>{3, 6, 9}));
  // The default camera is locked here, as 3 > 1, so false shows that the lock was not copied.
  EXPECT_FALSE(node->locked);
}

TEST_F(Camera_Rows, ActivateStopsATransitionAndMakesItCurrent) {
  project->current_camera_id = other->id;
  project->camera_transition.active = true;
  fill(*other, 2);
  EXPECT_TRUE(hover("Activate", true));
  EXPECT_EQ(project->current_camera_id, node->id);
  EXPECT_FALSE(project->camera_transition.active);
  EXPECT_NE(node->distance, other->distance) << "activating copies nothing";
}

// What the camera's backplate file lost on reading is shown in one row
// under its path, in the panel of that camera only.
TEST_F(Camera_Rows, TheBackplateFilesReadWarningIsShownUnderItsPath) {
  const std::string lost = "EXR channels not read, no image layer takes them: Z";
  auto simulator = std::make_unique<flamelux_simulator::Context>();
  // The global is swapped for a local context and put back at the end. The checks in between are
  // EXPECTs, which do not leave the test early and so cannot skip the restore.
  flamelux_simulator::Context* saved = simulator_context;
  simulator_context = simulator.get();
  // Pairs the path that was read with its message. The cases below use the same path, a different
  // one and none, and only the first may show the message.
  simulator->backplate_warning = {"/plates/depth.exr", lost};
  struct Row {
    const char* filename;
    size_t shown;
  } rows[] = {{"/plates/depth.exr", 1}, {"/plates/other.exr", 0}, {"", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.filename);
    node->use_back_plate = true;
    node->backplate_filename = r.filename;
    row("#import_file");
    EXPECT_NE(h.text("Import Backplate"), nullptr);
    // Counting the matches instead of looking one up also catches a warning drawn twice.
    const size_t shown = size_t(std::count_if(h.texts.begin(), h.texts.end(),
                                              [&](const ui_harness::Text_Record& t) { return t.text == lost; }));
    EXPECT_EQ(shown, r.shown);
  }
  simulator_context = saved;
}

// A path typed into the focused backplate box while the frames come slowly
// and nested in a render step (each takes what reached the window by then):
// every letter goes to the box, none to the bindings (l, a and f toggle the
// loop, autokey and follow-playhead).
TEST_F(Camera_Rows, KeysTypedIntoTheBackplateBoxOverASlowStepStayInTheBox) {
  // With the bindings registered, a letter that slips past the box would perform a command and
  // show up in the check at the end.
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  h.queue_input(true);
  node->backplate_filename = "/plates/shot.png";
  row("#import_file");
  const ui_harness::Text_Record* shown = h.text("/plates/shot.png");
  ASSERT_NE(shown, nullptr);
  h.move({int(shown->pen.x) + 2, int(shown->pen.y) - 4});
  h.click();
  row("#import_file");
  row("#import_file");
  ASSERT_NE(h.ctx->active_id, 0u) << "the click did not focus the box";
  // End moves the caret behind the existing path, so the letters are appended and the result is
  // "/plates/shot.png" followed by "laf".
  h.key_down(qui::Key::End);
  h.key_up(qui::Key::End);
  row("#import_file");
  h.ctx->nested_frame = true;
  for (const char c : std::string_view("laf")) {
    // Relies on the letter keys being numbered in sequence: 'l' is 11 after 'a', so its key is
    // Key::A + 11.
    const qui::Key key = qui::Key(uint16_t(qui::Key::A) + uint16_t(c - 'a'));
    // Each letter arrives both as a key press and as text, so the bindings and the box each have
    // something to react to.
    h.key_down(key);
    h.type(std::string(1, c));
    h.key_up(key);
    row("#import_file");  // a nested frame for each letter, as the pump brings it
  }
  row("#import_file");
  h.ctx->nested_frame = false;
  row("#import_file");
  h.tap(qui::Key::Return);
  row("#import_file");
  EXPECT_EQ(node->backplate_filename, "/plates/shot.pnglaf");
  for (std::string_view command : {"toggle-loop", "toggle-timeline-autokey", "toggle-follow-playhead"})
    EXPECT_FALSE(h.ctx->io.shortcuts.performed.contains(command)) << command;
}

// Sets up what reading an image needs: the qts context for the whole suite, then for each test a
// read-only "sys" mount and an asset context built on both.
class Backplate_Resolution : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(2)); }
  static void TearDownTestSuite() { qts::fini(); }
  void SetUp() override {
    fsys.sys_mount = qio::mount_unlocked(&fsys, "sys", {qio::Mount_Flag::READ}, &qio::sys_kind, {});
    ASSERT_NE(fsys.sys_mount, nullptr);
    ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &fsys));
  }
  void TearDown() override {
    // The assets were initialised with the file system, so they are finished before its mount
    // goes. The null check covers a SetUp that stopped at a failed mount.
    qam::fini(&assets);
    if (fsys.sys_mount != nullptr) qio::unmount_unlocked(&fsys, fsys.sys_mount);
  }
  qio::Context fsys;
  qam::Context assets;
};

TEST_F(Backplate_Resolution, TheImageSizeBecomesTheDisplayResolution) {
  const std::filesystem::path png = test_support::temp_dir() / "plate.png";
  ASSERT_EQ(test_support::run_command("/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (1920, 1080), "
                                      "(10, 20, 30)).save('" +
                                      png.string() + "')\"")
                .status,
            0);
  nodes::Node_Camera camera;
  // 640 by 480 differs from the image's size in both directions, so an untouched resolution and
  // one taken from the file cannot be confused.
  camera.display_resolution = {{640}, {480}};
  camera.backplate_filename = (png.parent_path() / "missing.png").string();
  camera_resolution_from_backplate(&assets, camera);
  EXPECT_EQ(camera.display_resolution.w.value, 640) << "a missing file changes nothing";
  EXPECT_EQ(camera.display_resolution.h.value, 480);
  camera.backplate_filename = png.string();
  camera_resolution_from_backplate(&assets, camera);
  EXPECT_EQ(camera.display_resolution.w.value, 1920);
  EXPECT_EQ(camera.display_resolution.h.value, 1080);
}

}  // namespace
