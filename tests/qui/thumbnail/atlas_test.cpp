// The thumbnail atlas: the guillotine packer, and on the GPU the copy of one
// frame of a multi-frame thumbnail into its region.
#include <gtest/gtest.h>

#include <cmath>

#include "qui/context.h"
#include "qui/renderer/backend.h"
#include "qui/thumbnail/fl2_atlas.h"
#include "qui/thumbnail/thumbnail.h"
#include "support/gl/renderer_assets.h"
#include "support/ui/ui_harness.h"

namespace {

namespace qt = qui_thumbnail;
namespace qr = qui_renderer;

struct Box {
  int32_t x, y, w, h;
  bool operator==(const Box&) const = default;
};
Box box(const qt::Atlas_Node* n) { return {n->x, n->y, n->w, n->h}; }

// The root is a member that covers the whole atlas, so node_destroy frees only what hangs below
// it. The destructor may run after a test has already called node_destroy.
struct Tree {
  qt::Atlas_Node root{nullptr, nullptr, 0, 0, qt::ATLAS_SIZE, qt::ATLAS_SIZE};
  ~Tree() { qt::node_destroy(&root); }
};

TEST(Atlas_Packing, RegionsSplitTheLeafTheyTake) {
  Tree t;
  // The root is still a leaf, so it takes the request itself and shrinks to it. That leaves 4096 -
  // 340 = 3756 to the right and 4096 - 234 = 3862 below.
  qt::Atlas_Node* a = qt::atlas_node_allocate(&t.root, 340, 234);
  ASSERT_EQ(a, &t.root);
  EXPECT_EQ(box(a), (Box{0, 0, 340, 234}));
  // 3756 <= 3862: the strip to the right is as high as the region.
  EXPECT_EQ(box(a->left), (Box{340, 0, 3756, 234}));
  EXPECT_EQ(box(a->right), (Box{0, 234, 4096, 3862}));
  // The second request goes into the strip on the right, 3756 x 234, and leaves 3416 to the right
  // and 0 below. As 3416 > 0, the cut goes the other way: the part below is only as wide as the
  // region, and the right part keeps the full height.
  qt::Atlas_Node* b = qt::atlas_node_allocate(&t.root, 340, 234);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(box(b), (Box{340, 0, 340, 234}));
  EXPECT_EQ(box(b->left), (Box{340, 234, 340, 0}));
  EXPECT_EQ(box(b->right), (Box{680, 0, 3416, 234}));
}

TEST(Atlas_Packing, TheAtlasHoldsTwoHundredAndFourCards) {
  Tree t;
  // The limit of 1000 ends the loop should the packer never refuse. 4096 / 340 gives 12 whole
  // columns and 4096 / 234 gives 17 whole rows, so the splits may not waste a single place.
  int fitted = 0;
  while (qt::atlas_node_allocate(&t.root, 340, 234) != nullptr && fitted < 1000) fitted++;
  EXPECT_EQ(fitted, 204);  // 12 across, 17 down
}

TEST(Atlas_Packing, EdgeSizes) {
  Tree t;
  EXPECT_EQ(qt::atlas_node_allocate(&t.root, 4097, 10), nullptr);
  EXPECT_EQ(t.root.left, nullptr) << "a refusal changes nothing";
  qt::Atlas_Node* whole = qt::atlas_node_allocate(&t.root, 4096, 4096);
  ASSERT_NE(whole, nullptr);
  // A request of the exact size still splits the node, into two children without area. That is why
  // 1 x 1 is refused below while 0 x 0 still finds a leaf.
  EXPECT_EQ(whole->left->w * whole->left->h, 0);
  EXPECT_EQ(whole->right->w * whole->right->h, 0);
  EXPECT_EQ(qt::atlas_node_allocate(&t.root, 1, 1), nullptr);
  EXPECT_NE(qt::atlas_node_allocate(&t.root, 0, 0), nullptr) << "an empty request fits even an empty leaf";
  qt::node_destroy(&t.root);
  EXPECT_EQ(t.root.left, nullptr);
  qt::node_destroy(&t.root);  // nothing below: nothing happens
}

TEST(Atlas_Cells, FrameCellsAreLaidOutRowByRow) {
  qt::Thumbnail th;
  th.width = 300;
  th.height = 200;
  th.columns = 3;
  th.rows = 2;
  th.frame_count = 6;
  // With 3 columns, frame 4 is in column 4 % 3 = 1 and row 4 / 3 = 1; a cell is 300 / 3 by 200 /
  // 2.
  const qt::Frame_Cell c = qt::thumbnail_frame_cell(&th, 4);
  EXPECT_EQ(c.x, 100);
  EXPECT_EQ(c.y, 100);
  EXPECT_EQ(c.w, 100);
  EXPECT_EQ(c.h, 100);
  th.frame_count = 1;  // one frame: the frame number is ignored
  EXPECT_EQ(qt::thumbnail_frame_cell(&th, 4).x, 0);
  th.columns = 0;
  th.rows = -3;  // a damaged preview counts one cell
  th.frame_count = 9;
  const qt::Frame_Cell whole = qt::thumbnail_frame_cell(&th, 5);
  EXPECT_EQ(whole.w, 300);
  EXPECT_EQ(whole.h, 200);
  EXPECT_EQ(whole.x, 0);
}

TEST(Atlas_Tint, AlphaIsTruncated) {
  EXPECT_EQ(qt::atlas_tint(1.0), (qr::Color{255, 255, 255, 255}));
  // 0.5 * 255 = 127.5 becomes 127. NaN and 2.0 need their own handling before the conversion,
  // because turning a NaN or an out-of-range double into an integer is undefined in C++.
  EXPECT_EQ(qt::atlas_tint(0.5).a, 127);
  EXPECT_EQ(qt::atlas_tint(15.0 / 16).a, 239);
  EXPECT_EQ(qt::atlas_tint(0.0).a, 0);
  EXPECT_EQ(qt::atlas_tint(std::nan("")).a, 0);
  EXPECT_EQ(qt::atlas_tint(2.0).a, 255);
}

TEST(Atlas_Null, WithoutAGpuRegionsArePackedAndNothingIsDrawn) {
  ui_harness::Harness h;
  qt::Atlas atlas;
  qt::atlas_create(&atlas, h.ctx);
  EXPECT_FALSE(atlas.gpu);
  EXPECT_EQ(atlas.framebuffers[0], 0u);
  qt::Thumbnail th;
  th.width = 340;
  th.height = 234;
  th.flags.add(qt::Thumbnail_Flag::Loaded);
  h.frame([&] { qt::atlas_draw_frame(&atlas, {0, 0, 100, 100}, &th, 0, 1.0); });
  EXPECT_TRUE(h.of_kind(qr::Prim_Kind::Rect_Textured).empty());
  th.width = 0;  // a frame under a pixel takes no region
  // The reset empties the tree, so the null root.left below speaks only for the draw that follows.
  qt::atlas_reset(&atlas);
  qt::atlas_draw_frame(&atlas, {0, 0, 100, 100}, &th, 0, 1.0);
  EXPECT_EQ(atlas.root.left, nullptr);
  qt::atlas_release(&atlas);
  EXPECT_EQ(atlas.ctx, nullptr);
}

class Atlas_Gl : public test_support::Gl_Renderer_Assets_Test {
 protected:
  void SetUp() override {
    Gl_Renderer_Assets_Test::SetUp();
    // A failed ASSERT in the base leaves only the base's SetUp, so it is checked here. ui then
    // stays null, which TearDown allows for.
    if (HasFatalFailure()) return;
    ui = qui::create_context(qui::default_style(), &qts::g_ctx, &fs, &assets);
    start_renderer(&ui->renderer);
  }
  void TearDown() override {
    // start_renderer was given a pointer into ui, so the base is torn down while that context
    // still exists.
    Gl_Renderer_Assets_Test::TearDown();
    if (ui != nullptr) {
      qui::fini_context(ui);
      qui::destroy_context(ui);
    }
  }
  qui::Context* ui = nullptr;
};

TEST_F(Atlas_Gl, AFrameIsCopiedIntoItsRegionAndDrawnTinted) {
  if (HasFatalFailure()) return;
  const qr::Renderer& r = ui->renderer;
  // A 4 x 4 image of 2 x 2 frames, each quadrant one colour.
  const uint8_t quadrant[4][4] = {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 255}, {90, 60, 30, 255}};
  qr::Image image;
  image.width = image.height = 4;
  image.channels = qr::Channel_Kind::RGBA;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      const uint8_t* c = quadrant[(y / 2) * 2 + x / 2];
      image.data.insert(image.data.end(), c, c + 4);
    }
  const qr::Texture_Result tex = r.backend->texture_create(r.ctx, image, qr::Texture_Filter::NEAREST,
                                                           qr::Texture_Wrap::CLAMP, "Thumbnail");
  ASSERT_TRUE(tex.ok);
  qt::Thumbnail th;
  th.texture = tex.texture;
  th.width = th.height = 4;
  th.columns = th.rows = 2;
  th.frame_count = 4;
  th.flags.add(qt::Thumbnail_Flag::Loaded);

  qt::Atlas atlas;
  qt::atlas_create(&atlas, ui);
  ASSERT_TRUE(atlas.gpu);
  // Taking frame 3 first makes the order of the regions differ from the order of the frames. A
  // region has the size of the frame, 2 x 2, not of the 8 x 8 target. The alpha of 0.5 applies to
  // the draw only: the copy read back below still has alpha 255.
  qt::atlas_draw_frame(&atlas, {0, 0, 8, 8}, &th, 3, 0.5);
  qt::atlas_draw_frame(&atlas, {0, 0, 8, 8}, &th, 0, 1.0);
  const GLuint name = GLuint(r.backend->texture_handle(r.ctx, atlas.texture));
  std::vector<uint8_t> got(2 * 2 * 4 * 2);
  gl::api.GetTextureSubImage(name, 0, 0, 0, 0, 4, 2, 1, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(got.size()), got.data());
  // The first region (0, 0) holds frame 3, quadrant (1, 1); the second,
  // right of it, frame 0.
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) {
      const uint8_t* expected = quadrant[x < 2 ? 3 : 0];
      const uint8_t* p = &got[size_t(y * 4 + x) * 4];
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(expected, expected + 4)) << x << "," << y;
    }
  qt::atlas_release(&atlas);
  r.backend->texture_destroy(r.ctx, tex.texture);
}

}  // namespace
