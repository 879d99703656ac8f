#pragma once
// Numbers shared by the host code and the GLSL sources; the GLSL side holds
// the same values in shaders/Common/enums.glinc.
#include <cstdint>

#include "graph/type_info.h"
#include "qts/bit_set.h"

namespace flamelux_simulator {

// Storage-buffer binding points.
enum Buffer_Binding : uint32_t {
  BUFFER_BINDING_EMITTER_DISTANCE_DATA = 0,
  BUFFER_BINDING_COLLIDER_DISTANCE_DATA = 1,
  BUFFER_BINDING_MASK_DISTANCE_DATA = 2,
  BUFFER_BINDING_PARTICLE_DATA = 3,
  BUFFER_BINDING_FORCE_DATA = 4,
  BUFFER_BINDING_GPU_PARTICLES_DATA = 5,
  BUFFER_BINDING_GPU_PARTICLES_DISPLAY_DATA = 6,
  BUFFER_BINDING_GPU_PARTICLES_INDICES_AND_DISTANCE_DATA = 7,
  BUFFER_BINDING_GPU_PARTICLES_EMISSION_POOL = 8,
  BUFFER_BINDING_GPU_PARTICLES_COUNTERS_EMISSION = 9,
  BUFFER_BINDING_GPU_PARTICLES_EMITTERS = 10,
  BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA = 11,
  BUFFER_BINDING_VORTICLES = 12,
  BUFFER_BINDING_PARTICLE_FEEDBACK_DATA = 13,
  BUFFER_BINDING_SOIT_DATA = 14,
  BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION = 15,
  BUFFER_BINDING_GPU_PARTICLES_DISTANCE_DATA = 16,
  BUFFER_BINDING_VECTOR_FIELD_DATA = 17,
  BUFFER_BINDING_VECTOR_FIELD_MASK_DATA = 18,
  BUFFER_BINDING_MODEL_VERTEX_TRANSFORMED_DATA = 19,
  BUFFER_BINDING_PARTICLES_COMPACT_INDEX_DATA = 20,
  BUFFER_BINDING_PARTICLES_COUNTER_DATA = 21,
};

// Operation codes of a distance operation: below EMIT_TYPE_LAST a push,
// below EMIT_TYPE_MODIFIER_LAST a change of the top, below
// EMIT_TYPE_BLEND_LAST a blend of the top two.
enum Emit_Type : int32_t {
  EMIT_TYPE_SPHERE = 0,
  EMIT_TYPE_BOX = 1,
  EMIT_TYPE_ROUNDED_BOX = 2,
  EMIT_TYPE_CAPSULE = 3,
  EMIT_TYPE_TORUS = 4,
  EMIT_TYPE_CYLINDER = 5,
  EMIT_TYPE_ROUNDED_CYLINDER = 6,
  EMIT_TYPE_TUBE = 7,
  EMIT_TYPE_CONE = 8,
  EMIT_TYPE_ROUNDED_CONE = 9,
  EMIT_TYPE_ELLIPSOID = 10,
  EMIT_TYPE_HEMISPHERE = 11,
  EMIT_TYPE_SPIRAL = 12,
  EMIT_TYPE_PARTICLES = 13,
  EMIT_TYPE_PARTICLES_CAPSULE = 14,
  EMIT_TYPE_NOISE = 15,
  EMIT_TYPE_RT_VOXELIZED_MESH = 16,
  EMIT_TYPE_PARTICLES_IMPACT = 17,
  EMIT_TYPE_BURST_SPHERE = 20,
  EMIT_TYPE_BURST_CYLINDER = 21,
  EMIT_TYPE_BURST_RING = 22,
  EMIT_TYPE_BURST_HOLLOW_SPHERE = 23,
  EMIT_TYPE_BURST_SPIKE = 24,
  EMIT_TYPE_LAST = 99,
  EMIT_TYPE_MODIFIER_ROUNDING = 100,
  EMIT_TYPE_MODIFIER_GOLF_BALL = 101,
  EMIT_TYPE_MODIFIER_INVERT = 102,
  EMIT_TYPE_MODIFIER_BURST_COMBINER_SPHERE = 110,
  EMIT_TYPE_MODIFIER_BURST_COMBINER_CYLINDER = 111,
  EMIT_TYPE_MODIFIER_BURST_COMBINER_RING = 112,
  EMIT_TYPE_MODIFIER_BURST_COMBINER_HOLLOW_SPHERE = 113,
  EMIT_TYPE_MODIFIER_BURST_COMBINER_SPIKE = 114,
  EMIT_TYPE_MODIFIER_LAST = 199,
  EMIT_TYPE_BLEND_UNION = 200,
  EMIT_TYPE_BLEND_SMOOTH_UNION = 201,
  EMIT_TYPE_BLEND_SUBTRACTION = 202,
  EMIT_TYPE_BLEND_SMOOTH_SUBTRACTION = 203,
  EMIT_TYPE_BLEND_INTERSECTION = 204,
  EMIT_TYPE_BLEND_SMOOTH_INTERSECTION = 205,
  EMIT_TYPE_BLEND_ADD = 206,
  EMIT_TYPE_BLEND_MORPH = 207,
  EMIT_TYPE_BLEND_LAST = 299,
  EMIT_TYPE_ADD_FROM_STACK_NOW = 400,
  // A shared shape's result: the top entry is copied into register
  // `params[0]` (its bit pattern; stack slot capacity - 1 - register), and
  // later pushed again from there.
  EMIT_TYPE_STACK_STORE = 401,
  EMIT_TYPE_STACK_LOAD = 402,
};

// Bits of the simulation's `flags` uniform ("sim_flags").
enum Advect_Simulation_Flag : uint32_t {
  SIMULATION_FLAG_ADVECT_BFECC_VELOCITY_DEPRECATED = 1u << 0,
  SIMULATION_FLAG_SMOKE_DIFFUSION_BY_TEMP = 1u << 1,
  SIMULATION_FLAG_DISABLE_STICKY_COLLIDERS = 1u << 2,
};

// The pass mode of a frame, handed unchanged from the set-up to the frame
// driver.
enum class Draw_Mode : uint8_t {
  Raytracer = 0,  // the scene viewport
  Preview = 1,    // the Render node's preview
  Debug = 2,      // lighting volumes only
  No_Render = 3,  // nothing changed: keep the last image
};

// The application's pending request to the simulation.
enum class Sim_Request : int32_t {
  None = 0,
  Reset = 1,       // soft inside a running loop, hard otherwise
  Hard_Reset = 2,  // also the start of an export
  Step_Once = 3,
};

enum class SDF_Aa_Mode : uint8_t {
  None = 0,
  FXAA = 1,
};

enum class SOIT_Quality : uint8_t {
  Low = 0,
  High = 1,
};

enum class Main_Rendering_Mode : uint8_t {
  Volumetric = 0,
  Volumetric_Inject = 1,
  Particles_Experimental = 2,
  Hybrid_Experimental = 3,
};

// What an image pass writes.
enum class Render_Layer : int32_t {
  Render_Combined = 0,
  Render_Key = 1,
  Render_Ambient = 2,
  Render_Emissive = 3,
  Render_Scattering = 4,
  Render_Emissive_Scattering = 5,
  Render_Alpha = 6,
  Shapes_Combined = 7,
  Shapes_Key = 8,
  Shapes_Ambient = 9,
  Shapes_Emissive = 10,
  Shapes_Scattering = 11,
  Shapes_Emissive_Scattering = 12,
  Shapes_Shadow = 13,
  Shapes_Alpha = 14,
  Motion_Vector = 15,
  Albedo = 16,
  Depth = 17,
  Smoke_mask = 18,
  Temperature = 19,
  Flames_mask = 20,
  Normal = 21,
  Derivative_Normal = 22,
  SixPoints1 = 23,
  SixPoints2 = 24,
  Shapes_Shadow_RGB = 25,
};

// Flag sets of the uniform records; enumerator N is bit N.
enum class Advect_Simulation_Flags : uint8_t {
  _ADVECT_BFECC_VELOCITY_DEPRECATED = 0,
  SMOKE_DIFFUSION_BY_TEMP = 1,
  DISABLE_STICKY_COLLIDERS = 2,
};
enum class Advect_Emitter_Flags : uint8_t {
  SHOW_EMITTER = 0,
  SHADOW_CASTER = 1,
};
enum class Advect_Collider_Flags : uint8_t {
  SHOW_COLLIDER = 0,
  SHADOW_CASTER = 1,
  COLLIDER_EMIT_LIGHT = 2,
  DO_COLLISIONS = 3,
  VOLUME_COLLIDER = 4,
  PARTICLE_COLLIDER = 5,
};
// Bits 2 + e and 7 + e (e < 5) name the particle emitters' gradient rows;
// the shaders read them from the same word.
enum class Uniforms_Gradients_Flags : uint8_t {
  SMOKE = 0,
  FIRE = 1,
};

using Advect_Simulation_Flag_Set = Bit_Set<Advect_Simulation_Flags, uint32_t>;
using Advect_Emitter_Flag_Set = Bit_Set<Advect_Emitter_Flags, uint32_t>;
using Advect_Collider_Flag_Set = Bit_Set<Advect_Collider_Flags, uint32_t>;
using Uniforms_Gradients_Flag_Set = Bit_Set<Uniforms_Gradients_Flags, uint32_t>;

const graph::Type_Info* describe_type(graph::Type_Tag<Draw_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Sim_Request>);
const graph::Type_Info* describe_type(graph::Type_Tag<SDF_Aa_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<SOIT_Quality>);
const graph::Type_Info* describe_type(graph::Type_Tag<Main_Rendering_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Render_Layer>);
const graph::Type_Info* describe_type(graph::Type_Tag<Advect_Simulation_Flags>);
const graph::Type_Info* describe_type(graph::Type_Tag<Advect_Emitter_Flags>);
const graph::Type_Info* describe_type(graph::Type_Tag<Advect_Collider_Flags>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Gradients_Flags>);

}  // namespace flamelux_simulator
