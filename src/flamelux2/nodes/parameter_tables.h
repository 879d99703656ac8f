#pragma once
// Parameter descriptors of the scene node kinds, one table per kind.
#include <cstdint>
#include <string_view>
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

// Each light a Shading takes costs a lighting pass and a raymarch pass a
// frame, and each particle emitter record (one per shape link that is on of
// an "Emitter: Particles", one for an emitter without shape links) a spawn
// pass over the whole particle pool a step: what the graph links past these
// counts is left out where it is handed to the GPU, said once in the log,
// and the pins that take them say so.
inline constexpr int64_t SHADING_LIGHTS_MOST = 16;
inline constexpr int64_t PARTICLE_EMITTER_RECORDS_MOST = 64;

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

// The reals of a soft range that a shader turns into a loop count or a
// kernel size (a radius, a Gaussian's sigma, a turn count) stop the same
// way, at four times the slider's top, and on the other side at as far
// below zero: the shaders take a negative extent as none, and a product of
// two of them (a sigma times a factor) stays bounded too. In the
// parameter's own units.
inline constexpr double FLOW_SMOOTHNESS_MOST = 60;         // GAU_sigma, slider 1 to 15
inline constexpr double LIC_STROKES_LENGTH_MOST = 60;      // LIC_sigma, slider 0 to 15
inline constexpr double FDOG_STROKES_LENGTH_MOST = 60;     // FDOG_sigma_m, slider 0 to 15
inline constexpr double FXDOG_STROKES_LENGTH_MOST = 40;    // FXDOG_sigma_m, slider 0 to 10
inline constexpr double FDOG_SIGMA_E_MOST = 60;            // P_FDOG_sigma_e, slider 0 to 15
inline constexpr double FDOG_STROKES_THICKNESS_MOST = 40;  // P_FDOG_sigma_r, slider 0 to 10
inline constexpr double FXDOG_STROKES_WIDTH_MOST = 32;     // P_FXDOG_sigma, slider 0 to 8
inline constexpr double FXDOG_K_MOST = 60;                 // P_FXDOG_k (times the width), slider 0 to 15
inline constexpr double KUWAHARA_RADIUS_MOST = 100;        // AKF_radius, slider 1 to 25
inline constexpr double KUWAHARA_SHARPNESS_MOST = 396;     // AKF_sharpness (%), slider 0 to 99
inline constexpr double SCATTERING_RADIUS_MOST = 80;       // m, slider 1 to 20
inline constexpr double SHADOW_SCATTERING_MOST = 10;       // m, slider 0 to 2.5
inline constexpr double SPIRAL_REVOLUTIONS_MOST = 20;      // "Shape: Primitive", slider 0 to 5
// `extent` within [-most, most], NaN as 0.
double shader_loop_extent(double extent, double most);

// The motion-vector blur radii (pixels; the kernel spans six times the
// radius plus one each way) have a fixed range that no value passes; the
// reader brings a file's values into it but a NaN goes through, so what
// reaches the GPU is brought into it as well, NaN as the lowest.
inline constexpr double MV_BLUR_RADIUS_MIN = 0.1;
inline constexpr double MV_OUTER_BLUR_RADIUS_MAX = 8.0;
inline constexpr double MV_INNER_BLUR_RADIUS_MAX = 4.0;
double shader_extent_in_range(double extent, double lo, double hi);

// The same, for the value of `node`'s parameter named `parameter` (its
// descriptor name): a value cut on its way to the GPU (past the bound, or
// NaN) is logged, once per node and parameter, naming both and the value.
// Main thread only (the set-up's).
int32_t shader_loop_count(const graph::Node& node, std::string_view parameter, double count, int64_t most,
                          bool nearest);
double shader_loop_extent(const graph::Node& node, std::string_view parameter, double extent, double most);

}  // namespace nodes
