/*
 * Checks the text helpers that turn identifiers into labels, labels into identifiers and panel
 * entries into parameter names, and then the label and list lookups on a test node. The helpers
 * are tested with tables of input and expected text, many of them UTF-8 written as byte escapes.
 */
#include <gtest/gtest.h>

#include "graph/names.h"
#include "test_nodes.h"

using namespace graph;

// An underscore becomes a blank, and a letter is capitalised at the start or after a blank; a dot
// starts no new word, so "fuel" stays small after it. Leading underscores vanish, inner ones each
// give a blank. The "\xFF" literal ends before the b because a hex escape would take it as a
// further digit.
TEST(Names, PrettifyName) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"fuel_OIF", "Fuel OIF"},
      {"combustion_ignition_temperature", "Combustion Ignition Temperature"},
      {"Ping_Pong", "Ping Pong"},
      {"__hidden_value", "Hidden Value"},
      {"a__b", "A  B"},
      {"adv_parameters.fuel_OIF", "Adv Parameters.fuel OIF"},
      {"", ""},
      {"_", ""},
      {"\xC3\xA9t\xC3\xA9_\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9 \xC3\x89t\xC3\xA9"},  // é -> É at word starts only
      {"\xC3\x9F_x", "\xC3\x9F X"},                                                       // ß has no simple upper case
      {"\xCF\x89mega", "\xCE\xA9mega"},                                                   // ω -> Ω
      {"a\xFF" "b", "A\xEF\xBF\xBD" "b"},                                                  // bad byte -> U+FFFD
      {"\xE2\x80\x83x_y", "\xE2\x80\x83X Y"},  // a Unicode blank (em space) capitalises the next letter
  };
  for (const Row& r : rows) EXPECT_EQ(prettify_name(r.in), r.out) << r.in;
}

// Both & and + become "and", blanks in front are dropped, and a run of other characters gives a
// single underscore, even at the end.
TEST(Names, SafeName) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"Smoke & Fire", "smoke_and_fire"},
      {"A+B", "aandb"},
      {"   leading", "leading"},
      {"wow!", "wow_"},
      {"caf\xC3\xA9 au lait", "caf_au_lait"},  // one underscore for both bytes and the blank
      {"Render_01", "render_01"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(safe_name(r.in), r.out) << r.in;
}

TEST(Names, StripParameterUiPrefix) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"#attention fuel_OIF Too much fuel", "fuel_OIF"},
      {"#modulator_base value", "value"},
      {"#modulator_base \xE2\x80\x83value\xC2\xA0", "value"},  // Unicode white space trimmed
      {"adv_parameters.fuel_OIF", "adv_parameters.fuel_OIF"},
      {"#attention", ""},
      {"#space", "#space"},
  };
  // After a prefix only the second word counts; the rest is message text. "#space" takes no
  // parameter and comes back whole.
  for (const Row& r : rows) EXPECT_EQ(strip_parameter_ui_prefix(r.in), r.out) << r.in;
  std::string_view plain = "plain";
  EXPECT_EQ(strip_parameter_ui_prefix(plain).data(), plain.data());  // the same text, not a copy
}

TEST(Names, LabelsAndParameterLists) {
  Test_Registry t;
  Node* n = new_node(&t.registry, type_of<Node_Test>());
  EXPECT_EQ(get_parameter_label(n, 0), "Strength");
  // An override is stored per node under the parameter's index and wins over the registered label.
  n->parameter_label_overrides[0] = "Power";
  EXPECT_EQ(get_parameter_label(n, 0), "Power");
  EXPECT_EQ(get_parameter_label(n, 4), "File");
  std::vector<std::string> list = get_node_parameters(n, "Main");
  EXPECT_EQ(list, (std::vector<std::string>{"strength", "count", "offset", "color", "path", "enabled",
                                            "adv_parameters.fuel_OIF", "mask_modes.2"}));
  std::vector<std::string> tabs;
  n->vtable->get_tabs(n, &tabs);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Main", "Extra"}));
  // The node was never placed in a graph, so the test has to delete it.
  delete_node(n);
}
