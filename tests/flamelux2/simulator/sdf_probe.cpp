/*
 * Measures shape programs on the GPU through the shaders' own distance function and gives a CPU
 * formula for single shapes to compare with. The constructor preprocesses and builds a small
 * compute program; evaluate() uploads operations and points, runs one invocation per point and
 * reads the results back. Both work on the context's current GL state, and the bound program is
 * recorded in the context by hand because the GL calls here go past its own setters.
 * cpu_distance() uses no GL.
 */
#include "sdf_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/simulator/types_enums.h"
#include "support/gl_compute/compute_program.h"

namespace sim_test {

using namespace flamelux_simulator;

namespace {

constexpr std::string_view PROBE = R"(#version 440 core
#include "shaders/Common/emitter.glinc"
layout(local_size_x = 64) in;
layout(std430, binding = 6) readonly buffer Points { vec4 points[]; };
layout(std430, binding = 7) writeonly buffer Results { vec4 results[]; };
uniform int count;
uniform int start;
uniform int num;
void main() {
  int i = int(gl_GlobalInvocationID.x);
  if (i >= count) return;
  int closest;
  vec3 speed;
  float d = sdf_evaluate_emitter_ops(points[i].xyz, start, num, closest, speed);
  results[i] = vec4(d, float(closest), length(speed), 0.0);
}
)";

double len(V3 v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

// The probe text is registered beside the embedded sources so that the preprocessor can resolve
// its include; `stack_capacity` replaces the first compile-time constant.
Sdf_Probe::Sdf_Probe(Context& ctx, int64_t stack_capacity) : ctx_(ctx) {
  const Shader_Source extra[] = {{"t/sdf_probe.glsl", PROBE}};
  Extra_Shader_Sources sources(extra);
  Included_Set included;
  std::array<uint32_t, 3> local{};
  const int64_t consts[] = {stack_capacity};
  const std::optional<std::string> text = shader_preprocess("t/sdf_probe.glsl", consts, included, local);
  EXPECT_TRUE(text.has_value());
  test_support::Built_Program built = test_support::build_compute_program(text.value_or(""));
  EXPECT_NE(built.program, 0u) << built.log;
  program_ = built.program;
}

Sdf_Probe::~Sdf_Probe() {
  if (program_ != 0) gl::api.DeleteProgram(program_);
  if (ops_buffer_ != 0) gl::api.DeleteBuffers(1, &ops_buffer_);
  // The record may name the program just deleted, and GL can give that name to a later one, so it
  // is cleared to force a fresh bind.
  ctx_.current_bound_program = 0;
}

std::vector<Vec4> Sdf_Probe::evaluate(const std::vector<Distance_Op>& ops, const std::vector<Vec4>& points) {
  if (ops_buffer_ == 0) gl::api.CreateBuffers(1, &ops_buffer_);
  // Room for one operation is kept even when `ops` is empty, so the binding has storage; `num`
  // still passes 0.
  gl::api.NamedBufferData(ops_buffer_, GLsizeiptr(std::max<size_t>(ops.size(), 1) * sizeof(Distance_Op)),
                          ops.empty() ? nullptr : ops.data(), GL_DYNAMIC_COPY);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_EMITTER_DISTANCE_DATA, ops_buffer_);
  GLuint buffers[2];
  gl::api.CreateBuffers(2, buffers);
  gl::api.NamedBufferData(buffers[0], GLsizeiptr(points.size() * 16), points.data(), GL_DYNAMIC_COPY);
  gl::api.NamedBufferData(buffers[1], GLsizeiptr(points.size() * 16), nullptr, GL_DYNAMIC_COPY);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, buffers[0]);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, buffers[1]);
  gl::api.UseProgram(program_);
  ctx_.current_bound_program = program_;
  gl::api.Uniform1i(gl::api.GetUniformLocation(program_, "count"), GLint(points.size()));
  gl::api.Uniform1i(gl::api.GetUniformLocation(program_, "start"), 0);
  gl::api.Uniform1i(gl::api.GetUniformLocation(program_, "num"), GLint(ops.size()));
  // Rounds up to whole groups of 64: 65 points give 2 groups, and the 63 spare invocations return
  // at the shader's count check.
  gl::api.DispatchCompute(GLuint((points.size() + 63) / 64), 1, 1);
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  std::vector<Vec4> out(points.size());
  gl::api.GetNamedBufferSubData(buffers[1], 0, GLsizeiptr(out.size() * 16), out.data());
  gl::api.DeleteBuffers(2, buffers);
  return out;
}

// Computes p + 2 v×(v×p + w p). With q = (0, 0, s, s), s = √½, the point (1, 0, 0) gives inner (s,
// s, 0), outer (-½, ½, 0) and the result (0, 1, 0), a quarter turn.
V3 qrot(V3 p, const std::array<float, 4>& q) {
  auto cross = [](V3 a, V3 b) { return V3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; };
  const V3 v = {q[0], q[1], q[2]};
  V3 inner = cross(v, p);
  for (size_t i = 0; i < 3; ++i) inner[i] += q[3] * p[i];
  const V3 outer = cross(v, inner);
  return {p[0] + 2 * outer[0], p[1] + 2 * outer[1], p[2] + 2 * outer[2]};
}

double cpu_distance(const Distance_Op& op, V3 p) {
  V3 q = {(p[0] - op.pos[0]) / op.scale, (p[1] - op.pos[1]) / op.scale, (p[2] - op.pos[2]) / op.scale};
  // The conjugate undoes the shape's rotation, taking the point into its local frame.
  q = qrot(q, {-op.rot.x, -op.rot.y, -op.rot.z, op.rot.w});
  const double x = op.params[0], y = op.params[1], z = op.params[2], w = op.params[3];
  // `full` holds whole edge lengths. For a cube of edge 2, the point (2, 0, 0) gives 1 and the
  // centre gives -1.
  auto box = [&](V3 full) {
    V3 d{}, outside{};
    for (size_t i = 0; i < 3; ++i) d[i] = std::abs(q[i]) - 0.5 * full[i], outside[i] = std::max(d[i], 0.0);
    return len(outside) + std::min(std::max(d[0], std::max(d[1], d[2])), 0.0);
  };
  auto cylinder = [&](double r, double h) {
    const double dx = std::hypot(q[0], q[1]) - r, dy = std::abs(q[2]) - h;
    return std::min(std::max(dx, dy), 0.0) + std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
  };
  double d = 0;
  switch (op.type) {
    case 0: d = len(q) - x; break;
    case 1: d = box({x, y, z}); break;
    // Each half edge shrinks by w·√½ before the surface grows by w, so the rounded edge still
    // touches the sharp box's edge.
    case 2: d = box({x - w * 1.4142135623731, y - w * 1.4142135623731, z - w * 1.4142135623731}) - w; break;
    case 3: d = len({q[0], q[1], q[2] - std::clamp(q[2], -x / 2, x / 2)}) - y; break;
    case 4: d = std::hypot(std::hypot(q[0], q[1]) - x, q[2]) - y; break;
    case 5: d = cylinder(x, y); break;
    // An estimate, exact for a sphere: radii 2 at (3, 0, 0) give k0 = 1.5, k1 = 0.75 and d = 1.
    case 10: {
      const double k0 = len({q[0] / x, q[1] / y, q[2] / z}), k1 = len({q[0] / (x * x), q[1] / (y * y), q[2] / (z * z)});
      d = k0 * (k0 - 1) / k1;
      break;
    }
    default: return 10000;
  }
  // Distances were measured in units of the shape's scale; the 10000 above returns before this and
  // stays unscaled.
  return d * op.scale;
}

}  // namespace sim_test
