#pragma once
// The finished image of one capture type: the Render node's preview and
// every frame of an image export. The passes of the viewport render run in
// the same order, each capture type choosing its layer, its light
// contributions and its composition steps; images then add their own
// composition (motion-vector border expansion, the shapes' shadow
// composition, straight alpha and alpha-only output). The final image is
// left in slot 0 of the target chain.
#include <array>
#include <cstdint>

#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/simulator/types_enums.h"

namespace flamelux_simulator {

struct Context;

// What a capture type changes in the image render.
struct Capture_Config {
  bool valid = false;  // the six-point types are rendered elsewhere
  Render_Layer layer{};
  bool shape_mode_from_setting = false;  // else `shape_mode`
  Shape_Rendering_Mode shape_mode{};
  bool shapes_shown = false;
  bool particles = false;
  bool lightweight = false;
  float sdf_emissive = 0;
  float sdf_scattering = 0;
  // skip ambient, skip direct, without flames, without shape light, without
  // particles.
  std::array<bool, 5> lighting{};
  bool smoke_only = false;
};
Capture_Config capture_config(Capture_Type type);

// The passes the image render calls, in one table so that the frame driver
// and tests can put recorders in their place. The defaults are the real
// passes; the GPU particle passes, not written yet, are stand-ins that draw
// nothing.
struct Render_Image_Passes {
  const char* name;
  void (*gpu_particles_lighting)(Context& ctx, Capture_Type type);
  void (*lighting_and_scattering)(Context& ctx, bool skip_ambient_lights, bool skip_direct_lights,
                                  bool without_flames, bool without_shape_light, bool without_particles,
                                  bool occlusion_cache, bool scattering_only);
  void (*raymarch_skybox)(Context& ctx, Texture_Name target, int64_t target_offset, bool half_width);
  void (*raymarch_ground)(Context& ctx, Texture_Name target, int64_t read_offset, int64_t write_offset,
                          bool half_width, int32_t shadow_pass);
  void (*render_geometry)(Context& ctx, bool force_volumetric_shading, bool black_albedo, bool lit,
                          bool occlusion_pass, bool white_albedo, bool no_outside_brightness, bool& geometry_drawn);
  void (*preraymarch_sdf)(Context& ctx);
  void (*raymarch_sdf)(Context& ctx, Program_Type program, Texture_Name target, int64_t background_offset,
                       int64_t output_offset, bool half_width, float render_emissive, float render_scattering,
                       bool mix_geometry, bool shadow_shapes);
  void (*raymarch_volume)(Context& ctx, Program_Type program, Texture_Name target, int64_t background_offset,
                          int64_t output_offset, bool half_width, std::array<float, 2> image_size,
                          std::array<float, 2> camera_pixel_offset, float composite_background, float invert_alpha,
                          std::array<float, 4> default_background, float sdf_alpha, float show_volumetric,
                          bool show_masking, float volumetric_mask_rgb, float volumetric_mask_a,
                          bool six_points_black_background, bool enable_rendering, bool lowres_soit,
                          bool volume_and_particles);
  // Flags: export, show shapes, SOIT, low-resolution SOIT, high quality,
  // volume occludes particles, volume rendered, particles rendered.
  void (*render_translucent_particles)(Context& ctx, Capture_Type type, Texture_Name shape_chain,
                                       int64_t shape_slot, Texture_Name particle_chain, int64_t particle_slot,
                                       std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                                       const std::array<bool, 8>& flags);
  void (*gpu_particles_merge)(Context& ctx, bool with_raytracer, Texture_Name source, int64_t source_slot,
                              Texture_Name target, int64_t target_slot);
  void (*bloom)(Context& ctx, Texture_Name source, int64_t source_offset);
  void (*raymarch_postprocess)(Context& ctx, Texture_Name source, int64_t source_offset, Texture_Name target,
                               bool volume_and_particles, std::array<float, 2> image_size,
                               std::array<float, 2> camera_pixel_offset);
  void (*raymarch_sdf_postprocess)(Context& ctx, Texture_Name chain, int64_t read_offset, int64_t write_offset,
                                   bool enable_fxaa_export, bool force_fxaa_always);
  void (*raymarch_postprocess_extra)(Context& ctx, Texture_Name chain, Texture_Name extra);
  void (*raymarch_postprocess_secondary)(Context& ctx, Texture_Name chain, bool reset_alpha);
  void (*backplate_render)(Context& ctx, Texture_Name target);
  // One per-texel composition program: `read_slot` of `chain` on texture
  // unit 0 (and `second_read_slot` on unit 1 when not negative), the write
  // slot on image unit 0, dispatched over `size`. The uniforms are set
  // before.
  void (*compose)(Context& ctx, Program_Type program, Texture_Name chain, int64_t read_slot,
                  int64_t second_read_slot, int64_t write_slot, std::array<int32_t, 2> size);
};
extern const Render_Image_Passes default_render_image_passes;
// The table `render_image` calls through; `default_render_image_passes`
// unless replaced.
extern Render_Image_Passes render_image_passes;

// The target by name for the passes: a chain of the context keeps its own
// name; the caller's own chain sits in the `External` entry while this lives.
class Target_Name {
 public:
  Target_Name(Context& ctx, Texture_Swap_Chain& chain);
  ~Target_Name();
  Target_Name(const Target_Name&) = delete;
  Target_Name& operator=(const Target_Name&) = delete;
  Texture_Name name() const { return name_; }

 private:
  Context& ctx_;
  Texture_Swap_Chain& chain_;
  Texture_Name name_ = Texture_Name::External;
};

// Renders the current simulation frame for `type` into slot 0 of `target`
// (a chain of 2D textures, at least three, of the output size). The chain
// may be one of the context's or the caller's own; it is never rotated (the
// straight-alpha exchanges act on its storage positions 0 and 1).
// `image_size` and `camera_pixel_offset` go to the raymarches; `output_size`
// is the dispatch size of the composition programs. The six-point types are
// not passed here.
void render_image(Context& ctx, Texture_Swap_Chain& target, Capture_Type type, Blend_Mode blend_mode, bool hdr,
                  Emissive_Alpha_Mode emissive_alpha_mode, std::array<float, 3> background_color,
                  std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                  std::array<int32_t, 2> output_size);

// The composition steps of the image render on a chain the context names
// (slot 0 in, slot 0 out).
void do_compose_shadow_rgb(Context& ctx, Texture_Name target, Capture_Type type);
void straight_alpha_postproc(Context& ctx, Texture_Name target, Emissive_Alpha_Mode emissive_alpha_mode,
                             std::array<float, 3> background_color, std::array<int32_t, 2> output_size);
void alpha_only(Context& ctx, Texture_Name target, float invert_alpha, std::array<int32_t, 2> output_size);

}  // namespace flamelux_simulator
