// Backplates: sequence file names, counting frames on disk, and loading and
// compositing plates written by the asset manager's own writers into a
// temporary folder, on llvmpipe.
#include <gtest/gtest.h>

#include <Imath/half.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "flamelux2/simulator/render_backplate.h"
#include "flamelux2/simulator/shader.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "sim_test_support.h"
#include "support/gl_compute/gl_spy.h"
#include "support/test_support.h"

namespace {

using namespace flamelux_simulator;
using sim_test::Vec4;
namespace fs = std::filesystem;

// The index is added to the number at the end of the stem, and the zero padding is kept: 0099 + 2
// gives 0101, while 9 + 3 grows to 12. A stem without a number comes back unchanged, and a path
// without an extension gives an empty name.
TEST(Sequence_Filename, NumbersTheFileNamesOwnNumber) {
  struct Row {
    const char* path;
    int64_t index;
    const char* name;
  } rows[] = {
      {"shot_0099.png", 2, "shot_0101.png"},
      {"shot_9.png", 3, "shot_12.png"},
      {"frame.png", 5, "frame.png"},
      {"0005.exr", 1, "0006.exr"},
      {"/plates/0005.exr", 1, "/plates/0006.exr"},
      {"plate", 1, ""},
      // A dotted folder is not the file's extension.
      {"take1.0/plate", 1, ""},
      {"take1.0/shot_7.png", 1, "take1.0/shot_8.png"},
      {"take1/0001.png", 1, "take1/0002.png"},
      // Up to 18 digits are a number; 19 would overflow it and are none.
      {"x999999999999999998.png", 1, "x999999999999999999.png"},
      {"x1234567890123456789.png", 1, "x1234567890123456789.png"},
  };
  for (const Row& r : rows) EXPECT_EQ(make_sequence_filename(r.path, r.index), r.name) << r.path;
}

// Gives each test a simulator context with the backplate program built, an asset manager reading
// through a real file mount, a temporary folder and an empty 64 x 36 target. A test writes a file,
// points the plate at it with `show`, and checks the centre pixel and the counters that `render`
// leaves.
class Backplate_Test : public sim_test::Programs_Test {
 protected:
  static constexpr int W = 64, H = 36;
  // The asset manager is given `qts::g_ctx` in SetUp, so the task system has to run before the
  // first test and stop after the last.
  static void SetUpTestSuite() { ASSERT_TRUE(qts::resize(2)); }
  static void TearDownTestSuite() { qts::fini(); }

  void SetUp() override {
    Programs_Test::SetUp();
    // The mount comes before `qam::init`, which is handed the file context.
    files.sys_mount = qio::mount(&files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ASSERT_NE(files.sys_mount, nullptr);
    ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &files));
    ctx->qam_ctx = &assets;
    ctx->qio_ctx = &files;
    build({Program_Type::Render_Backplate});
    // A deliberately small RGBA8 start: tests can see whether a plate replaced it, and the memory
    // test counts on its 32 x 32 x 4 = 4096 bytes.
    ctx->texture(Texture_Name::Backplate_Texture) =
        make_texture_chain(Swap_Chain_Size::Single, Texture_Name::Backplate_Texture, Internal_Texture_Format::RGBA8, 32,
                           32, 0, true, Texture_Addressing_Mode::Clamp);
    clear_target();
    Simulation_Context& sim = ctx->sim_ctx;
    sim.render_size = {W, H};
    // The casts matter: 64 / 36 in integers would be 1.
    sim.cam_aspect = sim.viewport_aspect = float(W) / float(H);
    dir = test_support::temp_dir();
  }
  // Undone in the reverse order of SetUp: the asset manager goes before the files it reads
  // through, and the base class last.
  void TearDown() override {
    qam::fini(&assets);
    // The mount can be null here, since GoogleTest runs TearDown even when an ASSERT ended SetUp
    // early.
    if (files.sys_mount != nullptr) qio::unmount(&files, files.sys_mount);
    Programs_Test::TearDown();
  }

  // Plates are blended over what the target holds, so a test that renders twice must empty it in
  // between to read the second plate alone.
  void clear_target() { make(Texture_Name::Render, W, H, 0, std::vector<Vec4>(size_t(W * H))); }

  // Writes a one-layer image with the asset manager's writer.
  std::string write(const std::string& name, const char* writer, qam::Image_Format format, uint32_t w, uint32_t h,
                    std::vector<uint8_t> pixels) {
    const std::string path = (dir / name).string();
    qam::Image* image = qam::image_new("", heap_allocator());
    // EXPECT rather than ASSERT, because ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_NE(
        qam::image_add_layer(image, "main", format, {w, h}, pixels, qam::Image_Layer_Mode::COPY, heap_allocator()),
        nullptr);
    qam::Resource* r = qam::write_file(&assets, path, writer, image, 0);
    EXPECT_NE(r, nullptr);
    // Waits until the write has completed, so the returned path can be read at once and the image
    // handed to the writer can be freed below.
    EXPECT_EQ(qam::resource_wait(r), qam::Status::COMPLETED) << path;
    qam::dispose(&assets, r);
    qam::image_free(image, heap_allocator());
    return path;
  }
  std::string solid_png(const std::string& name, std::array<uint8_t, 4> rgba) {
    std::vector<uint8_t> px;
    // Sixteen copies of the colour fill the 4 x 4 picture.
    for (int i = 0; i < 16; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
    return write(name, "PNG", qam::Image_Format::RGBA_UNORM8, 4, 4, px);
  }

  Backplate& plate() { return ctx->sim_ctx.backplate; }
  // Only sets what the plate should show. Loading happens in the next `render`, and `blend_mode`
  // and `last_filepath` stay as they were.
  void show(const std::string& path, bool animated = false, int64_t frame = 0) {
    plate().active = true;
    plate().filename = path;
    plate().animated = animated;
    plate().current_frame = frame;
  }
  // Renders and answers the centre pixel; counts the dispatches and uploads.
  Vec4 render() {
    // The spies live for this call alone, so dispatches and uploads made by the fixture are not
    // counted, and the totals are those of one render.
    test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
    test_support::Gl_Spy<&gl::Api::TexSubImage2D> uploads;
    forget_bindings();
    backplate_render(*ctx, Texture_Name::Render);
    last_dispatches = dispatches.calls;
    last_uploads = uploads.calls;
    // Row 18, column 32: index 64 * 18 + 32 = 1184.
    return read(Texture_Name::Render)[size_t(W * (H / 2) + W / 2)];
  }

  qio::Context files;
  qam::Context assets;
  fs::path dir;
  int last_dispatches = 0, last_uploads = 0;
};

TEST_F(Backplate_Test, CountsConsecutiveFramesOnDisk) {
  for (const char* name : {"shot_0001.png", "shot_0002.png", "shot_0003.png", "shot_0005.png"})
    std::ofstream(dir / name) << "x";
  // The files hold only "x", so the names alone are counted. From 0001 the run is 1, 2, 3 and
  // stops at the gap before 0005; from 0002 it is two; 0000 does not exist, so its run is empty.
  EXPECT_EQ(count_sequence_frames(&files, (dir / "shot_0001.png").string()), 3);
  EXPECT_EQ(count_sequence_frames(&files, (dir / "shot_0002.png").string()), 2);
  EXPECT_EQ(count_sequence_frames(&files, (dir / "shot_0000.png").string()), 0);
  std::ofstream(dir / "frame.png") << "x";
  // A name without a number stays the same for every index, so the count has to stop at one
  // instead of finding this file again and again.
  EXPECT_EQ(count_sequence_frames(&files, (dir / "frame.png").string()), 1);
  EXPECT_EQ(count_sequence_frames(&files, (dir / "missing.png").string()), 0);
  EXPECT_EQ(count_sequence_frames(&files, (dir / "plate").string()), 0);
  // A virtual path is one frame, without asking any mount (there is no "exe" here).
  EXPECT_EQ(count_sequence_frames(&files, "exe://plate.png"), 1);
}

TEST_F(Backplate_Test, StraightAndPremultipliedPlates) {
  // White, alpha 0.5, half floats; the image is empty (s = 0).
  std::vector<Imath::half> px;
  // 8 x 4 texels of four half floats, 2 bytes each, which gives the 256 bytes copied below.
  for (int i = 0; i < 8 * 4; ++i)
    px.insert(px.end(), {Imath::half(1.0f), Imath::half(1.0f), Imath::half(1.0f), Imath::half(0.5f)});
  std::vector<uint8_t> bytes(px.size() * 2);
  std::memcpy(bytes.data(), px.data(), bytes.size());
  const std::string exr = write("plate.exr", "EXR", qam::Image_Format::RGBA_F16, 8, 4, bytes);

  show(exr);
  plate().blend_mode = Blend_Mode::Straight_Alpha;
  Vec4 p = render();
  // White times alpha 0.5 is 0.5, and 0.5 to the power 1/2.2 is 0.72974.
  EXPECT_NEAR(p[0], 0.72974f, 1e-3);
  EXPECT_NEAR(p[3], 0.5f, 1e-3);
  // The 32 x 32 RGBA8 texture of the fixture has been remade in the format and size of the file.
  EXPECT_EQ(ctx->texture(Texture_Name::Backplate_Texture).internal, Internal_Texture_Format::RGBA16F);
  EXPECT_EQ(ctx->texture(Texture_Name::Backplate_Texture).w(), 8u);
  EXPECT_EQ(plate().last_filepath, exr);
  EXPECT_EQ(last_dispatches, 1);

  clear_target();
  plate().blend_mode = Blend_Mode::Premultiplied_Alpha;
  p = render();
  // Premultiplied colour is taken as stored, so the white stays 1 although alpha is 0.5.
  EXPECT_NEAR(p[0], 1.0f, 1e-3);
  EXPECT_NEAR(p[3], 0.5f, 1e-3);
}

TEST_F(Backplate_Test, UnchangedPlateIsOnlyComposited) {
  const std::string png = solid_png("still.png", {255, 0, 0, 255});
  show(png);
  render();
  EXPECT_EQ(last_uploads, 1);
  EXPECT_EQ(last_dispatches, 1);
  // The file is gone: nothing is read again, the loaded plate still shows.
  fs::remove(png);
  clear_target();
  const Vec4 p = render();
  // `last_filepath` already names this file, so no upload takes place; the red below can only come
  // from the texture kept from the first render, as the target was emptied.
  EXPECT_EQ(last_uploads, 0);
  EXPECT_EQ(last_dispatches, 1);
  EXPECT_NEAR(p[0], 1.0f, 1e-3);
  EXPECT_NEAR(p[1], 0.0f, 1e-3);
}

TEST_F(Backplate_Test, SequenceFrameIsClampedToTheFramesOnDisk) {
  const std::string first = solid_png("shot_0001.png", {255, 0, 0, 255});
  solid_png("shot_0002.png", {0, 255, 0, 255});
  const std::string last = solid_png("shot_0003.png", {0, 0, 255, 255});
  struct Row {
    int64_t current_frame;
    std::string shown;
    Vec4 colour;
  } rows[] = {{99, last, {0, 0, 1, 1}}, {-1, first, {1, 0, 0, 1}}, {1, (dir / "shot_0002.png").string(), {0, 1, 0, 1}}};
  for (const Row& row : rows) {
    // `current_frame` is an offset from the number in `filename`, so with three files the valid
    // range is 0 to 2: 99 becomes 2, -1 becomes 0 and 1 means shot_0002. `filename` stays the
    // first frame; `last_filepath` tells which one was loaded.
    show(first, true, row.current_frame);
    clear_target();
    const Vec4 p = render();
    EXPECT_EQ(plate().last_filepath, row.shown) << row.current_frame;
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(p[k], row.colour[k], 1e-3) << row.current_frame << " " << k;
  }
}

TEST_F(Backplate_Test, FailedReadDrawsNothingAndIsRetried) {
  const std::string late = (dir / "late.png").string();
  show(late);
  render();
  EXPECT_EQ(last_dispatches, 0);
  // A failed load leaves this empty, so the next render sees a file still to be loaded and tries
  // again without another `show`.
  EXPECT_EQ(plate().last_filepath, "");
  std::ofstream(dir / "late.png") << "not a picture";
  // Now the file exists but cannot be decoded, which must end the same way as a missing one.
  render();
  EXPECT_EQ(last_dispatches, 0);
  solid_png("late.png", {0, 255, 0, 255});
  const Vec4 p = render();
  EXPECT_EQ(last_dispatches, 1);
  EXPECT_EQ(plate().last_filepath, late);
  EXPECT_NEAR(p[1], 1.0f, 1e-3);
}

TEST_F(Backplate_Test, PlatesWithoutATextureFormatAreConvertedOrRefused) {
  // An RGB JPEG gains an opaque alpha.
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {128, 128, 128});
  show(write("grey.jpg", "JPG", qam::Image_Format::SRGB, 16, 16, rgb));
  Vec4 p = render();
  EXPECT_EQ(last_dispatches, 1);
  EXPECT_EQ(ctx->texture(Texture_Name::Backplate_Texture).internal, Internal_Texture_Format::RGBA8);
  EXPECT_NEAR(p[3], 1.0f, 1e-6);
  // The tolerance of 0.02, about five 8-bit levels, leaves room for JPEG's lossy coding.
  EXPECT_NEAR(p[0], 128.0f / 255.0f, 0.02);

  // 16-bit channels keep their 16 bits, with alpha 1.
  std::vector<uint16_t> deep;
  // Three channels have no texture format of their own here, so the red picture has to come out as
  // RGBA16 and not drop to 8 bits.
  for (int i = 0; i < 4 * 4; ++i) deep.insert(deep.end(), {65535, 0, 0});
  std::vector<uint8_t> bytes(deep.size() * 2);
  std::memcpy(bytes.data(), deep.data(), bytes.size());
  show(write("deep.qim", "QIM", qam::Image_Format::RGB_UNORM16, 4, 4, bytes));
  clear_target();
  p = render();
  EXPECT_EQ(last_dispatches, 1);
  EXPECT_EQ(ctx->texture(Texture_Name::Backplate_Texture).internal, Internal_Texture_Format::RGBA16);
  EXPECT_NEAR(p[0], 1.0f, 1e-3);
  EXPECT_NEAR(p[3], 1.0f, 1e-3);

  // Integer channels have no texture format here: refused, and said once.
  {
    show(write("ints.qim", "QIM", qam::Image_Format::RGBA_U8, 2, 2, std::vector<uint8_t>(16, 7)));
    // Capturing starts after the file is written and ends with this block, so the count covers
    // these two renders and no others.
    sim_test::Log_Capture log;
    render();
    render();
    EXPECT_EQ(last_dispatches, 0);
    // The refused file is not recorded; the plate loaded before it remains the last one, yet it is
    // not drawn in its place.
    EXPECT_EQ(plate().last_filepath, (dir / "deep.qim").string());
    EXPECT_EQ(log.find(Log_Level::WARNING, "Backplate").size(), 1u);
  }

  // Something that is no image is never read as one.
  std::ofstream(dir / "scene.vdb") << "x";
  show((dir / "scene.vdb").string());
  sim_test::Log_Capture log;
  render();
  render();
  EXPECT_EQ(last_dispatches, 0);
  EXPECT_EQ(log.find(Log_Level::WARNING, "Backplate").size(), 1u);  // said once
}

// The texture a plate is shown from keeps the depth of its file: 8-bit
// pictures as 8-bit textures, 16-bit ones as normalised 16-bit textures (a
// texel of 8 bytes for RGBA, not 16), half and single floats as such, each
// showing its values.
TEST_F(Backplate_Test, TheTextureKeepsTheDepthOfItsFile) {
  const uint16_t level = 40000;  // no 8-bit level: 156.86
  std::vector<uint16_t> rgba16, grey16;
  for (int i = 0; i < 4 * 4; ++i) {
    rgba16.insert(rgba16.end(), {level, 65535, 0, 65535});
    grey16.push_back(level);
  }
  std::vector<Imath::half> halves;
  std::vector<float> singles;
  for (int i = 0; i < 4 * 4; ++i) {
    halves.insert(halves.end(), {Imath::half(0.25f), Imath::half(0.5f), Imath::half(0.75f), Imath::half(1.0f)});
    singles.insert(singles.end(), {0.125f, 0.5f, 0.875f, 1.0f});
  }
  // Works for half, float and uint16_t alike, since the byte count comes from the element type.
  auto bytes = [](const auto& v) {
    std::vector<uint8_t> b(v.size() * sizeof(v[0]));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  // 40000 / 65535 is about 0.6104.
  const float l = float(level) / 65535.0f;
  struct Row {
    std::string path;
    Internal_Texture_Format internal;
    int64_t texel_bytes;
    // Channels a texture lacks are filled in by GL when it is sampled: a grey R16 texel reads as
    // (l, 0, 0, 1).
    Vec4 colour;  // the composited centre, on an empty image
  } rows[] = {
      {solid_png("eight.png", {64, 128, 255, 255}), Internal_Texture_Format::RGBA8, 4,
       {64 / 255.0f, 128 / 255.0f, 1, 1}},
      {write("sixteen.png", "PNG", qam::Image_Format::RGBA_UNORM16, 4, 4, bytes(rgba16)),
       Internal_Texture_Format::RGBA16, 8, {l, 1, 0, 1}},
      {write("grey16.png", "PNG", qam::Image_Format::R_UNORM16, 4, 4, bytes(grey16)), Internal_Texture_Format::R16,
       2, {l, 0, 0, 1}},
      {write("halves.exr", "EXR", qam::Image_Format::RGBA_F16, 4, 4, bytes(halves)), Internal_Texture_Format::RGBA16F,
       8, {0.25f, 0.5f, 0.75f, 1}},
      {write("singles.exr", "EXR", qam::Image_Format::RGBA_F32, 4, 4, bytes(singles)),
       Internal_Texture_Format::RGBA32F, 16, {0.125f, 0.5f, 0.875f, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    show(r.path);
    clear_target();
    // In this mode the stored values reach the target unchanged, so the file's own values can be
    // compared.
    plate().blend_mode = Blend_Mode::Premultiplied_Alpha;
    const Vec4 p = render();
    ASSERT_EQ(last_dispatches, 1);
    const Texture_Swap_Chain& chain = ctx->texture(Texture_Name::Backplate_Texture);
    EXPECT_EQ(chain.internal, r.internal) << internal_format_string(chain.internal);
    // For example 16 texels of 8 bytes give 128 bytes for RGBA16.
    EXPECT_EQ(texture_chain_data_size(chain), 4 * 4 * r.texel_bytes);
    GLint gl_internal = 0;
    // Asks the driver what it allocated, as the chain's own `internal` is only a record of the
    // request.
    gl::api.GetTextureLevelParameteriv(chain.current_handle, 0, GL_TEXTURE_INTERNAL_FORMAT, &gl_internal);
    EXPECT_EQ(uint32_t(gl_internal), gl_internal_format(r.internal));
    // The tolerance is tight enough to expose a detour through 8 bits: the nearest level, 156 /
    // 255 = 0.6118, is 0.0014 away from `l`.
    for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(p[k], r.colour[k], 2e-4) << k;
  }
}

// A plate's texture is weighed against what the device can still give
// before it is made, as the grid's and the pictures' chains are: one that
// needs more beyond what the plate's texture holds now is refused in words
// (once), and the texture stays as it was.
TEST_F(Backplate_Test, TheTextureIsPlannedAgainstTheDevicesMemory) {
  // Static, so that the lambda below can read it without a capture while the test changes it
  // between renders.
  static int64_t available = 0;
  ctx->device_memory = [] { return Device_Memory{available, "the test's figure"}; };
  std::vector<uint16_t> px(size_t(64 * 32 * 4), 30000);
  std::vector<uint8_t> b(px.size() * 2);
  std::memcpy(b.data(), px.data(), b.size());
  const std::string path = write("plan.png", "PNG", qam::Image_Format::RGBA_UNORM16, 64, 32, b);
  // 64 x 32 texels of 8 bytes, where the 32 x 32 RGBA8 texture holds 4 KiB.
  const int64_t more = 64 * 32 * 8 - 32 * 32 * 4;
  // One byte short must be refused; the exact amount, set further down, must be accepted.
  available = more - 1;
  show(path);
  sim_test::Log_Capture log;
  render();
  render();
  EXPECT_EQ(last_dispatches, 0);
  EXPECT_EQ(plate().last_filepath, "");
  const std::vector<std::string> said = log.find(Log_Level::WARNING, "Cannot make the texture of backplate");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("need 16.0 KiB"), std::string::npos) << said[0];
  EXPECT_EQ(ctx->texture(Texture_Name::Backplate_Texture).w(), 32u);
  EXPECT_EQ(ctx->texture(Texture_Name::Backplate_Texture).internal, Internal_Texture_Format::RGBA8);

  available = more;
  // No new `show` is needed: the refusal left `last_filepath` empty, so the plate is tried again
  // once memory allows.
  render();
  EXPECT_EQ(last_dispatches, 1);
  EXPECT_EQ(plate().last_filepath, path);
  EXPECT_EQ(ctx->texture(Texture_Name::Backplate_Texture).w(), 64u);
  EXPECT_EQ(texture_chain_data_size(ctx->texture(Texture_Name::Backplate_Texture)), 64 * 32 * 8);
}

// What an EXR plate's reader left unread is told for the panel of the
// camera whose file it is, not for another file, and no longer once a file
// that lost nothing is shown.
TEST_F(Backplate_Test, WhatTheFileLostIsToldForItsCamera) {
  const std::string exr = (dir / "depth.exr").string();
  {
    // The block ends before the plate is shown, because the destructor of `OutputFile` finishes
    // and closes the file.
    Imf::Header header(4, 4);
    std::vector<std::vector<char>> planes;
    Imf::FrameBuffer fb;
    for (const char* name : {"R", "G", "B", "A", "Z"}) {
      header.channels().insert(name, Imf::Channel(Imf::HALF));
      // Growing `planes` moves the inner vectors and keeps their heap storage, so the pointers
      // already given to `fb` stay valid.
      std::vector<char>& p = planes.emplace_back(4 * 4 * 2);
      for (size_t i = 0; i < 16; ++i) {
        const Imath::half v(name[0] == 'Z' ? 10.0f : 0.5f);
        std::memcpy(p.data() + 2 * i, &v, 2);
      }
      // Strides are in bytes: 2 from one half to the next, 8 from one row of four to the next.
      fb.insert(name, Imf::Slice(Imf::HALF, p.data(), 2, 8));
    }
    Imf::OutputFile out(exr.c_str(), header);
    out.setFrameBuffer(fb);
    out.writePixels(4);
  }
  const std::string lost = "EXR channels not read, no image layer takes them: Z";
  show(exr);
  render();
  EXPECT_EQ(last_dispatches, 1);
  EXPECT_EQ(backplate_read_warning(*ctx, exr), lost);
  EXPECT_EQ(backplate_read_warning(*ctx, (dir / "other.exr").string()), "");
  EXPECT_EQ(backplate_read_warning(*ctx, ""), "");
  // Shown again, the same file is not read again and keeps its warning.
  render();
  EXPECT_EQ(backplate_read_warning(*ctx, exr), lost);

  const std::string png = solid_png("whole.png", {1, 2, 3, 255});
  show(png);
  render();
  EXPECT_EQ(backplate_read_warning(*ctx, png), "");
  // The warning belongs to the file now loaded, so once the PNG replaced the EXR, asking for the
  // EXR's path finds nothing either.
  EXPECT_EQ(backplate_read_warning(*ctx, exr), "");
}

TEST(Backplate_Formats, TextureFormatOfEachImageFormat) {
  using F = qam::Image_Format;
  using T = Internal_Texture_Format;
  // SRGBA and RGBA_UNORM8 share a format without GL's sRGB decoding, so sampling gives the stored
  // values.
  EXPECT_EQ(backplate_texture_format(F::SRGBA), T::RGBA8);
  EXPECT_EQ(backplate_texture_format(F::RGBA_UNORM8), T::RGBA8);
  EXPECT_EQ(backplate_texture_format(F::R_UNORM8), T::R8);
  EXPECT_EQ(backplate_texture_format(F::RG_F16), T::RG16F);
  EXPECT_EQ(backplate_texture_format(F::RGBA_F32), T::RGBA32F);
  EXPECT_EQ(backplate_texture_format(F::RGBA_UNORM16), T::RGBA16);
  EXPECT_EQ(backplate_texture_format(F::RG_UNORM16), T::RG16);
  EXPECT_EQ(backplate_texture_format(F::R_UNORM16), T::R16);
  // No format means that the pixels cannot be uploaded as they are. Three-channel pictures such as
  // SRGB are then converted, while RGBA_U8 is refused, as the plate tests above show.
  for (F f : {F::SRGB, F::RGB_UNORM8, F::RGB_UNORM16, F::RGB_F16, F::RGB_F32, F::RGBA_U8, F::R_U32})
    EXPECT_EQ(backplate_texture_format(f), std::nullopt) << int(f);
}

}  // namespace
