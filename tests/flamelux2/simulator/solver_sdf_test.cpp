// The shape distance library through a probe program that evaluates shape
// programs from the emitter buffer at given points.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/simulator/types_enums.h"
#include "solver_fixture.h"
#include "support/gl_compute/compute_program.h"

namespace solver_test {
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

using V3 = std::array<double, 3>;

V3 qrot(V3 p, const std::array<float, 4>& q) {
  auto cross = [](V3 a, V3 b) { return V3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; };
  const V3 v = {q[0], q[1], q[2]};
  V3 inner = cross(v, p);
  for (size_t i = 0; i < 3; ++i) inner[i] += q[3] * p[i];
  const V3 outer = cross(v, inner);
  return {p[0] + 2 * outer[0], p[1] + 2 * outer[1], p[2] + 2 * outer[2]};
}

double len(V3 v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// CPU mirror of the primitives tested here.
double cpu_distance(const Distance_Op& op, V3 p) {
  V3 q = {(p[0] - op.pos[0]) / op.scale, (p[1] - op.pos[1]) / op.scale, (p[2] - op.pos[2]) / op.scale};
  q = qrot(q, {-op.rot.x, -op.rot.y, -op.rot.z, op.rot.w});
  const double x = op.params[0], y = op.params[1], z = op.params[2], w = op.params[3];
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
    case 2: d = box({x - w * 1.4142135623731, y - w * 1.4142135623731, z - w * 1.4142135623731}) - w; break;
    case 3: d = len({q[0], q[1], q[2] - std::clamp(q[2], -x / 2, x / 2)}) - y; break;
    case 4: d = std::hypot(std::hypot(q[0], q[1]) - x, q[2]) - y; break;
    case 5: d = cylinder(x, y); break;
    case 10: {
      const double k0 = len({q[0] / x, q[1] / y, q[2] / z}), k1 = len({q[0] / (x * x), q[1] / (y * y), q[2] / (z * z)});
      d = k0 * (k0 - 1) / k1;
      break;
    }
    default: return 10000;
  }
  return d * op.scale;
}

Distance_Op shape(int type, std::array<float, 7> params, std::array<float, 3> pos = {}, float scale = 1,
                  std::array<float, 4> rot = {0, 0, 0, 1}) {
  Distance_Op op;
  op.type = type;
  op.params = params;
  op.pos = op.previous_pos = pos;
  op.scale = op.previous_scale = scale;
  op.rot = op.previous_rot = Quat{rot[0], rot[1], rot[2], rot[3]};
  return op;
}

Distance_Op blend(int type, std::array<float, 7> params = {}) { return shape(type, params); }

class Shape_Library : public Solver {
 protected:
  GLuint probe(int64_t capacity) {
    const Shader_Source extra[] = {{"t/sdf_probe.glsl", PROBE}};
    Extra_Shader_Sources sources(extra);
    Included_Set included;
    std::array<uint32_t, 3> local{};
    const int64_t consts[] = {capacity};
    const std::optional<std::string> text = shader_preprocess("t/sdf_probe.glsl", consts, included, local);
    EXPECT_TRUE(text.has_value());
    test_support::Built_Program built = test_support::build_compute_program(*text);
    EXPECT_NE(built.program, 0u) << built.log;
    programs.push_back(built.program);
    return built.program;
  }

  // (distance, closest index, |speed|) of `ops` at each point.
  std::vector<Vec4> evaluate(GLuint program, const std::vector<Distance_Op>& ops, const std::vector<Vec4>& points) {
    upload_ops(ops);
    GLuint buffers[2];
    gl::api.CreateBuffers(2, buffers);
    gl::api.NamedBufferData(buffers[0], GLsizeiptr(points.size() * 16), points.data(), GL_DYNAMIC_COPY);
    gl::api.NamedBufferData(buffers[1], GLsizeiptr(points.size() * 16), nullptr, GL_DYNAMIC_COPY);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, buffers[0]);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, buffers[1]);
    gl::api.UseProgram(program);
    ctx->current_bound_program = program;
    gl::api.Uniform1i(gl::api.GetUniformLocation(program, "count"), GLint(points.size()));
    gl::api.Uniform1i(gl::api.GetUniformLocation(program, "start"), 0);
    gl::api.Uniform1i(gl::api.GetUniformLocation(program, "num"), GLint(ops.size()));
    gl::api.DispatchCompute(GLuint((points.size() + 63) / 64), 1, 1);
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    std::vector<Vec4> out(points.size());
    gl::api.GetNamedBufferSubData(buffers[1], 0, GLsizeiptr(out.size() * 16), out.data());
    gl::api.DeleteBuffers(2, buffers);
    return out;
  }

  void upload_ops(const std::vector<Distance_Op>& ops) {
    if (ops_buffer == 0) gl::api.CreateBuffers(1, &ops_buffer);
    gl::api.NamedBufferData(ops_buffer, GLsizeiptr(std::max<size_t>(ops.size(), 1) * sizeof(Distance_Op)),
                            ops.empty() ? nullptr : ops.data(), GL_DYNAMIC_COPY);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_EMITTER_DISTANCE_DATA, ops_buffer);
  }

  void TearDown() override {
    for (GLuint p : programs) gl::api.DeleteProgram(p);
    if (ops_buffer != 0) gl::api.DeleteBuffers(1, &ops_buffer);
    ctx->current_bound_program = 0;
    Solver::TearDown();
  }

  std::vector<GLuint> programs;
  GLuint ops_buffer = 0;
};

TEST_F(Shape_Library, PrimitivesMatchTheCpuMirrorUnderRotationAndScale) {
  const GLuint program = probe(2);
  const std::array<float, 4> rot = {0.2f, -0.3f, 0.4f, 0.84261498f};  // unit quaternion
  const std::vector<Distance_Op> shapes = {
      shape(0, {7}, {1, 2, 3}, 1.5f, rot),        shape(1, {6, 8, 10}, {-2, 0, 1}, 2, rot),
      shape(2, {6, 8, 10, 1}, {0, 0, 0}, 1, rot), shape(3, {8, 2}, {1, 1, 1}, 1.2f, rot),
      shape(4, {6, 1.5f}, {0, 3, 0}, 0.8f, rot),  shape(5, {4, 6}, {2, 2, 2}, 1, rot),
      shape(10, {3, 5, 7}, {0, 0, 0}, 1, rot),
  };
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-20, 20);
  std::vector<Vec4> points(4096);
  for (Vec4& p : points) p = {u(rng), u(rng), u(rng), 0};
  for (const Distance_Op& op : shapes) {
    SCOPED_TRACE(op.type);
    const std::vector<Vec4> out = evaluate(program, {op}, points);
    for (size_t i = 0; i < points.size(); ++i) {
      const double d = cpu_distance(op, {points[i][0], points[i][1], points[i][2]});
      ASSERT_NEAR(out[i][0], d, 1e-4 * std::max(1.0, std::abs(d))) << i;
    }
  }
}

TEST_F(Shape_Library, ProgramsBlendAndKeepTheirStackInBounds) {
  const GLuint two = probe(2), twenty_one = probe(21);
  const Distance_Op big = shape(0, {10}), small = shape(0, {2}), far = shape(0, {1}, {30, 0, 0});
  const struct {
    const char* what;
    GLuint program;
    std::vector<Distance_Op> ops;
    Vec4 point;
    float distance;
    float closest;
  } rows[] = {
      {"scaled sphere", two, {shape(0, {10}, {0, 0, 0}, 2)}, {0, 0, 0, 0}, -20, 0},
      {"empty program", two, {}, {0, 0, 0, 0}, 1e9f, 0},
      {"unknown shape code", two, {shape(50, {1})}, {0, 0, 0, 0}, 10000, 0},
      {"reserved codes are skipped", two, {big, blend(300), blend(400)}, {0, 0, 0, 0}, -10, 0},
      {"subtraction grows the cutter by 3 + w", two, {big, small, blend(202, {0, 0, 0, 1})}, {0, 0, 0, 0}, 6, 0},
      {"subtraction outside the grown cutter", two, {big, small, blend(202)}, {8, 0, 0, 0}, -2, 0},
      {"union: the nearer wins", two, {far, small, blend(200)}, {28, 0, 0, 0}, 1, 0},
      {"union: the second wins", two, {far, small, blend(200)}, {1, 0, 0, 0}, -1, 1},
      {"intersection: the farther", two, {big, small, blend(204)}, {0, 0, 0, 0}, -2, 1},
      {"smooth union dips below the minimum", two, {shape(0, {2}, {-2, 0, 0}), shape(0, {2}, {2, 0, 0}), blend(201, {4})},
       {0, 3, 0, 0}, float(std::sqrt(13.0) - 2 - 4 * 4 * 0.25 / 4), 1},
      {"morph", two, {big, small, blend(207, {0, 0, 0, 0.25f})}, {0, 0, 0, 0}, -8, 0},
      {"rounding modifier", two, {small, blend(100, {1.5f})}, {5, 0, 0, 0}, 1.5f, 0},
      {"invert modifier", two, {small, blend(102, {0, 0, 0, 1})}, {5, 0, 0, 0}, -4, 0},
      {"a full stack drops the third push", two, {far, small, big, blend(200), blend(200)}, {1, 0, 0, 0}, -1, 1},
      {"the same program on 21 entries", twenty_one, {far, small, big, blend(200), blend(200)}, {1, 0, 0, 0}, -9, 2},
      {"a blend short of operands is dropped", two, {small, blend(200)}, {5, 0, 0, 0}, 3, 0},
      // 0.01 revolutions, one pass of the loop: the end ring at height 4.
      {"spiral of 0 revolutions", two, {shape(12, {5, 0, 4, 0})}, {5, 0, 4, 0}, -0.5f, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const Vec4 out = evaluate(r.program, r.ops, {r.point})[0];
    EXPECT_NEAR(out[0], r.distance, 1e-3 * std::max(1.0f, std::abs(r.distance)));
    EXPECT_EQ(out[1], r.closest);
  }
}

}  // namespace
}  // namespace solver_test
