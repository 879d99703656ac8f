/*
 * Puts compute passes on the GPU: a caller sets a program's uniforms, binds its textures and then
 * dispatches it. Setters and dispatch both go through `make_current`, which skips the GL call when
 * the program is already in use. Bindings are likewise compared with the handles the context
 * remembers for each unit, and only differences reach GL. These caches mirror the GL state of the
 * context, so code that changes the program or a unit directly must update them too, or a later
 * call will wrongly be skipped.
 */
#include "flamelux2/simulator/shader.h"

#include <fmt/format.h>

#include "flamelux2/simulator/context.h"
#include "gl/gl.h"
#include "qts/runtime.h"

namespace flamelux_simulator {

namespace {

// A row without a built program has handle 0, so making it current leaves GL with no program in
// use.
void make_current(Context& ctx, Program_Type program) {
  const Handle h = program_handle(ctx.programs[size_t(program)]);
  if (h == ctx.current_bound_program) return;
  gl::api.UseProgram(GLuint(h));
  ctx.current_bound_program = h;
}

// Makes the program current and answers the location of `name`, or none.
const Uniform_Info* find_uniform(Context& ctx, Program_Type program, std::string_view name) {
  // Comes before the lookup because the glUniform calls write to whichever program is current. It
  // also means that a setter with an unknown name still switches the program.
  make_current(ctx, program);
  const Program& p = ctx.programs[size_t(program)];
  const Uniform_Map* uniforms = nullptr;
  if (const auto* c = std::get_if<Program_Compute>(&p)) uniforms = &c->uniforms;
  if (const auto* r = std::get_if<Program_Raster>(&p)) uniforms = &r->uniforms;
  // An empty row has no uniforms, so setters do nothing for it. The pointer returned below points
  // into the program's own map and is valid only while that entry exists.
  if (uniforms == nullptr) return nullptr;
  auto it = uniforms->find(name);
  return it == uniforms->end() ? nullptr : &it->second;
}

}  // namespace

void use_program(Context& ctx, Program_Type program) { make_current(ctx, program); }

// Uses whatever uniforms and textures are in place, so those have to be set before the call.
// `size` counts texels or items, not work groups.
void dispatch(Context& ctx, Program_Type program, std::array<uint32_t, 3> size, bool barrier,
              std::source_location loc) {
  const Program& p = ctx.programs[size_t(program)];
  const auto* compute = std::get_if<Program_Compute>(&p);
  // Tested before the program is made current, so a skipped pass leaves the bound program alone.
  if (compute != nullptr && compute->handle == 0) {
    // Dispatching with no program is a GL error that silently drops the
    // pass; say once which program is missing instead.
    if (!ctx.unbuilt_programs_reported.test(size_t(program))) {
      ctx.unbuilt_programs_reported.set(size_t(program));
      qlog::error("Program {} was not built; its passes are skipped", program_type_name(program));
    }
    return;
  }
  make_current(ctx, program);
  // Has to end here, since `compute` is dereferenced below. `loc` names the caller that asked for
  // the pass.
  if (compute == nullptr)
    qts::fatal_with_kind(
        "Invalid variant check",
        fmt::format("program {} is {}, not a compute program", program_type_name(program),
                    std::holds_alternative<Program_Raster>(p) ? "a raster program" : "empty"),
        loc);
  std::array<GLuint, 3> groups{};
  for (size_t i = 0; i < 3; ++i) {
    // A local size of 0, as the program table's rows have it before compilation, counts as 1 to
    // avoid dividing by zero.
    const uint32_t local = compute->local_size[i] == 0 ? 1 : compute->local_size[i];
    // Rounds up so that a partial group still covers the last texels: with a local size of 8, 1920
    // gives 240 groups and 1921 gives 241. A size of 0 gives 0 here and is raised to 1 below, so
    // the program must itself cope with invocations beyond the size.
    const uint32_t g = (size[i] + local - 1) / local;
    groups[i] = g < 1 ? 1 : g;
  }
  gl::api.DispatchCompute(groups[0], groups[1], groups[2]);
  // Later passes read what this one stored through samplers and, where
  // loads are cheaper, as images.
  if (barrier) gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

// Position in the list decides the unit: with two entries in `before`, the velocities take units 2
// to 5, the masks 6 to 9, and `after` starts at 10.
std::vector<Texture_Binding> with_animation_textures(std::initializer_list<Texture_Binding> before,
                                                     std::initializer_list<Texture_Binding> after) {
  using T = Texture_Name;
  std::vector<Texture_Binding> list(before);
  for (T name :
       {T::Animation_SDF_Velocity0, T::Animation_SDF_Velocity1, T::Animation_SDF_Velocity2, T::Animation_SDF_Velocity3,
        T::Animation_Mask0, T::Animation_Mask1, T::Animation_Mask2, T::Animation_Mask3})
    list.push_back({name, 0});
  list.insert(list.end(), after);
  return list;
}

void bind_textures(Context& ctx, const std::vector<Texture_Binding>& sampled,
                   std::initializer_list<Texture_Binding> images, std::source_location loc) {
  // Passes `loc` on so that an error names the original caller rather than this overload.
  bind_textures(ctx, std::span(sampled), std::span(images.begin(), images.size()), loc);
}

void bind_textures(Context& ctx, std::span<const Texture_Binding> sampled, std::span<const Texture_Binding> images,
                   std::source_location loc) {
  // Checked before any unit is touched, as the loops index the context's per-unit arrays with k.
  // Units beyond the end of a list keep their earlier bindings.
  qts::ensure(sampled.size() <= UNIT_COUNT && images.size() <= UNIT_COUNT, "at most 32 texture or image bindings");
  // An entry without a texture (`Texture_Name::Invalid`, as `{}` leaves it)
  // keeps its unit's place in the list and leaves the unit empty.
  for (size_t k = 0; k < sampled.size(); ++k) {
    const bool empty = sampled[k].name == Texture_Name::Invalid;
    const Texture_Swap_Chain* chain = empty ? nullptr : &ctx.texture(sampled[k].name);
    const Handle h = empty ? 0 : get_texture_chain_handle(*chain, sampled[k].offset, loc);
    // Only the handle is compared. Deleting a texture drops its bindings in GL and frees its name
    // for reuse, so the remembered handles must be cleared along with it.
    if (h == ctx.current_texture_unit_handle[k]) continue;
    // BindTexture acts on the active unit, so the unit has to be selected first.
    gl::api.ActiveTexture(GLenum(GL_TEXTURE0 + k));
    if (chain != nullptr) {
      gl::api.BindTexture(gl_target(chain->target), GLuint(h));
    } else {
      // A unit holds one binding per target and the cache does not say which target was used, so
      // each of the four is cleared.
      for (GLenum target : {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_2D_ARRAY})
        gl::api.BindTexture(target, 0);
    }
    ctx.current_texture_unit_handle[k] = h;
  }
  for (size_t k = 0; k < images.size(); ++k) {
    const bool empty = images[k].name == Texture_Name::Invalid;
    const Texture_Swap_Chain* chain = empty ? nullptr : &ctx.texture(images[k].name);
    const Handle h = empty ? 0 : get_texture_chain_handle(*chain, images[k].offset, loc);
    const bool load = images[k].load && !empty;
    // The access mode is part of the comparison: a texture that one pass stored to and the next
    // loads from, on the same unit, must be bound again as read-only.
    if (h == ctx.current_image_unit_handle[k] && load == ctx.current_image_unit_load[k]) continue;
    // Emptying a unit still needs a valid format; a chain without textures
    // may have none.
    const GLenum format = h == 0 ? GL_R8 : gl_internal_format(chain->internal);
    // Layered, so that a program reaches all slices of a 3D or array texture through one unit.
    gl::api.BindImageTexture(GLuint(k), GLuint(h), 0, GL_TRUE, 0, load ? GL_READ_ONLY : GL_WRITE_ONLY, format);
    ctx.current_image_unit_handle[k] = h;
    ctx.current_image_unit_load[k] = load;
  }
}

// The 16 values are taken column by column, since GL is told not to transpose them.
void set_uniform_mat4(Context& ctx, Program_Type program, std::string_view name, const std::array<float, 16>& value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name))
    gl::api.UniformMatrix4fv(u->location, 1, GL_FALSE, value.data());
}

// GL lists an array uniform under the name of its first element, hence the fixed "weights[0]".
// Elements past the given count keep their earlier values, and an empty span writes nothing.
void set_uniform_weights(Context& ctx, Program_Type program, std::span<const std::array<float, 4>> weights) {
  if (const Uniform_Info* u = find_uniform(ctx, program, "weights[0]"))
    gl::api.Uniform4fv(u->location, GLsizei(weights.size()), weights.empty() ? nullptr : weights[0].data());
}

// The setter must match the type declared in the shader: GL rejects a float call on an integer
// uniform and leaves its value unchanged.
void set_uniform_f32(Context& ctx, Program_Type program, std::string_view name, float value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name)) gl::api.Uniform1f(u->location, value);
}

void set_uniform_vec2(Context& ctx, Program_Type program, std::string_view name, std::array<float, 2> value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name)) gl::api.Uniform2f(u->location, value[0], value[1]);
}

void set_uniform_vec3(Context& ctx, Program_Type program, std::string_view name, std::array<float, 3> value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name))
    gl::api.Uniform3f(u->location, value[0], value[1], value[2]);
}

void set_uniform_vec4(Context& ctx, Program_Type program, std::string_view name, std::array<float, 4> value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name))
    gl::api.Uniform4f(u->location, value[0], value[1], value[2], value[3]);
}

// Sampler uniforms also take their unit number through this integer form.
void set_uniform_i32(Context& ctx, Program_Type program, std::string_view name, int32_t value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name)) gl::api.Uniform1i(u->location, value);
}

void set_uniform_ivec2(Context& ctx, Program_Type program, std::string_view name, std::array<int32_t, 2> value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name)) gl::api.Uniform2i(u->location, value[0], value[1]);
}

void set_uniform_ivec3(Context& ctx, Program_Type program, std::string_view name, std::array<int32_t, 3> value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name))
    gl::api.Uniform3i(u->location, value[0], value[1], value[2]);
}

void set_uniform_ivec4(Context& ctx, Program_Type program, std::string_view name, std::array<int32_t, 4> value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name))
    gl::api.Uniform4i(u->location, value[0], value[1], value[2], value[3]);
}

void set_uniform_ivec3_size(Context& ctx, Program_Type program, std::array<int32_t, 3> value) {
  set_uniform_ivec3(ctx, program, "size", value);
}

// An unsigned uniform needs this form; GL rejects the signed call for it.
void set_uniform_u32(Context& ctx, Program_Type program, std::string_view name, uint32_t value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name)) gl::api.Uniform1ui(u->location, value);
}

// GL has no boolean call; a GLSL bool set through an integer is true for any nonzero value.
void set_uniform_bool(Context& ctx, Program_Type program, std::string_view name, bool value) {
  if (const Uniform_Info* u = find_uniform(ctx, program, name)) gl::api.Uniform1i(u->location, value ? 1 : 0);
}

}  // namespace flamelux_simulator
