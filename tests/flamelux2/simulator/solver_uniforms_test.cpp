// The upload routines read back through the driver from the programs that
// declare the groups.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "flamelux2/simulator/simulator_run_parts.h"
#include "flamelux2/simulator/uniform_types.h"
#include "graph/type_info.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

// Readback asks the driver by program and name, so an expected value below is what the linked
// program holds, not what an upload routine meant to send. Only the programs built in SetUp, or
// one a test installs itself, can be queried.
class Uniform_Groups : public Solver {
 protected:
  // The base set-up comes first because the helpers and the uploads work through ctx. The grid of
  // 16 is what the masking test later reads back as size {16, 16, 16}.
  void SetUp() override {
    Solver::SetUp();
    build({P::Inject_Combustion_2, P::Masking_2, P::Gradient_2});
    grid(16);
  }

  // GL answers -1 for a name that is not an active uniform of the program. A query at -1 is a GL
  // error and writes nothing, so the helpers below then return their zero-filled values.
  GLint location(P p, const char* name) {
    return gl::api.GetUniformLocation(GLuint(program_handle(ctx->programs[size_t(p)])), name);
  }
  // GL writes as many components as the uniform has, whatever the caller wants, so the buffer
  // holds four even though one is returned. A matrix would not fit.
  float f(P p, const char* name) {
    float v[4] = {};
    gl::api.GetUniformfv(GLuint(program_handle(ctx->programs[size_t(p)])), location(p, name), v);
    return v[0];
  }
  // A vec3 fills three components and leaves the last at 0, which is why the expected vectors
  // below end in 0.
  Vec4 f4(P p, const char* name) {
    Vec4 v{};
    gl::api.GetUniformfv(GLuint(program_handle(ctx->programs[size_t(p)])), location(p, name), v.data());
    return v;
  }
  // Also serves single integers and flag words, whose value is in element 0.
  std::array<int, 4> i4(P p, const char* name) {
    std::array<int, 4> v{};
    gl::api.GetUniformiv(GLuint(program_handle(ctx->programs[size_t(p)])), location(p, name), v.data());
    return v;
  }
};

TEST_F(Uniform_Groups, SimulationEmitterAndColliderGroupsReadBack) {
  Uniforms_Advect u;
  u.sim.num_voxels = {16, 32, 48};
  u.sim.buoyancy = 1.5f;
  u.sim.fuel_OIF = 0.25f;
  u.sim.wind_direction = {1, 2, 3};
  u.sim.dt = 0.125f;
  u.sim.flags = {Advect_Simulation_Flags::DISABLE_STICKY_COLLIDERS};
  u.emitterCount = 12;  // more than the array holds: clamped to 8
  // Values follow the index, so an element written to the wrong slot shows: emitter 7 gets
  // fuel_max 7.5, emitter 3 gets num_shapes 6.
  for (int i = 0; i < 8; ++i) {
    u.emitter[size_t(i)].fuel_max = float(i) + 0.5f;
    u.emitter[size_t(i)].num_shapes = i * 2;
    u.emitter[size_t(i)].smoke_primary_color = {float(i), 0.5f, 0.25f};
    u.emitter[size_t(i)].flags = {Advect_Emitter_Flags::SHADOW_CASTER};
  }
  const P p = P::Inject_Combustion_2;
  upload_simulation_uniforms(*ctx, p, &u);
  EXPECT_EQ(i4(p, "sim_num_voxels"), (std::array<int, 4>{16, 32, 48, 0}));
  EXPECT_EQ(f(p, "sim_buoyancy"), 1.5f);
  EXPECT_EQ(f(p, "sim_fuel_OIF"), 0.25f);
  EXPECT_EQ(f4(p, "sim_wind_direction"), (Vec4{1, 2, 3, 0}));
  EXPECT_EQ(f(p, "sim_dt"), 0.125f);
  // The flag set arrives as a bit mask: this one flag is bit 2, and 1 << 2 is 4. The collider flag
  // further down is bit 4, so it reads as 16.
  EXPECT_EQ(i4(p, "sim_flags")[0], 4);
  EXPECT_EQ(i4(p, "emitterCount")[0], 8);
  // Element 7 is the last one the clamped count of 8 covers.
  EXPECT_EQ(f(p, "emitter[7].fuel_max"), 7.5f);
  EXPECT_EQ(i4(p, "emitter[3].num_shapes")[0], 6);
  EXPECT_EQ(f4(p, "emitter[2].smoke_primary_color"), (Vec4{2, 0.5f, 0.25f, 0}));

  Uniforms_Colliders c;
  c.colliderCount = 2;
  c.collider[1].distance_repulse = 64;
  c.collider[1].flags = {Advect_Collider_Flags::VOLUME_COLLIDER};
  upload_collider_uniforms(*ctx, P::Gradient_2, &c);
  EXPECT_EQ(f(P::Gradient_2, "collider[1].distance_repulse"), 64.0f);
  EXPECT_EQ(i4(P::Gradient_2, "collider[1].flags")[0], 16);
  EXPECT_EQ(i4(P::Gradient_2, "colliderCount")[0], 2);
}

// One Uniform1i call is the count itself. The other three spies cover the remaining setter kinds,
// so a stray field of an emitter that is not there would raise their sum above 0.
TEST_F(Uniform_Groups, NoEmittersSetOnlyTheCount) {
  test_support::Gl_Spy<&gl::Api::Uniform1i> ints;
  test_support::Gl_Spy<&gl::Api::Uniform1f> floats;
  test_support::Gl_Spy<&gl::Api::Uniform3f> vectors;
  test_support::Gl_Spy<&gl::Api::Uniform1ui> uints;
  Uniforms_Advect_Limited none;
  upload_emitter_array(*ctx, P::Inject_Combustion_2, none.emitter.data(), none.emitterCount);
  EXPECT_EQ(ints.calls, 1);
  EXPECT_EQ(floats.calls + vectors.calls + uints.calls, 0);
}

TEST_F(Uniform_Groups, MaskingDerivedValues) {
  // References, not copies: upload_masking_uniforms gets no record and reads these members from
  // the context, and it writes the modulation arrays back into m.
  Simulation_Context& s = ctx->sim_ctx;
  const P p = P::Masking_2;
  Uniforms_Masking& m = s.masking_uniforms;
  m.show_sim = 1;
  m.smoke_mb_style = int32_t(MotionBlur_Style::Box);
  m.volume_post_process = int32_t(Volume_Post_Process_Type::Sharpen);
  m.sharpen_smoke_intensity = 0.5f;
  m.sharpen_temperature_intensity = 0.25f;
  m.modulation_target_combustion = {13, 0, 0, 5};
  m.modulation_source_combustion = {0, 2, 11, 0};
  // The step is the inverse of timestep, so 0 needs its own case: dt must arrive as 0. The second
  // upload below uses 30 and expects 1/30.
  s.timestep = 0;  // no steps: no infinite blur step
  s.uniforms_raymarch.element_fuel_level = 0.5f;
  s.uniforms_raymarch.element_flames_level = 1;
  s.smoke_density_scale = 100;
  s.fuel_density_scale = 80;
  s.flames_density_min = 20;
  // The last two arguments are the time in seconds and an extra smoke density in percent. The
  // sharpen weights come out as the negated intensities, and flames_density_min as 20 / 100.
  upload_masking_uniforms(*ctx, p, 2.5f, 10);
  EXPECT_EQ(f(p, "time_in_seconds"), 2.5f);
  EXPECT_EQ(f(p, "dt"), 0.0f);
  EXPECT_EQ(f4(p, "weight_box"), (Vec4{1, 0, 0, 0}));
  EXPECT_EQ(f4(p, "weight_sharpen"), (Vec4{-0.5f, -0.25f, 0, 0}));
  EXPECT_FLOAT_EQ(f(p, "smoke_density_scale"), 1.1f);  // (extra 10 + 100) %
  EXPECT_EQ(f(p, "fuel_density_scale"), 0.0f);          // fuel level is not exactly 1
  EXPECT_FLOAT_EQ(f(p, "flames_density_min"), 0.2f);
  EXPECT_EQ(i4(p, "size"), (std::array<int, 4>{16, 16, 16, 0}));
  EXPECT_EQ(m.modulation_target_combustion, (std::array<int32_t, 4>{13, 0, 0, 5}));  // combustion keeps them

  // The second upload reuses everything set above. Colored smoke ignores the fuel level of 0.5 and
  // the flames minimum of 20, and expects the fixed values 1 and 0 instead.
  s.simulation_mode = Simulation_Mode::Colored_Smoke;
  s.timestep = 30;
  upload_masking_uniforms(*ctx, p, 0, 0);
  EXPECT_FLOAT_EQ(f(p, "dt"), 1.0f / 30);
  EXPECT_EQ(f(p, "fuel_density_scale"), 1.0f);
  EXPECT_EQ(f(p, "flames_density_min"), 0.0f);
  // Target 13 (fuel), source 2 (fuel) and target 5 (all) switch off; source
  // 11 (pre-processed smoke) with target 0 stays.
  EXPECT_EQ(m.modulation_target_combustion, (std::array<int32_t, 4>{1000, 1000, 0, 1000}));
  // The uniform must carry the same switched-off entries as the record in the context. Source
  // entry 1 is enough to switch off its pair although its target is 0.
  EXPECT_EQ(i4(p, "modulation_target_combustion"), (std::array<int, 4>{1000, 1000, 0, 1000}));
}

// ------------------------------------------------------------------ probe

// One field of a reflected record as a uniform: its GLSL type, and how a
// distinct test value is written into the record and read back.
struct Probe_Field {
  // Points into the reflected type's field list, which has to outlive this record.
  const graph::Field_Info* field;
  std::string glsl;  // "float", "ivec3", ...
  char scalar;       // 'f', 'i', 'u', 'b'
  int count;
};

// Looks through the declared type to its base, then through one level of array. An array of three
// signed integers gives "ivec3", 'i' and 3; an enum gives "int" and a bit set "uint". Kinds not
// named here count as float.
Probe_Field probe_field(const graph::Field_Info& f) {
  graph::Type_Id t = graph::base_type(f.type);
  int count = 1;
  // Both assignments belong to the if through the comma, and their order matters: the length is
  // read before t moves on to the element type.
  if (t->kind == graph::Type_Kind::ARRAY) count = int(t->count), t = graph::base_type(t->elem);
  char scalar = 'f';
  if (t->kind == graph::Type_Kind::BOOL) scalar = 'b';
  else if (t->kind == graph::Type_Kind::ENUM) scalar = 'i';
  else if (t->kind == graph::Type_Kind::BIT_SET) scalar = 'u';
  else if (t->kind == graph::Type_Kind::INTEGER) scalar = t->is_signed ? 'i' : 'u';
  static const std::map<char, std::pair<std::string, std::string>> names = {
      {'f', {"float", "vec"}}, {'i', {"int", "ivec"}}, {'u', {"uint", "uvec"}}, {'b', {"bool", "bvec"}}};
  const auto& [one, many] = names.at(scalar);
  return {&f, count == 1 ? one : fmt::format("{}{}", many, count), scalar, count};
}

// Writes value k (+ 0.25 per component) into the field of `record`.
void probe_write(const Probe_Field& f, void* record, int k) {
  char* at = static_cast<char*>(record) + f.field->offset;
  // Size of one component: a 12-byte array of three gives 4.
  const size_t size = graph::base_type(f.field->type)->size / size_t(f.count);
  for (int c = 0; c < f.count; ++c, at += size) {
    if (f.scalar == 'f') {
      // Halves and quarters of numbers this small are exact in a float, so the readback can be
      // compared with EXPECT_EQ.
      const float v = float(k) + 0.25f * float(c) + 0.5f;
      std::memcpy(at, &v, 4);
    } else if (f.scalar == 'b') {
      *reinterpret_cast<bool*>(at) = k % 2 == 1;
    } else {
      // Copies no more than the component's own size, so a field narrower than four bytes does not
      // spill into its neighbour.
      const int32_t v = k + c;
      std::memcpy(at, &v, std::min<size_t>(size, 4));
    }
  }
}

// The uniform `name` of `program` equals what probe_write put for k.
void probe_expect(GLuint program, const std::string& name, const Probe_Field& f, int k) {
  SCOPED_TRACE(name);
  const GLint location = gl::api.GetUniformLocation(program, name.c_str());
  // A missing name ends this check alone, and the trace above says which uniform it was.
  ASSERT_GE(location, 0);
  std::array<float, 4> fv{};
  std::array<GLint, 4> iv{};
  std::array<GLuint, 4> uv{};
  // The getter follows the GLSL type; a bool comes back through the integer getter as 0 or 1.
  if (f.scalar == 'f') gl::api.GetUniformfv(program, location, fv.data());
  else if (f.scalar == 'u') gl::api.GetUniformuiv(program, location, uv.data());
  else gl::api.GetUniformiv(program, location, iv.data());
  // Repeats the formulas of probe_write, so the two must change together.
  for (int c = 0; c < f.count; ++c) {
    if (f.scalar == 'f') EXPECT_EQ(fv[size_t(c)], float(k) + 0.25f * float(c) + 0.5f);
    else if (f.scalar == 'b') EXPECT_EQ(iv[size_t(c)], k % 2);
    else if (f.scalar == 'u') EXPECT_EQ(uv[size_t(c)], GLuint(k + c));
    else EXPECT_EQ(iv[size_t(c)], k + c);
  }
}

// A group of uniforms: the record, the name each field is set under
// ("" when not set) and, for struct arrays, the array and its length.
struct Probe_Group {
  const char* what;
  graph::Type_Id record;
  // Maps a record's field name to its uniform name, or to its member name inside the struct when
  // array is set.
  std::function<std::string(std::string_view)> name;
  const char* array = nullptr;
  int elements = 1;
};

// A program declaring every uniform of the groups once (groups may share
// names), each used so that the linker keeps it.
std::string probe_source(const std::vector<Probe_Group>& groups) {
  std::string decl, use;
  std::set<std::string> declared;
  for (const Probe_Group& g : groups) {
    std::string members;
    for (const graph::Field_Info& f : g.record->fields) {
      const std::string name = g.name(f.name);
      // GLSL rejects a second declaration of the same uniform, so a name shared by two groups is
      // declared by the first. Struct members have a scope of their own and skip that test.
      if (name.empty() || (!g.array && !declared.insert(name).second)) continue;
      const Probe_Field pf = probe_field(f);
      if (g.array) {
        members += fmt::format("  {} {};\n", pf.glsl, name);
        // Each element is read by a constant index, since a linker may drop elements that nothing
        // reads. One component is enough to keep a whole vector.
        for (int i = 0; i < g.elements; ++i) use += fmt::format("  acc += float({}[{}].{}{});\n", g.array, i, name, pf.count > 1 ? ".x" : "");
      } else {
        decl += fmt::format("uniform {} {};\n", pf.glsl, name);
        use += fmt::format("  acc += float({}{});\n", name, pf.count > 1 ? ".x" : "");
      }
    }
    if (g.array) decl += fmt::format("struct S_{0} {{\n{1}}};\nuniform S_{0} {0}[{2}];\n", g.array, members, g.elements);
  }
  // The sum ends in a storage buffer, so the reads have a visible effect. The two counts are
  // written out by hand because they are not fields of the reflected records.
  return "#version 450\nlayout(local_size_x = 1) in;\nlayout(std430, binding = 0) buffer Out { float result; };\n" + decl +
         "uniform int emitterCount;\nuniform int colliderCount;\nvoid main() {\n  float acc = float(emitterCount + colliderCount);\n" +
         use + "  result = acc;\n}\n";
}

// Every field each routine uploads reads back from a probe program that
// declares all of them, so a name or a type that differs from the
// declaration (which the setters would silently skip) shows.
TEST_F(Uniform_Groups, AProbeReadsBackEveryFieldOfEveryRoutine) {
  const std::set<std::string_view> not_uploaded = {"simulation_mode", "sim_frame", "force_diffusion",
                                                   "temperature_diffusion", "fuel_diffusion", "smoke_diffusion",
                                                   "flames_diffusion", "blocking_ground", "color_diffusion"};
  // "dt" becomes "sim_dt", while the two advection modes keep their bare names. An empty result
  // leaves the field out of both the probe program and the check.
  auto sim_name = [&](std::string_view f) -> std::string {
    if (not_uploaded.contains(f)) return "";
    if (f == "velocity_advection_mode" || f == "voxel_advection_mode") return std::string(f);
    return fmt::format("sim_{}", f);
  };
  auto own = [](std::string_view f) { return std::string(f); };
  const std::vector<Probe_Group> groups = {
      {"simulation", graph::type_of<Uniforms_Advect_Simulation>(), sim_name},
      {"emitters", graph::type_of<Uniforms_Advect_Emitter>(), own, "emitter", MAX_EMITTERS},
      {"colliders", graph::type_of<Uniforms_Advect_Collider>(), own, "collider", MAX_COLLIDERS},
      {"raymarch", graph::type_of<Uniforms_Raymarch>(),
       [](std::string_view f) { return f == "unlit_mode" ? std::string() : std::string(f); }},
      {"post-processing", graph::type_of<Uniforms_Postprocess>(), own},
  };
  // Puts the probe in the Init slot, so the uploads aimed at P::Init reach it. The handle is read
  // only afterwards, when the slot holds the new program.
  sim_test::install_compute(*ctx, P::Init, probe_source(groups));
  const GLuint program = GLuint(program_handle(ctx->programs[size_t(P::Init)]));

  Uniforms_Advect advect;
  Uniforms_Colliders colliders;
  Uniforms_Raymarch raymarch;
  Uniforms_Postprocess post;
  // Group g, element i counts its values up from 1000 g + 100 i.
  auto base = [](size_t g, int i) { return int(1000 * g) + 100 * i; };
  // Every field takes a number, uploaded or not, so the check can count along. The fourth field of
  // emitter 2 gets k = 1000 + 200 + 3 = 1203, or 1203.5 if it is a float.
  auto fill = [&](size_t g, void* record, int i) {
    int k = base(g, i);
    for (const graph::Field_Info& f : groups[g].record->fields) probe_write(probe_field(f), record, k++);
  };
  // The first argument is an index into groups, so these calls must follow the order of that list.
  fill(0, &advect.sim, 0);
  for (int i = 0; i < MAX_EMITTERS; ++i) fill(1, &advect.emitter[size_t(i)], i);
  advect.emitterCount = MAX_EMITTERS;
  for (int i = 0; i < MAX_COLLIDERS; ++i) fill(2, &colliders.collider[size_t(i)], i);
  colliders.colliderCount = MAX_COLLIDERS;
  fill(3, &raymarch, 0);
  fill(4, &post, 0);
  // This order decides which value a shared name ends with, and the check below relies on it being
  // the order of groups.
  upload_simulation_uniforms(*ctx, P::Init, &advect);
  upload_collider_uniforms(*ctx, P::Init, &colliders);
  upload_raymarch_uniforms(*ctx, P::Init, &raymarch);
  upload_postprocess_uniforms(*ctx, P::Init, &post);

  // Backwards: a name two routines share holds the later routine's value.
  std::set<std::string> checked;
  for (size_t gi = groups.size(); gi-- > 0;) {
    const Probe_Group& g = groups[gi];
    SCOPED_TRACE(g.what);
    for (int i = 0; i < g.elements; ++i) {
      int k = base(gi, i);
      for (const graph::Field_Info& f : g.record->fields) {
        const std::string name = g.array ? fmt::format("{}[{}].{}", g.array, i, g.name(f.name)) : g.name(f.name);
        // The first group to insert a name while walking backwards is the last that uploaded it;
        // earlier groups then pass over it.
        if (!g.name(f.name).empty() && checked.insert(name).second) probe_expect(program, name, probe_field(f), k);
        // Counts skipped fields too, to stay in step with fill.
        ++k;
      }
    }
  }
  EXPECT_EQ(i4(P::Init, "emitterCount")[0], MAX_EMITTERS);
  EXPECT_EQ(i4(P::Init, "colliderCount")[0], MAX_COLLIDERS);
}

}  // namespace
}  // namespace solver_test
