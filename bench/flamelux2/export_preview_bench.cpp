// The Export tab player's per-frame work on the GPU: one 1920 x 1080 RGBA16F
// frame converted for display (channel selection, composition over the
// panel background) into its RGBA8 texture. Relative figures on llvmpipe (a
// display is needed; Xvfb will do).
#include <Imath/half.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "flamelux2/export_preview.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/startup.h"
#include "gl/gl.h"
#include "qui/context.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;

// Times the conversion of one half-float frame into the 8-bit display texture. Textures, programs
// and the UI context are made once before the loop, which then converts the same source again and
// again. The conversion gets no simulator argument, so the global simulator_context is set
// beforehand and cleared before the local context goes away.
void BM_ExportPreviewConvertHd(benchmark::State& state) {
  if (!bench_gl::gl_ready()) {
    state.SkipWithError("no GL 4.5 context");
    return;
  }
  auto ctx = std::make_unique<sim::Context>();
  for (size_t i = 0; i < sim::PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = sim::program_table()[i];
  sim::Compile_Options options;
  options.only.set(size_t(sim::Program_Type::Export_Preview));
  splashscreen::Context splash;
  sim::build_programs(*ctx, splash, options);
  simulator_context = ctx.get();
  qui::Context* ui = qui::create_context(qui::default_style(), nullptr, nullptr, nullptr);

  constexpr int32_t W = 1920, H = 1080;
  std::vector<uint16_t> texels(size_t(W) * H * 4);
  // A ramp from 0 to 1 that restarts every 1021 values: i = 1020 gives 1 and i = 1021 gives 0
  // again. As 1021 is not a multiple of 4, the ramp falls differently on the four channels from
  // one run to the next.
  for (size_t i = 0; i < texels.size(); i++) texels[i] = Imath::half(float(i % 1021) / 1020.0f).bits();
  Export_Preview_State preview;
  preview.source = sim::make_texture_chain(sim::Swap_Chain_Size::Single, sim::Texture_Name::External,
                                           sim::Internal_Texture_Format::RGBA16F, W, H, 0, false,
                                           sim::Texture_Addressing_Mode::Clamp);
  preview.display = sim::make_texture_chain(sim::Swap_Chain_Size::Single, sim::Texture_Name::External,
                                            sim::Internal_Texture_Format::RGBA8, W, H, 0, true,
                                            sim::Texture_Addressing_Mode::Clamp);
  sim::texture_chain_upload(*ctx, preview.source, 0, W, H, 0, texels.data());
  nodes::Node_Render node{};
  node.render.common.blend_mode = sim::Blend_Mode::Straight_Alpha;
  for (auto _ : state) {
    export_preview_convert(ui, &preview, node);
    // GL calls may return before the GPU has done the work; waiting here charges each iteration
    // with its own conversion.
    gl::api.Finish();
  }
  // Items are pixels, 2,073,600 an iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * W * H);
  // The preview's release takes the UI context, so it comes before that context is destroyed; the
  // simulator goes last.
  release_export_preview(ui, &preview);
  qui::fini_context(ui);
  qui::destroy_context(ui);
  simulator_context = nullptr;
  sim::shutdown_simulator(*ctx);
}
BENCHMARK(BM_ExportPreviewConvertHd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
