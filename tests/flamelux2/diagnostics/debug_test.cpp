// The debug panel on the headless harness, with "exe" on a temporary folder
// so that the section flags go to a file of the test's own.
#include "flamelux2/ui_debug.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <memory>
#include <thread>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/types_enums.h"
#include "flamelux2/startup.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/font.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
namespace fsim = flamelux_simulator;
namespace qp = quorvane_profiler;
namespace fs = std::filesystem;
using ui_harness::Harness;

// In drawing order, which is also the order of the flag bytes while no open section adds headers
// of its own: "Project" is byte 2, "Simulation" byte 4, "Filesystem" byte 8.
constexpr std::array<std::string_view, 9> SECTIONS = {"UI",         "Fonts",     "Project", "Scheduler",  "Simulation",
                                                      "Undo/Redo", "Graph",     "Profiler", "Filesystem"};

TEST(Debug_Figures, ArenaUsage) {
  // The percentage is of 10 MiB: 5 MiB gives 50%. KiB are cut, not rounded, so 1023 bytes show as
  // 0 KiB, while their share of 0.0098% still rounds to 0.01%.
  EXPECT_EQ(debug_arena_usage_text(5 * 1048576), "5120 KiB (50.00%)");
  EXPECT_EQ(debug_arena_usage_text(1023), "0 KiB (0.01%)");
  EXPECT_EQ(debug_arena_usage_text(0), "0 KiB (0.00%)");
}

// The two filled atlases are at 50% and 25%, so their mean is 75 / 2 = 37.5, and with the empty
// one 75 / 3 = 25. An empty list must give 0 and not divide by its size.
TEST(Debug_Figures, AtlasUsageIsTheMeanFill) {
  qui_renderer::Font_Line half_line{nullptr, 0, 64, 0};      // everything above row 64 of 128
  qui_renderer::Font_Line quarter_line{nullptr, 64, 0, 64};  // half of the first 64 rows
  qui_renderer::Font_Atlas half, quarter, empty;
  for (auto* a : {&half, &quarter, &empty}) a->bitmap.width = a->bitmap.height = 128;
  half.lines = {&half_line};
  quarter.lines = {&quarter_line};
  std::vector<qui_renderer::Font_Atlas*> two = {&half, &quarter};
  EXPECT_DOUBLE_EQ(debug_atlas_usage_percent(two), 37.5);
  two.push_back(&empty);  // an atlas without lines adds 0 but counts
  EXPECT_DOUBLE_EQ(debug_atlas_usage_percent(two), 25.0);
  EXPECT_DOUBLE_EQ(debug_atlas_usage_percent({}), 0.0);
}

TEST(Debug_Figures, ShapeStackDepths) {
  auto op = [](int32_t type) {
    fsim::Distance_Op o;
    o.type = type;
    return o;
  };
  const std::vector<fsim::Distance_Op> ops = {
      op(fsim::EMIT_TYPE_BOX),          // outside the walked range
      op(fsim::EMIT_TYPE_SPHERE),       op(fsim::EMIT_TYPE_SPHERE),       op(fsim::EMIT_TYPE_BLEND_UNION),
      op(fsim::EMIT_TYPE_MODIFIER_INVERT), op(350),
  };
  // Walks five ops from index 1, so the box at index 0 does not count. The spheres raise the depth
  // to 1 and 2, the union takes two shapes and leaves one, and the inversion and the unknown type
  // 350 keep it at 1. The maximum stays at 2 once reached.
  const auto rows = debug_walk_stack(ops, 1, 5);
  ASSERT_EQ(rows.size(), 5u);
  const int64_t depths[] = {1, 2, 1, 1, 1}, maxima[] = {1, 2, 2, 2, 2};
  for (size_t i = 0; i < rows.size(); i++) {
    EXPECT_EQ(rows[i].depth, depths[i]) << i;
    EXPECT_EQ(rows[i].maximum, maxima[i]) << i;
  }
  EXPECT_EQ(rows[0].value, "EMIT_TYPE_SPHERE");
  EXPECT_EQ(rows[2].value, "EMIT_TYPE_BLEND_UNION");
  EXPECT_EQ(rows[3].value, "EMIT_TYPE_MODIFIER_INVERT");
  EXPECT_EQ(rows[4].value, "350");
  // Six ops with a start of 4 leave indices 4 and 5, hence two rows. A negative start gives no
  // rows at all; it is not moved up to 0.
  EXPECT_EQ(debug_walk_stack(ops, 4, 10).size(), 2u) << "a range past the list stops at its end";
  EXPECT_TRUE(debug_walk_stack(ops, -3, 2).empty());
}

// Sets the process-wide mounts, current project and simulator pointer that the panel reads, and
// puts them back afterwards. `sim` stays null unless a test makes a simulator.
struct Debug_Panel : testing::Test {
  fs::path dir = fs::canonical(test_support::temp_dir());
  Harness h{{.window_size = {1280, 4000}}};
  Project* project = nullptr;
  std::unique_ptr<fsim::Context> sim;

  void SetUp() override {
    qio::Context* ctx = &qio::g_ctx;
    ctx->sys_mount = qio::mount_unlocked(ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ASSERT_NE(ctx->sys_mount, nullptr);
    qio::Mount_Request request{{qio::File_Flag::READ, qio::File_Flag::WRITE}, dir.string()};
    // Maps "exe" to the temporary folder, so the panel's ".debug_ui" is the file that
    // open_sections() writes and file() reads directly on disk.
    ctx->exe_mount = qio::mount_unlocked(ctx, "exe", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE},
                                         &qio::path_kind, request);
    ASSERT_NE(ctx->exe_mount, nullptr);
    h.ctx->qio_ctx = ctx;
    project = new_project_with_graph(graph::new_context(node_registry()));
    current_project = project;
  }
  void TearDown() override {
    // Ending the UI context writes the section flags through "exe", which is why it comes before
    // the unmounting. FreshStartShowsNineClosedSectionsAndSavesTheOpenOne has already ended it
    // once by then, so a second call has to be harmless.
    qui::fini_context(h.ctx);  // before the mount goes
    // The global pointers are cleared before what they point to is destroyed: the project just
    // below, `sim` later with the fixture.
    current_project = nullptr;
    simulator_context = nullptr;
    delete_project(project);
    // Unmounts from the back until the list is empty. The ASSERT leaves TearDown if an unmount
    // fails; without it the loop would try the same mount for ever.
    qio::Context* ctx = &qio::g_ctx;
    while (!ctx->mounts.empty()) ASSERT_TRUE(qio::unmount_unlocked(ctx, qio::mount_handle(ctx->mounts.back())));
    ctx->sys_mount = ctx->exe_mount = nullptr;
    fs::remove_all(dir);
    qts::fini();
    qp::global_state().flags.store(0);
  }

  // Writes a 64-byte flag file with a 1 at each given position, so indices must be below 64. Tests
  // call it before their first panel(). The unnamed stream closes at the end of its statement, so
  // the bytes are on disk by then.
  void open_sections(std::initializer_list<int> indices) {
    std::string bytes(64, '\0');
    for (int i : indices) bytes[size_t(i)] = 1;
    std::ofstream(dir / ".debug_ui", std::ios::binary) << bytes;
  }
  void panel() {
    h.frame([&] {
      qui::push_layout(h.ctx, {0, 0, 600, 4000}, {0, 0});
      ui_debug(h.ctx);
      qui::drop_layout(h.ctx);
    });
  }
  std::string file() {
    std::ifstream in(dir / ".debug_ui", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The value drawn on the row of a label.
  std::string value_of(std::string_view label) const {
    // Looks for a text with exactly the label's pen height, further right, and returns the first
    // such one in drawing order. The bracketed strings make a missing row and a missing value tell
    // apart in a failure.
    const auto* l = h.text(label);
    if (l == nullptr) return "<no row>";
    for (const auto& t : h.texts)
      if (&t != l && t.pen.y == l->pen.y && t.pen.x > l->pen.x) return t.text;
    return "<no value>";
  }
  // The two frames after the move let the widget under the pointer become hovered; the frame after
  // the click is the one that handles it.
  void click_at(qui::Vec2i at) {
    h.move(at);
    panel();
    panel();
    h.click();
    panel();
  }
  // The check box right of a label's 120-unit column.
  static qui::Vec2i checkbox_of(const ui_harness::Text_Record* label) {
    // 130 is 10 units past the 120-unit column: a label at x = 20 gives a click at x = 150. The 4
    // units upward move from the text's pen line into the row.
    return {int32_t(label->pen.x) + 130, int32_t(label->pen.y) - 4};
  }
  graph::Node* add(graph::Type_Id type) {
    graph::Node* n = graph::new_node(project->graph->registry, type);
    // EXPECT and not ASSERT, since a fatal check cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(graph::add_node_without_selecting(project->graph, n));
    return n;
  }
  // Tries the output and input pins pair by pair and links the first pair the registry accepts, so
  // tests need no pin names. False means no pair fits.
  static bool link_any(graph::Node* from, graph::Node* to) {
    for (graph::Output_Pin* out : from->outputs)
      for (graph::Input_Pin* in : to->inputs)
        if (graph::can_link_pins(from->info->registry, out, in, false).ok) {
          graph::link_pin(from->info->registry, out, in);
          return true;
        }
    return false;
  }
};

TEST_F(Debug_Panel, FreshStartShowsNineClosedSectionsAndSavesTheOpenOne) {
  panel();
  for (std::string_view s : SECTIONS) EXPECT_NE(h.text(s), nullptr) << s;
  EXPECT_EQ(h.text("Dirty:"), nullptr);
  EXPECT_EQ(h.text("FPS"), nullptr);
  const auto* title = h.text("Project");
  ASSERT_NE(title, nullptr);
  click_at({300, int32_t(title->pen.y) - 4});
  panel();
  EXPECT_EQ(value_of("Dirty:"), "false");
  EXPECT_EQ(value_of("Filename"), "");
  // Ends the context early to have the flags saved while the test can still read the file. Only
  // "Project" was clicked open, so byte 2 is 1 and the other 63 are 0.
  qui::fini_context(h.ctx);
  const std::string bytes = file();
  ASSERT_EQ(bytes.size(), 64u);
  for (size_t i = 0; i < bytes.size(); i++) EXPECT_EQ(bytes[i], i == 2 ? 1 : 0) << i;
}

TEST_F(Debug_Panel, FiguresOfUndoGraphAndUi) {
  open_sections({0, 5, 6});
  add(graph::type_of<nodes::Node_Simulation>());
  // Drawn twice because the FPS row shows the previous frame's figures; 60 fps is 1000 / 60 = 16.7
  // ms.
  panel();
  panel();
  // With no state recorded the undo figure reads -1, not 0, while the redo and total figures read
  // 0.
  EXPECT_EQ(value_of("Undo States"), "-1");
  EXPECT_EQ(value_of("Redo States"), "0");
  EXPECT_EQ(value_of("Total States"), "0");
  EXPECT_EQ(value_of("Node Count"), "1");
  EXPECT_EQ(value_of("Link Count"), "0");
  EXPECT_EQ(value_of("FPS"), "60.0 fps (16.7 ms)") << "from the previous frame the panel was drawn";
}

// The print switch and the op rows need a single Simulation node; with two of them the open
// section keeps just its time and step rows.
TEST_F(Debug_Panel, TwoSimulationNodesShowOnlyTimeAndSteps) {
  open_sections({4});
  add(graph::type_of<nodes::Node_Simulation>());
  add(graph::type_of<nodes::Node_Simulation>());
  panel();
  EXPECT_EQ(value_of("Time:"), "0 s");
  EXPECT_EQ(value_of("Steps:"), "0");
  EXPECT_EQ(h.text("print"), nullptr);
  EXPECT_EQ(h.text("Op 0"), nullptr);
}

// The flags go by position: with the Simulation section open and two
// emitters, flag 5 belongs to "Emitter 0" instead of the Undo/Redo header.
struct Debug_Panel_Emitters : Debug_Panel {
  void SetUp() override {
    // The base goes first, because add() puts nodes into the project it creates.
    Debug_Panel::SetUp();
    graph::Node* simulation = add(graph::type_of<nodes::Node_Simulation>());
    for (int i = 0; i < 2; i++) ASSERT_TRUE(link_any(add(graph::type_of<nodes::Node_Emitter>()), simulation));
  }
};

TEST_F(Debug_Panel_Emitters, SimulationClosedFlagFiveIsUndoRedo) {
  // A closed Simulation section draws no emitter headers, so they take no flags and byte 5 goes to
  // Undo/Redo.
  open_sections({5});
  panel();
  EXPECT_NE(h.text("Undo States"), nullptr);
  EXPECT_EQ(h.text("Emitter 0"), nullptr);
}

TEST_F(Debug_Panel_Emitters, SimulationOpenFlagFiveIsTheFirstEmitter) {
  open_sections({4, 5});
  panel();
  EXPECT_NE(h.text("Stack Depth Emitter 0"), nullptr);
  EXPECT_NE(h.text("Stack Depth Emitter 1"), nullptr);
  EXPECT_NE(h.text("Emitter 1"), nullptr);
  EXPECT_EQ(value_of("Depth"), "0/0") << "Emitter 0's (empty) stack is open";
  EXPECT_EQ(h.text("Undo States"), nullptr);
  EXPECT_NE(h.text("Undo/Redo"), nullptr);
}

TEST_F(Debug_Panel, PrintWritesTheOpenEmittersStackOnce) {
  sim = std::make_unique<fsim::Context>();
  simulator_context = sim.get();
  auto& ops = sim->sim_ctx.uniforms_distance_ops;
  ops.resize(3);
  ops[0].type = fsim::EMIT_TYPE_SPHERE;
  ops[1].type = fsim::EMIT_TYPE_BOX;
  ops[2].type = fsim::EMIT_TYPE_BLEND_UNION;
  // Emitter 0 covers ops 0 to 2: the sphere gives 1/1, the box 2/2 and the union 1/2, so the
  // "Depth" row ends at 1/2.
  sim->sim_ctx.advection_uniforms.emitter[0].start_shapes = 0;
  sim->sim_ctx.advection_uniforms.emitter[0].num_shapes = 3;
  graph::Node* simulation = add(graph::type_of<nodes::Node_Simulation>());
  ASSERT_TRUE(link_any(add(graph::type_of<nodes::Node_Emitter>()), simulation));
  open_sections({4, 5});
  panel();
  EXPECT_EQ(value_of("Depth"), "1/2");
  EXPECT_EQ(value_of("Op 2 (1/2)"), "EMIT_TYPE_BLEND_UNION");
  const auto* print = h.text("print");
  ASSERT_NE(print, nullptr);
  h.move(checkbox_of(print));
  panel();
  panel();
  // The click is queued before the capture starts and handled in its first frame. The second frame
  // must print nothing more: three lines are expected, not six.
  h.click();
  testing::internal::CaptureStdout();
  panel();
  panel();
  const std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  // Cuts the output at line ends. When the last line has no '\n', find returns npos, substr takes
  // the rest and `at` jumps to the end, which stops the loop.
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << out;
  // rfind with position 0 tries the start of the line alone, so this is a "starts with" check.
  EXPECT_EQ(lines[0].rfind("Op 0 (1/1): [0, 0, 0] [0, 0, 0, 0] 0 [0, 0, 0, 0, 0, 0, 0]", 0), 0u) << lines[0];
  EXPECT_EQ(lines[2].rfind("Op 2 (1/2): ", 0), 0u) << lines[2];
}

TEST_F(Debug_Panel, ProfilerSwitchesChangeOnlyTheirFlags) {
  const uint32_t debug_groups = 1u << uint32_t(qp::Profiler_Flag::OpenGL_Debug_Groups);
  // Another flag is set beforehand to show that the check box flips just its own bit: the first
  // click adds Paused to it, the second leaves it alone again.
  qp::global_state().flags.store(debug_groups);
  open_sections({7});
  panel();
  const auto* paused = h.text("Paused");
  ASSERT_NE(paused, nullptr);
  click_at(checkbox_of(paused));
  EXPECT_EQ(qp::global_state().flags.load(), debug_groups | 1u << uint32_t(qp::Profiler_Flag::Paused));
  click_at(checkbox_of(paused));
  EXPECT_EQ(qp::global_state().flags.load(), debug_groups);
}

// The workers follow the "#threads" value, rounded half away from zero.
TEST_F(Debug_Panel, WorkerCountFollowsTheSlider) {
  // Has to come before the first panel(), which makes the slider's value from the worker count.
  ASSERT_TRUE(qts::resize(2));
  open_sections({3});
  panel();
  // Rebuilds the slider's id the way the panel nests it, "#threads" hashed onto "#debug". If
  // either label changes, the lookup finds nothing.
  const uint64_t id = qui::hash_label(qui::hash_label(qui::ID_SEED, "#debug"), "#threads");
  const auto [threads, found] = qui::get_state_object_by_id<double>(h.ctx, id);
  ASSERT_TRUE(found) << "the slider's value lives under \"#threads\" in the panel";
  EXPECT_EQ(*threads, 2.0) << "made from the worker count";
  auto workers = [] {
    qts::g_ctx.mutex.lock();
    const size_t n = qts::g_ctx.threads.size();
    qts::g_ctx.mutex.unlock();
    return n;
  };
  // Starting from two workers, the pool grows to 4, shrinks to 1 and grows to 2. 3.5 rules out
  // cutting the fraction, 2.49 rules out rounding up.
  const std::pair<double, size_t> cases[] = {{3.5, 4}, {1.0, 1}, {2.49, 2}};
  for (const auto& [value, count] : cases) {
    *threads = value;
    panel();
    // The pool may reach the new size after the frame has ended, so the test waits first; the
    // EXPECT then reports the actual count if it never got there.
    test_support::wait_until([&] { return workers() == count; });
    EXPECT_EQ(workers(), count) << value;
  }
}

TEST_F(Debug_Panel, SchedulerAndFilesystemRows) {
  // Two workers give the rows " 0:" and " 1:", with a leading space in the label, and no third
  // one.
  ASSERT_TRUE(qts::resize(2));
  open_sections({3, 8});
  panel();
  EXPECT_NE(h.text("Tasks"), nullptr);
  EXPECT_NE(h.text(" 0:"), nullptr);
  EXPECT_NE(h.text(" 1:"), nullptr);
  EXPECT_EQ(h.text(" 2:"), nullptr);
  qts::g_ctx.mutex.lock();
  EXPECT_EQ(qts::g_ctx.threads.size(), 2u) << "the slider starts at the worker count";
  qts::g_ctx.mutex.unlock();
  EXPECT_NE(h.text("Dialog Providers"), nullptr);
  EXPECT_NE(h.text("sys"), nullptr);
  EXPECT_NE(h.text("exe"), nullptr);
  EXPECT_NE(h.text("Reads"), nullptr);
}

}  // namespace
