#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qui/color_gradient/gradient_texture.h"
#include "qui/finalizers.h"
#include "qui/layout.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
namespace qr = qui_renderer;
using color_gradient::Color_Gradient;
using color_gradient::Color_Space;
using qui_color_gradient::gradient_texture_cache;

// A back end that records texture calls and can refuse to make textures.
struct Recorder {
  int creates = 0, updates = 0, destroys = 0;
  bool refuse = false;
  std::vector<qr::Image> uploads;
  std::vector<std::unique_ptr<int>> textures;
};
Recorder* recorder = nullptr;

qr::Backend recording_backend() {
  qr::Backend b = qr::null_backend;
  b.texture_create = [](void*, const qr::Image& image, qr::Texture_Filter filter, qr::Texture_Wrap wrap,
                        std::string_view) -> qr::Texture_Result {
    EXPECT_EQ(filter, qr::Texture_Filter::NEAREST);
    EXPECT_EQ(wrap, qr::Texture_Wrap::CLAMP);
    if (recorder->refuse) return {};
    recorder->creates++;
    recorder->uploads.push_back(image);
    recorder->textures.push_back(std::make_unique<int>(0));
    return {reinterpret_cast<qr::Texture*>(recorder->textures.back().get()), true};
  };
  b.texture_update = [](void*, qr::Texture*, const qr::Image& image) {
    recorder->updates++;
    recorder->uploads.push_back(image);
  };
  b.texture_destroy = [](void*, qr::Texture*) { recorder->destroys++; };
  return b;
}

struct Cache : testing::Test {
  Recorder rec;
  qr::Backend backend = recording_backend();
  ui_harness::Harness h;
  const qr::Backend* original = nullptr;
  void SetUp() override {
    recorder = &rec;
    original = h.ctx->renderer.backend;
    h.ctx->renderer.backend = &backend;
  }
  // The harness finishes its context before `rec` goes: the cache's
  // finaliser still reaches the recorder.
};

Color_Gradient two_keys(Color_Space space = Color_Space::RGB) {
  Color_Gradient g;
  g.color_space = space;
  g.key_positions = {0, 1};
  g.key_colors = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  return g;
}

TEST(GradientHash, MatchesAnFnv1Reference) {
  const Color_Gradient g = two_keys();
  const auto r = test_support::run_command(
      "python3 -c \"import struct\n"
      "data = bytes([1]) + struct.pack('<2d', 0.0, 1.0) + struct.pack('<8d', 1,0,0,1, 0,0,1,1)\n"
      "h = 0xcbf29ce484222325\n"
      "for b in data: h = ((h * 0x100000001b3) & 0xffffffffffffffff) ^ b\n"
      "print(h)\"");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(std::to_string(qui_color_gradient::gradient_hash(g)) + "\n", r.output);
}

TEST(GradientImage, RedToBlueEnds) {
  qr::Image image;
  qui_color_gradient::make_gradient_image(&image, two_keys());
  ASSERT_EQ(image.width, 512);
  ASSERT_EQ(image.height, 1);
  ASSERT_EQ(image.channels, qr::Channel_Kind::RGBA);
  ASSERT_EQ(image.data.size(), 2048u);
  EXPECT_EQ((std::vector<uint8_t>(image.data.begin(), image.data.begin() + 4)), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ((std::vector<uint8_t>(image.data.end() - 4, image.data.end())), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(GradientImage, OutOfRangeChannelsAreClamped) {
  Color_Gradient g;
  g.color_space = Color_Space::Constant;
  g.key_positions = {0};
  g.key_colors = {{1.5, -0.5, NAN, 0.5}};
  qr::Image image;
  qui_color_gradient::make_gradient_image(&image, g);
  for (size_t i = 0; i < 512; ++i) {
    ASSERT_EQ(image.data[4 * i + 0], 255) << i;
    ASSERT_EQ(image.data[4 * i + 1], 0) << i;
    ASSERT_EQ(image.data[4 * i + 2], 0) << i;
    ASSERT_EQ(image.data[4 * i + 3], 127) << i;
  }
}

TEST_F(Cache, OneGradientInSeveralWidgetsMakesOneTexture) {
  const Color_Gradient g = two_keys();
  Color_Gradient same = g;
  h.frame([&] {
    push_layout(h.ctx, {0, 0, 300, 300}, {0, 0});
    qui_color_gradient::gradient_preview(h.ctx, g);
    qui_color_gradient::gradient_preview(h.ctx, same);
    EXPECT_EQ(gradient_texture_cache(h.ctx, g), gradient_texture_cache(h.ctx, same));
    drop_layout(h.ctx);
  });
  EXPECT_EQ(rec.creates, 1);
  EXPECT_EQ(rec.updates, 0);
  Color_Gradient moved = g;
  moved.key_positions[1] = 0.9;
  EXPECT_NE(gradient_texture_cache(h.ctx, moved), gradient_texture_cache(h.ctx, g)) << "a moved key: a second slot";
  EXPECT_EQ(rec.creates, 2);
  Color_Gradient respaced = g;
  respaced.color_space = Color_Space::HSV;
  gradient_texture_cache(h.ctx, respaced);
  EXPECT_EQ(rec.creates, 3);
}

TEST_F(Cache, The33rdGradientRefillsTheOldestSlot) {
  qr::Texture* first = nullptr;
  for (int i = 0; i < 33; ++i) {
    Color_Gradient g = two_keys();
    g.key_positions[0] = i / 100.0;
    qr::Texture* t = gradient_texture_cache(h.ctx, g);
    if (i == 0) first = t;
    if (i == 32) {
      EXPECT_EQ(t, first) << "the slot filled first is reused in place";
    }
  }
  EXPECT_EQ(rec.creates, 32);
  EXPECT_EQ(rec.updates, 1);
}

TEST_F(Cache, ARefusedTextureTakesNoSlot) {
  const Color_Gradient g = two_keys();
  rec.refuse = true;
  EXPECT_EQ(gradient_texture_cache(h.ctx, g), nullptr);
  rec.refuse = false;
  EXPECT_NE(gradient_texture_cache(h.ctx, g), nullptr) << "the next request retries";
  EXPECT_EQ(rec.creates, 1);
  EXPECT_EQ(rec.updates, 0);
}

TEST(CacheTeardown, FinishingTheContextDestroysEveryFilledSlot) {
  Recorder rec;
  recorder = &rec;
  const qr::Backend backend = recording_backend();
  Context* ctx = create_context(default_style(), nullptr, nullptr, nullptr);
  ASSERT_TRUE(qr::init_renderer(&ctx->renderer, &qr::null_backend, {}, heap_allocator()));
  ctx->renderer.backend = &backend;
  for (int i = 0; i < 3; ++i) {
    Color_Gradient g = two_keys();
    g.key_colors[0][1] = i / 4.0;
    gradient_texture_cache(ctx, g);
  }
  fini_context(ctx);
  EXPECT_EQ(rec.destroys, 3);
  ctx->renderer.backend = &qr::null_backend;
  qr::fini_renderer(&ctx->renderer);
  destroy_context(ctx);
  recorder = nullptr;
}

}  // namespace
