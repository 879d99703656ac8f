// The export's per-step capture: where each flipbook cell goes, which steps
// take a read-back slot, the read-back through the pixel-pack buffers and
// the progress window's preview, on llvmpipe with the stand-in passes'
// known pattern.
#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "capture_pattern.h"
#include "export_fixture.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/simulator/sim_test_support.h"
#include "flamelux2/simulator/texture.h"
#include "graph/node.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace flamelux2;
using export_test::capture_pattern;
using export_test::pattern_capture_passes;
using export_test::Scene;
using flamelux_simulator::Capture_Type;
namespace sim = flamelux_simulator;

// w and h are the size of the whole book, not of a cell: 20 x 10 with 2 columns and 1 row gives
// cells of 10 x 10. sprite_size stays zero, so a sequence has to set it separately.
nodes::Node_Export2_Image_Sizes flipbook_sizes(double w, double h, double cols, double rows) {
  nodes::Node_Export2_Image_Sizes s{};
  s.flipbook_size = {{w}, {h}};
  s.flipbook_col_row = {graph::Integer{cols}, graph::Integer{rows}};
  return s;
}

TEST(Export_Capture_Geometry, CellsOffsetsAndSizes) {
  struct Case {
    const char* what;
    nodes::Export_Image_Mode mode;
    nodes::Node_Export2_Image_Sizes sizes;
    int64_t index;
    Capture_Geometry expected;
  };
  nodes::Node_Export2_Image_Sizes sprite{};
  sprite.sprite_size = {{40.4}, {30.5}};
  const auto book = flipbook_sizes(100, 90, 3, 4);
  const float cw = 100.0f / 3.0f, ch = 90.0f / 4.0f;
  // Column 1 spans 33.33 to 66.67. Its origin is the first whole pixel inside, ceil(33.33) = 34,
  // and its width runs to floor(66.67) = 66, hence 32. The offset is the distance from the true
  // edge to the centre of that first pixel, 34 - 33.33 + 0.5 = 1.1667. Vertically the offset is
  // measured from the bottom, but the origin from the top.
  const std::vector<Case> cases{
      {"column 0", nodes::Export_Image_Mode::Flipbook, book, 0, {{33, 22}, {cw, ch}, {0.5f, 1.0f}, {0, 0}}},
      {"column 1", nodes::Export_Image_Mode::Flipbook, book, 1, {{32, 22}, {cw, ch}, {1.1666679f, 1.0f}, {34, 0}}},
      {"column 2", nodes::Export_Image_Mode::Flipbook, book, 2, {{33, 22}, {cw, ch}, {0.8333359f, 1.0f}, {67, 0}}},
      // Row 1 from the top is row 2 from the bottom: ceil(45) - 45 + 0.5.
      {"row 1", nodes::Export_Image_Mode::Flipbook, book, 3, {{33, 22}, {cw, ch}, {0.5f, 0.5f}, {0, 23}}},
      {"sequence", nodes::Export_Image_Mode::Sequence, sprite, 7, {{40, 31}, {40, 31}, {0, 0}, {0, 0}}},
  };
  // Pins the single-precision cell width. The expected column offsets carry its rounding: 34 -
  // 33.333332 + 0.5 ends in 1.166668, not in 7/6.
  EXPECT_EQ(cw, 33.333332f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nodes::Node_Render node{};
    node.export_mode = c.mode;
    node.cached_sizes = c.sizes;
    node.sizes = flipbook_sizes(1, 1, 1, 1);  // the live sizes are not read
    const Capture_Geometry g = export_capture_geometry(node, c.index);
    EXPECT_EQ(g.size, c.expected.size);
    EXPECT_EQ(g.frame_size, c.expected.frame_size);
    EXPECT_FLOAT_EQ(g.pixel_offset[0], c.expected.pixel_offset[0]);
    EXPECT_FLOAT_EQ(g.pixel_offset[1], c.expected.pixel_offset[1]);
    EXPECT_EQ(g.origin, c.expected.origin);
  }
}

class Export_Capture : public sim_test::Programs_Test {
 protected:
  void SetUp() override {
    Programs_Test::SetUp();
    scene = std::make_unique<Scene>();
    // The export state is a global that outlives a test. Starting afresh puts the write index at
    // 0, which the tests rely on when they pick a slot by number.
    export_state = Export_State{};
    build({sim::Program_Type::Export_Preview});
    sim::init_textures(*ctx);
    // A known pattern per capture type, so that the read-back and preview
    // can be checked texel by texel.
    capture_passes = pattern_capture_passes;
  }
  // capture_passes is global too, so the real passes go back before another test can run. The
  // export is cancelled while the scene still exists, because image_nodes holds plain pointers to
  // nodes obtained from it.
  void TearDown() override {
    capture_passes = final_image_capture_passes;
    export_cancel(&export_state);
    scene.reset();
    Programs_Test::TearDown();
  }
  // A 2 x 1 flipbook of 20 x 10 (EXR: half floats) or a 12 x 8 sequence
  // (PNG: bytes), ready at once, with one capture of `type`.
  nodes::Node_Render* node(Capture_Type type, bool flipbook, bool exr, bool hdr = false,
                           sim::Blend_Mode blend = sim::Blend_Mode::Premultiplied_Alpha) {
    nodes::Node_Render* n = scene->render();
    nodes::Node_Render_Row* row = scene->row(n, "c", 4, type);
    row->src.hdr = hdr;
    n->render.common.blend_mode = blend;
    n->export_mode = flipbook ? nodes::Export_Image_Mode::Flipbook : nodes::Export_Image_Mode::Sequence;
    // Both the book and the sprite size are filled in, so that export_mode alone decides which one
    // applies.
    n->sizes = flipbook_sizes(20, 10, 2, 1);
    n->sizes.sprite_size = {{12}, {8}};
    // The capture geometry comes from cached_sizes, so this copy has to follow the last change to
    // sizes.
    n->cached_sizes = n->sizes;
    n->unbounded_num_frames = {4};
    n->file_type = exr ? nodes::Exported_Image_File_Type::Exr : nodes::Exported_Image_File_Type::Png;
    // Set by hand, because these tests call dump_images directly and do not run the schedule
    // update that would otherwise mark the node ready.
    n->ready_for_export = true;
    EXPECT_TRUE(export_group_init(&export_state, n, -1));
    export_state.image_nodes.push_back(n);
    return n;
  }
  std::vector<uint8_t> read_buffer(const Readback_Buffer& b) {
    // Four channels of two bytes for halves or one for bytes: a 12 x 8 read takes 768 or 384
    // bytes.
    std::vector<uint8_t> out(size_t(b.size[0]) * size_t(b.size[1]) * 4 * (b.half ? 2 : 1));
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(b.buffer, 0, GLsizeiptr(out.size()), out.data());
    return out;
  }
  std::unique_ptr<Scene> scene;
};

TEST_F(Export_Capture, StepsWithoutWorkTakeNoSlot) {
  nodes::Node_Render* later = node(Capture_Type::Render_All, false, false);
  later->ready_for_export = false;
  dump_images(ctx->sim_ctx, *ctx);
  EXPECT_EQ(export_state.async_queue.write_index, 0);
  EXPECT_EQ(later->num_exported_frames, 0);
  EXPECT_EQ(export_state.capture_chain, nullptr);  // nothing rendered

  // Due, but its group has no capture: the counter advances, no slot.
  nodes::Node_Render* bare = scene->render();
  bare->ready_for_export = true;
  // The node that is not ready stays in the list, so one step meets both kinds of node without
  // work.
  export_state.image_nodes = {later, bare};
  dump_images(ctx->sim_ctx, *ctx);
  EXPECT_EQ(bare->num_exported_frames, 1);
  EXPECT_EQ(export_state.async_queue.write_index, 0);
  for (const Async_Read& slot : export_state.async_queue.reads) EXPECT_TRUE(slot.nodes.empty());
}

TEST_F(Export_Capture, SlotsCellsAndFrameNumbers) {
  nodes::Node_Render* book = node(Capture_Type::Render_All, true, true);
  // Four steps over three slots: step 3 comes back to slot 0. The write index keeps counting, so
  // it is 4 by then, and only its remainder by three names a slot.
  for (int64_t step = 0; step < 4; step++) {
    SCOPED_TRACE(step);
    // Simulation steps start at 100 so that they cannot be mistaken for the export count: step 1
    // is labelled frame 1, while step 2, with absolute_frames on, is labelled 102.
    ctx->sim_ctx.steps = 100 + step;
    book->absolute_frames = step >= 2;
    dump_images(ctx->sim_ctx, *ctx);
    const Async_Read& slot = export_state.async_queue.reads[size_t(step % 3)];
    EXPECT_EQ(export_state.async_queue.write_index, step + 1);
    // Compares the whole list. When step 3 reuses slot 0, a node left over from step 0 would show
    // up here as a second element.
    EXPECT_EQ(slot.nodes, std::vector<graph::Node*>{book});
    EXPECT_EQ(slot.cells, std::vector<int64_t>{step});
    EXPECT_EQ(slot.frame, step >= 2 ? 100 + step : step);
    ASSERT_EQ(slot.entries.size(), 1u);
    // The cell number keeps growing while the column wraps: cell 3 of this two-column book lands
    // at x = 3 % 2 * 10 = 10.
    EXPECT_EQ(slot.entries[0].offset, (std::array<int32_t, 2>{int32_t(step % 2) * 10, 0}));
    // A capture has its own buffer for each slot, so consecutive steps do not read back into the
    // same memory.
    EXPECT_EQ(slot.entries[0].buffer, &export_state.groups.at(book->id)->captures[0].buffers[size_t(step % 3)]);
    EXPECT_EQ(slot.entries[0].targets.size(), 1u);
  }
  EXPECT_EQ(book->num_exported_frames, 4);
}

// The pattern comes back through the pixel-pack buffer exactly, in half
// floats and in bytes; GL rows come bottom-up, as the conversion expects.
TEST_F(Export_Capture, ReadBackEqualsThePattern) {
  for (bool exr : {true, false}) {
    SCOPED_TRACE(exr ? "RGBA16F" : "RGBA8");
    // Also returns the queue to its first slot. Without that, the second round would land in slot
    // 1 and the look at reads[0] below would find the first round's entry.
    export_cancel(&export_state);
    nodes::Node_Render* n = node(Capture_Type::Smoke, false, exr);
    dump_images(ctx->sim_ctx, *ctx);
    const Readback_Buffer& b = *export_state.async_queue.reads[0].entries.at(0).buffer;
    ASSERT_EQ(b.size, (std::array<int32_t, 2>{12, 8}));
    const std::vector<uint8_t> bytes = read_buffer(b);
    for (int32_t y = 0; y < 8; y++)
      for (int32_t x = 0; x < 12; x++) {
        const std::array<float, 4> v = capture_pattern(Capture_Type::Smoke, x, y);
        for (size_t c = 0; c < 4; c++) {
          const size_t at = (size_t(y) * 12 + size_t(x)) * 4 + c;
          if (exr) {
            uint16_t bits = 0;
            // Copied rather than cast, since a byte vector may not be read through a uint16_t
            // pointer.
            std::memcpy(&bits, &bytes[at * 2], 2);
            ASSERT_EQ(bits, Imath::half(v[c]).bits()) << x << "," << y << "," << c;
          } else {
            // Rounded, not truncated: 128 / 255 * 255 in floats may fall just under 128, and a
            // plain cast would then give 127.
            ASSERT_EQ(bytes[at], uint8_t(std::lround(v[c] * 255.0f))) << x << "," << y << "," << c;
          }
        }
      }
    EXPECT_EQ(n->num_exported_frames, 1);
  }
}

std::vector<std::array<float, 4>> read_chain(const sim::Texture_Swap_Chain& chain) {
  std::vector<std::array<float, 4>> out(size_t(chain.w()) * chain.h());
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  // The size argument is in bytes: 96 texels of four floats are 1536. Rows arrive in texture
  // order, so index y * width + x matches the position the pattern was drawn at.
  gl::api.GetTextureImage(GLuint(chain.current_handle), 0, GL_RGBA, GL_FLOAT, GLsizei(out.size() * 16), out.data());
  return out;
}

TEST_F(Export_Capture, PreviewMatchesItsReference) {
  struct Case {
    Capture_Type type;
    bool hdr;
    sim::Blend_Mode blend;
  };
  const std::vector<Case> cases{
      {Capture_Type::Render_All, false, sim::Blend_Mode::Premultiplied_Alpha},
      {Capture_Type::Render_All, false, sim::Blend_Mode::Straight_Alpha},
      {Capture_Type::Render_All, true, sim::Blend_Mode::Straight_Alpha},
      {Capture_Type::Emissive, false, sim::Blend_Mode::Straight_Alpha},  // alpha taken as 1
      {Capture_Type::Render_Viewport, true, sim::Blend_Mode::Premultiplied_Alpha},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " hdr " << c.hdr << " blend " << int(c.blend));
    // Must leave no node from the previous case behind, as a second render node would turn the
    // preview off.
    export_cancel(&export_state);
    node(c.type, false, true, c.hdr, c.blend);
    dump_images(ctx->sim_ctx, *ctx);
    ASSERT_NE(export_state.preview_chain, nullptr);
    const auto got = read_chain(*export_state.preview_chain);
    ASSERT_EQ(got.size(), 96u);
    for (int32_t y = 0; y < 8; y++)
      for (int32_t x = 0; x < 12; x++) {
        std::array<float, 4> v = capture_pattern(c.type, x, y);
        // The chain stores halves, so the reference is rounded the same way before any arithmetic.
        for (float& f : v) f = float(Imath::half(f));
        const float a = capture_type_has_alpha(c.type) ? v[3] : 1.0f;
        for (size_t k = 0; k < 3; k++) {
          float rgb = v[k];
          // Without HDR the blend happens in linear light, between a decode and an encode by 2.2.
          // An alpha of 128/255 therefore scales a stored channel by 0.502^(1/2.2) = 0.731, but an
          // HDR channel by 0.502. Premultiplied colour over black is left as it is.
          if (!c.hdr) rgb = std::pow(rgb, 2.2f);
          rgb = c.blend == sim::Blend_Mode::Straight_Alpha ? rgb * a : rgb;  // over black
          if (!c.hdr) rgb = std::pow(rgb, 1.0f / 2.2f);
          ASSERT_NEAR(got[size_t(y) * 12 + size_t(x)][k], rgb, 1.0f / 255.0f) << x << "," << y << "," << k;
        }
        ASSERT_EQ(got[size_t(y) * 12 + size_t(x)][3], 1.0f);
      }
  }
}

TEST_F(Export_Capture, TwoRenderNodesClearThePreviewWithoutCompositing) {
  for (int nodes_count : {1, 2}) {
    SCOPED_TRACE(nodes_count);
    export_cancel(&export_state);
    for (int i = 0; i < nodes_count; i++) node(Capture_Type::Render_All, false, true);
    test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
    dump_images(ctx->sim_ctx, *ctx);
    EXPECT_EQ(dispatches.calls, nodes_count == 1 ? 1 : 0);
    const auto preview = read_chain(*export_state.preview_chain);
    // One lit texel is enough, as the pattern itself is 0 in red and green at (0, 0). Alpha is
    // left out because it says nothing about whether an image was drawn.
    const bool any = std::any_of(preview.begin(), preview.end(), [](const auto& t) { return t[0] != 0 || t[1] != 0; });
    EXPECT_EQ(any, nodes_count == 1);
  }
}

TEST_F(Export_Capture, ChainsAreRemadeOnlyWhenCountOrSizeChange) {
  sim::Texture_Swap_Chain chain{};
  resize_swap_chain(*ctx, &chain, 3, {8, 4});
  const sim::Handle first = chain.current_handle;
  // Guards the comparison below, which would also hold if both handles were 0.
  ASSERT_NE(first, 0u);
  resize_swap_chain(*ctx, &chain, 3, {8, 4});
  EXPECT_EQ(chain.current_handle, first);
  EXPECT_EQ(chain.internal, sim::Internal_Texture_Format::RGBA16F);
  resize_swap_chain(*ctx, &chain, 7, {8, 4});
  EXPECT_EQ(sim::get_texture_chain_storage(chain).size(), 7u);
  resize_swap_chain(*ctx, &chain, 7, {9, 4});
  EXPECT_EQ(chain.w(), 9u);
  EXPECT_EQ(sim::get_texture_chain_storage(chain).size(), 7u);
  // This chain is local to the test and not part of export_state, so export_cancel in TearDown
  // would not release it.
  sim::delete_texture_chain(chain);
}

}  // namespace
