// The particle programs' hashes, value noise, quaternion rotation and
// Catmull-Rom spline against CPU replicas, on 4,096 inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "solver_fixture.h"

namespace solver_test {
namespace {

// The probe writes one record per input and the CPU loop recomputes each from the same index. The
// input formulas appear in both places, so a change to one has to be made in the other.
constexpr int N = 4096;

// Per input i: the integer hash, the three hashes' values, the noise with the
// lattice values at its cell's corners, the rotation and the spline.
constexpr const char* PROBE = R"(#version 440 core
#include "shaders/Common/noise.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
struct Out {
  uvec4 hash11;
  vec4 hash31;
  vec4 hash3;
  vec4 noise;
  vec4 corners[8];
  vec4 rotated;
  vec4 spline;
};
layout(std430, binding = 0) writeonly buffer Probe { Out results[]; };

vec3 input3(uint i, float scale, float offset) {
  return vec3(float(i % 17u), float((i / 17u) % 19u), float(i / 323u)) * scale + offset;
}

void main() {
  uint i = gl_GlobalInvocationID.x;
  uint q = i * 2654435761u + 12345u;
  results[i].hash11 = uvec4(hash11u(q), hash11u(i), 0u, 0u);
  results[i].hash31 = vec4(hash31(q), 0.0);
  results[i].hash3 = vec4(hash3(q), 0.0);
  vec3 x = input3(i, 0.37, -2.9);
  results[i].noise = vec4(noise3(x), 0.0);
  vec3 p = floor(x);
  for (int k = 0; k < 8; ++k)
    results[i].corners[k] = vec4(noise3_lattice(p + vec3(float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1))), 0.0);
  vec4 r = vec4(input3(i, 0.11, -0.7), 0.3 + 0.001 * float(i));
  vec4 quat = normalize(r);
  results[i].rotated = vec4(rotate(input3(i, 0.5, -3.0), quat), 0.0);
  vec3 a = input3(i, 0.2, 0.0), b = input3(i + 1u, -0.3, 1.0), c = input3(i + 2u, 0.25, -1.0), d = input3(i + 3u, 0.1, 0.5);
  results[i].spline = vec4(catmull_rom(a, b, c, d, float(i % 101u) / 100.0), 0.0);
}
)";

// Mirrors the probe's std430 block: fourteen vectors of 16 bytes make 224. The three-component
// results are padded to four floats, so the arrays need their unused last element.
struct Out {
  uint32_t hash11[4];
  float hash31[4], hash3[4], noise[4], corners[8][4], rotated[4], spline[4];
};
static_assert(sizeof(Out) == 224);

using F3 = std::array<float, 3>;

// Since 17 * 19 = 323, the index is split into three digits and each input is a different point.
// The negative offsets make the noise and rotation inputs cross zero, so floor is tested on
// negative values too.
F3 input3(uint32_t i, float scale, float offset) {
  return {float(i % 17u) * scale + offset, float((i / 17u) % 19u) * scale + offset, float(i / 323u) * scale + offset};
}

// Unsigned products wrap modulo 2^32 in C++ and in GLSL alike, so this hash can be compared for
// equality.
uint32_t hash11u(uint32_t q) { return ((q * 1597334673u) ^ (q * 3812015801u)) * 1597334673u; }

F3 hash31(uint32_t q) {
  const uint32_t m = (q * 1597334673u) ^ (q * 3812015801u) ^ (q * 2798796415u);
  // As a float the divisor rounds to 2^32, and so do the largest integers; the result can
  // therefore be exactly 1, and the range check includes it.
  return {float(m * 1597334673u) / 4294967295.0f, float(m * 3812015801u) / 4294967295.0f,
          float(m * 2798796415u) / 4294967295.0f};
}

F3 hash3(uint32_t n) {
  n = (n << 13u) ^ n;
  n = n * (n * n * 15731u + 789221u) + 1376312589u;
  const uint32_t k[3] = {n * n, n * (n * 16807u), n * (n * 48271u)};
  F3 out;
  // The mask keeps 31 bits, so the value is never negative and lies between 0 and 1, both
  // included.
  for (int c = 0; c < 3; ++c) out[size_t(c)] = float(k[c] & 0x7fffffffu) / float(0x7fffffff);
  return out;
}

// Neighbouring floats of the same sign have neighbouring bit patterns, so the difference counts
// the steps between them. This holds for the hashes, which are not negative; +0 and -0 would be
// far apart. The subtraction is done in 64 bits so that it cannot overflow.
float ulps(float a, float b) {
  int32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return float(std::abs(int64_t(x) - int64_t(y)));
}

class Particle_Noise : public Solver {};

TEST_F(Particle_Noise, MatchesTheCpuReplicas) {
  Included_Set included;
  std::array<uint32_t, 3> local{};
  const Shader_Source probe{"shaders/test/particle_noise_probe.glsl", PROBE};
  // The span does not own the source, so probe has to outlive this object. It makes the text known
  // under its path, where shader_preprocess() then finds it and resolves its include.
  Extra_Shader_Sources extra(std::span(&probe, 1));
  const std::optional<std::string> text = shader_preprocess(probe.path, {}, included, local);
  ASSERT_TRUE(text.has_value());
  // The probe is installed in the slot of the Copy program, and the dispatch below runs it from
  // there.
  sim_test::install_compute(*ctx, P::Copy, *text);
  GLuint buffer = 0;
  gl::api.CreateBuffers(1, &buffer);
  gl::api.NamedBufferData(buffer, N * sizeof(Out), nullptr, GL_STATIC_DRAW);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
  dispatch(*ctx, P::Copy, {N, 1, 1}, true);
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  std::vector<Out> out(N);
  gl::api.GetNamedBufferSubData(buffer, 0, N * sizeof(Out), out.data());
  gl::api.DeleteBuffers(1, &buffer);

  float worst_hash = 0, worst_noise = 0, worst_rotate = 0, worst_spline = 0;
  int hash11_wrong = 0;
  // Both start at the opposite end of the range, so the first lattice value replaces them.
  float lowest = 1, highest = -1;  // of the lattice values: a constant hash fails
  for (uint32_t i = 0; i < N; ++i) {
    const Out& o = out[i];
    const uint32_t q = i * 2654435761u + 12345u;
    hash11_wrong += o.hash11[0] != hash11u(q) || o.hash11[1] != hash11u(i);
    const F3 h31 = hash31(q), h3 = hash3(q);
    for (size_t c = 0; c < 3; ++c) {
      worst_hash = std::max({worst_hash, ulps(o.hash31[c], h31[c]), ulps(o.hash3[c], h3[c])});
      ASSERT_TRUE(o.hash31[c] >= 0 && o.hash31[c] <= 1 && o.hash3[c] >= 0 && o.hash3[c] <= 1) << i;
    }
    // The blend of the corner values the GPU hashed (the sine of large
    // arguments is the driver's own), with the smooth weights.
    const F3 x = input3(i, 0.37f, -2.9f);
    // The weights and the blend are in double, so the error measured is almost entirely the GPU's.
    // The position itself stays in float, as in the probe.
    double w[3];
    for (size_t a = 0; a < 3; ++a) {
      const double f = double(x[a]) - std::floor(double(x[a]));
      w[a] = f * f * (3 - 2 * f);
    }
    for (size_t c = 0; c < 3; ++c) {
      auto lerp = [](double a, double b, double t) { return a + (b - a) * t; };
      const auto k = [&](int n) { return double(o.corners[n][c]); };
      // The corner number holds the offset in its bits: bit 0 is x, bit 1 is y and bit 2 is z.
      // Pairs such as 0 and 1 differ in x, so the blend goes along x first, then y, then z.
      const double x0 = lerp(k(0), k(1), w[0]), x1 = lerp(k(2), k(3), w[0]);
      const double x2 = lerp(k(4), k(5), w[0]), x3 = lerp(k(6), k(7), w[0]);
      const double want = lerp(lerp(x0, x1, w[1]), lerp(x2, x3, w[1]), w[2]);
      worst_noise = std::max(worst_noise, float(std::abs(want - o.noise[c])));
      for (int n = 0; n < 8; ++n) {
        // Written as a positive condition, so a NaN fails it as well.
        ASSERT_TRUE(std::abs(o.corners[n][c]) <= 1.0f) << i;
        lowest = std::min(lowest, o.corners[n][c]);
        highest = std::max(highest, o.corners[n][c]);
      }
    }
    // Rotation by a unit quaternion: compare with the rotation matrix.
    const F3 r = input3(i, 0.11f, -0.7f);
    // The scalar part is at least 0.3, so the length is never zero and the normalisation is
    // defined for each input.
    double quat[4] = {r[0], r[1], r[2], 0.3 + 0.001 * i};
    const double len = std::sqrt(quat[0] * quat[0] + quat[1] * quat[1] + quat[2] * quat[2] + quat[3] * quat[3]);
    for (double& e : quat) e /= len;
    const auto [qx, qy, qz, qw] = quat;
    const F3 v = input3(i, 0.5f, -3.0f);
    const double m[3][3] = {{1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qz * qw), 2 * (qx * qz + qy * qw)},
                            {2 * (qx * qy + qz * qw), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qx * qw)},
                            {2 * (qx * qz - qy * qw), 2 * (qy * qz + qx * qw), 1 - 2 * (qx * qx + qy * qy)}};
    for (size_t c = 0; c < 3; ++c) {
      const double want = m[c][0] * v[0] + m[c][1] * v[1] + m[c][2] * v[2];
      worst_rotate = std::max(worst_rotate, float(std::abs(want - o.rotated[c])));
    }
    // The spline passes through b at 0 and c at 1; in between, the cubic.
    const F3 a = input3(i, 0.2f, 0.0f), b = input3(i + 1, -0.3f, 1.0f), cc = input3(i + 2, 0.25f, -1.0f),
             d = input3(i + 3, 0.1f, 0.5f);
    // The division is done in float first, to get the same t as the shader. The remainder runs
    // from 0 to 100, so both ends of the segment are tested.
    const double t = double(float(i % 101u) / 100.0f);
    for (size_t c = 0; c < 3; ++c) {
      const double want = 0.5 * ((2 * b[c]) + (-a[c] + cc[c]) * t + (2 * a[c] - 5 * b[c] + 4 * cc[c] - d[c]) * t * t +
                                 (-a[c] + 3 * b[c] - 3 * cc[c] + d[c]) * t * t * t);
      // The error is relative for results larger than 1 and absolute below that, which avoids
      // dividing by values near zero.
      worst_spline = std::max(worst_spline, float(std::abs(want - o.spline[c]) / std::max(1.0, std::abs(want))));
    }
  }
  EXPECT_EQ(hash11_wrong, 0);
  // Two steps leave room for rounding in the conversion to float and in the division, whereas the
  // integer hash above must match exactly.
  EXPECT_LE(worst_hash, 2.0f);
  EXPECT_LE(worst_noise, 1e-6f);
  EXPECT_LE(worst_rotate, 1e-5f);  // inputs up to |v| = 9
  EXPECT_LE(worst_spline, 1e-6f);
  EXPECT_LT(lowest, -0.9f);
  EXPECT_GT(highest, 0.9f);
}

}  // namespace
}  // namespace solver_test
