// The Export tab's player: its layout values, the reload key, the frame
// commands, file loading and reloading, the display conversion against a
// CPU reference, and what it draws, on the headless UI harness with a GL
// context on llvmpipe.
#include "flamelux2/export_preview.h"

#include <Imath/half.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "export_fixture.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/simulator/sim_test_support.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_export.h"
#include "flamelux2/ui_main.h"
#include "qam/image.h"
#include "qts/runtime.h"
#include "qui/layout.h"
#include "qui/renderer/backend.h"
#include "qui/shortcuts.h"
#include "support/gl_compute/gl_spy.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using export_test::Scene;
namespace sim = flamelux_simulator;
using Mode = nodes::Export_Image_Mode;

// Fills the cached sizes alone, which is what the preview lays out by. The arguments are doubles
// so that cases can pass fractions such as 2.5 columns.
nodes::Node_Render flipbook(double w, double h, double cols, double rows) {
  nodes::Node_Render n{};
  n.export_mode = Mode::Flipbook;
  n.cached_sizes.flipbook_size = {{w}, {h}};
  n.cached_sizes.flipbook_col_row = {graph::Integer{cols}, graph::Integer{rows}};
  return n;
}

// Sizes are rounded first and then divided as whole numbers. A width of 100.5 with 2.5 columns
// becomes 101 and 3, so a cell is 101 / 3 = 33 wide, and 2.5 by 1.5 cells count as 3 * 2 = 6
// frames. Columns and cell sides are raised to at least 1, which keeps later divisions away from
// zero.
TEST(Export_Preview_Values, FrameCountAndLayoutFollowTheCachedSizes) {
  struct Case {
    const char* what;
    nodes::Node_Render node;
    int64_t count;
    Export_Preview_Layout layout;
  };
  nodes::Node_Render sequence{};
  sequence.export_mode = Mode::Sequence;
  sequence.cached_sizes.sprite_size = {{64.5}, {31.4}};
  sequence.unbounded_num_frames = {2.5};
  nodes::Node_Render negative = sequence;
  // Rounds to -3 and is then held at 0, so a count is not negative.
  negative.unbounded_num_frames = {-2.5};
  nodes::Node_Render live_sizes = flipbook(100, 50, 4, 2);
  // The live sizes say 9 by 9 cells while the cached ones say 4 by 2, so reading the wrong set
  // would give 81 frames instead of 8.
  live_sizes.sizes = flipbook(999, 999, 9, 9).cached_sizes;
  const std::vector<Case> cases{
      {"flipbook 4 x 2", flipbook(100, 50, 4, 2), 8, {{4, 2}, {100, 50}, {1, 1}, {25, 25}}},
      {"halves away from zero", flipbook(100.5, 50, 2.5, 1.5), 6, {{3, 2}, {101, 50}, {1, 1}, {33, 25}}},
      {"no columns: no frames, one column drawn", flipbook(100, 50, 0, 2), 0, {{1, 2}, {100, 50}, {1, 1}, {100, 25}}},
      {"sheet narrower than its columns", flipbook(3, 2, 8, 4), 32, {{8, 4}, {3, 2}, {1, 1}, {1, 1}}},
      {"sequence", sequence, 3, {{1, 1}, {1, 1}, {65, 31}, {65, 31}}},
      {"negative count", negative, 0, {{1, 1}, {1, 1}, {65, 31}, {65, 31}}},
      {"live sizes are not read", live_sizes, 8, {{4, 2}, {100, 50}, {1, 1}, {25, 25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(export_preview_frame_count(c.node), c.count);
    const Export_Preview_Layout l = export_preview_layout(c.node);
    EXPECT_EQ(l.grid, c.layout.grid);
    EXPECT_EQ(l.sheet, c.layout.sheet);
    EXPECT_EQ(l.sprite, c.layout.sprite);
    EXPECT_EQ(l.cell, c.layout.cell);
  }
}

// Cells run left to right, then down. Cell 5 of a 3 by 2 grid is column 2, row 1, so in the
// rectangle at (10, 20) it starts at 10 + 66 = 76 and 20 + 30 = 50. In the last case the position
// is 7 * 2 / 8 = 1.75 cut to 1, while the width 2 / 8 is cut to 0.
TEST(Export_Preview_Values, FlipbookCells) {
  struct Case {
    qui::Rect rect;
    std::array<int32_t, 2> grid;
    int64_t n;
    qui::Rect expected;
  };
  for (const Case& c : {
           Case{{0, 0, 100, 60}, {3, 2}, 0, {0, 0, 33, 30}},
           Case{{0, 0, 100, 60}, {3, 2}, 1, {33, 0, 33, 30}},
           Case{{0, 0, 100, 60}, {3, 2}, 2, {66, 0, 33, 30}},
           Case{{10, 20, 100, 60}, {3, 2}, 5, {76, 50, 33, 30}},
           Case{{0, 0, 2, 2}, {8, 1}, 7, {1, 0, 0, 2}},  // cells under a pixel
       }) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(flipbook_cell_rect(c.rect, c.grid, c.n), c.expected);
  }
}

// Bit k of the mask stands for channel k, and -1 means no channel. A single bit is spread over all
// three colour lanes: mask 4 is bit 2, giving {2, 2, 2, -1}. Mask 9 has two bits, 0 and 3, so red
// stays in its lane and alpha is kept.
TEST(Export_Preview_Values, ChannelsShownByTheMask) {
  struct Case {
    uint32_t mask;
    std::array<int32_t, 4> channels;
  };
  for (const Case& c : {Case{15, {0, 1, 2, 3}}, Case{7, {0, 1, 2, -1}}, Case{4, {2, 2, 2, -1}}, Case{8, {3, 3, 3, -1}},
                        Case{0, {-1, -1, -1, -1}}, Case{9, {0, -1, -1, 3}}, Case{1, {0, 0, 0, -1}}}) {
    EXPECT_EQ(export_preview_channels(c.mask), c.channels) << c.mask;
  }
}

TEST(Export_Preview_Values, TextureFormatsOfLayers) {
  using I = qam::Image_Format;
  using F = sim::Internal_Texture_Format;
  EXPECT_EQ(export_preview_texture_format(I::SRGB), F::RGB8);
  EXPECT_EQ(export_preview_texture_format(I::RGBA_UNORM8), F::RGBA8);
  EXPECT_EQ(export_preview_texture_format(I::RG_UNORM8), F::RG8);
  EXPECT_EQ(export_preview_texture_format(I::RGB_F16), F::RGB16F);
  EXPECT_EQ(export_preview_texture_format(I::R_F32), F::R32F);
  // Formats without a matching texture format give an empty result, not a nearby format.
  for (I none : {I::RGBA_UNORM16, I::R_UNORM16, I::R_U8, I::RGBA_U32}) EXPECT_FALSE(export_preview_texture_format(none));
}

// The key is FNV-1 64 as Python computes it over the same bytes.
TEST(Export_Preview_Values, ReloadKeyIsFnv1OverNameThenFinishTime) {
  for (const auto& [name, time] : {std::pair<std::string, double>{"/tmp/out/frame_0007.png", 12.625},
                                   {"", 0.0}, {"sheet.exr", -3.0e9}}) {
    // Python's integers do not wrap, so the mask does what 64-bit overflow does in C++.
    // Multiplying before the xor is what makes this FNV-1 and not FNV-1a. The script stands in
    // double quotes on the command line and so uses single quotes inside.
    const std::string script =
        "import struct,sys\n"
        "h=0xcbf29ce484222325\n"
        "for b in sys.argv[1].encode()+struct.pack('<d',float(sys.argv[2])):\n"
        "  h=((h*0x100000001b3)&0xffffffffffffffff)^b\n"
        "print(h)\n";
    // Seventeen significant digits identify a double exactly, so Python packs the same eight bytes
    // that the key is computed over.
    const auto r = test_support::run_command("python3 -c \"" + script + "\" '" + name + "' " +
                                             fmt::format("{:.17g}", time));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(std::to_string(export_preview_reload_key(name, time)) + "\n", r.output) << name;
  }
  // The finish time is what tells a file written again under the same name from the one already
  // loaded.
  EXPECT_NE(export_preview_reload_key("a.png", 1.0), export_preview_reload_key("a.png", 2.0));
}

// ---------------------------------------------------------------- the player

// Linking a GL texture answers an id made from its name, so a drawn picture
// shows which texture it links.
qui_renderer::Backend linking_backend() {
  // Starts from the backend that does nothing and replaces the one call these tests look at. A
  // texture with GL name 5 is drawn with id 1005, which is why the tests search for the display
  // handle plus 1000.
  qui_renderer::Backend b = qui_renderer::null_backend;
  b.texture_link = [](void*, uintptr_t native) {
    return qui_renderer::Texture_Id_Result{uint32_t(native) + 1000, true};
  };
  return b;
}
// Lives as long as the program, because the harness's renderer is given its address and not a
// copy.
const qui_renderer::Backend linking = linking_backend();

class Export_Preview : public sim_test::Programs_Test {
 protected:
  // The base class has to go first, since the program build and the simulator context both use
  // what it sets up. The harness then gets the linking backend and the asset context that image
  // files go through.
  void SetUp() override {
    Programs_Test::SetUp();
    scene = std::make_unique<Scene>();
    export_state = Export_State{};
    // Part of the reload key, so a value left over from another test would change which key counts
    // as loaded.
    export_finished_time = 0;
    build({sim::Program_Type::Export_Preview});
    simulator_context = ctx.get();
    h = std::make_unique<ui_harness::Harness>();
    h->ctx->renderer.backend = &linking;
    h->ctx->qam_ctx = export_test::assets();
    dir = export_test::temp_directory();
  }
  // Runs against the order of SetUp. The preview lets go of its file and textures while the UI
  // context it needs still exists, outstanding file work is waited for, and the base class comes
  // last.
  void TearDown() override {
    release_export_preview(h->ctx, &state);
    export_test::wait_pending();
    export_cancel(&export_state);
    h.reset();
    simulator_context = nullptr;
    scene.reset();
    Programs_Test::TearDown();
  }

  // A Render node with one four-channel row "main" writing `type` files.
  nodes::Node_Render* node(Mode mode, nodes::Exported_Image_File_Type type) {
    nodes::Node_Render* n = scene->render();
    scene->row(n, "main", 4);
    n->export_mode = mode;
    n->file_type = type;
    n->directory = dir;
    n->filename = "frame_###";
    n->display_scale_multiplier = 100;
    // The sizes agree with each other: an 8 by 2 sheet with two columns and one row has cells of 4
    // by 2, the size of the sprite. That is also the eight texels of the shared test picture.
    n->cached_sizes.sprite_size = {{4}, {2}};
    n->cached_sizes.flipbook_size = {{8}, {2}};
    n->cached_sizes.flipbook_col_row = {graph::Integer{2}, graph::Integer{1}};
    n->unbounded_num_frames = {3};
    return n;
  }

  // Writes the node's files of `frame` as an export would, with the texels
  // given (RGBA, bytes or halves by file type).
  void write(nodes::Node_Render* n, int64_t frame, const std::vector<std::array<float, 4>>& texels,
             std::array<int32_t, 2> size = {4, 2}) {
    const bool exr = n->file_type == nodes::Exported_Image_File_Type::Exr;
    // The last argument goes with the sample size used below: two bytes per channel for half
    // floats, one for 8-bit files.
    Export_Group* group = export_test::group_without_gl(n, size, exr ? 2 : 1);
    for (Export_Group_Image& image : group->images)
      for (size_t i = 0; i < texels.size(); i++)
        for (size_t c = 0; c < 4; c++) {
          if (exr) {
            const uint16_t bits = Imath::half(texels[i][c]).bits();
            // Offsets are in bytes, and a half takes two. Channel 2 of texel 1 is sample 1 * 4 + 2
            // = 6 and therefore starts at byte 12.
            std::memcpy(&image.pixels[(i * 4 + c) * 2], &bits, 2);
          } else {
            // Rounds to the nearest byte with halves going up, so 0.5 becomes 127.5 and then 128.
            // Tests that compare colours have to start from 128 / 255, not from 0.5.
            image.pixels[i * 4 + c] = uint8_t(std::lround(texels[i][c] * 255.0f));
          }
        }
    ASSERT_TRUE(write_singlelayer_image(group, frame));
    // The file must be complete on disk before a test looks for it, so the write is waited for
    // before the export state is cancelled and reset.
    for (qam::Status s : export_test::wait_pending()) ASSERT_EQ(s, qam::Status::COMPLETED);
    export_cancel(&export_state);
    export_state = Export_State{};
  }

  // One UI frame of the player in a 400 x 300 area; `before` runs first
  // inside the frame (commands, layout).
  void run(nodes::Node_Render* n, const std::function<void()>& before = {}) {
    h->frame([&] {
      qui::push_layout(h->ctx, {0, 0, 400, 300}, {0, 0});
      h->ctx->last_rect = {0, 0, 400, 300};
      // Has to come ahead of the player: a shortcut or scroll amount set here is seen by the
      // player in the same frame.
      if (before) before();
      ui_export_preview(h->ctx, &state, n);
      qui::drop_layout(h->ctx);
    });
  }

  std::vector<std::array<uint8_t, 4>> display() {
    std::vector<std::array<uint8_t, 4>> out(size_t(state.display.w()) * state.display.h());
    // The picture comes from a compute shader, and image writes made there are not guaranteed to
    // be visible to a texture read without a barrier.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetTextureImage(GLuint(state.display.current_handle), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                            GLsizei(out.size() * 4), out.data());
    return out;
  }

  bool failure_line_names(std::string_view file) const {
    return h->text(fmt::format(" Could not load image file '{}'", file)) != nullptr;
  }

  std::unique_ptr<Scene> scene;
  std::unique_ptr<ui_harness::Harness> h;
  Export_Preview_State state;
  std::string dir;
};

// Eight texels for a 4 by 2 picture. Several have colours brighter than their alpha, and two have
// alpha 0 with colour left in them: such a texel vanishes with straight alpha but still adds its
// colour when premultiplied, so mixing up the two modes shows.
const std::vector<std::array<float, 4>> TEXELS{
    {0.2f, 0.4f, 0.6f, 1.0f}, {1.0f, 0.0f, 0.5f, 0.0f},  {0.8f, 0.6f, 0.2f, 0.4f}, {0.0f, 0.0f, 0.0f, 0.6f},
    {0.6f, 0.2f, 0.8f, 0.2f}, {0.4f, 1.0f, 0.0f, 0.8f}, {0.2f, 0.2f, 0.2f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
};

// What the conversion should give for one texel, as bytes.
std::array<float, 4> reference(std::array<float, 4> v, std::array<int32_t, 4> ch, std::array<float, 3> bg, bool gamma,
                               bool straight) {
  std::array<float, 4> out{};
  // A missing alpha channel counts as opaque, so the background does not show through. A missing
  // colour channel counts as 0, which is why mask 0 gives black.
  const float a = ch[3] < 0 ? 1.0f : v[size_t(ch[3])];
  for (size_t k = 0; k < 3; k++) {
    float c = ch[k] < 0 ? 0.0f : v[size_t(ch[k])];
    float b = bg[k];
    if (gamma) c = std::pow(c, 2.2f), b = std::pow(b, 2.2f);
    // Straight alpha scales the colour here, while premultiplied colour already carries it. With c
    // = 1, a = 0.4 and b = 0.5, straight gives 0.3 + 0.4 = 0.7, and premultiplied gives 0.3 + 1 =
    // 1.3, which is clamped to 1 at the end.
    c = straight ? b * (1 - a) + c * a : b * (1 - a) + c;
    // With gamma on, the blend is done in linear light, so the result is encoded again. The lower
    // bound is there because a negative base with a fractional power is not a number.
    if (gamma) c = std::pow(std::max(c, 0.0f), 1 / 2.2f);
    out[k] = std::clamp(c, 0.0f, 1.0f) * 255.0f;
  }
  out[3] = 255.0f;
  return out;
}

// Writes one picture per file type, then changes the mask and the blend mode on the loaded file
// and compares the texture read back with the CPU result for each combination.
TEST_F(Export_Preview, ConversionMatchesItsReference) {
  using T = nodes::Exported_Image_File_Type;
  for (T type : {T::Png, T::Exr}) {
    const bool exr = type == T::Exr;
    SCOPED_TRACE(exr ? "EXR: half floats, no gamma" : "PNG: bytes in linear light");
    // Drops what the previous file type loaded, so the second pass starts with no file and a
    // source texture in its own format.
    release_export_preview(h->ctx, &state);
    nodes::Node_Render* n = node(Mode::Sequence, type);
    write(n, 0, TEXELS);
    run(n);
    ASSERT_NE(state.resource, nullptr);
    EXPECT_EQ(state.source.internal, exr ? sim::Internal_Texture_Format::RGBA16F : sim::Internal_Texture_Format::RGBA8);
    const qui::Color bgc = h->ctx->style.color(qui::Color_Id::Background);
    const std::array<float, 3> bg{bgc.r / 255.0f, bgc.g / 255.0f, bgc.b / 255.0f};
    // All channels, colour without alpha, blue alone, alpha alone shown as grey, and none.
    for (uint32_t mask : {15u, 7u, 4u, 8u, 0u}) {
      for (auto blend : {sim::Blend_Mode::Straight_Alpha, sim::Blend_Mode::Premultiplied_Alpha}) {
        SCOPED_TRACE(testing::Message() << "mask " << mask << " blend " << int(blend));
        state.channel_mask = mask;
        n->render.common.blend_mode = blend;
        // The mask and the blend mode take effect when the player draws, so a frame has to run
        // before the texture is read.
        run(n);
        const auto got = display();
        ASSERT_EQ(got.size(), TEXELS.size());
        for (size_t i = 0; i < TEXELS.size(); i++) {
          std::array<float, 4> v = TEXELS[i];
          // The reference starts from what the file can hold, not from the literal: bytes for PNG
          // and halves for EXR. Otherwise storage rounding would be counted as a conversion error.
          for (float& f : v) f = exr ? float(Imath::half(f)) : float(std::lround(f * 255.0f)) / 255.0f;
          const auto want = reference(v, export_preview_channels(mask), bg, !exr,
                                      blend == sim::Blend_Mode::Straight_Alpha);
          // The expected value is not rounded to a byte, so up to one step of difference is
          // allowed, plus a little for float error.
          for (size_t k = 0; k < 4; k++) ASSERT_NEAR(float(got[i][k]), want[k], 1.01f) << "texel " << i << " lane " << k;
        }
      }
    }
    // One channel alone is an opaque grey of it; none at all is black.
    state.channel_mask = 4;
    run(n);
    for (const auto& t : display()) EXPECT_TRUE(t[0] == t[1] && t[1] == t[2] && t[3] == 255);
  }
}

TEST_F(Export_Preview, FilesAreReadOnlyWhenTheKeyOrTheRowChanges) {
  nodes::Node_Render* n = node(Mode::Sequence, nodes::Exported_Image_File_Type::Png);
  // Added before the write, so that the export group covers this row too and its file exists when
  // the test switches to it.
  scene->row(n, "second", 4);
  write(n, 0, TEXELS);
  // Put in place after the files are written. One upload to the source texture stands for one load
  // of a file, so the count shows when the player reads again.
  test_support::Gl_Spy<&gl::Api::TexSubImage2D> uploads;
  run(n);
  EXPECT_EQ(uploads.calls, 1);
  const uint64_t key = state.loaded_key;
  run(n);
  run(n);
  EXPECT_EQ(uploads.calls, 1) << "a held file is not read again";
  EXPECT_EQ(state.loaded_key, key);

  // The same names written by a later export: read once more.
  export_finished_time = 42.5;
  run(n);
  run(n);
  EXPECT_EQ(uploads.calls, 2);
  // The key holds the name of the shown frame and row together with the finish time, so after the
  // reload it must match one computed from the new time.
  EXPECT_EQ(state.loaded_key, export_preview_reload_key(get_export_filename(n, 0, 0), 42.5));

  // Another output row: read again (its own file).
  n->export_preview_idx = 1;
  run(n);
  // The second frame would raise the count to 4 if the row change were not remembered after the
  // first.
  run(n);
  EXPECT_EQ(uploads.calls, 3);
  EXPECT_EQ(state.loaded_row, 1);

  // Leaving the tab lets go of everything; coming back reads again.
  release_export_preview(h->ctx, &state);
  EXPECT_EQ(state.resource, nullptr);
  EXPECT_EQ(state.source.current_handle, 0u);
  EXPECT_EQ(state.display.current_handle, 0u);
  // The row number survives the release. The load in the next frame therefore cannot be due to a
  // row change; it happens because the file itself was let go.
  EXPECT_EQ(state.loaded_row, 1);
  run(n);
  EXPECT_EQ(uploads.calls, 4);
}

TEST_F(Export_Preview, AMissingFileIsTriedEveryFrameUntilItExists) {
  nodes::Node_Render* n = node(Mode::Sequence, nodes::Exported_Image_File_Type::Png);
  const std::string name = std::filesystem::path(get_export_filename(n, 0, 0)).filename().string();
  // A failed load must not be remembered as done. If it were, the file written after this loop
  // would not be picked up, since its name and finish time, and so its key, are the same as
  // before.
  for (int i = 0; i < 3; i++) {
    run(n);
    EXPECT_TRUE(failure_line_names(name)) << "frame " << i;
    EXPECT_EQ(state.resource, nullptr);
  }
  write(n, 0, TEXELS);
  run(n);
  EXPECT_FALSE(failure_line_names(name));
  EXPECT_NE(state.resource, nullptr);
  // The picture is drawn: the display texture, whole, centred in the area.
  const auto drawn = h->with_texture(uint32_t(state.display.current_handle) + 1000);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].uv, (std::array<float, 4>{0, 0, 1, 1}));
}

// No file is written, so the failure line tells which frame the player asked for. With three
// frames, 10 is shown as frame 2 and -4 as frame 0, while the stored number is left alone.
TEST_F(Export_Preview, AFrameAboveTheCountShowsTheLastAndStaysStored) {
  nodes::Node_Render* n = node(Mode::Sequence, nodes::Exported_Image_File_Type::Png);
  state.current_frame = 10;  // three frames
  run(n);
  EXPECT_TRUE(failure_line_names(std::filesystem::path(get_export_filename(n, 2, 0)).filename().string()));
  EXPECT_EQ(state.current_frame, 10);
  state.current_frame = -4;
  run(n);
  EXPECT_TRUE(failure_line_names(std::filesystem::path(get_export_filename(n, 0, 0)).filename().string()));
  EXPECT_EQ(state.current_frame, -4);
}

// A node never exported lays out by its current sizes, taken once; after
// that its live sizes change nothing until the next export.
TEST_F(Export_Preview, ANeverExportedNodeTakesItsSizesOnce) {
  nodes::Node_Render* n = scene->render();
  n->export_mode = Mode::Flipbook;
  // Empty cached sizes are what marks the node as never exported, so the first frame copies the
  // live 3 by 2 sizes into them.
  n->cached_sizes = {};
  n->sizes = flipbook(120, 60, 3, 2).cached_sizes;
  run(n);
  EXPECT_EQ(export_preview_layout(*n).grid, (std::array<int32_t, 2>{3, 2}));
  EXPECT_EQ(export_preview_frame_count(*n), 6);
  n->sizes = flipbook(10, 10, 9, 9).cached_sizes;
  run(n);
  // Taking the live sizes again would give 9 * 9 = 81 frames.
  EXPECT_EQ(export_preview_frame_count(*n), 6);
}

TEST_F(Export_Preview, NoRowsNameNoFile) {
  nodes::Node_Render* n = scene->render();
  run(n);
  // With no output row there is no file name to show, and the line has a dot in its place.
  EXPECT_TRUE(failure_line_names("."));
}

// Stepping stops playback and stays within the frames: with 5 frames, next from 4 stays at 4, and
// next from 9 also lands on 4. With no frames there is no last one to go to, so next and last do
// nothing at all, not even stop, whereas first can still go to 0.
TEST_F(Export_Preview, FrameCommands) {
  struct Case {
    const char* what;
    double frames;
    int64_t frame;
    std::vector<const char*> commands;
    int64_t frame_after;
    bool playing_after;
  };
  const std::vector<Case> cases{
      {"previous at 0 stays and stops", 5, 0, {"previous-export-frame"}, 0, false},
      {"previous", 5, 3, {"previous-export-frame"}, 2, false},
      {"next at the end stays and stops", 5, 4, {"next-export-frame"}, 4, false},
      {"next", 5, 1, {"next-export-frame"}, 2, false},
      {"next above the count takes the last", 5, 9, {"next-export-frame"}, 4, false},
      {"first", 5, 3, {"first-export-frame"}, 0, false},
      {"last", 5, 1, {"last-export-frame"}, 4, false},
      {"no frames: next changes nothing", 0, 2, {"next-export-frame"}, 2, true},
      {"no frames: last changes nothing", 0, 2, {"last-export-frame"}, 2, true},
      {"no frames: first still goes to 0", 0, 2, {"first-export-frame"}, 0, false},
      {"pause toggles", 5, 2, {"pause"}, 2, false},
      {"pause with a step: only the pause", 5, 2, {"pause", "next-export-frame"}, 2, false},
  };
  nodes::Node_Render* n = scene->render();  // no rows, no file
  n->export_mode = Mode::Sequence;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    n->cached_sizes.sprite_size = {{4}, {4}};
    n->unbounded_num_frames = {c.frames};
    state.current_frame = c.frame;
    // Starting in the playing state separates a command that leaves the frame alone but stops from
    // one that is ignored.
    state.playing = true;
    run(n, [&] {
      for (const char* command : c.commands) qui::perform_shortcut(h->ctx, command);
    });
    EXPECT_EQ(state.current_frame, c.frame_after);
    EXPECT_EQ(state.playing, c.playing_after);
    // When pause and a step arrive together the step is not used up, and it would otherwise act in
    // the next case.
    h->frame([&] {  // takes what the player left pending
      for (const char* command :
           {"pause", "previous-export-frame", "next-export-frame", "first-export-frame", "last-export-frame"})
        qui::consume_shortcut(h->ctx, command);
    });
  }
}

TEST_F(Export_Preview, WhileAnExportRunsOnlyTheWaitingLineAndCommands) {
  nodes::Node_Render* n = node(Mode::Sequence, nodes::Exported_Image_File_Type::Png);
  write(n, 0, TEXELS);
  // Set after the file is written, because the write helper resets the whole export state.
  export_state.running = true;
  test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  run(n, [&] { qui::perform_shortcut(h->ctx, "next-export-frame"); });
  export_state.running = false;
  EXPECT_NE(h->text("Waiting for export to finish..."), nullptr);
  // The file exists and could be loaded, so an empty resource shows that the player keeps away
  // from it while an export is running.
  EXPECT_EQ(state.resource, nullptr);
  EXPECT_EQ(dispatches.calls, 0);
  // The step command still moved the frame from 0 to 1 although no picture was drawn.
  EXPECT_EQ(state.current_frame, 1);
}

// The cell is 400 by 300, and images keep their proportions and are centred. At 50% a 64 by 64
// image is 32 wide and starts at (400 - 32) / 2 = 184. At 1000% a 64 by 32 image would be 640 by
// 320, which is too large, so it is fitted to 400 by 200 instead.
TEST_F(Export_Preview, FittedRectangles) {
  struct Case {
    const char* what;
    bool fit;
    double multiplier;
    std::array<int32_t, 2> size;
    qui::Rect expected;
  };
  for (const Case& c : {Case{"fit: as large as the cell", true, 100, {64, 64}, {50, 0, 300, 300}},
                        Case{"zoom 50%", false, 50, {64, 64}, {184, 134, 32, 32}},
                        Case{"zoom beyond the cell: fitted", false, 1000, {64, 32}, {0, 50, 400, 200}},
                        Case{"tall image", true, 100, {10, 100}, {185, 0, 30, 300}}}) {
    SCOPED_TRACE(c.what);
    nodes::Node_Render n{};
    n.scale_to_fit = c.fit;
    n.display_scale_multiplier = c.multiplier;
    qui::Rect got{};
    h->frame([&] {
      qui::push_layout(h->ctx, {0, 0, 400, 300}, {0, 0});
      const qui::Unit full[] = {qui::Unit(0)};
      qui::layout_row(h->ctx, full, full, true);
      fit_preview_image_rect(h->ctx, n, c.size);
      // The fitted rectangle is not returned; it becomes the next layout cell, so taking that cell
      // is how the test reads it.
      got = qui::layout_next(h->ctx);
      qui::drop_layout(h->ctx);
    });
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Export_Preview, WheelZoomsByHalfAPercentPerUnitOfScrollWithinLimits) {
  struct Case {
    double from;
    int32_t delta;
    double to;
  };
  nodes::Node_Render* n = scene->render();
  // The wheel counts only with the pointer over the player, so it is first placed in the middle of
  // the 400 by 300 area.
  h->move({200, 150});
  for (const Case& c : {Case{100, 1, 100 * (1 + 0.005)}, Case{100, -1, 100 * (1 - 0.005)},
                        Case{100, 40, 100 * (1 + 0.2)}, Case{499.9, 40, 500}, Case{0.11, -40, 0.1}, Case{77, 0, 77}}) {
    n->display_scale_multiplier = c.from;
    run(n, [&] { h->ctx->io.scroll_delta = {0, c.delta}; });
    EXPECT_DOUBLE_EQ(n->display_scale_multiplier, c.to) << c.from << " " << c.delta;
  }
  // Outside the area the wheel is not the player's.
  h->move({500, 150});
  n->display_scale_multiplier = 100;
  run(n, [&] { h->ctx->io.scroll_delta = {0, 1}; });
  EXPECT_EQ(n->display_scale_multiplier, 100);
}

TEST_F(Export_Preview, FlipbookSheetNumbersTheShownCellAndHover) {
  nodes::Node_Render* n = node(Mode::Flipbook, nodes::Exported_Image_File_Type::Png);
  n->cached_sizes.flipbook_size = {{300}, {100}};
  n->cached_sizes.flipbook_col_row = {graph::Integer{3}, graph::Integer{1}};
  n->scale_to_fit = true;
  // The picture must have the size of the sheet, 300 * 100 texels. They are all one grey because
  // this test looks at positions, not at colours.
  write(n, 0, std::vector<std::array<float, 4>>(300 * 100, {0.5f, 0.5f, 0.5f, 1}), {300, 100});
  // Frame 1 is the middle of three cells, so the enlarged copy must span 1/3 to 2/3 of the texture
  // across and its full height.
  state.current_frame = 1;
  run(n);
  ASSERT_NE(state.resource, nullptr);
  const uint32_t tex = uint32_t(state.display.current_handle) + 1000;
  const auto drawn = h->with_texture(tex);
  ASSERT_EQ(drawn.size(), 2u);  // the sheet, then the enlarged cell
  EXPECT_EQ(drawn[0].uv, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_FLOAT_EQ(drawn[1].uv[0], 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(drawn[1].uv[2], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(drawn[1].uv[1], 0.0f);
  EXPECT_FLOAT_EQ(drawn[1].uv[3], 1.0f);
  // Cells wider than 20 px are numbered.
  for (const char* number : {"0", "1", "2"}) EXPECT_NE(h->text(number), nullptr) << number;

  // Pressing on the third cell of the sheet shows it.
  const ui_harness::FRect sheet = drawn[0].rect;
  // Five sixths of the width is the middle of the third cell. A frame runs with the pointer there
  // before the press, and one more after the press and after the release, so each input change
  // reaches the player.
  h->move({int32_t(sheet.x + sheet.w * 5 / 6), int32_t(sheet.y + sheet.h / 2)});
  run(n);
  h->press();
  run(n);
  h->release();
  run(n);
  EXPECT_EQ(state.current_frame, 2);

  // A sheet of many columns drawn a few pixels wide: no numbers, and
  // hovering it divides by cells of at least a pixel.
  n->cached_sizes.flipbook_col_row = {graph::Integer{64}, graph::Integer{64}};
  run(n);
  EXPECT_EQ(h->text("0"), nullptr);
  const auto narrow = h->with_texture(tex);
  ASSERT_FALSE(narrow.empty());
  // The middle of the sheet is chosen because the sheet shrinks next, and the pointer has to stay
  // over the smaller one.
  h->move({int32_t(narrow[0].rect.x + narrow[0].rect.w / 2), int32_t(narrow[0].rect.y + narrow[0].rect.h / 2)});
  // At 100% the sheet is drawn 40 by 10 pixels for 64 by 64 cells, so a cell would be less than a
  // pixel in both directions and a whole-number division would make it 0.
  n->cached_sizes.flipbook_size = {{40}, {10}};
  n->scale_to_fit = false;
  n->display_scale_multiplier = 100;
  run(n);
  run(n);
  const auto small = h->with_texture(tex);
  ASSERT_FALSE(small.empty());
  ASSERT_EQ(small[0].rect.w, 40.0f);
  ASSERT_EQ(small[0].rect.h, 10.0f);
  // Pressing there picks the cell under the pointer counted in whole
  // pixels: column = x offset, row = y offset.
  const qui::Vec2i pointer = h->ctx->io.mouse_pos;
  const int64_t column = pointer[0] - int32_t(small[0].rect.x), row = pointer[1] - int32_t(small[0].rect.y);
  h->press();
  run(n);
  h->release();
  run(n);
  // With cells counted as one pixel, the offset inside the sheet is the cell. A pointer 20 pixels
  // across and 5 down picks frame 5 * 64 + 20 = 340.
  EXPECT_EQ(state.current_frame, row * 64 + column);
}

TEST_F(Export_Preview, ALayerWithoutTextureFormatIsReportedOncePerLoad) {
  nodes::Node_Render* n = node(Mode::Sequence, nodes::Exported_Image_File_Type::Exr);
  const std::string path = get_export_filename(n, 0, 0);
  {
    const Allocator heap = heap_allocator();
    qam::Image* image = qam::image_new("main", heap);
    // Four 32-bit channels take 16 bytes per texel, for 4 by 2 texels. The contents do not matter,
    // as the format is refused before they are shown.
    std::vector<uint8_t> pixels(4 * 2 * 16, 7);
    ASSERT_NE(qam::image_add_layer(image, "main", qam::Image_Format::RGBA_U32, {4, 2}, pixels,
                                   qam::Image_Layer_Mode::COPY, heap),
              nullptr);
    // Written straight through the image library under the name the node expects, since the
    // fixture's write helper produces bytes or halves only.
    qam::Resource* w = qam::write_file(export_test::assets(), path, "EXR", image, 0);
    ASSERT_NE(w, nullptr);
    // The write has to finish before its resource is disposed of and the image freed.
    ASSERT_EQ(qam::resource_wait(w), qam::Status::COMPLETED);
    qam::dispose(export_test::assets(), w);
    qam::image_free(image, heap);
  }
  sim_test::Log_Capture log;
  test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  for (int i = 0; i < 3; i++) {
    run(n);
    EXPECT_TRUE(failure_line_names(std::filesystem::path(path).filename().string()));
  }
  EXPECT_NE(state.resource, nullptr) << "kept, so it is not read again";
  // The failure line is drawn in each of the three frames, but the log has a single entry because
  // the file is kept and not loaded again.
  EXPECT_EQ(log.find(Log_Level::ERROR, "Unhandled qam.Image_Layer format RGBA_U32").size(), 1u);
  EXPECT_EQ(dispatches.calls, 0);
}

// The viewport section with the program's parts: another tab lets go of the
// held file and both textures in the frame it shows, and the Export tab
// reads the file again when it comes back.
TEST_F(Export_Preview, AnotherViewportTabReleasesThePreviewAndExportReloadsIt) {
  nodes::Node_Render* n = node(Mode::Sequence, nodes::Exported_Image_File_Type::Png);
  write(n, 0, TEXELS);
  current_project = scene->project;
  // The window parts are global, so they are saved here and put back once the last frame has run.
  const Main_Window_Parts saved = main_window_parts;
  main_window_parts = program_main_window_parts();
  // The scene viewport needs the program's renderer; the preview does not.
  main_window_parts.viewport = [](qui::Context* c, qui::Rect) { qui::layout_next(c); };
  // Static so that the lambda below can reach it without a capture. It ends up pointing at the
  // section's own preview state, which is not the fixture's.
  static Export_Preview_State* shown = nullptr;
  main_window_parts.export_preview = [](qui::Context* c, qui::Rect strip, Export_Preview_State* s) {
    shown = s;
    ui_export(c, strip, s);
  };
  test_support::Gl_Spy<&gl::Api::TexSubImage2D> uploads;
  // One call is one whole frame. The command is given before the section runs, so the tab switch
  // and the release or load that goes with it happen in that same frame.
  auto tab = [&](std::string_view command) {
    h->frame([&] {
      qui::push_layout(h->ctx, {0, 0, 800, 600}, {0, 0});
      qui::perform_shortcut(h->ctx, command);
      ui_viewport_section(h->ctx, nullptr);
      qui::drop_layout(h->ctx);
    });
  };

  tab("switch-tab-to-export");
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(shown->resource, nullptr);
  // The names are copied because the release sets the handles to 0. Asking GL about the old names
  // afterwards shows that the textures were really deleted and not just forgotten.
  const auto source = GLuint(shown->source.current_handle), display = GLuint(shown->display.current_handle);
  ASSERT_TRUE(gl::api.IsTexture(source));
  ASSERT_TRUE(gl::api.IsTexture(display));
  EXPECT_EQ(uploads.calls, 1);

  tab("switch-tab-to-viewport");
  EXPECT_EQ(scene->project->viewport_tab, VIEWPORT_TAB_SCENE);
  EXPECT_EQ(shown->resource, nullptr);
  EXPECT_EQ(shown->source.current_handle, 0u);
  EXPECT_EQ(shown->display.current_handle, 0u);
  EXPECT_FALSE(gl::api.IsTexture(source));
  EXPECT_FALSE(gl::api.IsTexture(display));

  tab("switch-tab-to-export");
  EXPECT_NE(shown->resource, nullptr);
  EXPECT_NE(shown->display.current_handle, 0u);
  EXPECT_EQ(uploads.calls, 2) << "the file is read again";

  tab("switch-tab-to-viewport");  // the section's state is the UI context's: let go of it here
  main_window_parts = saved;
  // The scene is destroyed in TearDown, so the global must not be left pointing at its project.
  current_project = nullptr;
}

}  // namespace
