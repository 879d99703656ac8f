/*
 * Checks the layer between the simulator and GL: running compute programs, setting uniforms and
 * binding textures. Small programs written here are installed in place of the table's, then run
 * through the library calls. Results are read back from a buffer or from GL state, while spies on
 * the GL entry points count the calls made. The context remembers the current program and the
 * bound units, so many tests are about the calls it leaves out, and the order of their steps
 * matters.
 */
#include <gtest/gtest.h>

#include <functional>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "sim_test_support.h"
#include "support/gl_compute/gl_spy.h"
#include "support/log_recorder.h"

namespace {

using namespace flamelux_simulator;
using sim_test::install_compute;
using sim_test::Log_Capture;
using test_support::Gl_Spy;
using P = Program_Type;
using Tex = Texture_Name;

// Stores the number of work groups it ran with.
constexpr const char* PROBE = R"(#version 450
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
layout(std430, binding = 0) buffer Out { uvec4 groups; };
void main() {
  if (gl_GlobalInvocationID == uvec3(0)) groups = uvec4(gl_NumWorkGroups, 1);
}
)";

// Declares one uniform of every kind the setters handle, all kept active.
constexpr const char* ALL_KINDS = R"(#version 450
layout(local_size_x = 1) in;
uniform mat4 m;
uniform vec4 weights[3];
uniform float f;
uniform vec2 v2;
uniform vec3 v3;
uniform vec4 v4;
uniform int i1;
uniform ivec2 i2;
uniform ivec3 i3;
uniform ivec4 i4;
uniform ivec3 size;
uniform uint u;
uniform bool b;
layout(std430, binding = 0) buffer Out { vec4 sink; };
void main() {
  sink = m[0] + weights[0] + weights[1] + weights[2] + vec4(f, v2, 0) + vec4(v3, 0) + v4 +
         vec4(i1, i2, 0) + vec4(i3, 0) + vec4(i4) + vec4(size, u) + vec4(b ? 1 : 0);
}
)";

// Both uniforms feed the stored value, because the linker may drop an unused one and its setter
// would then have nothing to reach.
constexpr const char* SMALL = R"(#version 450
layout(local_size_x = 4) in;
uniform float a;
uniform float b;
layout(std430, binding = 0) buffer Out { float sink; };
void main() { sink = a + b; }
)";

// Keeps a storage buffer at binding 0, where the programs above write their results, and reads it
// back for the tests.
class Dispatch : public sim_test::Simulator_Test {
 protected:
  void SetUp() override {
    Simulator_Test::SetUp();
    // A fatal failure in the base class returns just from its own function, so it has to be looked
    // for here before GL is used.
    if (HasFatalFailure()) return;
    gl::api.CreateBuffers(1, &out);
    // 64 bytes hold the largest of the outputs, one 16-byte vector, with room to spare.
    gl::api.NamedBufferData(out, 64, nullptr, GL_DYNAMIC_READ);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, out);
  }
  void TearDown() override {
    // Still 0 when SetUp stopped early. The buffer goes before the base class tears down what it
    // set up.
    if (out != 0) gl::api.DeleteBuffers(1, &out);
    Simulator_Test::TearDown();
  }
  std::array<uint32_t, 4> read_out() {
    // The dispatches' own barrier, when asked for, covers texture fetches and image access;
    // reading a buffer back after shader writes needs this one.
    gl::api.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::array<uint32_t, 4> v{};
    gl::api.GetNamedBufferSubData(out, 0, 16, v.data());
    return v;
  }
  GLuint out = 0;
};

// The size counts cells and the program's local size is 8, so each axis is divided by 8 and
// rounded up: 100 gives 13, 60 gives 8 and 30 gives 4. An axis of 0 still gets one group.
TEST_F(Dispatch, GroupsCoverTheSizeWithAtLeastOnePerAxis) {
  install_compute(*ctx, P::Init, PROBE);
  struct Case {
    std::array<uint32_t, 3> size;
    std::array<uint32_t, 4> groups;
  };
  // The fourth number is the constant 1 that the shader writes beside the three counts, so it
  // tells a run that wrote nothing useful from a real one.
  const Case cases[] = {
      {{100, 60, 30}, {13, 8, 4, 1}},
      {{8, 8, 0}, {1, 1, 1, 1}},
      {{0, 9, 16}, {1, 2, 2, 1}},
  };
  for (const Case& c : cases) {
    dispatch(*ctx, P::Init, c.size, false);
    EXPECT_EQ(read_out(), c.groups) << c.size[0] << " " << c.size[1] << " " << c.size[2];
  }
}

// Without the flag the caller is left to order its own passes; with it, one barrier follows that
// names exactly the texture fetch and image access bits.
TEST_F(Dispatch, BarrierOnlyWhenAsked) {
  install_compute(*ctx, P::Init, PROBE);
  Gl_Spy<&gl::Api::MemoryBarrier> barrier;
  std::vector<GLbitfield> bits;
  // Collects the bits of each call, so that the number of barriers is checked along with their
  // content.
  barrier.on_call = [&](GLbitfield b) { bits.push_back(b); };
  dispatch(*ctx, P::Init, {8, 8, 8}, false);
  EXPECT_TRUE(bits.empty());
  dispatch(*ctx, P::Init, {8, 8, 8}, true);
  EXPECT_EQ(bits, (std::vector<GLbitfield>{GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT}));
}

// Setters and dispatch share the context's record of the current program. The two setters and the
// dispatch on Copy bind once; going to Swap and back to Copy binds twice more, which makes 3.
TEST_F(Dispatch, ProgramSwitchesOnlyOnChange) {
  install_compute(*ctx, P::Copy, SMALL);
  install_compute(*ctx, P::Swap, SMALL);
  // Placed after the programs are installed, so that nothing done while installing them is
  // counted.
  Gl_Spy<&gl::Api::UseProgram> use;
  set_uniform_f32(*ctx, P::Copy, "a", 1.0f);
  set_uniform_f32(*ctx, P::Copy, "b", 2.0f);
  dispatch(*ctx, P::Copy, {4, 1, 1}, false);
  EXPECT_EQ(use.calls, 1);
  set_uniform_f32(*ctx, P::Swap, "a", 1.0f);
  set_uniform_f32(*ctx, P::Copy, "a", 1.0f);
  EXPECT_EQ(use.calls, 3);
  EXPECT_EQ(ctx->current_bound_program, std::get<Program_Compute>(ctx->programs[size_t(P::Copy)]).handle);
}

// A setter makes its program current before it looks the name up, so even a failed lookup leaves
// that program bound.
TEST_F(Dispatch, UnknownUniformChangesNothingButTheCurrentProgram) {
  install_compute(*ctx, P::Copy, SMALL);
  Gl_Spy<&gl::Api::Uniform1f> uniform;
  set_uniform_f32(*ctx, P::Copy, "not_declared", 1.0f);
  set_uniform_f32(*ctx, P::Copy, "A", 1.0f);  // names are case-sensitive
  EXPECT_EQ(uniform.calls, 0);
  GLint current = 0;
  gl::api.GetIntegerv(GL_CURRENT_PROGRAM, &current);
  // Asks GL itself and not the context's record, which could be wrong on its own.
  EXPECT_EQ(Handle(current), std::get<Program_Compute>(ctx->programs[size_t(P::Copy)]).handle);
}

// Each row sets one uniform through the library and reads it straight from GL. Values are compared
// as floats whatever their kind, so one table serves all the setters.
TEST_F(Dispatch, SettersReachTheirUniforms) {
  install_compute(*ctx, P::Blend, ALL_KINDS);
  const GLuint prog = GLuint(std::get<Program_Compute>(ctx->programs[size_t(P::Blend)]).handle);
  // The buffer starts at -99, a value no row expects, so a read that fails and writes nothing
  // shows as a mismatch. The size passed is in bytes.
  auto floats = [&](const char* name, int n) {
    std::vector<float> v(size_t(n), -99.0f);
    gl::api.GetnUniformfv(prog, gl::api.GetUniformLocation(prog, name), GLsizei(n * 4), v.data());
    return v;
  };
  auto ints = [&](const char* name, int n) {
    std::vector<float> v(size_t(n), -99.0f);
    std::vector<GLint> i(size_t(n), -99);
    gl::api.GetnUniformiv(prog, gl::api.GetUniformLocation(prog, name), GLsizei(n * 4), i.data());
    for (int k = 0; k < n; ++k) v[size_t(k)] = float(i[size_t(k)]);
    return v;
  };
  // Needs its own reader: 4000000000 is above the largest signed 32-bit integer. It is also a
  // multiple of 256, the spacing of floats at that size, so turning it into a float loses nothing.
  auto uints = [&](const char* name) {
    GLuint v = 0;
    gl::api.GetnUniformuiv(prog, gl::api.GetUniformLocation(prog, name), 4, &v);
    return std::vector<float>{float(v)};
  };
  std::array<float, 16> mat{};
  // Sixteen different values, so a transposed or shifted matrix cannot pass.
  for (int k = 0; k < 16; ++k) mat[size_t(k)] = float(k) + 0.5f;
  const std::array<float, 4> weights[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  struct Case {
    const char* what;
    std::function<void()> set;
    std::function<std::vector<float>()> read;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"mat4", [&] { set_uniform_mat4(*ctx, P::Blend, "m", mat); }, [&] { return floats("m", 16); },
       std::vector<float>(mat.begin(), mat.end())},
      {"weights", [&] { set_uniform_weights(*ctx, P::Blend, weights); },
       [&] {
         std::vector<float> all;
         // A read returns one array element, so each is asked for by its own name.
         for (const char* n : {"weights[0]", "weights[1]", "weights[2]"}) {
           std::vector<float> w = floats(n, 4);
           all.insert(all.end(), w.begin(), w.end());
         }
         return all;
       },
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"f32", [&] { set_uniform_f32(*ctx, P::Blend, "f", 0.25f); }, [&] { return floats("f", 1); }, {0.25f}},
      {"vec2", [&] { set_uniform_vec2(*ctx, P::Blend, "v2", {1.5f, -2}); }, [&] { return floats("v2", 2); }, {1.5f, -2}},
      {"vec3", [&] { set_uniform_vec3(*ctx, P::Blend, "v3", {1, 2, 3}); }, [&] { return floats("v3", 3); }, {1, 2, 3}},
      {"vec4", [&] { set_uniform_vec4(*ctx, P::Blend, "v4", {4, 3, 2, 1}); }, [&] { return floats("v4", 4); },
       {4, 3, 2, 1}},
      {"i32", [&] { set_uniform_i32(*ctx, P::Blend, "i1", -7); }, [&] { return ints("i1", 1); }, {-7}},
      {"ivec2", [&] { set_uniform_ivec2(*ctx, P::Blend, "i2", {5, -6}); }, [&] { return ints("i2", 2); }, {5, -6}},
      {"ivec3", [&] { set_uniform_ivec3(*ctx, P::Blend, "i3", {7, 8, 9}); }, [&] { return ints("i3", 3); },
       {7, 8, 9}},
      {"ivec4", [&] { set_uniform_ivec4(*ctx, P::Blend, "i4", {1, -2, 3, -4}); }, [&] { return ints("i4", 4); },
       {1, -2, 3, -4}},
      {"size", [&] { set_uniform_ivec3_size(*ctx, P::Blend, {64, 32, 16}); }, [&] { return ints("size", 3); },
       {64, 32, 16}},
      {"u32", [&] { set_uniform_u32(*ctx, P::Blend, "u", 4000000000u); }, [&] { return uints("u"); },
       {float(4000000000u)}},
      {"bool", [&] { set_uniform_bool(*ctx, P::Blend, "b", true); }, [&] { return ints("b", 1); }, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one program and the values stay in it, but no two rows write the same
    // uniform.
    c.set();
    EXPECT_EQ(c.read(), c.expected);
  }
  // Done after the row that set it to true: a uniform starts at 0, so a setter that ignored false
  // would go unnoticed on a fresh one.
  set_uniform_bool(*ctx, P::Blend, "b", false);
  EXPECT_EQ(ints("b", 1), (std::vector<float>{0}));
}

// A program that could not be built must not stop the frame. Its dispatches make no GL call at
// all, not even the barrier asked for, and the error is logged once per program and not once per
// frame.
TEST_F(Dispatch, UnbuiltComputeProgramIsSkippedAndReportedOnce) {
  ctx->programs[size_t(P::Divergence)] = Program_Compute{};  // its build failed: handle 0
  ctx->programs[size_t(P::Pressure)] = Program_Compute{};
  Log_Capture log;
  Gl_Spy<&gl::Api::UseProgram> use;
  Gl_Spy<&gl::Api::DispatchCompute> run;
  Gl_Spy<&gl::Api::MemoryBarrier> barrier;
  // Three attempts against one expected message; the second program then shows that the first
  // report does not silence others.
  for (int k = 0; k < 3; ++k) dispatch(*ctx, P::Divergence, {8, 8, 8}, true);
  dispatch(*ctx, P::Pressure, {8, 8, 8}, true);
  // Call counts cannot be negative, so a sum of 0 means that none of the three was called.
  EXPECT_EQ(use.calls + run.calls + barrier.calls, 0);
  EXPECT_EQ(log.find(Log_Level::ERROR, "Program Divergence was not built").size(), 1u);
  EXPECT_EQ(log.find(Log_Level::ERROR, "Program Pressure was not built").size(), 1u);
}

// Tells a failed build from a wrong table entry: a compute entry with handle 0 is skipped, whereas
// an entry of another kind ends the process. It uses a bare context without the fixture.
TEST(DispatchDeathTest, RasterOrEmptyEntryIsABrokenInvariant) {
  auto ctx = std::make_unique<Context>();
  ctx->programs[size_t(P::Particles_Render_HQ)] = Program_Raster{};
  // The pattern is a regular expression matched against what the dying process prints. It expects
  // the line and column of the call in this file, so the check must report its caller's position
  // and not its own.
  EXPECT_DEATH(dispatch(*ctx, P::Particles_Render_HQ, {1, 1, 1}, false),
               "shader_test\\.cpp\\([0-9]+:[0-9]+\\): Invalid variant check: program Particles_Render_HQ is a raster "
               "program, not a compute program");
  // This entry is left as the context creates it, which is empty.
  EXPECT_DEATH(dispatch(*ctx, P::Invalid, {1, 1, 1}, false),
               "Invalid variant check: program Invalid is empty, not a compute program");
}

// ---------------------------------------------------------------- binding

using Binding = sim_test::Simulator_Test;

// The place in the list is the texture unit, and the number beside the name picks a texture of the
// chain: 0 the current one, 1 the next. A chain with one texture wraps round to itself.
TEST_F(Binding, SampledUnitsFollowTheSlotOffset) {
  ctx->texture(Tex::Velocity) = make_texture_chain(Swap_Chain_Size::Double, Tex::Velocity,
                                                   Internal_Texture_Format::RGBA16F, 2, 2, 2, true,
                                                   Texture_Addressing_Mode::Clamp);
  ctx->texture(Tex::Shadow) = make_texture_chain(Swap_Chain_Size::Single, Tex::Shadow,
                                                 Internal_Texture_Format::RGBA16F, 2, 2, 2, true,
                                                 Texture_Addressing_Mode::Clamp);
  const Texture_Binding sampled[] = {{Tex::Velocity, 0}, {Tex::Velocity, 1}, {Tex::Shadow, 1}};
  bind_textures(*ctx, sampled, {});
  auto bound_3d = [](GLenum unit) {
    gl::api.ActiveTexture(unit);
    GLint t = 0;
    gl::api.GetIntegerv(GL_TEXTURE_BINDING_3D, &t);
    return Handle(t);
  };
  // Has to be read before bound_3d runs, since that helper selects units itself.
  GLint active = 0;
  gl::api.GetIntegerv(GL_ACTIVE_TEXTURE, &active);
  EXPECT_EQ(active, GL_TEXTURE2) << "the last unit stays selected";
  const Texture_Swap_Chain& v = ctx->texture(Tex::Velocity);
  EXPECT_EQ(bound_3d(GL_TEXTURE0), v.current_handle);
  EXPECT_EQ(bound_3d(GL_TEXTURE1), get_texture_chain_storage(v)[1]);
  EXPECT_EQ(bound_3d(GL_TEXTURE2), ctx->texture(Tex::Shadow).current_handle) << "a single texture is its own next";
}

// Slot 1 of the double chain and slot 0 of the single one go to units 0 and 1, each with the
// format its chain was made with. The second half checks that repeated bindings are left out.
TEST_F(Binding, ImagesAreLayeredWriteOnlyInTheChainFormat) {
  ctx->texture(Tex::Pressure) = make_texture_chain(Swap_Chain_Size::Double, Tex::Pressure,
                                                   Internal_Texture_Format::R32F, 2, 2, 2, true,
                                                   Texture_Addressing_Mode::Border);
  ctx->texture(Tex::Render) = make_texture_chain(Swap_Chain_Size::Single, Tex::Render,
                                                 Internal_Texture_Format::RGBA8, 4, 4, 0, false,
                                                 Texture_Addressing_Mode::Clamp);
  // The spy counts calls and passes them on, which is why the state read below is real.
  Gl_Spy<&gl::Api::BindImageTexture> image;
  const Texture_Binding images[] = {{Tex::Pressure, 1}, {Tex::Render, 0}};
  bind_textures(*ctx, {}, images);
  auto state = [](GLenum what, GLuint unit) {
    GLint v = -1;
    gl::api.GetIntegeri_v(what, unit, &v);
    return v;
  };
  struct Expect {
    GLuint unit;
    Handle name;
    GLint format;
    GLint layered;  // GL reports a 2D texture as not layered whatever the flag
  };
  const Expect expected[] = {{0, get_texture_chain_storage(ctx->texture(Tex::Pressure))[1], GL_R32F, GL_TRUE},
                             {1, ctx->texture(Tex::Render).current_handle, GL_RGBA8, GL_FALSE}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.unit);
    EXPECT_EQ(Handle(state(GL_IMAGE_BINDING_NAME, e.unit)), e.name);
    EXPECT_EQ(state(GL_IMAGE_BINDING_ACCESS, e.unit), GL_WRITE_ONLY);
    EXPECT_EQ(state(GL_IMAGE_BINDING_FORMAT, e.unit), e.format);
    EXPECT_EQ(state(GL_IMAGE_BINDING_LAYERED, e.unit), e.layered);
    EXPECT_EQ(state(GL_IMAGE_BINDING_LEVEL, e.unit), 0);
  }
  // The units are recorded: the same binding again costs nothing until the
  // records are forgotten.
  bind_textures(*ctx, {}, images);
  // Still the two calls of the first binding: the repeat found both units recorded.
  EXPECT_EQ(image.calls, 2);
  clear_binding_caches(*ctx);
  bind_textures(*ctx, {}, images);
  // With the records cleared both units are bound again, 2 + 2. Code that changes image units
  // behind the context's back needs such a clearing.
  EXPECT_EQ(image.calls, 4);
}

// A unit a program loads from is bound read-only. The unit's record tells a
// load binding from a store binding of the same texture: a program storing
// into a unit last bound for loads must get it bound again.
TEST_F(Binding, LoadedImagesAreReadOnlyAndSwitchingAccessBindsAgain) {
  ctx->texture(Tex::Pressure) = make_texture_chain(Swap_Chain_Size::Double, Tex::Pressure,
                                                   Internal_Texture_Format::R32F, 2, 2, 2, true,
                                                   Texture_Addressing_Mode::Border);
  Gl_Spy<&gl::Api::BindImageTexture> image;
  auto state = [](GLenum what) {
    GLint v = -1;
    gl::api.GetIntegeri_v(what, 0, &v);
    return v;
  };
  const Handle next = get_texture_chain_storage(ctx->texture(Tex::Pressure))[1];
  // The third value marks the texture as one the program loads from; left out, it means a store.
  const Texture_Binding load[] = {{Tex::Pressure, 1, true}};
  const Texture_Binding store[] = {{Tex::Pressure, 1}};
  const struct {
    std::span<const Texture_Binding> images;
    GLint access;
    int calls;
  } steps[] = {{load, GL_READ_ONLY, 1}, {load, GL_READ_ONLY, 1}, {store, GL_WRITE_ONLY, 2}, {load, GL_READ_ONLY, 3}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    bind_textures(*ctx, {}, steps[i].images);
    EXPECT_EQ(image.calls, steps[i].calls);
    EXPECT_EQ(Handle(state(GL_IMAGE_BINDING_NAME)), next);
    EXPECT_EQ(state(GL_IMAGE_BINDING_ACCESS), steps[i].access);
    EXPECT_EQ(state(GL_IMAGE_BINDING_FORMAT), GL_R32F);
  }
}

// An entry left empty (`{}`) keeps its unit's place and leaves the unit
// empty, quietly: it is not a chain that was never made.
TEST_F(Binding, AnEmptyEntryLeavesItsUnitEmptyWithoutAReport) {
  ctx->texture(Tex::Pressure) = make_texture_chain(Swap_Chain_Size::Double, Tex::Pressure,
                                                   Internal_Texture_Format::R32F, 2, 2, 2, true,
                                                   Texture_Addressing_Mode::Border);
  // Fills units 0 and 1 for sampling and for images first, so that an empty unit 1 later on can
  // only come from the empty entry.
  const Texture_Binding first[] = {{Tex::Pressure, 0}, {Tex::Pressure, 1}};
  bind_textures(*ctx, first, first);
  // Starts after the first binding, so it records just what the list with the hole causes.
  test_support::Log_Recorder log;
  const Texture_Binding holes[] = {{Tex::Pressure, 0}, {}};
  bind_textures(*ctx, holes, holes);
  EXPECT_TRUE(log.at_level(Log_Level::FATAL).empty());
  EXPECT_TRUE(log.errors().empty());
  // GL never uses -1 as a texture name, so a 0 below is a real answer and not a query that wrote
  // nothing.
  GLint image = -1, sampled = -1;
  gl::api.GetIntegeri_v(GL_IMAGE_BINDING_NAME, 1, &image);
  gl::api.ActiveTexture(GL_TEXTURE1);
  gl::api.GetIntegerv(GL_TEXTURE_BINDING_3D, &sampled);
  EXPECT_EQ(image, 0);
  EXPECT_EQ(sampled, 0);
  // The entry before the hole keeps its own unit and texture.
  GLint unit0 = -1;
  gl::api.GetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &unit0);
  EXPECT_EQ(Handle(unit0), ctx->texture(Tex::Pressure).current_handle);
}

}  // namespace
