/*
 * Computes procedural noise on the CPU in two independent families. One hashes 4D lattice points
 * into value noise, which the shape function sums over octaves and the modulation function
 * multiplies. The other is a 3D simplex gradient noise that also yields its derivatives, from
 * which a vector or curl field is built, summed over octaves and optionally blended in time. The
 * functions share no state, so the same arguments give the same result. Both hashes rely on
 * unsigned 32-bit wraparound, so their integer types must stay as they are.
 */
#include "noise_mirror.h"

#include <algorithm>
#include <cmath>

namespace sim_test {

namespace {

// Hashes a lattice point to a value from 0 to 1 inclusive. Going through float rounds the hash to
// 24 significant bits, so the largest hashes reach exactly 1. The point 0, 0, 0, 0 gives 0.
double lattice4(std::array<uint32_t, 4> q) {
  uint32_t n = (q[0] * 1597334673u) ^ (q[1] * 3812015801u) ^ (q[2] * 2798796415u) ^ (q[3] * 16807u);
  n *= 1597334673u;
  return double(float(n)) / double(4294967295.0f);
}

double mix(double a, double b, double t) { return a * (1 - t) + b * t; }

// The octaves' fixed rotation, by columns.
N3 rotate_octave(N3 q) {
  // The rotation keeps lengths, so it turns the lattice between octaves without changing their
  // frequency. For example, (1, 0, 0) becomes (0, 0.8, 0.6).
  return {-0.8 * q[1] - 0.6 * q[2], 0.8 * q[0] + 0.36 * q[1] - 0.48 * q[2], 0.6 * q[0] - 0.48 * q[1] + 0.64 * q[2]};
}

N3 scaled(N3 p, double s) { return {p[0] * s, p[1] * s, p[2] * s}; }

}  // namespace

double noise_in4D_out1D(N3 p, double w) {
  const std::array<double, 4> x = {p[0], p[1], p[2], w};
  std::array<uint32_t, 4> q{};
  std::array<double, 4> f{};
  for (size_t i = 0; i < 4; ++i) {
    const double fl = std::floor(x[i]);
    f[i] = x[i] - fl;
    // Going through int32_t lets negative cells wrap: -1 becomes 0xFFFFFFFF, and adding 1 gives
    // cell 0, its true neighbour. The floor must fit in an int32_t.
    q[i] = uint32_t(int32_t(fl));
  }
  std::array<double, 3> u{};
  // Only the three space axes get the smooth curve; w is blended linearly at the end.
  for (size_t i = 0; i < 3; ++i) u[i] = f[i] * f[i] * (3 - 2 * f[i]);
  double layer[2];
  for (uint32_t t = 0; t < 2; ++t) {
    double c[8];
    // Bits 0, 1 and 2 of k select the upper neighbour in x, y and z, so k = 5 is the corner at x +
    // 1, z + 1. The mixes below depend on this order.
    for (uint32_t k = 0; k < 8; ++k)
      c[k] = lattice4({q[0] + (k & 1u), q[1] + ((k >> 1) & 1u), q[2] + ((k >> 2) & 1u), q[3] + t});
    const double x0 = mix(c[0], c[1], u[0]), x1 = mix(c[2], c[3], u[0]);
    const double x2 = mix(c[4], c[5], u[0]), x3 = mix(c[6], c[7], u[0]);
    layer[t] = mix(mix(x0, x1, u[1]), mix(x2, x3, u[1]), u[2]);
  }
  return mix(layer[0], layer[1], f[3]) * 2 - 1;
}

// Sums octaves, rotating before each sample, the first included. The phase falls by 0.01 per
// octave, so they drift through time at slightly different rates. Zero octaves give 0.
double shape_octave_noise(N3 q, float seed, int octaves, float lacunarity, float gain, float amplitude,
                          float time_offset) {
  float frequency = 1, phase = 1;
  double d = 0;
  for (int o = 0; o < octaves; ++o) {
    q = rotate_octave(q);
    const float w = seed + time_offset * phase;
    d += double(amplitude) * noise_in4D_out1D(scaled(q, frequency), w);
    frequency *= lacunarity;
    amplitude *= gain;
    phase -= 0.01f;
  }
  return d;
}

// Multiplies octaves instead of adding them. Each factor lies within 1 plus or minus the current
// amplitude, and the product is halved: one octave of amplitude 0.5 gives 0.25 to 0.75, and zero
// octaves give 0.5.
double modulation_octave_noise(N3 point, float seed, int octaves, float size, float speed, float lacunarity, float gain,
                               float amplitude, float time) {
  float frequency = 1, phase = 1;
  double noise = 1;
  for (int o = 0; o < octaves; ++o) {
    point = rotate_octave(point);
    const float w = (seed + time * phase) * speed * frequency;
    double v = noise_in4D_out1D(scaled(point, double(frequency) * double(size)), w);
    v = (std::clamp((v + 1) / 2, 0.0, 1.0) * 2 - 1) * amplitude;
    noise *= 1 + v;
    amplitude *= gain;
    frequency *= lacunarity;
    phase -= 0.01f;
    point = {point[0] + 10, point[1] - 8, point[2] + 6};
  }
  return noise * 0.5;
}

// Returns the gradient in elements 0 to 2 and the noise value in element 3.
std::array<double, 4> simplex3_grad(N3 p, uint32_t seed) {
  auto hash = [](std::array<int, 3> c, uint32_t seed) {
    std::array<uint32_t, 4> v = {uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]), seed};
    for (uint32_t& x : v) x = x * 1664525u + 1013904223u;
    v[0] += v[1] * v[3], v[1] += v[2] * v[0], v[2] += v[0] * v[1], v[3] += v[1] * v[2];
    v[0] += v[1] * v[3], v[1] += v[2] * v[0], v[2] += v[0] * v[1];
    return v[0] >> 16u;
  };
  auto dot = [](N3 a, N3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const double skew = (p[0] + p[1] + p[2]) / 3;
  const N3 s = {std::floor(p[0] + skew), std::floor(p[1] + skew), std::floor(p[2] + skew)};
  const double unskew = (s[0] + s[1] + s[2]) / 6;
  const N3 x0 = {p[0] - s[0] + unskew, p[1] - s[1] + unskew, p[2] - s[2] + unskew};
  N3 i1{}, i2{};
  // Ranks the offsets to choose the tetrahedron: x > y > z gives e = (1, 1, 0), i1 = (1, 0, 0) and
  // i2 = (1, 1, 0). The last comparison is strict so that three equal offsets still give a valid
  // order.
  const N3 e = {x0[0] >= x0[1] ? 1.0 : 0.0, x0[1] >= x0[2] ? 1.0 : 0.0, x0[2] > x0[0] ? 1.0 : 0.0};
  for (size_t i = 0; i < 3; ++i) {
    i1[i] = e[i] * (1 - e[(i + 2) % 3]);
    i2[i] = 1 - e[(i + 2) % 3] * (1 - e[i]);
  }
  const N3 corners[4] = {{0, 0, 0}, i1, i2, {1, 1, 1}};
  std::array<double, 4> acc{};
  for (int k = 0; k < 4; ++k) {
    N3 d{};
    for (size_t a = 0; a < 3; ++a) d[a] = x0[a] - corners[k][a] + k / 6.0;
    // The clamp ends a corner's influence where the squared distance reaches 0.5; both the kernel
    // and its derivative are zero from there on.
    const double sq = std::clamp(2 * dot(d, d), 0.0, 1.0), m = 1 - sq;
    const double kern = 1024.0 / 375 * m * m * m, dkern = sq < 1 ? -12 * 1024.0 / 375 * m * m : 0;
    const uint32_t h = hash({int(s[0] + corners[k][0]), int(s[1] + corners[k][1]), int(s[2] + corners[k][2])}, seed);
    // Three hash bits each become -1 or 1.
    const N3 g = {(h & 0x8000u) / double(0x4000) - 1, (h & 0x4000u) / double(0x2000) - 1,
                  (h & 0x2000u) / double(0x1000) - 1};
    const double gd = dot(g, d);
    acc[3] += kern * gd;
    // Product rule for the kernel times dot(g, d).
    for (size_t a = 0; a < 3; ++a) acc[a] += kern * g[a] + dkern * gd * d[a];
  }
  return acc;
}

// Samples three fields with separate seeds. The curl case combines their derivatives into a
// divergence-free vector, divided by 7; otherwise their values are returned.
N3 simplex3_vector(N3 p, uint32_t seed, bool curl) {
  const auto a = simplex3_grad(p, seed), b = simplex3_grad(p, seed + 7919u), c = simplex3_grad(p, seed + 15887u);
  if (!curl) return {a[3], b[3], c[3]};
  return {(c[1] - b[2]) / 7, (a[2] - c[0]) / 7, (b[0] - a[1]) / 7};
}

N3 force_octave_noise(N3 q, uint32_t seed, int octaves, double lacunarity, double gain, double amplitude, bool curl,
                      float a, bool animated) {
  auto octave_sum = [&](uint32_t sd) {
    N3 sum{};
    double frequency = 0.5, amp = amplitude;
    for (int o = 0; o < octaves; ++o) {
      const N3 n = simplex3_vector(scaled(q, frequency), sd, curl);
      for (size_t i = 0; i < 3; ++i) sum[i] += n[i] * amp;
      frequency *= lacunarity;
      amp *= gain;
    }
    return sum;
  };
  if (!animated) return octave_sum(seed);
  const float fl = std::floor(a);
  // For a = 2.25 this blends the sums for seed + 2 * 16807 and seed + 3 * 16807 with weight 0.25.
  // The upper seed of one interval is the lower seed of the next, so the result stays continuous
  // across whole numbers.
  const uint32_t s0 = seed + 16807u * uint32_t(int(fl));
  const double w = double(a - fl);
  const N3 f0 = octave_sum(s0), f1 = octave_sum(s0 + 16807u);
  return {mix(f0[0], f1[0], w), mix(f0[1], f1[1], w), mix(f0[2], f1[2], w)};
}

}  // namespace sim_test
