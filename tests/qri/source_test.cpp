// Source assembly: modules in dependency order with their line ranges.
#include <gtest/gtest.h>

#include "qri/source.h"
#include "qri_test_support.h"

namespace {

using namespace qri;

// A module of `lines` lines that imports the given names.
std::unique_ptr<Module> module(const std::string& name, int lines, std::initializer_list<std::string> imports) {
  std::string text = "#pragma QVX name " + name + "\n";
  for (const std::string& i : imports) text += "#pragma QVX import " + i + "\n";
  auto p = qri_test::module_from(text, name + ".glsl");
  EXPECT_TRUE(p.record);
  std::string source;
  for (int i = 0; i < lines; ++i) source += name + "_" + std::to_string(i) + "\n";
  // Replaces the text left by parsing, so the module is exactly `lines` lines long and the
  // expected ranges can be worked out by hand.
  source_fragment_init(p.record->source, source);
  // The move is needed: a member of a local variable is not moved implicitly, and a unique_ptr
  // cannot be copied.
  return std::move(p.record);
}

// Holds the inputs of resolve_source. The table stores plain pointers, so `owned` keeps the
// modules alive for as long as the table is used.
struct Fixture : ::testing::Test {
  std::vector<std::unique_ptr<Module>> owned;
  Module_Table modules;
  // The 7 is the line where the shader starts in t.glsl; the "derived from" ranges below begin
  // with it.
  Technique_Shader_Definition shader = technique_shader_definition_init(Shader_Kind::VERTEX, 7, "t.glsl");
  // Names that predicates may use. One that is in neither state, such as UNDECLARED, is left out
  // on purpose.
  Active_Set names{{"ON", true}, {"OFF", false}};

  void add(const std::string& name, int lines, std::initializer_list<std::string> imports) {
    owned.push_back(module(name, lines, imports));
    // Stays valid when `owned` grows, because the vector moves the unique_ptrs and not the modules
    // they point to.
    modules[name] = owned.back().get();
  }
  void import(const std::string& name, const std::string& predicate = "") {
    technique_shader_definition_add_dependency(shader, technique_shader_dependency_init(name, predicate));
  }
  void own_source(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += "main_" + std::to_string(i) + "\n";
    source_fragment_init(shader.source, s);
  }
  // Collects the section comments in order of appearance. Text after the last newline is ignored.
  std::vector<std::string> sections(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
      const size_t nl = text.find('\n', at);
      if (nl == std::string::npos) break;
      const std::string line = text.substr(at, nl - at);
      if (line.starts_with("// SECTION")) out.push_back(line);
      at = nl + 1;
    }
    return out;
  }
};

TEST_F(Fixture, ModulesComeBeforeTheirImportersWithLineRanges) {
  add("B", 10, {});
  add("A", 5, {"B"});
  import("A");
  own_source(20);
  test_support::Log_Recorder log;
  auto text = resolve_source(shader, names, modules, 3);
  ASSERT_TRUE(text);
  EXPECT_EQ(sections(*text), (std::vector<std::string>{
                                 "// SECTION \"B\" lines [4, 14)",
                                 "// SECTION \"A\" lines [15, 20)",
                                 "// SECTION \"main\" lines [21, 41) derived from t.glsl [7, 26)",
                             }));
  // The numbers count lines from the first line the caller puts before the
  // text: with 3 lines in front, B's first line is line 4.
  const std::string whole = "0\n1\n2\n" + *text;
  std::vector<std::string> all;
  for (size_t at = 0, nl; (nl = whole.find('\n', at)) != std::string::npos; at = nl + 1)
    all.push_back(whole.substr(at, nl - at));
  EXPECT_EQ(all[4], "B_0");
  EXPECT_EQ(all[13], "B_9");
  EXPECT_EQ(all[15], "A_0");
  EXPECT_EQ(all[21], "main_0");
  // 3 lines in front, then 1 + 10 for B, 1 + 5 for A and 1 + 20 for main.
  EXPECT_EQ(all.size(), 41u);
  EXPECT_TRUE(log.errors().empty());
}

TEST_F(Fixture, AShaderWithoutImportsIsOnlyItsOwnText) {
  own_source(2);
  auto text = resolve_source(shader, names, modules, 0);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "// SECTION \"main\" lines [1, 3) derived from t.glsl [7, 8)\nmain_0\nmain_1\n");
}

TEST_F(Fixture, SharedModulesOnceAndPredicatesDecide) {
  // Both A and B import C, which must appear once and ahead of both.
  add("C", 1, {});
  add("A", 1, {"C"});
  add("B", 1, {"C"});
  add("D", 1, {});
  import("A");
  import("B", "ON");
  import("D", "OFF || ON");   // false and true
  import("E", "UNDECLARED");  // left out silently, though no module E exists
  import("D2", "OFF");
  own_source(1);
  // D2 is not in the table either, but a dependency whose predicate is false must not be reported
  // as missing, so no error may be logged.
  test_support::Log_Recorder log;
  auto text = resolve_source(shader, names, modules, 0);
  ASSERT_TRUE(text);
  auto s = sections(*text);
  ASSERT_EQ(s.size(), 5u);  // C, A, B, D, main
  EXPECT_EQ(s[0], "// SECTION \"C\" lines [1, 2)");
  EXPECT_TRUE(log.errors().empty());
}

// A cycle of two logs both modules, while a module importing itself gets a different message. For
// M the message names the missing module and not its importer.
TEST_F(Fixture, FailuresLogTheirMessages) {
  add("A", 1, {"B"});
  add("B", 1, {"A"});
  add("S", 1, {"S"});
  add("M", 1, {"Missing"});
  const struct {
    std::string import;
    std::string predicate;
    // Written in sorted order, because the logged errors are sorted before the comparison.
    std::vector<std::string> messages;
  } cases[] = {
      {"A", "", {"Dependency \"A\" forms a cycle\n", "Dependency \"B\" forms a cycle\n"}},
      {"S", "", {"Could not satisfy dependency \"S\"\n"}},
      {"M", "", {"Dependency \"Missing\" not found\n"}},
      {"Nowhere", "", {"Dependency \"Nowhere\" not found\n"}},
      {"A", "(ON", {"Failed to evaluate predicate: \"(ON\" unmatched parenthesis\n"}},
  };
  for (const auto& c : cases) {
    // Leaves one import per case, so errors of an earlier case cannot come back.
    shader.dependencies.clear();
    import(c.import, c.predicate);
    test_support::Log_Recorder log;
    EXPECT_FALSE(resolve_source(shader, names, modules, 0)) << c.import;
    auto errors = log.errors();
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, c.messages) << c.import;
  }
}

}  // namespace
