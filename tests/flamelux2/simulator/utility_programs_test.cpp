// The small per-texel programs: setting a value, adding a correction,
// clearing an image and taking a difference, each against a CPU model on a
// grid whose sides are not multiples of the work groups, with texels
// outside the given size left alone.
#include <gtest/gtest.h>

#include <functional>

#include "flamelux2/simulator/shader.h"
#include "sim_test_support.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using T = Texture_Name;
using sim_test::Vec4;

// The three sides differ, so mixing up two axes reads or writes a different texel and the
// comparison fails.
constexpr int NX = 9, NY = 5, NZ = 3;
// Smaller than the grid on each axis: 6 * 4 * 2 = 48 of the 135 texels are inside, and the other
// 87 must keep UNTOUCHED.
constexpr std::array<int32_t, 3> INSIDE = {6, 4, 2};
constexpr float UNTOUCHED = -7.0f;

// x runs fastest, then y, then z: texel (1, 2, 1) is (1 * 5 + 2) * 9 + 1 = 64.
size_t index(int x, int y, int z) { return (size_t(z) * NY + size_t(y)) * NX + size_t(x); }
bool inside(int x, int y, int z) { return x < INSIDE[0] && y < INSIDE[1] && z < INSIDE[2]; }

// With the scales and offsets used below, each value is a small multiple of 1/8, which a float
// holds exactly, so sums and differences can be compared for equality.
std::vector<Vec4> pattern(float scale, float offset) {
  std::vector<Vec4> v(size_t(NX) * NY * NZ);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = {scale * float(i) + offset, -scale * float(i), 0.25f * float(i % 7), 1.0f + float(i % 3)};
  return v;
}

class Utility_Programs : public sim_test::Programs_Test {
 protected:
  // Runs `program` with `inputs` on units 0 and 1 and the output on image
  // 0, and compares with `model` inside and the untouched value outside.
  void check(P program, std::vector<std::vector<Vec4>> inputs, const std::function<Vec4(size_t)>& model,
             const std::function<void()>& uniforms = {}) {
    // The program is built before `uniforms` runs, since that callback sets values on it.
    build({program});
    if (uniforms) uniforms();
    // Entry k goes with unit k, so `inputs` may hold at most two images.
    const T input_names[2] = {T::Debug, T::Shadow};
    std::vector<Texture_Binding> sampled;
    for (size_t k = 0; k < inputs.size(); ++k) {
      make(input_names[k], NX, NY, NZ, inputs[k]);
      sampled.push_back({input_names[k], 0});
    }
    // Filled in full beforehand, so that a stray write outside the size shows up as a changed
    // texel.
    make(T::Pressure, NX, NY, NZ, std::vector<Vec4>(size_t(NX) * NY * NZ, Vec4{UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED}));
    const Texture_Binding image[] = {{T::Pressure, 0}};
    set_uniform_ivec3_size(*ctx, program, INSIDE);
    bind_textures(*ctx, sampled, image);
    // The dispatch covers the whole grid, so only the size uniform keeps the program from the
    // outer texels.
    dispatch(*ctx, program, {NX, NY, NZ}, true);
    const std::vector<Vec4> out = read(T::Pressure);
    for (int z = 0; z < NZ; ++z)
      for (int y = 0; y < NY; ++y)
        for (int x = 0; x < NX; ++x) {
          const Vec4 expected = inside(x, y, z) ? model(index(x, y, z)) : Vec4{UNTOUCHED, UNTOUCHED, UNTOUCHED, UNTOUCHED};
          // A failure returns from check() alone, at the first wrong texel; the calling test goes
          // on.
          ASSERT_EQ(out[index(x, y, z)], expected) << x << " " << y << " " << z;
        }
  }
};

TEST_F(Utility_Programs, SetStoresTheValueInsideTheSize) {
  check(
      P::Set, {}, [](size_t) { return Vec4{2.5f, 2.5f, 2.5f, 2.5f}; },
      [&] { set_uniform_f32(*ctx, P::Set, "value", 2.5f); });
}

TEST_F(Utility_Programs, CorrectAddsTheCorrectionToTheSolution) {
  const std::vector<Vec4> correction = pattern(0.5f, -3.0f), solution = pattern(0.125f, 1.0f);
  // At texel 4 the first component is 0.5 * 4 - 3 = -1 plus 0.125 * 4 + 1 = 1.5, giving 0.5.
  check(P::Correct, {correction, solution}, [&](size_t i) {
    Vec4 v{};
    for (size_t c = 0; c < 4; ++c) v[c] = solution[i][c] + correction[i][c];
    return v;
  });
}

TEST_F(Utility_Programs, DifferenceSubtractsUnitOneFromUnitZero) {
  const std::vector<Vec4> a = pattern(0.5f, -3.0f), b = pattern(0.125f, 1.0f);
  // The order of the inputs matters here: texel 4 starts with -1 - 1.5 = -2.5, and swapped units
  // would give 2.5.
  check(P::Difference, {a, b}, [&](size_t i) {
    Vec4 v{};
    for (size_t c = 0; c < 4; ++c) v[c] = a[i][c] - b[i][c];
    return v;
  });
}

TEST_F(Utility_Programs, Init2DFillsEveryPixelOfAnImage) {
  build({P::Init2D});
  make(T::Render_Final, NX, NY, 0, std::vector<Vec4>(size_t(NX) * NY, Vec4{UNTOUCHED, 0, 0, 0}));
  set_uniform_vec4(*ctx, P::Init2D, "init_value", {0.5f, -1.0f, 2.0f, 0.25f});
  const Texture_Binding image[] = {{T::Render_Final, 0}};
  bind_textures(*ctx, {}, image);
  dispatch(*ctx, P::Init2D, {NX, NY, 1}, true);
  // No size is set for this program, so all 45 pixels must have changed.
  for (const Vec4& v : read(T::Render_Final)) ASSERT_EQ(v, (Vec4{0.5f, -1.0f, 2.0f, 0.25f}));
}

}  // namespace
