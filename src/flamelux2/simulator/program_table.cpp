/*
 * Builds the table that gives a program type its shader source files and compile-time constants,
 * and the index arithmetic that picks a variant out of a family. The table is an array indexed by
 * the numeric value of Program_Type, so the order of the enumerators is part of the contract:
 * families occupy consecutive slots, and the selector functions compute a slot instead of
 * searching for it. build_table uses the advection and diffusion selectors to fill those slots,
 * which keeps filling and lookup in step. Stack-depth variants depend on the same consecutive
 * layout, through STACK_CAPACITY.
 */
#include <optional>

#include "flamelux2/simulator/shader_programs.h"

namespace flamelux_simulator {

namespace {

using T = Program_Type;

// The stack capacities of the four depth variants: the deepest carries 21.
constexpr int64_t STACK_CAPACITY[4] = {2, 4, 8, 21};

// Makes a compute entry from a source path relative to shaders/ and without its extension. The
// constants keep the order of the list, and consts_cnt ends as their number; an empty list leaves
// it as constructed. "Simulation/cs_diffuse_x" with {12} becomes
// shaders/Simulation/cs_diffuse_x.glsl with consts[0] = 12.
Program compute(std::string_view source, std::initializer_list<int64_t> consts = {}) {
  Program_Compute row;
  row.filename_compute = "shaders/" + std::string(source) + ".glsl";
  // consts_cnt is both the write position and the final count. Nothing here checks it against the
  // capacity of consts, so a longer list than the four values of advection needs that capacity
  // looked at first.
  for (int64_t c : consts) row.consts[size_t(row.consts_cnt++)] = c;
  return row;
}

// The raster counterpart of compute: two paths completed in the same way and no constants, so a
// raster program has no variants in this table.
Program raster(std::string_view vertex, std::string_view fragment) {
  Program_Raster row;
  row.filename_vertex = "shaders/" + std::string(vertex) + ".glsl";
  row.filename_fragment = "shaders/" + std::string(fragment) + ".glsl";
  return row;
}

// Pairs a slot with a source path. For a single program the type is its own slot; for a stack
// family it is the first of four slots, and build_table adds the offset. The view refers to a
// string literal, so it stays valid for the whole run.
struct Row {
  T type;
  std::string_view source;
};

// Rows with one source and no constants.
constexpr Row SINGLE_ROWS[] = {
    {T::Divergence, "Simulation/cs_divergence"},
    {T::Pressure, "Simulation/Multigrid/cs_iterate"},
    {T::Pressure_Vertex, "Simulation/Multigrid/cs_iterate_vertex"},
    {T::Restrict_2x2x2, "Simulation/Multigrid/cs_restrict_2x2x2"},
    {T::Prolongate_Single, "Simulation/Multigrid/cs_prolongate_single"},
    {T::Residual, "Simulation/Multigrid/cs_residual"},
    {T::Set, "Simulation/Multigrid/cs_set"},
    {T::Correct, "Simulation/Multigrid/cs_correct"},
    {T::Vorticity, "Simulation/cs_vorticity"},
    {T::Vorticity_Confinement, "Simulation/cs_vorticity_confinement"},
    {T::Mip_Reduction, "Utils/cs_mip_reduction"},
    {T::Mip_Fill_Accelerator, "Utils/cs_mip_fill_accelerator"},
    {T::Lighting_X_Blur, "Rendering/cs_lighting_X_blur"},
    {T::Lighting_Y_Blur, "Rendering/cs_lighting_Y_blur"},
    {T::Lighting_Z_Blur, "Rendering/cs_lighting_Z_blur"},
    {T::Lighting_Simple, "Rendering/cs_lighting_simple"},
    {T::Lighting_Apply_Shadow_Cache, "Rendering/cs_lighting_apply_shadow_cache"},
    {T::Particles_Init, "Simulation/cs_particles_init"},
    {T::Particles_Compact, "Simulation/cs_particles_compact"},
    {T::Particles_Deatomize_Counter, "Simulation/cs_particles_deatomize_counter"},
    {T::Particles_Write_Compacted, "Simulation/cs_particles_write_compacted"},
    {T::Particles_Compacted_Copy, "Simulation/cs_particles_compacted_copy"},
    {T::Particles_Presort_Radix, "Simulation/cs_particles_presort_Radix"},
    {T::Particles_Sort_Radix, "Simulation/cs_particles_sort_Radix"},
    {T::Particles_Soit_Merge, "Simulation/cs_particles_soit_merge"},
    {T::Particles_Injection_Init, "Simulation/cs_particles_injection_init"},
    {T::Particles_Injection_Update, "Simulation/cs_particles_injection_update"},
    {T::Particles_Injection_Update_Substeps, "Simulation/cs_particles_injection_update_substeps"},
    {T::Particles_Injection_Inject, "Simulation/cs_particles_injection_inject"},
    {T::Particles_Injection_Color_Update, "Simulation/cs_particles_injection_color_update"},
    {T::Particles_Shadow_Injection_Init, "Simulation/cs_particles_shadow_injection_init"},
    {T::Particles_Shadow_Injection_Update, "Simulation/cs_particles_shadow_injection_update"},
    {T::Particles_Shadow_Injection_Update_Substeps, "Simulation/cs_particles_shadow_injection_update_substeps"},
    {T::Vorticles_Init, "Simulation/cs_vorticles_init"},
    {T::Vorticles_Update, "Simulation/cs_vorticles_update"},
    {T::Vorticles_Injection, "Simulation/cs_vorticles_injection"},
    {T::Animation_Expand, "Simulation/cs_animation_expand"},
    {T::Animation_Mask_Expand, "Simulation/cs_animation_mask_expand"},
    {T::Animation_Mip, "Simulation/cs_animation_mip"},
    {T::Animation_Render_Triangles, "Simulation/cs_animation_render_triangles"},
    {T::Animation_Transform_Vertex_Static, "Simulation/cs_animation_transform_vertex_static"},
    {T::Animation_Transform_Vertex_Animated, "Simulation/cs_animation_transform_vertex_animated"},
    {T::Animation_Blend_Vertex_Cache, "Simulation/cs_animation_blend_vertex_cache"},
    {T::Raytrace_Raymarch_Combustion, "Rendering/cs_raytrace_raymarch_Combustion"},
    {T::Raytrace_Raymarch_Colored_Smoke, "Rendering/cs_raytrace_raymarch_Colored_Smoke"},
    {T::Raytrace_Raymarch_Combustion_SOIT, "Rendering/cs_raytrace_raymarch_Combustion_SOIT"},
    {T::Raytrace_Raymarch_Colored_Smoke_SOIT, "Rendering/cs_raytrace_raymarch_Colored_Smoke_SOIT"},
    {T::Raytrace_Raymarch_Skybox, "Rendering/cs_raytrace_raymarch_skybox"},
    {T::Render_Backplate, "Rendering/cs_render_backplate"},
    {T::Render_Backcolor, "Rendering/cs_render_backcolor"},
    {T::Raytrace_Raymarch_Ground, "Rendering/cs_raytrace_raymarch_ground"},
    {T::Raytrace_Raymarch_LW_Combustion, "Rendering/cs_raytrace_raymarch_LW_Combustion"},
    {T::Raytrace_Raymarch_LW_Colored_Smoke, "Rendering/cs_raytrace_raymarch_LW_Colored_Smoke"},
    {T::Raytrace_Raymarch_LW_Combustion_SOIT, "Rendering/cs_raytrace_raymarch_LW_Combustion_SOIT"},
    {T::Raytrace_Raymarch_LW_Colored_Smoke_SOIT, "Rendering/cs_raytrace_raymarch_LW_Colored_Smoke_SOIT"},
    {T::Raytrace_Raymarch_Unlit_LW_Combustion, "Rendering/cs_raytrace_raymarch_unlit_LW_Combustion"},
    {T::Raytrace_Raymarch_Unlit_LW_Colored_Smoke, "Rendering/cs_raytrace_raymarch_unlit_LW_Colored_Smoke"},
    {T::Raytrace_Pre_Raymarch, "Rendering/cs_raytrace_pre_raymarch"},
    {T::Noise_Viewer, "Rendering/cs_noise_viewer"},
    {T::Noise_Viewer2, "Rendering/cs_noise_viewer2"},
    {T::Noise_Force_Viewer, "Rendering/cs_noise_force_viewer"},
    {T::Raytrace_Postprocess, "Rendering/cs_raytrace_postproc"},
    {T::Raytrace_Postprocess_FXAA, "Rendering/cs_raytrace_postproc_FXAA"},
    {T::Raytrace_Postprocess_Sec, "Rendering/cs_raytrace_postproc_secondary"},
    {T::Compose_Shadow_RGB, "Rendering/cs_compose_shadow_RGB"},
    {T::Raytrace_Postprocess_Filter_Abstraction, "Rendering/cs_raytrace_postproc_Filter_Abstraction"},
    {T::Raytrace_Postprocess_Filter_AKF, "Rendering/cs_raytrace_postproc_Filter_AKF"},
    {T::Raytrace_Postprocess_Filter_FDoG, "Rendering/cs_raytrace_postproc_Filter_FDoG"},
    {T::Raytrace_Postprocess_Filter_FXDoG, "Rendering/cs_raytrace_postproc_Filter_FXDoG"},
    {T::Raytrace_Postprocess_Filter_GAU_H, "Rendering/cs_raytrace_postproc_Filter_GAU_H"},
    {T::Raytrace_Postprocess_Filter_GAU_V, "Rendering/cs_raytrace_postproc_Filter_GAU_V"},
    {T::Raytrace_Postprocess_Filter_LIC, "Rendering/cs_raytrace_postproc_Filter_LIC"},
    {T::Raytrace_Postprocess_Filter_P_FDoG, "Rendering/cs_raytrace_postproc_Filter_P_FDoG"},
    {T::Raytrace_Postprocess_Filter_P_FXDoG, "Rendering/cs_raytrace_postproc_Filter_P_FXDoG"},
    {T::Raytrace_Postprocess_Filter_SST, "Rendering/cs_raytrace_postproc_Filter_SST"},
    {T::Raytrace_Postprocess_Filter_TFM, "Rendering/cs_raytrace_postproc_Filter_TFM"},
    {T::Raytrace_Postprocess_Filter_ChromaticAbberations, "Rendering/cs_raytrace_postproc_Filter_ChromaticAbberations"},
    {T::Raytrace_Postprocess_Filter_EdgeDetect, "Rendering/cs_raytrace_postproc_Filter_EdgeDetect"},
    {T::Raytrace_Postprocess_Filter_Kuwahara, "Rendering/cs_raytrace_postproc_Filter_Kuwahara"},
    {T::Unmultiply_Alpha, "Rendering/cs_unmultiply_alpha"},
    {T::Defringe, "Rendering/cs_defringe"},
    {T::Solidify, "Rendering/cs_solidify"},
    {T::Gamma_Compress, "Rendering/cs_gamma_compress"},
    {T::Alpha_Only, "Rendering/cs_alpha_only"},
    {T::Capture, "Rendering/cs_capture"},
    {T::Capture_Sequence, "Rendering/cs_capture_sequence"},
    {T::Bloom_Select_Color, "Rendering/cs_bloom_select_color"},
    {T::Bloom_H_Blur, "Rendering/cs_bloom_h_blur"},
    {T::Bloom_V_Blur, "Rendering/cs_bloom_v_blur"},
    {T::Assemble_Normal, "Rendering/cs_assemble_normal"},
    {T::Assemble_SixPoints1, "Rendering/cs_assemble_sixpoints1"},
    {T::Assemble_SixPoints2, "Rendering/cs_assemble_sixpoints2"},
    {T::Expand_Borders, "Rendering/cs_expand_borders"},
    {T::Expand_Borders2, "Rendering/cs_expand_borders2"},
    {T::Histograms, "Utils/cs_histograms"},
    {T::Histogram_Draw, "Utils/cs_histogram_draw"},
    {T::Mip_X_Blur, "Utils/cs_mip_X_blur"},
    {T::Mip_Y_Blur, "Utils/cs_mip_Y_blur"},
    {T::Mip_Z_Blur, "Utils/cs_mip_Z_blur"},
    {T::Mip_Mixing, "Utils/cs_mip_mixing"},
    {T::Init, "Utils/cs_init"},
    {T::Init2D, "Utils/cs_init2D"},
    {T::Copy, "Utils/cs_copy"},
    {T::Copy_Part, "Utils/cs_copy_part"},
    {T::Export_Preview, "Utils/cs_export_preview"},
    {T::Swap, "Utils/cs_swap"},
    {T::Difference, "Utils/cs_difference"},
    {T::Blend, "Utils/cs_blend"},
    {T::Fill_Vector_Grid, "Utils/cs_fill_vector_grid"},
    {T::Max_Vector_Grid, "Utils/cs_max_vector_grid"},
    {T::VDB_Mask, "Utils/cs_vdb_mask"},
    {T::VDB_Mask_Velocity, "Utils/cs_vdb_mask_velocity"},
    {T::VDB_Mask_Dilate, "Utils/cs_vdb_mask_dilate"},
    {T::Velocity_Reduction, "Simulation/cs_velocity_reduction"},
};

// Families of four consecutive stack-depth variants, `_2` first.
constexpr Row STACK_FAMILIES[] = {
    {T::Inject_Combustion_2, "Simulation/cs_inject_combustion"},
    {T::Inject_Colored_Smoke_2, "Simulation/cs_inject_colored_smoke"},
    {T::Gradient_2, "Simulation/cs_gradient"},
    {T::Mip_Reduction_Convert_2, "Utils/cs_mip_reduction_convert"},
    {T::Shapes_Particles_Collisions_2, "Simulation/cs_shapes_particles_collisions"},
    {T::Particles_Spawn_2, "Simulation/cs_particles_spawn"},
    {T::Particles_Lighting_2, "Simulation/cs_particles_lighting"},
    {T::Particles_Physics_2, "Simulation/cs_particles_physics"},
    {T::Raytrace_Pre_Raymarch_SDF_2, "Rendering/cs_raytrace_pre_raymarch_SDF"},
    {T::Masking_2, "Rendering/cs_masking"},
    {T::Masking_Upscaled_2, "Rendering/cs_masking_upscaled"},
    {T::Masking_Minimal_2, "Rendering/cs_masking_minimal"},
    {T::Masking_Upscaled_Minimal_2, "Rendering/cs_masking_upscaled_minimal"},
    {T::Mip_Inject_Colliders_2, "Utils/cs_mip_inject_colliders"},
};

// A row of its own kind because a raster program needs two sources, which raster() completes with
// the same prefix and extension.
struct Raster_Row {
  T type;
  std::string_view vertex, fragment;
};

// Adjacent strings belong to one program, vertex stage first; exchanging them would still compile,
// since both are plain string views.
constexpr Raster_Row RASTER_ROWS[] = {
    {T::Particles_Render_Export_HQ, "Rendering/vs_particles_render_export_HQ",
     "Rendering/fs_particles_render_export_HQ"},
    {T::Particles_Render_HQ, "Rendering/vs_particles_render_HQ", "Rendering/fs_particles_render_HQ"},
    {T::Particles_Render_LQ, "Rendering/vs_particles_render_LQ", "Rendering/fs_particles_render_LQ"},
    {T::Vorticles_Render, "Rendering/vs_vorticles_render", "Rendering/fs_vorticles_render"},
    {T::Model_Render, "Rendering/vs_model_render", "Rendering/fs_model_render"},
};

// Fills the slots group by group. A slot that no loop writes keeps its value-initialised Program,
// so a new enumerator also needs a row or a loop here. A type listed twice would silently take the
// later entry, as the loops simply assign.
std::array<Program, PROGRAM_TYPE_COUNT> build_table() {
  std::array<Program, PROGRAM_TYPE_COUNT> table{};
  // Walks 2 x 2 x 3 x 2 = 24 combinations, which advection_program maps onto slots 1 to 24 without
  // a gap. The constants go to the shader as voxel, velocity, accuracy, upscale, which is not the
  // order of weight in the slot number, where velocity counts most. Both orders have to stay as
  // they are for a slot to hold the shader its selector promises.
  for (int64_t velocity = 0; velocity < 2; ++velocity)
    for (int64_t voxel = 0; voxel < 2; ++voxel)
      for (int64_t accuracy = 0; accuracy < 3; ++accuracy)
        for (int64_t upscale = 0; upscale < 2; ++upscale)
          table[size_t(advection_program(voxel, velocity, accuracy, upscale))] =
              compute("Simulation/cs_advect_only", {voxel, velocity, accuracy, upscale});
  // One source file per axis, in the order x, y, z that diffusion_program expects for axis 0, 1
  // and 2.
  for (int axis = 0; axis < 3; ++axis) {
    static constexpr std::string_view SOURCES[3] = {"Simulation/cs_diffuse_x", "Simulation/cs_diffuse_y",
                                                    "Simulation/cs_diffuse_z"};
    // Half sizes 4, 8 and so on to 44 give 11 programs per axis, the same 11 that
    // diffusion_program uses as its axis stride. Extending the range means changing that stride
    // and the enumerators together, or the axes would overwrite one another.
    for (int n = 4; n <= 44; n += 4) table[size_t(diffusion_program(axis, n))] = compute(SOURCES[axis], {n});
  }
  // These programs are compiled without constants, so the type alone names the slot.
  for (const Row& r : SINGLE_ROWS) table[size_t(r.type)] = compute(r.source);
  // The four variants share one source and differ in the stack capacity passed as the only
  // constant. For Masking_2, k = 2 writes the slot two after it with capacity 8. The enumerators
  // of a family must therefore be consecutive and in the order of STACK_CAPACITY.
  for (const Row& r : STACK_FAMILIES)
    for (size_t k = 0; k < 4; ++k) table[size_t(r.type) + k] = compute(r.source, {STACK_CAPACITY[k]});
  // Unlike the other stack families, this one has a separate source per level, so it is
  // two-dimensional: level by stack capacity.
  static constexpr std::string_view SDF_LEVELS[4] = {
      "Rendering/cs_raytrace_raymarch_SDF_L0", "Rendering/cs_raytrace_raymarch_SDF_L1",
      "Rendering/cs_raytrace_raymarch_SDF_L2", "Rendering/cs_raytrace_raymarch_SDF_L3"};
  // The four levels of one capacity lie next to each other, and the next capacity starts four
  // slots later. With k = 3 and level = 2 the offset is 4 * 3 + 2 = 14, holding the L2 source with
  // capacity 21. Going from one capacity to the next at a fixed level is thus a stride of 4, not
  // 1.
  for (size_t k = 0; k < 4; ++k)
    for (size_t level = 0; level < 4; ++level)
      table[size_t(T::Raytrace_Raymarch_SDF_L0_2) + 4 * k + level] = compute(SDF_LEVELS[level], {STACK_CAPACITY[k]});
  // Raster entries share the array with compute entries; which kind a slot holds is told by the
  // Program value itself.
  for (const Raster_Row& r : RASTER_ROWS) table[size_t(r.type)] = raster(r.vertex, r.fragment);
  return table;
}

}  // namespace

// Returns a reference to a table that lives until the program ends, so callers may keep it.
const std::array<Program, PROGRAM_TYPE_COUNT>& program_table() {
  // Built on the first call and only once; the language makes the initialisation of a local static
  // safe against concurrent first calls.
  static const std::array<Program, PROGRAM_TYPE_COUNT> table = build_table();
  return table;
}

// Turns the four settings into a slot, as a mixed-radix number on top of a base of 1. Modes and
// upscale must be 0 or 1 and accuracy 0 to 2; a value outside lands on another combination's slot
// or beyond the family, since nothing is checked.
Program_Type advection_program(int64_t voxel_mode, int64_t velocity_mode, int64_t accuracy, int64_t upscale) {
  // The weights are the sizes of the faster-running digits: upscale 2 values, accuracy 3, voxel
  // mode 2, hence 2, 6 and 12. Voxel mode 1, velocity mode 0, accuracy 2 and upscale 1 give 1 + 0
  // + 6 + 4 + 1 = 12.
  return Program_Type(1 + 12 * velocity_mode + 6 * voxel_mode + 2 * accuracy + upscale);
}

// Expects axis 0 to 2 and a half size that is a multiple of 4 from 4 to 44. A size in between is
// rounded down by the integer division, so 10 selects the program for 8; a size below 4 falls in
// front of the axis's own block.
Program_Type diffusion_program(int axis, int64_t half_size) {
  // Axis 0 covers slots 45 to 55, axis 1 covers 56 to 66 and axis 2 covers 67 to 77. Axis 1 with
  // half size 12 gives 45 + 11 + 2 = 58.
  return Program_Type(45 + 11 * axis + (half_size / 4 - 1));
}

// Picks the smallest variant whose stack holds the given depth, counting from the family's `_2`
// member. The stride is the distance between neighbouring capacities: 1 for the families of
// STACK_FAMILIES, 4 for the SDF raymarch levels.
std::optional<Program_Type> program_for_stack_depth(Program_Type family_2, int64_t depth, int stride) {
  // Capacities ascend, so the first match is the smallest one. Depth 5 skips 2 and 4 and stops at
  // 8 with k = 2: the slot is family_2 + 2 at stride 1 and family_2 + 8 at stride 4. A depth of 0
  // takes the first variant.
  for (int64_t k = 0; k < 4; ++k)
    if (depth <= STACK_CAPACITY[k]) return Program_Type(int64_t(family_2) + k * stride);
  // A depth above 21 has no variant, and the caller has to handle the empty result.
  return std::nullopt;
}

}  // namespace flamelux_simulator
