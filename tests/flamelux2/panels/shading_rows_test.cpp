// The Shading node's rows: the two colour-ramp strips with their colours
// and ramps, and the four histograms with their quantity, label and the
// range they leave bright.
#include <gtest/gtest.h>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_histogram.h"
#include "flamelux2/ui_parameters_node_rows.h"
#include "flamelux2/ui_parameters_render_node.h"
#include "panels_gl_fixture.h"
#include "qui/layout.h"

namespace {

using namespace flamelux2;
namespace fs = flamelux_simulator;

// One recorded call of the ramp hook. The defaulted comparison is exact and covers every field, so
// whole lists of calls can be compared, order included.
struct Ramp_Call {
  std::string id;
  Rgb from, to, ramp;
  bool operator==(const Ramp_Call&) const = default;
};
// Global because the hook is a plain function pointer, and the lambda assigned to it can capture
// nothing.
std::vector<Ramp_Call> g_ramps;

class Shading_Rows : public panels_test::Panels_Gl_Test {
 protected:
  void SetUp() override {
    Panels_Gl_Test::SetUp();
    // A fatal failure in the base set-up returns only from that function, so it has to be checked
    // before going on.
    if (HasFatalFailure()) return;
    g_ramps.clear();
    saved_ = color_ramp_preview_proc;
    // The recorder takes the place of the drawing hook, so tests that go through row() see the
    // colours passed, not a drawn strip.
    color_ramp_preview_proc = [](qui::Context*, std::string_view id, Rgb from, Rgb to, Rgb ramp) {
      g_ramps.push_back({std::string(id), from, to, ramp});
    };
    // The values differ between channels and between nodes' fields, so a swapped channel or colour
    // shows in the comparison.
    node.flames_Ramp_color = {0.9, 0.5, 0.1, 1};
    node.flames_R_ramp = 1, node.flames_G_ramp = 2, node.flames_B_ramp = 3;
    node.color_dense_smoke = {0.1, 0.2, 0.3, 1};
    node.color_thin_smoke = {0.7, 0.8, 0.9, 1};
    node.smoke_R_ramp = 0.5, node.smoke_G_ramp = 0.6, node.smoke_B_ramp = 0.7;
    node.smoke_remap_range = {0.2, 0.5};
    node.smoke_remap_range_temp = {1000, 3000};
    node.flames_remap_range = {5000, 9000};
  }
  void TearDown() override {
    color_ramp_preview_proc = saved_;
    simulator_context = nullptr;
    Panels_Gl_Test::TearDown();
  }
  void row(std::string_view tag) {
    h->frame([&] {
      qui::push_layout(h->ctx, {0, 0, 1280, 720}, {0, 0});
      shading_tag_row(h->ctx, node, tag);
      qui::drop_layout(h->ctx);
    });
  }
  // Finds a histogram's state by rebuilding the id path its row used: the group, the quantity,
  // then "#hist". The pushes must match the row's own and be popped again. The result is null when
  // no such state exists, which tests use to show that nothing was drawn.
  Histogram_Preview* preview(std::string_view quantity_label) {
    qui::push_id_raw(h->ctx, "#voxel_histograms");
    qui::push_id_raw(h->ctx, quantity_label);
    auto s = qui::get_state_object_by_id<Histogram_Preview>(h->ctx, qui::get_id(h->ctx, "#hist"));
    qui::pop_id(h->ctx);
    qui::pop_id(h->ctx);
    return s.found ? s.object : nullptr;
  }

  nodes::Node_Shading node;

 private:
  Color_Ramp_Preview_Proc saved_ = nullptr;
};

TEST_F(Shading_Rows, RampStripsTakeTheirColoursAndIgnoreAlpha) {
  row("#color_ramp_output_flames");
  EXPECT_NE(h->text("Flames ramp preview"), nullptr);
  row("#color_ramp_output_smoke");
  EXPECT_NE(h->text("Smoke ramp preview"), nullptr);
  // The flames ramp starts from black, while the smoke ramp runs from the dense colour to the thin
  // one.
  EXPECT_EQ(g_ramps, (std::vector<Ramp_Call>{{"color_ramp", {0, 0, 0}, {0.9, 0.5, 0.1}, {1, 2, 3}},
                                             {"color_ramp2", {0.1, 0.2, 0.3}, {0.7, 0.8, 0.9}, {0.5, 0.6, 0.7}}}));
  // A thin-smoke colour change shows in the same frame; alpha changes nothing.
  node.color_thin_smoke.b = 0.25;
  node.color_dense_smoke.a = 0.1;
  node.flames_Ramp_color.a = 0.3;
  g_ramps.clear();
  row("#color_ramp_output_smoke");
  row("#color_ramp_output_flames");
  EXPECT_EQ(g_ramps, (std::vector<Ramp_Call>{{"color_ramp2", {0.1, 0.2, 0.3}, {0.7, 0.8, 0.25}, {0.5, 0.6, 0.7}},
                                             {"color_ramp", {0, 0, 0}, {0.9, 0.5, 0.1}, {1, 2, 3}}}));
  g_ramps.clear();
  row("#label_notes");
  row("#noise_preview");
  EXPECT_TRUE(g_ramps.empty());
  EXPECT_EQ(preview("#density"), nullptr) << "other tags draw nothing";
}

// Each ramp strip keeps its texture between frames; the UI context's end
// destroys them, as it does the other rows' textures.
TEST_F(Shading_Rows, TheUiContextDestroysTheRampTextures) {
  // Calls color_ramp_preview directly, past the recording hook, so the strips make their real
  // textures.
  auto strips = [&] {
    h->frame([&] {
      qui::push_layout(h->ctx, {0, 0, 400, 300}, {0, 0});
      color_ramp_preview(h->ctx, "color_ramp", {0, 0, 0}, {0.9, 0.5, 0.1}, {1, 2, 3});
      color_ramp_preview(h->ctx, "color_ramp2", {0.1, 0.2, 0.3}, {0.7, 0.8, 0.9}, {0.5, 0.6, 0.7});
      qui::drop_layout(h->ctx);
    });
  };
  strips();
  // The second frame must find both textures again: the count made stays 2 rather than growing to
  // 4.
  strips();
  EXPECT_EQ(textures_made(), 2);
  EXPECT_EQ(live_textures(), 2);
  qui::fini_context(h->ctx);
  EXPECT_EQ(live_textures(), 0);
}

TEST_F(Shading_Rows, HistogramsShowTheirQuantityAndBrightenTheirRange) {
  build({fs::Program_Type::Histograms, fs::Program_Type::Histogram_Draw});
  fs::Texture_Swap_Chain& chain = sim->texture(fs::Texture_Name::Advection);
  chain =
      fs::make_texture_chain(fs::Swap_Chain_Size::Double, fs::Texture_Name::Advection,
                             fs::Internal_Texture_Format::RGBA16F, 8, 8, 8, false, fs::Texture_Addressing_Mode::Clamp);
  // The row finds its simulator through this global, so it is set after the programs and the
  // texture chain are in place.
  simulator_context = sim.get();
  // Bin b is column 512 b / 100; each case names a bin inside the range and
  // one outside (-1: none outside).
  const struct {
    const char* tag;
    const char* label;
    const char* quantity;
    // The bins follow the ranges given in SetUp. Bin 20 is expected inside 1000 to 3000 but
    // outside 5000 to 9000, and bin 60 the other way round, so the two temperature rows check each
    // other.
    int inside, outside;
  } cases[] = {
      {"#smoke_histogram", "Smoke Histogram", "#density", 30, 80},
      {"#fuel_histogram", "Fuel Histogram", "#fuel", 99, -1},
      {"#temperature_histogram_for_smoke", "Temperature Histogram", "#temperature", 20, 60},
      {"#temperature_histogram_for_flames", "Temperature Histogram", "#temperature", 60, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    row(c.tag);
    EXPECT_NE(h->text(c.label), nullptr);
    Histogram_Preview* p = preview(c.quantity);
    ASSERT_NE(p, nullptr);
    const std::vector<uint8_t> picture = read_rgba(p->texture, HISTOGRAM_WIDTH, HISTOGRAM_HEIGHT);
    const auto dimmed = [&](int bin) {
      // Reads the red byte in the bottom row, two columns past the bin's left edge: bin 30 starts
      // at 30 * 512 / 100 = 153, so pixel 155 and byte 620 are read.
      const uint8_t v = picture[size_t(bin * HISTOGRAM_WIDTH / 100 + 2) * 4];
      return v == 46 || v == 148;
    };
    EXPECT_FALSE(dimmed(c.inside));
    if (c.outside >= 0) {
      EXPECT_TRUE(dimmed(c.outside));
    }
    // Runs only for a case without an outside bin, where all hundred bins have to be bright.
    for (int bin = 0; bin < 100 && c.outside < 0; ++bin) EXPECT_FALSE(dimmed(bin)) << bin;
  }
}

}  // namespace
