/*
 * Swaps the global table of frame passes for one whose entries write a text line per call and then
 * run the real pass if one was chosen. The table's entries capture nothing, so they find their
 * recorder through a global pointer to the newest one. The constructor installs both and the
 * destructor puts back what it found, which lets recorders nest as long as they end in reverse
 * order.
 */
#include "support/sim_frame/frame_recorder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace sim_frame_test {

namespace {

using namespace flamelux_simulator;
using T = Texture_Name;

// The recorder that receives lines now, null when none lives. Not owned, and there is no lock, so
// passes and recorders belong on one thread.
Frame_Recorder* g_active = nullptr;

std::string str(T t) { return std::string(texture_name_string(t)); }
std::string str(Program_Type p) { return std::string(program_type_name(p)); }
std::string str(bool b) { return b ? "1" : "0"; }
std::string str(Capture_Type c) { return fmt::format("capture{}", int(c)); }
std::string str(float v) { return fmt::format("{}", v); }
std::string str(double v) { return fmt::format("{}", v); }
std::string str(int32_t v) { return fmt::format("{}", v); }
std::string str(int64_t v) { return fmt::format("{}", v); }
// An array becomes one word without spaces, {64, 36} giving "(64,36)", so splitting a line at
// spaces keeps each argument whole. Overloads for plain element types must stand above this
// template, or the call inside does not find them.
template <typename V, size_t N>
std::string str(const std::array<V, N>& a) {
  std::string out = "(";
  for (size_t i = 0; i < N; ++i) out += (i ? "," : "") + str(a[i]);
  return out + ")";
}

// The comma fold appends the arguments from left to right, each after one space. A pass without
// arguments leaves the bare name with no trailing space, which `of` relies on.
template <typename... A>
void line(std::string_view name, const A&... args) {
  std::string s(name);
  ((s += " " + str(args)), ...);
  Frame_Recorder::record(std::move(s));
}

// Expands to an `if` with neither its closing semicolon nor an `else`, so that a call site can add
// an `else` of its own, as render_vorticles does. Wrapping it in a block would break those sites.
// The arguments are evaluated only when a real pass is set.
#define FORWARD(member, ...) \
  if (Frame_Recorder::real().member != nullptr) Frame_Recorder::real().member(__VA_ARGS__)

// The entries are matched to the fields of Frame_Passes by position, so their order must follow
// the struct's. Neighbours with the same signature, such as transform_models and voxelize_models,
// could be exchanged without a compile error. Each entry records before it forwards, so lines
// stand in call order even when a real pass calls further passes.
const Frame_Passes RECORDING{
    "recorders",
    [](Context& ctx, double time) {
      line("update_animations", time);
      FORWARD(update_animations, ctx, time);
    },
    [](Context& ctx) {
      line("transform_models");
      FORWARD(transform_models, ctx);
    },
    [](Context& ctx) {
      line("voxelize_models");
      FORWARD(voxelize_models, ctx);
    },
    [](Context& ctx) {
      line("init_GPU_particles_pool");
      FORWARD(init_GPU_particles_pool, ctx);
    },
    [](Context& ctx) {
      line("init_vorticles");
      FORWARD(init_vorticles, ctx);
    },
    [](Context& ctx) {
      line("step");
      FORWARD(step, ctx);
    },
    [](Context& ctx, T a, T b) {
      line("swap", a, b);
      FORWARD(swap, ctx, a, b);
    },
    [](Context& ctx, T a, T b, T out, float w) {
      line("blend", a, b, out, w);
      FORWARD(blend, ctx, a, b, out, w);
    },
    [](Context& ctx, bool full, float time, float extra) {
      line("mask", full, time, extra);
      FORWARD(mask, ctx, full, time, extra);
    },
    [](Context& ctx, Capture_Type type) {
      line("gpu_particles_lighting", type);
      FORWARD(gpu_particles_lighting, ctx, type);
    },
    [](Context& ctx, bool a, bool b, bool c, bool d, bool e, bool f, bool g) {
      line("lighting_and_scattering", a, b, c, d, e, f, g);
      FORWARD(lighting_and_scattering, ctx, a, b, c, d, e, f, g);
    },
    [](Context& ctx) {
      line("preraymarch_volume");
      FORWARD(preraymarch_volume, ctx);
    },
    [](Context& ctx) {
      line("preraymarch_sdf");
      FORWARD(preraymarch_sdf, ctx);
    },
    [](Context& ctx, T target, int64_t slot, bool half) {
      line("raymarch_skybox", target, slot, half);
      FORWARD(raymarch_skybox, ctx, target, slot, half);
    },
    [](Context& ctx, T target, int64_t read, int64_t write, bool half, int32_t shadow) {
      line("raymarch_ground", target, read, write, half, shadow);
      FORWARD(raymarch_ground, ctx, target, read, write, half, shadow);
    },
    [](Context& ctx, bool& cleared) {
      // The line shows `cleared` as it was on entry. With no real pass to set it, the entry
      // answers true itself, so the caller goes on as if the pass had cleared.
      line("render_vorticles", cleared);
      FORWARD(render_vorticles, ctx, cleared);
      else cleared = true;
    },
    [](Context& ctx, bool a, bool b, bool c, bool d, bool e, bool f, bool& cleared) {
      // As with render_vorticles, the last word is the value before the pass ran, not its answer.
      line("render_geometry", a, b, c, d, e, f, cleared);
      FORWARD(render_geometry, ctx, a, b, c, d, e, f, cleared);
      else cleared = true;
    },
    [](Context& ctx, Program_Type p, T target, int64_t bg, int64_t out, bool half, float e, float s, bool mix,
       bool shadow) {
      line("raymarch_sdf", p, target, bg, out, half, e, s, mix, shadow);
      FORWARD(raymarch_sdf, ctx, p, target, bg, out, half, e, s, mix, shadow);
    },
    [](Context& ctx, Program_Type p, T target, int64_t bg, int64_t out, bool half, std::array<float, 2> size,
       std::array<float, 2> offset, float composite, float invert, std::array<float, 4> background, float sdf_alpha,
       float show_volumetric, bool show_masking, float mask_rgb, float mask_a, bool black, bool enable, bool lowres,
       bool both) {
      // Split at spaces with the name as word 0, the slots `bg` and `out` are words 3 and 4, and
      // `size` is word 6.
      line("raymarch_volume", p, target, bg, out, half, size, offset, composite, invert, background, sdf_alpha,
           show_volumetric, show_masking, mask_rgb, mask_a, black, enable, lowres, both);
      FORWARD(raymarch_volume, ctx, p, target, bg, out, half, size, offset, composite, invert, background, sdf_alpha,
              show_volumetric, show_masking, mask_rgb, mask_a, black, enable, lowres, both);
    },
    [](Context& ctx, Capture_Type type, T shapes, int64_t shapes_slot, T target, int64_t target_slot,
       std::array<float, 2> size, std::array<float, 2> offset, const std::array<bool, 8>& flags) {
      line("render_translucent_particles", type, shapes, shapes_slot, target, target_slot, size, offset, flags);
      FORWARD(render_translucent_particles, ctx, type, shapes, shapes_slot, target, target_slot, size, offset, flags);
    },
    [](Context& ctx, bool with_raytracer, T source, int64_t source_slot, T target, int64_t target_slot) {
      line("gpu_particles_merge", with_raytracer, source, source_slot, target, target_slot);
      FORWARD(gpu_particles_merge, ctx, with_raytracer, source, source_slot, target, target_slot);
    },
    [](Context& ctx, T source, int64_t slot) {
      line("bloom", source, slot);
      FORWARD(bloom, ctx, source, slot);
    },
    [](Context& ctx, T source, int64_t slot, T target, bool both, std::array<float, 2> size,
       std::array<float, 2> offset) {
      line("raymarch_postprocess", source, slot, target, both, size, offset);
      FORWARD(raymarch_postprocess, ctx, source, slot, target, both, size, offset);
    },
    [](Context& ctx, T chain, int64_t read, int64_t write, bool a, bool b) {
      line("raymarch_sdf_postprocess", chain, read, write, a, b);
      FORWARD(raymarch_sdf_postprocess, ctx, chain, read, write, a, b);
    },
    [](Context& ctx, T chain, T extra) {
      line("raymarch_postprocess_extra", chain, extra);
      FORWARD(raymarch_postprocess_extra, ctx, chain, extra);
    },
    [](Context& ctx, T chain, bool reset_alpha) {
      line("raymarch_postprocess_secondary", chain, reset_alpha);
      FORWARD(raymarch_postprocess_secondary, ctx, chain, reset_alpha);
    },
    [](Context& ctx, T target) {
      line("backplate_render", target);
      FORWARD(backplate_render, ctx, target);
    },
    [](Context& ctx, Texture_Swap_Chain& target, Capture_Type type, std::array<float, 2> size,
       std::array<float, 2> offset, std::array<int32_t, 2> output) {
      // The chain is written by its name alone, so the line does not tell which of its textures is
      // current.
      line("render_image", target.name, type, size, offset, output);
      FORWARD(render_image, ctx, target, type, size, offset, output);
    },
    [](Context& ctx, Texture_Swap_Chain& target, std::array<int32_t, 2> size, bool normal_map, bool second_set,
       std::array<float, 2> image_size, std::array<float, 2> offset) {
      line("six_point_lighting", target.name, size, normal_map, second_set, image_size, offset);
      FORWARD(six_point_lighting, ctx, target, size, normal_map, second_set, image_size, offset);
    },
};

#undef FORWARD

}  // namespace

// Saves the table in force, which for a nested recorder is the recording one. Lines then go to the
// inner recorder alone until it ends, and to the outer one again afterwards.
Frame_Recorder::Frame_Recorder() : saved_(frame_passes), previous_(g_active) {
  real_.name = "real";
  g_active = this;
  frame_passes = RECORDING;
}

Frame_Recorder::~Frame_Recorder() {
  frame_passes = saved_;
  g_active = previous_;
}

// A line that arrives with no recorder alive is dropped. The callback runs before the pass is
// forwarded, and its argument refers into `calls`, so it must not be kept past the next recorded
// line.
void Frame_Recorder::record(std::string l) {
  Frame_Recorder* r = g_active;
  if (r == nullptr) return;
  r->calls.push_back(std::move(l));
  if (r->on_call) r->on_call(r->calls.back());
}

// Needs a living recorder, as it does not test for null. The recording entries meet this because
// they are installed only while one lives.
Frame_Passes& Frame_Recorder::real() { return g_active->real_; }

std::vector<std::string> Frame_Recorder::of(std::string_view name) const {
  std::vector<std::string> out;
  // A bare prefix is not enough: "raymarch_sdf" also begins "raymarch_sdf_postprocess", where the
  // next character is '_' and not a space. The length test comes first so that this character
  // exists.
  for (const std::string& c : calls)
    if (c == name || (c.size() > name.size() && c.starts_with(name) && c[name.size()] == ' ')) out.push_back(c);
  return out;
}

std::vector<std::string> Frame_Recorder::names() const {
  std::vector<std::string> out;
  // Without a space, find gives npos and substr keeps the whole line, as for "step".
  for (const std::string& c : calls) out.push_back(c.substr(0, c.find(' ')));
  return out;
}

}  // namespace sim_frame_test
