// What each stored project of fixtures/projects reads as, held row by row:
// keys under stored bounds overrides, rates below and above 1 Hz with and
// without looping, and counts typed past their sliders, each sampled the way
// the program uses it after loading. A change that makes any project read
// differently fails here until its row, and the reason beside it, change
// with the code.
//
// How rows and reasons are checked, and how the rows are
// recorded (FLAMELUX_TABLE_PRINT=1): support/reading_table.h. The projects
// are written by make_stored_projects (stored_projects_make.cpp).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "flamelux2/project.h"
#include "graph/automation.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/update.h"
#include "graph/values.h"
#include "project_fixture.h"
#include "stored_projects.h"
#include "support/log_recorder.h"
#include "support/reading_table.h"
#include "support/test_support.h"

namespace {

using namespace flamelux2;

using Row = test_support::Reading_Row;

const Row ROWS[] = {
    {"bounds_0_200_on_fixed.flare",
     "vorticles_damping [0, 200]; at 1 s: 50; at 2 s: 100; at 2.5 s: 100; at 3 s: 100; log: serialization: Force: Vorticles node parameter vorticles_damping: bounds [0, 200] kept; the values they drive stop within [0, 100] (1 of 3 keys stop at a bound)",
     "mended: a key keeps its meaning under its stored range and stops at the fixed bound"},
    {"bounds_0_200_on_free.flare",
     "part_cone_filled [0, 200]; at 1 s: 50; at 2 s: 100; at 2.5 s: 134.375; at 3 s: 150",
     ""},
    {"bounds_m100_100_on_fixed.flare",
     "vorticles_damping [-100, 100]; at 1 s: 0; at 2 s: 0; at 2.5 s: 34.375; at 3 s: 50; log: serialization: Force: Vorticles node parameter vorticles_damping: bounds [-100, 100] kept; the values they drive stop within [0, 100] (1 of 3 keys stop at a bound) | serialization: Force: Vorticles node parameter vorticles_damping: value -50 clamped to 0",
     "mended: a key keeps its meaning under its stored range and stops at the fixed bound"},
    {"counts_past_shader_limits.flare",
     "chromatic_abb_iterations 1000 [3, 1000]; adv_parameters.mopf_octaves 500 [1, 500]",
     ""},
    {"counts_past_sliders.flare",
     "chromatic_abb_iterations 250 [3, 250]; adv_parameters.mopf_octaves 180 [1, 180]; modulations.0.noise_octaves 8 [1, 8]; log: serialization: Volume Processing node parameter modulations.0.noise_octaves: value 12 clamped to 8",
     ""},
    {"modulation_0_200_on_fixed.flare",
     "vorticles_damping [0, 200]; driven: 100; log: serialization: Force: Vorticles node parameter vorticles_damping: bounds [0, 200] kept; the values they drive stop within [0, 100] (0 of 0 keys stop at a bound)",
     "mended: a modulation amount keeps its meaning under its stored range and stops at the fixed bound"},
    {"modulation_0_200_on_free.flare",
     "part_cone_filled [0, 200]; driven: 175",
     ""},
    {"rate_0.5hz.flare",
     "part_cone_filled [0, 100]; step 1: 2 s, 50; step 2: 4 s, 100; step 3: 6 s, 100; step 4: 8 s, 100; step 6: 12 s, 100; step 8: 16 s, 100; step 24: 48 s, 100; step 71: 142 s, 100; step 73: 146 s, 100; step 80: 160 s, 100",
     "mended: below 1 Hz the project's clock steps at its own rate, as the simulation does"},
    {"rate_0.5hz_loop.flare",
     "part_cone_filled [0, 100]; step 1: 2 s, 50; step 2: 1 s, 10.5892543; step 3: 0 s, 0; step 4: 2 s, 50; step 6: 0 s, 0; step 8: 1 s, 10.5892543; step 24: 0 s, 0; step 71: 1 s, 10.5892543; step 73: 2 s, 50; step 80: 1 s, 10.5892543",
     "mended: below 1 Hz the project's clock steps at its own rate, as the simulation does"},
    {"rate_1hz.flare",
     "part_cone_filled [0, 100]; step 1: 1 s, 10.5892543; step 2: 2 s, 50; step 3: 3 s, 89.4107457; step 4: 4 s, 100; step 6: 6 s, 100; step 8: 8 s, 100; step 24: 24 s, 100; step 71: 71 s, 100; step 73: 73 s, 100; step 80: 80 s, 100",
     ""},
    {"rate_1hz_loop.flare",
     "part_cone_filled [0, 100]; step 1: 1 s, 10.5892543; step 2: 2 s, 50; step 3: 0 s, 0; step 4: 1 s, 10.5892543; step 6: 0 s, 0; step 8: 2 s, 50; step 24: 0 s, 0; step 71: 2 s, 50; step 73: 1 s, 10.5892543; step 80: 2 s, 50",
     ""},
    {"rate_24hz.flare",
     "part_cone_filled [0, 100]; step 1: 0.0416666667 s, 0.014602721; step 2: 0.0833333333 s, 0.0589608524; step 3: 0.125 s, 0.133920947; step 4: 0.166666667 s, 0.240358909; step 6: 0.25 s, 0.551322481; step 8: 0.333333333 s, 0.999467138; step 24: 1 s, 10.5892543; step 71: 2.95833333 s, 88.3918408; step 73: 3.04166667 s, 90.3742316; step 80: 3.33333333 s, 95.6665777",
     ""},
    {"rate_24hz_loop.flare",
     "part_cone_filled [0, 100]; step 1: 0.0416666667 s, 0.014602721; step 2: 0.0833333333 s, 0.0589608524; step 3: 0.125 s, 0.133920947; step 4: 0.166666667 s, 0.240358909; step 6: 0.25 s, 0.551322481; step 8: 0.333333333 s, 0.999467138; step 24: 1 s, 10.5892543; step 71: 2.95833333 s, 88.3918408; step 73: 0.0416666667 s, 0.014602721; step 80: 0.333333333 s, 0.999467138",
     ""},
};

std::string folder() { return test_support::source_dir() + "/tests/flamelux2/fixtures/projects"; }

graph::Node* node_of_type(Project* project, const char* type) {
  const graph::Type_Id id = graph::registry_find_type(project->graph->registry, type);
  for (graph::Node* n : project->graph->nodes)
    if (n->info->type == id) return n;
  return nullptr;
}

// The value a real or a count holds.
double value_of(graph::Node* node, int64_t index) {
  const void* p = graph::get_parameter_ptr(node, index);
  if (graph::get_parameter_type(node, index) == graph::type_of<graph::Integer>())
    return static_cast<const graph::Integer*>(p)->value;
  return *static_cast<const double*>(p);
}

// Nine significant digits: what a change of meaning shows, not the last
// bits of a sum of steps.
std::string number(double v) { return fmt::format("{:.9g}", v); }

std::string bounds_of(graph::Node* node, int64_t index) {
  const std::array<double, 2> b = graph::get_parameter_bounds(node, index);
  return fmt::format("[{}, {}]", number(b[0]), number(b[1]));
}

// What the log says while the project loads: its errors and warnings, the
// node ids (which a remade file draws anew) left out.
std::string without_node_ids(std::string text) {
  for (size_t at = text.find(" node "); at != std::string::npos; at = text.find(" node ", at + 1)) {
    size_t end = at + 6;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at + 6 && end < text.size() && text[end] == ' ') text.erase(at + 6, end - at - 5);
  }
  return text;
}

std::string said(const test_support::Log_Recorder& log) {
  std::string out;
  for (const test_support::Log_Recorder::Line& line : log.lines)
    if (line.level == Log_Level::ERROR || line.level == Log_Level::WARNING)
      out += (out.empty() ? "; log: " : " | ") + without_node_ids(line.text);
  return out;
}

// The project as the program has it after loading: a keyed parameter's
// bounds and its value at its keys and between them (or, with a Simulation
// node, the project's clock and the value at steps of playing), a typed
// value's value and bounds, and what the log said.
std::string reads_as(const stored_projects::Project_File& f) {
  test_support::Log_Recorder log;
  const Load_Result loaded = load_project_from_file(folder() + "/" + f.file);
  if (loaded.project == nullptr) return fmt::format("refused ({}){}", int(loaded.error), said(log));
  Project* project = loaded.project;
  std::string out;
  const auto add = [&out](const std::string& s) { out += (out.empty() ? "" : "; ") + s; };
  for (const auto& k : f.keyed) {
    graph::Node* node = node_of_type(project, k.node_type);
    const std::optional<int64_t> index = node ? graph::get_parameter_index(node->info, k.parameter) : std::nullopt;
    if (!index) {
      add(fmt::format("{} has no {}", k.node_type, k.parameter));
      continue;
    }
    add(fmt::format("{} {}", k.parameter, bounds_of(node, *index)));
    if (f.timestep == 0) {
      for (double t : {1.0, 2.0, 2.5, 3.0}) {
        graph::update_graph_at_time(project->graph, t);
        add(fmt::format("at {} s: {}", t, number(value_of(node, *index))));
      }
      continue;
    }
    // Played from the start, one step per simulation step; the steps shown
    // keep off the loop's end at 24 Hz, which a sum of 72 steps of 1/24 s
    // reaches only to its last bits.
    project->playing = true;
    project->time = 0;
    project->last_sim_time = 0;
    const std::set<int> shown = {1, 2, 3, 4, 6, 8, 24, 71, 73, 80};
    for (int step = 1; step <= 80; ++step) {
      step_project(project, false, double(step));
      if (shown.count(step)) add(fmt::format("step {}: {} s, {}", step, number(project->time), number(value_of(node, *index))));
    }
  }
  for (const auto& m : f.modulated) {
    graph::Node* node = node_of_type(project, m.node_type);
    const std::optional<int64_t> index = node ? graph::get_parameter_index(node->info, m.parameter) : std::nullopt;
    if (!index) {
      add(fmt::format("{} has no {}", m.node_type, m.parameter));
      continue;
    }
    graph::update_graph_at_time(project->graph, 1.0);
    add(fmt::format("{} {}; driven: {}", m.parameter, bounds_of(node, *index), number(value_of(node, *index))));
  }
  for (const auto& v : f.typed) {
    graph::Node* node = node_of_type(project, v.node_type);
    const std::optional<int64_t> index = node ? graph::get_parameter_index(node->info, v.parameter) : std::nullopt;
    if (!index) {
      add(fmt::format("{} has no {}", v.node_type, v.parameter));
      continue;
    }
    add(fmt::format("{} {} {}", v.parameter, number(value_of(node, *index)), bounds_of(node, *index)));
  }
  delete_project(project);
  return out + said(log);
}

TEST_F(Project_Test, StoredProjectsReadAsTheirRows) {
  const std::vector<stored_projects::Project_File> files = stored_projects::project_files();
  std::set<std::string> described;
  for (const auto& f : files) described.insert(f.file);
  for (const Row& row : ROWS) {
    const auto f = std::find_if(files.begin(), files.end(), [&](const auto& p) { return row.file == std::string(p.file); });
    ASSERT_NE(f, files.end()) << "row " << row.file << " is no stored project";
    described.erase(row.file);
    test_support::check_reading(row, reads_as(*f));
  }
  for (const std::string& f : described) ADD_FAILURE() << f << " has no row";
  // Every stored project is in the folder, and the folder holds no other.
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::directory_iterator(folder()))
    if (entry.path().extension() == ".flare") on_disk.insert(entry.path().filename().string());
  for (const auto& f : files) EXPECT_TRUE(on_disk.erase(f.file)) << f.file << " is not in " << folder();
  for (const std::string& f : on_disk) ADD_FAILURE() << f << " is in the folder but no stored project";
}

}  // namespace
