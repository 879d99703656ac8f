// The embedded GLSL set and the preprocessor, on sources added for the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <sstream>
#include <set>

#include "flamelux2/simulator/dispatch_pieces.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/simulator/types_enums.h"
#include "sim_test_support.h"
#include "support/test_support.h"

namespace fs = flamelux_simulator;

namespace {

// What one run of the preprocessor gave: `text` has no value when it failed, and `errors` holds
// the messages logged meanwhile, in order.
struct Preprocessed {
  std::optional<std::string> text;
  std::array<uint32_t, 3> local_size{1, 1, 1};
  std::vector<std::string> errors;
};

// Runs the preprocessor on one path with an empty include set, so no case sees the includes of
// another. The log is captured from before the call, since failures are told through it and not
// through the return value.
Preprocessed preprocess(std::string_view path, std::vector<int64_t> consts = {}) {
  sim_test::Log_Capture log;
  Preprocessed out;
  fs::Included_Set included;
  out.text = fs::shader_preprocess(path, consts, included, out.local_size);
  // Lines of other levels are dropped, so a warning or an info line does not disturb the exact
  // comparison of messages.
  for (const sim_test::Log_Line& l : log.lines)
    if (l.level == Log_Level::ERROR) out.errors.push_back(l.text);
  return out;
}

// Sources of the cases below, next to the embedded ones.
const fs::Shader_Source TEST_SOURCES[] = {
    {"t/inc_a.glinc", "A\n"},
    {"t/inc_b.glinc", "#include \"t/inc_a.glinc\"\nB\n"},
    {"t/twice.glsl", "#include \"t/inc_a.glinc\"\n  #include \"t/inc_b.glinc\"\nend"},
    {"t/cycle.glsl", "top\n#include \"t/cycle_inc.glinc\"\n"},
    {"t/cycle_inc.glinc", "inc\n#include \"t/cycle.glsl\""},
    {"t/spaced.glsl", "#include \" t/inc_a.glinc \""},
    {"t/one_quote.glsl", "#include \"t/inc_a.glinc"},
    {"t/no_quote.glsl", "#include <t/inc_a.glinc>"},
    {"t/layout.glsl", "layout(local_size_x = 8, local_size_y = +4, local_size_z = 2) in;"},
    {"t/layout_zero.glsl", "layout(local_size_x = 0) in;"},
    {"t/layout_commented.glsl", "// layout(local_size_x = 64) in;"},
    {"t/layout_macro.glsl", "layout(local_size_x = GROUP) in;"},
    {"t/layout_unclosed.glsl", "layout(local_size_x = 8 in;"},
    {"t/layout_unknown_key.glsl", "layout(local_size_w = 8) in;"},
    {"t/layout_no_equals.glsl", "layout(local_size_x) in;"},
    {"t/layout_buffer.glsl", "layout(std430, binding = 3) buffer B { float x[]; };"},
    {"t/no_layout.glsl", "void main() {}"},
    {"t/consts.glsl", "a COOL_COMPILE_TIME_CONSTANT0 b COOL_COMPILE_TIME_CONSTANT1\n#include \"t/consts_inc.glinc\""},
    {"t/consts_inc.glinc", "c COOL_COMPILE_TIME_CONSTANT1 COOL_COMPILE_TIME_CONSTANT0"},
    {"t/fallback.glsl", "#define COOL_COMPILE_TIME_CONSTANT0 16\nx COOL_COMPILE_TIME_CONSTANT0"},
    {"t/missing_inc.glsl", "#include \"t/nowhere.glinc\"\nafter"},
    {"t/ideographic.glsl", "\xE3\x80\x80#include \"t/inc_a.glinc\"\n\xE3\x80\x80layout(local_size_x = 5) in;"},
    {"t/trailing.glsl", "x\n"},
};

// Registers the sources above for as long as the fixture lives, so that their "t/" paths resolve
// like embedded ones in each test.
class Preprocessor : public ::testing::Test {
 protected:
  fs::Extra_Shader_Sources extra{TEST_SOURCES};
};

}  // namespace

// Compares the whole output text, newlines included, because the blank lines left by includes are
// part of what the preprocessor promises.
TEST_F(Preprocessor, TextsAndLocalSizes) {
  struct Case {
    std::string_view path;
    // Values for the numbered constants, by position. With an empty list the names stay in the
    // text, which lets a #define in the shader supply a fallback.
    std::vector<int64_t> consts;
    std::string text;
    // An axis the layout line does not name stays at 1.
    std::array<uint32_t, 3> local_size;
  };
  // Each source line is written with a newline, and an include line adds its own after the pasted
  // text. In t/twice.glsl the first include gives "A\n\n" plus "\n"; the second gives "\n" for the
  // known inc_a, "B\n", "\n" for its trailing empty line, plus "\n"; then comes "end\n".
  const Case cases[] = {
      // A repeated include, direct or nested, becomes an empty line.
      {"t/twice.glsl", {}, "A\n\n\n\nB\n\n\nend\n", {1, 1, 1}},
      // A cycle pastes the stage once more; inside it the include is known.
      {"t/cycle.glsl", {}, "top\ninc\ntop\n\n\n\n\n\n", {1, 1, 1}},
      {"t/layout.glsl", {}, "layout(local_size_x = 8, local_size_y = +4, local_size_z = 2) in;\n", {8, 4, 2}},
      {"t/layout_zero.glsl", {}, "layout(local_size_x = 0) in;\n", {1, 1, 1}},
      {"t/layout_commented.glsl", {}, "// layout(local_size_x = 64) in;\n", {1, 1, 1}},
      {"t/layout_buffer.glsl", {}, "layout(std430, binding = 3) buffer B { float x[]; };\n", {1, 1, 1}},
      {"t/no_layout.glsl", {}, "void main() {}\n", {1, 1, 1}},
      {"t/consts.glsl", {2, 21}, "a 2 b 21\nc 21 2\n\n", {1, 1, 1}},
      {"t/consts.glsl", {}, "a COOL_COMPILE_TIME_CONSTANT0 b COOL_COMPILE_TIME_CONSTANT1\n"
                            "c COOL_COMPILE_TIME_CONSTANT1 COOL_COMPILE_TIME_CONSTANT0\n\n", {1, 1, 1}},
      {"t/fallback.glsl", {}, "#define COOL_COMPILE_TIME_CONSTANT0 16\nx COOL_COMPILE_TIME_CONSTANT0\n", {1, 1, 1}},
      // A line led by U+3000 is still an include or a layout line.
      {"t/ideographic.glsl", {}, "A\n\n\n\xE3\x80\x80layout(local_size_x = 5) in;\n", {5, 1, 1}},
      // A trailing newline gives one empty line.
      {"t/trailing.glsl", {}, "x\n\n", {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Preprocessed p = preprocess(c.path, c.consts);
    ASSERT_TRUE(p.text.has_value());
    EXPECT_EQ(*p.text, c.text);
    EXPECT_EQ(p.local_size, c.local_size);
    // Success must also be silent: a text returned along with a logged error fails the case.
    EXPECT_TRUE(p.errors.empty());
  }
}

// A failure anywhere, in the stage itself or in something it includes, leaves the result without
// text. The message names the path that was not found, not the file that asked for it.
TEST_F(Preprocessor, FailuresAndTheirMessages) {
  struct Case {
    std::string_view path;
    std::vector<std::string> errors;
  };
  // The path between the quotes is taken as written, so the spaces in t/spaced.glsl show up in its
  // message as two double spaces.
  const Case cases[] = {
      {"t/nowhere.glsl", {"Source t/nowhere.glsl not found"}},
      {"t/spaced.glsl", {"Source  t/inc_a.glinc  not found"}},
      {"t/missing_inc.glsl", {"Source t/nowhere.glinc not found"}},
      {"t/one_quote.glsl", {"Malformed include"}},
      {"t/no_quote.glsl", {"Malformed include"}},
      {"t/layout_unclosed.glsl", {"Malformed local_size"}},
      {"t/layout_unknown_key.glsl", {"Malformed local_size"}},
      {"t/layout_no_equals.glsl", {"Malformed local_size"}},
      {"t/layout_macro.glsl", {}},  // not a number: fails without a message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Preprocessed p = preprocess(c.path);
    EXPECT_FALSE(p.text.has_value());
    // The full list is compared, so a failure reported twice, once per nesting level for instance,
    // fails too.
    EXPECT_EQ(p.errors, c.errors);
  }
}

// Checks the embedded set from both sides. Starting from the stage files of the programs, it
// follows their includes through the preprocessor and requires the files reached to equal the
// files embedded.
TEST(Shader_Sources, EveryTablePathIsEmbeddedAndOnlyUsedFilesAre) {
  std::set<std::string> stage_paths;
  for (const fs::Program& p : fs::program_table()) {
    // A table entry can also be empty; it then matches neither kind and adds no path.
    if (const auto* c = std::get_if<fs::Program_Compute>(&p)) stage_paths.insert(c->filename_compute);
    if (const auto* r = std::get_if<fs::Program_Raster>(&p)) {
      stage_paths.insert(r->filename_vertex);
      stage_paths.insert(r->filename_fragment);
    }
  }
  // Counts distinct files, so a stage shared by several programs counts once. Adding a new stage
  // file to the table, or dropping the last use of one, changes this number.
  EXPECT_EQ(stage_paths.size(), 146u);
  for (const std::string& path : stage_paths) {
    EXPECT_NE(fs::find_shader_source(path), nullptr) << path;
  }
  // The overlay renderer's programs and the viewport's display program are
  // built from the same set.
  for (const fs::Shader_Source& s : fs::shader_sources())
    if (s.path.starts_with("shaders/overlay_") && s.path.ends_with(".glsl")) stage_paths.insert(std::string(s.path));
  // The overlay prefix above does not match these two, so they are added by name.
  stage_paths.insert("shaders/placeholder_vs.glsl");
  stage_paths.insert("shaders/placeholder_fs.glsl");

  // Every embedded file is a stage of the table or included by one.
  std::set<std::string> reached;
  for (const std::string& path : stage_paths) {
    // A new set for each stage: a path already in the set is replaced by an empty line, and a
    // shared set would leave later stages without includes that earlier ones had pulled in.
    fs::Included_Set included;
    std::array<uint32_t, 3> local{1, 1, 1};
    // Replaces the compile-time constants 0 to 3, in this order.
    const std::vector<int64_t> consts = {2, 0, 0, 0};
    ASSERT_TRUE(fs::shader_preprocess(path, consts, included, local).has_value()) << path;
    reached.insert(path);
    // The same set is passed down through nested includes, so it lists indirect ones as well as
    // those the stage names itself.
    for (const auto& [inc, _] : included) reached.insert(inc);
  }
  std::set<std::string> embedded;
  for (const fs::Shader_Source& s : fs::shader_sources()) {
    embedded.insert(std::string(s.path));
    EXPECT_TRUE(s.path.starts_with("shaders/")) << s.path;
  }
  // set_difference needs sorted ranges, which std::set gives. It runs in both directions: one
  // finds dead files in the embedded set, the other finds files used from elsewhere.
  std::vector<std::string> unreached, missing;
  std::set_difference(embedded.begin(), embedded.end(), reached.begin(), reached.end(), std::back_inserter(unreached));
  std::set_difference(reached.begin(), reached.end(), embedded.begin(), embedded.end(), std::back_inserter(missing));
  EXPECT_TRUE(unreached.empty()) << "embedded but used by no program: " << ::testing::PrintToString(unreached);
  EXPECT_TRUE(missing.empty()) << "used but not embedded: " << ::testing::PrintToString(missing);
}

// Stage files need the version line, while .glinc files are pasted into a stage and are left out
// of that check. The list of placeholders goes to the output folder for reading; the test itself
// checks just that a few named files are not on it.
TEST(Shader_Sources, EveryStageDeclaresItsVersionAndPlaceholdersAreListed) {
  std::string list;
  for (const fs::Shader_Source& s : fs::shader_sources()) {
    if (s.source.starts_with("// placeholder")) list += std::string(s.path) + "\n";
    if (s.path.ends_with(".glsl")) {
      // Searched for anywhere in the text and not just at the start, since a stage may open with
      // comment lines.
      EXPECT_NE(s.source.find("#version 440 core\n"), std::string_view::npos) << s.path;
    }
  }
  const std::filesystem::path out = test_support::output_dir() / "placeholder_shaders.txt";
  // The temporary stream closes at the end of this statement, so the file is complete when the
  // test goes on.
  std::ofstream(out) << list;
  // The programs built for real are not placeholders.
  for (std::string_view real : {"shaders/Utils/cs_init.glsl", "shaders/Utils/cs_swap.glsl",
                                "shaders/Rendering/cs_render_backplate.glsl", "shaders/Common/library_SDF.glinc",
                                "shaders/Utils/cs_histograms.glsl", "shaders/Utils/cs_histogram_draw.glsl"})
    EXPECT_EQ(list.find(real), std::string::npos) << real;
}

// The shaders and the host each write these numbers down for themselves, so a change on one side
// must be made on the other. The GLSL side is read from the text of the enums file, without a GL
// compiler.
TEST(Shader_Sources, SharedNumbersMatchTheHostValues) {
  const fs::Shader_Source* enums = fs::find_shader_source("shaders/Common/enums.glinc");
  ASSERT_NE(enums, nullptr);
  std::map<std::string, int64_t> glsl;
  std::istringstream lines{std::string(enums->source)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string directive, name, value;
    // A define with no value, such as an include guard, fails the third read and is skipped. stoll
    // reads decimal digits and ignores what follows, so "21u" gives 21, but a value that does not
    // start with a number throws.
    if (words >> directive >> name >> value && directive == "#define") glsl[name] = std::stoll(value);
  }
  const std::pair<const char*, int64_t> host[] = {
      {"BUFFER_BINDING_EMITTER_DISTANCE_DATA", fs::BUFFER_BINDING_EMITTER_DISTANCE_DATA},
      {"BUFFER_BINDING_PARTICLE_DATA", fs::BUFFER_BINDING_PARTICLE_DATA},
      {"BUFFER_BINDING_GPU_PARTICLES_DATA", fs::BUFFER_BINDING_GPU_PARTICLES_DATA},
      {"BUFFER_BINDING_VORTICLES", fs::BUFFER_BINDING_VORTICLES},
      {"BUFFER_BINDING_PARTICLE_FEEDBACK_DATA", fs::BUFFER_BINDING_PARTICLE_FEEDBACK_DATA},
      {"BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION", fs::BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION},
      {"BUFFER_BINDING_PARTICLES_COUNTER_DATA", fs::BUFFER_BINDING_PARTICLES_COUNTER_DATA},
      {"EMIT_TYPE_SPHERE", fs::EMIT_TYPE_SPHERE},
      {"EMIT_TYPE_PARTICLES_IMPACT", fs::EMIT_TYPE_PARTICLES_IMPACT},
      {"EMIT_TYPE_BURST_SPIKE", fs::EMIT_TYPE_BURST_SPIKE},
      {"EMIT_TYPE_LAST", fs::EMIT_TYPE_LAST},
      {"EMIT_TYPE_MODIFIER_BURST_COMBINER_SPIKE", fs::EMIT_TYPE_MODIFIER_BURST_COMBINER_SPIKE},
      {"EMIT_TYPE_BLEND_MORPH", fs::EMIT_TYPE_BLEND_MORPH},
      {"EMIT_TYPE_BLEND_LAST", fs::EMIT_TYPE_BLEND_LAST},
      {"EMIT_TYPE_ADD_FROM_STACK_NOW", fs::EMIT_TYPE_ADD_FROM_STACK_NOW},
      {"EMIT_TYPE_STACK_STORE", fs::EMIT_TYPE_STACK_STORE},
      {"EMIT_TYPE_STACK_LOAD", fs::EMIT_TYPE_STACK_LOAD},
      {"SIMULATION_FLAG_ADVECT_BFECC_VELOCITY_DEPRECATED", fs::SIMULATION_FLAG_ADVECT_BFECC_VELOCITY_DEPRECATED},
      {"SIMULATION_FLAG_SMOKE_DIFFUSION_BY_TEMP", fs::SIMULATION_FLAG_SMOKE_DIFFUSION_BY_TEMP},
      {"SIMULATION_FLAG_DISABLE_STICKY_COLLIDERS", fs::SIMULATION_FLAG_DISABLE_STICKY_COLLIDERS},
      {"FORCE_MASKS_KEPT", fs::FORCE_MASKS_KEPT},
  };
  for (const auto& [name, value] : host) EXPECT_EQ(glsl[name], value) << name;
  // The binding points are exactly 0 to 21.
  std::set<int64_t> bindings;
  // A set, so that two names sharing one binding point would lower the count below.
  for (const auto& [name, value] : glsl)
    if (name.starts_with("BUFFER_BINDING_")) bindings.insert(value);
  // With no negative binding, 22 different values whose greatest is 21 can only be 0 to 21,
  // without gaps or repeats.
  EXPECT_EQ(bindings.size(), 22u);
  EXPECT_EQ(*bindings.rbegin(), 21);
}

// Tests of reading shader text from a folder in place of the embedded text. The override folder is
// shared state that outlives a test, so it is reset after each one, even when an assertion ended
// the test early.
class Shader_Override : public ::testing::Test {
 protected:
  void TearDown() override { fs::set_shader_override_directory(""); }
  // Writes the test's override folder (the same one each call).
  std::filesystem::path plant(std::string_view text) {
    // Made on first use and kept, so a second plant() rewrites the file in the folder that is
    // already set as the override.
    if (root.empty()) root = test_support::temp_dir();
    const std::filesystem::path dir = root / "override";
    std::filesystem::create_directories(dir / "shaders/Utils");
    // The stream is a temporary and closes here, so a read right after plant() sees the whole
    // text.
    std::ofstream(dir / "shaders/Utils/cs_init.glsl") << text;
    return dir;
  }
  std::filesystem::path root;
};

// Reading must not depend on where the process was started: a matching file below the working
// directory has no effect, and a relative override folder is refused.
TEST_F(Shader_Override, OffByDefaultAndOnlyForAbsoluteDirectories) {
  const std::string embedded(fs::find_shader_source("shaders/Utils/cs_init.glsl")->source);
  // A "shaders" folder in the working directory is ignored.
  const std::filesystem::path dir = plant("// foreign\n");
  const std::filesystem::path saved = std::filesystem::current_path();
  // The working directory belongs to the whole process. The check that follows is an EXPECT, which
  // does not leave the test on failure, so the restore is still reached.
  std::filesystem::current_path(dir);
  EXPECT_EQ(fs::read_entire_file("shaders/Utils/cs_init.glsl"), embedded);
  std::filesystem::current_path(saved);
  // Refusal is reported by the return value, and the folder in use stays unset.
  EXPECT_FALSE(fs::set_shader_override_directory("relative/dir"));
  EXPECT_EQ(fs::shader_override_directory(), "");
}

// Goes through both outcomes with one override folder: first a file that differs from the embedded
// source, then the same file rewritten to equal it.
TEST_F(Shader_Override, DifferentTextReplacesTheSourceWithAWarningEqualTextKeepsIt) {
  const std::string embedded(fs::find_shader_source("shaders/Utils/cs_init.glsl")->source);
  const std::filesystem::path dir = plant("// edited\n");
  ASSERT_TRUE(fs::set_shader_override_directory(dir.string()));
  {
    // The block ends this capture before the next one starts, so the warning for the edited file
    // is not counted against the unchanged one.
    sim_test::Log_Capture log;
    EXPECT_EQ(fs::read_entire_file("shaders/Utils/cs_init.glsl"), "// edited\n");
    const std::vector<std::string> warnings = log.find(Log_Level::WARNING, "Shader source shaders/Utils/cs_init.glsl");
    // Must stop here on a wrong count, because the next line reads the first element.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find((dir / "shaders/Utils/cs_init.glsl").string()), std::string::npos);
  }
  // The folder is still set, so this also shows that the file is read again on each call: the text
  // returned before is not kept.
  plant(embedded);
  sim_test::Log_Capture log;
  EXPECT_EQ(fs::read_entire_file("shaders/Utils/cs_init.glsl"), embedded);
  // A file equal to the embedded source replaces nothing and is not worth a warning.
  EXPECT_TRUE(log.find(Log_Level::WARNING, "").empty());
  // Other sources are not touched.
  EXPECT_EQ(fs::read_entire_file("shaders/Utils/cs_copy.glsl"),
            std::string(fs::find_shader_source("shaders/Utils/cs_copy.glsl")->source));
}
