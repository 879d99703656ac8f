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
#include "flamelux2/simulator/render_pass_procs.h"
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
// passes.
struct Render_Image_Passes {
  const char* name;
  Gpu_Particles_Lighting_Pass gpu_particles_lighting;
  Lighting_And_Scattering_Pass lighting_and_scattering;
  Raymarch_Skybox_Pass raymarch_skybox;
  Raymarch_Ground_Pass raymarch_ground;
  Render_Geometry_Pass render_geometry;
  Preraymarch_Pass preraymarch_sdf;
  Raymarch_Sdf_Pass raymarch_sdf;
  Raymarch_Volume_Pass raymarch_volume;
  Render_Translucent_Particles_Pass render_translucent_particles;
  Gpu_Particles_Merge_Pass gpu_particles_merge;
  Bloom_Pass bloom;
  Raymarch_Postprocess_Pass raymarch_postprocess;
  Raymarch_Sdf_Postprocess_Pass raymarch_sdf_postprocess;
  Raymarch_Postprocess_Extra_Pass raymarch_postprocess_extra;
  Raymarch_Postprocess_Secondary_Pass raymarch_postprocess_secondary;
  Backplate_Render_Pass backplate_render;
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
// name; a copy of the caller's own chain sits in the `External` entry while
// this lives, and goes back into the caller's chain at its end. The caller's
// chain names the same textures meanwhile.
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
  // What the `External` entry held before the caller's chain was lent to it.
  Texture_Swap_Chain placeholder_;
  bool lent_ = false;
};

// Renders the current simulation frame for `type` into slot 0 of `target`
// (a chain of 2D textures, at least three, of the output size). The chain
// may be one of the context's or the caller's own; it is never rotated (the
// straight-alpha exchanges act on its storage positions 0 and 1).
// `image_size` and `camera_pixel_offset` go to the raymarches; `output_size`
// is the dispatch size of the composition programs. The six-point types are
// not passed here. With `yield_between_passes` (the Render tab's preview,
// which renders in the frame's simulation step) the context's yield runs
// between the GPU passes, so a slow render lets the window answer; an
// export's capture renders without.
void render_image(Context& ctx, Texture_Swap_Chain& target, Capture_Type type, Blend_Mode blend_mode, bool hdr,
                  Emissive_Alpha_Mode emissive_alpha_mode, std::array<float, 3> background_color,
                  std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                  std::array<int32_t, 2> output_size, bool yield_between_passes = false);

// The composition steps of the image render on a chain the context names
// (slot 0 in, slot 0 out). The shadow composition renders the shapes and
// the ground a second time, with the context's yield between those passes
// when `yield_between_passes`.
void do_compose_shadow_rgb(Context& ctx, Texture_Name target, Capture_Type type, bool yield_between_passes = false);
void straight_alpha_postproc(Context& ctx, Texture_Name target, Emissive_Alpha_Mode emissive_alpha_mode,
                             std::array<float, 3> background_color, std::array<int32_t, 2> output_size);
void alpha_only(Context& ctx, Texture_Name target, float invert_alpha, std::array<int32_t, 2> output_size);

}  // namespace flamelux_simulator
