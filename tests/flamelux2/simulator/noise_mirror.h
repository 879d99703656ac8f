#pragma once
// CPU mirrors of the simulator's noises in double precision: the 4D value
// noise with the octave loops of the noise shapes and the modulation masks,
// and the 3D simplex noise with its gradient under the noise force. The
// octave bookkeeping (frequencies, amplitudes, phases, the time argument)
// is kept in 32-bit floats as the programs keep it, so that a large seed
// offset rounds the same way on both sides.
#include <array>
#include <cstdint>

namespace sim_test {

using N3 = std::array<double, 3>;

double noise_in4D_out1D(N3 p, double w);
// The noise shape's field (without its bias).
double shape_octave_noise(N3 q, float seed, int octaves, float lacunarity, float gain, float amplitude,
                          float time_offset);
// The modulation mask's noise with every octave's ramp the identity.
double modulation_octave_noise(N3 point, float seed, int octaves, float size, float speed, float lacunarity, float gain,
                               float amplitude, float time);

// (xyz gradient, w value) of the simplex noise of one seed.
std::array<double, 4> simplex3_grad(N3 p, uint32_t seed);
N3 simplex3_vector(N3 p, uint32_t seed, bool curl);
// The noise force's field before bias and rotation; `a` is the animation
// position (time x speed).
N3 force_octave_noise(N3 q, uint32_t seed, int octaves, double lacunarity, double gain, double amplitude, bool curl,
                      float a, bool animated);

}  // namespace sim_test
