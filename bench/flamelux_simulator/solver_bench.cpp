// The solver step on one burning sphere emitter (Cubic/Cubic/Second
// advection, the standard projection, vorticity 5 %, fuel set so flames
// and fuel are non-zero, no particles), at 64³ and 128³:
// - BM_SolverStep: one whole step ended by glFinish, after one warm-up step.
//   Counters: voxel updates per second, dispatches per step, the bytes a
//   step must move at least (every texture a dispatch reads or writes,
//   touched once) and the bandwidth that would make the measured time;
//   dividing a machine's memory bandwidth by `GB_per_s` gives how far the
//   step is from the memory limit.
// - BM_SolverPass/<pass>/<n>: the same steps with glFinish around every
//   dispatch, timing only the dispatches of one pass (ms per step of that
//   pass); `share` is its part of the step.
// The GL cases need a display (Mesa llvmpipe under Xvfb will do). Set
// FLAMELUX_BENCH_SHADERS to a checkout's absolute path to measure its edited
// shaders without rebuilding.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux_simulator;
using bench_gl::gl_ready;
using P = Program_Type;
using T = Texture_Name;
using Clock = std::chrono::steady_clock;

// The passes of the step, by the programs they dispatch.
enum Pass : int {
  ADVECTION,
  INJECTION,
  VORTICITY,
  DIVERGENCE,
  PRESSURE_SWEEPS,
  PRESSURE_VERTEX,
  MULTIGRID_TRANSFERS,
  GRADIENT,
  OTHER,
  PASS_COUNT
};
constexpr std::array<std::string_view, PASS_COUNT> PASS_NAMES = {
    "advection", "injection", "vorticity", "divergence", "pressure_sweeps", "pressure_vertex",
    "multigrid_transfers", "gradient", "other"};

Pass pass_of(P t) {
  switch (t) {
    case P::Advect_Cubic_Cubic_Second_NoUpscale: return ADVECTION;
    case P::Inject_Combustion_2: return INJECTION;
    case P::Velocity_Reduction:
    case P::Vorticity:
    case P::Vorticity_Confinement: return VORTICITY;
    case P::Divergence: return DIVERGENCE;
    case P::Pressure: return PRESSURE_SWEEPS;
    case P::Pressure_Vertex: return PRESSURE_VERTEX;
    case P::Residual:
    case P::Restrict_2x2x2:
    case P::Prolongate_Single: return MULTIGRID_TRANSFERS;
    case P::Gradient_2: return GRADIENT;
    default: return OTHER;
  }
}

constexpr P STEP_PROGRAMS[] = {P::Advect_Cubic_Cubic_Second_NoUpscale, P::Inject_Combustion_2, P::Divergence,
                               P::Pressure, P::Residual, P::Restrict_2x2x2, P::Prolongate_Single,
                               P::Pressure_Vertex, P::Gradient_2, P::Velocity_Reduction, P::Vorticity,
                               P::Vorticity_Confinement, P::Init};

// Every chain a step reads, zeroed in every slot: a benchmark over
// undefined texels measures whatever the driver left there.
void clear_chains(Context& ctx) {
  const float zero[4] = {0, 0, 0, 0};
  for (T name : {T::Velocity, T::Advection, T::Pressure, T::Divergence, T::Extra_Divergence, T::X1, T::X2, T::X3,
                 T::X4, T::B1, T::B2, T::B3, T::B4, T::Velocity_Coarse, T::Vector_Field, T::Particle_System,
                 T::Mask_Texture, T::Animation_SDF_Velocity0, T::Animation_SDF_Velocity1,
                 T::Animation_SDF_Velocity2, T::Animation_SDF_Velocity3, T::Animation_Mask0, T::Animation_Mask1,
                 T::Animation_Mask2, T::Animation_Mask3}) {
    const Texture_Swap_Chain& chain = ctx.texture(name);
    if (chain.current_handle == 0) continue;
    for (Handle h : get_texture_chain_storage(chain)) gl::api.ClearTexImage(GLuint(h), 0, GL_RGBA, GL_FLOAT, zero);
  }
}

// One burning sphere near the floor of an n³ grid.
std::unique_ptr<Context> fire_context(int n) {
  if (const char* dir = std::getenv("FLAMELUX_BENCH_SHADERS")) set_shader_override_directory(dir);
  auto ctx = std::make_unique<Context>();
  for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
  Compile_Options options;
  for (P t : STEP_PROGRAMS) options.only.set(size_t(t));
  splashscreen::Context splash;
  build_programs(*ctx, splash, options);
  init_textures(*ctx);
  resize_volume_textures(*ctx, {n, n, n});
  clear_chains(*ctx);
  Simulation_Context& s = ctx->sim_ctx;
  s.num_voxels = {n, n, n};
  s.simulation_mode = Simulation_Mode::Combustion;
  s.voxel_advection_mode = s.velocity_advection_mode = Advection_Mode::Cubic;
  s.advection_accuracy = Advection_Accuracy::Second_Order;
  s.multigrid_iterations = 1, s.max_depth = 20, s.pre_smooth_iterations = 4, s.post_smooth_iterations = 0;
  s.solver_iterations = 2, s.correction_iterations = 3;
  s.vorticity = 5, s.vorticity_constant = 100;
  s.timestep = 30, s.voxel_size = 1;
  Uniforms_Advect& u = s.advection_uniforms;
  u.sim.dt = 1.0f / 30;
  u.sim.num_voxels = {n, n, n};
  u.sim.force_dissipation_rate = u.sim.smoke_dissipation_rate = u.sim.fuel_dissipation_rate = 1;
  u.sim.flames_dissipation_rate = 0.98f, u.sim.temperature_cooling = 0.99f;
  u.sim.buoyancy = 1, u.sim.overall_gravity = 1, u.sim.smoke_weight = 0.05f, u.sim.fuel_weight = 0.05f;
  u.sim.combustion_ignition_temperature = 300, u.sim.combustion_fuel_loss = 0.5f;
  u.sim.combustion_flames_gain = 1, u.sim.combustion_temperature_gain = 200, u.sim.combustion_gas_release = 0.02f;
  u.sim.extinction_smoke_temperature = 150, u.sim.extinction_flames_loss = 0.05f, u.sim.extinction_smoke_gain = 0.5f;
  u.sim.fuel_OIF = 0.5f, u.sim.flames_oxygen_weight = 0.5f;
  Distance_Op sphere;
  sphere.scale = sphere.previous_scale = 1;
  sphere.params[0] = float(n) / 8;
  sphere.pos = sphere.previous_pos = {float(n) / 2, float(n) / 2, float(n) / 8};
  s.uniforms_distance_ops = {sphere};
  s.uniforms_distance_ops_max_depth = 1;
  u.emitterCount = 1;
  Uniforms_Advect_Emitter& e = u.emitter[0];
  e.num_shapes = 1, e.emit_active = 1, e.emit_pulse_cycle = 1, e.emit_pulse_active = 1;
  e.smoke_strength = 0.2f, e.smoke_tightness = 1, e.smoke_max = 1;
  e.temperature_strength = 1000, e.temperature_tightness = 1, e.temperature_max = 1000;
  e.fuel_strength = 0.5f, e.fuel_tightness = 1, e.fuel_max = 1;
  return ctx;
}

// The texture bound to every sampler and image a program declares, as
// (unit, is_image); looked up once per program.
struct Program_Units {
  std::vector<std::pair<GLint, bool>> units;
};

size_t bytes_per_texel(GLint format) {
  switch (format) {
    case GL_R8: return 1;
    case GL_R16F: case GL_RG8: return 2;
    case GL_R32F: case GL_RG16F: case GL_RGBA8: case GL_R32UI: case GL_R32I: return 4;
    case GL_RG32F: case GL_RGBA16F: return 8;
    case GL_RGBA32F: return 16;
    default: return 4;
  }
}

const Program_Units& units_of(GLuint program) {
  static std::map<GLuint, Program_Units> cache;
  auto [it, fresh] = cache.try_emplace(program);
  if (!fresh) return it->second;
  GLint count = 0;
  gl::api.GetProgramInterfaceiv(program, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
  for (GLint i = 0; i < count; ++i) {
    const GLenum props[2] = {GL_TYPE, GL_LOCATION};
    GLint values[2] = {};
    gl::api.GetProgramResourceiv(program, GL_UNIFORM, GLuint(i), 2, props, 2, nullptr, values);
    const bool sampler = values[0] == GL_SAMPLER_3D || values[0] == GL_SAMPLER_2D;
    const bool image = values[0] == GL_IMAGE_3D || values[0] == GL_IMAGE_2D;
    if ((!sampler && !image) || values[1] < 0) continue;
    GLint unit = 0;
    gl::api.GetUniformiv(program, values[1], &unit);
    it->second.units.emplace_back(unit, image);
  }
  return it->second;
}

// The bytes of the texels of `texture` that `invocations` can touch, one
// texel each (a region dispatch touches only its region).
size_t texture_bytes(GLuint texture, size_t invocations) {
  if (texture == 0) return 0;
  GLint w = 0, h = 0, d = 0, format = 0;
  gl::api.GetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &w);
  gl::api.GetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &h);
  gl::api.GetTextureLevelParameteriv(texture, 0, GL_TEXTURE_DEPTH, &d);
  gl::api.GetTextureLevelParameteriv(texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  const size_t texels = size_t(w) * size_t(std::max(h, 1)) * size_t(std::max(d, 1));
  return std::min(texels, invocations) * bytes_per_texel(format);
}

// What one dispatch of `groups` must move at least: each texture it samples
// or writes once, no more texels than its invocations reach (a column of
// vertices each for the projection's programs). Read while the hook runs,
// before the dispatch.
size_t dispatch_bytes(GLuint program, std::array<GLuint, 3> groups, bool walks_columns) {
  GLint local[3] = {1, 1, 1};
  gl::api.GetProgramiv(program, GL_COMPUTE_WORK_GROUP_SIZE, local);
  size_t invocations = walks_columns ? PROJECTION_COLUMN : 1;
  for (size_t a = 0; a < 3; ++a) invocations *= size_t(groups[a]) * size_t(local[a]);
  size_t bytes = 0;
  for (auto [unit, image] : units_of(program).units) {
    GLint texture = 0;
    if (image) {
      gl::api.GetIntegeri_v(GL_IMAGE_BINDING_NAME, GLuint(unit), &texture);
    } else {
      gl::api.ActiveTexture(GLenum(GL_TEXTURE0 + unit));
      gl::api.GetIntegerv(GL_TEXTURE_BINDING_3D, &texture);
    }
    bytes += texture_bytes(GLuint(texture), invocations);
  }
  return bytes;
}

// The dispatch hook: per-pass times (glFinish around each dispatch when
// `finish_each`), dispatches and bytes.
struct Step_Meter {
  const Context* ctx = nullptr;
  bool finish_each = false;
  bool count_bytes = false;
  std::array<double, PASS_COUNT> seconds{};
  int dispatches = 0;
  double bytes = 0;
  void (*real)(GLuint, GLuint, GLuint) = nullptr;
};
Step_Meter* g_meter = nullptr;

void metered_dispatch(GLuint x, GLuint y, GLuint z) {
  Step_Meter& m = *g_meter;
  ++m.dispatches;
  GLint current = 0;
  if (m.finish_each || m.count_bytes) gl::api.GetIntegerv(GL_CURRENT_PROGRAM, &current);
  Pass pass = OTHER;
  if (m.finish_each || m.count_bytes)
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i)
      if (program_handle(m.ctx->programs[i]) == Handle(current)) pass = pass_of(P(i));
  if (m.count_bytes) {
    // The sampler query selects other texture units; put back the one
    // that was active.
    GLint active = 0;
    gl::api.GetIntegerv(GL_ACTIVE_TEXTURE, &active);
    const bool columns = pass >= DIVERGENCE && pass <= MULTIGRID_TRANSFERS;
    m.bytes += double(dispatch_bytes(GLuint(current), {x, y, z}, columns));
    gl::api.ActiveTexture(GLenum(active));
  }
  if (!m.finish_each) return m.real(x, y, z);
  gl::api.Finish();
  const Clock::time_point t0 = Clock::now();
  m.real(x, y, z);
  gl::api.Finish();
  m.seconds[size_t(pass)] += std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Meter_Scope {
  explicit Meter_Scope(Step_Meter& m) {
    m.real = gl::api.DispatchCompute;
    g_meter = &m;
    gl::api.DispatchCompute = metered_dispatch;
  }
  ~Meter_Scope() {
    gl::api.DispatchCompute = g_meter->real;
    g_meter = nullptr;
  }
};

void BM_SolverStep(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  const int n = int(state.range(0));
  auto ctx = fire_context(n);
  Step_Meter meter;
  meter.ctx = ctx.get();
  {
    // The warm-up step also measures the bytes: the binding queries would
    // slow the timed steps.
    meter.count_bytes = true;
    Meter_Scope scope(meter);
    do_step(*ctx);
    gl::api.Finish();
  }
  const double bytes = meter.bytes;
  meter = {};
  meter.ctx = ctx.get();
  {
    Meter_Scope scope(meter);
    for (auto _ : state) {
      do_step(*ctx);
      gl::api.Finish();
    }
  }
  state.counters["voxel_updates"] =
      benchmark::Counter(double(n) * n * n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["dispatches_per_step"] = benchmark::Counter(double(meter.dispatches) / double(state.iterations()));
  state.counters["MB_per_step"] = bytes / 1e6;
  state.counters["GB_per_s"] = benchmark::Counter(bytes / 1e9, benchmark::Counter::kIsIterationInvariantRate);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_SolverStep)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SolverPass(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  const auto pass = size_t(state.range(0));
  const int n = int(state.range(1));
  state.SetLabel(std::string(PASS_NAMES[pass]));
  auto ctx = fire_context(n);
  Step_Meter meter;
  meter.ctx = ctx.get();
  meter.finish_each = true;
  Meter_Scope scope(meter);
  do_step(*ctx);  // warm-up: programs specialised, fuel burning
  double mine = 0, total = 0;
  for (auto _ : state) {
    meter.seconds = {};
    do_step(*ctx);
    state.SetIterationTime(meter.seconds[pass]);
    mine += meter.seconds[pass];
    for (double s : meter.seconds) total += s;
  }
  state.counters["share"] = total > 0 ? mine / total : 0;
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_SolverPass)
    ->ArgsProduct({benchmark::CreateDenseRange(0, OTHER - 1, 1), {64, 128}})
    ->ArgNames({"pass", "n"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseManualTime();

}  // namespace
