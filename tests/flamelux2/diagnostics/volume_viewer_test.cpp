// The Debug tab's volume viewer: its figures, and the panel on the headless
// harness over a simulator context whose chains have sizes but no textures.
#include "flamelux2/ui_debug_volume_viewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>

#include "flamelux2/renderer/types.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "qui/layout.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
namespace fsim = flamelux_simulator;
using fsim::Texture_Name;
using qui::Rect;
using ui_harness::Harness;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// With `fit` the smaller of the two area-to-slice ratios scales both sides: 64 x 32 in 300 x 100
// gives min(4.69, 3.125) = 3.125, so 200 x 100, and the spare 100 units of width are halved, x =
// 10 + 50 = 60.
TEST(Volume_Viewer_Figures, ImageRectFitsAndCentres) {
  struct Case {
    int64_t w, h;
    bool fit;
    double percent;
    Rect area, expected;
  };
  // At 1000 percent the slice would be 640 x 320, larger than the area, and falls back to the
  // fitted 200 x 100. A slice of no size yields an empty rectangle at the area's centre instead of
  // a division by zero.
  const Case cases[] = {
      {64, 32, true, 100, {10, 20, 300, 100}, {60, 20, 200, 100}},    // fitted by height
      {64, 32, true, 100, {0, 0, 100, 300}, {0, 125, 100, 50}},        // fitted by width
      {64, 32, false, 100, {0, 0, 300, 100}, {118, 34, 64, 32}},       // texel size, centred
      {64, 32, false, 50, {0, 0, 300, 100}, {134, 42, 32, 16}},
      {64, 32, false, 1000, {0, 0, 300, 100}, {50, 0, 200, 100}},      // too large: fitted
      {0, 0, true, 100, {0, 0, 300, 100}, {150, 50, 0, 0}},            // never measured
      {4000, 100, true, 100, {0, 0, 1920, 1080}, {0, 490, 1920, 100}},  // cut to the texture first (1920 x 100)
  };
  for (const Case& c : cases)
    EXPECT_EQ(volume_viewer_image_rect(c.w, c.h, 1920, 1080, c.fit, c.percent, c.area), c.expected)
        << c.w << "x" << c.h << " fit " << c.fit << " " << c.percent;
}

// v runs against the voxel axis it maps to, so it is flipped before scaling: v = 0.5 of 64 gives
// 32, v = 1 gives 0, and v = 0 gives 64, which is brought back to 63.
TEST(Volume_Viewer_Figures, VoxelUnderTheMouseStaysInside) {
  struct Case {
    int32_t direction;
    std::array<double, 2> uv;
    double slice;
    std::array<int64_t, 3> expected;
  };
  const std::array<uint32_t, 3> size{64, 64, 64};
  const Case cases[] = {
      {2, {0.25, 0.5}, 0.5, {16, 32, 32}},  // Z: (u, 1 - v, s)
      {1, {0.25, 0.5}, 0.75, {16, 48, 32}},  // Y: (u, s, 1 - v)
      {0, {0.25, 0.0}, 0.5, {32, 16, 63}},   // X: (s, u, 1 - v); v = 0 is one past the end, kept inside
      {2, {1.0, 1.0}, 1.0, {63, 0, 63}},
      {2, {0.0, 0.0}, 0.0, {0, 63, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(volume_viewer_voxel_at(c.direction, c.uv, c.slice, size), c.expected) << c.direction;
  // A volume of size 0 has no last voxel, so the index must stop at 0 rather than at size - 1 =
  // -1.
  EXPECT_EQ(volume_viewer_voxel_at(2, {0.5, 0.5}, 0.5, {0, 0, 0}), (std::array<int64_t, 3>{0, 0, 0}));
  // NaN goes to 0. v = Inf also ends at 0, because the flip turns it into 1 - Inf = -Inf before
  // the lower bound applies.
  EXPECT_EQ(volume_viewer_voxel_at(2, {NaN, Inf}, -Inf, size), (std::array<int64_t, 3>{0, 0, 0}));
}

TEST(Volume_Viewer_Figures, MemorySizeOfOneTexture) {
  struct Case {
    int64_t count, bytes;
    std::string_view text;
  };
  // `bytes` is the total over the chain, and the text shows the share of one texture: 3 * 2051
  // bytes over 3 textures is 2051 = 2K 3B. Units above the largest nonzero one are left out, while
  // zeros below it stay, as in 1G 0M 0K 5B. A count of 0 must not reach the division.
  const Case cases[] = {
      {2, 2 * 67108864LL, "2x 64M 0K 0B"},
      {1, 1073741824LL + 5, "1x 1G 0M 0K 5B"},
      {3, 3 * (2048 + 3), "3x 2K 3B"},
      {1, 1023, "1x 1023B"},
      {0, 0, "0x 0B"},
      {0, 4096, "0x 0B"},  // a chain without textures
  };
  for (const Case& c : cases) EXPECT_EQ(volume_viewer_memory_text(c.count, c.bytes), c.text);
}

TEST(Volume_Viewer_Figures, ReadbackBytes) {
  struct Case {
    float value;
    double scale, min, max;
    int32_t byte;
  };
  // The value is divided by the scale, placed in min..max, clamped and truncated: 0.5 over 0..1 is
  // 127.5, so 127, and 0.3 / 0.1 = 3 lies above the range, so 255. A scale of 0 turns 1.0 into
  // infinity, which also reads 255. NaN and a range with min equal to max give 0, even for an
  // infinite value.
  const Case cases[] = {
      {0.5f, 1, 0, 1, 127},  {1.0f, 1, 0, 1, 255},  {2.0f, 1, 0, 1, 255}, {-1.0f, 1, 0, 1, 0},
      {0.0f, 1, -1, 1, 127}, {0.3f, 0.1, -1, 1, 255}, {NaN, 1, 0, 1, 0},  {Inf, 1, 0, 1, 255},
      {-Inf, 1, 0, 1, 0},    {0.5f, 1, 0.5, 0.5, 0}, {Inf, 1, 1, 1, 0},  {1.0f, 0, 0, 1, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(volume_viewer_readback_byte(c.value, c.scale, c.min, c.max), c.byte) << c.value << " " << c.min;
  EXPECT_EQ(volume_viewer_readback_text(0.5f, 1, 0, 1), "+0.500000 -> 127 = 0x7F");
}

// Random inputs at the edges (sizes 0, NaN and infinities, empty ranges, u
// and v at their ends): under the sanitizers nothing may be undefined.
TEST(Volume_Viewer_Figures, RandomEdgeInputs) {
  // The fixed seed repeats the same number sequence, so a failure comes back in the same build.
  // Several draws below are arguments of one call, whose evaluation order the language leaves
  // open, so another compiler may pair the numbers differently.
  std::mt19937 rng(81);
  const float values[] = {0.f, 1.f, -1.f, 0.5f, NaN, Inf, -Inf, 1e30f, -1e30f, std::numeric_limits<float>::denorm_min()};
  const double reals[] = {0, 1, -1, 0.5, 1e-300, 1e300, double(NaN), double(Inf), -double(Inf)};
  const uint32_t sizes[] = {0, 1, 7, 64, 4096};
  auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
  for (int i = 0; i < 10000; i++) {
    const int32_t b = volume_viewer_readback_byte(pick(values), pick(reals), pick(reals), pick(reals));
    ASSERT_GE(b, 0);
    ASSERT_LE(b, 255);
    const std::array<uint32_t, 3> size{pick(sizes), pick(sizes), pick(sizes)};
    // The direction runs from 0 to 3, one past the three axes, and the voxel must stay inside the
    // volume for that value too.
    const auto voxel = volume_viewer_voxel_at(int32_t(rng() % 4), {pick(reals), pick(reals)}, pick(reals), size);
    for (size_t a = 0; a < 3; a++) {
      ASSERT_GE(voxel[a], 0);
      // The size is widened to a signed type before the subtraction: as uint32_t, 0 - 1 would wrap
      // to a huge bound and the check would pass anything.
      ASSERT_LE(voxel[a], std::max<int64_t>(int64_t(size[a]) - 1, 0));
    }
    const Rect r = volume_viewer_image_rect(int64_t(pick(sizes)), int64_t(pick(sizes)), 1920, 1080, rng() % 2 == 0,
                                            pick(reals), {0, 0, int32_t(rng() % 400), int32_t(rng() % 400)});
    ASSERT_GE(r.w, 0);
    ASSERT_GE(r.h, 0);
    // The text is not checked; the call is here for the sanitizers. The product stays below 2^32 *
    // 999, so the test itself cannot overflow.
    volume_viewer_memory_text(int64_t(rng() % 4), int64_t(rng()) * int64_t(rng() % 1000));
  }
}

// ---------------------------------------------------------------- the panel

class Volume_Viewer_Panel_Test : public ::testing::Test {
 protected:
  Harness h{{.window_size = {1200, 900}}};
  std::unique_ptr<fsim::Context> sim = std::make_unique<fsim::Context>();
  renderer::Viewport_Renderer vr{};
  Rect area{0, 0, 1200, 900};

  // The panel works on globals that outlive a test, so each test starts by resetting the viewer's
  // settings and the panel's state, then points the globals at this fixture's own context and
  // renderer.
  void SetUp() override {
    volume_viewer = default_volume_viewer();
    volume_viewer_panel = {};
    simulator_context = sim.get();
    vr.overlay_color.width = 1920;
    vr.overlay_color.height = 1080;
    viewport_renderer = &vr;
    chain(Texture_Name::Velocity, {64, 32, 16}, fsim::Texture_Format::RGBA);
  }
  // Runs before the fixture's members are destroyed, so the globals never point at a dead context
  // or renderer, and no setting leaks into the next test.
  void TearDown() override {
    simulator_context = nullptr;
    viewport_renderer = nullptr;
    volume_viewer = default_volume_viewer();
    volume_viewer_panel = {};
  }
  void chain(Texture_Name name, std::array<uint32_t, 3> size, fsim::Texture_Format format) {
    fsim::Texture_Swap_Chain& c = sim->textures[size_t(name)];
    c.size = size;
    c.format = format;
    // The internal format stays the same whatever `format` says, so a test that varies the
    // channels changes `format` alone.
    c.internal = fsim::Internal_Texture_Format::RGBA16F;
  }
  // Inside a window, as the viewport section draws it.
  void in_window(const std::function<void()>& f) {
    h.frame([&] {
      // When the window does not open, neither `f` nor `end_window` runs. The frame is then empty,
      // and a test notices only through the texts or shapes it misses.
      if (qui::begin_window(h.ctx, "Viewport", area, {qui::Widget_Opt::No_Title})) {
        f();
        qui::end_window(h.ctx);
      }
    });
  }
  void draw() {
    in_window([&] { ui_debug_volume_viewer(h.ctx, qui::current_layout(h.ctx).body); });
  }
  bool shows(std::string_view t) const { return h.text(t) != nullptr; }
  // The image: its top-left bracket arm starts at its corner.
  Rect image() const {
    const auto white = h.with_color(ui_harness::rgba(255, 255, 255, 255));
    // Without white shapes there is no image. The empty rectangle lets a caller's check on the
    // width stop the test before it aims the mouse.
    if (white.empty()) return {};
    return {int32_t(white[0].rect.x), int32_t(white[0].rect.y), volume_viewer_panel.image_size[0],
            volume_viewer_panel.image_size[1]};
  }
};

TEST_F(Volume_Viewer_Panel_Test, StartState) {
  draw();
  draw();
  const Volume_Viewer& v = volume_viewer;
  EXPECT_EQ(v.volume_texture_name, Texture_Name::Velocity);
  EXPECT_EQ(v.slice_direction, 0);
  EXPECT_EQ(v.slice, 0.5);
  EXPECT_EQ(v.min_range[size_t(Texture_Name::Velocity)], -1);
  EXPECT_EQ(v.max_range[size_t(Texture_Name::Velocity)], 1);
  EXPECT_TRUE(v.show_nan && v.show_inf && v.boundary && v.floating && v.scale_to_fit);
  EXPECT_TRUE(shows("Velocity"));
  EXPECT_TRUE(shows("X"));
  EXPECT_TRUE(shows("64 x 32 x 16"));
  EXPECT_TRUE(shows("-1 x -1 x -1")) << "no texel until the mouse is over the image";
  // Across X the slice is (y, z) = 32 x 16 texels, fitted to the area.
  EXPECT_EQ(volume_viewer_panel.slice_width[size_t(Texture_Name::Velocity)], 32);
  EXPECT_EQ(volume_viewer_panel.slice_height[size_t(Texture_Name::Velocity)], 16);
  // Named `h_` because `h` is the fixture's harness, which is still used below.
  const auto [w, h_] = volume_viewer_panel.image_size;
  EXPECT_EQ(w, 2 * h_);
  EXPECT_GT(w, 0);
  EXPECT_EQ(v.volume_viewer_size, volume_viewer_panel.image_size) << "the render callback letterboxes by it";
  // Each bracket is drawn as two arms, so four corners make eight white rectangles. `image()`
  // depends on the same colour, so anything else drawn in pure white would disturb both.
  EXPECT_EQ(h.with_color(ui_harness::rgba(255, 255, 255, 255)).size(), 8u) << "four corner brackets";
}

TEST_F(Volume_Viewer_Panel_Test, ReadbackRowsFollowTheChannels) {
  struct Case {
    fsim::Texture_Format format;
    int rows;
  };
  const Case cases[] = {{fsim::Texture_Format::R, 1},   {fsim::Texture_Format::RI, 1}, {fsim::Texture_Format::RG, 2},
                        {fsim::Texture_Format::RGB, 3}, {fsim::Texture_Format::RGBA, 4}};
  for (const Case& c : cases) {
    // Only the format changes between frames; the size and the viewer's settings carry over, so
    // the row count depends on the channels alone.
    sim->textures[size_t(Texture_Name::Velocity)].format = c.format;
    draw();
    int rows = 0;
    for (std::string_view r : {"Readback R", "Readback G", "Readback B", "Readback A"}) rows += shows(r);
    EXPECT_EQ(rows, c.rows) << int(c.format);
  }
  // The loop ended on RGBA, so all four channels have a row to show these in. Velocity's range is
  // -1..1: (0.5 + 1) / 2 * 255 = 191.25, truncated to 191.
  volume_viewer.probe_value = {0.5f, NaN, Inf, -Inf};
  draw();
  EXPECT_TRUE(shows("+0.500000 -> 191 = 0xBF")) << "0.5 over -1..1";
  EXPECT_TRUE(shows("+inf -> 255 = 0xFF"));
}

TEST_F(Volume_Viewer_Panel_Test, ClickLocksTheTexelAndTheSlice) {
  volume_viewer.slice_direction = 2;
  // A cube seen along Z keeps the arithmetic plain: with the slice at 0.5 the layer is 0.5 * 64 =
  // 32, and u maps straight to x.
  chain(Texture_Name::Velocity, {64, 64, 64}, fsim::Texture_Format::RGBA);
  draw();
  draw();
  const Rect img = image();
  ASSERT_GT(img.w, 0);
  // A point in the left quarter, clear of the floating controls.
  const qui::Vec2i at{img.x + img.w / 8, img.y + img.h / 2};
  h.move(at);
  draw();
  draw();
  const std::array<int64_t, 3> voxel = volume_viewer.sliced_layer;
  EXPECT_EQ(voxel, volume_viewer_voxel_at(2, volume_viewer_panel.mouse_uv, 0.5, {64, 64, 64}));
  EXPECT_EQ(voxel[0], int64_t(64 * volume_viewer_panel.mouse_uv[0]));
  // An eighth of the width is u = 0.125, and 64 * 0.125 = 8. The tolerance of one voxel covers the
  // rounding of the mouse position to whole units.
  EXPECT_NEAR(double(voxel[0]), 8, 1);
  EXPECT_EQ(voxel[2], 32) << "the slice's layer";
  EXPECT_EQ(volume_viewer.probe_layer, 32);
  h.click();
  draw();
  ASSERT_TRUE(volume_viewer_panel.read_voxel_locked);
  draw();
  const auto* read = h.text(fmt::format("{} x {} x {}", voxel[0], voxel[1], voxel[2]));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->color, h.ctx->style.color(qui::Color_Id::Accent));
  // The click moves the slice from 0.5 to the middle of its layer, 32.5 / 64 = 0.5078125. That
  // still maps to layer 32, and rounding cannot tip it into a neighbour as it could at the layer's
  // edge.
  EXPECT_DOUBLE_EQ(volume_viewer.slice, (32 + 0.5) / 64);
  // Locked: the mouse moves on, the texel stays.
  h.move({img.x + img.w / 4, img.y + img.h / 4});
  draw();
  EXPECT_EQ(volume_viewer.sliced_layer, voxel);
  // The second click releases the lock. The frame after it handles the click, and one more lets
  // the texel follow the mouse to its new place.
  h.click();
  draw();
  EXPECT_FALSE(volume_viewer_panel.read_voxel_locked);
  draw();
  EXPECT_NE(volume_viewer.sliced_layer, voxel);
}

TEST_F(Volume_Viewer_Panel_Test, WithoutFloatingControlsTheTexelStays) {
  volume_viewer.slice_direction = 2;
  draw();
  draw();
  const Rect img = image();
  h.move({img.x + 4, img.y + 4});
  draw();
  const std::array<int64_t, 3> voxel = volume_viewer.sliced_layer;
  // Proves that the mouse was over the image. Otherwise the comparison below would hold trivially,
  // with both texels still at their -1 start value.
  EXPECT_NE(voxel[0], -1);
  volume_viewer.floating = false;
  // A third of the width is far from the first point near the corner, so a texel that still
  // followed the mouse would change.
  h.move({img.x + img.w / 3, img.y + img.h / 2});
  draw();
  draw();
  EXPECT_FALSE(shows("Active Texture"));
  EXPECT_EQ(volume_viewer.sliced_layer, voxel);
  EXPECT_GT(volume_viewer_panel.image_size[0], 0) << "the image keeps its size";
}

TEST_F(Volume_Viewer_Panel_Test, RowsCutLongLabelsAndToleratesABadIndex) {
  // Far outside the two items. The dropdown must show neither of them and leave the caller's index
  // as it is rather than correct it.
  int64_t index = 99;
  const std::string_view items[] = {"One", "Two"};
  in_window([&] {
    floating_value_row(h.ctx, "A label much wider than its column of one hundred and fifty units", "v");
    floating_dropdown_row(h.ctx, "Pick", items, &index);
  });
  bool cut = false;
  // The prefix ties the match to this label, and the ellipsis shows that it was shortened, not
  // merely drawn.
  for (const auto& t : h.texts) cut = cut || (t.text.size() > 3 && t.text.ends_with("...") && t.text.starts_with("A label"));
  EXPECT_TRUE(cut);
  EXPECT_FALSE(shows("One"));
  EXPECT_FALSE(shows("Two"));
  EXPECT_EQ(index, 99);
}

// Random frames: sizes 0, NaN and infinite read-backs, empty ranges, the
// mouse anywhere; the sanitizers report nothing.
TEST_F(Volume_Viewer_Panel_Test, RandomFrames) {
  std::mt19937 rng(121);
  const float values[] = {0.f, 1.f, NaN, Inf, -Inf};
  const uint32_t sizes[] = {0, 1, 64};
  for (int i = 0; i < 300; i++) {
    // The viewer's state is not reset between frames, so a texel or a lock from one volume meets
    // the next one's size, which may be 0 on any axis.
    chain(Texture_Name::Velocity, {sizes[rng() % 3], sizes[rng() % 3], sizes[rng() % 3]},
          fsim::Texture_Format(1 + rng() % 5));
    volume_viewer.probe_value = {values[rng() % 5], values[rng() % 5], values[rng() % 5], values[rng() % 5]};
    const double edge = (rng() % 2) ? 1.0 : 0.0;
    volume_viewer.min_range[0] = volume_viewer.max_range[0] = edge;
    // Takes 0, 0.5 or 1. At 1 the slice times the size is one past the last layer.
    volume_viewer.slice = (rng() % 3) * 0.5;
    volume_viewer.slice_direction = int32_t(rng() % 3);
    volume_viewer.scale_to_fit = rng() % 2;
    h.move({int32_t(rng() % 1200), int32_t(rng() % 900)});
    if (rng() % 7 == 0) h.click();
    draw();
    // -1 is the value before any texel was read, so it is the lowest allowed; the upper end is not
    // checked here.
    for (int64_t c : volume_viewer.sliced_layer) ASSERT_GE(c, -1);
  }
}

}  // namespace
