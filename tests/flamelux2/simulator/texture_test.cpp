/*
 * Checks texture swap chains against a GL driver: how single chains are made, rotated, swapped and
 * deleted, how the context's table is filled, and how its chains are resized. Most tests call
 * init_textures, change settings in sim_ctx, run a resize routine and compare the recorded size
 * with what GL reports. GL spies and log captures are declared after the set-up whose calls and
 * messages must not count. Refused sizes gather in ctx->resize_failures until a later ask
 * succeeds. The last part covers the memory planning that refuses a set of chains before any of it
 * is made, and the process and cgroup limits, read from small file trees.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/device_memory.h"
#include "flamelux2/simulator/texture.h"
#include "sim_test_support.h"
#include "support/gl_compute/gl_spy.h"
#include "support/test_support.h"

namespace {

using namespace flamelux_simulator;
using sim_test::Log_Capture;
using test_support::Gl_Spy;
using Tex = Texture_Name;

// Reads level 0 by name, without binding the texture. The -1 stays if GL rejects the query, and no
// real size or format equals it.
GLint level_param(Handle h, GLenum p) {
  GLint v = -1;
  gl::api.GetTextureLevelParameteriv(GLuint(h), 0, p, &v);
  return v;
}

GLint tex_param(Handle h, GLenum p) {
  GLint v = -1;
  gl::api.GetTextureParameteriv(GLuint(h), p, &v);
  return v;
}

// The length GL returns leaves out the terminator, so it is the exact length of the string. A
// label over 127 characters would be cut.
std::string label_of(Handle h) {
  char buffer[128] = {};
  GLsizei length = 0;
  gl::api.GetObjectLabel(GL_TEXTURE, GLuint(h), sizeof buffer, &length, buffer);
  return std::string(buffer, size_t(length));
}

std::array<GLint, 3> gl_size(Handle h) {
  return {level_param(h, GL_TEXTURE_WIDTH), level_param(h, GL_TEXTURE_HEIGHT), level_param(h, GL_TEXTURE_DEPTH)};
}

using Size3 = std::array<uint32_t, 3>;

// ---------------------------------------------------------------- one chain

TEST(TextureChainDeathTest, SizeChecksAreRuntimeAssertions) {
  // The message is a regular expression matched against what the dying process prints, hence the
  // escaped full stop in the last row.
  struct Case {
    int32_t nx, ny, nz;
    const char* message;
  };
  // Nx has to be at least 1, while 0 in the other two means the dimension is unused. The last row
  // breaks the rule between them: a third dimension needs a second.
  const Case cases[] = {
      {0, 4, 4, "Runtime assertion: Nx must be positive, got 0"},
      {4, -1, 0, "Runtime assertion: Ny must be non-negative, got -1"},
      {4, 4, -2, "Runtime assertion: Mz must be non-negative, got -2"},
      {4, 0, 1, "Runtime assertion: Nz cannot be non-zero while Ny is zero\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The call runs in a child process, so the assertion ends only that child and the loop goes on
    // to the next row.
    EXPECT_DEATH(make_texture_chain(Swap_Chain_Size::Single, Tex::Debug, Internal_Texture_Format::R8, c.nx, c.ny,
                                    c.nz, false, Texture_Addressing_Mode::Clamp),
                 c.message);
  }
}

// A default-made chain holds no storage alternative. Both accessors still return, with an empty
// span and handle 0, and each logs one line, which makes the two found below.
TEST(TextureChainStorage, UnsetStorageIsReportedAndYieldsNoHandle) {
  Log_Capture log;
  Texture_Swap_Chain never_made;
  EXPECT_TRUE(get_texture_chain_storage(never_made).empty());
  EXPECT_EQ(get_texture_chain_handle(never_made, 1), 0u);
  std::vector<std::string> lines = log.find(Log_Level::FATAL, "Incorrect type! Texture_Swap_Chain.handle_storage_variant");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("must be a .Single, .Double, .Triple, .Quadruple, .Quintuple, .Sextuple or .Septuple "
                          "array, or a slice. Got none 0x"),
            std::string::npos)
      << lines[0];
  // The log names the file that called the accessor, not the one that defines it.
  EXPECT_NE(lines[0].find("texture_test.cpp("), std::string::npos) << "names the caller: " << lines[0];
}

using TextureChain = sim_test::Simulator_Test;

TEST_F(TextureChain, ShapesFollowSizesAndArrayFlag) {
  // A row gives the request, then the expected target and byte count. data_size covers all handles
  // of the chain: the 3D pair is 2 x 8 x 8 x 8 texels of 8 bytes, 8192.
  struct Case {
    const char* what;
    Swap_Chain_Size count;
    Internal_Texture_Format internal;
    int32_t nx, ny, nz;
    bool is_array;
    Texture_Target target;
    GLenum gl_target;
    std::array<GLint, 3> gl_dims;  // as GL reports them: unused dimensions are 1
    int64_t data_size;
  };
  using F = Internal_Texture_Format;
  using T = Texture_Target;
  // The first zero dimension and the array flag together choose the target. Layers take the place
  // of the next dimension, so the 1D array of 64 layers has them in ny, and GL reports them as its
  // height.
  const Case cases[] = {
      {"1D of one texel", Swap_Chain_Size::Single, F::R32UI, 1, 0, 0, false, T::Texture_1D, GL_TEXTURE_1D, {1, 1, 1}, 4},
      {"1D array of 64 layers", Swap_Chain_Size::Single, F::R32F, 256, 64, 0, true, T::Texture_1D_Array,
       GL_TEXTURE_1D_ARRAY, {256, 64, 1}, 256 * 64 * 4},
      {"2D", Swap_Chain_Size::Single, F::RGBA8, 5, 3, 0, false, T::Texture_2D, GL_TEXTURE_2D, {5, 3, 1}, 60},
      {"2D array", Swap_Chain_Size::Single, F::RG16F, 4, 2, 3, true, T::Texture_2D_Array, GL_TEXTURE_2D_ARRAY,
       {4, 2, 3}, 4 * 2 * 3 * 4},
      {"3D pair", Swap_Chain_Size::Double, F::RGBA16F, 8, 8, 8, false, T::Texture_3D, GL_TEXTURE_3D, {8, 8, 8}, 8192},
      {"seven", Swap_Chain_Size::Septuple, F::RGB32F, 2, 2, 0, false, T::Texture_2D, GL_TEXTURE_2D, {2, 2, 1},
       7 * 4 * 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Texture_Swap_Chain chain =
        make_texture_chain(c.count, Tex::Debug, c.internal, c.nx, c.ny, c.nz, true, Texture_Addressing_Mode::Clamp,
                           c.is_array);
    EXPECT_EQ(chain.target, c.target);
    EXPECT_EQ(chain.data_size, c.data_size);
    std::span<const Handle> handles = get_texture_chain_storage(chain);
    ASSERT_EQ(handles.size(), size_t(c.count));
    EXPECT_EQ(chain.current_handle, handles[0]);
    // Index 0 of the variant is the unset state, so the alternative's index equals the number of
    // handles: a Double sits at 2.
    EXPECT_EQ(chain.handle_storage_variant.index(), size_t(c.count));
    for (Handle h : handles) {
      EXPECT_EQ(tex_param(h, GL_TEXTURE_TARGET), GLint(c.gl_target));
      EXPECT_EQ(level_param(h, GL_TEXTURE_INTERNAL_FORMAT), GLint(gl_internal_format(c.internal)));
      EXPECT_EQ(gl_size(h), c.gl_dims);
    }
    delete_texture_chain(chain);
  }
}

// Several chains can share a format and size, so the label carries the enumerator's name and the
// handle's place in the chain, counted from 0.
TEST_F(TextureChain, LabelsNameTheChainAndIndex) {
  Texture_Swap_Chain chain = make_texture_chain(Swap_Chain_Size::Triple, Tex::Render_Flipbook,
                                                Internal_Texture_Format::RGBA16F, 4, 4, 0, true,
                                                Texture_Addressing_Mode::Clamp);
  std::span<const Handle> h = get_texture_chain_storage(chain);
  ASSERT_EQ(h.size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(label_of(h[i]), "FLS Texture: \"Render_Flipbook\" " + std::to_string(i));
  delete_texture_chain(chain);
}

TEST_F(TextureChain, RotationSwapAndDeletion) {
  auto make = [](Swap_Chain_Size n) {
    return make_texture_chain(n, Tex::Velocity, Internal_Texture_Format::R8, 2, 2, 0, false,
                              Texture_Addressing_Mode::Clamp);
  };
  Texture_Swap_Chain two = make(Swap_Chain_Size::Double);
  // Both handles are kept before anything moves, since current_handle changes with each rotation.
  const Handle h0 = two.current_handle;
  const Handle h1 = get_texture_chain_handle(two, 1);
  EXPECT_NE(h0, h1);
  rotate_texture_chain(two);
  EXPECT_EQ(two.current_index, 1);
  EXPECT_EQ(two.current_handle, h1);
  // The offset counts from the current handle and wraps: with current_index 1 of 2, offset 1 is (1
  // + 1) % 2 = 0, the first handle again.
  EXPECT_EQ(get_texture_chain_handle(two, 1), h0);
  rotate_texture_chain(two);
  EXPECT_EQ(two.current_index, 0);
  EXPECT_EQ(two.current_handle, h0);

  // Same chain: its first two handles change places; current follows index.
  swap_texture_chain_handles(two, two);
  // The slots changed places but current_index stayed 0, so the current handle is now the one that
  // was second.
  EXPECT_EQ(get_texture_chain_storage(two)[0], h1);
  EXPECT_EQ(get_texture_chain_storage(two)[1], h0);
  EXPECT_EQ(two.current_handle, h1);

  // Two chains: a's first with b's second; b is rotated so its current moves.
  Texture_Swap_Chain a = make(Swap_Chain_Size::Single);
  Texture_Swap_Chain b = make(Swap_Chain_Size::Double);
  // Moves b to index 1, so that the swap touches b's current handle. Without this the test could
  // not tell whether current_handle is refreshed in both chains.
  rotate_texture_chain(b);
  const Handle a0 = a.current_handle, b1 = get_texture_chain_storage(b)[1];
  swap_texture_chain_handles(a, b);
  EXPECT_EQ(a.current_handle, b1);
  EXPECT_EQ(b.current_handle, a0);

  Gl_Spy<&gl::Api::DeleteTextures> deletes;
  GLsizei deleted = 0;
  // Adds up the names passed, because one DeleteTextures call can delete several.
  deletes.on_call = [&](GLsizei n, const GLuint*) { deleted += n; };
  delete_texture_chain(two);
  // A second delete of the same chain must not reach GL: the count stays at one call, which
  // deleted both handles.
  delete_texture_chain(two);
  EXPECT_EQ(deletes.calls, 1);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(two.current_handle, 0u);
  EXPECT_EQ(two.size, (Size3{0, 0, 0}));
  EXPECT_EQ(two.name, Tex::Velocity) << "the description stays";
  EXPECT_FALSE(gl::api.IsTexture(GLuint(h0)));
  // These two deletes still pass through the spy, after its counts have been checked.
  delete_texture_chain(a);
  delete_texture_chain(b);
}

TEST_F(TextureChain, UploadIntoOneLayerOfA1DArray) {
  Texture_Swap_Chain chain = make_texture_chain(Swap_Chain_Size::Single, Tex::Curve_Array_Texture,
                                                Internal_Texture_Format::R32F, 4, 3, 0, true,
                                                Texture_Addressing_Mode::Clamp, true);
  const GLuint h = GLuint(chain.current_handle);
  const float zeros[12] = {};
  // Storage made without data has undefined content, so all three layers are cleared first. Only
  // then can the zeros in layers 0 and 2 prove that the upload left them alone.
  gl::api.ClearTexImage(h, 0, GL_RED, GL_FLOAT, zeros);
  const float row[4] = {1.5f, 2.5f, 3.5f, 4.5f};
  // Four texels, one row, aimed at layer 1.
  texture_chain_upload(*ctx, chain, 1, 4, 1, 1, row);
  for (GLint layer = 0; layer < 3; ++layer) {
    SCOPED_TRACE(layer);
    float got[4] = {-1, -1, -1, -1};
    // In a 1D array the layer is addressed by the y offset, so layer goes there and z stays 0. The
    // -1 in got shows a read that wrote nothing.
    gl::api.GetTextureSubImage(h, 0, 0, layer, 0, 4, 1, 1, GL_RED, GL_FLOAT, sizeof got, got);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], layer == 1 ? row[i] : 0.0f);
  }
  delete_texture_chain(chain);
}

// ---------------------------------------------------------------- the table

using TextureTable = sim_test::Simulator_Test;

// Holds the columns of the texture table apart from the name, which the macro below drops.
struct Row {
  Swap_Chain_Size count;
  Internal_Texture_Format internal;
  int32_t nx, ny, nz;
  bool linear;
  Texture_Addressing_Mode addressing;
  bool is_array;
};
// Expands the same table the simulator's enumerators are matched with. A row has no name, so its
// position is its Texture_Name value, and ROWS[i] must describe ctx->textures[i].
const Row ROWS[] = {
#define ROW(name, count, internal, nx, ny, nz, linear, addressing, is_array) \
  {Swap_Chain_Size(count), Internal_Texture_Format::internal, nx, ny, nz, linear, Texture_Addressing_Mode::addressing, is_array},
    FLAMELUX_TEXTURE_TABLE(ROW)
#undef ROW
};

// Kept apart from the chains' own data_size, so that the total below is an independent sum. A
// format not listed fails the test and counts as 0 bytes; a new format in the table needs a case
// here.
int bytes_per_texel(GLenum internal) {
  switch (internal) {
    case GL_R8: return 1;
    case GL_RGBA8: case GL_R32F: case GL_R32UI: case GL_RG16F: return 4;
    case GL_R16F: return 2;
    case GL_RGBA16F: case GL_RG32F: return 8;
    case GL_RGB32F: return 12;
    case GL_RGBA32F: return 16;
  }
  ADD_FAILURE() << "format " << internal;
  return 0;
}

TEST_F(TextureTable, EveryChainMatchesItsRow) {
  Log_Capture log;
  testing::internal::CaptureStdout();
  // Checks every clear as it happens: level 0, RGBA floats, all zero. cleared remembers only the
  // last texture, which is compared with the sky palette further down.
  Gl_Spy<&gl::Api::ClearTexImage> clears;
  GLuint cleared = 0;
  clears.on_call = [&](GLuint t, GLint level, GLenum format, GLenum type, const void* data) {
    cleared = t;
    EXPECT_EQ(level, 0);
    EXPECT_EQ(format, GLenum(GL_RGBA));
    EXPECT_EQ(type, GLenum(GL_FLOAT));
    float zero[4];
    std::memcpy(zero, data, sizeof zero);
    EXPECT_EQ(zero[0] + zero[1] + zero[2] + zero[3], 0.0f);
  };
  // The log, the captured output and the spy are all in place before this call, since what they
  // check happens inside it.
  init_textures(*ctx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "every chain is made";

  int64_t total = 0;
  for (size_t i = 0; i < TEXTURE_NAME_COUNT; ++i) {
    const Texture_Swap_Chain& c = ctx->textures[i];
    const Row& r = ROWS[i];
    SCOPED_TRACE(texture_name_string(Texture_Name(i)));
    // A row without a count describes no GL texture, so there is nothing to compare.
    if (r.count == Swap_Chain_Size::None) continue;
    EXPECT_EQ(c.name, Texture_Name(i));
    std::span<const Handle> handles = get_texture_chain_storage(c);
    ASSERT_EQ(handles.size(), size_t(r.count));
    const GLenum internal = gl_internal_format(r.internal);
    const GLint filter = r.linear ? GL_LINEAR : GL_NEAREST;
    const GLint wrap = GLint(gl_wrap(r.addressing));
    // The expected target is worked out from the row alone: a third dimension means 3D or a 2D
    // array, only a second means 2D or a 1D array, and neither means 1D.
    const GLenum target = r.nz > 0 ? (r.is_array ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_3D)
                                   : r.ny > 0 ? (r.is_array ? GL_TEXTURE_1D_ARRAY : GL_TEXTURE_2D) : GL_TEXTURE_1D;
    for (size_t k = 0; k < handles.size(); ++k) {
      const Handle h = handles[k];
      EXPECT_EQ(tex_param(h, GL_TEXTURE_TARGET), GLint(target));
      EXPECT_EQ(level_param(h, GL_TEXTURE_INTERNAL_FORMAT), GLint(internal));
      EXPECT_EQ(gl_size(h), (std::array<GLint, 3>{r.nx, std::max(r.ny, 1), std::max(r.nz, 1)}));
      EXPECT_EQ(tex_param(h, GL_TEXTURE_MIN_FILTER), filter);
      EXPECT_EQ(tex_param(h, GL_TEXTURE_MAG_FILTER), filter);
      EXPECT_EQ(tex_param(h, GL_TEXTURE_WRAP_S), wrap);
      // Only real coordinates are checked for wrapping. The layer of an array texture is not
      // wrapped, so a 1D array has S alone, a 2D array S and T, and a 3D texture all three.
      if (target != GL_TEXTURE_1D && target != GL_TEXTURE_1D_ARRAY) {
        EXPECT_EQ(tex_param(h, GL_TEXTURE_WRAP_T), wrap);
      }
      if (target == GL_TEXTURE_3D) {
        EXPECT_EQ(tex_param(h, GL_TEXTURE_WRAP_R), wrap);
      }
      EXPECT_EQ(label_of(h), fmt::format("FLS Texture: \"{}\" {}", texture_name_string(Texture_Name(i)), k));
    }
    // The sum starts from an int64_t, so large chains do not overflow, and unused dimensions count
    // as 1 instead of turning the product into 0.
    total += int64_t(r.count) * std::max(r.nx, 1) * std::max(r.ny, 1) * std::max(r.nz, 1) * bytes_per_texel(internal);
  }
  EXPECT_EQ(label_of(ctx->texture(Tex::Velocity).current_handle), "FLS Texture: \"Velocity\" 0");

  const Texture_Swap_Chain& external = ctx->texture(Tex::External);
  // External stands for a texture that is not the table's own: its handle has all bits set, which
  // sets it apart from the 0 of an unmade chain.
  EXPECT_EQ(external.current_handle, ~Handle(0));
  EXPECT_EQ(external.name, Tex::Invalid);
  EXPECT_EQ(ctx->texture(Tex::Invalid).current_handle, 0u);

  const Texture_Swap_Chain& sky = ctx->texture(Tex::Render_Sky_Palette);
  EXPECT_EQ(cleared, GLuint(sky.current_handle));
  // Room for 16 x 16 texels of four floats, filled with -1 so that a texel GL did not write is not
  // counted as zero.
  std::vector<float> texels(16 * 16 * 4, -1.0f);
  gl::api.GetTextureImage(GLuint(sky.current_handle), 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * 4), texels.data());
  EXPECT_EQ(std::count(texels.begin(), texels.end(), 0.0f), ptrdiff_t(texels.size()));

  std::vector<std::string> size_lines = log.find(Log_Level::DEBUG, "size = ");
  ASSERT_EQ(size_lines.size(), 1u);
  // The text before the number, "size = ", has seven characters, and stod stops at whatever
  // follows the number. The logged figure is in units of 1024 x 1024 bytes.
  EXPECT_DOUBLE_EQ(std::stod(size_lines[0].substr(7)), double(total) / 1024.0 / 1024.0);
}

TEST_F(TextureTable, MissingChainsAreListed) {
  init_textures(*ctx);
  delete_texture_chain(ctx->texture(Tex::Velocity));
  testing::internal::CaptureStdout();
  // The check reports the missing chain and leaves it missing: Velocity is listed again by the
  // second call below, ahead of Mip3, which was deleted later.
  check_and_fix_textures(*ctx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "There are uninitialized textures:\n    Velocity\n\nMake sure they are all properly initialized.\n");
  delete_texture_chain(ctx->texture(Tex::Mip3));
  testing::internal::CaptureStdout();
  check_and_fix_textures(*ctx);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "There are uninitialized textures:\n    Velocity\n    Mip3\n\nMake sure they are all properly "
            "initialized.\n");
}

// ---------------------------------------------------------------- resizing

using TextureResize = sim_test::Simulator_Test;

TEST_F(TextureResize, GridRules) {
  init_textures(*ctx);
  resize_volume_textures(*ctx, {100, 60, 30});
  struct Expect {
    Texture_Name name;
    Size3 size;
  };
  // Each solver level halves the grid and rounds down. For a depth of 30 that gives 15, 7, 3 and
  // 1, so X4 is 100 / 16 = 6 by 3 by 1. Chains whose feature is off stay at 8 x 8 x 8.
  const Expect after_100x60x30[] = {
      {Tex::Velocity, {100, 60, 30}}, {Tex::Shadow, {100, 60, 30}},   {Tex::Extra_Divergence, {100, 60, 30}},
      {Tex::X1, {50, 30, 15}},        {Tex::Mip0_Adv, {50, 30, 15}},  {Tex::X2, {25, 15, 7}},
      {Tex::Velocity_Coarse, {25, 15, 7}}, {Tex::B3, {12, 7, 3}},     {Tex::SDF_Activity, {12, 7, 3}},
      {Tex::X4, {6, 3, 1}},           {Tex::B4, {6, 3, 1}},           {Tex::Mip3, {6, 3, 1}},
      {Tex::Mip2_Shadow, {6, 3, 1}},  {Tex::Advection_Upscaled, {8, 8, 8}}, {Tex::Velocity_Sync, {8, 8, 8}},
      {Tex::Animation_Mask, {8, 8, 8}},
  };
  for (const Expect& e : after_100x60x30) {
    SCOPED_TRACE(texture_name_string(e.name));
    const Texture_Swap_Chain& c = ctx->texture(e.name);
    EXPECT_EQ(c.size, e.size);
    // Every handle of the chain is checked, since a resize that reached only the current one would
    // show up after the next rotation.
    for (Handle h : get_texture_chain_storage(c))
      EXPECT_EQ(gl_size(h), (std::array<GLint, 3>{GLint(e.size[0]), GLint(e.size[1]), GLint(e.size[2])}));
  }
  // Two handles of 6 x 3 x 1 voxels at 2 bytes each, 72 bytes in all.
  EXPECT_EQ(ctx->texture(Tex::X4).data_size, 2 * 6 * 3 * 1 * 2);

  // 8 / 16 is 0: an empty texture, handed to GL as is (the fixture fails
  // the test on any GL error).
  resize_volume_textures(*ctx, {8, 8, 8});
  EXPECT_EQ(ctx->texture(Tex::X4).size, (Size3{0, 0, 0}));
  // The width GL reports must agree with the recorded 0, so the old size has not been left in
  // place.
  EXPECT_EQ(level_param(ctx->texture(Tex::X4).current_handle, GL_TEXTURE_WIDTH), 0);
}

TEST_F(TextureResize, UpscalingLoopingAndModelRules) {
  init_textures(*ctx);
  Simulation_Context& sim = ctx->sim_ctx;
  sim.upscaling = Upscaler_Setting::X3;
  resize_volume_textures(*ctx, {64, 64, 64});
  // X3 multiplies each side: 64 x 3 = 192. The upscaled mip is half of that, 96.
  EXPECT_EQ(ctx->texture(Tex::Advection_Upscaled).size, (Size3{192, 192, 192}));
  EXPECT_EQ(ctx->texture(Tex::Mip_Adv_Upscale).size, (Size3{96, 96, 96}));
  EXPECT_EQ(level_param(ctx->texture(Tex::Advection_Upscaled).current_handle, GL_TEXTURE_DEPTH), 192);
  sim.upscaling = Upscaler_Setting::None;
  resize_volume_textures(*ctx, {16, 16, 16});
  // Switching the upscaler off gives the memory back: both chains return to 8 x 8 x 8 and do not
  // follow the grid.
  EXPECT_EQ(ctx->texture(Tex::Advection_Upscaled).size, (Size3{8, 8, 8}));
  EXPECT_EQ(ctx->texture(Tex::Mip_Adv_Upscale).size, (Size3{8, 8, 8}));

  const Texture_Name looping[] = {Tex::Velocity_Sync, Tex::Advection_Sync, Tex::Velocity_Blend,
                                  Tex::Advection_Blend, Tex::Velocity_Cache, Tex::Advection_Cache};
  sim.looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  // Looping needs the sync and cache chains at grid size. Dynamic blending leaves the two blend
  // chains small; static blending, tried next, needs all six.
  sim.blending_mode = Blending_Mode::Dynamic_Blend;
  resize_volume_textures(*ctx, {16, 16, 16});
  for (Texture_Name t : looping) {
    const bool blend = t == Tex::Velocity_Blend || t == Tex::Advection_Blend;
    EXPECT_EQ(ctx->texture(t).size, (blend ? Size3{8, 8, 8} : Size3{16, 16, 16})) << texture_name_string(t);
  }
  sim.blending_mode = Blending_Mode::Static_Blend;
  resize_volume_textures(*ctx, {16, 16, 16});
  for (Texture_Name t : looping) EXPECT_EQ(ctx->texture(t).size, (Size3{16, 16, 16})) << texture_name_string(t);
  // Repeating needs none of the six, so a change of mode must shrink them again.
  sim.looping_mode = Simulation_Looping_Mode::Repeat_Simulation;
  resize_volume_textures(*ctx, {16, 16, 16});
  for (Texture_Name t : looping) EXPECT_EQ(ctx->texture(t).size, (Size3{8, 8, 8})) << texture_name_string(t);

  Model uploaded{true}, pending{false};
  // The slot number matches the number in the chain names: slot 1 holds a model not yet uploaded
  // and slot 2 an uploaded one. The slots keep plain pointers to the two locals above.
  sim.models = {nullptr, &pending, &uploaded, nullptr};
  resize_volume_textures(*ctx, {16, 16, 16});
  EXPECT_EQ(ctx->texture(Tex::Animation_SDF_Velocity2).size, (Size3{16, 16, 16}));
  EXPECT_EQ(ctx->texture(Tex::Animation_Mask2).size, (Size3{16, 16, 16}));
  // A model that is still pending does not make its chains grow.
  EXPECT_EQ(ctx->texture(Tex::Animation_SDF_Velocity1).size, (Size3{8, 8, 8}));
  // The pair without a number grows as soon as one model is uploaded, although slot 0 is empty
  // here. It shrinks again once slot 2 is cleared, with the pending model still present.
  EXPECT_EQ(ctx->texture(Tex::Animation_SDF_Velocity).size, (Size3{16, 16, 16}));
  EXPECT_EQ(ctx->texture(Tex::Animation_Mask).size, (Size3{16, 16, 16}));
  sim.models[2] = nullptr;
  resize_volume_textures(*ctx, {16, 16, 16});
  for (Texture_Name t : {Tex::Animation_SDF_Velocity, Tex::Animation_Mask, Tex::Animation_SDF_Velocity2})
    EXPECT_EQ(ctx->texture(t).size, (Size3{8, 8, 8})) << texture_name_string(t);
}

TEST_F(TextureResize, UnchangedSizesMakeNoGlCall) {
  init_textures(*ctx);
  ctx->sim_ctx.looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  // The first call does the real resizing and comes before the spies, so only the repeat is
  // counted.
  resize_volume_textures(*ctx, {16, 8, 16});
  Gl_Spy<&gl::Api::TexImage3D> image;
  Gl_Spy<&gl::Api::BindTexture> bind;
  Gl_Spy<&gl::Api::GetIntegerv> query;
  resize_volume_textures(*ctx, {16, 8, 16});
  // Counting GetIntegerv as well means the driver's limits are not asked for either when no size
  // has changed.
  EXPECT_EQ(image.calls + bind.calls + query.calls, 0);
}

TEST_F(TextureResize, ChangesAreLoggedWithTheCaller) {
  init_textures(*ctx);
  Log_Capture log;
  resize_volume_textures(*ctx, {64, 64, 64});
  std::vector<std::string> lines = log.find(Log_Level::DEBUG, "Changing Velocity from 8 8 8 to 64 64 64 from ");
  ASSERT_EQ(lines.size(), 1u);
  // The message names the resize routine that asked, so one log line is enough to tell which rule
  // changed a chain.
  EXPECT_NE(lines[0].find("from resize_volume_textures line "), std::string::npos) << lines[0];
  const std::span<const Handle> h = get_texture_chain_storage(ctx->texture(Tex::Velocity));
  // The line ends with the handles of the chain, and they are the same ones the chain holds after
  // the resize.
  EXPECT_TRUE(lines[0].ends_with(fmt::format("[{}, {}]", h[0], h[1]))) << lines[0];
}

TEST_F(TextureResize, RenderSizeRules) {
  init_textures(*ctx);
  Simulation_Context& sim = ctx->sim_ctx;
  sim.render_size = {1920, 1080};
  resize_bloom_textures(*ctx);
  // Each level halves the one before and rounds down, starting from half the picture. The height
  // goes 540, 270, 135, 67, 33, 16.
  const Size3 bloom[6] = {{960, 540, 0}, {480, 270, 0}, {240, 135, 0}, {120, 67, 0}, {60, 33, 0}, {30, 16, 0}};
  for (int k = 0; k < 6; ++k) {
    // Relies on the six bloom enumerators following one another from Render_Bloom0.
    const Texture_Swap_Chain& c = ctx->texture(Texture_Name(uint16_t(Tex::Render_Bloom0) + k));
    EXPECT_EQ(c.size, bloom[k]) << k;
    EXPECT_EQ(level_param(c.current_handle, GL_TEXTURE_WIDTH), GLint(bloom[k][0])) << k;
  }

  // Half of 6 is 3, below the smallest side of 4, so all six levels end at 4 x 4.
  sim.render_size = {6, 6};
  resize_bloom_textures(*ctx);
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(ctx->texture(Texture_Name(uint16_t(Tex::Render_Bloom0) + k)).size, (Size3{4, 4, 0})) << k;
  {
    Gl_Spy<&gl::Api::TexImage2D> image;
    // The comparison has to use the raised size. Comparing the asked 3 with the kept 4 would make
    // these textures anew each frame.
    resize_bloom_textures(*ctx);
    EXPECT_EQ(image.calls, 0) << "later frames find nothing to change";
  }

  // A picture below the minimum separates the two rules: these image chains are raised to 4 x 4,
  // while the opaque image keeps the exact 3 x 3.
  sim.render_size = {3, 3};
  resize_render_final_texture(*ctx);
  resize_image_textures(*ctx);
  resize_render_opaque_texture(*ctx);
  EXPECT_EQ(ctx->texture(Tex::Render).size, (Size3{4, 4, 0}));
  EXPECT_EQ(ctx->texture(Tex::Render_Final).size, (Size3{4, 4, 0}));
  EXPECT_EQ(ctx->texture(Tex::Render_Extra).size, (Size3{4, 4, 0}));
  EXPECT_EQ(ctx->texture(Tex::Render_Accelerator).size, (Size3{4, 4, 0}));
  EXPECT_EQ(ctx->texture(Tex::Render_Opaque).size, (Size3{3, 3, 0}));
  EXPECT_EQ(level_param(ctx->texture(Tex::Render_Opaque).current_handle, GL_TEXTURE_WIDTH), 3);
  ASSERT_NE(ctx->depthbuffer, 0u);
  GLint w = 0, h = 0;
  // The depth buffer has to match the opaque image, so it is 3 x 3 too and not raised to 4.
  gl::api.GetNamedRenderbufferParameteriv(ctx->depthbuffer, GL_RENDERBUFFER_WIDTH, &w);
  gl::api.GetNamedRenderbufferParameteriv(ctx->depthbuffer, GL_RENDERBUFFER_HEIGHT, &h);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 3);

  sim.render_size = {40, 24};
  resize_image_textures(*ctx);
  EXPECT_EQ(ctx->texture(Tex::Render).size, (Size3{40, 24, 0}));
  // The accelerator is a quarter of the picture on each side: 40 / 4 by 24 / 4.
  EXPECT_EQ(ctx->texture(Tex::Render_Accelerator).size, (Size3{10, 6, 0}));
}

TEST_F(TextureResize, ParticleLayerAndItsBuffer) {
  init_textures(*ctx);
  Simulation_Context& sim = ctx->sim_ctx;
  // The resize sets the size of this buffer but the test has to create it, and deletes it again at
  // the end.
  gl::api.CreateBuffers(1, &sim.ssbo_soit_volume);
  auto buffer_size = [&] {
    GLint64 n = 0;
    gl::api.GetNamedBufferParameteri64v(sim.ssbo_soit_volume, GL_BUFFER_SIZE, &n);
    return n;
  };
  sim.soit_should_eat_vram = true;
  resize_SOIT_textures(*ctx, 1920, 1080);
  // 34 bytes a pixel: 1920 x 1080 is 2,073,600 pixels, times 34 is 70,502,400.
  EXPECT_EQ(buffer_size(), 70502400);
  EXPECT_EQ(sim.soit_size, (std::array<int64_t, 2>{1920, 1080}));
  EXPECT_EQ(ctx->texture(Tex::Render_Particles).size, (Size3{1920, 1080, 0}));
  EXPECT_EQ(ctx->texture(Tex::Render_Particles_Occl).size, (Size3{1920, 1080, 0}));

  sim.soit_should_eat_vram = false;
  resize_SOIT_textures(*ctx, 1920, 1080);
  // Switched off, the layer shrinks to 4 x 4 pixels in spite of the size passed in: 16 x 34 = 544
  // bytes.
  EXPECT_EQ(buffer_size(), 544);
  EXPECT_EQ(sim.soit_size, (std::array<int64_t, 2>{1920, 1080})) << "only an enabled layer records its size";
  EXPECT_EQ(ctx->texture(Tex::Render_Particles).size, (Size3{4, 4, 0}));
  EXPECT_EQ(ctx->texture(Tex::Render_Particles_Occl).size, (Size3{4, 4, 0}));
  uint32_t word = 1;
  // Offset 540 is the last word of the 544 bytes. word starts at 1, so a read that did nothing
  // would show.
  gl::api.GetNamedBufferSubData(sim.ssbo_soit_volume, 540, 4, &word);
  EXPECT_EQ(word, 0u) << "the buffer is cleared";
  gl::api.DeleteBuffers(1, &sim.ssbo_soit_volume);
}

TEST_F(TextureResize, SizeBeyondTheDriverLimitIsRefused) {
  init_textures(*ctx);
  GLint max3d = 0;
  gl::api.GetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3d);
  Log_Capture log;
  Gl_Spy<&gl::Api::TexImage3D> image;
  // Only the width is over, by one, which tests the exact edge of the limit. The refusal comes
  // before any allocation, so the chain keeps its size and textures.
  EXPECT_FALSE(texture_change_size(*ctx, Tex::Velocity, uint32_t(max3d) + 1, 8, 8));
  EXPECT_EQ(image.calls, 0);
  EXPECT_EQ(ctx->texture(Tex::Velocity).size, (Size3{8, 8, 8}));
  ASSERT_EQ(log.find(Log_Level::ERROR, "Cannot resize texture Velocity to ").size(), 1u);

  GLint max2d = 0;
  gl::api.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max2d);
  Gl_Spy<&gl::Api::TexImage2D> image2d;
  // The same rule for 2D chains, which are held to the driver's 2D limit, here through the height.
  EXPECT_FALSE(texture_chain_change_size(*ctx, &ctx->texture(Tex::Render), 4, uint32_t(max2d) + 1));
  EXPECT_EQ(image2d.calls, 0);
  EXPECT_EQ(ctx->texture(Tex::Render).size, (Size3{4, 4, 0}));
}

// The set-up asks for the grid's size every frame: a refused size is said
// once in the log, kept for the window while the chains keep their old
// sizes, and forgotten once the chain takes a size.
TEST_F(TextureResize, ARefusedSizeIsSaidOnceAndKeptUntilTheChainTakesASize) {
  init_textures(*ctx);
  GLint max3d = 0;
  gl::api.GetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3d);
  Log_Capture log;
  // Two chains are refused in turn on every pass, so remembering only the latest refusal would
  // make each log again. The memory has to be kept per chain.
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_FALSE(texture_change_size(*ctx, Tex::Velocity, uint32_t(max3d) + 1, 8, 8));
    EXPECT_FALSE(texture_change_size(*ctx, Tex::Advection, uint32_t(max3d) + 2, 8, 8));
  }
  EXPECT_EQ(log.find(Log_Level::ERROR, "Cannot resize texture Velocity to ").size(), 1u);
  EXPECT_EQ(log.find(Log_Level::ERROR, "Cannot resize texture Advection to ").size(), 1u);
  ASSERT_EQ(ctx->resize_failures.size(), 2u);
  // rfind with position 0 looks only at the start of the text, so this checks a prefix.
  EXPECT_EQ(ctx->resize_failures[0].text.rfind("Cannot resize texture Velocity to ", 0), 0u);
  // Each success removes only the entry of its own chain; the list is empty after the second.
  EXPECT_TRUE(texture_change_size(*ctx, Tex::Velocity, 16, 8, 8));
  EXPECT_TRUE(texture_change_size(*ctx, Tex::Advection, 16, 8, 8));
  EXPECT_TRUE(ctx->resize_failures.empty());
  EXPECT_FALSE(texture_change_size(*ctx, Tex::Velocity, uint32_t(max3d) + 1, 8, 8));
  EXPECT_EQ(log.find(Log_Level::ERROR, "Cannot resize texture Velocity to ").size(), 2u) << "asked anew: said anew";
}

// A chain asked again for the size it kept (the grid or the upscaling that
// wanted more was undone) stands refused no longer: the window shows the
// simulation again.
TEST_F(TextureResize, ARefusedSizeIsForgottenWhenTheKeptSizeIsAskedFor) {
  init_textures(*ctx);
  GLint max3d = 0;
  gl::api.GetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3d);
  // The table already makes this chain at 8 x 8 x 8, so this fixes the kept size that the last ask
  // returns to.
  ASSERT_TRUE(texture_change_size(*ctx, Tex::Advection_Upscaled, 8, 8, 8));
  EXPECT_FALSE(texture_change_size(*ctx, Tex::Advection_Upscaled, 2 * uint32_t(max3d), 8, 8));
  ASSERT_EQ(ctx->resize_failures.size(), 1u);
  // Nothing is resized here, since the size is the one the chain has. The ask must still count as
  // met, and so take the refusal away.
  EXPECT_TRUE(texture_change_size(*ctx, Tex::Advection_Upscaled, 8, 8, 8));
  EXPECT_TRUE(ctx->resize_failures.empty());
}

// The render-size rules skip their chains while the first already has the
// asked size: a picture size the driver refused, then set back, must stand
// refused no longer (the viewport's overlay goes, exports run again).
TEST_F(TextureResize, ARefusedPictureSizeIsForgottenWhenSetBack) {
  init_textures(*ctx);
  GLint max2d = 0;
  gl::api.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max2d);
  // The rules are plain function pointers. The particle rule takes its size as arguments, so a
  // lambda without captures gives it the same form.
  const struct {
    const char* what;
    void (*resize)(Context&);
  } rules[] = {
      {"final image", resize_render_final_texture},
      {"bloom", resize_bloom_textures},
      {"opaque", resize_render_opaque_texture},
      {"image", resize_image_textures},
      {"particle layer", [](Context& c) { resize_SOIT_textures(c, c.sim_ctx.render_size[0], c.sim_ctx.render_size[1]); }},
  };
  gl::api.CreateBuffers(1, &ctx->sim_ctx.ssbo_soit_volume);
  // With the particle layer off, its chains would stay at 4 x 4 and the last rule would have
  // nothing to refuse.
  ctx->sim_ctx.soit_should_eat_vram = true;
  Log_Capture log;
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.what);
    ctx->sim_ctx.render_size = {64, 48};
    rule.resize(*ctx);
    ASSERT_TRUE(ctx->resize_failures.empty());
    // Twice the driver's limit: every chain of the rule, the bloom's
    // halves and the accelerator's quarters included, is refused.
    ctx->sim_ctx.render_size = {4 * int64_t(max2d) + 64, 48};
    // With L as the limit, the width is 4L + 64. The first bloom level then asks for 2L + 32 and
    // the accelerator for L + 16, both still over.
    rule.resize(*ctx);
    EXPECT_FALSE(ctx->resize_failures.empty());
    ctx->sim_ctx.render_size = {64, 48};
    // The chains never left 64 x 48, so there is no size to change, yet the refusal must still be
    // dropped.
    rule.resize(*ctx);
    EXPECT_TRUE(ctx->resize_failures.empty());
  }
  gl::api.DeleteBuffers(1, &ctx->sim_ctx.ssbo_soit_volume);
}

// ---------------------------------------------------------------- memory plans

int64_t g_device_bytes = 0;
// Reads the global at each call, so a test can change the limit between two resizes without
// installing the function again.
Device_Memory small_device() { return {g_device_bytes, "a test's limit"}; }

// The grid's set is its five main chains, the solver levels, the mips and
// every other chain the grid rules size: all planned together, so that a
// grid the device cannot hold is refused before any of them, the solver
// levels included, grows. A grid that fits is made and forgets the refusal.
TEST_F(TextureResize, AGridTheDeviceCannotHoldIsRefusedBeforeAnythingIsMade) {
  init_textures(*ctx);
  resize_volume_textures(*ctx, {16, 16, 16});
  const std::vector<Chain_Ask> asks = volume_texture_asks(*ctx, {64, 64, 64});
  // needed is what the whole set takes at the new size and held what its chains take now; the
  // difference is what the device would have to add.
  const Set_Bytes bytes = chain_set_bytes(*ctx, asks);
  // Velocity and Advection (2 x 8 bytes a voxel each), Pressure (2 x 4),
  // Divergence, Extra_Divergence (2), Shadow (8): 52 bytes a voxel at N.
  EXPECT_GT(bytes.needed, 52 * 64 * 64 * 64);
  EXPECT_LT(bytes.needed, 64 * 64 * 64 * 64);
  ctx->device_memory = small_device;
  // One byte less than the growth, so the plan must fail by the smallest margin. It also shows
  // that the bytes already held are not asked for twice.
  g_device_bytes = bytes.needed - bytes.held - 1;
  Log_Capture log;
  {
    Gl_Spy<&gl::Api::TexImage3D> images;
    resize_volume_textures(*ctx, {64, 64, 64});
    EXPECT_EQ(images.calls, 0);
  }
  // The main grids, the solver levels and the mips all keep their sizes.
  EXPECT_EQ(ctx->texture(Tex::Velocity).size, (Size3{16, 16, 16}));
  EXPECT_EQ(ctx->texture(Tex::Pressure).size, (Size3{16, 16, 16}));
  EXPECT_EQ(ctx->texture(Tex::X1).size, (Size3{8, 8, 8}));
  EXPECT_EQ(ctx->texture(Tex::B2).size, (Size3{4, 4, 4}));
  EXPECT_EQ(ctx->texture(Tex::Mip0).size, (Size3{8, 8, 8}));
  EXPECT_TRUE(grid_refused(*ctx));
  // One entry stands for the whole set, not one for each chain.
  ASSERT_EQ(ctx->resize_failures.size(), 1u);
  const std::string& text = ctx->resize_failures[0].text;
  EXPECT_EQ(text.rfind("Cannot make the grid of 64 x 64 x 64 voxels: its textures and buffers need ", 0), 0u) << text;
  EXPECT_NE(text.find(format_bytes(bytes.needed)), std::string::npos) << text;
  EXPECT_NE(text.find("the device can give " + format_bytes(g_device_bytes) + " (a test's limit)"), std::string::npos)
      << text;
  // Asked every frame, said once.
  resize_volume_textures(*ctx, {64, 64, 64});
  // The count covers both asks, so the second one added no line.
  EXPECT_EQ(log.find(Log_Level::ERROR, "Cannot make the grid of 64 x 64 x 64 voxels").size(), 1u);

  // A grid the device holds is made, and nothing stands refused.
  resize_volume_textures(*ctx, {32, 32, 32});
  // At half the side the set takes about an eighth of the refused one, well inside the same limit.
  EXPECT_EQ(ctx->texture(Tex::Velocity).size, (Size3{32, 32, 32}));
  EXPECT_EQ(ctx->texture(Tex::X1).size, (Size3{16, 16, 16}));
  EXPECT_FALSE(grid_refused(*ctx));
  EXPECT_TRUE(ctx->resize_failures.empty());
  // Shrinking needs nothing more: it is never refused, whatever is left.
  g_device_bytes = 0;
  // needed is now below held, so a device with 0 bytes to give is still enough.
  resize_volume_textures(*ctx, {16, 16, 16});
  EXPECT_EQ(ctx->texture(Tex::Velocity).size, (Size3{16, 16, 16}));
  EXPECT_TRUE(ctx->resize_failures.empty());
}

// The grid's other chains and buffers count in its set: upscaling, looping
// and the particles' accumulation buffer.
TEST_F(TextureResize, TheGridsSetCountsEveryChainAndBufferItsRulesMake) {
  init_textures(*ctx);
  Simulation_Context& sim = ctx->sim_ctx;
  // Only plans: nothing is resized by it, so the settings can be switched freely and each result
  // compared with the plain figure.
  const auto needed = [&] {
    return chain_set_bytes(*ctx, volume_texture_asks(*ctx, {64, 64, 64}), volume_buffer_bytes(*ctx, {64, 64, 64}))
        .needed;
  };
  const int64_t plain = needed();
  sim.upscaling = Upscaler_Setting::X2;
  // Advection_Upscaled (2 x 8 bytes) at (2N)^3, Mip_Adv_Upscale (2 x 1) at N^3.
  EXPECT_EQ(needed() - plain, (16 * 8 + 2) * 64 * 64 * 64 - (16 + 2) * 8 * 8 * 8);
  sim.upscaling = Upscaler_Setting::None;
  sim.particles_data.has_particles = true;
  // This growth comes from volume_buffer_bytes, not from a texture: 12 bytes a voxel, 3,145,728 in
  // all.
  EXPECT_EQ(needed() - plain, 12 * 64 * 64 * 64);
  sim.particles_data.has_particles = false;
  sim.looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  // A lower bound only, 32 bytes a voxel; the blending mode decides how many of the looping chains
  // grow.
  EXPECT_GT(needed() - plain, 4 * 8 * 64 * 64 * 64);
}

// The render-size rules plan their chains too: a picture the device cannot
// hold is refused in words before any texture or buffer of it is made.
TEST_F(TextureResize, APictureTheDeviceCannotHoldIsRefusedBeforeAnythingIsMade) {
  init_textures(*ctx);
  gl::api.CreateBuffers(1, &ctx->sim_ctx.ssbo_soit_volume);
  ctx->sim_ctx.soit_should_eat_vram = true;
  ctx->device_memory = small_device;
  g_device_bytes = 64 * 1024;  // a 40 x 30 picture of RGBA32F chains does not fit
  Log_Capture log;
  ctx->sim_ctx.render_size = {400, 300};
  {
    // Textures, the particle buffer and the depth renderbuffer are made by three different calls,
    // so all three are watched.
    Gl_Spy<&gl::Api::TexImage2D> images;
    Gl_Spy<&gl::Api::BufferData> buffers;
    Gl_Spy<&gl::Api::RenderbufferStorage> depth;
    resize_render_final_texture(*ctx);
    resize_bloom_textures(*ctx);
    resize_render_opaque_texture(*ctx);
    resize_image_textures(*ctx);
    resize_SOIT_textures(*ctx, 400, 300);
    EXPECT_EQ(images.calls, 0);
    EXPECT_EQ(buffers.calls, 0);
    EXPECT_EQ(depth.calls, 0);
  }
  // One chain for each of the five rules, all still at the smallest size.
  for (Texture_Name t : {Tex::Render_Final, Tex::Render_Bloom0, Tex::Render_Opaque, Tex::Render, Tex::Render_Particles})
    EXPECT_EQ(ctx->texture(t).size, (Size3{4, 4, 0})) << texture_name_string(t);
  ASSERT_FALSE(ctx->resize_failures.empty());
  EXPECT_EQ(ctx->resize_failures[0].text.rfind("Cannot make the picture of 400 x 300 pixels: ", 0), 0u)
      << ctx->resize_failures[0].text;
  // A device that holds it: made, and the refusals are gone.
  g_device_bytes = int64_t(1) << 40;
  // Every rule has to run again, since each one clears only the refusal it caused itself.
  resize_render_final_texture(*ctx);
  resize_bloom_textures(*ctx);
  resize_render_opaque_texture(*ctx);
  resize_image_textures(*ctx);
  resize_SOIT_textures(*ctx, 400, 300);
  EXPECT_EQ(ctx->texture(Tex::Render_Final).size, (Size3{400, 300, 0}));
  EXPECT_EQ(ctx->texture(Tex::Render_Particles).size, (Size3{400, 300, 0}));
  EXPECT_TRUE(ctx->resize_failures.empty());
  gl::api.DeleteBuffers(1, &ctx->sim_ctx.ssbo_soit_volume);
}

// What the process may still take: the least that each known limit leaves.
TEST(ProcessMemory, TheLeastOfWhatEachLimitLeaves) {
  // In the later rows the system figure is a large 1 << 34, so that the limit under test is the
  // one that decides.
  const struct {
    const char* what;
    Process_Memory_Figures figures;
    // No value means that no limit is known, which is different from 0, where a limit is known and
    // used up.
    std::optional<int64_t> available;
  } rows[] = {
      {"nothing known", {}, std::nullopt},
      {"the system's available memory", {8 << 20, {}, {}, {}}, 8 << 20},
      {"an address-space limit less what is mapped", {int64_t(1) << 34, 3 << 20, 1 << 20, {}}, 2 << 20},
      {"what a cgroup leaves", {int64_t(1) << 34, {}, {}, 1 << 20}, 1 << 20},
      {"a limit already passed leaves nothing", {int64_t(1) << 34, 1 << 20, 2 << 20, {}}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The address-space row leaves 3 MiB - 1 MiB = 2 MiB. In the last row more is mapped than
    // allowed, and the result stops at 0 instead of going negative.
    EXPECT_EQ(process_memory_available(r.figures), r.available);
  }
  EXPECT_EQ(format_bytes(512), "512 bytes");
  // 3 x 2^29 is one and a half times 2^30.
  EXPECT_EQ(format_bytes(int64_t(3) << 29), "1.5 GiB");
}

// A cgroup tree as the kernel lays it out, written under a folder: its
// files by path, /proc/self/cgroup and /proc/self/mountinfo among them.
using Cgroup_Tree = std::map<std::string, std::string>;

// Paths in the tree must be relative: joining an absolute path would replace the root and write
// outside the folder. An empty tree gives just the folder.
std::filesystem::path write_tree(const Cgroup_Tree& files) {
  const std::filesystem::path root = test_support::temp_dir();
  for (const auto& [path, text] : files) {
    const std::filesystem::path file = root / path;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(file) << text;
  }
  return root;
}

// What the memory cgroups leave, along the process's own cgroup path, in v1,
// v2 and hybrid layouts, mounted where mountinfo says.
TEST(ProcessMemory, WhatTheMemoryCgroupsLeave) {
  // In a mountinfo line the fourth field is the part of the hierarchy that is mounted and the
  // fifth is where. The file system type and its options follow the lone dash.
  const std::string v2_mount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  // Three hierarchies side by side. The one that limits memory in v1 is known by the memory option
  // at the end of its line, not by its folder name.
  const std::string hybrid_mounts =
      "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
      "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  // Each line holds an id, the controllers and the path. The line starting with 0:: is the v2 one,
  // and here the process sits at the top of that hierarchy.
  const std::string v1_cgroup = "4:memory:/farm/job7\n1:cpu:/\n0::/\n";
  const std::string v1 = "sys/fs/cgroup/memory/farm/job7/";
  // Inactive page cache counts as free. In the first row 2,000,000,000 used less 500,000,000
  // leaves 1,500,000,000 of the limit. The v1 row takes total_inactive_file, 250,000,000, and not
  // the inactive_file of 1 beside it, which gives 1,250,000,000.
  const struct {
    const char* what;
    Cgroup_Tree files;
    // No value means unlimited or unknown: "max" in v2, the huge number in v1, or no memory
    // hierarchy found. A cgroup without a limit of its own still passes the question on to the one
    // above it.
    std::optional<int64_t> available;
  } rows[] = {
      {"v2: the limit less the use, inactive page cache free",
       {{"proc/self/cgroup", "0::/job\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/job/memory.max", "3000000000\n"},
        {"sys/fs/cgroup/job/memory.current", "2000000000\n"},
        {"sys/fs/cgroup/job/memory.stat", "anon 1200000000\nfile 800000000\ninactive_file 500000000\n"}},
       1500000000},
      {"v2: no limit here, one on the cgroup above",
       {{"proc/self/cgroup", "0::/farm/job\n"},
        {"proc/self/mountinfo", v2_mount},
        {"sys/fs/cgroup/farm/job/memory.max", "max\n"},
        {"sys/fs/cgroup/farm/job/memory.current", "100\n"},
        {"sys/fs/cgroup/farm/memory.max", "1000000\n"},
        {"sys/fs/cgroup/farm/memory.current", "400000\n"}},
       600000},
      {"v2: max everywhere", {{"proc/self/cgroup", "0::/job\n"}, {"proc/self/mountinfo", v2_mount},
                              {"sys/fs/cgroup/job/memory.max", "max\n"}}, std::nullopt},
      {"v2 mounted elsewhere, its top the process's cgroup (no namespace of its own)",
       {{"proc/self/cgroup", "0::/docker/abc\n"},
        {"proc/self/mountinfo", "30 25 0:26 /docker/abc /run/my\\040cgroups rw - cgroup2 cgroup2 rw\n"},
        {"run/my cgroups/memory.max", "5000\n"},
        {"run/my cgroups/memory.current", "1000\n"}},
       4000},
      {"hybrid, the limit in v1 (this machine's layout)",
       {{"proc/self/cgroup", v1_cgroup},
        {"proc/self/mountinfo", hybrid_mounts},
        {v1 + "memory.limit_in_bytes", "3000000000\n"},
        {v1 + "memory.usage_in_bytes", "2000000000\n"},
        {v1 + "memory.stat", "cache 900000000\ninactive_file 1\ntotal_inactive_file 250000000\n"}},
       1250000000},
      {"v1: unlimited, a limit on the cgroup above",
       {{"proc/self/cgroup", v1_cgroup},
        {"proc/self/mountinfo", hybrid_mounts},
        {v1 + "memory.limit_in_bytes", "9223372036854771712\n"},
        {v1 + "memory.usage_in_bytes", "10\n"},
        {"sys/fs/cgroup/memory/farm/memory.limit_in_bytes", "8000\n"},
        {"sys/fs/cgroup/memory/farm/memory.usage_in_bytes", "3000\n"}},
       5000},
      {"v1: unlimited", {{"proc/self/cgroup", v1_cgroup}, {"proc/self/mountinfo", hybrid_mounts},
                         {v1 + "memory.limit_in_bytes", "9223372036854771712\n"}}, std::nullopt},
      {"v1: used past its limit leaves nothing",
       {{"proc/self/cgroup", v1_cgroup},
        {"proc/self/mountinfo", hybrid_mounts},
        {v1 + "memory.limit_in_bytes", "1000\n"},
        {v1 + "memory.usage_in_bytes", "5000\n"}},
       0},
      {"v1 and v2 both limit: the lesser",
       {{"proc/self/cgroup", "4:memory:/a\n0::/b\n"},
        {"proc/self/mountinfo", hybrid_mounts},
        {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", "9000\n"},
        {"sys/fs/cgroup/unified/b/memory.max", "7000\n"}},
       7000},
      {"the memory hierarchy not mounted",
       {{"proc/self/cgroup", v1_cgroup}, {"proc/self/mountinfo", "37 36 0:33 / /cpu rw - cgroup cgroup rw,cpu\n"},
        {"cpu/farm/job7/memory.limit_in_bytes", "1000\n"}},
       std::nullopt},
      {"no cgroup files at all", {}, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The written folder takes the place of "/", so mount points from mountinfo are looked up
    // below it. In the row with an escaped mount point, \040 stands for a space, and the process's
    // path lies at the top of that mount.
    EXPECT_EQ(cgroup_memory_available(write_tree(r.files)), r.available);
  }
}

// This machine's own files: read without fault, and a figure, when there is
// one, is one of memory.
TEST(ProcessMemory, ThisMachinesCgroupsGiveASaneFigure) {
  std::optional<int64_t> available;
  // Whether a figure comes back depends on the machine, so only its range is checked, and only
  // when there is one.
  EXPECT_NO_THROW(available = cgroup_memory_available("/"));
  if (available) {
    EXPECT_GE(*available, 0);
    // The number v1 uses for unlimited is close to 2^63. The bound of 2^62 shows that it has not
    // been passed on as an amount of memory.
    EXPECT_LT(*available, int64_t(1) << 62);
  }
}

TEST_F(TextureResize, RejectedAllocationRestoresThePreviousSize) {
  init_textures(*ctx);
  Log_Capture log;
  Gl_Spy<&gl::Api::GetError> error;
  bool reported = false;
  // Only the first GetError reports a failure, as if the driver had run out of memory. Later calls
  // ask the real driver, so restoring the old size is not made to fail as well.
  error.replace = [&](PFNGLGETERRORPROC real) -> GLenum {
    if (!reported) {
      reported = true;
      return GL_OUT_OF_MEMORY;
    }
    return real();
  };
  EXPECT_FALSE(texture_change_size(*ctx, Tex::Velocity, 32, 32, 32));
  const Texture_Swap_Chain& v = ctx->texture(Tex::Velocity);
  EXPECT_EQ(v.size, (Size3{8, 8, 8}));
  // Two handles of 8 x 8 x 8 voxels at 8 bytes each; the byte count has to go back together with
  // the size.
  EXPECT_EQ(v.data_size, 2 * 512 * 8);
  // Asks GL about both handles, since a chain left with one new and one old texture would have two
  // sizes.
  for (Handle h : get_texture_chain_storage(v)) EXPECT_EQ(gl_size(h), (std::array<GLint, 3>{8, 8, 8}));
  std::vector<std::string> lines = log.find(Log_Level::ERROR, "Resizing texture Velocity to 32 x 32 x 32 failed");
  EXPECT_EQ(lines.size(), 1u);

  EXPECT_TRUE(texture_change_size(*ctx, Tex::Velocity, 32, 32, 32)) << "a later attempt goes through";
  // v refers to the table's own entry, so it shows the size of the later attempt without being
  // fetched again.
  EXPECT_EQ(v.size, (Size3{32, 32, 32}));
}

}  // namespace
