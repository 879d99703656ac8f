// The program's frame in a real window on an Xvfb of the test's own: the
// unsaved-changes question answered with the Return key saves the project
// and goes on with the new one; the export progress window sits in the
// middle and its Cancel button stops the export and plays the project; the
// settings windows take a key stroke for a shortcut and a typed tag.
// Captures go to build/test-output/flamelux2/windows/.
#include <gtest/gtest.h>
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qui/context.h"
#include "qui/icons.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "support/x11/live_program.h"
#include "support/x11/own_display.h"

namespace {

namespace fs = std::filesystem;

// An RGB capture, decoded.
struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  qui::Color at(int x, int y) const {
    const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2], 255};
  }
  int count(qui::Color c) const {
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] == c.r && rgb[i + 1] == c.g && rgb[i + 2] == c.b;
    return n;
  }
};
Image load_rgb(const fs::path& path) {
  Image img;
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int n = 0;
  uint8_t* p = stbi_load_from_memory(reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()), &img.w,
                                     &img.h, &n, 3);
  if (p != nullptr) img.rgb.assign(p, p + size_t(img.w) * size_t(img.h) * 3);
  stbi_image_free(p);
  return img;
}
using test_support::Live_Program;
using test_support::Own_Display;

// No leak check in the program: SDL never closes its D-Bus connection, and
// the GL driver it unloads leaves blocks without roots. LP_NUM_THREADS=0
// keeps llvmpipe from stalling at close. HOME is the test's own folder.
// Scenes that compile the GPU programs share one shader cache, so only the
// first run pays for the compilation.
std::string program(const fs::path& home, const std::string& scene, const fs::path& dir, const fs::path& out) {
  return "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" LP_NUM_THREADS=0 MESA_SHADER_CACHE_DIR='" +
         test_support::build_path("MESA_SHADER_CACHE_DIR") + "' HOME='" + home.string() + "' " +
         test_support::build_path("WINDOWS_EXE") + " --scene " + scene + " --dir '" + dir.string() +
         "' --frames 10 --out '" + out.string() + "'";
}

bool has_line(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    // Out of the program's 800 x 600 window at (0, 0).
    ASSERT_EQ(test_support::pointer_to(display, 900, 700), 0);
  }
  fs::path capture(const std::string& name) const { return test_support::output_dir() / ("windows_" + name + ".png"); }
  static bool png_ok(const fs::path& png) { return std::system(("pngcheck -q '" + png.string() + "'").c_str()) == 0; }

  Own_Display display{"1024x768x24"};
  fs::path dir = test_support::temp_dir();
};

// What a helper outside the fixture needs of it.
struct Windows_Display {
  const Own_Display& display;
  fs::path dir;
  fs::path capture(const std::string& name) const {
    return test_support::output_dir() / ("windows_" + name + ".png");
  }
  static bool png_ok(const fs::path& png) { return std::system(("pngcheck -q '" + png.string() + "'").c_str()) == 0; }
};

TEST_F(Windows, UnsavedChangesQuestionShowsAndReturnSaves) {
  // Shown: the question waits, nothing is written.
  const fs::path asked = capture("unsaved_question");
  std::string out = display.output(program(dir, "unsaved", dir, asked) + "; echo exit=$?");
  EXPECT_TRUE(has_line(out, "exit=0")) << out;
  EXPECT_TRUE(has_line(out, "asking Save Project")) << out;
  EXPECT_FALSE(has_line(out, "saved")) << out;
  EXPECT_TRUE(png_ok(asked));

  // Answered with Return: the project is saved, then the new one replaces it.
  Live_Program live(display, program(dir, "unsaved", dir, capture("unsaved_answered")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_EQ(test_support::pointer_to(display, 400, 300), 0);  // the keyboard follows the pointer
  ASSERT_EQ(display.run("xdotool key Return"), 0);
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(has_line(live.output(), "saved")) << live.output();
  EXPECT_TRUE(has_line(live.output(), "new project")) << live.output();
  EXPECT_FALSE(has_line(live.output(), "asking Save Project")) << live.output();
  EXPECT_TRUE(fs::exists(dir / "scene.flare"));
}

TEST_F(Windows, ExportProgressIsCentredAndCancelPlays) {
  const fs::path shown = capture("export_progress");
  const std::string out = display.output(program(dir, "export", dir, shown) + "; echo exit=$?");
  ASSERT_TRUE(has_line(out, "exit=0")) << out;
  EXPECT_TRUE(png_ok(shown));
  const qui::Rect w = test_support::read_probes(out)["window"];
  ASSERT_GT(w.w, 0) << out;
  EXPECT_EQ(w.x, (800 - w.w) / 2);
  EXPECT_EQ(w.y, (600 - w.h) / 2);

  Live_Program live(display, program(dir, "cancel", dir, capture("export_cancelled")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const qui::Rect cancel = live.probes()["cancel"];
  ASSERT_GT(cancel.w, 0) << live.output();
  ASSERT_EQ(test_support::pointer_to(display, cancel.x + cancel.w / 2, cancel.y + cancel.h / 2), 0);
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(has_line(live.output(), "cancelled 1")) << live.output();
  EXPECT_TRUE(has_line(live.output(), "playing")) << live.output();
}

// ------------------------------------------------------------ the main window

// The layout after the graph section was dropped at the viewport's right
// edge: slot 5 became a horizontal split of the viewport (9) and the graph
// (8), and the graph's old split gave its place to the node details.
constexpr std::string_view DOCKED_LAYOUT = "AQAAAAAAAwIAOAFN5g5GAwUEADgCbJ1QjAMJCAA4AQAAAAAAAAAAAAB/LT38A8dp+vwD";

// Moves the pointer and waits until the control under it holds the hover,
// which it takes one frame after the frame that saw the pointer: the pointer
// goes one pixel to the right first, then onto the point, and the wait is
// for the frame that saw each (frames, not a delay: a loaded machine may
// draw one a second).
void point(const Own_Display& display, Live_Program& live, int x, int y) {
  const std::string row = " " + std::to_string(y) + "\n";
  ASSERT_EQ(test_support::pointer_to(display, x + 1, y), 0);
  ASSERT_TRUE(live.wait_for("pointer " + std::to_string(x + 1) + row)) << live.output();
  ASSERT_EQ(display.run("xdotool mousemove_relative --sync -- -1 0"), 0);
  ASSERT_TRUE(live.wait_for("pointer " + std::to_string(x) + row)) << live.output();
}

// The hover the program printed last ("hover <id>"), "" before any.
std::string last_hover(std::string_view output) {
  const size_t at = output.rfind("hover ");
  if (at == std::string_view::npos) return {};
  const size_t end = output.find('\n', at);
  return std::string(output.substr(at + 6, end == std::string_view::npos ? end : end - at - 6));
}

// Waits until a widget other than `before` holds the hover, as printed from
// `from` on; false when the program ended first.
bool hover_moved(Live_Program& live, size_t from, const std::string& before) {
  for (;;) {
    const std::string now = last_hover(std::string_view(live.output()).substr(from));
    if (!now.empty() && now != "0" && now != before) return true;
    if (!live.wait_for("hover ")) return false;
  }
}

// A left click the program sees as a press and a release in frames of their
// own: a button acts on a release that follows its press.
void click_seen(const Own_Display& display, Live_Program& live) {
  ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
  ASSERT_TRUE(live.wait_for("left 1\n")) << live.output();
  ASSERT_EQ(display.run("xdotool mouseup 1"), 0);
  ASSERT_TRUE(live.wait_for("left 0\n")) << live.output();
}

long differing_pixels(const Own_Display& display, const fs::path& a, const fs::path& b) {
  const std::string out =
      display.output("compare -metric AE '" + a.string() + "' '" + b.string() + "' null: 2>&1; echo");
  return out.empty() ? -1 : std::atol(out.c_str());
}

TEST_F(Windows, MainWindowDrawsTheSameTwice) {
  const fs::path first = capture("main_default"), again = capture("main_default_again");
  for (const fs::path& png : {first, again}) {
    const std::string out = display.output(program(dir, "main", dir, png) + "; echo exit=$?");
    ASSERT_TRUE(has_line(out, "exit=0")) << out;
    EXPECT_TRUE(has_line(out, "fullscreen 0")) << out;
    EXPECT_TRUE(png_ok(png));
  }
  EXPECT_EQ(differing_pixels(display, first, again), 0);
  const fs::path parameters = capture("main_parameter_window");
  const std::string out = display.output(program(dir, "parameters", dir, parameters) + "; echo exit=$?");
  ASSERT_TRUE(has_line(out, "exit=0")) << out;
  EXPECT_TRUE(png_ok(parameters));
  EXPECT_GT(differing_pixels(display, first, parameters), 0);
}

// With the Camera selected, the node-details section draws its real panel:
// its tag row and first plain row lie in the section, and the window differs
// from the default scene's, whose section shows the empty state.
TEST_F(Windows, NodeDetailsShowsTheSelectedNodesRows) {
  const fs::path empty = capture("main_node_details_empty"), selected = capture("main_node_details");
  std::string out = display.output(program(dir, "main", dir, empty) + "; echo exit=$?");
  ASSERT_TRUE(has_line(out, "exit=0")) << out;
  out = display.output(program(dir, "node_details", dir, selected) + "; echo exit=$?");
  ASSERT_TRUE(has_line(out, "exit=0")) << out;
  ASSERT_TRUE(png_ok(selected));
  auto probes = test_support::read_probes(out);
  const qui::Rect section = probes["parameters"];
  ASSERT_GT(section.w, 0) << out;
  for (const char* row : {"#camera_activate_and_copy", "locked"}) {
    SCOPED_TRACE(row);
    const qui::Rect r = probes[row];
    ASSERT_GT(r.w, 0) << out;
    ASSERT_GT(r.h, 0) << out;
    EXPECT_GE(r.x, section.x);
    EXPECT_GE(r.y, section.y);
    EXPECT_LE(r.x + r.w, section.x + section.w);
    EXPECT_LE(r.y + r.h, section.y + section.h);
  }
  // The tag row (the panel's first, fully in view) draws its label and its
  // button: it is not one flat colour.
  const Image img = load_rgb(selected);
  ASSERT_GT(img.w, 0);
  const qui::Rect r = probes["#camera_activate_and_copy"];
  const qui::Color first = img.at(r.x, r.y + r.h / 2);
  int differing = 0;
  for (int x = r.x; x < std::min(r.x + r.w, img.w); ++x) differing += img.at(x, r.y + r.h / 2) != first;
  EXPECT_GT(differing, 0);
  EXPECT_GT(differing_pixels(display, empty, selected), 0);
}

TEST_F(Windows, GraphSectionDocksBesideTheViewport) {
  // The drag ends by releasing the left button, or by pressing the right
  // one while the left is still held.
  for (const bool right_press : {false, true}) {
    SCOPED_TRACE(right_press ? "right press" : "release");
    Live_Program live(display, program(dir, "main", dir, capture(right_press ? "main_docked_right" : "main_docked")),
                      dir / "stop");
    ASSERT_TRUE(live.wait_for("ready")) << live.output();
    const qui::Rect graph = live.probes()["graph"], viewport = live.probes()["viewport"];
    ASSERT_GT(graph.w, 0) << live.output();
    point(display, live, graph.x + 9, graph.y + 12);
    ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
    ASSERT_TRUE(live.wait_for("dragged ")) << live.output();
    point(display, live, viewport.x + viewport.w / 2, viewport.y + viewport.h / 2);
    point(display, live, viewport.x + viewport.w - 5, viewport.y + viewport.h / 2);
    ASSERT_EQ(display.run(right_press ? "xdotool mousedown 3" : "xdotool mouseup 1"), 0);
    ASSERT_TRUE(live.wait_for("dragged 0")) << live.output();
    if (right_press) {
      ASSERT_EQ(display.run("xdotool mouseup 3 mouseup 1"), 0);
    }
    ASSERT_TRUE(live.finish()) << live.output();
    EXPECT_TRUE(has_line(live.output(), "layout " + std::string(DOCKED_LAYOUT))) << live.output();
    EXPECT_TRUE(png_ok(capture(right_press ? "main_docked_right" : "main_docked")));
  }
}

TEST_F(Windows, TimelineFullScreenButtonShowsItAlone) {
  Live_Program live(display, program(dir, "main", dir, capture("main_timeline_fullscreen")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const qui::Rect timeline = live.probes()["timeline"];
  ASSERT_GT(timeline.w, 0) << live.output();
  // The last of the header's buttons, 4 pixels before the right edge.
  point(display, live, timeline.x + timeline.w - 4 - 10, timeline.y + 12);
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for("fullscreen 4")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(has_line(live.output(), "fullscreen 4")) << live.output();
  EXPECT_TRUE(png_ok(capture("main_timeline_fullscreen")));
}

// ------------------------------------------------------------ the viewport

// The red, green and blue bytes of one pixel of a PNG file ("r g b").
std::string pixel(const Own_Display& display, const fs::path& png, int x, int y) {
  const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
  return display.output("convert '" + png.string() + "' -format '%[fx:int(" + at + ".r*255+0.5)] %[fx:int(" + at +
                        ".g*255+0.5)] %[fx:int(" + at + ".b*255+0.5)]' info:");
}

TEST_F(Windows, ViewportShowsTheFinalImage) {
  const fs::path shown = capture("viewport");
  const std::string out = display.output(program(dir, "viewport", dir, shown) + "; echo exit=$?");
  ASSERT_TRUE(has_line(out, "exit=0")) << out;
  EXPECT_TRUE(png_ok(shown));
  const qui::Rect v = test_support::read_probes(out)["viewport"];
  ASSERT_GT(v.w, 16) << out;
  ASSERT_GT(v.h, 16) << out;
  // The scene's final image is one colour (0.85, 0.35, 0.08), shown as it
  // is: no overlay over it.
  int r = -1, g = -1, b = -1;
  const std::string rgb = pixel(display, shown, v.x + v.w / 2, v.y + v.h / 2);
  ASSERT_EQ(std::sscanf(rgb.c_str(), "%d %d %d", &r, &g, &b), 3) << rgb;
  EXPECT_NEAR(r, 217, 2);
  EXPECT_NEAR(g, 89, 2);
  EXPECT_NEAR(b, 20, 2);
}

// Through a square Camera node the wide viewport has half-dark bars at the
// sides; a drag orbits by 0.4 degrees a pixel, and keypad 7 and a click on
// the gizmo's "Z" glide to the top view in 18 frames of the fixed clock.
TEST_F(Windows, ViewportCameraOrbitsAndGlidesToTheTopView) {
  const fs::path first = capture("viewport_camera"), again = capture("viewport_camera_again");
  for (const fs::path& png : {first, again}) {
    const std::string out = display.output(program(dir, "camera", dir, png) + "; echo exit=$?");
    ASSERT_TRUE(has_line(out, "exit=0")) << out;
    EXPECT_TRUE(png_ok(png));
  }
  EXPECT_EQ(differing_pixels(display, first, again), 0);
  const std::string out = display.output(program(dir, "camera", dir, first) + "; echo exit=$?");
  const qui::Rect v = test_support::read_probes(out)["viewport"];
  ASSERT_GT(v.w, v.h) << out;
  int r = -1, g = -1, b = -1;
  const std::string bar = pixel(display, first, v.x + 2, v.y + v.h / 2);
  ASSERT_EQ(std::sscanf(bar.c_str(), "%d %d %d", &r, &g, &b), 3) << bar;
  EXPECT_NEAR(r, 108, 3);  // the final colour (217, 89, 20) at half
  EXPECT_NEAR(g, 44, 3);
  EXPECT_NEAR(b, 10, 3);

  Live_Program live(display, program(dir, "camera", dir, capture("viewport_camera_live")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const qui::Rect z = live.probes()["gizmo_z"];
  ASSERT_GT(z.w, 0) << live.output();
  ASSERT_TRUE(live.wait_for("pose 0.0 0.0\n")) << live.output();
  // Each input is sent once the program saw the one before.
  auto point = [&](int x, int y) {
    ASSERT_EQ(test_support::pointer_to(display, x, y), 0);
    ASSERT_TRUE(live.wait_for("pointer " + std::to_string(x) + " " + std::to_string(y) + "\n")) << live.output();
  };
  auto button = [&](bool down) {
    ASSERT_EQ(display.run(down ? "xdotool mousedown 1" : "xdotool mouseup 1"), 0);
    ASSERT_TRUE(live.wait_for(down ? "left 1\n" : "left 0\n")) << live.output();
  };
  auto drag_right = [&] {
    const int x = v.x + v.w / 2, y = v.y + v.h / 2;
    point(x, y);
    point(x + 1, y);  // the viewport is hovered from the frame after the first move
    button(true);
    point(x + 26, y);
    point(x + 51, y);
    button(false);
  };
  // A pose printed since output position `from`, read while waiting for
  // input lines or still to come.
  auto pose_since = [&](size_t from, const std::string& pose) {
    return live.output().find(pose, from) != std::string::npos || live.wait_for(pose);
  };
  size_t from = live.output().size();
  drag_right();
  ASSERT_TRUE(pose_since(from, "pose 0.0 -20.0\n")) << live.output();
  // Keypad 7 glides to the top view over 0.3 s: a new pose in each of the
  // 18 frames of the fixed clock, the last one exact.
  from = live.output().size();
  ASSERT_EQ(display.run("xdotool key KP_7"), 0);
  ASSERT_TRUE(pose_since(from, "pose -90.0 0.0\n")) << live.output();
  const std::string glide = live.output().substr(from, live.output().find("pose -90.0 0.0\n", from) - from);
  size_t poses = 0;
  for (size_t at = glide.find("pose "); at != std::string::npos; at = glide.find("pose ", at + 1)) ++poses;
  EXPECT_EQ(poses, 17u) << glide;
  // Keypad 3 turns to the right view, where the gizmo's "Z" end points up
  // again, as it did where the program printed its probe.
  from = live.output().size();
  ASSERT_EQ(display.run("xdotool key KP_3"), 0);
  ASSERT_TRUE(pose_since(from, "pose 0.0 90.0\n")) << live.output();
  from = live.output().size();
  point(z.x + 1, z.y + 1);
  point(z.x + 1, z.y + 2);
  button(true);
  button(false);
  ASSERT_TRUE(pose_since(from, "pose -90.0 0.0\n")) << live.output();
  from = live.output().size();
  drag_right();
  ASSERT_TRUE(pose_since(from, "pose -90.0 -20.0\n")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(png_ok(capture("viewport_camera_live")));
}

// ------------------------------------------------------------ the timeline

// The last "time T" line of the output.
double last_time(const std::string& output) {
  const size_t at = ("\n" + output).rfind("\ntime ");
  return at == std::string::npos ? -1 : std::atof(output.c_str() + at + 5);
}

// The timeline alone draws the same twice; live, its play button starts the
// clock, and a press on the ruler hands the drag to the scrubber: paused
// while held, one second later 140 pixels to the right, playing again on
// release.
TEST_F(Windows, TimelinePlaysAndScrubs) {
  const fs::path first = capture("timeline"), again = capture("timeline_again");
  for (const fs::path& png : {first, again}) {
    const std::string out = display.output(program(dir, "timeline", dir, png) + "; echo exit=$?");
    ASSERT_TRUE(has_line(out, "exit=0")) << out;
    EXPECT_TRUE(png_ok(png));
  }
  EXPECT_EQ(differing_pixels(display, first, again), 0);

  Live_Program live(display, program(dir, "timeline", dir, capture("timeline_live")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const qui::Rect play = live.probes()["##play/pause"], scrubber = live.probes()["#scrubber"];
  ASSERT_GT(play.w, 0) << live.output();
  ASSERT_GT(scrubber.w, 0) << live.output();
  ASSERT_TRUE(live.wait_for("playing 0\n")) << live.output();
  point(display, live, play.x + play.w / 2, play.y + play.h / 2);
  point(display, live, play.x + play.w / 2 + 1, play.y + play.h / 2);
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for("playing 1\n")) << live.output();

  // The ruler lies above the scrubber's handle, the loop region's band along
  // its bottom.
  const int x = scrubber.x + scrubber.w / 2, y = scrubber.y - 14;
  point(display, live, x, y);
  point(display, live, x + 1, y);
  ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
  ASSERT_TRUE(live.wait_for("playing 0\n")) << live.output();
  ASSERT_TRUE(live.wait_for("time ")) << live.output();  // the time under the press
  const double pressed = last_time(live.output());
  point(display, live, x + 71, y);
  point(display, live, x + 141, y);
  ASSERT_TRUE(live.wait_for("time ")) << live.output();
  EXPECT_NEAR(last_time(live.output()) - pressed, 1.0, 1.0 / 140) << live.output();
  ASSERT_EQ(display.run("xdotool mouseup 1"), 0);
  ASSERT_TRUE(live.wait_for("playing 1\n")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(png_ok(capture("timeline_live")));
}

// The window buttons in a real window: the hovered close button fills its
// full-height cell with the style's Error colour; the middle one shows
// "maximize" in a window that is not maximised. No scene of this tool draws
// the missing-icon pattern.
TEST_F(Windows, HoveredCloseButtonFillsItsCellWithTheErrorColour) {
  const fs::path png = capture("main_window_buttons");
  Live_Program live(display, program(dir, "window_buttons", dir, png), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const std::map<std::string, qui::Rect> probes = live.probes();
  ASSERT_TRUE(probes.contains("close")) << live.output();
  const qui::Rect close = probes.at("close");
  EXPECT_EQ(close.w, 48);
  point(display, live, close.x + close.w / 2, close.y + close.h / 2 + 4);
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(has_line(live.output(), "icon maximize")) << live.output();
  EXPECT_EQ(live.output().find("Unknown icon"), std::string::npos) << live.output();
  ASSERT_TRUE(png_ok(png));
  const qui::Color error = qui::default_style().colors[size_t(qui::Color_Id::Error)];
  const Image img = load_rgb(png);
  ASSERT_GE(img.w, close.x + close.w);
  // A corner of the cell, clear of the icon; and outside the cell, the bar.
  EXPECT_EQ(img.at(close.x + 2, std::max(close.y, 0) + 2), error);
  EXPECT_EQ(img.at(close.x + close.w - 3, close.y + close.h - 3), error);
  EXPECT_NE(img.at(close.x - 3, 10), error);
  EXPECT_EQ(img.count(qui::PLACEHOLDER_TINT), 0);
}

// Under a window manager (openbox on the test's own Xvfb), the middle button
// maximises the window and then restores it, showing "restore" while
// maximised; the left one minimises it.
TEST_F(Windows, WindowButtonsMaximiseRestoreAndMinimise) {
  ASSERT_TRUE(display.start({"openbox"}));
  ASSERT_TRUE(test_support::wait_until([&] {
    return display.output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
  })) << "openbox did not start";
  Live_Program live(display, program(dir, "window_buttons", dir, capture("window_buttons_restored")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const qui::Rect close = live.probes().at("close");
  // The program's window is the one openbox gave the focus to.
  std::string id = display.output("xdotool getactivewindow");
  while (!id.empty() && id.back() == '\n') id.pop_back();
  ASSERT_FALSE(id.empty());
  auto state = [&] { return display.output("xprop -id " + id + " _NET_WM_STATE WM_STATE"); };
  // The buttons from the right: close, then the middle one, then minimise.
  const int y = close.y + close.h / 2 + 4;
  auto click = [&](int x) {
    point(display, live, x, y);
    ASSERT_EQ(display.run("xdotool click 1"), 0);
  };
  click(close.x - 48 + 24);
  ASSERT_TRUE(live.wait_for("icon restore")) << live.output();
  std::string s = state();
  EXPECT_NE(s.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << s;
  EXPECT_NE(s.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << s;
  click(close.x - 48 + 30);  // elsewhere on it: the program reports a pointer that moved
  ASSERT_TRUE(live.wait_for("icon maximize")) << live.output();
  s = state();
  EXPECT_EQ(s.find("MAXIMIZED"), std::string::npos) << s;
  click(close.x - 96 - qui::default_style().sizes[size_t(qui::Size_Id::Spacing_X)] + 24);
  test_support::wait_until([&] { return state().find("Iconic") != std::string::npos; });
  EXPECT_NE(state().find("Iconic"), std::string::npos) << state();
  // Minimised, the program draws no frame to see its stop file: shown again
  // first, it stops at once.
  display.run("xdotool windowactivate " + id);
  EXPECT_TRUE(live.finish()) << live.output();
}

TEST_F(Windows, MainWindowHasNoMissingIcon) {
  const fs::path png = capture("main_icons");
  const std::string out = display.output(program(dir, "main", dir, png) + " 2>&1; echo exit=$?");
  ASSERT_TRUE(has_line(out, "exit=0")) << out;
  EXPECT_EQ(out.find("Unknown icon"), std::string::npos) << out;
  EXPECT_EQ(load_rgb(png).count(qui::PLACEHOLDER_TINT), 0);
}

// ------------------------------------------------------------ the settings windows

// The centre of a probe the program printed.
std::pair<int, int> centre(const qui::Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// Clicks at the probe's centre once the program saw the pointer there (and
// a pixel further, so the control under it is hovered), releasing the
// button only after a frame saw it held: a press and release within one
// frame does not leave a popup open.
// Whether `text` was printed since output position `from`, read while
// waiting for other lines or still to come.
bool printed_since(Live_Program& live, size_t from, std::string_view text) {
  return live.output().find(text, from) != std::string::npos || live.wait_for(text);
}

void click_probe(const Own_Display& display, Live_Program& live, const qui::Rect& probe) {
  const auto [x, y] = centre(probe);
  point(display, live, x, y);
  point(display, live, x + 1, y);
  ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
  ASSERT_TRUE(live.wait_for("left 1\n")) << live.output();
  ASSERT_EQ(display.run("xdotool mouseup 1"), 0);
  ASSERT_TRUE(live.wait_for("left 0\n")) << live.output();
}

// The Preferences window opens on General; live, its Shortcuts section
// filters by a typed search, and the add button of the "undo" row binds the
// next key stroke pressed: Ctrl+Y joins Ctrl+Z (and leaves "redo").
TEST_F(Windows, PreferencesShortcutTakesThePressedKeyStroke) {
  const fs::path general = test_support::output_dir() / "preferences_general.png";
  const std::string out = display.output(program(dir, "preferences", dir, general) + "; echo exit=$?");
  ASSERT_TRUE(has_line(out, "exit=0")) << out;
  EXPECT_TRUE(png_ok(general));
  EXPECT_TRUE(test_support::read_probes(out).contains("Shortcuts")) << out;
  EXPECT_FALSE(test_support::read_probes(out).contains("Undo")) << out;  // General lists no command

  const fs::path shortcuts = test_support::output_dir() / "preferences_shortcuts.png";
  Live_Program live(display, program(dir, "preferences", dir, shortcuts), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_TRUE(live.wait_for("keys undo: Ctrl+Z\n")) << live.output();
  size_t from = live.output().size();
  click_probe(display, live, live.probes()["Shortcuts"]);
  // The section's rows are drawn, and its search box in the title bar.
  ASSERT_TRUE(printed_since(live, from, "probe Undo ")) << live.output();
  click_probe(display, live, live.probes()["search_box"]);
  ASSERT_EQ(display.run("xdotool type undo"), 0);
  ASSERT_TRUE(live.wait_for("search undo\n")) << live.output();
  from = live.output().size();
  click_probe(display, live, live.probes()["undo_add"]);
  ASSERT_TRUE(printed_since(live, from, "adding undo\n")) << live.output();
  ASSERT_EQ(display.run("xdotool key ctrl+y"), 0);
  ASSERT_TRUE(live.wait_for("keys undo: Ctrl+Z     Ctrl+Y\n")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(png_ok(shortcuts));
}

// Live, a tag typed into the Project Settings' new-tag box is normalised
// when Return submits it; the Thumbnail section then plays the project's
// 4 x 2 atlas, one square cell at a time in the 128-pixel preview.
TEST_F(Windows, ProjectSettingsTakeATypedTagAndShowTheThumbnail) {
  const fs::path png = test_support::output_dir() / "project_settings_thumbnail.png";
  Live_Program live(display, program(dir, "project_settings", dir, png), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_TRUE(live.wait_for("tags []\n")) << live.output();
  click_probe(display, live, live.probes()["#new-tag"]);
  ASSERT_EQ(display.run("xdotool type ' #Fire Smoke '"), 0);
  ASSERT_EQ(display.run("xdotool key Return"), 0);
  ASSERT_TRUE(live.wait_for("tags [\"Fire-Smoke\"]\n")) << live.output();
  const size_t from = live.output().size();
  click_probe(display, live, live.probes()["Thumbnail"]);
  ASSERT_TRUE(printed_since(live, from, "probe Preview ")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  ASSERT_TRUE(png_ok(png));
  // The cells' colours: red 40 or 230, green 60 or 200, blue 30 or 220.
  const Image img = load_rgb(png);
  int cell_pixels = 0;
  for (const uint8_t r : {uint8_t(40), uint8_t(230)})
    for (const uint8_t g : {uint8_t(60), uint8_t(200)})
      for (const uint8_t b : {uint8_t(30), uint8_t(220)}) cell_pixels = std::max(cell_pixels, img.count({r, g, b, 255}));
  EXPECT_GE(cell_pixels, 120 * 120);
}

}  // namespace

// ------------------------------------------------------------ the Export and Render tabs

namespace tabs {

// The "frame K at F" lines of the output, in order.
std::vector<std::pair<long, long>> shown_frames(const std::string& output) {
  std::vector<std::pair<long, long>> out;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    long k = 0, f = 0;
    if (std::sscanf(line.c_str(), "frame %ld at %ld", &k, &f) == 2) out.emplace_back(k, f);
  }
  return out;
}

bool near(qui::Color c, int r, int g, int b) {
  return std::abs(int(c.r) - r) <= 24 && std::abs(int(c.g) - g) <= 24 && std::abs(int(c.b) - b) <= 24;
}

}  // namespace tabs

// The Export tab draws the same twice; live, its play button plays the
// flipbook at 32 frames a second of the UI clock, and a press in the middle
// of the ruler pauses on frame 4 of 8 until the release.
TEST_F(Windows, ExportTabPlaysAtItsRateAndScrubs) {
  const fs::path first = capture("export_tab"), again = capture("export_tab_again");
  for (const fs::path& png : {first, again}) {
    const std::string out = display.output(program(dir, "export_tab", dir, png) + "; echo exit=$?");
    ASSERT_TRUE(has_line(out, "exit=0")) << out;
    EXPECT_TRUE(png_ok(png));
  }
  EXPECT_EQ(differing_pixels(display, first, again), 0);

  Live_Program live(display, program(dir, "export_tab", dir, capture("export_tab_live")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const qui::Rect play = live.probes()["##play/pause"], ruler = live.probes()["ruler"];
  ASSERT_GT(play.w, 0) << live.output();
  ASSERT_GT(ruler.w, 24) << live.output();
  ASSERT_TRUE(live.wait_for("playing 0 on 0\n")) << live.output();
  point(display, live, play.x + play.w / 2, play.y + play.h / 2);
  point(display, live, play.x + play.w / 2 + 1, play.y + play.h / 2);
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for("playing 1")) << live.output();
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(live.wait_for("frame ")) << live.output();
  const std::string& all = live.output();
  const auto frames = tabs::shown_frames(all.substr(all.find("playing 1")));
  ASSERT_GE(frames.size(), 16u);
  // One advance a line (the frames wrap at 8): as many as 32 a second of the
  // UI's 60, within one.
  const double expected = double(frames.back().second - frames.front().second) * 32.0 / 60.0;
  EXPECT_NEAR(double(frames.size() - 1), expected, 1.0) << live.output();

  // The inner ruler leaves 12 pixels a side; its middle is frame 4 of 8.
  const int inner_x = ruler.x + 12, inner_w = ruler.w - 24;
  const int x = inner_x + (inner_w + 1) / 2, y = ruler.y + ruler.h / 2;
  point(display, live, x, y);
  point(display, live, x + 1, y);
  ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
  ASSERT_TRUE(live.wait_for("playing 0 on 4\n")) << live.output();
  ASSERT_EQ(display.run("xdotool mouseup 1"), 0);
  ASSERT_TRUE(live.wait_for("playing 1")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(png_ok(capture("export_tab_live")));
}

// The Render tab draws the same twice and shows the part of the texture the
// simulator drew upright (its row 31 on top, row 0 at the bottom, nothing of
// the magenta beyond); live, dragging the right crop handle 10 pixels on the
// quarter-size image widens the camera's output by 80 pixels at once.
TEST_F(Windows, RenderTabShowsTheOutputUprightAndTheCropHandleResizes) {
  const fs::path first = capture("render_tab"), again = capture("render_tab_again");
  std::string out;
  for (const fs::path& png : {first, again}) {
    out = display.output(program(dir, "render_tab", dir, png) + "; echo exit=$?");
    ASSERT_TRUE(has_line(out, "exit=0")) << out;
    EXPECT_TRUE(png_ok(png));
  }
  EXPECT_EQ(differing_pixels(display, first, again), 0);
  const qui::Rect image = test_support::read_probes(out)["image"];
  ASSERT_EQ(image.w, 480) << out;
  ASSERT_EQ(image.h, 270) << out;
  const Image shot = load_rgb(first);
  ASSERT_GT(shot.w, image.x + image.w);
  const int x = image.x + image.w / 6;
  EXPECT_TRUE(tabs::near(shot.at(x, image.y + 4), 31 * 8, 255 - 31 * 8, 60));
  EXPECT_TRUE(tabs::near(shot.at(x, image.y + image.h - 5), 0, 255, 60));
  EXPECT_EQ(shot.count({255, 0, 255, 255}), 0);

  Live_Program live(display, program(dir, "render_tab", dir, capture("render_tab_live")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_TRUE(live.wait_for("resolution 1920 x 1080\n")) << live.output();
  const int hx = image.x + image.w + 1, hy = image.y + (image.h - 2) / 2 + 3;
  point(display, live, hx, hy);
  point(display, live, hx + 1, hy);
  ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
  ASSERT_TRUE(live.wait_for("left 1\n")) << live.output();
  point(display, live, hx + 6, hy);
  point(display, live, hx + 11, hy);
  ASSERT_TRUE(live.wait_for("resolution 2000 x 1080\n")) << live.output();
  ASSERT_EQ(display.run("xdotool mouseup 1"), 0);
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(png_ok(capture("render_tab_live")));
}

// ------------------------------------------------------------ gradient editor

namespace {

// The positions of the last "keys" line of the output.
std::vector<double> last_keys(const std::string& output) {
  const size_t at = ("\n" + output).rfind("\nkeys");
  std::vector<double> keys;
  if (at == std::string::npos) return keys;
  std::istringstream line(output.substr(at, output.find('\n', at) - at));
  std::string word;
  line >> word;
  for (double v; line >> v;) keys.push_back(v);
  return keys;
}
// Reads "keys" lines until one lists `n` keys.
bool wait_for_keys(Live_Program& live, size_t n) {
  while (live.wait_for("keys"))
    if (last_keys(live.output()).size() == n) return true;
  return false;
}

}  // namespace

// A click in the middle of the Color: Gradient node's strip adds a third key
// there; dragging its handle 40 pixels to the right moves it by 40 / w.
TEST_F(Windows, GradientStripClickAddsAKeyAndItsHandleDrags) {
  Live_Program live(display, program(dir, "gradient", dir, capture("gradient")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const qui::Rect strip = live.probes()["strip"];
  ASSERT_GT(strip.w, 80) << live.output();
  ASSERT_TRUE(wait_for_keys(live, 2)) << live.output();
  const int mx = strip.x + strip.w / 2, my = strip.y + strip.h / 2;
  point(display, live, mx, my);
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(wait_for_keys(live, 3)) << live.output();
  const double added = last_keys(live.output())[2];
  EXPECT_NEAR(added, 0.5, 1.0 / strip.w);

  // The handle hangs under the strip at the key's position.
  const int hx = strip.x + int(strip.w * added), hy = strip.y + strip.h + strip.h / 2;
  point(display, live, hx, hy);
  ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
  ASSERT_TRUE(live.wait_for("left 1\n")) << live.output();
  point(display, live, hx + 20, hy);
  point(display, live, hx + 40, hy);
  ASSERT_EQ(display.run("xdotool mouseup 1"), 0);
  ASSERT_TRUE(live.wait_for("left 0\n")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  const std::vector<double> keys = last_keys(live.output());
  ASSERT_EQ(keys.size(), 3u) << live.output();
  EXPECT_NEAR(keys[2], double(hx + 40 - strip.x) / strip.w, 1.0 / strip.w) << live.output();
  EXPECT_NEAR(keys[2] - added, 40.0 / strip.w, 2.0 / strip.w) << live.output();
  EXPECT_TRUE(png_ok(capture("gradient")));
}

// ------------------------------------------------------------ the histogram

// The voxel histogram alone: at 1:1, columns whose bins lie in the range
// 0.2 to 0.5 show only black and white, the others only the dimmed 46 and
// 148 (PIL reads the capture above the axis ticks); live, a drag of 100 pixels to the right
// zooms the bins by 10^0.1 and a click on "Log Y" turns it off.
TEST_F(Windows, HistogramBrightensItsRangeAndZoomsByDragging) {
  const fs::path png = capture("histogram");
  const std::string out = display.output(program(dir, "histogram", dir, png) + "; echo exit=$?");
  ASSERT_TRUE(has_line(out, "exit=0")) << out;
  ASSERT_TRUE(png_ok(png));
  const qui::Rect p = test_support::read_probes(out)["preview"];
  ASSERT_EQ(p.w, 512) << out;
  const fs::path script = dir / "classes.py";
  std::ofstream(script) << "import sys\nfrom PIL import Image\n"
                           "im = Image.open(sys.argv[1]).convert('RGB')\n"
                           "x0, y0, w, h = map(int, sys.argv[2:6])\n"
                           "bad = inside = outside = 0\n"
                           "for y in range(y0, y0 + h - 6):\n"
                           "    for x in range(x0, x0 + w):\n"
                           "        v = im.getpixel((x, y))\n"
                           "        b = (x - x0) * 100.0 / 512\n"
                           "        inside_range = 20 <= b <= 50\n"
                           "        ok = v in ((0, 0, 0), (255, 255, 255)) if inside_range else v in ((46, 46, 46), (148, 148, 148))\n"
                           "        bad += not ok\n"
                           "        inside += v == (255, 255, 255)\n"
                           "        outside += v == (148, 148, 148)\n"
                           "print(bad, inside, outside)\n";
  const test_support::Command_Result classes = test_support::run_command(
      "/usr/bin/python3 '" + script.string() + "' '" + png.string() + "' " + std::to_string(p.x) + " " +
      std::to_string(p.y) + " " + std::to_string(p.w) + " " + std::to_string(p.h));
  int bad = -1, white = -1, dim_white = -1;
  ASSERT_EQ(std::sscanf(classes.output.c_str(), "%d %d %d", &bad, &white, &dim_white), 3) << classes.output;
  EXPECT_EQ(bad, 0);
  EXPECT_GT(white, 0);
  EXPECT_GT(dim_white, 0);

  Live_Program live(display, program(dir, "histogram", dir, capture("histogram_live")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_TRUE(live.wait_for("zoom_x 1.0000\n")) << live.output();
  ASSERT_TRUE(live.wait_for("log_y 1\n")) << live.output();
  const qui::Rect log_y = live.probes()["log_y"];
  const int x = p.x + 100, y = p.y + p.h / 2;
  point(display, live, x, y);
  point(display, live, x + 1, y);
  ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
  ASSERT_TRUE(live.wait_for("left 1\n")) << live.output();
  ASSERT_EQ(display.run("xdotool mousemove_relative 100 0"), 0);
  ASSERT_TRUE(live.wait_for("pointer " + std::to_string(x + 101) + " " + std::to_string(y) + "\n")) << live.output();
  ASSERT_TRUE(live.wait_for("zoom_x 1.2589\n")) << live.output();
  ASSERT_EQ(display.run("xdotool mouseup 1"), 0);
  ASSERT_TRUE(live.wait_for("left 0\n")) << live.output();
  point(display, live, log_y.x + 4, log_y.y + 4);
  point(display, live, log_y.x + 5, log_y.y + 4);
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for("log_y 0\n")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(png_ok(capture("histogram_live")));
}

// ------------------------------------------------------------ the profiler window

namespace {

// The number in the last "<key> N" line of the output, or -1.
int64_t last_number(const std::string& output, const std::string& key) {
  const size_t at = ("\n" + output).rfind("\n" + key + " ");
  return at == std::string::npos ? -1 : std::atoll(output.c_str() + at + key.size() + 1);
}

}  // namespace

// Pause freezes the shown frame, a click on a bar focuses its zone, Resume
// lets the frames advance again.
TEST_F(Windows, ProfilerPausesFocusesAndResumes) {
  Live_Program live(display, program(dir, "profiler", dir, capture("profiler")), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const std::map<std::string, qui::Rect> probes = live.probes();
  ASSERT_TRUE(probes.contains("pause") && probes.contains("bar")) << live.output();
  const qui::Rect pause = probes.at("pause"), bar = probes.at("bar");
  ASSERT_TRUE(live.wait_for("paused 0\n")) << live.output();
  ASSERT_TRUE(live.wait_for("frame ")) << live.output();

  point(display, live, pause.x + pause.w / 2, pause.y + pause.h / 2);
  point(display, live, pause.x + pause.w / 2 + 1, pause.y + pause.h / 2);
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for("paused 1\n")) << live.output();
  // Ten frames later the window still shows the same frame.
  ASSERT_TRUE(live.wait_for("tick ")) << live.output();
  const int64_t frozen = last_number(live.output(), "frame");
  const int64_t tick = last_number(live.output(), "tick");
  ASSERT_TRUE(live.wait_for("tick " + std::to_string(tick + 10) + "\n")) << live.output();
  EXPECT_EQ(last_number(live.output(), "frame"), frozen) << live.output();

  // Well inside the bar, clicked before its tooltip shows (it opens after a
  // rest of 0.45 s of the tool's fixed clock, some 27 frames).
  for (int dx : {0, 1}) {
    ASSERT_EQ(test_support::pointer_to(display, bar.x + 150 + dx, bar.y + bar.h / 2), 0);
    ASSERT_TRUE(live.wait_for("pointer " + std::to_string(bar.x + 150 + dx) + " " +
                              std::to_string(bar.y + bar.h / 2) + "\n"))
        << live.output();
  }
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for("focus ")) << live.output();
  EXPECT_GT(last_number(live.output(), "focus"), 0) << live.output();

  point(display, live, pause.x + pause.w / 2, pause.y + pause.h / 2);
  point(display, live, pause.x + pause.w / 2 + 1, pause.y + pause.h / 2);
  ASSERT_EQ(display.run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for("paused 0\n")) << live.output();
  ASSERT_TRUE(live.wait_for("frame ")) << live.output();
  EXPECT_GT(last_number(live.output(), "frame"), frozen) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(png_ok(capture("profiler")));
}

namespace {

// The share of the picture's most common colour: near 1 for a blank one.
double commonest_share(const Image& img) {
  std::map<uint32_t, long> counts;
  for (size_t i = 0; i + 2 < img.rgb.size(); i += 3) counts[uint32_t(img.rgb[i]) << 16 | img.rgb[i + 1] << 8 | img.rgb[i + 2]]++;
  long most = 0;
  for (const auto& [c, n] : counts) most = std::max(most, n);
  return img.rgb.empty() ? 1.0 : double(most) / double(img.rgb.size() / 3);
}

// The main window with one part of the menu bar's opened, against the plain
// one: a valid picture that differs from it and is not one flat colour.
void check_menubar_parts(Windows_Display& w, std::initializer_list<const char*> parts) {
  const fs::path plain = w.capture("menubar");
  const std::string base = w.display.output(program(w.dir, "menubar", w.dir, plain) + "; echo exit=$?");
  ASSERT_TRUE(has_line(base, "exit=0")) << base;
  ASSERT_TRUE(w.png_ok(plain));
  for (const char* part : parts) {
    SCOPED_TRACE(part);
    const fs::path png = w.capture(std::string("menubar_") + part);
    const std::string out =
        w.display.output(program(w.dir, "menubar", w.dir, png) + " --show " + part + "; echo exit=$?");
    ASSERT_TRUE(has_line(out, "exit=0")) << out;
    ASSERT_TRUE(w.png_ok(png));
    EXPECT_GT(differing_pixels(w.display, plain, png), 2000);
    EXPECT_LT(commonest_share(load_rgb(png)), 0.9);
    if (std::string_view(part) == "save") {
      EXPECT_TRUE(has_line(out, "asking Save Project")) << out;
    }
  }
}

}  // namespace

TEST_F(Windows, MenuBarWindowsCaptured) {
  Windows_Display w{display, dir};
  check_menubar_parts(w, {"about", "release_notes", "licences", "notes", "palette"});
}

TEST_F(Windows, MenuBarHomeTourFeedbackAndQuestionCaptured) {
  Windows_Display w{display, dir};
  check_menubar_parts(w, {"home", "tour", "feedback", "save"});
}

// The menu bar in a real window: a click opens "File", whose Recent
// Projects list opens on hover; moving onto "Edit" switches the open menu
// without a click; "Help" then "About..." opens About; the close button on
// the changed project asks to save, and Return saves and ends the program.
// `rest_ms` is the program's rest between frames; `suffix` tells the
// captures of a run apart.
void menu_bar_check(const Own_Display& display, const fs::path& dir, const std::string& suffix, int rest_ms) {
  auto capture = [&](const std::string& what) {
    return test_support::output_dir() / ("windows_" + what + suffix + ".png");
  };
  auto png_ok = [](const fs::path& png) { return std::system(("pngcheck -q '" + png.string() + "'").c_str()) == 0; };
  Live_Program live(display,
                    "FLAMELUX_TEST_FRAME_REST_MS=" + std::to_string(rest_ms) + " " +
                        program(dir, "menubar", dir, capture("menubar_live")),
                    dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_TRUE(live.wait_for("menu none\n")) << live.output();
  // A text probe is an 8 x 8 box over the start of the text.
  // Points at a drawn text; false (and nothing moved) when it was not drawn.
  // What the hover shows may be printed while the pointer is still on its
  // way: it is looked for from `pointed`, the output before the move.
  // Each pointing then waits for the widget under the pointer to take the
  // hover: the frame that saw the pointer is not enough for a menu that has
  // just opened, which sizes itself over the next frames, and a press that
  // comes before its item holds the hover lands on nothing.
  size_t pointed = 0;
  auto point_and_hover = [&](int x, int y) {
    const std::string before = last_hover(live.output());
    pointed = live.output().size();
    point(display, live, x, y);
    ASSERT_TRUE(hover_moved(live, pointed, before)) << live.output();
  };
  auto point_at_text = [&](const std::string& name) {
    const qui::Rect r = live.probes()[name];
    if (r.w == 0) return false;
    point_and_hover(r.x + 4, r.y + 5);
    return true;
  };
  ASSERT_TRUE(point_at_text("File")) << live.output();
  size_t mark = live.output().size();
  click_seen(display, live);
  ASSERT_TRUE(printed_since(live, mark, "menu File\n")) << live.output();
  ASSERT_TRUE(point_at_text("Recent_Projects...")) << live.output();
  ASSERT_TRUE(printed_since(live, pointed, "recent\n")) << live.output();
  const fs::path file_menu = capture("menubar_file_recent");
  ASSERT_EQ(display.run("import -window root '" + file_menu.string() + "'"), 0);
  EXPECT_TRUE(png_ok(file_menu));

  ASSERT_TRUE(point_at_text("Edit")) << live.output();
  ASSERT_TRUE(printed_since(live, pointed, "menu Edit\n")) << live.output();  // and no longer File

  ASSERT_TRUE(point_at_text("Help")) << live.output();
  ASSERT_TRUE(printed_since(live, pointed, "menu Help\n")) << live.output();
  ASSERT_TRUE(point_at_text("About...")) << live.output();
  mark = live.output().size();
  click_seen(display, live);
  ASSERT_TRUE(printed_since(live, mark, "window About\n")) << live.output();

  const qui::Rect close = live.probes()["close"];
  ASSERT_GT(close.w, 0) << live.output();
  point_and_hover(close.x + close.w / 2, close.y + close.h / 2);
  mark = live.output().size();
  click_seen(display, live);
  ASSERT_TRUE(printed_since(live, mark, "dialog Save Project\n")) << live.output();
  const fs::path question = capture("menubar_close_question");
  ASSERT_EQ(display.run("import -window root '" + question.string() + "'"), 0);
  EXPECT_TRUE(png_ok(question));
  EXPECT_FALSE(fs::exists(dir / "scene.flare"));
  ASSERT_EQ(display.run("xdotool key Return"), 0);
  ASSERT_TRUE(live.wait_for("exit=")) << live.output();
  EXPECT_TRUE(has_line(live.output(), "exit=0")) << live.output();
  EXPECT_TRUE(has_line(live.output(), "saved")) << live.output();
  EXPECT_TRUE(fs::exists(dir / "scene.flare"));
}

TEST_F(Windows, MenuBarOpensMenusAndTheCloseButtonAsksToSave) { menu_bar_check(display, dir, "", 10); }

// The same at the pace of a loaded two-core machine, where every input of
// the check meets the frame right after the one that saw the last (a menu
// item pressed before it took the hover never opened its window).
TEST_F(Windows, MenuBarAtALoadedMachinesPace) { menu_bar_check(display, dir, "_slow", 600); }

// At a loaded machine's pace two key strokes typed quickly fall in one
// frame: Ctrl+Q asks the quit question, and the Return typed right behind it
// was typed before anyone saw the question, so it answers nothing (the
// dialog tests show that); a Return pressed at the question answers it
// ("Save"), and no stroke is lost.
TEST_F(Windows, KeyStrokesOfOneSlowFrameAreEachPerformed) {
  Live_Program live(display,
                    "FLAMELUX_TEST_FRAME_REST_MS=600 " + program(dir, "menubar", dir, capture("menubar_keys")),
                    dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_TRUE(live.wait_for("menu none\n")) << live.output();
  ASSERT_EQ(display.run("xdotool search --name '^Flamelux Windows$' windowfocus --sync"), 0);
  EXPECT_FALSE(fs::exists(dir / "scene.flare"));
  ASSERT_EQ(display.run("xdotool key --delay 40 ctrl+q Return"), 0);
  ASSERT_TRUE(live.wait_for("dialog Save Project\n")) << live.output();
  EXPECT_FALSE(has_line(live.output(), "saved")) << live.output();
  ASSERT_EQ(display.run("xdotool key Return"), 0);
  ASSERT_TRUE(live.wait_for("exit=")) << live.output();
  EXPECT_TRUE(has_line(live.output(), "exit=0")) << live.output();
  EXPECT_TRUE(has_line(live.output(), "saved")) << live.output();
  EXPECT_TRUE(fs::exists(dir / "scene.flare"));
}

namespace {

// The times of the last "keys N T..." line.
std::vector<double> last_key_times(const std::string& output) {
  const size_t at = ("\n" + output).rfind("\nkeys ");
  std::vector<double> times;
  if (at == std::string::npos) return times;
  std::istringstream line(output.substr(at + 5, output.find('\n', at) - at - 5));
  size_t n = 0;
  line >> n;
  for (double t; times.size() < n && line >> t;) times.push_back(t);
  return times;
}

}  // namespace

// The timeline's keys in a real window: a double-click on the lane's strip
// adds a key, a key marker dragged moves its key, Ctrl+C puts the selected
// key on the desktop's clipboard under the program's marker, Ctrl+V pastes it
// at the time under the pointer, and the grave key shows the curve editor.
TEST_F(Windows, TimelineKeysByMouseKeyboardAndClipboard) {
  const fs::path curves = capture("timeline_curves");
  Live_Program live(display, program(dir, "timeline", dir, curves), dir / "stop");
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_TRUE(live.wait_for("curve_editor 0\n")) << live.output();
  const qui::Rect node = live.probes()["node"];
  ASSERT_GT(node.w, 0) << live.output();
  point(display, live, node.x + 4, node.y + 4);
  const size_t mark = live.output().size();
  click_seen(display, live);
  ASSERT_TRUE(printed_since(live, mark, "probe lane ")) << live.output();  // the node's rows opened
  const qui::Rect lane = live.probes()["lane"];
  int x1 = 0, x15 = 0, x3 = 0;
  double px_per_s = 0;
  {
    const size_t at = live.output().rfind("axis ");
    ASSERT_NE(at, std::string::npos) << live.output();
    std::istringstream axis(live.output().substr(at + 5));
    axis >> x1 >> x15 >> x3 >> px_per_s;
    ASSERT_GT(px_per_s, 0) << live.output();
  }
  const int y = lane.y + 4;
  ASSERT_EQ(last_key_times(live.output()), (std::vector<double>{0.5, 1.5})) << live.output();

  point(display, live, x1, y);
  ASSERT_EQ(display.run("xdotool click --repeat 2 --delay 60 1"), 0);
  ASSERT_TRUE(live.wait_for("keys 3 ")) << live.output();
  std::vector<double> keys = last_key_times(live.output());
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_NEAR(keys[1], 1.0, 1.5 / px_per_s) << live.output();

  // The marker of the key at 1.5 s, dragged 80 px to the right: the key
  // follows the pointer from the press, the step that starts the drag
  // included.
  point(display, live, x15, y);
  ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
  ASSERT_TRUE(live.wait_for("left 1\n")) << live.output();
  point(display, live, x15 + 10, y);
  point(display, live, x15 + 80, y);
  ASSERT_EQ(display.run("xdotool mouseup 1"), 0);
  ASSERT_TRUE(live.wait_for("left 0\n")) << live.output();
  keys = last_key_times(live.output());
  ASSERT_EQ(keys.size(), 3u) << live.output();
  EXPECT_NEAR(keys[2], 1.5 + 80 / px_per_s, 1.5 / px_per_s) << live.output();

  ASSERT_EQ(display.run("xdotool key ctrl+c"), 0);
  std::string clip;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    clip = display.output("xclip -o -selection clipboard 2>/dev/null");
    if (clip.starts_with("FLMXCLIP7Q2V9K4D")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(clip.starts_with("FLMXCLIP7Q2V9K4D")) << clip;

  point(display, live, x3, y);
  ASSERT_EQ(display.run("xdotool key ctrl+v"), 0);
  ASSERT_TRUE(live.wait_for("keys 4 ")) << live.output();
  keys = last_key_times(live.output());
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_NEAR(keys[3], 3.0, 1.5 / px_per_s) << live.output();

  ASSERT_EQ(display.run("xdotool key grave"), 0);
  ASSERT_TRUE(live.wait_for("curve_editor 1\n")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_TRUE(png_ok(curves));
}
