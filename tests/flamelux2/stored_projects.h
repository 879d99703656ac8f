#pragma once
// The stored projects of the project table (fixtures/projects): what each
// holds, shared by the program that writes them with the program's own
// writer (stored_projects_make.cpp) and the test that reads them back
// (stored_projects_test.cpp).
#include <array>
#include <string>
#include <vector>

namespace stored_projects {

// Keys stored on a parameter (normalised against the bounds they were
// stored under) and the bounds override stored with them, if any.
struct Keyed_Parameter {
  const char* node_type;
  const char* parameter;
  bool override_bounds = false;
  std::array<double, 2> bounds{};
  std::vector<std::array<double, 2>> keys;  // (time, normalised value)
};

// A parameter driven through its pin by a Constant modulator (its output
// in percent of the stored range), with a bounds override.
struct Modulated_Parameter {
  const char* node_type;
  const char* parameter;
  std::array<double, 2> bounds{};
  double percent = 0;
};

// A value typed into the file past what the parameter's slider offers.
struct Typed_Value {
  const char* node_type;
  const char* parameter;
  double value;
};

struct Project_File {
  const char* file;
  std::vector<Keyed_Parameter> keyed;
  std::vector<Typed_Value> typed;
  std::vector<Modulated_Parameter> modulated;
  double timestep = 0;  // the Simulation node's rate in Hz; 0: no Simulation node
  bool loop = false;
  std::array<double, 2> loop_region{0, 3};  // seconds
};

// Keys at 0.25, 0.5 and 0.75 of the stored range, at 1, 2 and 3 s.
inline std::vector<std::array<double, 2>> quarter_keys() { return {{1, 0.25}, {2, 0.5}, {3, 0.75}}; }
// A ramp over the slider from 0 at 0 s to its top at 4 s.
inline std::vector<std::array<double, 2>> ramp_keys() { return {{0, 0}, {4, 1}}; }

inline std::vector<Project_File> project_files() {
  const auto rate = [](const char* file, double timestep, bool loop) {
    return Project_File{.file = file,
                        .keyed = {{"Node_Particles_Emitter", "part_cone_filled", false, {}, ramp_keys()}},
                        .timestep = timestep,
                        .loop = loop};
  };
  return {
      // A parameter whose kind lets no value past [0, 100], stored with a
      // wider override and keys under it.
      {.file = "bounds_0_200_on_fixed.flare",
       .keyed = {{"Node_Force_Vorticles", "vorticles_damping", true, {0, 200}, quarter_keys()}}},
      {.file = "bounds_m100_100_on_fixed.flare",
       .keyed = {{"Node_Force_Vorticles", "vorticles_damping", true, {-100, 100}, quarter_keys()}}},
      // The same override on a [0, 100] slider whose values may pass it.
      {.file = "bounds_0_200_on_free.flare",
       .keyed = {{"Node_Particles_Emitter", "part_cone_filled", true, {0, 200}, quarter_keys()}}},
      // A modulation amount under the same overrides.
      {.file = "modulation_0_200_on_fixed.flare",
       .modulated = {{"Node_Force_Vorticles", "vorticles_damping", {0, 200}, 75}}},
      {.file = "modulation_0_200_on_free.flare",
       .modulated = {{"Node_Particles_Emitter", "part_cone_filled", {0, 200}, 75}}},
      rate("rate_0.5hz.flare", 0.5, false),
      rate("rate_0.5hz_loop.flare", 0.5, true),
      rate("rate_1hz.flare", 1, false),
      rate("rate_1hz_loop.flare", 1, true),
      rate("rate_24hz.flare", 24, false),
      rate("rate_24hz_loop.flare", 24, true),
      // Counts typed past their sliders: soft ranges a shader loops over
      // (iterations 3 to 100, octaves 1 to 50) and a fixed one (1 to 8).
      {.file = "counts_past_sliders.flare",
       .typed = {{"Node_Scene", "chromatic_abb_iterations", 250},
                 {"Node_Shading", "adv_parameters.mopf_octaves", 180},
                 {"Node_Volume", "modulations.0.noise_octaves", 12}}},
      // Past four times their sliders' tops, where the shaders stop them.
      {.file = "counts_past_shader_limits.flare",
       .typed = {{"Node_Scene", "chromatic_abb_iterations", 1000},
                 {"Node_Shading", "adv_parameters.mopf_octaves", 500}}},
  };
}

}  // namespace stored_projects
