// The voxel histogram: GPU counts and picture against CPU models of the two
// programs, when counting happens, the drag and reset gestures, the axis
// ticks, and the release of its GPU objects.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/ui_histogram.h"
#include "gl/gl.h"
#include "panels_gl_fixture.h"
#include "qui/layout.h"

namespace {

using namespace flamelux2;
namespace fs = flamelux_simulator;
using Imath::half;

constexpr int N = 32;  // the test grid's side
constexpr int W = HISTOGRAM_WIDTH, H = HISTOGRAM_HEIGHT;

// A linear congruential generator modulo 2^32, using the wrap of unsigned arithmetic. The lowest
// bits of such a generator repeat after very few steps, so eight are dropped and the result has 24
// bits. The state advances in place, and the same seed gives the same field on every run.
uint32_t next(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// Halves of every kind: in range, negative, past the 100 bins, NaN and both
// infinities, in each of the four channels.
std::vector<half> seeded_field(uint32_t seed) {
  std::vector<half> texels(size_t(N) * N * N * 4);
  for (size_t i = 0; i < texels.size(); ++i) {
    // The channels are interleaved, so i % 4 is the quantity. Scaling by its own bin width spreads
    // each channel over the bins alike, whatever its unit.
    const double w = histogram_base_bin_width(int(i % 4));
    const uint32_t kind = next(seed) % 100;
    const double u = double(next(seed) % 100000) / 100000.0;
    float v = 0;
    // kind runs from 0 to 99, so the branches take 4 % NaN, 3 % of each infinity, 10 % negative,
    // 10 % past the last bin and 70 % in range. The largest temperature, 400 bins of 100, is 40000
    // and still fits a half.
    if (kind < 4)
      v = std::numeric_limits<float>::quiet_NaN();
    else if (kind < 7)
      v = std::numeric_limits<float>::infinity();
    else if (kind < 10)
      v = -std::numeric_limits<float>::infinity();
    else if (kind < 20)
      v = float(-u * 50 * w);
    else if (kind < 30)
      v = float((100 + u * 300) * w);
    else
      v = float(u * u * 100 * w);  // more in the low bins
    // Rounding to half happens here, once, so the CPU model and the GPU start from identical
    // values.
    texels[i] = half(v);
  }
  return texels;
}

// The counting rule in 32-bit floats over the same halves.
std::array<uint32_t, 400> cpu_counts(const std::vector<half>& texels, const std::array<float, 4>& widths) {
  std::array<uint32_t, 400> counts{};
  for (size_t i = 0; i < texels.size(); ++i) {
    const size_t k = i % 4;
    // With width 100 in channel 1, a value of 250 falls in bin 2 and is counted in slot 102; -30
    // gives bin -1, which is raised to 0 and counted in slot 100; 10000 gives bin 100 and is left
    // out.
    const float bin = std::floor(float(texels[i]) / widths[k]);
    // NaN, positive infinity and everything past bin 99 must go before the cast below, since
    // converting such floats to an integer is undefined. Negative infinity passes and is raised to
    // bin 0.
    if (std::isnan(bin) || !(bin < 100.0f)) continue;
    counts[k * 100 + size_t(std::max(bin, 0.0f))] += 1;
  }
  return counts;
}

// Puts a known field into the simulator's texture, draws the widget with real GL programs and
// finds the widget's own state again through its ids, so tests can read its counters and picture
// and change its view between frames.
class Histogram : public panels_test::Panels_Gl_Test {
 protected:
  void SetUp() override {
    Panels_Gl_Test::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this check the GL
    // calls below would run after a failed setup.
    if (HasFatalFailure()) return;
    build({fs::Program_Type::Histograms, fs::Program_Type::Histogram_Draw});
    field = seeded_field(7);
    // The real chain's format; the counted texture is the one after the
    // current index.
    fs::Texture_Swap_Chain& chain = sim->texture(fs::Texture_Name::Advection);
    chain = fs::make_texture_chain(fs::Swap_Chain_Size::Double, fs::Texture_Name::Advection,
                                   fs::Internal_Texture_Format::RGBA16F, N, N, N, false,
                                   fs::Texture_Addressing_Mode::Clamp);
    const GLuint counted = GLuint(fs::get_texture_chain_handle(chain, 1));
    gl::api.TextureSubImage3D(counted, 0, 0, 0, 0, N, N, N, GL_RGBA, GL_HALF_FLOAT, field.data());
    // The step number is what counting is tied to: after the first frame the widget's stamp equals
    // it.
    sim->sim_ctx.steps = 1;
  }

  // Each call is one complete UI frame with a fresh layout, so nothing of the layout carries over;
  // what lasts between calls is the widget's state under its ids.
  void frame(int quantity, double lo, double hi, Histogram_Gpu gpu) {
    h->frame([&] {
      qui::push_layout(h->ctx, {0, 0, 1280, 720}, {0, 0});
      const qui::Unit widths[] = {qui::Unit(0)};
      const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
      qui::layout_row(h->ctx, widths, heights, true);
      ui_histogram_with(h->ctx, quantity, lo, hi, gpu);
      qui::drop_layout(h->ctx);
    });
  }
  // Names only the simulator and leaves the two flags at their defaults, under which a new step is
  // counted.
  void frame(int quantity = 0, double lo = 0.2, double hi = 0.5) { frame(quantity, lo, hi, {sim.get()}); }

  Histogram_Context* state() {
    // Enters the widget's id scope from outside, so the labels must match its own. The record
    // exists only after a frame has drawn the widget, and the pushed id must be popped again or
    // later ids would change.
    qui::push_id_raw(h->ctx, "#voxel_histograms");
    auto s = qui::get_state_object_by_id<Histogram_Context>(h->ctx, qui::get_id(h->ctx, "#ctx"));
    qui::pop_id(h->ctx);
    EXPECT_TRUE(s.found);
    return s.object;
  }
  Histogram_Preview* preview(std::string_view label) {
    // One scope deeper than state(): the context is shared by all quantities, while each quantity
    // has a preview record of its own.
    qui::push_id_raw(h->ctx, "#voxel_histograms");
    qui::push_id_raw(h->ctx, label);
    auto s = qui::get_state_object_by_id<Histogram_Preview>(h->ctx, qui::get_id(h->ctx, "#hist"));
    qui::pop_id(h->ctx);
    qui::pop_id(h->ctx);
    EXPECT_TRUE(s.found);
    return s.object;
  }
  std::array<uint32_t, 400> gpu_counts() {
    std::array<uint32_t, 400> out{};
    // The counters are written by a shader; without the barrier the read below might not see those
    // writes.
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(state()->buffer, 0, sizeof(out), out.data());
    return out;
  }
  void poison_counters() {
    // Overwrites all counters with 7, a mark that survives only if no count runs afterwards.
    const uint32_t seven = 7;
    gl::api.ClearNamedBufferData(state()->buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &seven);
  }
  // The preview's rectangle in this frame: the textured record.
  ui_harness::FRect preview_rect(std::string_view label) {
    // Drawn records carry the GL texture name plus 2, which is how the preview is told from the
    // other rectangles.
    const uint32_t id = 2 + gl_name(preview(label)->texture);
    const auto drawn = h->with_texture(id);
    EXPECT_EQ(drawn.size(), 1u);
    return drawn.empty() ? ui_harness::FRect{} : drawn[0].rect;
  }

  std::vector<half> field;
};

TEST_F(Histogram, CountsEqualACpuCountOfTheSameHalves) {
  frame();
  std::array<float, 4> widths{};
  // Before any zoom the bins have their base widths, narrowed to float as in the counting rule.
  for (int k = 0; k < 4; ++k) widths[size_t(k)] = float(histogram_base_bin_width(k));
  const std::array<uint32_t, 400> expected = cpu_counts(field, widths);
  EXPECT_EQ(gpu_counts(), expected);
  // The field reaches both ends: bin 0 (negatives, -inf) and bin 99.
  for (int k = 0; k < 4; ++k) {
    EXPECT_GT(expected[size_t(k) * 100], 0u);
    EXPECT_GT(expected[size_t(k) * 100 + 99], 0u);
  }
}

TEST_F(Histogram, CountsAtMostOncePerStepAndNeverDuringAnExportOrTheStep) {
  frame();
  // The first frame has counted step 1, the starting point for the cases below.
  ASSERT_EQ(state()->stamp, 1);
  struct Case {
    const char* what;
    int64_t steps;
    bool export_running, step_in_progress;
    bool counts;
  };
  // The order matters. The two refused cases already run at step 2 and must leave the stamp at 1,
  // so that the last case still finds step 2 uncounted.
  const Case cases[] = {
      {"same step", 1, false, false, false},
      {"during an export", 2, true, false, false},
      {"while the step runs", 2, false, true, false},
      {"next step", 2, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    poison_counters();
    sim->sim_ctx.steps = c.steps;
    frame(0, 0.2, 0.5, {sim.get(), c.export_running, c.step_in_progress});
    const std::array<uint32_t, 400> counts = gpu_counts();
    // Both end counters still at 7 mean that no count ran; a real count would have to give exactly
    // 7 in both bins to be mistaken for that.
    EXPECT_EQ(counts[399] == 7u && counts[0] == 7u, !c.counts);
    EXPECT_EQ(state()->stamp, c.counts ? c.steps : 1);
  }
}

TEST_F(Histogram, AnExportLeavesThePictureAlone) {
  frame();
  const std::vector<uint8_t> before = read_rgba(preview("#density")->texture, W, H);
  // Moves the step on, so a count would be due if the export did not hold it back.
  sim->sim_ctx.steps = 5;
  frame(0, -1.0, -0.5, {sim.get(), true, false});  // a range that would dim everything
  EXPECT_EQ(read_rgba(preview("#density")->texture, W, H), before);
}

// The painting rule in 32-bit floats.
std::vector<uint8_t> cpu_picture(const std::array<uint32_t, 400>& counts, int k, bool log_y, float to_hist_y,
                                 std::array<float, 2> bounds, std::vector<bool>* ambiguous) {
  std::vector<uint8_t> out(size_t(W) * H * 4);
  ambiguous->assign(size_t(W) * H, false);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // 0.1953125 is 100 / 512, bins per pixel column, so x = 256 falls on bin 50.
      float px = float(x) * 0.1953125f, py = float(y) * to_hist_y;
      // On the log scale a row stands for a power of ten. Row 0 is 10^0 = 1, and since a pixel is
      // lit only when the row's value is below the count, a bin holding a single texel stays dark
      // there.
      if (log_y) py = std::pow(10.0f, py);
      const float c = float(counts[size_t(std::clamp(int(px), 0, 99) + 100 * k)]);
      float v = py < c ? 1.0f : 0.0f;
      // Columns outside the range are blended towards grey: a lit pixel gives 0.58, stored as 148,
      // a dark one 0.18, stored as 46. The tests below recognise dimmed pixels by these two
      // values.
      if (!(bounds[0] <= px && px <= bounds[1])) v = 0.3f * 0.6f + v * 0.4f;
      const uint8_t b = uint8_t(std::lround(v * 255.0f));
      const size_t i = size_t(y) * W + size_t(x);
      out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = b;
      out[i * 4 + 3] = 255;
      // pow on the GPU may differ from the CPU's in the last bits.
      (*ambiguous)[i] = log_y && std::abs(py - c) <= 1e-4f * std::max(1.0f, c);
    }
  return out;
}

TEST_F(Histogram, ThePictureFollowsTheDrawRule) {
  struct Case {
    const char* what;
    int quantity;
    bool log_y;
    std::array<double, 2> view;
    double lo, hi;
  };
  const Case cases[] = {
      {"density, log, range inside", 0, true, {0, 0}, 0.2, 0.5},
      {"density, linear", 0, false, {0, 0}, 0.2, 0.5},
      {"temperature zoomed in x and y", 1, false, {0.5, -0.8}, 1500, 4000},
      {"fuel, range outside the bins", 2, true, {0, 0}, 5, 9},
      {"flames, whole axis inside", 3, true, {-0.3, 0.2}, 0, 100 * histogram_bin_width(3, -0.3)},
  };
  const char* labels[] = {"#density", "#temperature", "#fuel", "#flames"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    frame(c.quantity, c.lo, c.hi);  // makes the state records
    Histogram_Context* hc = state();
    Histogram_Preview* pv = preview(labels[c.quantity]);
    hc->view[size_t(c.quantity)] = c.view;
    pv->log_y = c.log_y;
    // The view sets the bin width, but counts are renewed only on a new step, so without this the
    // counters would still belong to the old widths.
    sim->sim_ctx.steps += 1;  // count again with the new bin widths
    frame(c.quantity, c.lo, c.hi);
    // For temperature at view 0.5 the width is 100 / 10^0.5, about 31.6, so the range from 1500 to
    // 4000 becomes bins 47.4 to 126.5 and runs off the right end of the axis.
    const double w = histogram_bin_width(c.quantity, c.view[0]);
    const double n = double(N) * N * N;
    const double zoom_y = std::max(std::pow(10.0, c.view[1]), 0.001);
    // Unzoomed, the height of the picture stands for all n = 32768 texels, or for log10(n), about
    // 4.5 decades, on the log scale.
    const float to_hist_y = float((c.log_y ? std::log10(n) : n) / (zoom_y * H));
    std::vector<bool> ambiguous;
    const std::vector<uint8_t> expected =
        cpu_picture(gpu_counts(), c.quantity, c.log_y, to_hist_y, {float(c.lo / w), float(c.hi / w)}, &ambiguous);
    const std::vector<uint8_t> got = read_rgba(pv->texture, W, H);
    int off = 0, white = 0, dim = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
      if (got[i * 4] == 255) ++white;
      if (got[i * 4] == 46 || got[i * 4] == 148) ++dim;
      if (ambiguous[i]) continue;
      // One level of difference is allowed for the rounding of the GPU's colour output.
      for (size_t ch = 0; ch < 4; ++ch)
        if (std::abs(int(got[i * 4 + ch]) - int(expected[i * 4 + ch])) > 1) ++off;
    }
    EXPECT_EQ(off, 0);
    EXPECT_GT(white + dim, 0);
    if (c.quantity == 3) {
      EXPECT_EQ(dim, 0) << "a range over the whole axis dims nothing";
    }
    if (c.quantity == 2) {
      EXPECT_EQ(dim, W * H) << "a range outside the bins dims everything";
    }
    if (c.quantity == 0 && c.log_y) write_png("histogram.png", got, W, H);
  }
}

TEST_F(Histogram, TheUiRenderersProgramInBetweenDoesNotTakeTheUniforms) {
  frame(0, 0.2, 0.5);
  // What the UI renderer leaves bound after drawing a frame; a uniform set
  // now without binding the program again is a GL error the fixture fails on.
  gl::api.UseProgram(0);
  // Density bins are 0.01 wide, so the new range ends below bin 0 and every pixel must dim. Had
  // the old bounds stayed in the program, bins 20 to 50 would still show pure black or white.
  frame(0, -1.0, -0.5);
  const std::vector<uint8_t> picture = read_rgba(preview("#density")->texture, W, H);
  for (size_t i = 0; i < size_t(W) * H; ++i) ASSERT_TRUE(picture[i * 4] == 46 || picture[i * 4] == 148) << i;
}

TEST_F(Histogram, ANewPanelResetsNothingUntilTheViewChanges) {
  frame();
  EXPECT_EQ(state()->view[0], (std::array<double, 2>{0, 0}));
  EXPECT_TRUE(preview("#density")->log_y);
  qui::push_id_raw(h->ctx, "#voxel_histograms");
  qui::push_id_raw(h->ctx, "#density");
  // The id depends on the scopes pushed around it, so it is taken inside them to match the one the
  // widget gives its reset control.
  const uint64_t reset_id = qui::get_id(h->ctx, "##reset");
  qui::pop_id(h->ctx);
  qui::pop_id(h->ctx);
  const ui_harness::FRect r = preview_rect("#density");
  // The reset control sits just right of the preview, level with its top.
  const qui::Vec2i reset{int(r.x + r.w) + 12, int(r.y) + 8};
  h->move(reset);
  // Hovering is judged after two frames, since the widget has to be drawn with the pointer in its
  // new place.
  frame();
  frame();
  EXPECT_NE(h->ctx->hover_id, reset_id) << "the untouched panel's reset does not react";
  // Once "Log Y" is off and the view moved, it reacts and restores both.
  preview("#density")->log_y = false;
  state()->view[0] = {0.25, -0.5};
  frame();
  frame();
  EXPECT_EQ(h->ctx->hover_id, reset_id);
  h->click();
  frame();
  frame();
  EXPECT_TRUE(preview("#density")->log_y);
  EXPECT_EQ(state()->view[0], (std::array<double, 2>{0, 0}));
}

TEST_F(Histogram, DraggingZoomsAndWarpsThePointerBack) {
  for (bool compatibility : {false, true}) {
    SCOPED_TRACE(compatibility ? "compatibility mode" : "endless drag");
    h->ctx->io.use_mouse_compatibility_mode = compatibility;
    frame(1, 0, 1);
    // Both passes share one UI context, so the zoom left by the first has to be undone.
    state()->view[1] = {0, 0};
    h->pointer_warps.clear();
    const ui_harness::FRect r = preview_rect("#temperature");
    const qui::Vec2i start{int(r.x) + 100, int(r.y) + 50};
    h->move(start);
    frame(1, 0, 1);
    h->press();
    frame(1, 0, 1);
    for (int i = 0; i < 10; ++i) {
      // In endless mode the pointer is put back to the start after each move, so every move begins
      // there; in compatibility mode it stays where it went and the next move goes on from that
      // place. Either way ten moves of 100 pixels add up to 1000.
      const qui::Vec2i from = compatibility ? qui::Vec2i{start[0] + 100 * i, start[1]} : start;
      h->move({from[0] + 100, from[1]});
      frame(1, 0, 1);
    }
    h->release();
    frame(1, 0, 1);
    // The view holds the base-10 logarithm of the zoom: 1000 pixels add 1.0, a zoom of 10, which
    // narrows temperature bins from 100 to 10.
    EXPECT_NEAR(state()->view[1][0], 1.0, 1e-12);  // 1000 px right: zoom 10
    EXPECT_NEAR(histogram_bin_width(1, state()->view[1][0]), 10.0, 1e-9);
    EXPECT_EQ(h->pointer_warps.empty(), compatibility);
    EXPECT_EQ(state()->view[0], (std::array<double, 2>{0, 0})) << "other quantities keep their view";
  }
}

TEST(Histogram_Axis, TicksAndLabels) {
  struct Case {
    double bin_width;
    double step;
    int period;
    double pixels;
  };
  // The axis covers 100 bins, so a tick is 512 * step / (100 * bin width) pixels apart. For a
  // width of 0.07 the axis is 7 long and a step of 0.5 gives about 36.6 pixels.
  const Case cases[] = {
      {100.0, 1000.0, 5, 51.2},  // temperature at rest
      {0.01, 0.1, 5, 51.2},      // density at rest
      {0.003, 0.02, 5, 512 * 0.02 / 0.3},
      {0.07, 0.5, 4, 512 * 0.5 / 7.0},
      {1e-7, 1e-6, 5, 51.2},
      {10.0, 100.0, 5, 51.2},  // 1000 px right on temperature: ten times narrower
  };
  for (const Case& c : cases) {
    const Histogram_Ticks t = histogram_ticks(c.bin_width, 512, 1);
    EXPECT_NEAR(t.step, c.step, c.step * 1e-12) << c.bin_width;
    EXPECT_EQ(t.period, c.period) << c.bin_width;
    EXPECT_NEAR(t.pixels_per_tick, c.pixels, 1e-9) << c.bin_width;
  }
  // An axis of 100000 squeezed into 10 pixels would put ticks closer than that, so the spacing
  // stops at twice the tick width of 1.
  EXPECT_EQ(histogram_ticks(1000.0, 10, 1).pixels_per_tick, 2.0) << "at least two tick widths";
  EXPECT_EQ(histogram_tick_label(0), "0.000");
  EXPECT_EQ(histogram_tick_label(5000), "5.0K");
  EXPECT_EQ(histogram_tick_label(250), "250");
  EXPECT_EQ(histogram_tick_label(12.5), "12.5");
  EXPECT_EQ(histogram_tick_label(1.25), "1.25");
  EXPECT_EQ(histogram_tick_label(0.125), "0.125");
  EXPECT_EQ(histogram_base_bin_width(7), 0.01) << "an unknown quantity is density";
  // 10^-10 is raised to 0.001, and 0.01 / 0.001 gives 10.
  EXPECT_EQ(histogram_bin_width(0, -10), 10.0) << "zoom stops at 0.001";
}

TEST_F(Histogram, TemperatureAxisAtRestLabelsEveryFifthTick) {
  // At rest the temperature axis runs to 10000 with a tick every 1000, and with a period of 5 the
  // labels fall on 0 and 5000.
  frame(1, 0, 1);
  std::vector<std::string> labels;
  for (const ui_harness::Text_Record& t : h->texts) labels.push_back(t.text);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "0.000"), labels.end());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "5.0K"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "1.0K"), labels.end()) << "1000 is a minor tick";
}

TEST_F(Histogram, TheUiContextReleasesTheBufferAndTexture) {
  frame();
  // A second quantity adds a second texture but no second buffer.
  frame(2, 0, 1);
  // The name is copied now because the record holding it goes away with the context.
  const GLuint buffer = state()->buffer;
  ASSERT_TRUE(gl::api.IsBuffer(buffer));
  EXPECT_EQ(live_textures(), 2);
  qui::fini_context(h->ctx);
  EXPECT_FALSE(gl::api.IsBuffer(buffer));
  EXPECT_EQ(live_textures(), 0);
}

}  // namespace
