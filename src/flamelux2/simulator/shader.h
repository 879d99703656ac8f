#pragma once
// The steps every GPU pass is written in: make the pass's program current,
// set its uniforms by name, bind its textures, dispatch over a size in
// texels and optionally put a barrier behind it for the texel fetches and
// image loads of later passes. The helpers keep the context's bound-program
// cache exact.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

struct Context;

// Entry k of a binding list goes to unit k: the chain's texture at
// (current_index + offset) mod count.
struct Texture_Binding {
  Texture_Name name = Texture_Name::Invalid;
  int64_t offset = 0;
  // An image unit the program loads from (bound read-only) rather than
  // stores to (bound write-only).
  bool load = false;
};

// Groups per axis are max(1, ceil(size / local_size)). A compute program that
// failed to build is not dispatched (reported once per program); a raster
// or empty entry is a broken invariant that ends the process.
void dispatch(Context& ctx, Program_Type program, std::array<uint32_t, 3> size, bool barrier,
              std::source_location loc = std::source_location::current());

// Sampled textures to texture units, images to image units (level 0,
// layered, write-only, the chain's own format). At most 32 entries each.
void bind_textures(Context& ctx, std::span<const Texture_Binding> sampled, std::span<const Texture_Binding> images,
                   std::source_location loc = std::source_location::current());

// A sampled list with the shapes' eight animation textures (the velocities,
// then the masks, of frames 0 to 3) between `before` and `after`: the order
// in which every program that evaluates the shapes declares them.
std::vector<Texture_Binding> with_animation_textures(std::initializer_list<Texture_Binding> before,
                                                     std::initializer_list<Texture_Binding> after = {});
// bind_textures with the images written in place.
void bind_textures(Context& ctx, const std::vector<Texture_Binding>& sampled,
                   std::initializer_list<Texture_Binding> images,
                   std::source_location loc = std::source_location::current());

// Makes the program current (a raster pass before it draws).
void use_program(Context& ctx, Program_Type program);

// Each setter makes the program current, then sets the uniform when the
// program declares it; an unknown name changes nothing else.
void set_uniform_mat4(Context& ctx, Program_Type program, std::string_view name, const std::array<float, 16>& value);
void set_uniform_weights(Context& ctx, Program_Type program, std::span<const std::array<float, 4>> weights);
void set_uniform_f32(Context& ctx, Program_Type program, std::string_view name, float value);
void set_uniform_vec2(Context& ctx, Program_Type program, std::string_view name, std::array<float, 2> value);
void set_uniform_vec3(Context& ctx, Program_Type program, std::string_view name, std::array<float, 3> value);
void set_uniform_vec4(Context& ctx, Program_Type program, std::string_view name, std::array<float, 4> value);
void set_uniform_i32(Context& ctx, Program_Type program, std::string_view name, int32_t value);
void set_uniform_ivec2(Context& ctx, Program_Type program, std::string_view name, std::array<int32_t, 2> value);
void set_uniform_ivec3(Context& ctx, Program_Type program, std::string_view name, std::array<int32_t, 3> value);
void set_uniform_ivec4(Context& ctx, Program_Type program, std::string_view name, std::array<int32_t, 4> value);
void set_uniform_ivec3_size(Context& ctx, Program_Type program, std::array<int32_t, 3> value);
void set_uniform_u32(Context& ctx, Program_Type program, std::string_view name, uint32_t value);
void set_uniform_bool(Context& ctx, Program_Type program, std::string_view name, bool value);

}  // namespace flamelux_simulator
