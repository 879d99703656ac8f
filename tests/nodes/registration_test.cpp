/*
 * Checks the node registry against hand-written expectations: which types are registered and in
 * what order, what each parameter descriptor holds, and how the menu and capture tables refer to
 * them. Most tests walk registry.registration_order, use each Type_Id as the key into node_traits,
 * and read parameters by index through get_parameter_info. value_text turns a typed value into
 * text, so that defaults can be compared with string literals, with the memory of a new node, or
 * written to a TSV file. The registry comes from the fixture, while the menu test runs without
 * one. Totals such as 43 types and 1243 parameters are repeated in several tests, so adding a type
 * or parameter means updating them together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cctype>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "kinds_fixture.h"
#include "support/test_support.h"

namespace {

using graph::Type_Id;

using Registration = Scene_Graph;

// The 43 rows of the node-type table: registered name, label, parameter,
// input and output counts, instance limit, toggleable, exporter.
struct Type_Row {
  const char* name;
  const char* label;
  // Rows are filled by position, so these four counts must stay in this order: in Node_Simulation,
  // 115, 3, 2, 1 means 115 parameters, 3 inputs, 2 outputs and a limit of 1. Swapping two of them
  // still compiles and shows up only as a failed comparison.
  graph::i64 parameters, inputs, outputs, max_instances;
  bool toggleable, exporter;
};

TEST_F(Registration, AllTypesInTableOrderWithTheirHeaders) {
  // Row i is compared with the type registered at position i. A type registered in the middle
  // therefore needs its row at the same place, or every later row is compared with the wrong type.
  const Type_Row expected[] = {
      {"Node_Camera", "Camera", 25, 1, 1, 0, false, false},
      {"Node_Color_Gradient", "Color: Gradient", 1, 0, 1, 0, false, false},
      {"Node_Color_Selector", "Color Selector", 1, 1, 1, 0, false, false},
      {"Node_Light_Point", "Light: Point", 5, 0, 1, 0, true, false},
      {"Node_Light_Directional", "Light: Directional", 10, 0, 1, 0, true, false},
      {"Node_Light_Ambient", "Light: Ambient", 7, 0, 1, 0, true, false},
      {"Node_Light_Spot", "Light: Spot", 12, 0, 1, 0, true, false},
      {"Node_Simulation", "Simulation", 115, 3, 2, 1, false, false},
      {"Node_Shading", "Shading", 88, 1, 1, 1, false, false},
      {"Node_Ground", "Ground", 7, 0, 1, 0, true, false},
      {"Node_Skybox", "Skybox", 9, 1, 1, 0, true, false},
      {"Node_Volume", "Volume Processing", 104, 2, 2, 1, false, false},
      {"Node_Scene", "Scene", 55, 5, 1, 1, false, false},
      {"Node_Emitter", "Emitter: Volume", 39, 2, 1, 8, true, false},
      {"Node_Particles_Emitter", "Emitter: Particles", 102, 2, 1, 0, true, false},
      {"Node_Shape_Primitive", "Shape: Primitive", 40, 0, 1, 0, true, false},
      {"Node_Shape_Burst", "Shape: Burst", 33, 0, 1, 0, true, false},
      {"Node_Shape_Noise", "Shape: Noise", 9, 0, 1, 0, true, false},
      {"Node_Shape_Blend", "Shape: Blend", 7, 2, 1, 0, true, false},
      {"Node_Shape_Particles", "Shape: Particles", 64, 0, 2, 0, true, false},
      {"Node_Shape_Modifier", "Shape: Modifier", 6, 1, 1, 0, true, false},
      {"Node_Shape_Transform", "Shape: Transform", 8, 1, 1, 0, true, false},
      {"Node_Import", "Import", 58, 0, 6, 0, true, false},
      {"Node_Collider", "Collider", 20, 1, 1, 8, true, false},
      {"Node_Oscillator", "Mod: Oscillator", 8, 0, 1, 0, true, false},
      {"Node_Adsr", "Mod: ADSR", 8, 0, 1, 0, true, false},
      {"Node_Midi", "Mod: MIDI", 15, 0, 1, 0, true, false},
      {"Node_Cycle", "Mod: Cycle", 5, 0, 1, 0, true, false},
      {"Node_Constant", "Mod: Constant", 1, 0, 1, 0, true, false},
      {"Node_Combine", "Mod: Combine", 2, 2, 1, 0, true, false},
      {"Node_Math", "Mod: Math", 6, 0, 1, 0, true, false},
      {"Node_Time_Shift", "Mod: Time Shift", 2, 1, 1, 0, true, false},
      {"Node_Color", "Color: Constant", 1, 0, 1, 0, false, false},
      {"Node_Force_Point", "Force: Point", 40, 1, 1, 0, true, false},
      {"Node_Force_Vorticles", "Force: Vorticles", 55, 0, 1, 1, true, false},
      {"Node_Force_Line", "Force: Line", 46, 1, 1, 0, true, false},
      {"Node_Force_Toroidal", "Force: Toroidal", 42, 1, 1, 0, true, false},
      {"Node_Force_Vector_Field", "Force: Vector Field", 40, 1, 1, 1, true, false},
      {"Node_Force_Noise", "Force: Noise", 39, 1, 1, 0, true, false},
      {"Node_Render", "Render", 59, 2, 0, 0, false, true},
      {"Node_Export_VDB", "Export: VDB", 30, 2, 0, 0, false, true},
      {"Node_Export_Particles", "Export: Particles", 13, 1, 0, 0, false, true},
      {"Node_Camera_Utility_Look_At", "Camera: Look At", 6, 0, 1, 0, false, false},
  };
  // These sizes are asserted rather than expected because the loop indexes registration_order with
  // the positions of this table. With fewer registered types, carrying on would read past the end.
  ASSERT_EQ(registry.registration_order.size(), std::size(expected));
  ASSERT_EQ(nodes::node_type_table().size(), std::size(expected));
  graph::i64 total = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Type_Row& e = expected[i];
    const graph::Node_Traits& t = registry.node_traits.at(registry.registration_order[i]);
    // This downcast is not checked at run time, so it relies on each registered info object really
    // being a graph::Node_Info. The label, the pins and the flags below are read through that
    // type; code that needs nothing but parameters stays with the base pointer.
    auto* info = static_cast<graph::Node_Info*>(t.info);
    EXPECT_EQ(t.name, e.name);
    EXPECT_EQ(t.name.find('('), std::string::npos);
    // Looking the name up must lead back to the same id, which also shows that no other type
    // answers to this name.
    EXPECT_EQ(graph::registry_find_type(&registry, e.name), registry.registration_order[i]) << e.name;
    EXPECT_EQ(info->label, e.label) << e.name;
    EXPECT_EQ(info->parameter_count, e.parameters) << e.name;
    EXPECT_EQ(graph::i64(info->inputs.size()), e.inputs) << e.name;
    EXPECT_EQ(graph::i64(info->outputs.size()), e.outputs) << e.name;
    EXPECT_EQ(info->max_instances, e.max_instances) << e.name;
    EXPECT_EQ(info->toggleable, e.toggleable) << e.name;
    EXPECT_EQ(info->exporter, e.exporter) << e.name;
    // These two hold for every type and so have no column in the table. A type that is unique
    // would need a column of its own here.
    EXPECT_FALSE(info->unique) << e.name;
    EXPECT_FALSE(info->description.empty()) << e.name;
    total += info->parameter_count;
  }
  // The sum guards the table itself as well as the registry. Giving Node_Camera a 26th parameter
  // means changing its row and raising this total to 1244, together with the row count in
  // WritesTheParameterTable.
  EXPECT_EQ(total, 1243);
}

// The lists are compared as vectors of names, so order counts as well as membership: the same
// types in another order fail.
TEST_F(Registration, SharedListsBecomeTheRegistrysCompatibleTypes) {
  auto names = [&](const std::vector<Type_Id>& types) {
    std::vector<std::string> out;
    for (Type_Id t : types) out.push_back(registry.node_traits.at(t).name);
    return out;
  };
  const std::vector<std::string> modulators = {"Node_Constant", "Node_Oscillator", "Node_Adsr",       "Node_Cycle",
                                               "Node_Combine",  "Node_Math",       "Node_Time_Shift", "Node_Midi"};
  // Puts two names before the last modulator, not at the end. The eight modulators become ten
  // names ending in Node_Time_Shift, a, b, Node_Midi. Taking end() - 1 needs a non-empty list, and
  // working on a copy leaves modulators unchanged for the next call.
  auto with = [&](const char* a, const char* b) {
    std::vector<std::string> v = modulators;
    v.insert(v.end() - 1, {a, b});
    return v;
  };
  EXPECT_EQ(names(registry.compatible_types_modulator), modulators);
  EXPECT_EQ(names(registry.compatible_types_color), with("Node_Color", "Node_Color_Selector"));
  EXPECT_EQ(names(registry.compatible_types_color_gradient), with("Node_Color", "Node_Color_Gradient"));
}

// Writes every parameter descriptor for an independent check against the
// tables they were transcribed from.
std::string value_text(Type_Id t, const void* p) {
  // The kind, count, element and fields are read from the base type b, so a type that wraps
  // another is written like the one beneath it.
  Type_Id b = graph::base_type(t);
  switch (b->kind) {
    case graph::Type_Kind::BOOL:
      return *static_cast<const bool*>(p) ? "true" : "false";
    // The bytes are read as a double, so this case fits eight-byte floats. Whole numbers come out
    // without a decimal point: 50.0 gives "50", the form the expected texts use.
    case graph::Type_Kind::FLOAT:
      return fmt::format("{}", *static_cast<const double*>(p));
    case graph::Type_Kind::ENUM:
      // Gives the enumerator's own name, not a display label from enum_names. The import scale is
      // therefore written as "X_1" even though its descriptor carries separate labels.
      return std::string(graph::enum_member_name(b, graph::read_integer(b, p)));
    case graph::Type_Kind::STRING:
      return *static_cast<const std::string*>(p);
    // Elements lie elem->size bytes apart and are written by recursion, joined with commas and no
    // brackets. A [3]f64 holding 0.5 throughout gives "0.5,0.5,0.5", an array of records gives one
    // flat list, and a count of zero gives an empty string.
    case graph::Type_Kind::ARRAY: {
      std::string s;
      for (size_t i = 0; i < b->count; ++i)
        s += (i ? "," : "") + value_text(b->elem, static_cast<const char*>(p) + i * b->elem->size);
      return s;
    }
    // Fields are found by their byte offset, so padding between them is skipped. The field names
    // are left out: a Min_Max_Float of 2000 and 6000 gives "2000,6000".
    case graph::Type_Kind::RECORD: {
      std::string s;
      for (size_t i = 0; i < b->fields.size(); ++i)
        s += (i ? "," : "") + value_text(b->fields[i].type, static_cast<const char*>(p) + b->fields[i].offset);
      return s;
    }
    // A kind without a case gives "?" whatever its bytes hold, so two different values of such a
    // kind compare as equal text. A new parameter kind needs a case here before the default checks
    // can tell its values apart.
    default:
      return "?";
  }
}

TEST_F(Registration, WritesTheParameterTable) {
  // Opening an output stream does not create missing directories, so this has to come first. It
  // does no harm when the directory already exists.
  std::filesystem::create_directories(test_support::output_dir());
  std::ofstream f(test_support::output_dir() / "parameters.tsv");
  // The twelve column names must keep the order of the twelve placeholders in the row format
  // below; nothing ties the two together.
  f << "type\tindex\tkey\tkind\tdefault\tmin\tmax\tunit\tlabel\tbounds_mode\texponent\tflags\n";
  int rows = 0;
  for (Type_Id type : registry.registration_order) {
    const graph::Node_Traits& t = registry.node_traits.at(type);
    for (graph::i64 i = 0; i < t.info->parameter_count; ++i) {
      const graph::Parameter_Info* p = graph::get_parameter_info(t.info, i);
      std::string flags;
      // Appends the name when the flag is on, with a comma only if something is already there. A
      // parameter with no_overrides and enum_names gives "no_overrides,enum_names", and one with
      // no flags leaves the last column empty.
      auto flag = [&](bool on, const char* name) {
        if (on) flags += (flags.empty() ? "" : ",") + std::string(name);
      };
      flag(p->no_overrides, "no_overrides");
      flag(p->enum_as_buttons, "enum_as_buttons");
      flag(!p->enum_names.empty(), "enum_names");
      f << fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", t.name, i, p->name,
                       graph::type_to_string(p->type()), value_text(p->type(), p->default_.data), p->min, p->max,
                       p->unit, p->label, p->bounds_mode, p->exponent, flags);
      ++rows;
    }
  }
  EXPECT_EQ(rows, 1243);
}

// One parameter's expected descriptor, found by type name and index. The kind is the text
// type_to_string gives and default_text is the text value_text gives, so a change in either
// function's format affects these rows too.
struct Telling_Row {
  const char* type;
  graph::i64 index;
  const char* name;
  const char* label;
  const char* kind;
  const char* default_text;
  double min, max;
  const char* unit;
  graph::i64 bounds;
  double exponent;
  bool no_overrides;
};

TEST_F(Registration, TellingRowsHoldTheirDescriptors) {
  // Rows name parameters by position. Inserting a parameter before index 3 of Node_Shading moves
  // master_smoke_thickness to 4, and its row then fails on the name first; the index has to move
  // along with it.
  const Telling_Row rows[] = {
      {"Node_Camera", 0, "locked", "Lock", "bool", "false", 0, 0, "", 0, 1, false},
      {"Node_Simulation", 0, "upscaling", "Upscaling", "Upscaler_Setting", "None", 0, 0, "", 0, 1, true},
      {"Node_Shading", 0, "master_extinction_color", "Extinction color", "Color_Rgb",
       "0.30196078431372547,0.2549019607843137,0.2", 0, 1, "", 0, 1, false},
      {"Node_Shading", 3, "master_smoke_thickness", "Smoke shadow intensity", "f64", "50", 0, 100, "%", 0, 4, false},
      {"Node_Shading", 80, "smoke_B_ramp", "Blue ramp", "f64", "1", 0.01, 15, "", 0, 4, false},
      {"Node_Ground", 3, "ground_lit_radius", "Ground lit radius", "f64", "50000", 0, 50000, "m", 3, 4, false},
      {"Node_Skybox", 0, "background_style", "Sky", "Background_Style", "Atmosphere", 0, 0, "", 0, 1, false},
      {"Node_Scene", 1, "post_proc_extra_AKF_aniso", "Kuwahara anisotropy", "f64", "50", 0, 100, "%", 0, 0.25, false},
      {"Node_Emitter", 0, "simple_temperature", "Temperature", "f64", "4100", 0, 10000, "K", 3, 1, false},
      {"Node_Particles_Emitter", 9, "part_emission_rate", "Emission rate", "f64", "125000", 0, 1000000, "part/s", 3, 4,
       false},
      {"Node_Particles_Emitter", 85, "part_inject_temperature", "Temperature", "Min_Max_Float", "2000,6000", 0, 8000,
       "k", 0, 4, false},
      {"Node_Shape_Burst", 31, "sphere_expansion_duration", "Range of shapes duration", "Min_Max_Float", "0.75,2",
       0.01, 2, "s", 0, 2, false},
      {"Node_Shape_Particles", 0, "size_scale_life_interpolation", "Interpolation mode", "Curve_Interpolation",
       "Linear", 0, 0, "", 0, 1, false},
      {"Node_Import", 1, "curr_xform.master_scale", "Master scale", "Master_Scale", "X_1", 0, 0, "", 0, 1, false},
      {"Node_Import", 25, "mask_modes.3", "Mode", "Model_Mask_Mode", "Meshes", 0, 0, "", 0, 1, false},
      {"Node_Collider", 0, "mode", "Mode", "Volume_Particle_Mode", "Volume_And_Particles", 0, 0, "", 0, 1, false},
      {"Node_Force_Point", 0, "chaos_scale", "Chaos scale", "f64", "0.75", 0, 10, "", 0, 1, false},
      {"Node_Render", 0, "expanded", "Expanded", "bool", "false", 0, 0, "", 0, 1, false},
      {"Node_Render", 1, "export_mode", "Export Mode", "Export_Image_Mode", "Flipbook", 0, 0, "", 0, 1, true},
      {"Node_Render", 10, "filename", "Filename", "string", "$(project)_$(safename)", 0, 0, "", 0, 1, true},
      {"Node_Render", 11, "directory", "Directory", "string", "", 0, 0, "", 0, 1, true},
      {"Node_Render", 37, "render.derivative_normal.derivative_normal_med", "Medium frequencies", "f64", "300", 0,
       2500, "%", 3, 3, true},
      {"Node_Export_VDB", 0, "export_density", "Export density", "bool", "true", 0, 0, "", 0, 1, true},
      {"Node_Export_Particles", 0, "export_forces", "Export forces", "bool", "false", 0, 0, "", 0, 1, true},
      {"Node_Camera_Utility_Look_At", 0, "focus_position", "Focus position", "[3]f64", "0,0,0", -50, 50, "m", 0, 1,
       false},
      // Modulator and colour kinds.
      {"Node_Constant", 0, "value", "Value", "[3]f64", "0,0,0", -100, 100, "%", 0, 1, false},
      {"Node_Time_Shift", 1, "scale", "Temporal scale", "f64", "100", 0, 300, "%", 3, 2, false},
      {"Node_Cycle", 2, "modes.2", "Mode 3", "Cycle_Mode", "Normal", 0, 0, "", 0, 1, false},
      {"Node_Adsr", 5, "sustain", "Sustain", "f64", "0.5", 0, 1, "", 1, 1, false},
      {"Node_Oscillator", 1, "waveforms.1", "Waveform Y", "Waveform", "Sine", 0, 0, "", 0, 1, false},
      {"Node_Math", 4, "expressions.1", "Expression 2", "string", "a.y", 0, 0, "", 0, 1, true},
      {"Node_Midi", 3, "decay_rate", "Decay rate", "[3]f64", "0.5,0.5,0.5", 0.001, 10, "Unit per second", 0, 5, false},
      {"Node_Midi", 6, "channel", "Channel", "[3]Integer", "-1,-1,-1", -1, 15, "", 0, 1, false},
      {"Node_Color", 0, "RGBA", "Color", "Color_Rgba", "1,1,1,1", 0, 1, "", 0, 1, false},
      {"Node_Color_Gradient", 0, "color_gradient.color_space", "Interpolation color space", "Color_Space", "RGB", 0,
       0, "", 0, 1, false},
      // Shared control-offset entries at their indices.
      {"Node_Emitter", 14, "position_offset", "Position offset", "[3]f64", "0,0,0", -50, 50, "m", 0, 1, false},
      // [3]bool has no normalised view: registration withholds overrides.
      {"Node_Force_Point", 9, "position_inherit", "Position Inherit", "[3]bool", "true,true,true", 0, 0, "", 0, 1,
       true},
      {"Node_Force_Toroidal", 9, "rotation_offset", "Rotation offset", "[3]f64", "0,0,0", -360, 360, "\u00b0", 0, 1,
       false},
  };
  for (const Telling_Row& r : rows) {
    // The comparisons below carry no message of their own. The trace adds the type and index to
    // each failure in this pass, which tells the rows apart.
    SCOPED_TRACE(fmt::format("{} {}", r.type, r.index));
    Type_Id type = graph::registry_find_type(&registry, r.type);
    // Stops before a null id is used as a key into node_traits, where there would be no descriptor
    // to compare.
    ASSERT_NE(type, nullptr);
    const graph::Parameter_Info* p = graph::get_parameter_info(registry.node_traits.at(type).info, r.index);
    EXPECT_EQ(p->name, r.name);
    EXPECT_EQ(p->label, r.label);
    EXPECT_EQ(graph::type_to_string(p->type()), r.kind);
    EXPECT_EQ(value_text(p->type(), p->default_.data), r.default_text);
    // Bounds and exponents are compared exactly, without a tolerance. This works as long as both
    // sides come from the same literal, such as 0.01, and not from a calculation that may round
    // differently.
    EXPECT_EQ(p->min, r.min);
    EXPECT_EQ(p->max, r.max);
    EXPECT_EQ(p->unit, r.unit);
    EXPECT_EQ(p->bounds_mode, r.bounds);
    EXPECT_EQ(p->exponent, r.exponent);
    EXPECT_EQ(p->no_overrides, r.no_overrides);
  }
}

TEST_F(Registration, SharedControlOffsetEntriesCarryTheirDescriptions) {
  int shared = 0;
  for (Type_Id type : registry.registration_order) {
    const graph::Node_Info_Base* info = registry.node_traits.at(type).info;
    for (graph::i64 i = 0; i < info->parameter_count; ++i) {
      const graph::Parameter_Info* p = graph::get_parameter_info(info, i);
      // The names differ, so a parameter adds at most one to the count. The match is on the whole
      // key: a key with a dotted prefix before position_offset would not count.
      for (const char* name :
           {"position_offset", "rotation_offset", "position_inherit", "rotation_inherit", "scale_inherit"})
        shared += p->name == name;
      if (p->name == "position_offset") {
        EXPECT_EQ(p->description, "Additional world space position offset to the position from the control pin.");
      }
    }
  }
  // This is the total over all types and all five names. A new type that uses the shared entries
  // raises it by as many of them as it has.
  EXPECT_EQ(shared, 61);
}

// Descriptions are the tooltips an artist reads: they say what a parameter
// does to the picture or the file, in the words of the panel, never the
// enumerator spellings, storage or layout of the code.
TEST_F(Registration, DescriptionsSpeakToArtists) {
  // What a description must not hold, and why it reads as a developer's note.
  const auto problem = [](const std::string& text) -> std::string {
    // Flags an underscore with a letter on both sides: "Chromatic_abberation" is caught, "mask_3"
    // is not. Starting at 1 and testing i + 1 keeps both neighbours inside the text, and texts of
    // fewer than three characters skip the loop. The casts matter because isalpha is undefined for
    // negative char values, which bytes of non-ASCII signs can have.
    for (size_t i = 1; i + 1 < text.size(); ++i)
      if (text[i] == '_' && std::isalpha(static_cast<unsigned char>(text[i - 1])) &&
          std::isalpha(static_cast<unsigned char>(text[i + 1])))
        return "a code name with an underscore";
    // Looks at each double quote followed by # and reports it only when a letter comes next, so
    // "#1 in quotes passes. The search resumes one character further on, so a harmless match does
    // not hide a later one.
    for (size_t at = text.find("\"#"); at != std::string::npos; at = text.find("\"#", at + 1))
      if (at + 2 < text.size() && std::isalpha(static_cast<unsigned char>(text[at + 2])))
        return "a panel entry's name";
    if (text.find("key says") != std::string::npos) return "the storage key";
    std::string word;
    // Runs one step past the last character so that a word ending the text is checked too; the
    // bounds test comes first, so that step reads no letter. Words are compared whole and in lower
    // case: "tab" is reported, while "table" and "Tab" pass.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
        word += text[i];
        continue;
      }
      if (word == "true" || word == "false") return "a boolean spelled as in code";
      if (word == "stored" || word == "listed" || word == "tab" || word == "tabs")
        return "where the value is kept or shown";
      // Every non-letter ends a word, so the buffer has to be emptied here. Otherwise the next
      // word would be joined to this one and match nothing.
      word.clear();
    }
    // An empty string means nothing was found. The caller compares the result with "", so on
    // failure the reason itself appears in the message.
    return {};
  };
  int described = 0;
  for (Type_Id type : registry.registration_order) {
    const graph::Node_Info_Base* info = registry.node_traits.at(type).info;
    for (graph::i64 i = 0; i < info->parameter_count; ++i) {
      const graph::Parameter_Info* p = graph::get_parameter_info(info, i);
      // A parameter may have no description, and that is not an error here. Only those with text
      // are counted and checked.
      if (p->description.empty()) continue;
      ++described;
      EXPECT_EQ(problem(p->description), "") << info->label << " / " << p->name << ": \"" << p->description << "\"";
    }
  }
  // Without this the test would also pass if every description were empty, since the loop would
  // then check nothing.
  EXPECT_GT(described, 0);
  // The check itself finds the notes it is there for.
  EXPECT_NE(problem("LENGTH of Capsule (the key says radius)"), "");
  // Here "false" is the last word, so it is found only because the scan takes its extra step at
  // the end of the text.
  EXPECT_NE(problem("the shape is ignored when false"), "");
  EXPECT_NE(problem("distortion of Chromatic_abberation"), "");
  // The scan stops at "listed", so this sample does not reach "tab" and says nothing about that
  // word.
  EXPECT_NE(problem("listed in the \"Export\" tab"), "");
}

// Rows whose meaning is told once for several kinds or keys carry it on each.
TEST_F(Registration, SharedMeaningsReachEveryRow) {
  // Indices inside keys count from zero, while the descriptions count masks from one. So
  // "mask_refs.2.3" is mask 3 with its fourth entry, alpha, and "rendered_masks.0" is mask 1.
  const struct {
    const char* type;
    const char* key;
    const char* description;
  } rows[] = {
      {"Node_Force_Line", "mode", "whether the force acts on the volume, on particles or on both"},
      {"Node_Force_Vorticles", "mode", "whether the force acts on the volume, on particles or on both"},
      {"Node_Collider", "mode", "whether the collider affects the volume, particles or both"},
      {"Node_Camera", "roll_offset", "extra rotation applied to an imported camera"},
      {"Node_Import", "mask_refs.2.3", "Alpha colour values below this reference are not in mask 3"},
      {"Node_Import", "rendered_masks.0", "triangles of mask 1 are drawn"},
      {"Node_Shape_Particles", "drag_scale_by_life", "scale the drag by the curve over the particle's life"},
      {"Node_Simulation", "timestep", "inverse of the simulation time step"},
      {"Node_Simulation", "adv_parameters.smoke_dissipation_rate",
       "fraction of the smoke lost per second (50 % leaves half after one second and a quarter after two)"},
      {"Node_Simulation", "adv_parameters.fuel_dissipation", "amount of fuel removed per second"},
      {"Node_Simulation", "projection_controls.max_depth", "number of multigrid levels of the pressure solver, plus one"},
  };
  for (const auto& r : rows) {
    const graph::Node_Info_Base* info = registry.node_traits.at(graph::registry_find_type(&registry, r.type)).info;
    // The lookup goes by key, not by position, so reordering a type's parameters leaves these rows
    // valid; renaming a key does not.
    auto index = graph::get_parameter_index(info, r.key);
    // The index is dereferenced on the next line, which is undefined for an empty optional, so an
    // unknown key has to end the test here.
    ASSERT_TRUE(index.has_value()) << r.type << " " << r.key;
    EXPECT_EQ(graph::get_parameter_info(info, *index)->description, r.description) << r.type << " " << r.key;
  }
}

TEST_F(Registration, EnumerationNamesAndButtons) {
  const graph::Node_Info_Base* import = registry.node_traits.at(graph::type_of<nodes::Node_Import>()).info;
  // Index 1 is curr_xform.master_scale, as the row for Node_Import in
  // TellingRowsHoldTheirDescriptors states. If the parameter moves, both places change.
  const graph::Parameter_Info* scale = graph::get_parameter_info(import, 1);
  ASSERT_EQ(scale->enum_names.size(), 9u);
  EXPECT_EQ(scale->enum_names.at(0), "\u00d7 0.0001");
  EXPECT_EQ(scale->enum_names.at(8), "\u00d7 10000");
  int buttons = 0, names = 0;
  for (Type_Id type : registry.registration_order) {
    const graph::Node_Info_Base* info = registry.node_traits.at(type).info;
    for (graph::i64 i = 0; i < info->parameter_count; ++i) {
      buttons += graph::get_parameter_info(info, i)->enum_as_buttons;
      names += !graph::get_parameter_info(info, i)->enum_names.empty();
    }
  }
  EXPECT_EQ(buttons, 5);
  // Together with the size check above, this means the import scale is the one parameter with
  // display names of its own.
  EXPECT_EQ(names, 1);
}

TEST_F(Registration, NewNodesHoldTheirDefaults) {
  for (Type_Id type : registry.registration_order) {
    graph::Node* n = graph::new_node(&registry, type);
    const graph::Node_Info_Base* info = n->info;
    for (graph::i64 i = 0; i < info->parameter_count; ++i) {
      const graph::Parameter_Info* p = graph::get_parameter_info(info, i);
      // Both sides go through value_text, so strings are compared by content and padding bytes
      // play no part, which a raw memory comparison could not offer.
      EXPECT_EQ(value_text(p->type(), graph::get_parameter_ptr(n, i)), value_text(p->type(), p->default_.data))
          << info->label << " " << p->name;
    }
    // The comparisons above are expectations, not assertions, so a mismatch still reaches this
    // call. An assertion would return early and leave the node undeleted.
    graph::delete_node(n);
  }
}

TEST_F(Registration, ImportTransformPinAcceptsFourteenTypesEndingWithTheVdbExport) {
  const auto* info = nodes::scene_node_info(graph::type_of<nodes::Node_Import>());
  // The two assertions protect the accesses that follow: index 5 is the last of six outputs, and
  // back() needs a non-empty list.
  ASSERT_EQ(info->outputs.size(), 6u);
  const auto& types = info->outputs[5].compatible_types;
  ASSERT_EQ(types.size(), 14u);
  EXPECT_EQ(types.back(), graph::type_of<nodes::Node_Export_VDB>());
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(info->import_file_ext, (std::vector<std::string>{"fbx", "abc", "obj"}));
}

TEST(Menu, SixteenGroupsOfDistinctTypes) {
  auto groups = nodes::node_menu_groups();
  ASSERT_EQ(groups.size(), 16u);
  std::set<std::string_view> seen;
  size_t count = 0;
  for (const auto& g : groups) {
    EXPECT_FALSE(g.node_types.empty());
    for (std::string_view t : g.node_types) {
      seen.insert(t);
      ++count;
    }
  }
  // The two counts work as a pair. If one type stood in two groups and another were left out,
  // count would still be 43 but seen would hold 42. The loop below then matches the names with the
  // type table, so the menu offers each of its types exactly once.
  EXPECT_EQ(count, 43u);
  EXPECT_EQ(seen.size(), 43u);
  for (const auto& row : nodes::node_type_table()) EXPECT_TRUE(seen.count(row.name)) << row.name;
  // These check positions in the menu, so inserting or moving a group before them shifts the
  // indices. The size assertion above keeps them in range.
  EXPECT_EQ(groups[8].icon_name, "oscillator_node_small");
  EXPECT_EQ(groups[6].icon_name, "animation_node_small");
  EXPECT_EQ(groups[9].icon_name, "color");
}

TEST_F(Registration, CaptureTypeParametersAreRenderKeys) {
  using CT = flamelux_simulator::Capture_Type;
  const graph::Node_Info_Base* render = registry.node_traits.at(graph::type_of<nodes::Node_Render>()).info;
  int entries = 0;
  // Visits every value from zero up to and including Shapes_Alpha. A capture type added after
  // Shapes_Alpha is not visited until this bound is changed.
  for (int c = 0; c <= int(CT::Shapes_Alpha); ++c) {
    auto keys = nodes::capture_type_parameters(CT(c));
    // A capture type without parameters gives an empty list and is not counted, so the total below
    // is the number of types that have some.
    entries += !keys.empty();
    for (std::string_view k : keys) EXPECT_TRUE(graph::get_parameter_index(render, k).has_value()) << k;
  }
  EXPECT_EQ(entries, 11);
  auto tlr = nodes::capture_type_parameters(CT::Sixpoint_TLR);
  auto bbf = nodes::capture_type_parameters(CT::Sixpoint_BBF);
  ASSERT_EQ(tlr.size(), 12u);
  ASSERT_EQ(bbf.size(), 12u);
  // The comparison of the keys must itself equal i < 9: positions 0 to 8 hold the same key in both
  // lists, and positions 9 to 11 hold different ones. At i = 9 equal keys would give true against
  // false and fail.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(tlr[i] == bbf[i], i < 9) << i;
}

}  // namespace
