#pragma once
// A probe program that evaluates shape programs from the emitter buffer at
// given points, and a CPU mirror of the primitives it is checked against.
#include <array>
#include <vector>

#include "flamelux2/simulator/context.h"
#include "gl/gl.h"

namespace sim_test {

using Vec4 = std::array<float, 4>;
using V3 = std::array<double, 3>;

class Sdf_Probe {
 public:
  // Built with an evaluation stack of `stack_capacity` entries.
  Sdf_Probe(flamelux_simulator::Context& ctx, int64_t stack_capacity);
  ~Sdf_Probe();
  Sdf_Probe(const Sdf_Probe&) = delete;
  Sdf_Probe& operator=(const Sdf_Probe&) = delete;

  // (distance, closest index, |speed|, 0) of the program `ops` at each point.
  std::vector<Vec4> evaluate(const std::vector<flamelux_simulator::Distance_Op>& ops, const std::vector<Vec4>& points);

 private:
  flamelux_simulator::Context& ctx_;
  GLuint program_ = 0;
  GLuint ops_buffer_ = 0;
};

// `p` turned by the unit quaternion `q` (x, y, z, w).
V3 qrot(V3 p, const std::array<float, 4>& q);
// The distance of one push operation (sphere, box, rounded box, capsule,
// torus, cylinder, ellipsoid) at `p`; 10000 for the others.
double cpu_distance(const flamelux_simulator::Distance_Op& op, V3 p);

}  // namespace sim_test
