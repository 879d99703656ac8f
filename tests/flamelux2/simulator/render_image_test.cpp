// The image render with recording passes: for every capture type the calls,
// their slots and the uniform state they see; the composition chains (HDR
// copy, straight alpha, alpha only, motion vectors), backplates, the early
// returns and the restored settings. Then the real passes on a smoke sphere,
// with sample PNGs for outside viewers.
#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "flamelux2/simulator/raymarch.h"
#include "flamelux2/simulator/render_geometry.h"
#include "flamelux2/simulator/render_image.h"
#include "flamelux2/simulator/render_six_point.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "render_fixture.h"
#include "support/test_support.h"

namespace render_test {
namespace {

using C = Capture_Type;

// One recorded pass call and the state it saw.
struct Call {
  // The pass name, then its recorded arguments in call order with spaces between. Tests compare
  // the whole text or its beginning, so a changed format string in the recorder breaks the
  // expectations below.
  std::string text;
  Render_Layer layer{};
  bool show_shapes = false;
  // Copied at the moment of the call: the render changes the flame and fuel values for some
  // captures and puts them back before it returns, so reading the context afterwards would miss
  // what the pass saw.
  float flames_level = 0, fuel_level = 0, flames_contribution = 0, bloom = 0;
  Handle storage0 = 0;  // the target's texture at storage position 0
};

// The recording lambdas capture nothing, so they reach the running fixture through these pointers.
// SetUp fills them in before it installs the recorder.
std::vector<Call>* g_calls = nullptr;
Context* g_ctx = nullptr;
Texture_Swap_Chain* g_target = nullptr;

// Appends one call with a snapshot of the uniforms. It follows both global pointers without a
// check, so it can run only between SetUp and TearDown of the recording fixture.
void record(std::string text) {
  const Simulation_Context& s = g_ctx->sim_ctx;
  Call c{std::move(text),
         s.uniforms_raymarch.render_layer,
         s.uniforms_raymarch.show_shapes,
         s.uniforms_raymarch.element_flames_level,
         s.uniforms_raymarch.element_fuel_level,
         s.flames_contribution_to_scattering,
         s.uniforms_postprocess.bloom_intensity};
  // Passes see the caller's chain under `External`.
  const Texture_Swap_Chain& t = g_ctx->texture(Texture_Name::External);
  // A current handle of 0 or of all ones means that no chain is lent under this name at the
  // moment; `storage0` then stays 0 instead of being read from a chain without textures.
  if (t.current_handle != 0 && t.current_handle != ~Handle(0)) c.storage0 = get_texture_chain_storage(t)[0];
  g_calls->push_back(std::move(c));
}

std::string_view tn(Texture_Name n) { return texture_name_string(n); }

// The initialisers are positional, so their order has to follow the members of
// `Render_Image_Passes`. Flags are written as 0 or 1 and whole floats without a decimal point, so
// 1.0f reads "1". Parameters without a name are left out of the text, and no expectation covers
// them.
const Render_Image_Passes RECORDER{
    "recorder",
    [](Context&, Capture_Type t) { record(fmt::format("particles_lighting {}", int(t))); },
    [](Context&, bool a, bool b, bool c, bool d, bool e, bool occlusion, bool scattering) {
      // The five light flags are joined into one word, followed by occlusion and scattering:
      // "lighting 11100 0 1" is what the emissive shapes capture is expected to give.
      record(fmt::format("lighting {}{}{}{}{} {} {}", int(a), int(b), int(c), int(d), int(e), int(occlusion),
                         int(scattering)));
    },
    [](Context&, Texture_Name t, int64_t o, bool h) { record(fmt::format("skybox {} {} {}", tn(t), o, int(h))); },
    [](Context&, Texture_Name t, int64_t r, int64_t w, bool h, int32_t pass) {
      // Read slot, write slot, the flag, then the pass number. The last one tells the grounds
      // apart: "ground External 1 1 0 2" is the white ground and the same text ending in 1 the
      // shadow catcher.
      record(fmt::format("ground {} {} {} {} {}", tn(t), r, w, int(h), pass));
    },
    [](Context&, bool a, bool b, bool c, bool d, bool e, bool f, bool& drawn) {
      // `drawn` is an output of the pass. The recorder reports true on each call, so the recorded
      // sequences are those of a render whose geometry was drawn.
      record(fmt::format("geometry {}{}{}{}{}{}", int(a), int(b), int(c), int(d), int(e), int(f)));
      drawn = true;
    },
    [](Context&) { record("preraymarch_sdf"); },
    [](Context&, Program_Type p, Texture_Name t, int64_t bg, int64_t out, bool h, float e, float s, bool mix,
       bool shadow) {
      // After the program and the chain come the background slot, the output slot, the flag, the E
      // and S values, mix and shadow. "External 1 0 0 1 1 1 0" thus reads slot 1, writes slot 0,
      // and has E, S and mix at 1 with shadow off.
      record(fmt::format("raymarch_sdf {} {} {} {} {} {} {} {} {}", program_type_name(p), tn(t), bg, out, int(h), e, s,
                         int(mix), int(shadow)));
    },
    [](Context&, Program_Type p, Texture_Name t, int64_t bg, int64_t out, bool h, std::array<float, 2> size,
       std::array<float, 2> offset, float composite, float invert, std::array<float, 4>, float sdf_alpha, float show,
       bool masking, float mask_rgb, float mask_a, bool six, bool enable, bool lowres, bool vp) {
      // Letters mark the values that would be hard to tell apart in a row: c composite, i invert,
      // s shape alpha, v show, m masking, r and a the two mask values, e enable. Tests search for
      // pieces such as " i1 ", so the spaces around them matter too.
      record(fmt::format("volume {} {} {} {} {} {}x{} {},{} c{} i{} s{} v{} m{} r{} a{} {} e{} {} vp{}",
                         program_type_name(p), tn(t), bg, out, int(h), size[0], size[1], offset[0], offset[1],
                         composite, invert, sdf_alpha, show, int(masking), mask_rgb, mask_a, int(six), int(enable),
                         int(lowres), int(vp)));
    },
    [](Context&, Capture_Type t, Texture_Name sc, int64_t ss, Texture_Name pc, int64_t ps, std::array<float, 2>,
       std::array<float, 2>, const std::array<bool, 8>& f) {
      // Eight digits in array order, with the flag at index 0 first.
      std::string flags;
      for (bool b : f) flags += b ? '1' : '0';
      record(fmt::format("translucent {} {} {} {} {} {}", int(t), tn(sc), ss, tn(pc), ps, flags));
    },
    [](Context&, bool with, Texture_Name s, int64_t ss, Texture_Name t, int64_t ts) {
      record(fmt::format("merge {} {} {} {} {}", int(with), tn(s), ss, tn(t), ts));
    },
    [](Context&, Texture_Name s, int64_t o) { record(fmt::format("bloom {} {}", tn(s), o)); },
    [](Context&, Texture_Name s, int64_t o, Texture_Name t, bool vp, std::array<float, 2>, std::array<float, 2>) {
      record(fmt::format("postprocess {} {} {} {}", tn(s), o, tn(t), int(vp)));
    },
    [](Context&, Texture_Name c, int64_t r, int64_t w, bool fxaa, bool force) {
      record(fmt::format("sdf_postprocess {} {} {} {} {}", tn(c), r, w, int(fxaa), int(force)));
    },
    [](Context&, Texture_Name c, Texture_Name e) { record(fmt::format("extra {} {}", tn(c), tn(e))); },
    [](Context&, Texture_Name c, bool reset) { record(fmt::format("secondary {} {}", tn(c), int(reset))); },
    [](Context&, Texture_Name t) { record(fmt::format("backplate {}", tn(t))); },
    [](Context&, Program_Type p, Texture_Name c, int64_t r, int64_t r2, int64_t w, std::array<int32_t, 2> size) {
      // Two read slots, then the write slot. A step with one source has -1 as its second: "compose
      // Copy External 1 -1 0 32x18" copies slot 1 to slot 0, while the shadow composition reads
      // slots 1 and 0.
      record(fmt::format("compose {} {} {} {} {} {}x{}", program_type_name(p), tn(c), r, r2, w, size[0], size[1]));
    },
};

// Runs `render_image` with the recorder in place of the real passes, so the tests examine the
// order, slots and settings of the calls and not pixels. The uniforms start at values chosen to
// show when the render changes them.
class Image_Render : public Render {
 protected:
  void SetUp() override {
    Render::SetUp();
    setup(16);
    render_size(32, 18);
    Simulation_Context& s = ctx->sim_ctx;
    Uniforms_Raymarch& u = s.uniforms_raymarch;
    // The camera has to be finite: with a NaN in it the render returns before its first pass, and
    // the lists here would be empty.
    u.cam_pos = {0, -40, 0};
    u.cam_f = {0, 1, 0};
    u.cam_r = {0.5f, 0, 0};
    u.cam_u = {0, 0, 0.3f};
    // Flames, fuel and scattering contribution start at three different values above zero, so that
    // both the zeroes of a smoke-only capture and a value put back in the wrong place show up.
    u.element_flames_level = 0.75f;
    u.element_fuel_level = 0.5f;
    // No row of the capture table uses this layer, so a layer from the table found in a call was
    // written by the render.
    u.render_layer = Render_Layer::Normal;
    // Starts as true because the render is expected to turn it off and leave it off.
    u.show_bbox = true;
    s.flames_contribution_to_scattering = 0.6f;
    // Above zero, to tell the viewport capture, whose post-process sees 2, from the others, whose
    // post-process sees 0.
    s.uniforms_postprocess.bloom_intensity = 2;
    s.capture_data.volume_rendered = true;
    s.capture_data.shapes_rendering = Shape_Rendering_Mode::Regular_lit;
    // Three textures are needed: the passes go back and forth between slots 0 and 1, and the
    // motion vector expansion writes slot 2 as well.
    target = make_texture_chain(Swap_Chain_Size::Triple, Texture_Name::External, Internal_Texture_Format::RGBA16F, 32,
                                18, 0, true, Texture_Addressing_Mode::Clamp);
    g_ctx = ctx.get();
    g_calls = &calls;
    g_target = &target;
    // The pass table is global, so this replacement lasts beyond the fixture until TearDown undoes
    // it.
    render_image_passes = RECORDER;
  }
  void TearDown() override {
    // Puts the real passes back for tests that run later in the same process; the real-pass
    // fixture further down relies on the table and does not set it.
    render_image_passes = default_render_image_passes;
    // Handle 0 means that the chain was not made, and there is nothing to delete.
    if (target.current_handle != 0) delete_texture_chain(target);
    g_ctx = nullptr;
    g_calls = nullptr;
    Render::TearDown();
  }

  // Starts a fresh list, so each render is judged by itself, and pointers from an earlier `find`
  // become invalid. The context is not reset: the layer, the box and the bloom value that one
  // render leaves behind are what the next one starts from.
  void render(C type, Blend_Mode blend = Blend_Mode::Premultiplied_Alpha, bool hdr = false) {
    calls.clear();
    render_image(*ctx, target, type, blend, hdr, Emissive_Alpha_Mode::None, {0.1f, 0.2f, 0.3f}, {32, 18}, {0.5f, 0.5f},
                 {32, 18});
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.text);
    return out;
  }
  // The first match in call order, or null. The match is at the start of the text, so "postprocess
  // " does not find "sdf_postprocess" and "raymarch_sdf " does not find "preraymarch_sdf". The
  // pointer goes into `calls` and holds until the next render.
  const Call* find(std::string_view prefix) const {
    for (const Call& c : calls)
      if (c.text.starts_with(prefix)) return &c;
    return nullptr;
  }
  // Matches like `find`, at the start of the text, and gives 0 when the pass did not run.
  size_t count(std::string_view prefix) const {
    return size_t(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.text.starts_with(prefix); }));
  }

  Texture_Swap_Chain target;
  std::vector<Call> calls;
};

// Written from the capture table: layer, the shape program and its E and S
// values, the five lighting flags and whether only smoke is shown.
struct Expected {
  C type;
  Render_Layer layer;
  const char* sdf;  // level and variant of the shape program, or "" when none runs
  float e, s;
  const char* lighting;
  bool smoke_only;
  // Whether the volume program is the LW one: true expects Raytrace_Raymarch_LW_Combustion, false
  // Raytrace_Raymarch_Combustion.
  bool lw;
};

// clang-format off
const Expected TABLE[] = {
  {C::Render_Viewport, Render_Layer::Render_Combined, "Raytrace_Raymarch_SDF_L0_2", 1, 1, "00000", false, true},
  {C::Render_All, Render_Layer::Render_Combined, "Raytrace_Raymarch_SDF_L0_2", 1, 1, "00000", false, true},
  {C::Smoke, Render_Layer::Render_Combined, "Raytrace_Raymarch_SDF_L0_2", 0, 0, "00001", true, false},
  {C::Emissive_Scattering, Render_Layer::Render_Emissive_Scattering, "Raytrace_Raymarch_SDF_L0_2", 1, 1, "11000", false, false},
  {C::Emissive, Render_Layer::Render_Emissive, "Raytrace_Raymarch_SDF_L0_2", 1, 0, "11111", false, false},
  {C::Scattering, Render_Layer::Render_Scattering, "Raytrace_Raymarch_SDF_L0_2", 0, 1, "11000", false, false},
  {C::Direct_Light, Render_Layer::Render_Key, "Raytrace_Raymarch_SDF_L0_2", 0, 0, "10111", false, false},
  {C::Ambient_Light, Render_Layer::Render_Ambient, "Raytrace_Raymarch_SDF_L0_2", 0, 0, "01111", false, false},
  {C::Alpha, Render_Layer::Render_Alpha, "Raytrace_Raymarch_SDF_L0_2", 0, 0, "00000", false, false},
  {C::Depth, Render_Layer::Depth, "Raytrace_Raymarch_SDF_L2_2", 0, 0, "00000", false, false},
  {C::Motion_Vector, Render_Layer::Motion_Vector, "Raytrace_Raymarch_SDF_L2_2", 0, 0, "00000", false, false},
  {C::Gradient_Normal_Map, Render_Layer::Derivative_Normal, "Raytrace_Raymarch_SDF_L2_2", 0, 0, "00000", false, false},
  {C::Albedo, Render_Layer::Albedo, "Raytrace_Raymarch_SDF_L1_2", 0, 0, "00000", false, false},
  {C::Smoke_Mask, Render_Layer::Smoke_mask, "Raytrace_Raymarch_SDF_L2_2", 0, 0, "00000", false, false},
  {C::Flames_Mask, Render_Layer::Flames_mask, "Raytrace_Raymarch_SDF_L2_2", 0, 0, "00000", false, false},
  {C::Temperature, Render_Layer::Temperature, "Raytrace_Raymarch_SDF_L2_2", 0, 0, "00000", false, false},
  {C::Shapes_All, Render_Layer::Shapes_Combined, "Raytrace_Raymarch_SDF_L0_2", 1, 1, "00000", false, true},
  {C::Shapes_Direct_Light, Render_Layer::Shapes_Key, "Raytrace_Raymarch_SDF_L0_2", 0, 0, "10110", false, true},
  {C::Shapes_Ambient_Light, Render_Layer::Shapes_Ambient, "Raytrace_Raymarch_SDF_L0_2", 0, 0, "01110", false, true},
  {C::Shapes_Emissive, Render_Layer::Shapes_Emissive, "Raytrace_Raymarch_SDF_L0_2", 1, 1, "11100", false, true},
  {C::Shapes_Scattering, Render_Layer::Shapes_Scattering, "Raytrace_Raymarch_SDF_L0_2", 0, 1, "11000", false, true},
  {C::Shapes_Emissive_Scattering, Render_Layer::Shapes_Emissive_Scattering, "Raytrace_Raymarch_SDF_L0_2", 1, 1, "11000", false, true},
  {C::Shapes_Shadow_RGB, Render_Layer::Shapes_Shadow_RGB, "Raytrace_Raymarch_SDF_L0_2", 0, 0, "00000", false, false},
  {C::Shapes_Alpha, Render_Layer::Shapes_Alpha, "Raytrace_Raymarch_SDF_L0_2", 0, 0, "00000", false, false},
};
// clang-format on

TEST_F(Image_Render, EveryCaptureTypeFollowsTheTable) {
  // The rows share one context, so what a render leaves behind reaches the next row; the bloom
  // value is therefore set again at the end of the loop.
  for (const Expected& x : TABLE) {
    SCOPED_TRACE(testing::Message() << "capture type " << int(x.type));
    render(x.type);
    const Call* lighting = find("lighting ");
    ASSERT_NE(lighting, nullptr);
    // Occlusion is 0 in the first lighting call of each row, and the last number is 1 for the
    // emissive shapes alone.
    EXPECT_EQ(lighting->text, fmt::format("lighting {} 0 {}", x.lighting, int(x.type == C::Shapes_Emissive)));
    const Call* sdf = find("raymarch_sdf ");
    ASSERT_NE(sdf, nullptr);
    // Depth, for example, expects "raymarch_sdf Raytrace_Raymarch_SDF_L2_2 External 1 0 0 0 0 1
    // 0". The shadow flag at the end is 1 for the shadow capture alone.
    EXPECT_EQ(sdf->text, fmt::format("raymarch_sdf {} External 1 0 0 {} {} 1 {}", x.sdf, x.e, x.s,
                                     int(x.type == C::Shapes_Shadow_RGB)));
    EXPECT_TRUE(sdf->show_shapes);
    const Call* volume = find("volume ");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->layer, x.layer);
    // The shape program wrote slot 0; the volume reads it there and writes slot 1. Only the
    // beginning is compared here, as the rest of the text is checked by its marked values below.
    EXPECT_TRUE(volume->text.starts_with(
        fmt::format("volume Raytrace_Raymarch_{}Combustion External 0 1 0 32x18 0.5,0.5", x.lw ? "LW_" : "")))
        << volume->text;
    // These are the values during the volume pass. That the context has its own values back after
    // the render is checked by a separate test.
    EXPECT_EQ(volume->flames_level, x.smoke_only ? 0.0f : 0.75f);
    EXPECT_EQ(volume->fuel_level, x.smoke_only ? 0.0f : 0.5f);
    EXPECT_EQ(volume->flames_contribution, x.smoke_only ? 0.0f : 0.6f);
    // Shapes shown composite the volume over the background; the shape
    // captures mask by the setting and never show the volume itself.
    const bool shown = x.type == C::Render_Viewport || uint8_t(x.type) >= 19;
    // The limits here and for `data` below are enumerator numbers: 19 and up count as shape
    // captures, 9 to 18 as data captures. A capture type inserted before them shifts the ranges,
    // and the limits have to move with it.
    const bool shape_capture = uint8_t(x.type) >= 19;
    // The viewport expects " c1 i0 s1 v1 m0 r1", smoke " c0 i0 s1 v1 m0 r1" and the combined
    // shapes " c1 i0 s1 v0 m0 r0": composite follows `shown`, while show and the colour mask turn
    // to 0 for shape captures.
    EXPECT_NE(volume->text.find(fmt::format(" c{} i0 s1 v{} m0 r{} a0 0 e1 0 vp0", shown ? 1 : 0, shape_capture ? 0 : 1,
                                            shape_capture ? 0 : 1)),
              std::string::npos)
        << volume->text;
    const bool data = uint8_t(x.type) >= 9 && uint8_t(x.type) <= 18;
    // Data captures and the two alpha captures have no post-process call, and the else branch
    // makes sure that no other type lacks it.
    if (const Call* post = find("postprocess ")) {
      EXPECT_FALSE(data);
      EXPECT_EQ(post->bloom, x.type == C::Render_Viewport ? 2.0f : 0.0f);
    } else {
      EXPECT_TRUE(data || x.type == C::Alpha || x.type == C::Shapes_Alpha);
    }
    // Written and left: the layer, the box and the post-process fields.
    EXPECT_EQ(ctx->sim_ctx.uniforms_raymarch.render_layer, x.layer);
    EXPECT_FALSE(ctx->sim_ctx.uniforms_raymarch.show_bbox);
    // Data captures leave the bloom value untouched at 2. The two alpha captures run no
    // post-process either, yet the value is still left at 0 after them.
    EXPECT_EQ(ctx->sim_ctx.uniforms_postprocess.bloom_intensity, data || x.type == C::Render_Viewport ? 2.0f : 0.0f);
    // Without this the 0 left by one row, such as the smoke capture, would reach the depth row,
    // which expects to find 2.
    ctx->sim_ctx.uniforms_postprocess.bloom_intensity = 2;
  }
}

TEST_F(Image_Render, RenderViewportRunsThePassesInOrder) {
  ctx->shading_ctx.has_skybox = true;
  ctx->shading_ctx.has_ground = true;
  // Straight alpha is asked for on purpose: the viewport capture ignores it, and the expected list
  // has no compose step.
  render(C::Render_Viewport, Blend_Mode::Straight_Alpha);
  // The slots tell the path of the image: sky and ground go into slot 1, the shapes read it and
  // write slot 0, the volume reads slot 0 and writes slot 1, and bloom and post-process take it
  // from there. A pass moved in this order would read a slot that does not hold its input yet.
  const std::vector<std::string> want = {
      "lighting 00000 0 0",
      "skybox External 1 0",
      "ground External 1 1 0 0",
      "geometry 001000",
      "preraymarch_sdf",
      "raymarch_sdf Raytrace_Raymarch_SDF_L0_2 External 1 0 0 1 1 1 0",
      "volume Raytrace_Raymarch_LW_Combustion External 0 1 0 32x18 0.5,0.5 c1 i0 s1 v1 m0 r1 a0 0 e1 0 vp0",
      "bloom External 1",
      "postprocess External 1 External 0",
      "sdf_postprocess External 0 1 0 0",
      "extra External Render_Extra",
      "secondary External 0",
  };
  EXPECT_EQ(texts(), want);
}

// The Render tab's preview renders inside the frame's simulation step: the
// step's yield runs between its passes, so the window answers during a
// render of seconds. An export's capture runs its passes without.
TEST_F(Image_Render, PreviewYieldsBetweenItsPassesAndAnExportDoesNot) {
  ctx->shading_ctx.has_skybox = true;
  ctx->shading_ctx.has_ground = true;
  const Yield_Proc saved_yield = ctx->yield;
  // The yield is recorded in the same list as the passes, so its place between them can be
  // compared directly.
  ctx->yield = [] { record("yield"); };
  calls.clear();
  // Goes through the frame's own entry and not through the `render` helper, which calls
  // `render_image` directly; hence the list is cleared by hand above.
  default_frame_passes.render_image(*ctx, target, C::Render_Viewport, {32, 18}, {0.5f, 0.5f}, {32, 18});
  // Sky and ground share one yield after the ground. The other passes in this list are each
  // followed by their own.
  const std::vector<std::string> want = {
      "lighting 00000 0 0",
      "yield",
      "skybox External 1 0",
      "ground External 1 1 0 0",
      "yield",
      "geometry 001000",
      "yield",
      "preraymarch_sdf",
      "yield",
      "raymarch_sdf Raytrace_Raymarch_SDF_L0_2 External 1 0 0 1 1 1 0",
      "yield",
      "volume Raytrace_Raymarch_LW_Combustion External 0 1 0 32x18 0.5,0.5 c1 i0 s1 v1 m0 r1 a0 0 e1 0 vp0",
      "yield",
      "bloom External 1",
      "yield",
      "postprocess External 1 External 0",
      "yield",
      "sdf_postprocess External 0 1 0 0",
      "yield",
      "extra External Render_Extra",
      "yield",
      "secondary External 0",
      "yield",
  };
  EXPECT_EQ(texts(), want);

  // Every capture type the preview shows hands over after each raymarch
  // and each full-image pass; the export's render of the same never yields.
  for (const Expected& x : TABLE) {
    SCOPED_TRACE(testing::Message() << "capture type " << int(x.type));
    calls.clear();
    default_frame_passes.render_image(*ctx, target, x.type, {32, 18}, {0.5f, 0.5f}, {32, 18});
    const std::vector<std::string> preview = texts();
    ASSERT_FALSE(preview.empty());
    for (size_t i = 0; i < preview.size(); ++i) {
      const std::string& pass = preview[i];
      // Sky, pre-pass and compose steps are not in this list, so a missing yield after them does
      // not fail the loop. The sky could not be in it, since the ground follows it directly.
      const bool long_pass = pass.starts_with("lighting ") || pass.starts_with("raymarch_sdf ") ||
                             pass.starts_with("volume ") || pass.starts_with("bloom ") ||
                             pass.starts_with("postprocess ") || pass.starts_with("geometry ");
      if (long_pass) {
        // The bounds check comes first, so a long pass at the very end of the list fails the test
        // instead of reading past it.
        EXPECT_TRUE(i + 1 < preview.size() && preview[i + 1] == "yield") << pass;
      }
    }
    // The recording yield is still installed here, so a count of 0 shows that the direct call does
    // not use it.
    render(x.type);
    EXPECT_EQ(count("yield"), 0u);
    ctx->sim_ctx.uniforms_postprocess.bloom_intensity = 2;
  }
  ctx->yield = saved_yield;
}

TEST_F(Image_Render, HdrAndDataCapturesCopyTheRaymarchThenAntiAlias) {
  struct Case {
    C type;
    bool hdr;
    int64_t slot;
  };
  // The slot is where the raymarched image ends up: slot 1, where the volume writes, or slot 2 for
  // motion vectors, whose last expansion step writes there. Two cases get here by the HDR flag or
  // with it, two as data captures without it.
  for (Case k : {Case{C::Render_All, true, 1}, Case{C::Depth, false, 1}, Case{C::Motion_Vector, false, 2},
                 Case{C::Temperature, true, 1}}) {
    SCOPED_TRACE(int(k.type));
    render(k.type, Blend_Mode::Straight_Alpha, k.hdr);
    EXPECT_EQ(count("bloom"), 0u);
    EXPECT_EQ(count("postprocess"), 0u);
    EXPECT_EQ(count("secondary"), 0u);
    EXPECT_EQ(count("extra"), 0u);
    // Straight alpha was asked for in all four cases, but the HDR and data path does not divide by
    // alpha.
    EXPECT_EQ(count("compose Unmultiply_Alpha"), 0u);
    const std::vector<std::string> t = texts();
    // Keeps the index `t.size() - 2` from wrapping around when fewer than two calls were recorded.
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], fmt::format("compose Copy External {} -1 0 32x18", k.slot));
    // The smoothing step reads the raymarch slot again and not the copy, and writes over slot 0.
    EXPECT_EQ(t.back(), fmt::format("sdf_postprocess External {} 0 0 0", k.slot));
  }
}

TEST_F(Image_Render, MotionVectorsExpandFourTimesThenSmooth) {
  ctx->sim_ctx.capture_data.outer_blur_radius = 2;
  render(C::Motion_Vector);
  std::vector<std::string> expand;
  for (const std::string& t : texts())
    if (t.starts_with("compose Expand")) expand.push_back(t);
  // The four expansions go 1 to 2, 2 to 1, 1 to 2 and 2 to 1, so the image is back in slot 1 for
  // the smoothing step. That step leaves it in slot 2, where the final copy of a motion vector
  // capture reads it.
  const std::vector<std::string> want = {
      "compose Expand_Borders External 1 -1 2 32x18", "compose Expand_Borders External 2 -1 1 32x18",
      "compose Expand_Borders External 1 -1 2 32x18", "compose Expand_Borders External 2 -1 1 32x18",
      "compose Expand_Borders2 External 1 -1 2 32x18"};
  EXPECT_EQ(expand, want);
}

// While the passes reach the caller's chain under `External`, the chain
// itself still names its textures: a stop answered at a yield of the render
// ends the process from there, and its clean-up frees that chain like any
// other. The exchanges the passes make come back into it at the end.
TEST_F(Image_Render, TheCallersChainStaysWholeWhileThePassesHoldIt) {
  // Returns a copy of the handles, because the span looks into the chain itself and would show the
  // new order after an exchange.
  const auto storage = [](const Texture_Swap_Chain& c) {
    const std::span<const Handle> s = get_texture_chain_storage(c);
    return std::vector<Handle>(s.begin(), s.end());
  };
  const std::vector<Handle> before = storage(target);
  ASSERT_EQ(before.size(), 3u);
  {
    // The chain is lent for the life of this object. The inner braces end it, and the checks after
    // them see what its destructor brings back.
    const Target_Name name(*ctx, target);
    EXPECT_EQ(name.name(), Texture_Name::External);
    Texture_Swap_Chain& held = ctx->texture(Texture_Name::External);
    EXPECT_EQ(storage(held), before);
    EXPECT_EQ(storage(target), before);
    EXPECT_EQ(target.current_handle, before[0]);
    swap_texture_chain_handles(held, held);  // positions 0 and 1, as the straight alpha does
  }
  // The exchange was made on the lent chain, yet it shows in the caller's: textures 0 and 1 have
  // changed places, the third is untouched, and the current handle follows position 0.
  EXPECT_EQ(storage(target), (std::vector<Handle>{before[1], before[0], before[2]}));
  EXPECT_EQ(target.current_handle, before[1]);
  // All ones is the state of the name while nothing is lent under it, the same value `record`
  // tests for.
  EXPECT_EQ(ctx->texture(Texture_Name::External).current_handle, ~Handle(0));
  // A chain of the context keeps its own name and is lent to nothing.
  const Target_Name own(*ctx, ctx->texture(Texture_Name::Render));
  EXPECT_EQ(own.name(), Texture_Name::Render);
  EXPECT_EQ(ctx->texture(Texture_Name::External).current_handle, ~Handle(0));
}

TEST_F(Image_Render, StraightAlphaChainExchangesTheFirstTwoTextures) {
  // The handles are copied before the render, since the chain exchanges its textures while the
  // steps run.
  const std::vector<Handle> before(get_texture_chain_storage(target).begin(), get_texture_chain_storage(target).end());
  render(C::Render_All, Blend_Mode::Straight_Alpha);
  std::vector<const Call*> steps;
  for (const Call& c : calls)
    if (c.text.starts_with("compose ")) steps.push_back(&c);
  // One unmultiply, four defringe, one background colour, 32 solidify and one gamma step make 39.
  // A fatal check, because the code below indexes up to 38.
  ASSERT_EQ(steps.size(), 1u + 4 + 1 + 32 + 1);
  EXPECT_EQ(steps[0]->text, "compose Unmultiply_Alpha External 0 -1 0 32x18");
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[1 + i]->text, "compose Defringe External 0 -1 1 32x18");
    // The step texts are all alike, reading slot 0 and writing slot 1, so it is the handle that
    // shows the exchange after each step: steps 0 and 2 read the first texture, steps 1 and 3 the
    // second. After four exchanges the first is back at position 0 for the background colour.
    EXPECT_EQ(steps[1 + i]->storage0, before[i % 2]) << "defringe " << i;
  }
  EXPECT_EQ(steps[5]->text, "compose Render_Backcolor External 0 -1 0 32x18");
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(steps[6 + i]->text, "compose Solidify External 0 -1 1 32x18");
    // The same alternation over 32 steps. The count is even, so the gamma step again finds the
    // newest image in slot 0.
    EXPECT_EQ(steps[6 + i]->storage0, before[i % 2]) << "solidify " << i;
  }
  EXPECT_EQ(steps[38]->text, "compose Gamma_Compress External 0 -1 0 32x18");
  // 36 exchanges: the first two textures are back in place, the chain
  // unrotated, and the caller's chain left where it was.
  EXPECT_EQ(std::vector<Handle>(get_texture_chain_storage(target).begin(), get_texture_chain_storage(target).end()),
            before);
  EXPECT_EQ(target.current_index, 0);
  EXPECT_EQ(ctx->texture(Texture_Name::External).current_handle, ~Handle(0));

  // These two captures run no unmultiply step, even with straight alpha. The pointers in `steps`
  // are dead from here on, as the render clears the list.
  for (C type : {C::Render_Viewport, C::Emissive}) {
    render(type, Blend_Mode::Straight_Alpha);
    EXPECT_EQ(count("compose Unmultiply_Alpha"), 0u) << int(type);
  }
}

TEST_F(Image_Render, AlphaOnlyInvertsByTheOneSetting) {
  // The same setting reaches the volume pass as its invert value, seen as " i1 " in the text
  // below.
  ctx->sim_ctx.capture_data.invert_render_alpha = true;
  for (C type : {C::Alpha, C::Shapes_Alpha}) {
    render(type);
    // The step works in place: it reads slot 0 and writes slot 0.
    EXPECT_NE(find("compose Alpha_Only External 0 -1 0 32x18"), nullptr) << int(type);
    const Call* volume = find("volume ");
    ASSERT_NE(volume, nullptr);
    EXPECT_NE(volume->text.find(" i1 "), std::string::npos) << volume->text;
  }
  // The setting is still on, and a colour capture must not turn into an alpha image because of it.
  render(C::Render_All);
  EXPECT_EQ(count("compose Alpha_Only"), 0u);
}

TEST_F(Image_Render, NonFiniteCameraDrawsNothingAndOpensNoZone) {
  // One bad component is enough. The check has to come before the first pass and before the first
  // trace zone, which is why both lists are expected to be empty.
  ctx->sim_ctx.uniforms_raymarch.cam_pos[1] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::string> zones = trace([&] { render(C::Render_Viewport); });
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(zones.empty());
}

TEST_F(Image_Render, SettingsAreRestoredOnEveryReturn) {
  Simulation_Context& s = ctx->sim_ctx;
  // The two depths lie on either side of the limit: 21 still gets the L0_16 shape program, while
  // 22 has none and takes the early return. Both ways out have to restore the settings.
  for (int64_t depth : {int64_t(21), int64_t(22)}) {
    SCOPED_TRACE(depth);
    s.uniforms_distance_ops_colliders_max_depth = depth;
    s.uniforms_raymarch.show_bbox = false;  // written and left
    // The smoke capture writes this same layer and leaves it, so setting it beforehand lets the
    // whole block compare equal afterwards.
    s.uniforms_raymarch.render_layer = Render_Layer::Render_Combined;
    Uniforms_Raymarch block;
    // Copied as bytes and not by assignment: the comparison below covers padding too, which an
    // assignment need not carry over.
    std::memcpy(&block, &s.uniforms_raymarch, sizeof block);
    // Smoke is the capture that sets flames, fuel and scattering contribution to 0 for its passes,
    // so it has the most to put back.
    render(C::Smoke);
    EXPECT_EQ(std::memcmp(&block, &s.uniforms_raymarch, sizeof block), 0);
    // This value lies outside the raymarch block and is not covered by the byte comparison.
    EXPECT_EQ(s.flames_contribution_to_scattering, 0.6f);
    if (depth == 21) {
      ASSERT_NE(find("raymarch_sdf "), nullptr);
      EXPECT_TRUE(find("raymarch_sdf ")->text.starts_with("raymarch_sdf Raytrace_Raymarch_SDF_L0_16 "));
    } else {
      // Too deep: nothing after the pre-pass.
      EXPECT_EQ(texts().back(), "preraymarch_sdf");
    }
  }
}

TEST_F(Image_Render, BackplateTakesThePlaceOfSkyAndGround) {
  ctx->shading_ctx.has_skybox = true;
  ctx->shading_ctx.has_ground = true;
  ctx->sim_ctx.capture_data.ground_receives_shadows = true;
  ctx->sim_ctx.backplate.active = true;
  ctx->sim_ctx.backplate.filename = "plate.png";
  render(C::Render_Viewport);
  EXPECT_EQ(count("skybox"), 0u);
  EXPECT_EQ(count("ground"), 0u);
  // The plate comes last, after the finished image, although it stands in for the sky and ground
  // that would run near the start.
  EXPECT_EQ(texts().back(), "backplate External");

  // The shadow capture ignores the active backplate and draws sky and ground as if there were
  // none.
  render(C::Shapes_Shadow_RGB);
  EXPECT_EQ(count("backplate"), 0u);
  EXPECT_NE(find("skybox External 1 0"), nullptr);
  // The white ground first, then the shadow catcher of the composition.
  EXPECT_NE(find("ground External 1 1 0 2"), nullptr);
  EXPECT_NE(find("ground External 1 1 0 1"), nullptr);
  // Reads slots 1 and 0 together and writes the result to slot 0.
  EXPECT_NE(find("compose Compose_Shadow_RGB External 1 0 0 32x18"), nullptr);
  // This shape pass belongs to the composition: it writes slot 1 where the main one writes slot 0,
  // and it uses the L0_16 program with the shadow flag off.
  EXPECT_NE(find("raymarch_sdf Raytrace_Raymarch_SDF_L0_16 External 1 1 0 0 0 1 0"), nullptr);
  // The 1 is the occlusion flag, which is 0 in the first lighting call of this capture in the
  // table test.
  EXPECT_NE(find("lighting 00000 1 0"), nullptr);

  // The file name stays set, so this shows that the active flag alone brings the sky back.
  ctx->sim_ctx.backplate.active = false;
  render(C::Render_Viewport);
  EXPECT_EQ(count("backplate"), 0u);
  EXPECT_EQ(count("skybox"), 1u);
}

TEST_F(Image_Render, IgnoredShapesSkipGeometryAndShapesForVolumeCaptures) {
  ctx->sim_ctx.capture_data.shapes_rendering = Shape_Rendering_Mode::Ignore;
  render(C::Smoke);
  EXPECT_EQ(count("geometry"), 0u);
  EXPECT_EQ(count("raymarch_sdf"), 0u);
  // The shape captures draw shapes even when the setting ignores them; otherwise they would have
  // nothing to show.
  render(C::Shapes_All);
  EXPECT_NE(find("geometry "), nullptr);
  EXPECT_NE(find("raymarch_sdf "), nullptr);
}

// ------------------------------------------------------------ real passes

class Image_Real : public Render {
 protected:
  // Runs the real passes and reads the pixels back. Unlike the fixture above it leaves the global
  // pass table alone.
  static constexpr int W = 160, H = 90;
  void SetUp() override {
    Render::SetUp();
    // The programs the captures below need, by variant: the viewport takes the LW volume program
    // while smoke, depth and the masks take the plain one, depth takes the L2 shape program, and
    // the shadow composition takes L0_16. A new capture case may need its programs added here.
    build({P::Lighting_Simple,
           P::Lighting_X_Blur,
           P::Lighting_Y_Blur,
           P::Lighting_Z_Blur,
           P::Mip_Fill_Accelerator,
           P::Mip_Inject_Colliders_2,
           P::Mip_Mixing,
           P::Mip_Reduction,
           P::Mip_Reduction_Convert_2,
           P::Mip_X_Blur,
           P::Mip_Y_Blur,
           P::Mip_Z_Blur,
           P::Raytrace_Raymarch_Ground,
           P::Raytrace_Raymarch_Skybox,
           P::Bloom_H_Blur,
           P::Bloom_Select_Color,
           P::Bloom_V_Blur,
           P::Raytrace_Postprocess,
           P::Raytrace_Postprocess_FXAA,
           P::Raytrace_Postprocess_Sec,
           P::Raytrace_Pre_Raymarch_SDF_2,
           P::Raytrace_Raymarch_SDF_L0_2,
           P::Raytrace_Raymarch_SDF_L2_2,
           P::Raytrace_Raymarch_SDF_L0_16,
           P::Raytrace_Raymarch_LW_Combustion,
           P::Raytrace_Raymarch_Combustion,
           P::Copy,
           P::Expand_Borders,
           P::Expand_Borders2,
           P::Compose_Shadow_RGB,
           P::Unmultiply_Alpha,
           P::Defringe,
           P::Render_Backcolor,
           P::Solidify,
           P::Gamma_Compress,
           P::Alpha_Only,
           P::Model_Render,
           P::Masking_2,
           P::Assemble_Normal});
    setup(32);
    create_framebuffers(*ctx);
    // The resize calls below get nothing but the context, so the render size has to be set before
    // them.
    render_size(W, H);
    resize_render_final_texture(*ctx);
    resize_bloom_textures(*ctx);
    resize_render_opaque_texture(*ctx);
    Simulation_Context& s = ctx->sim_ctx;
    Uniforms_Raymarch& u = s.uniforms_raymarch;
    u.cam_pos = {0, -60, 0};
    u.cam_f = {0, 1, 0};
    // The right and up vectors have the lengths 0.4 and 0.225, the same 16 to 9 ratio as the 160
    // by 90 image, so the sphere is not stretched.
    u.cam_r = {0.4f, 0, 0};
    u.cam_u = {0, 0, 0.225f};
    u.scaling = 1;
    u.raymarch_step_len = 1;
    u.element_smoke_level = 1;
    u.depth_max = 100;
    s.uniforms_postprocess.exposure = 1;
    s.uniforms_postprocess.real_gamma = 2.2f;
    s.capture_data.volume_rendered = true;
    s.capture_data.shapes_rendering = Shape_Rendering_Mode::Regular_lit;
    s.capture_data.outer_blur_radius = 1;
    s.capture_data.inner_blur_radius = 1;
    // A smoke sphere, and an emitter of the same shape that shows.
    std::vector<Vec4> smoke(texels(T::Advection));
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          // Measured from texel centres to the grid's middle at 16, so the ball is symmetric.
          // Along an axis through the middle it covers texels 6 to 25: texel 6 lies at -9.5 and is
          // inside, texel 5 at -10.5 is outside.
          const double r = norm(D3{x + 0.5 - 16, y + 0.5 - 16, z + 0.5 - 16});
          // x runs fastest, then y, then z: texel (1, 2, 3) has the index (3 * 32 + 2) * 32 + 1 =
          // 3137.
          smoke[(size_t(z) * 32 + size_t(y)) * 32 + size_t(x)] = r < 10 ? Vec4{0.5f, 0.5f, 0, 0.5f} : Vec4{};
        }
    // Slot 1 is where the frame keeps its masked volume, so the renders find smoke here without a
    // mask pass having run.
    upload(T::Advection, 1, smoke);
    // The six-point capture masks the data again from slot 0.
    upload(T::Advection, 0, smoke);
    // Radius 4 inside the smoke's radius of 10, around the same middle, so the shape sits within
    // the smoke.
    s.uniforms_distance_ops = {sphere({16, 16, 16}, 4)};
    Uniforms_Advect_Emitter& e = s.advection_uniforms_limited.emitter[0];
    // The emitter's shapes are a range in the list of distance operations set above: one entry,
    // starting at index 0.
    e.start_shapes = 0;
    e.num_shapes = 1;
    e.flags.bits = 1;
    e.emitter_albedo = {0.8f, 0.4f, 0.2f};
    s.advection_uniforms_limited.emitterCount = 1;
    target = make_texture_chain(Swap_Chain_Size::Triple, Texture_Name::External, Internal_Texture_Format::RGBA16F, W, H,
                                0, true, Texture_Addressing_Mode::Clamp);
  }
  void TearDown() override {
    if (target.current_handle != 0) delete_texture_chain(target);
    Render::TearDown();
  }
  // Renders and returns slot 0, where the finished image ends up, as floats. The rows come as
  // OpenGL stores them, the bottom one first.
  std::vector<Vec4> render(C type, Blend_Mode blend = Blend_Mode::Premultiplied_Alpha) {
    render_image(*ctx, target, type, blend, false, Emissive_Alpha_Mode::None, {0, 0, 0}, {float(W), float(H)},
                 {0.5f, 0.5f}, {W, H});
    std::vector<Vec4> out(size_t(W) * H);
    // Image writes from shaders are not ordered against a later read of the texture; without the
    // barrier the read-back could get old texels.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    // The size argument is in bytes: 160 * 90 pixels of four floats make 230400.
    gl::api.GetTextureImage(GLuint(get_texture_chain_handle(target, 0)), 0, GL_RGBA, GL_FLOAT,
                            GLsizei(out.size() * sizeof(Vec4)), out.data());
    return out;
  }
  Texture_Swap_Chain target;
};

// RGBA rows from the top as a PNG through PIL, checked by pngcheck and read
// back by PIL at its size.
void write_png(const std::string& name, const std::vector<Vec4>& image, int w, int h) {
  // Values are clamped before scaling, so 0.5 becomes 128, 1.5 becomes 255, and negative motion
  // becomes 0 instead of wrapping. The clamp does not remove a NaN, so callers check that the
  // image is finite first.
  std::vector<uint8_t> rgba;
  // Goes from the last row to the first, because OpenGL stores the bottom row first and a PNG
  // starts at the top.
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x)
      for (float c : image[size_t(y * w + x)]) rgba.push_back(uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255)));
  const std::filesystem::path png = test_support::output_dir() / name;
  const std::filesystem::path raw = test_support::temp_dir() / (name + ".rgba");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before Python opens it.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
  // Serves twice: inside the Python tuple, and in the expected output, as Python prints the size
  // of the image as "(160, 90)".
  const std::string size = std::to_string(w) + ", " + std::to_string(h);
  const test_support::Command_Result encode = test_support::run_command(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.frombytes('RGBA', (" + size +
      "), open(sys.argv[1], 'rb').read()).save(sys.argv[2]); print(Image.open(sys.argv[2]).size)\" '" + raw.string() +
      "' '" + png.string() + "'");
  EXPECT_EQ(encode.status, 0);
  EXPECT_EQ(encode.output, "(" + size + ")\n");
  // Only the exit status counts here, and the report itself is thrown away. The tool has to be
  // installed where the tests run.
  EXPECT_EQ(test_support::run_command("pngcheck -v '" + png.string() + "' >/dev/null").status, 0);
}

TEST_F(Image_Real, SmokeSphereImagesAreFiniteAndShowSomething) {
  struct Case {
    C type;
    Blend_Mode blend;
    const char* png;
  };
  // One capture for each kind of chain: the viewport's post-process, a data copy, the motion
  // vector expansion, the straight alpha steps and the shadow composition. A null name writes no
  // PNG.
  const Case cases[] = {
      {C::Render_Viewport, Blend_Mode::Premultiplied_Alpha, "capture_render_viewport.png"},
      {C::Depth, Blend_Mode::Premultiplied_Alpha, "capture_depth.png"},
      {C::Motion_Vector, Blend_Mode::Premultiplied_Alpha, "capture_motion_vector.png"},
      {C::Smoke, Blend_Mode::Straight_Alpha, nullptr},
      {C::Shapes_Shadow_RGB, Blend_Mode::Premultiplied_Alpha, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    // All cases share one target and one context, so each render also runs on what the one before
    // left in the textures.
    const std::vector<Vec4> image = render(c.type, c.blend);
    for (const Vec4& v : image)
      for (float f : v) ASSERT_TRUE(std::isfinite(f));
    if (c.type == C::Shapes_Shadow_RGB) {
      // Without lights nothing darkens the white; the image is opaque.
      for (const Vec4& v : image) ASSERT_EQ(v[3], 1.0f);
    } else {
      // The sphere's middle differs from the image's corner.
      EXPECT_NE(image[size_t((H / 2) * W + W / 2)], image[0]);
    }
    if (c.png != nullptr) write_png(c.png, image, W, H);
  }
}

// No invert setting is made here, so smoke has to come out brighter than 0 in the middle of the
// image.
TEST_F(Image_Real, AlphaOnlyIsOpaqueGrey) {
  const std::vector<Vec4> image = render(C::Alpha);
  for (const Vec4& v : image) {
    ASSERT_EQ(v[3], 1.0f);
    ASSERT_EQ(v[0], v[1]);
  }
  EXPECT_GT(image[size_t((H / 2) * W + W / 2)][0], 0.0f);  // the sphere covers its middle
}

TEST_F(Image_Real, SixPointNormalMapLeansTowardsTheLight) {
  // The six-point render gets its own chain of seven textures, as the fixture's target has three.
  Texture_Swap_Chain six = make_texture_chain(Swap_Chain_Size::Septuple, Texture_Name::External,
                                              Internal_Texture_Format::RGBA16F, W, H, 0, true,
                                              Texture_Addressing_Mode::Clamp);
  Simulation_Context& s = ctx->sim_ctx;
  Capture_Data& c = s.capture_data;
  c.normal_global_att_pc = 100;
  c.normal_intensity = 100;
  c.normal_density_boost = 1;
  ctx->shading_ctx.max_shadow_density = 10;
  ctx->shading_ctx.mopf_octaves = 1;
  // The capture masks the data again: a mask that keeps it.
  s.masking_uniforms.show_sim = 1;
  s.masking_uniforms.border_mask_ramp = 1;
  s.smoke_density_scale = s.smoke_density_clamp = s.fuel_density_scale = s.flames_density_scale = 100;
  // The true asks for the normal map instead of the six-point lights, and the 0 after it is the
  // half, which picks the directions in the six-point mode.
  render_six_point_lighting(*ctx, six, {W, H}, true, 0, ::context().allocator, {float(W), float(H)}, {0.5f, 0.5f});
  std::vector<Vec4> image(size_t(W) * H);
  gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
  gl::api.GetTextureImage(GLuint(get_texture_chain_handle(six, 0)), 0, GL_RGBA, GL_FLOAT,
                          GLsizei(image.size() * sizeof(Vec4)), image.data());
  // Deleted before the checks, since a failing ASSERT returns from the test at once and would
  // leave the chain behind.
  delete_texture_chain(six);
  for (const Vec4& v : image)
    for (float f : v) ASSERT_TRUE(std::isfinite(f));
  // No smoke in the corner: the flat normal. The sphere's left side gets
  // its light from the left, its right side from the right.
  EXPECT_EQ(image[0], (Vec4{0.5f, 0.5f, 1, 1}));
  // Red holds the sideways lean, with 0.5 for none. The samples lie 32 pixels to either side of
  // the middle column, at 48 and 112 in row 45, and have to differ from 0.5 by more than 0.01 in
  // opposite directions.
  EXPECT_LT(image[size_t((H / 2) * W + W / 2 - 32)][0], 0.49f);
  EXPECT_GT(image[size_t((H / 2) * W + W / 2 + 32)][0], 0.51f);
  // Blue is 1 for the flat normal, so a lower value shows that the smoke was seen in the middle.
  EXPECT_LT(image[size_t((H / 2) * W + W / 2)][2], 1.0f);
  // Unlike `render_image`, which leaves the layer of its capture behind, this capture has to end
  // with the normal layer.
  EXPECT_EQ(s.uniforms_raymarch.render_layer, Render_Layer::Normal);
  write_png("capture_sixpoint_normal_map.png", image, W, H);
}

// The directional captures mask the smoke again with their density boost
// where the frame keeps its masked volume; once they end, that volume is
// the frame's own mask again, bit for bit, for the renders and the volume
// exports that read it after them.
TEST_F(Image_Real, DirectionalCapturesLeaveTheFramesMaskedVolume) {
  // One chain serves all three captures, and its content is not looked at; the test is about the
  // volume.
  Texture_Swap_Chain six = make_texture_chain(Swap_Chain_Size::Septuple, Texture_Name::External,
                                              Internal_Texture_Format::RGBA16F, W, H, 0, true,
                                              Texture_Addressing_Mode::Clamp);
  Simulation_Context& s = ctx->sim_ctx;
  s.vol_connect = true;
  s.masking_uniforms.show_sim = 1;
  s.masking_uniforms.border_mask_ramp = 1;
  s.smoke_density_scale = s.smoke_density_clamp = s.fuel_density_scale = s.flames_density_scale = 100;
  // The captures' boost differs from the 100 of the scales above, so their own mask gives other
  // values than the frame's, and a volume that was not put back shows up.
  s.capture_data.normal_density_boost = s.capture_data.six_points_density_boost = 200;
  // Fills slot 1 from the smoke in slot 0 by the frame's own mask, and this result is the
  // reference for the captures.
  do_frame_mask(*ctx);
  const std::vector<Vec4> masked = read(T::Advection, 1);
  // An empty volume would compare equal whatever the captures did, so some smoke has to be there
  // first.
  ASSERT_TRUE(std::ranges::any_of(masked, [](const Vec4& v) { return v[0] > 0; }));
  struct Case {
    const char* name;
    bool normal_map;
    int32_t half;
  };
  // Covers both halves of the six directions and the normal map, since each of these masks the
  // smoke for itself.
  for (const Case& k : {Case{"six-point, right, left and up", false, 0}, Case{"six-point, down, forward and back", false, 1},
                        Case{"normal map", true, 0}}) {
    SCOPED_TRACE(k.name);
    render_six_point_lighting(*ctx, six, {W, H}, k.normal_map, k.half, ::context().allocator, {float(W), float(H)},
                              {0.5f, 0.5f});
    // Checked after each capture and not once at the end, so a failure names the capture that left
    // its own mask behind.
    EXPECT_TRUE(read(T::Advection, 1) == masked);
  }
  delete_texture_chain(six);
}

}  // namespace
}  // namespace render_test
