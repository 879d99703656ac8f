#pragma once
// The simulator's GPU programs: their names (`Program_Type`) and the records
// a program row holds once compiled. The rows themselves (sources and
// constants) belong to the program table.
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "flamelux2/simulator/handle.h"
#include "flamelux2/simulator/worker_contexts.h"

namespace qts {
struct Context;
}

namespace flamelux_simulator {

// clang-format off
#define FLAMELUX_PROGRAM_TYPES(X) \
  X(Invalid) /* 0 */ \
  X(Advect_Linear_Linear_First_NoUpscale) /* 1 */ \
  X(Advect_Linear_Linear_First_Upscale) /* 2 */ \
  X(Advect_Linear_Linear_Second_NoUpscale) /* 3 */ \
  X(Advect_Linear_Linear_Second_Upscale) /* 4 */ \
  X(Advect_Linear_Linear_Fourth_NoUpscale) /* 5 */ \
  X(Advect_Linear_Linear_Fourth_Upscale) /* 6 */ \
  X(Advect_Cubic_Linear_First_NoUpscale) /* 7 */ \
  X(Advect_Cubic_Linear_First_Upscale) /* 8 */ \
  X(Advect_Cubic_Linear_Second_NoUpscale) /* 9 */ \
  X(Advect_Cubic_Linear_Second_Upscale) /* 10 */ \
  X(Advect_Cubic_Linear_Fourth_NoUpscale) /* 11 */ \
  X(Advect_Cubic_Linear_Fourth_Upscale) /* 12 */ \
  X(Advect_Linear_Cubic_First_NoUpscale) /* 13 */ \
  X(Advect_Linear_Cubic_First_Upscale) /* 14 */ \
  X(Advect_Linear_Cubic_Second_NoUpscale) /* 15 */ \
  X(Advect_Linear_Cubic_Second_Upscale) /* 16 */ \
  X(Advect_Linear_Cubic_Fourth_NoUpscale) /* 17 */ \
  X(Advect_Linear_Cubic_Fourth_Upscale) /* 18 */ \
  X(Advect_Cubic_Cubic_First_NoUpscale) /* 19 */ \
  X(Advect_Cubic_Cubic_First_Upscale) /* 20 */ \
  X(Advect_Cubic_Cubic_Second_NoUpscale) /* 21 */ \
  X(Advect_Cubic_Cubic_Second_Upscale) /* 22 */ \
  X(Advect_Cubic_Cubic_Fourth_NoUpscale) /* 23 */ \
  X(Advect_Cubic_Cubic_Fourth_Upscale) /* 24 */ \
  X(Inject_Combustion_2) /* 25 */ \
  X(Inject_Combustion_4) /* 26 */ \
  X(Inject_Combustion_8) /* 27 */ \
  X(Inject_Combustion_16) /* 28 */ \
  X(Inject_Colored_Smoke_2) /* 29 */ \
  X(Inject_Colored_Smoke_4) /* 30 */ \
  X(Inject_Colored_Smoke_8) /* 31 */ \
  X(Inject_Colored_Smoke_16) /* 32 */ \
  X(Divergence) /* 33 */ \
  X(Pressure) /* 34 */ \
  X(Pressure_Vertex) /* 35 */ \
  X(Gradient_2) /* 36 */ \
  X(Gradient_4) /* 37 */ \
  X(Gradient_8) /* 38 */ \
  X(Gradient_16) /* 39 */ \
  X(Restrict_2x2x2) /* 40 */ \
  X(Prolongate_Single) /* 41 */ \
  X(Residual) /* 42 */ \
  X(Set) /* 43 */ \
  X(Correct) /* 44 */ \
  X(DiffusionX_4) /* 45 */ \
  X(DiffusionX_8) /* 46 */ \
  X(DiffusionX_12) /* 47 */ \
  X(DiffusionX_16) /* 48 */ \
  X(DiffusionX_20) /* 49 */ \
  X(DiffusionX_24) /* 50 */ \
  X(DiffusionX_28) /* 51 */ \
  X(DiffusionX_32) /* 52 */ \
  X(DiffusionX_36) /* 53 */ \
  X(DiffusionX_40) /* 54 */ \
  X(DiffusionX_44) /* 55 */ \
  X(DiffusionY_4) /* 56 */ \
  X(DiffusionY_8) /* 57 */ \
  X(DiffusionY_12) /* 58 */ \
  X(DiffusionY_16) /* 59 */ \
  X(DiffusionY_20) /* 60 */ \
  X(DiffusionY_24) /* 61 */ \
  X(DiffusionY_28) /* 62 */ \
  X(DiffusionY_32) /* 63 */ \
  X(DiffusionY_36) /* 64 */ \
  X(DiffusionY_40) /* 65 */ \
  X(DiffusionY_44) /* 66 */ \
  X(DiffusionZ_4) /* 67 */ \
  X(DiffusionZ_8) /* 68 */ \
  X(DiffusionZ_12) /* 69 */ \
  X(DiffusionZ_16) /* 70 */ \
  X(DiffusionZ_20) /* 71 */ \
  X(DiffusionZ_24) /* 72 */ \
  X(DiffusionZ_28) /* 73 */ \
  X(DiffusionZ_32) /* 74 */ \
  X(DiffusionZ_36) /* 75 */ \
  X(DiffusionZ_40) /* 76 */ \
  X(DiffusionZ_44) /* 77 */ \
  X(Vorticity) /* 78 */ \
  X(Vorticity_Confinement) /* 79 */ \
  X(Mip_Reduction) /* 80 */ \
  X(Mip_Reduction_Convert_2) /* 81 */ \
  X(Mip_Reduction_Convert_4) /* 82 */ \
  X(Mip_Reduction_Convert_8) /* 83 */ \
  X(Mip_Reduction_Convert_16) /* 84 */ \
  X(Mip_Fill_Accelerator) /* 85 */ \
  X(Lighting_X_Blur) /* 86 */ \
  X(Lighting_Y_Blur) /* 87 */ \
  X(Lighting_Z_Blur) /* 88 */ \
  X(Lighting_Simple) /* 89 */ \
  X(Lighting_Apply_Shadow_Cache) /* 90 */ \
  X(Shapes_Particles_Collisions_2) /* 91 */ \
  X(Shapes_Particles_Collisions_4) /* 92 */ \
  X(Shapes_Particles_Collisions_8) /* 93 */ \
  X(Shapes_Particles_Collisions_16) /* 94 */ \
  X(Particles_Init) /* 95 */ \
  X(Particles_Spawn_2) /* 96 */ \
  X(Particles_Spawn_4) /* 97 */ \
  X(Particles_Spawn_8) /* 98 */ \
  X(Particles_Spawn_16) /* 99 */ \
  X(Particles_Lighting_2) /* 100 */ \
  X(Particles_Lighting_4) /* 101 */ \
  X(Particles_Lighting_8) /* 102 */ \
  X(Particles_Lighting_16) /* 103 */ \
  X(Particles_Physics_2) /* 104 */ \
  X(Particles_Physics_4) /* 105 */ \
  X(Particles_Physics_8) /* 106 */ \
  X(Particles_Physics_16) /* 107 */ \
  X(Particles_Compact) /* 108 */ \
  X(Particles_Deatomize_Counter) /* 109 */ \
  X(Particles_Write_Compacted) /* 110 */ \
  X(Particles_Compacted_Copy) /* 111 */ \
  X(Particles_Render_Export_HQ) /* 112 */ \
  X(Particles_Render_HQ) /* 113 */ \
  X(Particles_Render_LQ) /* 114 */ \
  X(Particles_Presort_Radix) /* 115 */ \
  X(Particles_Sort_Radix) /* 116 */ \
  X(Particles_Soit_Merge) /* 117 */ \
  X(Particles_Injection_Init) /* 118 */ \
  X(Particles_Injection_Update) /* 119 */ \
  X(Particles_Injection_Update_Substeps) /* 120 */ \
  X(Particles_Injection_Inject) /* 121 */ \
  X(Particles_Injection_Color_Update) /* 122 */ \
  X(Particles_Shadow_Injection_Init) /* 123 */ \
  X(Particles_Shadow_Injection_Update) /* 124 */ \
  X(Particles_Shadow_Injection_Update_Substeps) /* 125 */ \
  X(Vorticles_Render) /* 126 */ \
  X(Model_Render) /* 127 */ \
  X(Vorticles_Init) /* 128 */ \
  X(Vorticles_Update) /* 129 */ \
  X(Vorticles_Injection) /* 130 */ \
  X(Animation_Expand) /* 131 */ \
  X(Animation_Mask_Expand) /* 132 */ \
  X(Animation_Mip) /* 133 */ \
  X(Animation_Render_Triangles) /* 134 */ \
  X(Animation_Transform_Vertex_Static) /* 135 */ \
  X(Animation_Transform_Vertex_Animated) /* 136 */ \
  X(Animation_Blend_Vertex_Cache) /* 137 */ \
  X(Raytrace_Raymarch_Combustion) /* 138 */ \
  X(Raytrace_Raymarch_Colored_Smoke) /* 139 */ \
  X(Raytrace_Raymarch_Combustion_SOIT) /* 140 */ \
  X(Raytrace_Raymarch_Colored_Smoke_SOIT) /* 141 */ \
  X(Raytrace_Raymarch_Skybox) /* 142 */ \
  X(Render_Backplate) /* 143 */ \
  X(Render_Backcolor) /* 144 */ \
  X(Raytrace_Raymarch_Ground) /* 145 */ \
  X(Raytrace_Raymarch_LW_Combustion) /* 146 */ \
  X(Raytrace_Raymarch_LW_Colored_Smoke) /* 147 */ \
  X(Raytrace_Raymarch_LW_Combustion_SOIT) /* 148 */ \
  X(Raytrace_Raymarch_LW_Colored_Smoke_SOIT) /* 149 */ \
  X(Raytrace_Raymarch_Unlit_LW_Combustion) /* 150 */ \
  X(Raytrace_Raymarch_Unlit_LW_Colored_Smoke) /* 151 */ \
  X(Raytrace_Pre_Raymarch_SDF_2) /* 152 */ \
  X(Raytrace_Pre_Raymarch_SDF_4) /* 153 */ \
  X(Raytrace_Pre_Raymarch_SDF_8) /* 154 */ \
  X(Raytrace_Pre_Raymarch_SDF_16) /* 155 */ \
  X(Raytrace_Raymarch_SDF_L0_2) /* 156 */ \
  X(Raytrace_Raymarch_SDF_L1_2) /* 157 */ \
  X(Raytrace_Raymarch_SDF_L2_2) /* 158 */ \
  X(Raytrace_Raymarch_SDF_L3_2) /* 159 */ \
  X(Raytrace_Raymarch_SDF_L0_4) /* 160 */ \
  X(Raytrace_Raymarch_SDF_L1_4) /* 161 */ \
  X(Raytrace_Raymarch_SDF_L2_4) /* 162 */ \
  X(Raytrace_Raymarch_SDF_L3_4) /* 163 */ \
  X(Raytrace_Raymarch_SDF_L0_8) /* 164 */ \
  X(Raytrace_Raymarch_SDF_L1_8) /* 165 */ \
  X(Raytrace_Raymarch_SDF_L2_8) /* 166 */ \
  X(Raytrace_Raymarch_SDF_L3_8) /* 167 */ \
  X(Raytrace_Raymarch_SDF_L0_16) /* 168 */ \
  X(Raytrace_Raymarch_SDF_L1_16) /* 169 */ \
  X(Raytrace_Raymarch_SDF_L2_16) /* 170 */ \
  X(Raytrace_Raymarch_SDF_L3_16) /* 171 */ \
  X(Raytrace_Pre_Raymarch) /* 172 */ \
  X(Noise_Viewer) /* 173 */ \
  X(Noise_Viewer2) /* 174 */ \
  X(Noise_Force_Viewer) /* 175 */ \
  X(Raytrace_Postprocess) /* 176 */ \
  X(Raytrace_Postprocess_FXAA) /* 177 */ \
  X(Raytrace_Postprocess_Sec) /* 178 */ \
  X(Compose_Shadow_RGB) /* 179 */ \
  X(Raytrace_Postprocess_Filter_Abstraction) /* 180 */ \
  X(Raytrace_Postprocess_Filter_AKF) /* 181 */ \
  X(Raytrace_Postprocess_Filter_FDoG) /* 182 */ \
  X(Raytrace_Postprocess_Filter_FXDoG) /* 183 */ \
  X(Raytrace_Postprocess_Filter_GAU_H) /* 184 */ \
  X(Raytrace_Postprocess_Filter_GAU_V) /* 185 */ \
  X(Raytrace_Postprocess_Filter_LIC) /* 186 */ \
  X(Raytrace_Postprocess_Filter_P_FDoG) /* 187 */ \
  X(Raytrace_Postprocess_Filter_P_FXDoG) /* 188 */ \
  X(Raytrace_Postprocess_Filter_SST) /* 189 */ \
  X(Raytrace_Postprocess_Filter_TFM) /* 190 */ \
  X(Raytrace_Postprocess_Filter_ChromaticAbberations) /* 191 */ \
  X(Raytrace_Postprocess_Filter_EdgeDetect) /* 192 */ \
  X(Raytrace_Postprocess_Filter_Kuwahara) /* 193 */ \
  X(Unmultiply_Alpha) /* 194 */ \
  X(Defringe) /* 195 */ \
  X(Solidify) /* 196 */ \
  X(Gamma_Compress) /* 197 */ \
  X(Alpha_Only) /* 198 */ \
  X(Capture) /* 199 */ \
  X(Capture_Sequence) /* 200 */ \
  X(Bloom_Select_Color) /* 201 */ \
  X(Bloom_H_Blur) /* 202 */ \
  X(Bloom_V_Blur) /* 203 */ \
  X(Assemble_Normal) /* 204 */ \
  X(Assemble_SixPoints1) /* 205 */ \
  X(Assemble_SixPoints2) /* 206 */ \
  X(Expand_Borders) /* 207 */ \
  X(Expand_Borders2) /* 208 */ \
  X(Masking_2) /* 209 */ \
  X(Masking_4) /* 210 */ \
  X(Masking_8) /* 211 */ \
  X(Masking_16) /* 212 */ \
  X(Masking_Upscaled_2) /* 213 */ \
  X(Masking_Upscaled_4) /* 214 */ \
  X(Masking_Upscaled_8) /* 215 */ \
  X(Masking_Upscaled_16) /* 216 */ \
  X(Masking_Minimal_2) /* 217 */ \
  X(Masking_Minimal_4) /* 218 */ \
  X(Masking_Minimal_8) /* 219 */ \
  X(Masking_Minimal_16) /* 220 */ \
  X(Masking_Upscaled_Minimal_2) /* 221 */ \
  X(Masking_Upscaled_Minimal_4) /* 222 */ \
  X(Masking_Upscaled_Minimal_8) /* 223 */ \
  X(Masking_Upscaled_Minimal_16) /* 224 */ \
  X(Histograms) /* 225 */ \
  X(Histogram_Draw) /* 226 */ \
  X(Mip_Inject_Colliders_2) /* 227 */ \
  X(Mip_Inject_Colliders_4) /* 228 */ \
  X(Mip_Inject_Colliders_8) /* 229 */ \
  X(Mip_Inject_Colliders_16) /* 230 */ \
  X(Mip_X_Blur) /* 231 */ \
  X(Mip_Y_Blur) /* 232 */ \
  X(Mip_Z_Blur) /* 233 */ \
  X(Mip_Mixing) /* 234 */ \
  X(Init) /* 235 */ \
  X(Init2D) /* 236 */ \
  X(Copy) /* 237 */ \
  X(Copy_Part) /* 238 */ \
  X(Export_Preview) /* 239 */ \
  X(Swap) /* 240 */ \
  X(Difference) /* 241 */ \
  X(Blend) /* 242 */ \
  X(Fill_Vector_Grid) /* 243 */ \
  X(Max_Vector_Grid) /* 244 */ \
  X(VDB_Mask) /* 245 */ \
  X(VDB_Mask_Velocity) /* 246 */ \
  X(VDB_Mask_Dilate) /* 247 */ \
  X(Velocity_Reduction) /* 248 */
// clang-format on

enum class Program_Type : uint16_t {
#define FLAMELUX_PROGRAM_ENUMERATOR(n) n,
  FLAMELUX_PROGRAM_TYPES(FLAMELUX_PROGRAM_ENUMERATOR)
#undef FLAMELUX_PROGRAM_ENUMERATOR
};

inline constexpr size_t PROGRAM_TYPE_COUNT = 249;

// The enumerator's own name ("Particles_Render_HQ"); "?" outside the range.
std::string_view program_type_name(Program_Type type);

struct Uniform_Info {
  int32_t location = -1;
  int32_t size = 0;
  uint32_t kind = 0;  // the GL type enumerant, e.g. GL_FLOAT_VEC3
  std::string name;
};

// Names are looked up by string_view without building a string.
struct Uniform_Name_Hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Uniform_Map = std::unordered_map<std::string, Uniform_Info, Uniform_Name_Hash, std::equal_to<>>;

struct Program_Compute {
  Handle handle = 0;
  Uniform_Map uniforms;
  std::string filename_compute;
  std::array<uint32_t, 3> local_size{};
  std::array<int64_t, 8> consts{};
  int64_t consts_cnt = 0;
};

struct Program_Raster {
  Handle handle = 0;
  Uniform_Map uniforms;
  std::string filename_vertex;
  std::string filename_fragment;
  std::array<int64_t, 8> consts{};
  int64_t consts_cnt = 0;
};

// Empty (the `Invalid` row), compute or raster.
using Program = std::variant<std::monostate, Program_Compute, Program_Raster>;

// The GL name of a compute or raster row, 0 for an empty one.
Handle program_handle(const Program& program);

// ------------------------------------------------------------ program table

// The 249 rows by `Program_Type`: sources and constants only (handle 0, no
// uniforms, local size 0, 0, 0). Built once, never changed.
const std::array<Program, PROGRAM_TYPE_COUNT>& program_table();

// Advection variant: modes Linear 0 / Cubic 1, accuracy First 0 / Second 1 /
// Fourth 2, upscale 0 / 1. The velocity mode selects the half of the family.
Program_Type advection_program(int64_t voxel_mode, int64_t velocity_mode, int64_t accuracy, int64_t upscale);

// One axis (X 0, Y 1, Z 2) of the diffusion blur with half size 4, 8, ... 44.
Program_Type diffusion_program(int axis, int64_t half_size);

// The deepest shape stack any program variant holds.
inline constexpr int64_t MAX_STACK_DEPTH = 21;

// The member of a family of stack-depth variants (`_2`, `_4`, `_8`, `_16`,
// given by its `_2` member and the distance between members) whose stack
// holds `depth` entries; none beyond MAX_STACK_DEPTH.
std::optional<Program_Type> program_for_stack_depth(Program_Type family_2, int64_t depth, int stride = 1);

// ------------------------------------------------------------- compilation

// Which rows the program phase builds and how. By default the calling
// thread builds every row, using the driver's background compilation when
// it offers one. With `workers`, the rows compile and link on that task
// system's workers, each with an OpenGL context of its own sharing objects
// with the calling thread's (worker_contexts.h), while the calling thread
// waits, pumping SDL's events and reporting progress; where no such context
// can be made the calling thread builds them as without. Tests and
// benchmarks restrict the rows or force serial compilation.
struct Compile_Options {
  std::bitset<PROGRAM_TYPE_COUNT> only;  // empty: every row
  bool force_serial = false;             // on the calling thread, one program after another
  qts::Context* workers = nullptr;
  // How many workers compile; 0: one per processor the process may run on,
  // leaving one worker for other jobs (the splash screen's frames decode
  // there).
  int worker_count = 0;
  Worker_Contexts (*make_worker_contexts)(int count) = create_worker_contexts;
  // Called on the calling thread each time it pumps the events while the
  // programs build: the application's ends the process when it has been
  // asked to end. The build itself cannot be cut short (the workers are
  // inside the driver), so a request would otherwise wait for all of it.
  void (*between_programs)() = nullptr;
};

// The result of preprocessing and submitting one stage.
struct Shader_Compile_Result {
  uint32_t shader = 0;                      // 0 when none was created
  std::array<uint32_t, 3> local_size{1, 1, 1};
  std::string filename;
  std::string source;                       // the preprocessed text, kept for error listings
  bool ok = false;
};

// Whether the driver compiles in the background (GL_ARB_parallel_shader_compile);
// when it does, lets it choose its number of compiler threads.
bool detect_parallel_compile();

// Preprocesses one stage and submits it to the driver, with `defines`
// (whole "#define" lines) inserted after its version line.
Shader_Compile_Result shader_compile_file(uint32_t kind, std::string_view filename, std::span<const int64_t> consts,
                                          std::string_view defines = {});

// Whether the GL_RENDERER string names a rasteriser that runs on the CPU
// (Mesa's llvmpipe and softpipe, OpenSWR), where some passes take another
// path than on a GPU.
bool is_cpu_rasteriser(std::string_view renderer);

// The "#define" lines every program of this device is built with:
// "#define CPU_RASTERISER 1" on a CPU rasteriser, else none.
std::string device_defines(std::string_view renderer);

// The compile status of a submitted stage; a failure with a log is reported
// through `shader_error`.
bool shader_validate(const Shader_Compile_Result& result);

// Logs the failure and prints the numbered source listing on standard output.
void shader_error(const Shader_Compile_Result& result, std::string_view info_log);

// The listing `shader_error` prints: every line of `source` when `nvidia` is
// false or the log names no line, else the ten lines around the line that an
// NVIDIA log ("0(12) : error ...") names, that one highlighted.
std::string shader_error_listing(std::string_view source, std::string_view info_log, bool nvidia);

// The link status; a failure with a log is logged.
bool program_validate(uint32_t program);

// The active uniforms of a linked program under GL's own names.
Uniform_Map get_uniforms_from_program(uint32_t program);

}  // namespace flamelux_simulator
