#pragma once
// Parameter descriptors of the scene node kinds, one table per kind.
#include <cstdint>
#include <vector>

#include "graph/registry.h"

namespace nodes {

std::vector<graph::Parameter_Info> camera_parameters();  // "Camera", 25
std::vector<graph::Parameter_Info> light_point_parameters();  // "Light: Point", 5
std::vector<graph::Parameter_Info> light_directional_parameters();  // "Light: Directional", 10
std::vector<graph::Parameter_Info> light_ambient_parameters();  // "Light: Ambient", 7
std::vector<graph::Parameter_Info> light_spot_parameters();  // "Light: Spot", 12
std::vector<graph::Parameter_Info> simulation_parameters();  // "Simulation", 115
std::vector<graph::Parameter_Info> shading_parameters();  // "Shading", 88
std::vector<graph::Parameter_Info> ground_parameters();  // "Ground", 7
std::vector<graph::Parameter_Info> skybox_parameters();  // "Skybox", 9
std::vector<graph::Parameter_Info> volume_parameters();  // "Volume Processing", 104
std::vector<graph::Parameter_Info> scene_parameters();  // "Scene", 55
std::vector<graph::Parameter_Info> emitter_parameters();  // "Emitter: Volume", 39
std::vector<graph::Parameter_Info> particles_emitter_parameters();  // "Emitter: Particles", 102
std::vector<graph::Parameter_Info> shape_primitive_parameters();  // "Shape: Primitive", 40
std::vector<graph::Parameter_Info> shape_burst_parameters();  // "Shape: Burst", 33
std::vector<graph::Parameter_Info> shape_noise_parameters();  // "Shape: Noise", 9
std::vector<graph::Parameter_Info> shape_blend_parameters();  // "Shape: Blend", 7
std::vector<graph::Parameter_Info> shape_particles_parameters();  // "Shape: Particles", 64
std::vector<graph::Parameter_Info> shape_modifier_parameters();  // "Shape: Modifier", 6
std::vector<graph::Parameter_Info> shape_transform_parameters();  // "Shape: Transform", 8
std::vector<graph::Parameter_Info> import_parameters();  // "Import", 58
std::vector<graph::Parameter_Info> collider_parameters();  // "Collider", 20
std::vector<graph::Parameter_Info> force_point_parameters();  // "Force: Point", 40
std::vector<graph::Parameter_Info> force_vorticles_parameters();  // "Force: Vorticles", 55
std::vector<graph::Parameter_Info> force_line_parameters();  // "Force: Line", 46
std::vector<graph::Parameter_Info> force_toroidal_parameters();  // "Force: Toroidal", 42
std::vector<graph::Parameter_Info> force_vector_field_parameters();  // "Force: Vector Field", 40
std::vector<graph::Parameter_Info> force_noise_parameters();  // "Force: Noise", 39
std::vector<graph::Parameter_Info> render_parameters();  // "Render", 59
std::vector<graph::Parameter_Info> export_vdb_parameters();  // "Export: VDB", 30
std::vector<graph::Parameter_Info> export_particles_parameters();  // "Export: Particles", 13
std::vector<graph::Parameter_Info> camera_utility_look_at_parameters();  // "Camera: Look At", 6

// The octave counts of the noises (Volume Processing's modulations, "Shape:
// Noise", "Force: Noise") have a fixed range that no value passes; the GPU
// loops as many times as it is handed, so what reaches it is brought into
// that range (NaN as the lowest) wherever it is handed over.
inline constexpr double NOISE_OCTAVES_MIN = 1.0;
inline constexpr double NOISE_OCTAVES_MAX = 8.0;
double noise_octaves_in_range(double octaves);

// The loop counts of a soft range (the slider's, which a typed value may
// pass) that a shader loops over: what reaches the GPU stops at four times
// the slider's top, so a count typed past the slider keeps its meaning and
// no file makes a frame loop without end. Below the range they pass as they
// are (the shaders loop at least their own minimum).
inline constexpr int64_t MOPF_OCTAVES_MOST = 200;              // slider 1 to 50
inline constexpr int64_t CHROMATIC_ABERRATION_ITERATIONS_MOST = 400;  // slider 3 to 100
// `count` rounded as the hand-over rounds it (`nearest`: halves away from
// zero; else toward zero), at most `most`, NaN as 0.
int32_t shader_loop_count(double count, int64_t most, bool nearest);

}  // namespace nodes
