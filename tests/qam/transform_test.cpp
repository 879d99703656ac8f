// Octahedral environment maps made from latitude-longitude layers.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <atomic>
#include <cstring>
#include <sched.h>
#include <vector>

#include "qam/image_formats.h"
#include "qts/context.h"

namespace {

using qam::Image_Format;

// Checks how large image layers are turned into octahedral maps: first the size and tile
// arithmetic on its own, then whole layers built by layer_of, converted in place by
// image_layer_transform and read back from their raw bytes. The Transform fixture shares one
// worker pool across its suite, so a test that resizes the pool has to put four workers back.
// Tests that build an image free it with the heap that made it.
const Allocator heap = heap_allocator();

class Transform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(4)); }
  static void TearDownTestSuite() { qts::fini(); }
};

// A layer whose component k of pixel (x, y) is value(x, y, k).
template <typename T, typename F>
qam::Image* layer_of(Image_Format format, qam::Image_Size size, F value) {
  // T has to be the component type of format: the layer receives one T per channel, x running
  // fastest, with no padding between rows.
  const int c = qam::image_format_info(format)->channels;
  std::vector<T> v;
  v.reserve(size_t(size.width) * size.height * size_t(c));
  for (uint32_t y = 0; y < size.height; ++y)
    for (uint32_t x = 0; x < size.width; ++x)
      for (int k = 0; k < c; ++k) v.push_back(T(value(x, y, k)));
  qam::Image* image = qam::image_new("", heap);
  // COPY is needed because v is destroyed on return, so the layer must hold pixels of its own.
  qam::image_add_layer(image, "env", format, size, {reinterpret_cast<uint8_t*>(v.data()), v.size() * sizeof(T)},
                       qam::Image_Layer_Mode::COPY, heap);
  return image;
}

float half_at(const qam::Image_Layer* layer, size_t index) {
  Imath::half h;
  // index counts 16-bit components, not pixels. The low byte comes first: bytes 0x00, 0x3C give
  // 0x3C00, which is 1.0.
  h.setBits(uint16_t(layer->pixels[2 * index] | layer->pixels[2 * index + 1] << 8));
  return float(h);
}

bool marked(const qam::Image_Layer* layer) {
  auto t = layer->metadata.find("TRANSFER"), p = layer->metadata.find("PROJECTION");
  return t != layer->metadata.end() && t->second == "HDRI_F32_TO_F16" && p != layer->metadata.end() &&
         p->second == "OCTAHEDRAL";
}

TEST(TransformPlan, SizesAndTiles) {
  // The rows fit half the source on each axis, raised to at least 2048: 8192x4096 gives 4096x2048,
  // while 3000x1500 halves to 1500x750 and gets 2048x2048. The counts fit tiles of 256: 2048x2500
  // takes 8 columns by 10 rows, 80 tiles.
  struct Case {
    qam::Image_Size source, destination;
    size_t tiles;
  } cases[] = {
      {{2048, 2048}, {2048, 2048}, 64}, {{2049, 16}, {2048, 2048}, 64},   {{4096, 2048}, {2048, 2048}, 64},
      {{8192, 4096}, {4096, 2048}, 128}, {{3000, 1500}, {2048, 2048}, 64}, {{16, 5000}, {2048, 2500}, 80},
  };
  for (const Case& c : cases) {
    qam::Image_Size d = qam::transform_destination_size(c.source);
    EXPECT_EQ(d.width, c.destination.width) << c.source.width << "x" << c.source.height;
    EXPECT_EQ(d.height, c.destination.height) << c.source.width << "x" << c.source.height;
    std::vector<qam::Transform_Tile> tiles = qam::transform_tiles(d);
    EXPECT_EQ(tiles.size(), c.tiles);
    // The tiles cover the destination exactly once.
    uint64_t area = 0;
    for (const auto& t : tiles) {
      // The ASSERTs end the test before a reversed or empty tile can reach the subtractions below.
      ASSERT_LT(t.x0, t.x1);
      ASSERT_LT(t.y0, t.y1);
      ASSERT_LE(t.x1, d.width);
      ASSERT_LE(t.y1, d.height);
      area += uint64_t(t.x1 - t.x0) * (t.y1 - t.y0);
    }
    EXPECT_EQ(area, uint64_t(d.width) * d.height);
  }
  std::vector<qam::Transform_Tile> tiles = qam::transform_tiles({2048, 2500});
  // Nine full rows of 256 end at 2304, which leaves 2500 - 2304 = 196 for the last row.
  EXPECT_EQ(tiles.back().y0, 2304u);
  EXPECT_EQ(tiles.back().y1 - tiles.back().y0, 196u);
}

TEST_F(Transform, LayersUpTo2048AreLeftAlone) {
  qam::Image* image = layer_of<uint8_t>(Image_Format::R_UNORM8, {2048, 2048}, [](uint32_t x, uint32_t, int) { return x; });
  const uint8_t* before = image->layers[0]->pixels.data();
  ASSERT_TRUE(qam::image_layer_transform(image, &qts::g_ctx, heap));
  EXPECT_EQ(image->layers[0]->pixels.data(), before);
  EXPECT_EQ(image->layers[0]->size.width, 2048u);
  EXPECT_TRUE(image->layers[0]->metadata.empty());
  qam::image_free(image, heap);
}

// One channel per roll-off case, and an alpha of 1.0.
TEST_F(Transform, SinglePrecisionBecomesHalfWithTheRollOff) {
  // The source is constant in each channel, so resampling cannot change a value and whatever
  // differs comes from the conversion to half.
  const float values[4] = {10000.0f, 100000.0f, 1000000.0f, 1.0f};
  qam::Image* image =
      layer_of<float>(Image_Format::RGBA_F32, {2049, 4}, [&](uint32_t, uint32_t, int k) { return values[k]; });
  ASSERT_TRUE(qam::image_layer_transform(image, &qts::g_ctx, heap));
  const qam::Image_Layer* layer = image->layers[0];
  EXPECT_EQ(layer->format, Image_Format::RGBA_F16);
  EXPECT_EQ(layer->size.width, 2048u);
  EXPECT_EQ(layer->size.height, 2048u);
  EXPECT_TRUE(marked(layer));
  // All four are exact halves (24400 is a multiple of 16, the spacing there; 65440 of 32), so the
  // comparison needs no tolerance.
  const float want[4] = {10000.0f, 24400.0f, 65440.0f, 1.0f};
  for (size_t p = 0; p < size_t(2048) * 2048; ++p)
    for (size_t k = 0; k < 4; ++k) ASSERT_EQ(half_at(layer, 4 * p + k), want[k]) << p << " " << k;
  qam::image_free(image, heap);
}

// The top row of the source looks straight up, at the map's centre; the
// bottom row straight down, at its corners.
TEST_F(Transform, PolesLandAtTheCentreAndTheCorners) {
  // Rows hold 0 to 15000 in steps of 1000. The limits of 100 and 14900 used below therefore allow
  // a tenth of a row's step of blending.
  qam::Image* image = layer_of<uint16_t>(Image_Format::R_UNORM16, {2049, 16},
                                         [](uint32_t, uint32_t y, int) { return y * 1000; });
  ASSERT_TRUE(qam::image_layer_transform(image, &qts::g_ctx, heap));
  const qam::Image_Layer* layer = image->layers[0];
  ASSERT_EQ(layer->format, Image_Format::R_UNORM16);
  auto at = [&](uint32_t x, uint32_t y) {
    uint16_t v;
    // The stride of 2048 is the destination's width, not the source's 2049.
    std::memcpy(&v, layer->pixels.data() + 2 * (size_t(y) * 2048 + x), 2);
    return v;
  };
  EXPECT_LT(at(1024, 1024), 100);
  for (auto [x, y] : {std::pair{0u, 0u}, {2047u, 0u}, {0u, 2047u}, {2047u, 2047u}}) EXPECT_GT(at(x, y), 14900) << x << "," << y;
  EXPECT_TRUE(marked(layer));
  qam::image_free(image, heap);
}

TEST_F(Transform, TallEightBitLayerKeepsItsFormatAndStaysInItsBuffer) {
  // The height alone exceeds 2048 here, so the width grows from 16 while the height halves.
  qam::Image* image = layer_of<uint8_t>(Image_Format::RGB_UNORM8, {16, 5000},
                                        [](uint32_t x, uint32_t y, int k) { return (x + y + 50 * k) % 256; });
  ASSERT_TRUE(qam::image_layer_transform(image, &qts::g_ctx, heap));
  const qam::Image_Layer* layer = image->layers[0];
  EXPECT_EQ(layer->format, Image_Format::RGB_UNORM8);
  EXPECT_EQ(layer->size.width, 2048u);
  EXPECT_EQ(layer->size.height, 2500u);
  EXPECT_EQ(layer->pixels.size(), size_t(2048) * 2500 * 3);
  EXPECT_TRUE(marked(layer));
  qam::image_free(image, heap);
}

// A read request runs on a worker: with a single worker, the tiles can only
// progress because the waiting worker runs them itself.
TEST_F(Transform, CompletesInsideTheOnlyWorker) {
  ASSERT_TRUE(qts::resize(1));
  struct Run {
    qam::Image* image;
    // -1 means still running, 0 failed and 1 succeeded; the worker writes it while the test thread
    // polls.
    std::atomic<int> result{-1};
  } run{layer_of<uint8_t>(Image_Format::R_UNORM8, {4096, 8}, [](uint32_t x, uint32_t, int) { return x % 256; })};
  // run lives on this stack frame, so the test must not return before the job has stored its
  // result, the job's last access to it.
  qts::queue(
      &qts::g_ctx,
      [](void* data, int) {
        auto* r = static_cast<Run*>(data);
        r->result.store(qam::image_layer_transform(r->image, &qts::g_ctx, heap) ? 1 : 0);
      },
      &run);
  while (run.result.load() < 0) sched_yield();
  EXPECT_EQ(run.result.load(), 1);
  EXPECT_EQ(run.image->layers[0]->size.width, 2048u);
  qam::image_free(run.image, heap);
  ASSERT_TRUE(qts::resize(4));
}

}  // namespace
