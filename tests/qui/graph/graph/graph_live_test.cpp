// The graph widget in a real window on an Xvfb of the test's own, driven by
// xdotool: a header drag moves that node alone and a wheel notch zooms; the
// captures at zoom 1 and 2 are valid PNGs whose node body scales with the
// zoom.
#include <gtest/gtest.h>
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "qui/context.h"
#include "support/test_support.h"
#include "support/x11/live_program.h"
#include "support/x11/own_display.h"

namespace {

// No leak check in the program: SDL never closes its D-Bus connection.
// LP_NUM_THREADS=0 keeps llvmpipe from stalling at close.
const std::string LIVE_COMMAND =
    "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" LP_NUM_THREADS=0 " + test_support::build_path("GRAPH_LIVE_EXE");

class Live_Graph : public test_support::Live_Program {
 public:
  // rest_ms: the program's rest between frames (a loaded machine's pace when long).
  Live_Graph(const test_support::Own_Display& display, const std::string& zoom, const std::string& out,
             int rest_ms = 10)
      : Live_Program(display,
                     "FLAMELUX_TEST_FRAME_REST_MS=" + std::to_string(rest_ms) + " " + LIVE_COMMAND + " --zoom " + zoom +
                         " --frames 8 --out '" + out + "'",
                     out + ".stop") {}
};

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Image load(const std::string& path) {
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

std::array<int, 3> rgb_of(qui::Color_Id id) {
  const qui::Color c = qui::default_style().color(id);
  return {c.r, c.g, c.b};
}

class Graph_Live : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(display.name().empty()) << "Xvfb did not start"; }
  int park() { return test_support::pointer_to(display, 900, 700); }
  int run(const std::string& command) { return display.run(command); }
  test_support::Own_Display display{"1024x768x24"};
};

struct Zoom_Case {
  const char* zoom;
  int scale;
  const char* moved_x;  // A's x after the first move
  const char* moved;    // A's position after the drag
};

class Graph_Live_Zoom : public Graph_Live, public ::testing::WithParamInterface<Zoom_Case> {};

TEST_P(Graph_Live_Zoom, DragThenTheCaptureScales) {
  const Zoom_Case c = GetParam();
  const std::string out = (test_support::output_dir() / (std::string("graph_zoom") + std::to_string(c.scale) + ".png")).string();
  ASSERT_EQ(park(), 0);
  Live_Graph live(display, c.zoom, out);
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  auto probes = live.probes();
  const qui::Rect a = probes["A"];
  ASSERT_EQ(a.w, 125 * c.scale) << live.output();
  const std::string b_and_c = "B=220,40 C=220,160";

  // Drag A by its header: 40 px right, 30 px down.
  ASSERT_EQ(test_support::pointer_to(display, a.x + a.w / 2, a.y + 4 * c.scale), 0);
  ASSERT_TRUE(live.wait_for(" hover=A ")) << live.output();
  ASSERT_EQ(run("xdotool mousedown 1"), 0);
  ASSERT_TRUE(live.wait_for(" sel=A")) << live.output();
  ASSERT_EQ(run("xdotool mousemove_relative --sync 40 0"), 0);
  ASSERT_TRUE(live.wait_for(std::string("status A=") + c.moved_x + ",")) << live.output();
  ASSERT_EQ(run("xdotool mousemove_relative --sync 0 30"), 0);
  ASSERT_TRUE(live.wait_for(std::string("status A=") + c.moved + " " + b_and_c + " links= ")) << live.output();
  ASSERT_EQ(run("xdotool mouseup 1"), 0);

  ASSERT_EQ(park(), 0);
  ASSERT_TRUE(live.finish()) << live.output();

  EXPECT_EQ(std::system(("pngcheck -q '" + out + "' >/dev/null").c_str()), 0);
  const Image img = load(out);
  ASSERT_EQ(img.w, 800);
  probes = live.probes();
  const qui::Rect moved = probes["A"];
  EXPECT_EQ(moved.x, a.x + 40);
  EXPECT_EQ(moved.y, a.y + 30);
  // The node's body: a run of Node_Background across the node's width,
  // short of its outline only.
  const auto body = rgb_of(qui::Color_Id::Node_Background);
  const int row = moved.y + moved.h - 4 * c.scale;
  int run_length = 0;
  for (int x = moved.x; x < moved.x + moved.w + 4; x++) run_length += img.at(x, row) == body;
  EXPECT_GE(run_length, moved.w - 6 * c.scale) << row;
  EXPECT_LE(run_length, moved.w);
}

INSTANTIATE_TEST_SUITE_P(Zooms, Graph_Live_Zoom,
                         ::testing::Values(Zoom_Case{"1", 1, "60", "60,40"}, Zoom_Case{"2", 2, "40", "40,40"}));

TEST_F(Graph_Live, AWheelNotchZooms) {
  const std::string out = (test_support::temp_dir() / "graph_wheel.png").string();
  ASSERT_EQ(park(), 0);
  Live_Graph live(display, "1", out);
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  ASSERT_EQ(test_support::pointer_to(display, 600, 450), 0);
  ASSERT_EQ(run("xdotool click 4"), 0);
  ASSERT_TRUE(live.wait_for("zoom=1.1333")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
}

// A file dropped by a drag source while the program rests between frames,
// the pointer moving on before the program reads the drop: the node made
// for the file is placed where the file was dropped.
TEST_F(Graph_Live, AFileDroppedOnASlowFrameMakesItsNodeWhereItWasDropped) {
  const std::string out = (test_support::temp_dir() / "graph_drop.png").string();
  ASSERT_EQ(park(), 0);
  Live_Graph live(display, "1", out, 600);
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const std::string drop = test_support::window_tool() + "'Flamelux Graph' drop 500 400 /tmp/dropped.abc";
  FILE* source = popen(("DISPLAY=" + display.name() + " " + drop).c_str(), "r");
  ASSERT_NE(source, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, source), nullptr);
  EXPECT_STREQ(line, "dropped\n");
  ASSERT_EQ(test_support::pointer_to(display, 300, 450), 0);
  // The new node's corner is where the file was dropped.
  ASSERT_TRUE(live.wait_for("nodes=Source,Plain,Plain,Import last=500,400 ")) << live.output();
  EXPECT_EQ(pclose(source), 0);  // the program took the file
  ASSERT_EQ(park(), 0);
  ASSERT_TRUE(live.finish()) << live.output();
}

// The editor's clipboard and menus in the real window: duplicating keeps
// what another program put on the clipboard; a right click on empty space
// opens the add-node menu, which is open in the capture. At a loaded
// machine's pace the Ctrl+D falls in the frame right after the click, while
// the clicked node still holds the press.
class Graph_Live_Pace : public Graph_Live, public ::testing::WithParamInterface<int> {};

TEST_P(Graph_Live_Pace, DuplicateKeepsTheClipboardAndARightClickOpensTheMenu) {
  const int rest_ms = GetParam();
  const std::string out =
      (test_support::output_dir() / ("graph_menu_" + std::to_string(rest_ms) + "ms.png")).string();
  ASSERT_EQ(park(), 0);
  ASSERT_EQ(run("sh -c 'printf hello | xclip -i -selection clipboard'"), 0);
  Live_Graph live(display, "1", out, rest_ms);
  ASSERT_TRUE(live.wait_for("ready")) << live.output();
  const qui::Rect b = live.probes()["B"];
  ASSERT_EQ(test_support::pointer_to(display, b.x + b.w / 2, b.y + 4), 0);
  ASSERT_TRUE(live.wait_for(" hover=B ")) << live.output();
  ASSERT_EQ(run("xdotool click 1"), 0);
  ASSERT_TRUE(live.wait_for(" sel=B ")) << live.output();
  // Ctrl stays down until the copy shows: under load a whole "ctrl+d" can
  // fall in one frame, which then sees the key but Ctrl already up.
  ASSERT_EQ(run("xdotool keydown ctrl"), 0);
  ASSERT_EQ(run("xdotool key d"), 0);
  const bool duplicated = live.wait_for("nodes=Source,Plain,Plain,Plain ");
  ASSERT_EQ(run("xdotool keyup ctrl"), 0);
  ASSERT_TRUE(duplicated) << live.output();
  EXPECT_EQ(display.output("xclip -o -selection clipboard"), "hello");

  ASSERT_EQ(test_support::pointer_to(display, 600, 450), 0);
  ASSERT_EQ(run("xdotool mousedown 3"), 0);
  ASSERT_EQ(run("xdotool mouseup 3"), 0);
  ASSERT_TRUE(live.wait_for(" menu=open")) << live.output();
  ASSERT_TRUE(live.finish()) << live.output();
  EXPECT_EQ(std::system(("pngcheck -q '" + out + "' >/dev/null").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Paces, Graph_Live_Pace, ::testing::Values(10, 600),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
