// The particle emitters' GPU records and their growing buffer, the
// accumulation buffer sized to the grid, and the shadow injection.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cstring>
#include <string>

#include "flamelux2/simulator/gpu_particles.h"
#include "qui/qprofiler/profiler.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

using test_support::Gl_Spy;

// Extends the solver fixture with the program table and ready-made emitter and counter buffers, so
// that a test can call the update and injection functions directly on ctx. The accumulation and
// particle buffers are left for a test, or the code it calls, to create.
class Gpu_Particles : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
    // As start-up makes them: room for 8 emitters and their counters.
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gp.emitter_cnt = 8;
    gl::api.CreateBuffers(1, &gp.ssbo_emitter);
    // An emitter record takes 176 bytes and a counter 4, so 8 emitters need 8 * 176 = 1408 bytes
    // here and 8 * 4 = 32 below. These sizes must agree with emitter_cnt.
    gl::api.NamedBufferData(gp.ssbo_emitter, 1408, nullptr, GL_STATIC_DRAW);
    gl::api.CreateBuffers(1, &gp.ssbo_counters_emission);
    gl::api.NamedBufferData(gp.ssbo_counters_emission, 32, nullptr, GL_STATIC_DRAW);
    ctx->sim_ctx.particles_data.has_particles = true;
  }
  void TearDown() override {
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    // A handle of 0 means that the test created no such buffer, so it is skipped. This runs before
    // the base TearDown because it still reads ctx.
    for (uint32_t* b : {&gp.ssbo_emitter, &gp.ssbo_counters_emission, &gp.ssbo_accumulation, &gp.ssbo})
      if (*b != 0) gl::api.DeleteBuffers(1, b);
    Solver::TearDown();
  }
  static int64_t size_of_buffer(uint32_t b) {
    GLint64 size = 0;
    gl::api.GetNamedBufferParameteri64v(b, GL_BUFFER_SIZE, &size);
    return size;
  }
  // The zones opened while `f` runs.
  std::vector<std::string> zones(const std::function<void()>& f) {
    std::vector<std::string> out;
    // The previous setting is kept and put back at the end, so one test's capture does not switch
    // debug groups on for the next.
    const bool was_on = quorvane_profiler::flags().has(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups);
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, true);
    {
      Gl_Spy<&gl::Api::PushDebugGroup> push;
      // The replacement records the name in place of the GL call. It builds the string from the
      // given length, so the text need not end in a null but the length must not be negative.
      push.replace = [&](auto, GLenum, GLuint, GLsizei length, const GLchar* text) {
        out.emplace_back(text, size_t(length));
      };
      Gl_Spy<&gl::Api::PopDebugGroup> pop;
      // With the pushes swallowed, a real pop would find no matching group and raise a stack
      // underflow error in GL, so pops are swallowed too.
      pop.replace = [](auto) {};
      f();
    }
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, was_on);
    return out;
  }
};

// Builds an emitter with a distinct value in each field the record test checks. Only the render
// type, blur type and seed vary between callers; the seed serves as a tag to recognise a record
// after readback.
Particles_Emitter_Data emitter(Particle_Render_Type render, Particle_Blur_Type blur, float seed = 0) {
  Particles_Emitter_Data e{};
  e.particles_render_type = render;
  e.particles_blur_type = blur;
  e.particles_roundness = 50;
  e.particles_fading_rate = 20;
  e.particles_color_att = 30;
  e.part_display_scale = 0.5f;
  e.part_curve_fade = 7;
  e.particles_size_curve = 9;
  e.seed = int32_t(seed);
  e.flags = 36;
  return e;
}

TEST_F(Gpu_Particles, EmitterRecords) {
  using R = Particle_Render_Type;
  using B = Particle_Blur_Type;
  struct Row {
    R render;
    B blur;
    int32_t blur_type;
    float fixed;
  };
  // The fixed flag is 1 just for the two Fixed_Size render types. Both camera-aligned rows expect
  // blur type 0 although their blur settings differ, while the velocity-aligned rows expect 2 for
  // Symmetric and 1 for Uniform.
  const Row rows[] = {{R::Velocity_Aligned, B::Symmetric, 2, 0},
                      {R::Camera_Aligned_Fixed_Size, B::Assymmetric, 0, 1},
                      {R::Velocity_Aligned_Fixed_Size, B::Uniform, 1, 1},
                      {R::Camera_Aligned, B::Reverse_Assymmetric, 0, 0}};
  for (const Row& r : rows) {
    const GPU_Particle_Emitter g = gpu_particle_emitter(emitter(r.render, r.blur));
    EXPECT_EQ(g.blur_type, r.blur_type) << int(r.render);
    EXPECT_EQ(g.fixed_size, r.fixed) << int(r.render);
    // The input 50 becomes 1.5 and not 0.5, so roundness is more than a division by 100, unlike
    // the fading rate (20 to 0.2) and the colour attenuation (30 to 0.3).
    EXPECT_FLOAT_EQ(g.roundness, 1.5f);
    EXPECT_FLOAT_EQ(g.fading_rate, 0.2f);
    EXPECT_FLOAT_EQ(g.color_att, 0.3f);
    EXPECT_EQ(g.part_display_scale, 0.5f);  // already a fraction
    EXPECT_EQ(g.curve_fade_id, 7);
    EXPECT_EQ(g.size_curve, 9);
    EXPECT_EQ(g.flags, 36);
  }
}

// Goes through three states in order: 3 emitters that fit the 8 slots, 9 that force growth, and a
// scene without particles. Each step relies on the buffers and records left by the one before.
TEST_F(Gpu_Particles, UploadGrowsTheBufferBeforeWriting) {
  Simulation_Context& s = ctx->sim_ctx;
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  for (int i = 0; i < 3; ++i)
    s.particles_emitters_data.push_back(emitter(Particle_Render_Type::Camera_Aligned, {}, float(i + 1)));
  {
    Gl_Spy<&gl::Api::BufferSubData> sub;
    update_per_emitter_parameters(*ctx);
    EXPECT_EQ(sub.calls, 1);
  }
  std::vector<GPU_Particle_Emitter> back(3);
  // Three records of 176 bytes make 528.
  gl::api.GetNamedBufferSubData(gp.ssbo_emitter, 0, 528, back.data());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(back[size_t(i)].seed, i + 1);
  EXPECT_EQ(gp.emitter_cnt, 8);
  EXPECT_EQ(s.gpu_particles_emitters_data.size(), 3u);

  // Adds seeds 4 to 9 after the first three. The ninth emitter exceeds the capacity of 8, which
  // then doubles to 16, giving 16 * 176 = 2816 bytes of records and 16 * 4 = 64 of counters.
  for (int i = 3; i < 9; ++i)
    s.particles_emitters_data.push_back(emitter(Particle_Render_Type::Camera_Aligned, {}, float(i + 1)));
  sim_test::Log_Capture log;
  update_per_emitter_parameters(*ctx);
  EXPECT_EQ(gp.emitter_cnt, 16);
  EXPECT_EQ(size_of_buffer(gp.ssbo_emitter), 2816);
  EXPECT_EQ(size_of_buffer(gp.ssbo_counters_emission), 64);
  std::vector<GPU_Particle_Emitter> all(16);
  gl::api.GetNamedBufferSubData(gp.ssbo_emitter, 0, 2816, all.data());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(all[size_t(i)].seed, i + 1);
  EXPECT_EQ(all[9].seed, 0);  // cleared beyond the records
  // The indexed binding must name the current emitter buffer after growth, or shaders would read a
  // different one.
  GLint bound = 0;
  gl::api.GetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, BUFFER_BINDING_GPU_PARTICLES_EMITTERS, &bound);
  EXPECT_EQ(GLuint(bound), gp.ssbo_emitter);

  // Without particles in the scene nothing is rebuilt or uploaded.
  s.particles_data.has_particles = false;
  s.particles_emitters_data.clear();
  Gl_Spy<&gl::Api::BindBufferBase> binds;
  update_per_emitter_parameters(*ctx);
  EXPECT_EQ(binds.calls, 0);
  // The nine records from the previous update remain even though the source list is now empty,
  // which shows that the call returned before rebuilding them.
  EXPECT_EQ(s.gpu_particles_emitters_data.size(), 9u);
}

// Covers shrinking, an unchanged grid, a failed allocation and the retry. The order matters, since
// each call compares the grid with the size stored by the last one.
TEST_F(Gpu_Particles, AccumulationFollowsTheGrid) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  Simulation_Context& s = ctx->sim_ctx;
  s.num_voxels = {128, 128, 128};
  EXPECT_TRUE(adjust_accumulation_buffer(gp, *ctx));
  const uint32_t first = gp.ssbo_accumulation;
  EXPECT_NE(first, 0u);
  s.num_voxels = {64, 64, 64};
  sim_test::Log_Capture log;
  EXPECT_TRUE(adjust_accumulation_buffer(gp, *ctx));
  // The count is in values, three per voxel: 64 * 64 * 64 * 3 = 786432. At 4 bytes each, that is
  // the 12 bytes per voxel checked below.
  EXPECT_EQ(log.find(Log_Level::INFO, "ssbo accumulation recreated : 786432").size(), 1u);
  EXPECT_EQ(gp.ssbo_accumulation_size, (std::array<int32_t, 3>{64, 64, 64}));
  EXPECT_EQ(size_of_buffer(gp.ssbo_accumulation), 64 * 64 * 64 * 12);
  // Prefilled with 7 so that the zeros counted afterwards must come from the buffer and not from
  // the vector's own initial value.
  std::vector<uint32_t> cells(64 * 64 * 64 * 3, 7);
  gl::api.GetNamedBufferSubData(gp.ssbo_accumulation, 0, GLsizeiptr(cells.size() * 4), cells.data());
  EXPECT_EQ(std::count(cells.begin(), cells.end(), 0u), ptrdiff_t(cells.size()));
  {
    Gl_Spy<&gl::Api::GenBuffers> gen;
    Gl_Spy<&gl::Api::DeleteBuffers> del;
    Gl_Spy<&gl::Api::BufferData> data;
    EXPECT_TRUE(adjust_accumulation_buffer(gp, *ctx));
    EXPECT_EQ(gen.calls + del.calls + data.calls, 0);
  }
  // A failed allocation leaves no buffer and is tried again.
  s.num_voxels = {32, 32, 32};
  {
    Gl_Spy<&gl::Api::GetError> error;
    // This stub reports an error on each call, so code that loops until GL_NO_ERROR would never
    // finish while it is in place.
    error.replace = [](auto) -> GLenum { return GL_OUT_OF_MEMORY; };
    EXPECT_FALSE(adjust_accumulation_buffer(gp, *ctx));
  }
  EXPECT_EQ(gp.ssbo_accumulation, 0u);
  // The stored size must return to zero along with the handle. Had it stayed at 32 per side, the
  // retry below would see a matching grid and skip the allocation.
  EXPECT_EQ(gp.ssbo_accumulation_size, (std::array<int32_t, 3>{}));
  EXPECT_EQ(log.find(Log_Level::ERROR, "ssbo accumulation of 98304 cells").size(), 1u);
  EXPECT_TRUE(adjust_accumulation_buffer(gp, *ctx));
  EXPECT_NE(gp.ssbo_accumulation, 0u);
}

// The GPU particle record as the shaders declare it.
using Gpu_Particle = GPU_particle;

// Packs two 16-bit floats into one word, the first in the low bits. For example, halves(0.5, 1)
// gives 0x3C003800.
uint32_t halves(float low, float high) {
  return uint32_t(Imath::half(low).bits()) | (uint32_t(Imath::half(high).bits()) << 16);
}

// Makes a particle with a positive lifetime, its alpha in the high half of one word and its
// occlusion in the low half of another.
Gpu_Particle live(std::array<float, 3> at, float alpha, float occlusion) {
  Gpu_Particle p;
  p.position = at;
  p.lifetime = 2;
  p.display_color_zw = halves(0, alpha);
  p.occlusion_displaysize = halves(occlusion, 1);
  return p;
}

TEST_F(Gpu_Particles, ShadowInjectionOnlyForLitOccluders) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  Simulation_Context& s = ctx->sim_ctx;
  s.particles_emitters_data = {emitter(Particle_Render_Type::Camera_Aligned, {})};
  s.particles_emitters_data[0].part_type = Particle_Type::Emissive;
  s.particles_emitters_data[0].part_inject_occlusion = true;
  Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  // An emissive emitter opens no zone even with occlusion injection switched on.
  EXPECT_TRUE(zones([&] { do_inject_shadow_particles(gp, *ctx); }).empty());
  s.particles_emitters_data[0].part_type = Particle_Type::Lit;
  s.particles_data.has_particles = false;
  // A lit occluder passes the emitter check, so the zone opens, but without particles in the scene
  // nothing is dispatched and no accumulation buffer is made.
  EXPECT_EQ(zones([&] { do_inject_shadow_particles(gp, *ctx); }),
            (std::vector<std::string>{"Particles: Inject shadows"}));
  EXPECT_EQ(dispatches.calls, 0);
  EXPECT_EQ(gp.ssbo_accumulation, 0u);
}

// Runs the real shadow programs on four particles and reads the voxels back. Two should leave a
// shadow; the one outside the domain and the dead one should not.
TEST_F(Gpu_Particles, ShadowsLandInTheirVoxels) {
  build({P::Particles_Shadow_Injection_Init, P::Particles_Shadow_Injection_Update});
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  Simulation_Context& s = ctx->sim_ctx;
  s.num_voxels = {16, 16, 16};
  s.voxel_size = 0.5f;
  s.zero_position_in_units = {4, 4, 4};  // the domain spans -4 .. 4
  s.particles_emitters_data = {emitter(Particle_Render_Type::Camera_Aligned, {})};
  s.particles_emitters_data[0].part_type = Particle_Type::Lit;
  s.particles_emitters_data[0].part_inject_occlusion = true;
  // Alpha times occlusion is 0.5 * 0.5 = 0.25 for the first particle, and 0.25 * 65536 = 16384.
  // The second has alpha -1 and occlusion 0.25 and expects the same amount, so a negative alpha
  // still casts a shadow.
  std::vector<Gpu_Particle> pool = {live({-2.4f, -1.65f, -1.45f}, 0.5f, 0.5f), live({4, 4, 4}, -1, 0.25f),
                                    live({9, 9, 9}, 1, 1), live({0, 0, 0}, 1, 1)};
  pool[3].lifetime = -1;  // dead
  gp.pool_size = int64_t(pool.size());
  gl::api.CreateBuffers(1, &gp.ssbo);
  gl::api.NamedBufferData(gp.ssbo, GLsizeiptr(pool.size() * sizeof(Gpu_Particle)), pool.data(), GL_STATIC_DRAW);
  // A stale shadow from an earlier frame must go.
  adjust_accumulation_buffer(gp, *ctx);
  const size_t n = 16 * 16 * 16;
  const std::vector<uint32_t> stale(n, 99);
  // The buffer holds three consecutive blocks of n values, and shadows use the third, hence the
  // offset of 2 * n values.
  gl::api.NamedBufferSubData(gp.ssbo_accumulation, GLintptr(2 * n * 4), GLsizeiptr(n * 4), stale.data());

  Gl_Spy<&gl::Api::MemoryBarrier> barriers;
  std::vector<GLbitfield> bits;
  barriers.on_call = [&](GLbitfield b) { bits.push_back(b); };
  do_inject_shadow_particles(gp, *ctx);
  EXPECT_EQ(std::count(bits.begin(), bits.end(), GLbitfield(0xa208)), 2);

  std::vector<uint32_t> cells(3 * n);
  // Makes the shader writes visible to the buffer readback that follows.
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  gl::api.GetNamedBufferSubData(gp.ssbo_accumulation, 0, GLsizeiptr(cells.size() * 4), cells.data());
  const auto cell = [&](int x, int y, int z) { return cells[2 * n + size_t(x + y * 16 + z * 256)]; };
  // (-2.4, -1.65, -1.45) is at 0.2, 0.29, 0.32 of the domain: voxel (3, 4, 5) of 0..15.
  EXPECT_EQ(cell(3, 4, 5), 16384u);
  EXPECT_EQ(cell(15, 15, 15), 16384u);  // the upper face lands in the last voxel
  // Counting nonzero voxels catches what the two exact checks cannot: leftover 99s, the particle
  // at 9, 9, 9 and the dead one.
  size_t set = 0;
  for (size_t i = 0; i < n; ++i) set += cells[2 * n + i] != 0;
  EXPECT_EQ(set, 2u);
  EXPECT_EQ(std::count(cells.begin(), cells.begin() + 2 * n, 0u), ptrdiff_t(2 * n));
}

}  // namespace
}  // namespace solver_test
