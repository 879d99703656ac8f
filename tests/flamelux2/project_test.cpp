/*
 * Checks the project outside rendering: its defaults, its short name and tags, how stepping turns
 * simulation time into project time, and which Render and Camera nodes count as current. The name,
 * tag and label tests work on plain values. The others use the fixture's project, whose clock
 * fields and node flags they set by hand before each call, since a step depends on the state the
 * previous one left.
 */
#include <cmath>
#include <limits>

#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/registry.h"
#include "project_fixture.h"
#include "qui/thumbnail/thumbnail.h"

using namespace flamelux2;

TEST_F(Project_Test, NewProjectStartsFromTheDefaults) {
  EXPECT_DOUBLE_EQ(project->settings.loop_region[1], 2.1333333333333333);
  EXPECT_FALSE(project->settings.loop);
  EXPECT_EQ(project->playing, config::preferences.play_on_load);
  EXPECT_EQ(project->undo.current, -1);
  EXPECT_TRUE(project->undo.entries.empty());
  // The capacity is reserved up front, so the history can fill to its limit without moving its
  // entries.
  EXPECT_GE(int64_t(project->undo.entries.capacity()), config::preferences.max_undo_history);
  ASSERT_NE(project->default_camera, nullptr);
  EXPECT_TRUE(project->graph->nodes.empty());  // the default camera is not in the graph
  EXPECT_FALSE(project_has_unsaved_changes(project));

  const Render_Quality_Settings& q = project->settings.export_quality;
  EXPECT_EQ(q.lighting_quality, 2);
  EXPECT_EQ(q.SDF_aa, SDF_Aa_Mode::FXAA);
  EXPECT_EQ(q.SOIT_quality, SOIT_Quality::High);
  EXPECT_DOUBLE_EQ(q.raymarch_step_len, 0.25);
  const graph::Type_Info* t = graph::type_of<Project_Settings>();
  ASSERT_EQ(t->fields.size(), 20u);
  EXPECT_EQ(t->fields[6].name, "export_quality");
  EXPECT_EQ(graph::type_of<Render_Quality_Settings>()->fields.size(), 14u);
}

TEST(Project_Names, ShortNameFromThePath) {
  struct Row {
    const char* path;
    // The name is the last path component up to its first dot, so "fire.final.flare" gives "fire".
    // A trailing slash is skipped, a path of slashes gives "/", and an empty one "Untitled".
    const char* name;
  } rows[] = {{"/p/a.b.flare", "a"}, {"", "Untitled"}, {"x/dir/", "dir"}, {"fire.final.flare", "fire"}, {"///", "/"}};
  for (const Row& r : rows) {
    Project p;
    p.file_path = r.path;
    EXPECT_EQ(get_project_short_name(&p), r.name) << r.path;
  }
}

TEST(Project_Tags, NormalisedAddedMovedAndRemoved) {
  EXPECT_EQ(normalize_tag("  my fire #2 "), "my-fire-2");
  Project p;
  project_add_tag(&p, "#Fire Ball");
  project_add_tag(&p, "smoke");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"Fire-Ball", "smoke"}));
  // Once normalised this equals a tag already held, so the list gets no duplicate: the old entry
  // moves to the end.
  project_add_tag(&p, "  Fire-Ball ");
  EXPECT_EQ(p.tags, (std::vector<std::string>{"smoke", "Fire-Ball"}));
  // Removal normalises its argument too, so "Fire Ball" finds "Fire-Ball"; the second call finds
  // nothing and returns false.
  EXPECT_TRUE(project_remove_tag(&p, "Fire Ball"));
  EXPECT_FALSE(project_remove_tag(&p, "Fire Ball"));
  EXPECT_EQ(p.tags, (std::vector<std::string>{"smoke"}));
}

// A step lasts what the simulation's step lasts: below 1 Hz too, and a rate
// that cannot be simulated (0, negative, not a number, infinite) at the
// 1 Hz the simulation then steps at.
TEST_F(Project_Test, UnsynchronisedStepFollowsTheSimulationRate) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Row {
    std::vector<double> timesteps;  // one enabled Simulation node each
    // One enabled Simulation node sets the step to 1 / rate, so 0.25 Hz lasts 4 s. With none, or
    // with two, the step is 1/60 s.
    double expected;
  } rows[] = {{{}, 1.0 / 60}, {{30, 30}, 1.0 / 60}, {{30}, 1.0 / 30}, {{24}, 1.0 / 24},      {{0.5}, 2.0},
              {{0.25}, 4.0},  {{0}, 1.0},           {{-2}, 1.0},      {{std::nan("")}, 1.0}, {{inf}, 1.0}};
  for (const Row& r : rows) {
    // The loop walks a copy of the node list, because remove_node changes the graph's own list and
    // would invalidate its iterators.
    for (graph::Node* n : std::vector<graph::Node*>(project->graph->nodes.begin(), project->graph->nodes.end())) graph::remove_node(project->graph, n);
    for (double ts : r.timesteps) {
      auto* s = add<nodes::Node_Simulation>();
      s->on = true;
      s->timestep = ts;
    }
    project->playing = true;
    project->time = 0;
    // With the last simulation time back at 0, the 1.0 passed below counts as new and the clock
    // advances by one step.
    project->last_sim_time = 0;
    step_project(project, false, 1.0);
    EXPECT_DOUBLE_EQ(project->time, r.expected) << r.timesteps.size();
    step_project(project, false, 1.0);  // the same simulation time: no advance
    EXPECT_DOUBLE_EQ(project->time, r.expected);
  }
}

TEST_F(Project_Test, StepWrapsIntoTheLoop) {
  struct Row {
    bool loop;
    std::array<double, 2> region;
    double sim_time;
    double expected;
  } rows[] = {
      {true, {0, 1}, 1.25, 0.25},
      {true, {2, 2}, 3.5, 2.5},  // end = start: a length of one second
      {false, {0, 1}, 1.25, 1.25},
  };
  project->playing = true;
  for (const Row& r : rows) {
    project->settings.loop = r.loop;
    project->settings.loop_region = r.region;
    step_project(project, true, r.sim_time);
    EXPECT_DOUBLE_EQ(project->time, r.expected) << r.sim_time;
  }
}

// A paused clock stands still whatever simulation time comes in, while the
// graph is still evaluated every frame, at the project's time.
TEST_F(Project_Test, PausedProjectStillEvaluatesTheGraph) {
  auto* sim = add<nodes::Node_Simulation>();
  const std::optional<int64_t> timestep = graph::get_parameter_index(sim->info, "timestep");
  ASSERT_TRUE(timestep);
  auto* modulator = add<graph::Node_Constant>();
  modulator->on = true;
  graph::link_pin(project->graph->registry, modulator->outputs[0], graph::add_parameter_pin(sim, *timestep));
  // The lambda below can use statics without capturing them, and a lambda without captures
  // converts to a plain function pointer. They outlive the test, hence the reset.
  static int evaluations;
  static double evaluated_at;
  evaluations = 0;
  const graph::Node_Vtable* own = modulator->vtable;
  graph::Node_Vtable counting = *own;
  counting.modulator_output = [](graph::Node*, double t) -> std::array<double, 3> {
    ++evaluations;
    evaluated_at = t;
    return {0, 0, 0};
  };
  modulator->vtable = &counting;

  project->playing = false;
  project->time = 0.5;
  const struct {
    bool sync;
    double sim_time;
  } frames[] = {{true, 9}, {false, 10}, {false, 11}};
  for (const auto& f : frames) step_project(project, f.sync, f.sim_time);
  // The counting table is a local object, so the node gets its own back before the function
  // returns; TearDown deletes the project after that.
  modulator->vtable = own;
  EXPECT_DOUBLE_EQ(project->time, 0.5);
  EXPECT_EQ(evaluations, 3);
  EXPECT_DOUBLE_EQ(evaluated_at, 0.5);
}

TEST(Project_Seed, WholeWordMatch) {
  struct Row {
    const char* label;
    bool seed;
  } rows[] = {{"Seed", true},   {"Noise Seed", true}, {"Seed 2", true},  {"noise_seed", true},
              {"Seeds", false}, {"Reseed", false},    {"seeded", false}, {"", false}};
  for (const Row& r : rows) EXPECT_EQ(label_has_seed_word(r.label), r.seed) << r.label;
}

TEST_F(Project_Test, CurrentRenderNodeAndCamera) {
  auto* r1 = add<nodes::Node_Render>();
  auto* r2 = add<nodes::Node_Render>();
  auto* r3 = add<nodes::Node_Render>();
  for (graph::Node* n : {static_cast<graph::Node*>(r1), static_cast<graph::Node*>(r2), static_cast<graph::Node*>(r3)})
    n->on = true;
  EXPECT_EQ(get_current_render_node(*project), r3) << "the last enabled one";
  r3->disabled = true;
  EXPECT_EQ(get_current_render_node(*project), r2) << "a disabled node is never the fallback";
  // An explicit id wins over the search for the last enabled node, so the disabled state of r3 no
  // longer matters.
  project->current_render_node_id = r3->id;
  EXPECT_EQ(get_current_render_node(*project), r3) << "the current one, even disabled";

  project->current_render_node_id = r1->id;
  auto* cam = add<nodes::Node_Camera>();
  cam->on = true;
  ASSERT_TRUE(link_any(cam, r1));
  EXPECT_EQ(get_current_camera_node(*project), cam) << "upstream of the current Render node";
  cam->disabled = true;
  EXPECT_EQ(get_current_camera_node(*project), nullptr);
  project->graph->active_node_id = cam->id;
  EXPECT_EQ(get_current_camera_node(*project), cam) << "the selected camera, even disabled";
  // With a Render node selected, the search goes back to the cameras upstream of the current
  // Render node r1, where the one camera is disabled.
  project->graph->active_node_id = r2->id;
  EXPECT_EQ(get_current_camera_node(*project), nullptr);
}
