// Starting an export: the checks in their order and their dialogs, the
// looping questions and fixes, the set-up's node lists, frame totals and
// read-back memory, and the thumbnail capture's start (GL on llvmpipe).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "export_fixture.h"
#include "flamelux2/config.h"
#include "flamelux2/export_folder.h"
#include "flamelux2/export_progress.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/sim_test_support.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "support/gl_compute/gl_spy.h"
#include "support/log_recorder.h"

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;
using Looping = sim::Simulation_Looping_Mode;

// Tries each output of one node against each input of the other, in pin order, and links the first
// pair the registry allows. At most one link is made, and false means no pair fits. Direction
// matters: where a test does not know which node is the source, it calls this both ways round with
// ||.
bool link_any(graph::Node* from, graph::Node* to) {
  for (graph::Output_Pin* out : from->outputs)
    for (graph::Input_Pin* in : to->inputs)
      if (graph::can_link_pins(from->info->registry, out, in, false).ok) {
        graph::link_pin(from->info->registry, out, in);
        return true;
      }
  return false;
}

// Gives each test a new scene holding one enabled Simulation node, a Scene, a Camera and a Volume
// node, not yet linked to one another. The export works through globals (current_project,
// simulator_context, export_state, dialog_box, the preferences), so SetUp points or empties them
// and TearDown puts them back, or one test's export would show in the next.
class Export_Start : public sim_test::Programs_Test {
 protected:
  void SetUp() override {
    Programs_Test::SetUp();
    scene = std::make_unique<export_test::Scene>();
    saved_project = current_project;
    current_project = scene->project;
    simulator_context = ctx.get();
    export_state = Export_State{};
    dialog_box = {};
    config::preferences = {};
    // Emptied so that a Hard_Reset found here later can only have come from the test's own export.
    sim_request.store(sim::Sim_Request::None);
    out = export_test::temp_directory();
    simulation = add<nodes::Node_Simulation>();
    // Without looping, an export's range raises no question about loop bounds; the looping tests
    // choose their own mode.
    simulation->looping_mode = Looping::No_Looping;
    simulation->timestep = 30;
    scene_node = add<nodes::Node_Scene>();
    camera = add<nodes::Node_Camera>();
    volume = add<nodes::Node_Volume>();
  }
  void TearDown() override {
    // The cancel comes first, while the nodes, the project and the simulator the export may refer
    // to still exist. The scene is destroyed further down.
    export_cancel(&export_state);
    export_state = Export_State{};
    // The data of an unanswered question can name a node of this scene, as the thumbnail's does by
    // its id, so none is kept for the next test.
    overwrite_popup_data.reset();
    looping_popup_data.reset();
    thumbnail_popup_data.reset();
    dialog_box = {};
    config::preferences = {};
    simulator_context = nullptr;
    current_project = saved_project;
    scene.reset();
    Programs_Test::TearDown();
  }
  // Makes a node of the asked type from the graph's own registry and puts it in the scene's graph.
  // The pointer stays valid while the node is in that graph; no test frees it.
  template <typename T>
  T* add() {
    graph::Node* n = graph::new_node(scene->project->graph->registry, graph::type_of<T>());
    EXPECT_TRUE(graph::add_node_without_selecting(scene->project->graph, n));
    return static_cast<T*>(n);
  }
  // A Render node fed by the scene and the camera, writing PNG sequences of
  // 8 × 8 into its own folder.
  nodes::Node_Render* render(int64_t first, int64_t frames, int64_t stride = 1) {
    nodes::Node_Render* r = scene->render();
    EXPECT_TRUE(link_any(scene_node, r));
    EXPECT_TRUE(link_any(camera, r));
    r->directory = out + "/images";
    // With $(name) in the pattern, rows of different names get files of their own. Cases about
    // several rows sharing one file replace this pattern.
    r->filename = "out_$(name)_#####";
    r->file_type = nodes::Exported_Image_File_Type::Png;
    r->export_mode = nodes::Export_Image_Mode::Sequence;
    r->sizes.sprite_size.w.value = 8;
    r->sizes.sprite_size.h.value = 8;
    r->first_frame.value = double(first);
    r->unbounded_num_frames.value = double(frames);
    r->stride_frames.value = double(stride);
    return r;
  }
  // The range is in simulation frames: first 10 with 50 frames at stride 1 covers 10 to 59. With
  // linked false the node stays without a Volume, which the connection check must refuse.
  nodes::Node_Export_VDB* vdb(double first, double frames, double stride = 1, bool linked = true) {
    auto* v = add<nodes::Node_Export_VDB>();
    if (linked) {
      EXPECT_TRUE(link_any(volume, v));
    }
    v->directory = out + "/vdb";
    v->filename = "frame_#####.vdb";
    v->first_frame.value = first;
    v->num_frames.value = frames;
    v->stride_frames.value = stride;
    return v;
  }
  // Unlike the other two kinds, this node is given no link, and the tests start exports with it as
  // it is.
  nodes::Node_Export_Particles* particles(double first, double frames, double stride = 1) {
    auto* p = add<nodes::Node_Export_Particles>();
    p->directory = out + "/particles";
    p->filename = "frame_#####.abc";
    p->first_frame.value = first;
    p->num_frames.value = frames;
    p->stride_frames.value = stride;
    return p;
  }
  // Goes through the whole start, checks and questions included, where export_setup goes straight
  // to the set-up. The overwrite question needs both check_overwrite and the preference
  // export_warn_on_overwrite; SetUp resets the preferences, so tests that want the question turn
  // it on.
  void start(std::vector<graph::Node*> list, bool fix_looping = false, bool check_overwrite = true) {
    export_init(&export_state, list, fix_looping, check_overwrite, 4.5);
  }
  // Gives the simulator the two textures the VDB read-back is sized by.
  void volume_textures() {
    // The velocity grid has half the cells on each axis, which lets the tests tell the two
    // read-back sizes apart: 16 x 16 x 24 is 6144 cells, 8 x 8 x 12 is 768.
    make(sim::Texture_Name::Advection, 16, 16, 24, std::vector<sim_test::Vec4>(16 * 16 * 24));
    make(sim::Texture_Name::Velocity, 8, 8, 12, std::vector<sim_test::Vec4>(8 * 8 * 12));
  }

  std::unique_ptr<export_test::Scene> scene;
  Project* saved_project = nullptr;
  std::string out;
  // These four point at nodes of the scene's graph and are made anew by each SetUp; they dangle
  // once the scene is reset.
  nodes::Node_Simulation* simulation = nullptr;
  nodes::Node_Scene* scene_node = nullptr;
  nodes::Node_Camera* camera = nullptr;
  nodes::Node_Volume* volume = nullptr;
};

struct Dialog_Text {
  std::string title, header, message;
};
// Gives empty strings while no dialog is up, whatever text the box still holds, so "no dialog" can
// be compared like any other expected text.
Dialog_Text shown() {
  if (!dialog_box.show) return {};
  return {std::string(dialog_box.title), dialog_box.header, dialog_box.message};
}

// Each case breaks one or more rules and names the one dialog expected. Where several are broken,
// the text shows which check comes first.
TEST_F(Export_Start, ChecksInTheirOrder) {
  struct Case {
    const char* what;
    // A function rather than a list, so that a case's nodes are made when its turn comes. Nodes of
    // earlier cases stay in the graph, but they are not in the list handed to the export.
    std::function<std::vector<graph::Node*>()> nodes;
    Dialog_Text dialog;  // empty title: the export starts
  };
  const std::string invalid = "One or more export nodes have an invalid filepath.";
  const Case cases[] = {
      {"no rows", [&] { return std::vector<graph::Node*>{scene->render()}; }, {"Export Error", "Cannot export", invalid}},
      {"unlinked rows",
       [&] {
         nodes::Node_Render* r = render(0, 2);
         // The row exists but has 0 channels, and it counts as no mapping at all: the message is
         // the one for a node without destinations.
         scene->row(r, "beauty", 0);
         return std::vector<graph::Node*>{r};
       },
       {"Export Error", "Render node cannot export", "No destination mappings"}},
      {"two PNG destinations of one name",
       [&] {
         nodes::Node_Render* r = render(0, 2);
         scene->row(r, "beauty", 3);
         scene->row(r, "beauty", 3);
         return std::vector<graph::Node*>{r};
       },
       {"Export Error", "Render node cannot export", "Duplicate destination name: beauty"}},
      {"two destinations of one name in one multi-part EXR",
       [&] {
         // The same two equal names that a PNG refuses are accepted here, and the pattern needs no
         // $(name) either, since both rows go into one file as parts.
         nodes::Node_Render* r = render(0, 2);
         r->file_type = nodes::Exported_Image_File_Type::Exr;
         r->exr_type = nodes::EXR_Type::Multi_Part;
         r->filename = "out_#####";
         scene->row(r, "beauty", 3);
         scene->row(r, "beauty", 3);
         return std::vector<graph::Node*>{r};
       },
       {}},
      {"a sprite past the largest picture",
       [&] {
         nodes::Node_Render* r = render(0, 2);
         // The width of 32768 is past the limit of 16384, while the height keeps the 8 that
         // render() set, hence "32768 x 8" in the message.
         r->sizes.sprite_size.w.value = 32768;
         scene->row(r, "beauty", 3);
         return std::vector<graph::Node*>{r};
       },
       {"Export Error", "Render node cannot export", "The image size 32768 x 8 is larger than 16384 pixels a side"}},
      {"a flipbook, which its own size measures",
       [&] {
         nodes::Node_Render* r = render(0, 2);
         r->export_mode = nodes::Export_Image_Mode::Flipbook;
         // The sprite is as wide as in the case before, but in flipbook mode the 16 x 16 sheet is
         // what gets measured, so this one starts.
         r->sizes.sprite_size.w.value = 32768;
         r->sizes.flipbook_size.w.value = 16;
         r->sizes.flipbook_size.h.value = 16;
         scene->row(r, "beauty", 3);
         return std::vector<graph::Node*>{r};
       },
       {}},
      {"two names, one file name",
       [&] {
         nodes::Node_Render* r = render(0, 2);
         r->filename = "out_#####";
         scene->row(r, "beauty", 3);
         // The names differ, so the duplicate check passes; it is the pattern without $(name) that
         // would send both rows to the same file.
         scene->row(r, "alpha", 1);
         return std::vector<graph::Node*>{r};
       },
       {"Export Error", "Render node cannot export", "Multiple destinations with no $(name) or $(safename) in filename"}},
      {"no directory and no file name",
       [&] {
         // Both fields are empty and the directory's message is expected, so the directory is
         // checked before the file name.
         nodes::Node_Export_VDB* v = vdb(0, 2);
         v->directory = "";
         v->filename = "";
         return std::vector<graph::Node*>{v};
       },
       {"Export Error", "Cannot export", "One or more export nodes have no directory set."}},
      {"no file name",
       [&] {
         nodes::Node_Export_VDB* v = vdb(0, 2);
         v->filename = "";
         return std::vector<graph::Node*>{v};
       },
       {"Export Error", "Cannot export", "One or more export nodes have no filename set."}},
      {"file name outside the directory",
       [&] {
         nodes::Node_Export_VDB* v = vdb(0, 2);
         v->filename = "../escape_#####.vdb";
         return std::vector<graph::Node*>{v};
       },
       {"Export Error", "Cannot export", invalid}},
      {"particles without a directory",
       [&] {
         nodes::Node_Export_Particles* p = particles(0, 2);
         p->directory = "";
         return std::vector<graph::Node*>{p};
       },
       {"Export Error", "Cannot export", "One or more export nodes have no directory set."}},
      {"particles without a file name",
       [&] {
         nodes::Node_Export_Particles* p = particles(0, 2);
         p->filename = "";
         return std::vector<graph::Node*>{p};
       },
       {"Export Error", "Cannot export", "One or more export nodes have no filename set."}},
      {"unlinked VDB before unlinked Render",
       [&] {
         // This node has a directory, a file name and a row but no scene or camera, so it passes
         // the path checks and would fail on its links. The VDB node's missing Volume is reported
         // first.
         nodes::Node_Render* r = scene->render();
         r->directory = out;
         r->filename = "x_#####";
         scene->row(r, "beauty", 3);
         return std::vector<graph::Node*>{vdb(0, 2, 1, false), r};
       },
       {"Export Error", "Cannot Export", "One of the VDB Export nodes is not connected to a Volume node."}},
      {"Render without a camera",
       [&] {
         nodes::Node_Render* r = scene->render();
         // The scene is linked here, which leaves the camera as the one missing connection.
         EXPECT_TRUE(link_any(scene_node, r));
         r->directory = out;
         r->filename = "x_#####";
         scene->row(r, "beauty", 3);
         return std::vector<graph::Node*>{r};
       },
       {"Export Error", "Cannot Export", "One of the Render nodes is not connected to a Camera Node."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The accepted cases leave an export running, so it is cancelled before the state is replaced.
    // Replacing the state also clears last_outcome and last_failure, which would otherwise carry
    // over from a refused case.
    export_cancel(&export_state);
    export_state = Export_State{};
    dialog_box = {};
    start(c.nodes());
    const Dialog_Text d = shown();
    EXPECT_EQ(d.title, c.dialog.title);
    EXPECT_EQ(d.header, c.dialog.header);
    EXPECT_EQ(d.message, c.dialog.message);
    EXPECT_EQ(export_state.running, c.dialog.title.empty());
    // An export that has started has no outcome yet, so None goes with running, and a refusal
    // reads Failed.
    EXPECT_EQ(export_state.last_outcome, c.dialog.title.empty() ? Export_Outcome::None : Export_Outcome::Failed);
    if (!c.dialog.title.empty()) {
      // The stored failure joins the dialog's two parts, for example "Render node cannot export:
      // No destination mappings".
      EXPECT_EQ(export_state.last_failure, c.dialog.header + ": " + c.dialog.message);
    }
  }
}

// A folder the first frame cannot be written into stops the start with the
// command line's words, for every kind of export node, before anything is
// simulated; a folder that can be written keeps nothing of the check.
TEST_F(Export_Start, AFolderThatCannotBeWrittenStopsTheStart) {
  // A regular file stands where a folder is needed, so nothing can be created below it whatever
  // rights the test runs with. Denied permissions would not stop a privileged user.
  const std::string plain = out + "/plain";
  std::ofstream(plain) << "a file, not a folder";
  struct Case {
    const char* what;
    std::function<graph::Node*()> node;
  };
  const Case cases[] = {
      {"images",
       [&] {
         nodes::Node_Render* r = render(0, 2);
         scene->row(r, "beauty", 3);
         r->directory = plain + "/images";
         return r;
       }},
      {"volumes",
       [&] {
         nodes::Node_Export_VDB* v = vdb(0, 2);
         v->directory = plain + "/vdb";
         return v;
       }},
      {"particles",
       [&] {
         nodes::Node_Export_Particles* p = particles(0, 2);
         p->directory = plain + "/particles";
         return p;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    export_cancel(&export_state);
    export_state = Export_State{};
    dialog_box = {};
    start({c.node()});
    const Dialog_Text d = shown();
    EXPECT_EQ(d.title, "Export Error");
    EXPECT_EQ(d.header, "Cannot export");
    // rfind with position 0 matches at the start alone, so this is a prefix test. The rest of the
    // path and the system's reason are left open.
    EXPECT_EQ(d.message.rfind("Cannot export into " + plain + "/", 0), 0u) << d.message;
    EXPECT_FALSE(export_state.running);
    EXPECT_EQ(export_state.last_outcome, Export_Outcome::Failed);
  }
  dialog_box = {};
  // The same kind of node with the folder render() gives it, which can be written. The start goes
  // through and the lock file must not be left in the folder.
  nodes::Node_Render* r = render(0, 2);
  scene->row(r, "beauty", 3);
  start({r});
  EXPECT_TRUE(export_state.running) << shown().message;
  EXPECT_FALSE(std::filesystem::exists(r->directory + "/" + std::string(EXPORT_LOCK_NAME)));
}

// Tells apart two silent ends. An empty list is no attempt and leaves the outcome at None; two
// enabled Simulation nodes are a failed attempt, recorded as Failed though no dialog appears.
TEST_F(Export_Start, NothingOrNoSingleSimulationStartsNothingSilently) {
  start({});
  EXPECT_FALSE(dialog_box.show);
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::None);

  nodes::Node_Export_Particles* p = particles(0, 1);
  add<nodes::Node_Simulation>();  // a second enabled one
  start({p});
  EXPECT_FALSE(dialog_box.show);
  EXPECT_FALSE(export_state.running);
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Failed);

  // A disabled node does not count, so one simulation is left and the same list starts. The state
  // was not reset in between: an earlier failure does not block the next start.
  simulation->disabled = true;  // one enabled again
  start({p});
  EXPECT_TRUE(export_state.running);
}

// A graph that lacks what a render needs never gets a frame of its export.
// The window lists what is wrong over its viewport and its export starts as
// before (the user mends the graph or cancels); an unattended export is
// refused without a dialog, naming each error and the node it is about.
TEST_F(Export_Start, AGraphThatCannotRenderRefusesOnlyAnUnattendedExport) {
  // The accepted cases go on to set up a VDB read-back, which takes its sizes from these textures.
  volume_textures();
  // The chain runs from the simulation through the volume and the scene to the shading node, with
  // a light on the shading. That is the whole graph of the first case; the later ones take it
  // apart.
  EXPECT_TRUE(link_any(simulation, volume));
  EXPECT_TRUE(link_any(volume, scene_node));
  auto* shading = add<nodes::Node_Shading>();
  shading->label = "Key";
  EXPECT_TRUE(link_any(scene_node, shading) || link_any(shading, scene_node));
  auto* light = add<nodes::Node_Light_Point>();
  EXPECT_TRUE(link_any(light, shading));
  nodes::Node_Export_VDB* v = vdb(0, 2);
  // Built now because a later case removes this node, after which neither its id nor its label may
  // be read. A label appears in quotes after the id; a node without one, such as the scene's, is
  // named by type and id.
  const std::string named_shading = fmt::format("the {} node {} \"Key\": ", shading->info->label, shading->id);
  const std::string named_scene = fmt::format("the {} node {}: ", scene_node->info->label, scene_node->id);
  // Two more Shading nodes, switched on once the first is gone: one linked
  // to nothing, then the one the export would use, lit and linked.
  auto* spare = add<nodes::Node_Shading>();
  auto* second = add<nodes::Node_Shading>();
  second->label = "Second";
  EXPECT_TRUE(link_any(light, second));
  // While switched off, these two must not count as further Shading nodes, or the first case would
  // already be refused.
  spare->on = second->on = false;
  const std::string named_second = fmt::format("the {} node {} \"Second\"", second->info->label, second->id);

  // The cases share one graph and their changes add up, so their order matters: the light is
  // unlinked, then that Shading node is removed, then the two others are switched on.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string refusal;  // empty: the export starts
  };
  const Case cases[] = {
      {"whole", [] {}, ""},
      {"no light",
       [&] {
         for (graph::Input_Pin* in : shading->inputs)
           if (in->info->label == "Lights") graph::unlink_pin_links(in);
       },
       "Cannot export: the graph cannot render (" + named_shading + "Connect a lighting node to the \"Shading\" node)"},
      {"no Shading node",
       [&] { graph::remove_node(scene->project->graph, shading); },
       "Cannot export: the graph cannot render (No \"Shading\" node; " + named_scene +
           "\"Scene\" node not connected to \"Shading\")"},
      {"several Shading nodes",
       [&] {
         // Both are on but one alone is linked to the scene, and the refusal must name that one as
         // the node the export would use.
         spare->on = second->on = true;
         EXPECT_TRUE(link_any(scene_node, second) || link_any(second, scene_node));
       },
       "Cannot export: the graph cannot render (Several \"Shading\" nodes, the export would use " + named_second + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made once, ahead of both runs below, so the watched and the unattended export meet the same
    // graph.
    c.change();
    for (const bool unattended : {false, true}) {
      SCOPED_TRACE(unattended);
      export_cancel(&export_state);
      export_state = Export_State{};
      // Set after the state is replaced, because a new state would clear it again.
      export_state.unattended = unattended;
      dialog_box = {};
      start({v});
      const bool refused = unattended && !c.refusal.empty();
      EXPECT_EQ(export_state.running, !refused);
      EXPECT_FALSE(dialog_box.show);
      // The unattended refusal is one line carrying the whole reason. In a watched run the same
      // graph starts and leaves no failure text.
      EXPECT_EQ(export_state.last_failure, refused ? c.refusal : "");
      EXPECT_EQ(export_state.last_outcome, refused ? Export_Outcome::Failed : Export_Outcome::None);
    }
  }
}

// One rule for every kind: volumes and particle caches alike are asked about
// when the file of their first frame exists.
TEST_F(Export_Start, OverwriteQuestionOnlyWhenAskedFor) {
  volume_textures();
  struct Case {
    const char* what;
    std::function<graph::Node*()> node;
    // With absolute_frames off, files count from 0 wherever the range begins. With it on, a node
    // whose first frame is 3 writes file number 3 first.
    int64_t first_file;  // the frame number of the file that is tested
  };
  const Case cases[] = {
      {"volumes", [&] { return vdb(0, 2); }, 0},
      {"particle caches", [&] { return particles(0, 2); }, 0},
      {"particle caches numbered from their first frame",
       [&] {
         nodes::Node_Export_Particles* p = particles(3, 2);
         p->absolute_frames = true;
         return p;
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graph::Node* node = c.node();
    const std::string existing = get_export_filename(node, c.first_file, 0);
    // Nothing has been exported yet, so the node's folder may not exist, and opening the file for
    // writing would not create it.
    std::filesystem::create_directories(std::filesystem::path(existing).parent_path());
    std::ofstream(existing) << "x";
    for (const bool warn : {false, true}) {
      SCOPED_TRACE(warn);
      // The run without a warning has started an export, which has to end before the second start.
      export_cancel(&export_state);
      dialog_box = {};
      config::preferences.export_warn_on_overwrite = warn;
      start({node});
      EXPECT_EQ(export_state.running, !warn);
      EXPECT_EQ(shown().title, warn ? "Files will be overwritten" : "");
      EXPECT_EQ(export_state.last_outcome, Export_Outcome::None);  // a question is no failure
    }
    export_cancel(&export_state);
    // The preference is still on from the last pass of the loop. Passing check_overwrite as false
    // is what skips the question.
    start({node}, false, false);  // the answer "Overwrite"
    EXPECT_TRUE(export_state.running);
    export_cancel(&export_state);
    std::filesystem::remove(existing);
  }
}

// Each node covers frames 10 to 59 (10 + 50 - 1). Loop bounds must match that range, and repeat
// frames must reach its last frame, so 30 is too few and 59 is enough. Particles alone are the
// exception: with bounds (0, 0) they start unasked and take the region (0, 0).
TEST_F(Export_Start, LoopingRangesQuestionsAndFixes) {
  struct Case {
    const char* what;
    Looping mode;
    std::array<int64_t, 2> bounds;
    double repeat;
    bool particles_only;
    const char* fix;  // null: starts without asking
    std::array<double, 2> region;
  };
  const Case cases[] = {
      {"bounds fit", Looping::Loop_Simulation, {10, 59}, 0, false, nullptr, {10.0 / 30, 59.0 / 30}},
      {"bounds differ", Looping::Loop_Simulation, {0, 59}, 0, false, "Set Bounds", {}},
      {"particles alone range over (0, 0)", Looping::Loop_Simulation, {0, 0}, 0, true, nullptr, {0, 0}},
      {"too few repeat frames", Looping::Repeat_Simulation, {0, 0}, 30, false, "Set Repeat Frames", {}},
      {"enough repeat frames", Looping::Repeat_Simulation, {0, 0}, 59, false, nullptr, {10.0 / 30, 59.0 / 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    export_cancel(&export_state);
    dialog_box = {};
    simulation->looping_mode = c.mode;
    simulation->repeat_frames.value = c.repeat;
    ctx->sim_ctx.loop_bounds = c.bounds;
    // Switched off for each case, so finding it on afterwards shows that the start did it.
    scene->project->settings.loop = false;
    volume_textures();
    graph::Node* node = c.particles_only ? static_cast<graph::Node*>(particles(10, 50)) : vdb(10, 50);
    start({node});
    if (c.fix == nullptr) {
      EXPECT_TRUE(export_state.running);
      EXPECT_TRUE(scene->project->settings.loop);
      EXPECT_DOUBLE_EQ(scene->project->settings.loop_region[0], c.region[0]);
      EXPECT_DOUBLE_EQ(scene->project->settings.loop_region[1], c.region[1]);
      continue;
    }
    EXPECT_FALSE(export_state.running);
    EXPECT_EQ(shown().title, "Cannot Export");
    // ASSERT rather than EXPECT, as the next line indexes the buttons and then the callback is
    // run.
    ASSERT_EQ(dialog_box.buttons.size(), 2u);
    EXPECT_EQ(dialog_box.buttons[0], c.fix);
    dialog_box.callback(dialog_box.user_data, 0);  // the fix
    EXPECT_TRUE(export_state.running);
    // Both values are checked whatever the mode: the first button's answer sets the loop bounds
    // and the repeat frames together, also when just one of them was asked about.
    EXPECT_EQ(ctx->sim_ctx.loop_bounds, (std::array<int64_t, 2>{10, 59}));
    EXPECT_EQ(simulation->repeat_frames.value, 59);
  }
}

// A looping export's region is its range in seconds at the rate the
// simulation steps at, so it wraps where the same export without looping
// ends: below 1 Hz too, and at 1 Hz for a rate that cannot be stepped at.
TEST_F(Export_Start, LoopRegionIsTheRangeAtTheStepRate) {
  // The region is first / rate to last / rate. At 0.5 Hz that is 10 / 0.5 = 20 s to 59 / 0.5 = 118
  // s. Rates of 0 and -3 cannot divide a range and are taken as 1, which gives 10 to 59.
  const struct Row {
    double timestep;
    std::array<double, 2> region;  // frames 10 to 59
  } rows[] = {
      {30, {10.0 / 30, 59.0 / 30}},
      {24, {10.0 / 24, 59.0 / 24}},
      {0.5, {20, 118}},
      {0.25, {40, 236}},
      {0, {10, 59}},
      {-3, {10, 59}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.timestep);
    export_cancel(&export_state);
    dialog_box = {};
    simulation->timestep = r.timestep;
    simulation->looping_mode = Looping::Loop_Simulation;
    // The bounds already match the node's range of 10 to 59, so no question comes between the
    // start and the region.
    ctx->sim_ctx.loop_bounds = {10, 59};
    scene->project->settings.loop = false;
    volume_textures();
    start({vdb(10, 50)});
    ASSERT_TRUE(export_state.running);
    EXPECT_TRUE(scene->project->settings.loop);
    EXPECT_DOUBLE_EQ(scene->project->settings.loop_region[0], r.region[0]);
    EXPECT_DOUBLE_EQ(scene->project->settings.loop_region[1], r.region[1]);
  }
  export_cancel(&export_state);
}

TEST_F(Export_Start, DifferentRangesCannotLoop) {
  simulation->looping_mode = Looping::Loop_Simulation;
  // The ranges are 0 to 9 and 0 to 10. One frame of difference is enough, since a single loop
  // region cannot fit both.
  start({particles(0, 10), particles(0, 11)});
  EXPECT_EQ(shown().message,
            "Multiple nodes with different frame ranges cannot be exported at once if Simulation Looping is enabled.");
}

// The calls are the first start and three answers. Answering the looping question starts again
// with the overwrite check on, so the overwrite question comes a second time before the export
// runs.
TEST_F(Export_Start, BothQuestionsTakeFourCalls) {
  simulation->looping_mode = Looping::Loop_Simulation;
  ctx->sim_ctx.loop_bounds = {0, 0};
  volume_textures();
  nodes::Node_Export_VDB* v = vdb(10, 50);
  std::filesystem::create_directories(out + "/vdb");
  // The node's first frame is 10, yet the file that counts is number 0, because absolute_frames is
  // off.
  std::ofstream(get_export_filename(v, 0, 0)) << "x";
  config::preferences.export_warn_on_overwrite = true;
  const char* asked[] = {"Files will be overwritten", "Cannot Export", "Files will be overwritten"};
  start({v});
  for (const char* title : asked) {
    SCOPED_TRACE(title);
    ASSERT_FALSE(export_state.running);
    ASSERT_EQ(shown().title, title);
    // Lowered by hand, as closing the dialog would do. If the callback raised no new one, shown()
    // would come back empty instead of repeating the old title.
    dialog_box.show = false;
    dialog_box.callback(dialog_box.user_data, 0);
  }
  EXPECT_TRUE(export_state.running);
  EXPECT_EQ(ctx->sim_ctx.loop_bounds, (std::array<int64_t, 2>{10, 59}));
}

// Calls export_setup directly, so none of the checks and questions of export_init take part, and
// the looping mode is set on the simulator's context instead of the node.
TEST_F(Export_Start, SetupFramesTotalsAndLists) {
  struct Case {
    const char* what;
    Looping simulator_mode;
    std::function<std::vector<graph::Node*>()> nodes;
    int64_t total;
  };
  // Steps shared by two nodes count once. Frames 0 to 9 beside 0, 3, 6, 9 and 12 make 11, as 12 is
  // the one new step; 0, 5, ... 45 beside 1 to 50 make 51, as 0 is. A stride spreads a node's
  // frames without changing their number, so 50 frames at stride 2 are still 50.
  const Case cases[] = {
      {"VDB 1 + 50", Looping::No_Looping, [&] { return std::vector<graph::Node*>{vdb(1, 50)}; }, 50},
      {"particles stride 2", Looping::No_Looping, [&] { return std::vector<graph::Node*>{particles(1, 50, 2)}; }, 50},
      {"Render 100", Looping::No_Looping,
       [&] {
         nodes::Node_Render* r = render(0, 100);
         scene->row(r, "beauty", 3);
         return std::vector<graph::Node*>{r};
       },
       100},
      {"flipbook of 4 × 4", Looping::No_Looping,
       [&] {
         nodes::Node_Render* r = render(0, 100);
         // In flipbook mode the grid sets the count: 4 x 4 cells are 16 frames, and the 100 given
         // to render() is not used.
         r->export_mode = nodes::Export_Image_Mode::Flipbook;
         r->sizes.flipbook_col_row = {graph::Integer{4}, graph::Integer{4}};
         r->sizes.flipbook_size.w.value = 16;
         r->sizes.flipbook_size.h.value = 16;
         scene->row(r, "beauty", 3);
         return std::vector<graph::Node*>{r};
       },
       16},
      {"looping", Looping::Loop_Simulation, [&] { return std::vector<graph::Node*>{vdb(10, 50)}; }, 50},
      {"looping stride 2", Looping::Loop_Simulation, [&] { return std::vector<graph::Node*>{vdb(10, 50, 2)}; }, 50},
      {"repeat", Looping::Repeat_Simulation, [&] { return std::vector<graph::Node*>{vdb(10, 50)}; }, 50},
      // The total counts the steps at which any node exports, as the export's
      // counter does: frames 0 to 59 here.
      {"two VDB nodes", Looping::No_Looping, [&] { return std::vector<graph::Node*>{vdb(10, 50), vdb(0, 20)}; }, 60},
      {"10 at stride 1 beside 5 at stride 3", Looping::No_Looping,
       [&] { return std::vector<graph::Node*>{vdb(0, 10), vdb(0, 5, 3)}; }, 11},
      {"10 at stride 5 beside 50 from 1", Looping::No_Looping,
       [&] { return std::vector<graph::Node*>{vdb(0, 10, 5), vdb(1, 50)}; }, 51},
      {"looping, one range at strides 1 and 2", Looping::Loop_Simulation,
       [&] { return std::vector<graph::Node*>{vdb(10, 10), particles(10, 5, 2)}; }, 10},
      {"0.4 frames left out", Looping::No_Looping, [&] { return std::vector<graph::Node*>{vdb(0, 0.4)}; }, 0},
      // A file may hold any count and stride: the count is brought in and
      // the schedule's product does not overflow.
      {"1e15 frames of stride 1e15", Looping::No_Looping,
       [&] { return std::vector<graph::Node*>{vdb(0, 1e15, 1e15)}; }, EXPORT_FRAME_COUNT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    export_cancel(&export_state);
    volume_textures();
    ctx->sim_ctx.looping_mode = c.simulator_mode;
    // A step count other than 0, so the check for 0 further down proves that the set-up wound the
    // simulation back.
    ctx->sim_ctx.steps = 33;
    sim_request.store(sim::Sim_Request::None);
    const std::vector<graph::Node*> list = c.nodes();
    ASSERT_TRUE(export_setup(&export_state, list, 7.0));
    EXPECT_TRUE(export_state.running);
    EXPECT_EQ(export_state.frames_total, c.total);
    const size_t listed =
        export_state.image_nodes.size() + export_state.vdb_nodes.size() + export_state.particle_nodes.size();
    // A node with no whole frame to export, such as the one asking for 0.4, is dropped from the
    // lists, but the export still counts as running with a total of 0.
    EXPECT_EQ(listed, c.total == 0 ? 0u : list.size());
    EXPECT_EQ(export_state.groups.size(), export_state.image_nodes.size());
    EXPECT_EQ(export_state.start_time, 7.0);
    EXPECT_EQ(sim_request.load(), sim::Sim_Request::Hard_Reset);
    EXPECT_EQ(ctx->sim_ctx.steps, 0);
    EXPECT_TRUE(scene->project->playing);
    EXPECT_NE(export_state.capture_chain, nullptr);
  }
}

// The export's frames of nodes of different frame counts and strides: the
// counter reaches the total at the last frame and never passes it, so the
// progress line never says more frames than the run writes.
TEST_F(Export_Start, TheCounterEndsAtTheTotalWhateverTheNodesStrides) {
  // Puts the real procedures back in a destructor, so they return even when a failed ASSERT leaves
  // the test early. Otherwise later tests would export through the replacements below.
  struct Restore {
    ~Restore() { export_frame_procedures = default_export_frame_procedures(); }
  } restore;
  // Static, because the lambdas below capture nothing and can still reach a static variable.
  static int64_t volumes = 0;
  export_frame_procedures.dump_vdb = [](sim::Context&, sim::Simulation_Context&, nodes::Node_Export_VDB* n) {
    // No file is written, but the frame is still counted on the node and reported as done, which
    // is how a successful dump looks to the export.
    n->num_exported_frames++;
    volumes++;
    return true;
  };
  export_frame_procedures.dump_particles = [](sim::Context&, sim::Simulation_Context&, nodes::Node_Export_Particles* n) {
    n->num_exported_frames++;
    return Particle_Dump_Result{true, false};
  };
  export_frame_procedures.dump_images = [](sim::Simulation_Context&, sim::Context&) {};
  // The count the finish sees, before the export's state empties.
  static int64_t at_finish = 0;
  export_frame_procedures.vdb_wait_pending_write = [](Export_State* state) {
    // Recorded here because the loop below stops before it reads the state of a finished export,
    // and would miss the final count.
    at_finish = state->frames_written;
    return true;
  };
  struct Case {
    const char* what;
    std::function<std::vector<graph::Node*>()> nodes;
    int64_t frames;
  };
  const Case cases[] = {
      {"10 and 50 frames at strides 3 and 1", [&] { return std::vector<graph::Node*>{vdb(0, 10, 3), vdb(5, 50)}; },
       // Steps 5 to 54, and 0 and 3 before them.
       52},
      {"10 at stride 1 beside 5 at stride 3", [&] { return std::vector<graph::Node*>{vdb(0, 10), vdb(0, 5, 3)}; }, 11},
      {"volumes and particles apart", [&] { return std::vector<graph::Node*>{vdb(0, 4, 2), particles(20, 3, 4)}; },
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    export_cancel(&export_state);
    volume_textures();
    volumes = 0;
    at_finish = 0;
    const std::vector<graph::Node*> list = c.nodes();
    ASSERT_TRUE(export_setup(&export_state, list, 0));
    EXPECT_EQ(export_state.frames_total, c.frames);
    int64_t last = 0;
    // The limit keeps an export that never ends from hanging the test; it would then fail on the
    // outcome. The longest case has its last frame at step 54, well inside 200.
    for (int step = 0; step < 200 && export_state.running; ++step) {
      ctx->sim_ctx.should_step = true;
      // Acts out what the simulation does around each frame: a step is announced, the export looks
      // at it, and the counter moves on afterwards. The first update therefore sees step 0, where
      // several of the ranges begin.
      export_state.stepped = true;
      export_update(*ctx, nullptr);
      export_state.stepped = false;
      ctx->sim_ctx.steps++;
      // On the finishing update the state has been emptied, so its count no longer says anything
      // and must not replace the last one seen.
      if (!export_state.running) break;
      last = export_state.frames_written;
      EXPECT_LE(last, export_state.frames_total) << export_progress_line(export_state, last);
    }
    EXPECT_EQ(export_state.last_outcome, Export_Outcome::Completed);
    EXPECT_LE(last, c.frames);
    EXPECT_EQ(at_finish, c.frames);
    EXPECT_GT(volumes, 0);
  }
}

// The number of steps at which at least one range exports, against a count
// of the steps one by one: ranges that overlap, nest, interleave or stand
// apart, of small strides and of large ones, and sets of strides that all
// meet one another at step 0. Each is counted both ways the count has: by
// marking the strides' period, and (with nothing short enough to mark) by
// the strides' meetings.
TEST(Export_Step_Count, CountsEachStepOnce) {
  // The plain reference count: one flag per step from the lowest start to the highest exported
  // step, set by each range in turn. A step hit by several ranges sets the same flag, so it counts
  // once.
  const auto one_by_one = [](std::span<const Export_Frame_Range> ranges) {
    int64_t lo = 0, hi = 0;
    for (const Export_Frame_Range& r : ranges)
      if (r.count > 0) {
        // An empty range is skipped, since with a count of 0 the next line would place its end
        // before its start. Both limits begin at 0, so no ranges at all give an empty vector and a
        // count of 0.
        lo = std::min(lo, r.start);
        // One past the last exported step, which for start 0, stride 3 and count 5 is 12 + 1 = 13.
        hi = std::max(hi, r.start + r.stride * (r.count - 1) + 1);
      }
    std::vector<bool> exported(size_t(hi - lo), false);
    for (const Export_Frame_Range& r : ranges)
      for (int64_t k = 0; k < r.count; ++k) exported[size_t(r.start + k * r.stride - lo)] = true;
    return int64_t(std::ranges::count(exported, true));
  };
  const auto range = [](int64_t start, int64_t stride, int64_t count) {
    Export_Frame_Range r;
    r.start = r.first = start;
    r.stride = stride;
    r.count = count;
    // The last frame closes the final stride, not just the final export: start 0, stride 3 and
    // count 5 export at 0, 3, 6, 9 and 12 but give 14 here.
    r.last = start + stride * count - 1;
    return r;
  };
  // Counts once with the default second argument and once with 0, which leaves no period short
  // enough to mark. The two must agree before the result is compared with the reference.
  const auto both_ways = [](std::span<const Export_Frame_Range> ranges) {
    const int64_t marked = export_step_count(ranges);
    EXPECT_EQ(export_step_count(ranges, 0), marked);
    return marked;
  };
  // The standard fixes this generator's sequence for a given seed, and plain remainders are used
  // rather than distributions, whose results may differ between libraries.
  std::mt19937 draw(12345);  // the same sets every run
  const std::vector<int64_t> small_primes{2, 3, 5, 7, 11, 13, 17, 19, 23};
  for (int round = 0; round < 600; ++round) {
    std::vector<Export_Frame_Range> ranges;
    // From 0 to 8 ranges, so the empty set comes up too.
    const int n = int(draw() % 9);
    for (int i = 0; i < n; ++i) {
      // The rounds take turns between strides of 1 to 12, which overlap often, strides of 1 to
      // 200, whose common periods can grow long, and small primes, which share no factor unless
      // they are equal.
      const int64_t stride = round % 3 == 0   ? int64_t(1 + draw() % 12)
                             : round % 3 == 1 ? int64_t(1 + draw() % 200)
                                              : small_primes[draw() % small_primes.size()];
      // Starts run from -50 to 249 and counts from 0 to 399, so negative steps and empty ranges
      // are covered. The conversion to a signed type comes before the subtraction, since the
      // generator's numbers are unsigned.
      ranges.push_back(range(int64_t(draw() % 300) - 50, stride, int64_t(draw() % 400)));
    }
    EXPECT_EQ(both_ways(ranges), one_by_one(ranges)) << "round " << round;
  }
  std::vector<Export_Frame_Range> primes;
  // Each count is 4000 / p, so the ranges all end just below step 4000: stride 2 stops at 3998 and
  // stride 97 at 40 * 97 = 3880.
  for (int64_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79, 83, 89, 97})
    primes.push_back(range(0, p, 4000 / p));
  EXPECT_EQ(both_ways(primes), one_by_one(primes));
  // Prime strides that all start at 0 and end apart.
  primes.clear();
  for (int64_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79})
    primes.push_back(range(0, p, 20000));
  // Here each range has 20000 frames, so stride 2 stops at 39998 and stride 79 at 1579921. That is
  // still few enough steps for the flag vector.
  EXPECT_EQ(both_ways(primes), one_by_one(primes));

  // Counts as large as a node holds, counted without walking them.
  std::vector<Export_Frame_Range> prime_strides;
  // The maximum is 1e9 frames, so stride 79 reaches almost 79e9. The reference count would need a
  // flag for each of those steps, which is why the expected figures below are written out instead.
  for (int64_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79})
    prime_strides.push_back(range(0, p, EXPORT_FRAME_COUNT_MAX));
  struct Case {
    const char* what;
    std::vector<Export_Frame_Range> ranges;
    int64_t steps;
  };
  // The two interleaved ranges take the even and the odd steps and never meet, so their counts
  // simply add up. The same range given twice counts once, even at a stride of a million.
  const Case cases[] = {
      {"none", {}, 0},
      {"one of 1e9", {range(0, 1, EXPORT_FRAME_COUNT_MAX)}, EXPORT_FRAME_COUNT_MAX},
      {"interleaved",
       {range(0, 2, EXPORT_FRAME_COUNT_MAX), range(1, 2, EXPORT_FRAME_COUNT_MAX)},
       2 * EXPORT_FRAME_COUNT_MAX},
      // Multiples of 2 or 3: 1e9 each, less the 333,333,334 multiples of 6
      // up to 2e9 − 2.
      {"strides 2 and 3",
       {range(0, 2, EXPORT_FRAME_COUNT_MAX), range(0, 3, EXPORT_FRAME_COUNT_MAX)},
       2 * EXPORT_FRAME_COUNT_MAX - 333'333'334},
      {"the same range twice",
       {range(7, 1'000'000, EXPORT_FRAME_COUNT_MAX), range(7, 1'000'000, EXPORT_FRAME_COUNT_MAX)},
       EXPORT_FRAME_COUNT_MAX},
      {"far apart",
       {range(0, 1, 10), range(int64_t(1e15), 1'000'000, EXPORT_FRAME_COUNT_MAX)},
       10 + EXPORT_FRAME_COUNT_MAX},
      // Found by inclusion and exclusion over the strides' products.
      {"22 prime strides of 1e9", prime_strides, 16'842'867'156},
  };
  // These go through the default call alone, not both_ways, and are compared with fixed figures.
  for (const Case& c : cases) EXPECT_EQ(export_step_count(c.ranges), c.steps) << c.what;
}

// A count past what one node exports is cut, and the run says so and to
// what: in the log, and on standard error too when nobody watches.
TEST_F(Export_Start, ACountCutIsSaid) {
  for (const bool unattended : {false, true}) {
    SCOPED_TRACE(unattended);
    export_cancel(&export_state);
    volume_textures();
    // Far beyond the 1e9 frames that one node exports, so its count has to be cut. The label given
    // next must appear in the message, to say which node is meant.
    nodes::Node_Export_VDB* v = vdb(0, 1e15);
    v->label = "smoke";
    // The second node asks for 12 frames and stays under the limit, so it must cause no message.
    // Its frames 0 to 11 also lie inside the first range and add nothing to the total.
    graph::Node* const list[] = {v, vdb(0, 12)};
    export_state.unattended = unattended;
    test_support::Log_Recorder log;
    // Standard error is caught around the set-up alone, so the text compared below is what the
    // set-up wrote.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(export_setup(&export_state, list, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string said = "The " + v->info->label +
                             " node \"smoke\" asks for 1000000000000000 frames; its count is cut to 1000000000, the "
                             "most one node exports";
    // The whole list is compared, so exactly one warning is allowed, in the watched run as well as
    // the unattended one.
    EXPECT_EQ(log.at_level(Log_Level::WARNING), std::vector<std::string>{said});
    EXPECT_EQ(err, unattended ? said + "\n" : "");
    EXPECT_EQ(export_state.frames_total, EXPORT_FRAME_COUNT_MAX);
  }
  export_state.unattended = false;
}

TEST_F(Export_Start, VdbReadBackFollowsTheChannels) {
  struct Case {
    bool temperature, velocity;
    bool voxels, velocities, velocity_chain;
  };
  for (const Case& c : {Case{false, true, false, true, true}, Case{true, false, true, false, false}}) {
    SCOPED_TRACE(c.velocity);
    export_cancel(&export_state);
    volume_textures();
    nodes::Node_Export_VDB* v = vdb(0, 2);
    // The other channels are switched off so that temperature alone decides whether the voxel
    // buffer is needed, and velocity alone decides about the velocity buffer.
    v->export_density = v->export_fuel = v->export_flames = false;
    v->export_temperature = c.temperature;
    v->export_velocity = c.velocity;
    graph::Node* const list[] = {v};
    ASSERT_TRUE(export_setup(&export_state, list, 0));
    const Vdb_Export_State& s = export_state.vdb;
    EXPECT_EQ(s.voxels.size(), c.voxels ? 16u * 16 * 24 : 0u);
    EXPECT_EQ(s.velocities.size(), c.velocities ? 8u * 8 * 12 : 0u);
    // One mask entry covers 8 cells along each axis, rounded up: 16 x 16 x 24 becomes 2 x 2 x 3,
    // and 8 x 8 x 12 becomes 1 x 1 x 2, since 12 / 8 leaves a part block.
    EXPECT_EQ(s.mask.size(), 2u * 2 * 3);
    // Expected in both cases, also when velocity is not exported; what depends on the channel is
    // the texture chain checked below.
    EXPECT_EQ(s.velocity_mask.size(), 1u * 1 * 2);
    EXPECT_NE(s.mask_chain.current_handle, 0u);
    EXPECT_EQ(s.velocity_mask_chain.current_handle != 0, c.velocity_chain);
  }
}

// A Render node's picture set (capture and preview chains, read-back ring,
// the render-size chains the captures resize) is planned at the start: one
// the device cannot hold is refused in words with the figures, and nothing
// of it is made.
TEST_F(Export_Start, APictureTheDeviceCannotHoldIsRefusedAtTheStart) {
  nodes::Node_Render* r = render(0, 2);
  scene->row(r, "beauty", 3);
  // Replaces the question of how much memory the device has, so that the result does not depend on
  // the machine. 4096 bytes are too few even for a picture of 8 x 8 with its buffers.
  ctx->device_memory = [] { return sim::Device_Memory{4096, "a test's limit"}; };
  graph::Node* const list[] = {r};
  {
    // Counts the calls that allocate buffer storage while it is in scope. The block closes before
    // the successful start, which does allocate.
    test_support::Gl_Spy<&gl::Api::BufferStorage> buffers;
    EXPECT_FALSE(export_setup(&export_state, list, 0));
    EXPECT_EQ(buffers.calls, 0);
  }
  EXPECT_FALSE(export_state.running);
  EXPECT_EQ(shown().header, "Cannot Export");
  EXPECT_EQ(shown().message.rfind("Cannot make the picture of 8 x 8 pixels: its textures and buffers need ", 0), 0u)
      << shown().message;
  // The limit of 4096 bytes is given in the message as 4.0 KiB, along with the name of its source.
  EXPECT_NE(shown().message.find("the device can give 4.0 KiB (a test's limit)"), std::string::npos)
      << shown().message;
  // A device that holds it: the export starts.
  ctx->device_memory = [] { return sim::Device_Memory{int64_t(1) << 40, "a test's limit"}; };
  // The same node and list are set up again with 1 TiB on offer, so a refusal leaves nothing
  // behind that would block a second try.
  EXPECT_TRUE(export_setup(&export_state, list, 0));
  EXPECT_TRUE(export_state.running);
}

// The plan comes before any of the picture is made, the images' pixels
// too: a sprite of 16384 x 16384 the device cannot hold makes no byte of
// its images and no buffer.
TEST_F(Export_Start, ARefusedPictureMakesNoPixels) {
  // The larger side is the greatest the size check lets through, so it is the memory plan that has
  // to refuse it. Its pixels alone would take 16384 x 16384 x 4 bytes, or 1 GiB.
  struct Case {
    double side;
    const char* message;
  } cases[] = {
      {8, "Cannot make the picture of 8 x 8 pixels: "},
      {16384, "Cannot make the picture of 16384 x 16384 pixels: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    export_cancel(&export_state);
    nodes::Node_Render* r = render(0, 2);
    scene->row(r, "beauty", 4);
    r->sizes.sprite_size.w.value = r->sizes.sprite_size.h.value = c.side;
    ctx->device_memory = [] { return sim::Device_Memory{4096, "a test's limit"}; };
    graph::Node* const list[] = {r};
    // The counter is a running total that is not reset here, so the tests compare its value before
    // and after the set-up.
    const uint64_t made = export_image_bytes_made;
    test_support::Gl_Spy<&gl::Api::BufferStorage> buffers;
    EXPECT_FALSE(export_setup(&export_state, list, 0));
    EXPECT_EQ(buffers.calls, 0);
    EXPECT_EQ(export_image_bytes_made, made);
    EXPECT_EQ(shown().message.rfind(c.message, 0), 0u) << shown().message;
  }
  // A picture the device holds makes its pixels.
  ctx->device_memory = [] { return sim::Device_Memory{int64_t(1) << 40, "a test's limit"}; };
  export_cancel(&export_state);
  nodes::Node_Render* r = render(0, 2);
  scene->row(r, "beauty", 4);
  graph::Node* const list[] = {r};
  const uint64_t made = export_image_bytes_made;
  EXPECT_TRUE(export_setup(&export_state, list, 0));
  // One row of four channels at one byte each: 8 x 8 x 4 = 256 bytes.
  EXPECT_EQ(export_image_bytes_made - made, 8u * 8 * 4);
}

// The first node can be set up, the second cannot, and the third comes after the failure. The
// first one's group must be gone at the end as well.
TEST_F(Export_Start, AFailedGroupCancelsAndLeavesLaterNodesAlone) {
  nodes::Node_Render* a = render(0, 2);
  nodes::Node_Render* b = render(0, 2);
  nodes::Node_Render* c = render(0, 2);
  scene->row(a, "beauty", 3);
  scene->row(b, "beauty", 3);
  scene->row(c, "beauty", 3);
  // Multiplied by the 8 x 8 pixels, this channel count no longer fits in 64 bits, and it has to
  // end in the out-of-memory message like any size that cannot be had.
  b->rows[0]->dst.channel_count = INT64_MAX / 2;  // more bytes than can be had
  // A mark to look for afterwards: if the set-up had gone on to this node and touched its count,
  // the 5 would be gone.
  c->num_exported_frames = 5;
  graph::Node* const list[] = {a, b, c};
  EXPECT_FALSE(export_setup(&export_state, list, 0));
  EXPECT_FALSE(export_state.running);
  EXPECT_TRUE(export_state.groups.empty());
  EXPECT_EQ(c->num_exported_frames, 5);  // never looked at
  EXPECT_EQ(shown().message, "Out of memory - failed to initialize the export.");
  EXPECT_EQ(shown().header, "Cannot Export");
  EXPECT_EQ(export_state.last_outcome, Export_Outcome::Failed);
}

// The 3 x 2 flipbook captures its 6 cells out of the 10 frames asked for. Five frames at stride 2
// from 10 span 10 to 19, which fits the loop bounds set below. Frames 0 to 18 need 18 repeat
// frames, so 17 raises the question instead of starting.
TEST_F(Export_Start, ThumbnailCapture) {
  struct Case {
    const char* what;
    bool flipbook;
    int64_t first, frames, stride;
    Looping mode;
    double repeat;
    bool starts;
    int64_t total, captured;
  };
  const Case cases[] = {
      {"no frames", false, 0, 0, 1, Looping::No_Looping, 0, false, 0, 0},
      {"3 × 2 flipbook of 10", true, 0, 10, 1, Looping::No_Looping, 0, true, 6, 6},
      {"first 10, stride 2", false, 10, 5, 2, Looping::No_Looping, 0, true, 5, 5},
      {"looping", false, 10, 5, 2, Looping::Loop_Simulation, 0, true, 5, 5},
      {"repeat 18 of 19", false, 0, 19, 1, Looping::Repeat_Simulation, 18, true, 19, 19},
      {"repeat 17 of 19", false, 0, 19, 1, Looping::Repeat_Simulation, 17, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    export_cancel(&export_state);
    dialog_box = {};
    // Raised for each case, because the request must close the home screen even when no capture
    // starts.
    show_home_screen = true;
    nodes::Node_Render* r = render(c.first, c.frames, c.stride);
    scene->row(r, "beauty", 3);
    // Set for the sequences too, since the thumbnail's grid is expected to be 3 x 2 in each case
    // that starts.
    r->sizes.flipbook_col_row = {graph::Integer{3}, graph::Integer{2}};
    if (c.flipbook) {
      r->export_mode = nodes::Export_Image_Mode::Flipbook;
      r->sizes.flipbook_size.w.value = 12;
      r->sizes.flipbook_size.h.value = 8;
    }
    simulation->looping_mode = c.mode;
    simulation->repeat_frames.value = c.repeat;
    ctx->sim_ctx.looping_mode = c.mode;
    ctx->sim_ctx.loop_bounds = {10, 19};
    export_init_thumbnail(&export_state, r, 0, false, 2.0);
    EXPECT_FALSE(show_home_screen);
    EXPECT_EQ(export_state.running, c.starts);
    if (!c.starts) continue;
    EXPECT_TRUE(export_state.thumbnail);
    EXPECT_EQ(export_state.frames_total, c.total);
    EXPECT_EQ(export_state.thumbnail_frames, c.captured);
    EXPECT_EQ(export_state.thumbnail_grid, (std::array<int32_t, 2>{3, 2}));
    ASSERT_EQ(export_state.groups.size(), 1u);
    EXPECT_EQ(export_state.groups.begin()->second->images.size(), 1u);
  }
  // The warning of the last case, answered with its fix.
  ASSERT_EQ(shown().title, "Cannot Export");
  // This reads the dialog left by the loop, so the case that asks about repeat frames has to stay
  // last in the table.
  EXPECT_EQ(dialog_box.buttons[0], "Set Repeat Frames");
}

TEST_F(Export_Start, ThumbnailOfANodeWithoutRowsOrWithTwoSimulations) {
  nodes::Node_Render* r = render(0, 4);
  export_init_thumbnail(&export_state, r, 0, false, 0);
  EXPECT_EQ(shown().message, "No destination mappings");
  EXPECT_FALSE(export_state.running);

  // Emptied so that the message about the missing rows cannot pass for a dialog of the second
  // request.
  dialog_box = {};
  scene->row(r, "beauty", 3);
  // With a second enabled simulation the capture is refused without a dialog, just as an ordinary
  // export is.
  add<nodes::Node_Simulation>();
  export_init_thumbnail(&export_state, r, 0, false, 0);
  EXPECT_FALSE(export_state.running);
  EXPECT_FALSE(dialog_box.show);
}

// While an export runs, another start (Capture pressed again, a node's
// Export, a looping question answered late) leaves it as it was: its node,
// its group, its frames, its start and its textures, which its end frees.
TEST_F(Export_Start, AStartWhileAnExportRunsLeavesItAsItWas) {
  // It asks for 8 frames where the running capture has 4, and two of the later starts pass 7.0
  // where the capture began at 2.0, so anything taken over from the second start would show.
  nodes::Node_Render* other = render(0, 8);
  scene->row(other, "beauty", 3);
  struct Case {
    const char* what;
    std::function<void()> second;
  };
  const Case cases[] = {
      {"Capture again", [&] { export_init_thumbnail(&export_state, other, 0, false, 7.0); }},
      {"a node's Export", [&] { start({other}, false, false); }},
      {"the looping question answered",
       [&] {
         // Filled in by hand as the question would leave it. The callback is given no user data
         // and works from this global, which names the node by its id.
         thumbnail_popup_data = Thumbnail_Popup_Data{&export_state, 7.0, other->id, 0};
         thumbnail_popup_callback(nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    export_cancel(&export_state);
    nodes::Node_Render* r = render(0, 4);
    scene->row(r, "beauty", 3);
    export_init_thumbnail(&export_state, r, 0, false, 2.0);
    ASSERT_TRUE(export_state.running);
    c.second();
    EXPECT_TRUE(export_state.running);
    EXPECT_TRUE(export_state.thumbnail);
    EXPECT_EQ(export_state.image_nodes, std::vector<graph::Node*>{r});
    EXPECT_EQ(export_state.groups.size(), 1u);
    // Still the time of the first start, so the second request left the running capture's start
    // time alone.
    EXPECT_EQ(export_state.start_time, 2.0);
    EXPECT_EQ(export_state.frames_total, 4);
    EXPECT_EQ(export_state.last_outcome, Export_Outcome::None);
    EXPECT_FALSE(dialog_box.show);
  }
}

}  // namespace
