// The render passes run programs built for the features a frame uses; the
// table's programs serve every feature. On the built-in default project
// (paused after a few frames, on a small grid, rendered small, with the real
// passes), each scene of the table gives the same viewport image both ways,
// bit for bit: a variant that leaves out something the frame uses fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "graph/node.h"
#include "support/sim_frame/default_project_test.h"
#include "support/sim_frame/project_frames.h"

namespace {

using flamelux_simulator::Draw_Mode;
using flamelux_simulator::Program_Type;
using sim_frame_test::Rgba;

constexpr int GRID = 32;
constexpr int W = 64, H = 36;

class Render_Variants_Image : public sim_frame_test::Default_Project_Test {
 protected:
  // 12.8 m across like the default grid.
  void open_project() { Default_Project_Test::open_project(GRID, 0.4, {W, H}); }

  // Two renders of the paused scene (both checkerboard parities, every
  // stage), then the viewport image.
  std::vector<Rgba> render_twice() {
    for (int i = 0; i < 2; ++i) EXPECT_EQ(forced_frame(), Draw_Mode::Raytracer);
    return sim_frame_test::read_final(*ctx);
  }

  template <typename T>
  T* find_node() {
    for (graph::Node* n : project->graph->nodes)
      if (n->info->type == graph::type_of<T>()) return static_cast<T*>(n);
    return nullptr;
  }

  // A new node of type T whose output "Light" feeds the shading's lights.
  template <typename T>
  T* add_light() {
    graph::Registry* registry = project->graph->registry;
    auto* light = graph::new_node<T>(registry);
    EXPECT_TRUE(graph::add_node_without_selecting(project->graph, light));
    auto* shading = find_node<nodes::Node_Shading>();
    EXPECT_NE(shading, nullptr);
    if (shading == nullptr) return light;
    for (graph::Output_Pin* out : light->outputs)
      for (graph::Input_Pin* in : shading->inputs)
        if (in->info->label == std::string_view("Lights") && graph::can_link_pins(registry, out, in, false).ok) {
          graph::link_pin(registry, out, in);
          return light;
        }
    ADD_FAILURE() << "no link from the light to the shading";
    return light;
  }
};

TEST_F(Render_Variants_Image, VariantsDrawWhatTheTableProgramsDraw) {
  // The table's programs are built as start-up builds them all.
  ctx->render_variants = false;
  open_project();
  ASSERT_FALSE(sim_frame_test::build_programs_used(*ctx, [&] {
                 for (int i = 0; i < 3; ++i) frame();
               }).empty());
  open_project();
  for (int i = 0; i < 4; ++i) frame();
  project->playing = false;
  ctx->stage_reuse.enabled = false;

  auto* ground = find_node<nodes::Node_Ground>();
  auto* scene = find_node<nodes::Node_Scene>();
  auto* emitter = find_node<nodes::Node_Emitter>();
  ASSERT_NE(ground, nullptr);
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(emitter, nullptr);
  flamelux2::config::Render_Quality_Settings& quality = project->preferences.viewport_render_quality;

  // Each row adds to the scene of the rows before it.
  struct Row {
    const char* scene;
    std::function<void()> make;
  };
  const std::vector<Row> rows = {
      {"the default project", [] {}},
      {"a checkerboard ground", [&] { ground->ground_style = flamelux_simulator::Ground_Style::Checkerboard; }},
      {"a noise ground", [&] { ground->ground_style = flamelux_simulator::Ground_Style::Noise; }},
      {"no ground", [&] { ground->ground_style = flamelux_simulator::Ground_Style::None; }},
      {"the emitter shown, casting a shadow",
       [&] {
         ground->ground_style = flamelux_simulator::Ground_Style::Grid;
         emitter->show_emitter = true;
         emitter->shadow_caster = true;
       }},
      {"bloom, another tone mapping",
       [&] {
         scene->bloom_intensity = 80;
         scene->hdr_tonemapping_mode = flamelux_simulator::Tonemapping_Mode::ACES;
       }},
      {"pixelised and quantised",
       [&] {
         scene->rendering_style = flamelux_simulator::Rendering_Style::Pixelized;
         scene->pixel_size.value = 3;
         scene->quantization_RGB.value = 8;
         scene->quantization_Hue.value = 12;
       }},
      {"the realistic style again",
       [&] {
         scene->rendering_style = flamelux_simulator::Rendering_Style::Realistic;
         scene->quantization_RGB.value = 64;
         scene->quantization_Hue.value = 64;
       }},
      {"a point light",
       [&] {
         auto* light = add_light<nodes::Node_Light_Point>();
         light->active = true;
         light->light_position = {0.5, -1.0, 2.0};
         light->light_intensity = 0.5;
         light->light_color = {1, 0.8, 0.6};
         light->light_bulb_size = 0.5;
       }},
      {"an ambient light",
       [&] {
         auto* light = add_light<nodes::Node_Light_Ambient>();
         light->active = true;
         light->ambient_light_intensity = 0.5;
         light->ambient_color = {0.4, 0.5, 1};
         light->ambient_shadowing = 50;
       }},
      {"no checkerboard", [&] { quality.checkerboard_rendering = false; }},
      {"the medium quality (tricubic sampling)", [&] { quality = flamelux2::config::RENDER_QUALITY_PRESETS[1]; }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.scene);
    row.make();
    ctx->render_variants = true;
    const std::vector<Rgba> variants = render_twice();
    ctx->render_variants = false;
    const std::vector<Rgba> table = render_twice();
    ASSERT_EQ(variants.size(), table.size());
    ASSERT_FALSE(table.empty());
    size_t differing = 0;
    for (size_t i = 0; i < table.size(); ++i) differing += variants[i] != table[i];
    EXPECT_EQ(differing, 0u) << "of " << table.size() << " pixels";
  }

  // The comparison ran variants, the volume's march among them, and every
  // one built (one that fails leaves its pass to the table's program).
  EXPECT_TRUE(std::any_of(ctx->program_variants.begin(), ctx->program_variants.end(), [](const auto& v) {
    return v.type == Program_Type::Raytrace_Raymarch_LW_Combustion ||
           v.type == Program_Type::Raytrace_Raymarch_LW_Colored_Smoke;
  }));
  for (const auto& v : ctx->program_variants)
    EXPECT_NE(flamelux_simulator::program_handle(v.program), 0u) << flamelux_simulator::program_type_name(v.type);
}

}  // namespace
