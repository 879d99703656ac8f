/*
 * Checks how a simulator context's GL objects are created and torn down, using real GL calls with
 * spies placed on some of them. Each test starts from the fixture's ctx, runs the creation
 * functions on it, then reads state back from GL instead of relying on the context's fields alone.
 * The shutdown test builds on the same creation functions, and its spies and hooks share one
 * journal so that the relative order of different kinds of release can be compared as a single
 * list.
 */
#include <gtest/gtest.h>

#include <set>

#include "flamelux2/simulator/context.h"
#include "sim_test_support.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace flamelux_simulator;
using test_support::Gl_Spy;

using SimulatorContext = sim_test::Simulator_Test;

TEST_F(SimulatorContext, OneSamplerPerMode) {
  // One wrap value stands for all three axes and one filter value for both minification and
  // magnification, so each row covers five parameters.
  struct Expect {
    Sampler_Mode mode;
    GLint wrap, filter;
  };
  const Expect expected[] = {
      {Sampler_Mode::Wrap_Nearest, GL_REPEAT, GL_NEAREST},
      {Sampler_Mode::Wrap_Linear, GL_REPEAT, GL_LINEAR},
      {Sampler_Mode::Mirrored_Nearest, GL_MIRRORED_REPEAT, GL_NEAREST},
      {Sampler_Mode::Mirrored_Linear, GL_MIRRORED_REPEAT, GL_LINEAR},
      {Sampler_Mode::Clamp_Nearest, GL_CLAMP_TO_EDGE, GL_NEAREST},
      {Sampler_Mode::Clamp_Linear, GL_CLAMP_TO_EDGE, GL_LINEAR},
      {Sampler_Mode::Border_Nearest, GL_CLAMP_TO_BORDER, GL_NEAREST},
      {Sampler_Mode::Border_Linear, GL_CLAMP_TO_BORDER, GL_LINEAR},
  };
  Gl_Spy<&gl::Api::SamplerParameteri> params;
  std::vector<GLenum> order;
  // The spy records only parameter names, in call order; the values are checked later by querying
  // each sampler.
  params.on_call = [&](GLuint, GLenum p, GLint) { order.push_back(p); };
  create_samplers(*ctx);
  // Eight modes with five parameters each give 40 calls, so None gets none. This must be an ASSERT
  // because the next check reads the first five elements.
  ASSERT_EQ(order.size(), 40u);
  const std::vector<GLenum> five = {GL_TEXTURE_WRAP_R, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_MIN_FILTER,
                                    GL_TEXTURE_MAG_FILTER};
  EXPECT_EQ(std::vector<GLenum>(order.begin(), order.begin() + 5), five);

  EXPECT_EQ(ctx->sampler_handles[size_t(Sampler_Mode::None)], 0u);
  // Two modes sharing one sampler would collapse here and leave fewer than eight entries.
  std::set<Handle> distinct;
  for (const Expect& e : expected) {
    const GLuint s = GLuint(ctx->sampler_handles[size_t(e.mode)]);
    SCOPED_TRACE(int(e.mode));
    ASSERT_TRUE(gl::api.IsSampler(s));
    distinct.insert(s);
    for (GLenum p : {GL_TEXTURE_WRAP_R, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T}) {
      GLint v = 0;
      gl::api.GetSamplerParameteriv(s, p, &v);
      EXPECT_EQ(v, e.wrap);
    }
    for (GLenum p : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER}) {
      GLint v = 0;
      gl::api.GetSamplerParameteriv(s, p, &v);
      EXPECT_EQ(v, e.filter);
    }
  }
  EXPECT_EQ(distinct.size(), 8u);
}

TEST_F(SimulatorContext, TwoFramebuffersWithTheirOwnDepthBuffers) {
  create_framebuffers(*ctx);
  // Asks GL which renderbuffer is attached, so the result does not depend on what the context has
  // stored.
  auto depth_of = [](GLuint fb) {
    GLint name = 0;
    gl::api.GetNamedFramebufferAttachmentParameteriv(fb, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                                     &name);
    return GLuint(name);
  };
  // GL_DRAW_BUFFERi is state of the bound draw framebuffer, so fb has to be bound for the query.
  // Binding 0 afterwards keeps one query from affecting the next.
  auto draw_buffers = [](GLuint fb) {
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, fb);
    std::vector<GLint> v(5, 0);
    for (int i = 0; i < 5; ++i) gl::api.GetIntegerv(GL_DRAW_BUFFER0 + i, &v[size_t(i)]);
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return v;
  };
  ASSERT_TRUE(gl::api.IsFramebuffer(ctx->framebuffer));
  ASSERT_TRUE(gl::api.IsFramebuffer(ctx->framebuffer5));
  EXPECT_EQ(depth_of(ctx->framebuffer5), ctx->depthbuffer);
  const GLuint first = depth_of(ctx->framebuffer);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, ctx->depthbuffer) << "the first framebuffer keeps its own renderbuffer";
  for (GLuint rb : {first, ctx->depthbuffer}) {
    GLint w = 0, h = 0;
    gl::api.GetNamedRenderbufferParameteriv(rb, GL_RENDERBUFFER_WIDTH, &w);
    gl::api.GetNamedRenderbufferParameteriv(rb, GL_RENDERBUFFER_HEIGHT, &h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
  }
  EXPECT_EQ(draw_buffers(ctx->framebuffer), (std::vector<GLint>{GL_COLOR_ATTACHMENT0, GL_NONE, GL_NONE, GL_NONE, GL_NONE}));
  EXPECT_EQ(draw_buffers(ctx->framebuffer5),
            (std::vector<GLint>{GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                GL_COLOR_ATTACHMENT3, GL_COLOR_ATTACHMENT4}));
  // ctx->depthbuffer names the other renderbuffer, so this one is deleted through the name read
  // from the attachment.
  gl::api.DeleteRenderbuffers(1, &first);
}

// The hooks and spies below write into one journal to show the order.
std::vector<std::string>* g_journal = nullptr;

TEST_F(SimulatorContext, ShutdownReleasesEverythingInOrder) {
  create_samplers(*ctx);
  init_textures(*ctx);
  create_framebuffers(*ctx);
  sim_test::install_compute(*ctx, Program_Type::Init, "#version 450\nlayout(local_size_x = 1) in;\nvoid main() {}\n");
  const GLuint program = GLuint(std::get<Program_Compute>(ctx->programs[size_t(Program_Type::Init)]).handle);
  // The arena and the light list are given contents so that the empty and zero-capacity checks
  // after shutdown prove something.
  arena_init(ctx->sim_ctx.model_arena);
  arena_alloc(ctx->sim_ctx.model_arena, 256);
  ctx->shading_ctx.lights_data.resize(3);
  // These made-up addresses are only formatted by the unimport hook, never dereferenced, and they
  // give the journal recognisable entries such as "unimport 0x10".
  ctx->sim_ctx.assets = {reinterpret_cast<Asset*>(uintptr_t(0x10)), reinterpret_cast<Asset*>(uintptr_t(0x20))};

  // Names are copied before shutdown because it resets the context's handles to 0, after which GL
  // could no longer be asked about the old objects.
  std::vector<Handle> textures;
  for (const Texture_Swap_Chain& c : ctx->textures)
    if (c.name != Texture_Name::Invalid)
      for (Handle h : get_texture_chain_storage(c)) textures.push_back(h);
  const auto samplers = ctx->sampler_handles;
  const GLuint framebuffer = ctx->framebuffer, framebuffer5 = ctx->framebuffer5, depth = ctx->depthbuffer;

  std::vector<std::string> journal;
  g_journal = &journal;
  Gl_Spy<&gl::Api::DeleteRenderbuffers> rb;
  rb.on_call = [](GLsizei, const GLuint*) { g_journal->push_back("renderbuffer"); };
  Gl_Spy<&gl::Api::DeleteFramebuffers> fb;
  fb.on_call = [](GLsizei, const GLuint*) { g_journal->push_back("framebuffer"); };
  Gl_Spy<&gl::Api::DeleteTextures> tex;
  tex.on_call = [](GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) EXPECT_NE(names[i], ~GLuint(0)) << "External holds no texture";
    // A run of texture deletes folds into one entry, so the test does not depend on how many there
    // are. A texture deleted after another kind of object would still add a second entry and fail
    // the comparison.
    if (g_journal->empty() || g_journal->back() != "textures") g_journal->push_back("textures");
  };
  Gl_Spy<&gl::Api::DeleteSamplers> smp;
  smp.on_call = [](GLsizei, const GLuint*) {
    if (g_journal->back() != "samplers") g_journal->push_back("samplers");
  };
  Gl_Spy<&gl::Api::DeleteProgram> prog;
  prog.on_call = [](GLuint) { g_journal->push_back("program"); };
  Shutdown_Hooks hooks;
  hooks.unimport_asset = [](Context&, Asset* a) { g_journal->push_back(fmt::format("unimport {}", fmt::ptr(a))); };
  hooks.release_gpu_particles = [](Context&) { g_journal->push_back("particles"); };

  shutdown_simulator(*ctx, hooks);
  // The journal is a local, so the global pointer is cleared once recording ends; the callbacks
  // above must not fire after this.
  g_journal = nullptr;

  // Assets go first in list order, the depth renderbuffer precedes both framebuffers, and the
  // particle hook runs last.
  EXPECT_EQ(journal, (std::vector<std::string>{"unimport 0x10", "unimport 0x20", "renderbuffer", "framebuffer",
                                               "framebuffer", "textures", "samplers", "program", "particles"}));
  // The journal folds sampler deletes together, so the count is checked separately: eight modes
  // plus None, whose handle 0 GL ignores.
  EXPECT_EQ(smp.calls, 9) << "the None entry too";
  for (Handle h : textures) EXPECT_FALSE(gl::api.IsTexture(GLuint(h)));
  for (Handle s : samplers) EXPECT_FALSE(gl::api.IsSampler(GLuint(s)));
  EXPECT_FALSE(gl::api.IsFramebuffer(framebuffer));
  EXPECT_FALSE(gl::api.IsFramebuffer(framebuffer5));
  EXPECT_FALSE(gl::api.IsRenderbuffer(depth));
  EXPECT_FALSE(gl::api.IsProgram(program));
  EXPECT_EQ(program_handle(ctx->programs[size_t(Program_Type::Init)]), 0u);
  for (const Texture_Swap_Chain& c : ctx->textures) EXPECT_EQ(c.current_handle, 0u);
  for (Handle s : ctx->sampler_handles) EXPECT_EQ(s, 0u);
  EXPECT_TRUE(ctx->sim_ctx.model_arena.regions.empty());
  // Clearing a vector keeps its capacity, so a capacity of 0 shows that the memory itself was
  // given back.
  EXPECT_EQ(ctx->sim_ctx.model_arena.regions.capacity(), 0u) << "the storage is freed";
  EXPECT_EQ(ctx->shading_ctx.lights_data.capacity(), 0u);
  EXPECT_TRUE(ctx->shading_ctx.lights_data.empty());
  EXPECT_TRUE(ctx->sim_ctx.assets.empty());
}

}  // namespace
