// The noise previews: their parameter blocks, and the three preview
// programs through the shader view against double-precision mirrors of the
// noises the simulation calls.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/noise_mirror.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_parameters_node_rows.h"
#include "flamelux2/ui_shader_view.h"
#include "gl/gl.h"
#include "panels_gl_fixture.h"
#include "qui/layout.h"

namespace {

using namespace flamelux2;
namespace fs = flamelux_simulator;
using fs::Program_Type;
using Block = std::array<double, 10>;

// The seed is cut to an integer and then to its low 32 bits before it is scrambled: 4294967297 is
// 2^32 + 1, so it gives the same 24759 as seed 1. Values that are not finite or don't fit 64 bits
// give 0, the same as seed 0.
TEST(Noise_Block, SeedsScrambleAsTheSimulationDoes) {
  const struct {
    double seed, scrambled;
  } cases[] = {
      {0, 0},
      {1, 24759},
      {1.9, 24759},  // truncated toward zero
      {-1, 40776},
      {-1.9, 40776},
      {4294967297.0, 24759},  // only the low 32 bits count
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {1e19, 0},  // beyond 64 bits
      {-1e19, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(scramble_noise_seed(c.seed), c.scrambled) << c.seed;
}

// The blocks agree on the first five places: scrambled seed, octaves, lacunarity, gain and
// amplitude. From place 5 on the order depends on the node, so a block only makes sense to the
// program of its own kind.
TEST(Noise_Block, EachNodeFillsItsTenValues) {
  nodes::Node_Shape_Noise shape;
  shape.seed.value = 1, shape.octaves.value = 3, shape.lacunarity = 2.5, shape.gain = 0.4, shape.amplitude = 1.5;
  shape.bias = -0.2, shape.animation_speed = 0.7, shape.scale = 3;
  // Here places 5 to 7 are bias, speed and scale, and the last two are the constants 0 and 1.
  EXPECT_EQ(shape_noise_block(shape), (Block{24759, 3, 2.5, 0.4, 1.5, -0.2, 0.7, 3, 0, 1}));

  nodes::Node_Volume volume;
  nodes::Node_Volume_Modulation& m = volume.modulations[2];
  m.noise_seed.value = 1, m.noise_octaves.value = 4, m.noise_lacunarity = 2, m.noise_gain = 0.5;
  m.noise_speed = 0.3, m.noise_size = 0.05;
  // A modulation has no amplitude or bias of its own, so 1 and 0 stand in their places. Place 8
  // carries the modulation's index, 2 here and 0 in the next check.
  EXPECT_EQ(volume_noise_block(volume, 2), (Block{24759, 4, 2, 0.5, 1, 0, 0.3, 0.05, 2, 0}));
  EXPECT_EQ(volume_noise_block(volume, 0)[8], 0);

  nodes::Node_Force_Noise force;
  force.seed.value = -1, force.octaves.value = 2, force.lacunarity = 2, force.gain = 0.6, force.amplitude = 0.8;
  force.bias = {0.1, 0.2, 0.3}, force.animation_speed = 1.5, force.scale = 4;
  // The bias takes three places, one for each component, which moves speed and scale to places 8
  // and 9.
  EXPECT_EQ(force_noise_block(force), (Block{40776, 2, 2, 0.6, 0.8, 0.1, 0.2, 0.3, 1.5, 4}));

  // The preview time wraps at 1000: 1000.25 becomes 0.25, while 999.5 is still below the limit and
  // stays.
  EXPECT_DOUBLE_EQ(noise_preview_time(1000.25), 0.25);
  EXPECT_DOUBLE_EQ(noise_preview_time(999.5), 999.5);
}

constexpr int W = 256, H = 64;

// The program's picture from the mirrors: the pixel's point on the plane
// z = 0, the noise its simulation counterpart computes, mapped to bytes.
std::vector<uint8_t> mirror_picture(Program_Type program, const Block& p, double time, int w, int h) {
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  // The time and the block values are narrowed to float before they enter the double-precision
  // noise, so the mirror starts from the same rounded inputs as a single-precision shader.
  const float t = float(time);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Samples at pixel centres. Both axes are divided by the height, which keeps the noise
      // undistorted at any width: 256 × 64 covers about -8 to 8 by -2 to 2, and a wider view shows
      // more of the plane.
      const sim_test::N3 point = {(x + 0.5 - w / 2.0) / h * 4, (y + 0.5 - h / 2.0) / h * 4, 0};
      std::array<double, 3> v{};
      bool vector = false;
      if (program == Program_Type::Noise_Viewer) {
        // The scale divides the point, so a larger one makes larger features. The lower bound
        // keeps a scale of 0 from dividing by zero.
        const double s = 1 / std::max(double(float(p[7])), 1e-6);
        const sim_test::N3 q = {point[0] * s, point[1] * s, 0};
        v[0] = sim_test::shape_octave_noise(q, float(p[0]), int(p[1]), float(p[2]), float(p[3]), float(p[4]),
                                            t * float(p[6])) +
               p[5];
      } else if (program == Program_Type::Noise_Viewer2) {
        // The modulation noise takes the plain point, the size, the speed and the time as separate
        // arguments, so nothing is scaled beforehand and no bias is added.
        v[0] = sim_test::modulation_octave_noise(point, float(p[0]), int(p[1]), float(p[7]), float(p[6]), float(p[2]),
                                                 float(p[3]), float(p[4]), t);
      } else {
        vector = true;
        // The lower bound differs from the shape noise's 1e-6, and the scale is in place 9 here.
        const double s = 1 / std::max(double(float(p[9])), 1e-4);
        const sim_test::N3 q = {point[0] * s, point[1] * s, 0};
        // The last argument is true only for a speed other than 0, so a still noise is computed
        // with that flag off.
        const sim_test::N3 f = sim_test::force_octave_noise(q, uint32_t(p[0]), int(p[1]), float(p[2]), float(p[3]),
                                                            float(p[4]), false, t * float(p[8]), p[8] != 0);
        for (size_t c = 0; c < 3; ++c) v[c] = f[c] + float(p[5 + c]);
      }
      const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4;
      // Maps -1..1 onto 0..255 and clamps what lies outside: a value of 0 gives 127.5, which
      // rounds to 128. A scalar noise writes the same value to all three channels and so gives
      // grey, while the force noise puts its components in red, green and blue.
      for (size_t c = 0; c < 3; ++c)
        out[i + c] = uint8_t(std::lround(std::clamp(0.5 + 0.5 * v[vector ? c : 0], 0.0, 1.0) * 255));
      out[i + 3] = 255;
    }
  return out;
}

// The tests render through the shader view and read the texture back. A view's state is found by
// its label and lasts from frame to frame, so a pointer to it is still used after the same label
// is drawn again.
class Noise_Preview : public panels_test::Panels_Gl_Test {
 protected:
  void SetUp() override {
    Panels_Gl_Test::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before the programs are built on top of it.
    if (HasFatalFailure()) return;
    build({Program_Type::Noise_Viewer, Program_Type::Noise_Viewer2, Program_Type::Noise_Force_Viewer});
  }
  // One frame with one shader view; returns its state.
  Shader_View_State* view(std::string_view label, int w, int h_, double time, Program_Type program, const Block& p) {
    // The view has to be drawn before its state is looked up, since the state of a new label comes
    // into being in the frame.
    h->frame([&] {
      qui::push_layout(h->ctx, {0, 0, 1280, 720}, {0, 0});
      ui_shader_view(h->ctx, label, w, h_, time, program, sim.get(), p);
      qui::drop_layout(h->ctx);
    });
    return state(label);
  }
  Shader_View_State* state(std::string_view label) {
    auto s = qui::get_state_object_by_id<Shader_View_State>(h->ctx, qui::get_id(h->ctx, label));
    EXPECT_TRUE(s.found);
    return s.object;
  }
};

// Runs eight combinations of seed, time and octaves for each program. One octave tests the basic
// noise, and four add the effect of lacunarity and gain.
TEST_F(Noise_Preview, EveryTexelMatchesTheMirroredNoise) {
  const struct {
    Program_Type program;
    const char* png;
    Block base;  // seed and octaves are set per case
  } programs[] = {
      {Program_Type::Noise_Viewer, "noise_viewer.png", {0, 0, 2.0, 0.5, 0.8, 0.1, 0.6, 1.5, 0, 1}},
      {Program_Type::Noise_Viewer2, "noise_viewer2.png", {0, 0, 2.2, 0.45, 1, 0, 0.35, 0.9, 1, 0}},
      {Program_Type::Noise_Force_Viewer, "noise_force_viewer.png", {0, 0, 2.0, 0.5, 0.7, 0.1, -0.2, 0.05, 0.8, 2.5}},
  };
  for (const auto& pr : programs) {
    bool written = false;
    for (double seed : {1.0, 7.0})
      for (double time : {0.25, 3.7})
        for (int octaves : {1, 4}) {
          SCOPED_TRACE(testing::Message() << fs::program_type_name(pr.program) << " seed " << seed << " time " << time
                                          << " octaves " << octaves);
          Block p = pr.base;
          // The block holds the scrambled seed, as the node block functions supply it, not the
          // seed itself.
          p[0] = scramble_noise_seed(seed);
          p[1] = octaves;
          Shader_View_State* s = view("preview", W, H, time, pr.program, p);
          const std::vector<uint8_t> got = read_rgba(s->texture, W, H);
          const std::vector<uint8_t> expected = mirror_picture(pr.program, p, time, W, H);
          int off = 0, worst = 0, opaque = 0, distinct = 0;
          for (size_t i = 0; i < got.size(); ++i) {
            const int d = std::abs(int(got[i]) - int(expected[i]));
            worst = std::max(worst, d);
            // A difference of one byte step is allowed, since shader and mirror may round a value
            // near a half differently.
            if (d > 1) ++off;
            if (i % 4 == 3 && got[i] == 255) ++opaque;
            // Compares each byte with the same channel of the pixel before it. A flat picture
            // would count 0, so it can't pass even if the mirror were just as flat.
            if (i >= 4 && got[i] != got[i - 4]) ++distinct;
          }
          EXPECT_EQ(off, 0) << "largest difference " << worst;
          EXPECT_EQ(opaque, W * H);
          EXPECT_GT(distinct, W * H / 4) << "the picture varies";
          // The same inputs give the same bytes.
          view("preview", W, H, time, pr.program, p);
          EXPECT_EQ(read_rgba(s->texture, W, H), got);
          // Only the first combination of each program is written: seed 1, time 0.25, one octave.
          if (!written) write_png(pr.png, got, W, H), written = true;
        }
  }
}

// Counts the textures made and the textures alive separately. The second size makes a second
// texture, and one alive afterwards means that the first was released.
TEST_F(Noise_Preview, TheTextureIsMadeOnceAndRemadeOnlyForANewSize) {
  const Block p{scramble_noise_seed(3), 2, 2, 0.5, 1, 0, 0.5, 1, 0, 1};
  Shader_View_State* s = view("resize", W, H, 0.5, Program_Type::Noise_Viewer, p);
  view("resize", W, H, 0.5, Program_Type::Noise_Viewer, p);
  EXPECT_EQ(textures_made(), 1);
  view("resize", 128, H, 0.5, Program_Type::Noise_Viewer, p);
  view("resize", 128, H, 0.5, Program_Type::Noise_Viewer, p);
  EXPECT_EQ(textures_made(), 2);
  EXPECT_EQ(live_textures(), 1);
  // `s` was fetched at the old size and now shows the new one, so the state itself stays and only
  // its texture is replaced.
  EXPECT_EQ((std::array<int32_t, 2>{s->width, s->height}), (std::array<int32_t, 2>{128, H}));
  // The new texture holds the 128-pixel picture, centred on its own middle.
  const std::vector<uint8_t> got = read_rgba(s->texture, 128, H),
                             expected = mirror_picture(Program_Type::Noise_Viewer, p, 0.5, 128, H);
  int worst = 0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
  EXPECT_LE(worst, 1);
  // Another label has a texture of its own; the UI context releases both.
  view("other", W, H, 0.5, Program_Type::Noise_Viewer, p);
  EXPECT_EQ(live_textures(), 2);
  qui::fini_context(h->ctx);
  EXPECT_EQ(live_textures(), 0);
}

TEST_F(Noise_Preview, TheViewDrawsItsTextureUpsideDownOverACheckerboard) {
  const Block p{0, 1, 2, 0.5, 1, 0, 0, 1, 0, 1};
  Shader_View_State* s = view("drawn", W, H, 0, Program_Type::Noise_Viewer, p);
  // The UI refers to a GL texture by its name plus 2.
  const auto textured = h->with_texture(2 + gl_name(s->texture));
  ASSERT_EQ(textured.size(), 1u);
  EXPECT_EQ(textured[0].rect, (ui_harness::FRect{0, 0, float(W), float(H)}));
  // The vertical coordinate runs from 1 at the top to 0 at the bottom, because the first row of a
  // GL texture is its lowest.
  EXPECT_EQ(textured[0].uv, (std::array<float, 4>{0, 1, 1, 0}));
  const auto light = h->with_color(ui_harness::rgba(204, 204, 204, 255));
  const auto grey = h->with_color(ui_harness::rgba(128, 128, 128, 255));
  EXPECT_FALSE(light.empty());
  EXPECT_FALSE(grey.empty());
  // A square's side is a third of the view's height in whole pixels: 64 / 3 = 21.
  for (const auto& r : light) EXPECT_EQ(r.rect.w, float(H / 3));
}

TEST_F(Noise_Preview, TheRowsPreviewAtTheUiTimeModulo1000) {
  nodes::Node_Shape_Noise node;
  node.seed.value = 5, node.octaves.value = 2, node.lacunarity = 2, node.gain = 0.5, node.amplitude = 1;
  // The speed must not be 0 here, or the two pictures would agree whatever the time was.
  node.animation_speed = 0.9, node.scale = 1;
  // The row functions take no simulator argument and find it through this global, so it is set
  // before the frames and cleared after them.
  simulator_context = sim.get();
  std::vector<uint8_t> pictures[2];
  for (int k = 0; k < 2; ++k) {
    h->frame(
        [&] {
          qui::push_layout(h->ctx, {0, 0, 1280, 720}, {0, 0});
          shape_noise_tag_row(h->ctx, node, "#noise_preview");
          shape_noise_tag_row(h->ctx, node, "#other");
          qui::drop_layout(h->ctx);
        },
        k == 0 ? 0.25 : 1000.25);
    EXPECT_NE(h->text("Noise preview"), nullptr);
    pictures[k] = read_rgba(state("noise_viewer")->texture, W, H);
  }
  simulator_context = nullptr;
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_EQ(textures_made(), 1) << "an unknown tag draws nothing";
}

// Each node's row runs its own program under its own view id with its own
// block; the four Volume modulations share one view, so switching tabs shows
// the next modulation's noise in the same texture at once.
TEST_F(Noise_Preview, EachRowRunsItsProgramWithItsBlock) {
  nodes::Node_Volume volume;
  for (int m = 0; m < 4; ++m) {
    nodes::Node_Volume_Modulation& mod = volume.modulations[size_t(m)];
    // Each modulation has its own seed and size, 3 and 0.6 up to 6 and 0.9, so a row that used
    // another modulation's block would give a different picture.
    mod.noise_seed.value = 3 + m, mod.noise_octaves.value = 2, mod.noise_lacunarity = 2, mod.noise_gain = 0.5;
    mod.noise_speed = 0.4, mod.noise_size = 0.6 + 0.1 * m;
  }
  nodes::Node_Force_Noise force;
  force.seed.value = 11, force.octaves.value = 2, force.lacunarity = 2, force.gain = 0.5, force.amplitude = 0.6;
  force.bias = {0.1, -0.1, 0}, force.animation_speed = 0.5, force.scale = 2;
  const double time = 2.5;
  simulator_context = sim.get();
  const auto run = [&](const std::function<void()>& row) {
    h->frame(
        [&] {
          qui::push_layout(h->ctx, {0, 0, 1280, 720}, {0, 0});
          row();
          qui::drop_layout(h->ctx);
        },
        time);
  };
  // Looks up the view by the id the row gives it, so a row that drew under another id fails here
  // as well.
  const auto matches = [&](std::string_view view_id, Program_Type program, const Block& block) {
    const std::vector<uint8_t> got = read_rgba(state(view_id)->texture, W, H),
                               expected = mirror_picture(program, block, time, W, H);
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(expected[i])));
    return worst <= 1;
  };
  for (int m : {0, 1, 3}) {
    SCOPED_TRACE(m);
    run([&] { volume_noise_tag_row(h->ctx, volume, "#noise_preview_" + std::to_string(m)); });
    EXPECT_NE(h->text("Noise preview"), nullptr);
    // The id stays "noise_viewer_0" whichever modulation is drawn, so the block for m has to have
    // been rendered in the frame just run.
    EXPECT_TRUE(matches("noise_viewer_0", Program_Type::Noise_Viewer2, volume_noise_block(volume, m)));
  }
  EXPECT_EQ(textures_made(), 1) << "one view for the four modulations";
  // The indices end at 3, so this tag names no modulation.
  run([&] { volume_noise_tag_row(h->ctx, volume, "#noise_preview_4"); });
  run([&] { force_noise_tag_row(h->ctx, force, "#noise_force_preview"); });
  EXPECT_NE(h->text("Noise force preview"), nullptr);
  EXPECT_TRUE(matches("noise_force_viewer", Program_Type::Noise_Force_Viewer, force_noise_block(force)));
  // The two textures are the shared Volume view's and the force view's.
  EXPECT_EQ(textures_made(), 2) << "an unknown modulation draws nothing";
  simulator_context = nullptr;
}

}  // namespace
