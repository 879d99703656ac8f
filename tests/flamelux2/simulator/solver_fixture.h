#pragma once
// A simulator context with real textures at a tiny grid and the solver's
// programs built, plus upload/read-back of chain slots and half rounding for
// CPU references.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "sim_test_support.h"

namespace solver_test {

using namespace flamelux_simulator;
using P = Program_Type;
using T = Texture_Name;
using Vec4 = std::array<float, 4>;

inline float to_half(double v) { return float(Imath::half(float(v))); }

// The texels as a half-float texture stores them.
inline std::vector<Vec4> halves(std::vector<Vec4> v) {
  for (Vec4& t : v)
    for (float& c : t) c = to_half(c);
  return v;
}

// Double-precision vectors of the CPU models.
using D3 = std::array<double, 3>;
inline D3 operator+(D3 a, D3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline D3 operator-(D3 a, D3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline D3 operator*(D3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline double dot(D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm(D3 a) { return std::sqrt(dot(a, a)); }
inline D3 cross(D3 a, D3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

class Solver : public sim_test::Simulator_Test {
 protected:
  // Builds only `types` (everything else stays unbuilt and is skipped).
  void build(std::initializer_list<P> types) {
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
    Compile_Options options;
    for (P t : types) options.only.set(size_t(t));
    splashscreen::Context splash;
    build_programs(*ctx, splash, options);
    for (P t : types) ASSERT_NE(program_handle(ctx->programs[size_t(t)]), 0u) << program_type_name(t);
  }

  // Replaces the built row `type` with its own source compiled with
  // `defines` (lines of "#define NAME VALUE") after the version line.
  void rebuild_with(P type, const std::string& defines) {
    const auto& row = std::get<Program_Compute>(program_table()[size_t(type)]);
    Included_Set included;
    std::array<uint32_t, 3> local{};
    std::optional<std::string> text =
        shader_preprocess(row.filename_compute, std::span(row.consts.data(), size_t(row.consts_cnt)), included, local);
    ASSERT_TRUE(text.has_value());
    text->insert(text->find('\n') + 1, defines);
    gl::api.DeleteProgram(GLuint(program_handle(ctx->programs[size_t(type)])));
    sim_test::install_compute(*ctx, type, *text);
  }

  // Every chain at its table size, the volume chains at n³.
  void grid(int n) {
    init_textures(*ctx);
    resize_volume_textures(*ctx, {n, n, n});
    ctx->sim_ctx.num_voxels = {n, n, n};
    this->n = n;
  }

  size_t texels(T name) const {
    const Texture_Swap_Chain& c = ctx->texture(name);
    return size_t(c.w()) * std::max(c.h(), 1u) * std::max(c.d(), 1u);
  }

  void upload(T name, int64_t slot, const std::vector<Vec4>& data) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    ASSERT_EQ(data.size(), texels(name));
    gl::api.TextureSubImage3D(GLuint(get_texture_chain_handle(c, slot)), 0, 0, 0, 0, GLsizei(c.w()), GLsizei(c.h()),
                              GLsizei(std::max(c.d(), 1u)), GL_RGBA, GL_FLOAT, data.data());
  }

  std::vector<Vec4> read(T name, int64_t slot = 0) {
    const Texture_Swap_Chain& c = ctx->texture(name);
    std::vector<Vec4> out(texels(name));
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetTextureImage(GLuint(get_texture_chain_handle(c, slot)), 0, GL_RGBA, GL_FLOAT,
                            GLsizei(out.size() * sizeof(Vec4)), out.data());
    return out;
  }

  size_t at(int x, int y, int z) const { return (size_t(z) * size_t(n) + size_t(y)) * size_t(n) + size_t(x); }

  int n = 0;
};

}  // namespace solver_test
