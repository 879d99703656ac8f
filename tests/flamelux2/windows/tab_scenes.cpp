/*
 * Sets up and draws one of three small scenes in a bare root window: the export preview, the
 * render preview or a gradient row. set_up picks the scene, builds its nodes in the current
 * project and makes the image it shows. frame then draws the matching widget each UI frame,
 * print_probes gives the rectangles to point at, and report prints state that changed since the
 * last live frame. All of them work on the one Scene record, whose two flags choose the branch.
 * tear_down must run while the UI and its GL context still exist.
 */
#include "tab_scenes.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/export_preview.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_capture_preview.h"
#include "flamelux2/ui_export.h"
#include "flamelux2/ui_parameters_param_tag.h"
#include "graph/modulator_nodes.h"
#include "flamelux2/viewport_render.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qam/qam.h"
#include "qui/layout.h"
#include "qui/window.h"
#include "report_input.h"

namespace tab_scenes {

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;

// The flipbook's cells, row by row; the check knows them too.
constexpr uint8_t CELL_COLORS[8][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {255, 255, 0},
                                       {255, 0, 255}, {0, 255, 255}, {255, 128, 0}, {128, 0, 255}};
// With four columns and two rows, each cell is 64 x 64 pixels.
constexpr int32_t SHEET_W = 256, SHEET_H = 128;
// The Render tab's texture: one colour per row where the simulator drew,
// magenta elsewhere; the check knows them too.
constexpr int32_t TEXTURE_SIZE = 64, OUTPUT_W = 48, OUTPUT_H = 32;
// Row 10 is 80, 175, 60. The drawn rows end at 31, where y * 8 is 248, so neither changing channel
// leaves the range of a byte.
std::array<uint8_t, 4> texel(int32_t x, int32_t y) {
  if (x >= OUTPUT_W || y >= OUTPUT_H) return {255, 0, 255, 255};
  return {uint8_t(y * 8), uint8_t(255 - y * 8), 60, 255};
}

// With both flags false the scene is the render tab. sim_ctx is made only for the export tab and
// texture only for the render tab; tear_down tests each before freeing it.
struct Scene {
  bool export_tab = false;
  bool gradient = false;
  graph::Node_Color_Gradient* gradient_node = nullptr;
  qui_graph_parameters::Parameters_Context pctx;
  std::unique_ptr<sim::Context> sim_ctx;
  Export_Preview_State state;
  GLuint texture = 0;
};
Scene g;

// Returns null when the graph refuses the node, so callers check the result before using it.
graph::Node* add(Project* project, graph::Type_Id type) {
  graph::Node* n = graph::new_node(project->graph->registry, type);
  if (!graph::add_node_without_selecting(project->graph, n)) return nullptr;
  n->on = true;
  return n;
}

// Links the first output and input that the graph accepts, in pin order, and stops there. It tries
// only from's outputs against to's inputs; a caller that doesn't mind the direction calls it twice
// with the nodes swapped.
bool link(graph::Node* from, graph::Node* to) {
  for (graph::Output_Pin* out : from->outputs)
    for (graph::Input_Pin* in : to->inputs)
      if (graph::can_link_pins(from->info->registry, out, in, false).ok) {
        graph::link_pin(from->info->registry, out, in);
        return true;
      }
  return false;
}

// The flipbook sheet written as an export writes frame 0 of the node.
bool write_sheet(nodes::Node_Render* node) {
  // The node must already have its row, since rows[0] describes the image below.
  Export_Group* group = export_group_get_by_node_id(&export_state, node->id);
  if (group == nullptr) return false;
  group->node = node;
  Export_Group_Image image;
  if (!export_image_init(&node->rows[0]->dst, {SHEET_W, SHEET_H}, 1, &image)) return false;
  for (int32_t y = 0; y < SHEET_H; y++)
    for (int32_t x = 0; x < SHEET_W; x++) {
      // Integer division finds the cell: pixel x = 200, y = 70 gives (70 / 64) * 4 + 200 / 64 = 7,
      // the last colour.
      const int32_t cell = (y / (SHEET_H / 2)) * 4 + x / (SHEET_W / 4);
      uint8_t* p = &image.pixels[(size_t(y) * SHEET_W + size_t(x)) * 4];
      for (int c = 0; c < 3; c++) p[c] = CELL_COLORS[cell][c];
      p[3] = 255;
    }
  group->images.push_back(image);
  bool ok = write_singlelayer_image(group, 0);
  // The write is complete only once its queued resources are. The wait stands before "&& ok", so a
  // failure doesn't cut short the waiting for the others.
  for (qam::Resource* r : export_state.async_queue.pending_writes)
    ok = qam::resource_wait(r) == qam::Status::COMPLETED && ok;
  // Comes after the waits, so no write is still pending when the queue is dropped. The fresh state
  // keeps this export from showing in later frames.
  export_cancel(&export_state);
  export_state = Export_State{};
  return ok;
}

bool set_up_export(qui_sdl::App* app, const std::string& dir) {
  Project* project = current_project;
  export_assets = app->ctx->qam_ctx;
  auto* node = static_cast<nodes::Node_Render*>(add(project, graph::type_of<nodes::Node_Render>()));
  if (node == nullptr) return false;
  while (!node->rows.empty()) nodes::node_render_remove_row(node, node->rows.back());
  // The rows the node came with are gone, so this one is rows[0], the row write_sheet uses.
  nodes::Node_Render_Row* row = nodes::node_render_add_row(node, sim::Capture_Type::Render_All, false);
  row->dst.name = "main";
  row->dst.channel_count = 4;
  node->export_mode = nodes::Export_Image_Mode::Flipbook;
  node->file_type = nodes::Exported_Image_File_Type::Png;
  node->directory = dir;
  node->filename = "sheet";
  node->cached_sizes.flipbook_size = {{double(SHEET_W)}, {double(SHEET_H)}};
  // Columns, then rows. These must agree with the 4 and 2 in write_sheet's cell formula, or the
  // preview would cut the sheet across its colours.
  node->cached_sizes.flipbook_col_row = {graph::Integer{4}, graph::Integer{2}};
  node->scale_to_fit = true;
  node->display_scale_multiplier = 100;
  g.state.fps = 32;
  if (!write_sheet(node)) return false;

  g.sim_ctx = std::make_unique<sim::Context>();
  for (size_t i = 0; i < sim::PROGRAM_TYPE_COUNT; ++i) g.sim_ctx->programs[i] = sim::program_table()[i];
  sim::Compile_Options options;
  options.only.set(size_t(sim::Program_Type::Export_Preview));
  splashscreen::Context splash;
  sim::build_programs(*g.sim_ctx, splash, options);
  // A borrowed pointer: g.sim_ctx stays the owner, and tear_down clears this before freeing it.
  simulator_context = g.sim_ctx.get();
  return true;
}

// Reads g.texture at each call and passes the drawn 48 x 32 part along with the full 64 x 64 size.
Capture_Preview_Image test_texture() { return {g.texture, TEXTURE_SIZE, TEXTURE_SIZE, {OUTPUT_W, OUTPUT_H}}; }

bool set_up_render(qui_sdl::App*) {
  Project* project = current_project;
  graph::Node* simulation = add(project, graph::type_of<nodes::Node_Simulation>());
  graph::Node* scene = add(project, graph::type_of<nodes::Node_Scene>());
  graph::Node* shading = add(project, graph::type_of<nodes::Node_Shading>());
  graph::Node* light = add(project, graph::type_of<nodes::Node_Light_Point>());
  auto* render = static_cast<nodes::Node_Render*>(add(project, graph::type_of<nodes::Node_Render>()));
  auto* camera = static_cast<nodes::Node_Camera*>(add(project, graph::type_of<nodes::Node_Camera>()));
  // One check covers all six nodes, as a cast of null stays null. It has to come before the links,
  // which read the nodes' pins.
  if (!simulation || !scene || !shading || !light || !render || !camera) return false;
  // The first two pairs are tried in both directions. The last three have a fixed one, from the
  // node that supplies to the node that takes.
  if (!(link(simulation, scene) || link(scene, simulation)) || !(link(scene, shading) || link(shading, scene)) ||
      !link(light, shading) || !link(camera, render) || !link(scene, render))
    return false;
  camera->display_resolution = {{1920}, {1080}};
  // A percentage: 1920 x 1080 is shown at 480 x 270.
  camera->display_scale_multiplier = 25;
  camera->scale_to_fit = false;
  camera->projection = camera->exposed.projection = sim::Camera_Projection::Perspective;
  camera->exposed.field_of_view = 60;
  config::preferences.show_viewport_render_settings = false;

  std::vector<uint8_t> pixels(size_t(TEXTURE_SIZE) * TEXTURE_SIZE * 4);
  for (int32_t y = 0; y < TEXTURE_SIZE; ++y)
    for (int32_t x = 0; x < TEXTURE_SIZE; ++x) {
      const auto t = texel(x, y);
      // Rows are packed without gaps at four bytes a pixel, so x = 2, y = 1 starts at byte (64 +
      // 2) * 4 = 264. A row of 256 bytes also suits OpenGL's default unpack alignment of 4.
      std::copy(t.begin(), t.end(), pixels.begin() + (size_t(y) * TEXTURE_SIZE + size_t(x)) * 4);
    }
  gl::api.CreateTextures(GL_TEXTURE_2D, 1, &g.texture);
  gl::api.TextureStorage2D(g.texture, 1, GL_RGBA8, TEXTURE_SIZE, TEXTURE_SIZE);
  gl::api.TextureSubImage2D(g.texture, 0, 0, 0, TEXTURE_SIZE, TEXTURE_SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  // From here on the preview asks test_texture for its picture, so the texture is created and
  // filled first.
  capture_preview_image = test_texture;
  return true;
}

}  // namespace

bool is_tab_scene(std::string_view scene) {
  return scene == "export_tab" || scene == "render_tab" || scene == "gradient";
}

// Expects a name that is_tab_scene accepts, as any other would be set up as the render tab. dir is
// used by the export tab alone.
bool set_up(qui_sdl::App* app, std::string_view scene, const std::string& dir) {
  g.export_tab = scene == "export_tab";
  g.gradient = scene == "gradient";
  if (g.gradient) {
    // A black-to-white gradient of two keys, edited in the node's row.
    g.gradient_node = static_cast<graph::Node_Color_Gradient*>(
        add(current_project, graph::type_of<graph::Node_Color_Gradient>()));
    g.pctx.graph = current_project->graph;
    return g.gradient_node != nullptr;
  }
  return g.export_tab ? set_up_export(app, dir) : set_up_render(app);
}

void frame(qui_sdl::App* app) {
  qui::Context* ctx = app->ctx;
  if (g.sim_ctx != nullptr) {
    // The UI renderer drew with its own program and textures since the
    // last frame.
    g.sim_ctx->current_bound_program = 0;
    g.sim_ctx->current_texture_unit_handle.fill(0);
  }
  // The root window the main window draws its sections in.
  const qui::Widget_Opts root{qui::Widget_Opt::No_Title, qui::Widget_Opt::No_Round_Corners,
                              qui::Widget_Opt::No_Content_Padding, qui::Widget_Opt::No_Scrollbar_X,
                              qui::Widget_Opt::No_Scrollbar_Y};
  qui::Window* window = qui::get_window(ctx, "#root_window", root);
  const int32_t w = ctx->io.window_size[0], h = ctx->io.window_size[1];
  window->rect = {0, 0, w, h};
  window->z_index = -1;
  if (!qui::begin_window(ctx, "#root_window", {}, root)) return;
  // Tab strip and content share the window without overlapping: at 800 x 600 the strip is 650 x 24
  // from x = 150, and the content below it 800 x 576 from y = 24.
  const qui::Rect strip{150, 0, w - 150, 24};
  qui::push_layout(ctx, {0, 24, w, h - 24}, {0, 0});
  if (g.gradient)
    ui_parameters_param_tag(ctx, &g.pctx, g.gradient_node, "#color_gradient");
  else if (g.export_tab)
    ui_export(ctx, strip, &g.state);
  else
    ui_capture_preview(ctx, strip);
  qui::pop_layout(ctx);
  qui::end_window(ctx);
}

void print_probes() {
  auto probe = [](const char* name, const qui::Rect& r) {
    std::printf("probe %s %d %d %d %d\n", name, r.x, r.y, r.w, r.h);
  };
  // These rectangles are globals outside this scene's record, read once the fixed run of frames is
  // over.
  if (g.gradient) {
    probe("strip", gradient_editor_strip);
  } else if (g.export_tab) {
    probe("##play/pause", export_tab_rects.play);
    probe("ruler", export_tab_rects.ruler);
  } else {
    probe("image", viewport_rect);
  }
}

void report(qui_sdl::App* app) {
  // The remembered values start at ones a real state doesn't have, so the first report prints the
  // starting state.
  static int playing = -1;
  static int64_t shown = -1;
  static std::string resolution;
  windows_scene::report_input(app);
  if (g.gradient) {
    // One line per change of the keys: the positions in array order.
    static std::string last;
    // The whole line is compared as text. Keys at 0 and 1 give "keys 0.000000 1.000000", and a
    // move too small for six decimals prints nothing.
    std::string keys = "keys";
    for (double p : g.gradient_node->color_gradient.key_positions) keys += " " + std::to_string(p);
    if (keys != last) std::printf("%s\n", keys.c_str());
    last = keys;
    std::fflush(stdout);
    return;
  }
  if (g.export_tab) {
    // With the frame it stopped or started on.
    if (int(g.state.playing) != playing)
      std::printf("playing %d on %lld\n", int(g.state.playing), static_cast<long long>(g.state.current_frame));
    playing = int(g.state.playing);
    if (g.state.current_frame != shown)
      std::printf("frame %lld at %d\n", static_cast<long long>(g.state.current_frame), app->ctx->current_frame);
    // Kept after the comparison, so a frame shown for several UI frames prints once. When playing
    // and the shown frame change together, the "playing" line comes first.
    shown = g.state.current_frame;
  } else {
    for (graph::Node* n : current_project->graph->nodes)
      if (n->info->type == graph::type_of<nodes::Node_Camera>()) {
        const auto* camera = static_cast<const nodes::Node_Camera*>(n);
        char line[64];
        std::snprintf(line, sizeof line, "resolution %.0f x %.0f", camera->display_resolution.w.value,
                      camera->display_resolution.h.value);
        // One remembered string is enough because set_up_render adds a single camera. The sizes
        // are compared after rounding to whole pixels.
        if (resolution != line) std::printf("%s\n", line);
        resolution = line;
      }
  }
  std::fflush(stdout);
}

void tear_down(qui_sdl::App* app) {
  release_export_preview(app->ctx, &g.state);
  if (g.sim_ctx != nullptr) {
    // Cleared before the shutdown, so the global never points at a freed context.
    simulator_context = nullptr;
    sim::shutdown_simulator(*g.sim_ctx);
    g.sim_ctx.reset();
  }
  if (g.texture != 0) gl::api.DeleteTextures(1, &g.texture);
  // Zero marks the texture as gone, so a second call wouldn't delete it again.
  g.texture = 0;
}

}  // namespace tab_scenes
