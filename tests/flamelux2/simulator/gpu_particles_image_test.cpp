// The whole particle chain on a small image: a sphere emitter's burst
// spawned, moved for 30 steps, lit, sorted and drawn at 320 x 180 over
// black, written as a PNG that outside tools open.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/types_structs.h"
#include "solver_fixture.h"
#include "support/test_support.h"

namespace solver_test {
namespace {

// The PIL scripts at the end of the test repeat 320 and 180 as literals, and the 60 to 260 column
// check assumes this width, so a new size has to be changed there too.
constexpr int W = 320, H = 180;
constexpr int64_t POOL = GPU_PARTICLES_MIN_BLOCK;

// Creates a buffer of the given byte size with every word zero. Allocating with a null pointer
// leaves the contents undefined, hence the clear. The caller owns the handle, and TearDown deletes
// it.
uint32_t buffer(int64_t bytes) {
  uint32_t b = 0;
  gl::api.CreateBuffers(1, &b);
  gl::api.NamedBufferData(b, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
  static constexpr uint32_t ZERO = 0;
  gl::api.ClearNamedBufferData(b, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
  return b;
}

// A pinhole camera at `eye` looking along +y with z up; depth is not kept.
std::array<float, 16> looking_along_y(std::array<float, 3> eye, float focal, float aspect) {
  // Entries not set below stay zero, so clip z is always 0. Clip w is the distance along y from
  // the eye. Example with the test's camera: the emitter centre (0, 0, 0.6) gives clip y 2 * (0.6
  // - 0.8) = -0.4 and w 2.5, so -0.16 after the divide, about 14 rows below the middle of a
  // 180-row image.
  std::array<float, 16> m{};
  // Column-major storage as GL expects: row 3, column 1 lands at index 7.
  auto set = [&m](int row, int col, float v) { m[size_t(col * 4 + row)] = v; };
  set(0, 0, focal / aspect);
  set(0, 3, -focal / aspect * eye[0]);
  set(1, 2, focal);
  set(1, 3, -focal * eye[2]);
  set(3, 1, 1.0f);
  set(3, 3, -eye[1]);
  return m;
}

class Particle_Image : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Particles_Init, P::Particles_Spawn_2, P::Particles_Physics_2, P::Particles_Lighting_2,
           P::Particles_Presort_Radix, P::Particles_Sort_Radix, P::Particles_Render_LQ, P::Copy_Part});
    grid(16);
    Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = 0.1f;
    // 0.8 is 8 voxels of 0.1. The camera position in the test depends on both values.
    s.zero_position_in_units = {0.8f, 0.8f, 0.0f};
    s.timestep = 60.0f;
    s.lighting_quality_multiplier = 1;
    s.render_size = {W, H};
    s.soit_should_eat_vram = true;
    s.ssbo_soit_volume = buffer(64);
    resize_SOIT_textures(*ctx, W, H);
    create_framebuffers(*ctx);
    gl::api.GenVertexArrays(1, &ctx->vao);
    s.particles_data.has_particles = true;
    s.particles_data.part_trail_group = 1;
    s.particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gp.pool_size = POOL;
    gp.compact_actual_block_size = GPU_PARTICLES_MIN_BLOCK;
    gp.sort_slices = 256;
    // Room for two pools of particles. The init dispatch below covers the same 2 * POOL count, so
    // the two must change together.
    gp.ssbo = buffer(2 * POOL * int64_t(sizeof(GPU_particle)));
    gp.ssbo_limited = buffer(POOL * 8);
    gp.ssbo_display = buffer(POOL * 48);
    gp.ssbo_indices = buffer(POOL * 4 + 1024);
    gp.ssbo_indices2 = buffer(1024);
    // The emitter buffer below is sized for this count at 176 bytes each.
    gp.emitter_cnt = 8;
    gp.ssbo_emitter = buffer(8 * 176);
    gp.ssbo_counters_emission = buffer(32);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
    dispatch(*ctx, P::Particles_Init, {uint32_t(2 * POOL), 1, 1}, true);
    // A flat 1.0 in all 64 rows, so a curve lookup gives 1 wherever it samples.
    std::vector<float> curves(256 * 64, 1.0f);
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(ctx->texture(T::Curve_Array_Texture), 0)), 0, 0, 0,
                              256, 64, GL_RED, GL_FLOAT, curves.data());
    // The same light in every texel, with more red than blue like the particle colour, which the
    // warm-pixel check at the end relies on.
    upload(T::Shadow, 0, std::vector<Vec4>(texels(T::Shadow), Vec4{1.0f, 0.9f, 0.8f, 1.0f}));
    upload(T::Mip0, 0, std::vector<Vec4>(texels(T::Mip0), Vec4{0.0f, 0.1f, 0.05f, 0.0f}));
  }
  void TearDown() override {
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    Simulation_Context& s = ctx->sim_ctx;
    // The last four handles are not created in SetUp above, so they may be zero here and are
    // skipped then.
    for (uint32_t* b : {&gp.ssbo, &gp.ssbo_limited, &gp.ssbo_display, &gp.ssbo_indices, &gp.ssbo_indices2,
                        &gp.ssbo_emitter, &gp.ssbo_counters_emission, &s.ssbo_soit_volume, &s.ssbo_forces,
                        &s.ssbo_distance_fields, &s.ssbo_distance_fields_collider, &s.ssbo_distance_fields_particles})
      if (*b != 0) gl::api.DeleteBuffers(1, b);
    gl::api.DeleteVertexArrays(1, &ctx->vao);
    gl::api.DeleteFramebuffers(1, &ctx->framebuffer5);
    gl::api.DeleteFramebuffers(1, &ctx->framebuffer);
    // The deletes above go through ctx and need a live GL context, so the base teardown comes
    // last.
    Solver::TearDown();
  }
};

TEST_F(Particle_Image, SphereBurstAfterThirtyStepsOpensInOutsideViewers) {
  Simulation_Context& s = ctx->sim_ctx;
  Particles_Emitter_Data e{};
  // Three equal positions, and equal rotations below, mean the emitter stands still and adds no
  // motion of its own.
  e.position = e.previous_position = e.penultimate_position = {0.0f, 0.0f, 0.6f};
  e.rotation_q = e.previous_rotation_q = e.penultimate_rotation_q = {0.0f, 0.0f, 0.0f, 1.0f};
  e.part_emitter_burst = true;
  e.part_emission_burst_size = 2000;
  e.part_emission_type = Particle_Emission_Type::Sphere;
  e.part_emission_sphere_radius = 0.25f;
  e.part_initial_velocity_type = Particles_Initial_Velocity_Type::Velocity_Range;
  e.part_min_speed = {-0.3f, -0.3f, 0.0f};
  e.part_max_speed = {0.3f, 0.3f, 0.6f};
  e.part_speed_scale = 1.0f;
  e.part_gravity_intensity = 0.4f;
  e.particles_min_size = 0.02f;
  e.particles_max_size = 0.03f;
  e.particles_min_mass = e.particles_max_mass = 1.0f;
  e.particles_min_physics = e.particles_max_physics = 1.0f;
  // Far beyond the half second simulated, so no particle should expire before the count is checked
  // against the burst size.
  e.particles_min_lifetime = e.particles_max_lifetime = 10.0f;
  e.particles_initial_color = {1.0f, 0.6f, 0.25f, 1.0f};
  e.particles_modulation_color = {1.0f, 1.0f, 1.0f, 1.0f};
  e.particles_alpha = 100.0f;
  e.particles_roundness = 100.0f;
  e.particles_cycle_duration = e.particles_noise_frequency = e.particles_max_speed = 1.0f;
  e.part_display_scale = 1.0f;
  e.flags = 1 | 32;  // rendered, lit
  s.particles_emitters_data = {e};
  for (int step = 0; step < 30; ++step) {
    // Time is set before spawn and physics run, from 0 to 29/60. The double divisor avoids integer
    // division, which would hold it at 0.
    s.simulation_time = step / 60.0;
    do_GPU_particles_spawn(*ctx);
    do_GPU_particles_physics(*ctx);
  }
  do_GPU_particles_lighting(*ctx, Capture_Type::Render_Viewport);

  // The camera 2.5 m in front of the emitter, in the particles' world frame.
  s.cam_r = {1, 0, 0};
  s.cam_u = {0, 0, 1};
  s.cam_f = {0, 1, 0};
  // In voxels: -25 * 0.1 = -2.5. It must describe the same eye as the matrix on the next line, as
  // the three axes above must match its view direction.
  s.cam_pos = {0.0f, -25.0f, 0.0f};  // world (0, -2.5, 0.8)
  s.pvm_mat.m = looking_along_y({0.0f, -2.5f, 0.8f}, 2.0f, float(W) / H);
  s.model_mat.m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  do_render_translucent_particles(Capture_Type::Render_Viewport, *ctx, T::Render, 0, T::Render_Particles, 0, 0.0f,
                                  1.0f, false, false, true, false, false, true, true, true);
  EXPECT_EQ(ctx->gpu_particles_ctx.current_count, 2000);

  const Texture_Swap_Chain& layer = ctx->texture(T::Render_Particles);
  // Stops the test on a size mismatch, since the readback buffer below is sized from W and H.
  ASSERT_EQ(layer.w(), uint32_t(W));
  ASSERT_EQ(layer.h(), uint32_t(H));
  std::vector<Vec4> texels(size_t(W) * H);
  gl::api.GetTextureImage(GLuint(get_texture_chain_handle(layer, 0)), 0, GL_RGBA, GL_FLOAT,
                          GLsizei(texels.size() * sizeof(Vec4)), texels.data());
  // Premultiplied particles over black, rows from the top.
  std::vector<uint8_t> rgba(size_t(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // GL returns the bottom row first, so output row 0 reads texture row 179.
      const Vec4& t = texels[size_t((H - 1 - y) * W + x)];
      uint8_t* o = &rgba[size_t(y * W + x) * 4];
      // Clamping first keeps bright values from wrapping in the byte: 1.5 becomes 255, and 0.5
      // becomes 128.
      for (int c = 0; c < 3; ++c) o[c] = uint8_t(std::lround(std::clamp(t[size_t(c)], 0.0f, 1.0f) * 255));
      // Premultiplied colour over black is already the final colour, so the pixel is written
      // opaque.
      o[3] = 255;
    }
  const std::filesystem::path png = test_support::output_dir() / "particles.png";
  const std::filesystem::path raw = test_support::temp_dir() / "particles.rgba";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before
  // Python opens the file.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
  const test_support::Command_Result encode = test_support::run_command(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('RGBA', (320, 180), "
      "open(sys.argv[1], 'rb').read()).save(sys.argv[2])\" '" +
      raw.string() + "' '" + png.string() + "'");
  // The later checks read this PNG, so a failed encode ends the test here.
  ASSERT_EQ(encode.status, 0);
  EXPECT_EQ(test_support::run_command("pngcheck -v '" + png.string() + "' >/dev/null").status, 0);
  // PIL reads it back and finds the lit particles: warm, many, and only in
  // the middle of the frame where the burst is.
  const test_support::Command_Result lit = test_support::run_command(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
      "px = [(x, y) for y in range(im.height) for x in range(im.width) if max(im.getpixel((x, y))) > 40]; "
      "warm = [p for p in px if im.getpixel(p)[0] >= im.getpixel(p)[2]]; "
      "print(im.size, len(px) > 200, len(warm) == len(px), all(60 < x < 260 for x, y in px))\" '" +
      png.string() + "'");
  EXPECT_EQ(lit.status, 0);
  // With no lit pixels the warm and column checks would pass trivially; the count above 200 rules
  // that out. At top sideways speed a particle drifts 0.15 in half a second, so 0.4 from the
  // centre with the radius, roughly 30 pixels from column 160 and well inside the limits.
  EXPECT_EQ(lit.output, "(320, 180) True True True\n");
}

}  // namespace
}  // namespace solver_test
