// The panel rows of the exporter kinds: Render, Export: Particles and
// Export: VDB.
#include <gtest/gtest.h>

#include <algorithm>

#include "flamelux2/nodes/node_render.h"
#include "graph/names.h"
#include "kinds_fixture.h"

namespace {

using namespace nodes;
using CT = flamelux_simulator::Capture_Type;
using Keys = std::vector<std::string>;

using Exporter_Panels = Scene_Graph;

// One row made of a tag, the parameter key and the message, separated by spaces. It takes the
// place of the plain unbounded_num_frames row and is compared in full, so a change of wording must
// be made here too.
const std::string ATTENTION =
    "#attention unbounded_num_frames The number of frames exceeds the maximum number of frames and will be "
    "truncated -- increase the rows or columns to fix this instead of the number of frames";

// Guards against panel rows that name no parameter: each key is looked up in the node's info after
// its prefix is removed.
TEST_F(Exporter_Panels, RenderTabsAreTheDescriptorsAndEveryKeyNamesAParameter) {
  auto* n = add<Node_Render>();
  std::vector<std::string> tabs;
  n->vtable->get_tabs(n, &tabs);
  EXPECT_EQ(tabs, (Keys{"Capture Types", "Export", "Render Settings"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Capture Types"), Keys{"#capture_types"});
  // Rows of many capture types are added so that Render Settings lists their sections too.
  // Straight_Alpha below brings in emissive_alpha_mode, and the loop covers both export modes
  // because the Export tab differs between them.
  for (CT t : {CT::Depth, CT::Motion_Vector, CT::Sixpoint_TLR, CT::Sixpoint_Normal_Map, CT::Gradient_Normal_Map,
               CT::Smoke_Mask, CT::Flames_Mask, CT::Temperature, CT::Shapes_Scattering, CT::Shapes_Shadow_RGB})
    node_render_add_row(n, t, false);
  n->render.common.blend_mode = flamelux_simulator::Blend_Mode::Straight_Alpha;
  for (auto mode : {Export_Image_Mode::Flipbook, Export_Image_Mode::Sequence}) {
    n->export_mode = mode;
    for (const std::string& tab : tabs)
      for (const std::string& key : graph::get_node_parameters(n, tab)) {
        // Rows starting with # are not parameter keys and are skipped. The #attention row is the
        // exception, as it wraps a real key that strip_parameter_ui_prefix brings out.
        if (key.starts_with("#") && !key.starts_with("#attention")) continue;
        EXPECT_TRUE(graph::get_parameter_index(n->info, graph::strip_parameter_ui_prefix(key)).has_value()) << key;
      }
  }
  EXPECT_TRUE(graph::get_node_parameters(n, "export").empty());
  EXPECT_TRUE(graph::get_node_parameters(n, "Controls").empty());
}

TEST_F(Exporter_Panels, RenderExportTabWarnsWhenTheFramesExceedTheGrid) {
  auto* n = add<Node_Render>();
  n->export_mode = Export_Image_Mode::Sequence;
  EXPECT_EQ(graph::get_node_parameters(n, "Export"),
            (Keys{"export_mode", "sizes.sprite_size", "#space", "first_frame", "unbounded_num_frames", "stride_frames",
                  "absolute_frames", "#space", "#filepath", "#export_now"}));
  // A sequence has no grid to overflow, so even 1000 frames leave the plain row in place.
  n->unbounded_num_frames.value = 1000;
  EXPECT_EQ(graph::get_node_parameters(n, "Export")[4], "unbounded_num_frames");

  struct Case {
    double columns, rows, frames;
    bool warns;
  };
  // Columns, rows and frames are rounded before comparison, and an exact fit does not warn. 8.5
  // columns count as 9, giving 9 * 8 = 72 places, enough for 68 frames. 64.5 frames count as 65,
  // more than 8 * 8 = 64.
  const Case cases[] = {
      {8, 8, 64, false}, {8, 8, 65, true}, {8.4, 8, 64, false}, {8.5, 8, 68, false},
      {8, 8, 64.5, true},  // 64.5 rounds to 65
      {1, 1, 1, false},  {1, 1, 2, true},
  };
  n->export_mode = Export_Image_Mode::Flipbook;
  for (const Case& c : cases) {
    n->sizes.flipbook_col_row = {graph::Integer{c.columns}, graph::Integer{c.rows}};
    n->unbounded_num_frames.value = c.frames;
    const Keys keys = graph::get_node_parameters(n, "Export");
    // The size is the same with or without the warning, because the warning replaces a row instead
    // of adding one. Flipbook has three size rows where Sequence has one, which moves the frame
    // count from index 4 to 6.
    ASSERT_EQ(keys.size(), 12u);
    EXPECT_EQ(keys[0], "export_mode");
    EXPECT_EQ((Keys{keys[1], keys[2], keys[3]}), (Keys{"sizes.flipbook_size", "sizes.flipbook_col_row", "#flipbook_col_row"}));
    EXPECT_EQ(keys[6], c.warns ? ATTENTION : "unbounded_num_frames") << c.columns << " x " << c.rows << " " << c.frames;
  }
}

TEST_F(Exporter_Panels, RenderSettingsListEachCaptureTypesKeysOnce) {
  const Keys common = {"render.common.blend_mode",
                       "render.common.invert_render_alpha",
                       "render.common.shapes_rendering",
                       "render.common.shapes_masking",
                       "render.common.invert_shapes_alpha",
                       "render.common.volume_occludes_particles",
                       "render.common.particles_occlude_volume",
                       "render.common.render_volume",
                       "render.common.render_particles"};
  // The expected keys come from capture_type_parameters itself, so these cases check which
  // sections appear, how often and in what order, not the key names.
  auto section = [](CT t) {
    Keys k = {"#space"};
    for (std::string_view key : capture_type_parameters(t)) k.emplace_back(key);
    return k;
  };
  auto join = [](std::initializer_list<Keys> parts) {
    Keys out;
    for (const Keys& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    std::vector<CT> rows;
    Keys extra;
  };
  // The first two types add no section. Sixpoint_BBF with Sixpoint_TLR gives one section, as does
  // Depth added twice. In the last case Depth comes before Temperature although its row was added
  // later, so sections do not follow row order.
  const Case cases[] = {
      {{CT::Render_Viewport}, {}},
      {{CT::Render_All}, {}},
      {{CT::Sixpoint_BBF, CT::Sixpoint_TLR}, section(CT::Sixpoint_TLR)},
      {{CT::Sixpoint_BBF}, section(CT::Sixpoint_BBF)},
      {{CT::Depth, CT::Depth}, section(CT::Depth)},
      {{CT::Temperature, CT::Alpha, CT::Depth}, join({section(CT::Depth), section(CT::Temperature)})},
  };
  for (const Case& c : cases) {
    auto* n = add<Node_Render>();
    // A new node already holds a row; it is removed so that the case's own rows are the only ones
    // counted.
    node_render_remove_row(n, n->rows[0]);
    for (CT t : c.rows) node_render_add_row(n, t, false);
    EXPECT_EQ(graph::get_node_parameters(n, "Render Settings"), join({common, c.extra})) << c.rows.size();
  }
  auto* n = add<Node_Render>();
  n->render.common.blend_mode = flamelux_simulator::Blend_Mode::Straight_Alpha;
  Keys straight = common;
  // The extra key belongs directly after blend_mode, at index 1. This node keeps its initial row,
  // which adds no section.
  straight.insert(straight.begin() + 1, "render.common.emissive_alpha_mode");
  EXPECT_EQ(graph::get_node_parameters(n, "Render Settings"), straight);
}

TEST_F(Exporter_Panels, ExportParticlesNeedsAnActiveSimulationUpstream) {
  auto* n = add<Node_Export_Particles>();
  const Keys tail = {"#space", "absolute_frames", "auto_frames", "first_frame", "num_frames", "stride_frames"};
  // Takes the head by value, so appending the shared tail changes a private copy.
  auto with = [&tail](Keys head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  EXPECT_EQ(graph::get_node_parameters(n, "Export"), with({"#warning No simulation node attached"}));
  auto* sim = add<Node_Simulation>();
  link(sim, "Particles", n, "Particles");
  EXPECT_EQ(graph::get_node_parameters(n, "Export"), with({"#filepath", "#export_now"}));
  // The link remains, yet the warning returns and replaces the path and export rows: a disabled
  // simulation counts as none. The Controls rows read next are listed all the same.
  sim->disabled = true;
  EXPECT_EQ(graph::get_node_parameters(n, "Export"), with({"#warning No simulation node attached"}));
  EXPECT_EQ(graph::get_node_parameters(n, "Controls"),
            (Keys{"export_colors", "export_densities", "export_ages", "export_sizes", "coordinate_system"}));
  EXPECT_TRUE(graph::get_node_parameters(n, "controls").empty());
  EXPECT_TRUE(graph::get_node_parameters(n, "Advanced").empty());
}

TEST_F(Exporter_Panels, ExportVdbTabs) {
  auto* n = add<Node_Export_VDB>();
  // No simulation is linked, and unlike the particle exporter this tab shows its path and export
  // rows without a warning.
  EXPECT_EQ(graph::get_node_parameters(n, "Export"), (Keys{"#filepath", "#export_now", "#space", "first_frame",
                                                           "num_frames", "stride_frames", "absolute_frames"}));
  const Keys controls = graph::get_node_parameters(n, "Controls");
  ASSERT_EQ(controls.size(), 18u);
  EXPECT_EQ(controls.front(), "export_density");
  EXPECT_EQ(controls.back(), "length_units");
  EXPECT_EQ(graph::get_node_parameters(n, "Advanced"), (Keys{"remap_values", "threshold"}));
  // Remapping swaps threshold for four pairs of histogram and range rows.
  n->remap_values = true;
  EXPECT_EQ(graph::get_node_parameters(n, "Advanced"),
            (Keys{"remap_values", "#density_histogram", "density_range", "#temperature_histogram", "temperature_range",
                  "#fuel_histogram", "fuel_range", "#flames_histogram", "flames_range"}));
  // Every parameter is listed under some tab; the path editor stands for the
  // directory and the file name.
  std::vector<std::string> listed = {"directory", "filename"};
  for (const char* tab : {"Export", "Controls", "Advanced"})
    for (const std::string& k : graph::get_node_parameters(n, tab)) listed.push_back(k);
  n->remap_values = false;
  // The tabs were gathered with remap_values on, which hides threshold, so it is added by hand.
  listed.push_back("threshold");
  // Checks one direction: every parameter must be listed. Entries such as #space that match no
  // parameter do no harm.
  for (const auto& [key, index] : n->info->parameter_name_map)
    EXPECT_NE(std::find(listed.begin(), listed.end(), key), listed.end()) << key;
}

}  // namespace
