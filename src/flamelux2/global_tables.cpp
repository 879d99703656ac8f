/*
 * Builds lookup tables and node descriptors at start-up by walking one fixed, ordered list of
 * steps. init_global_tables calls the build pointer of each step that has one, then adds the
 * OpenGL back end to the render interface. Descriptor steps pass a list of registered names to
 * build_descriptors, which finds each name's row in the node-type table and asks for its node
 * info. The builders mostly drop what they get back, because the calls are made for what they
 * construct on first use.
 */
#include "flamelux2/global_tables.h"

#include <array>

#include "flamelux2/config.h"
#include "flamelux2/entry.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/simulator/shader_programs.h"
#include "graph/modulator_nodes.h"
#include "graph/parameter.h"
#include "graph/random.h"
#include "qri/backend_gl/backend_gl.h"
#include "qts/runtime.h"
#include "qui/sdl/io_map.h"

namespace flamelux2 {

namespace {

using Kind = Global_Table_Step_Kind;

// Matches the name exactly and gives null when no row has it. The result points into the table, so
// it is usable only as long as the table's storage.
const nodes::Node_Type_Row* row_named(std::string_view name) {
  for (const nodes::Node_Type_Row& row : nodes::node_type_table())
    if (row.name == name) return &row;
  return nullptr;
}

// Builds the descriptors of the named kinds (registered names).
template <size_t N>
void build_descriptors(const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    const nodes::Node_Type_Row* row = row_named(name);
    // The condition does the building: node_info is called inside it. The null test must stay on
    // the left, since row->type() may run only on a row that was found.
    qts::ensure(row != nullptr && nodes::node_info(row->type()) != nullptr,
                "every start-up descriptor step names a kind of the node-type table");
  }
}

// In these lists the order of names is the build order, and the size is written by hand. A size
// that is too small does not compile; one that is too large leaves an empty name at the end, which
// build_descriptors would look up like the others.
constexpr std::array<std::string_view, 2> LIGHTS_AMBIENT_POINT = {"Node_Light_Ambient", "Node_Light_Point"};
// The label of step 11 quotes the first and last kinds here, so a change at either end needs new
// label text; steps 14 and 23 do the same with their lists.
constexpr std::array<std::string_view, 9> SCENE_DESCRIPTORS_1 = {
    "Node_Simulation", "Node_Skybox",      "Node_Camera_Utility_Look_At", "Node_Export_Particles", "Node_Export_VDB",
    "Node_Ground",     "Node_Shape_Blend", "Node_Shape_Modifier",         "Node_Shape_Noise"};
constexpr std::array<std::string_view, 12> SCENE_DESCRIPTORS_2 = {
    "Node_Collider", "Node_Force_Line",  "Node_Force_Point",   "Node_Force_Vorticles",    "Node_Shape_Particles",
    "Node_Shape_Transform", "Node_Emitter", "Node_Force_Noise", "Node_Force_Toroidal", "Node_Force_Vector_Field",
    "Node_Shape_Burst", "Node_Shape_Primitive"};
constexpr std::array<std::string_view, 10> MODULATOR_DESCRIPTORS = {
    "Node_Color_Selector", "Node_Color", "Node_Combine", "Node_Constant", "Node_Midi",
    "Node_Time_Shift",     "Node_Adsr",  "Node_Color_Gradient", "Node_Cycle", "Node_Math"};
// Kept out of the modulator list because build_maps (step 16) runs between the two: merging them
// into step 15 would build this descriptor before the maps.
constexpr std::array<std::string_view, 1> OSCILLATOR = {"Node_Oscillator"};
constexpr std::array<std::string_view, 1> RENDER = {"Node_Render"};
// Lights are built in two places: Ambient and Point in step 4, this pair in step 21.
constexpr std::array<std::string_view, 2> LIGHTS_DIRECTIONAL_SPOT = {"Node_Light_Directional", "Node_Light_Spot"};
// Import last: its "Transform" output and master-scale names are built with it.
constexpr std::array<std::string_view, 5> SCENE_DESCRIPTORS_3 = {"Node_Volume", "Node_Particles_Emitter", "Node_Scene",
                                                                 "Node_Shading", "Node_Import"};
// Built in step 25, the last descriptor step, with only the random seed after it.
constexpr std::array<std::string_view, 1> CAMERA = {"Node_Camera"};

void build_type_descriptions() {
  // Walking the table covers a newly added kind without an edit here, whereas its descriptor is
  // built at start-up only if one of the lists above names it.
  for (const nodes::Node_Type_Row& row : nodes::node_type_table()) (void)row.type();
  (void)graph::type_of<config::Preferences>();
}

void build_maps() {
  (void)graph::parameter_component_labels();
  (void)qui_sdl::sdl_mouse_button_map();
  (void)qui_sdl::sdl_key_map();
}

// clang-format off
constexpr Global_Table_Step STEPS[] = {
    {1, "type descriptions", Kind::Builder, build_type_descriptions, "graph"},
    {2, "tutorial \"First Steps\"", Kind::Not_Yet, nullptr, "qui/onboarding"},
    {3, "node-menu groups", Kind::Builder, [] { (void)nodes::node_menu_groups(); }, "nodes"},
    {4, "descriptors: Light: Ambient, Light: Point", Kind::Builder, [] { build_descriptors(LIGHTS_AMBIENT_POINT); }, "nodes"},
    {5, "shared node-type lists", Kind::Constant_Data, nullptr, "nodes"},
    {6, "shader-program table", Kind::Builder, [] { (void)flamelux_simulator::program_table(); }, "flamelux_simulator"},
    {7, "gizmo vertex lists", Kind::Constant_Data, nullptr, "overlay"},
    {8, "expression builtins of three arguments", Kind::Constant_Data, nullptr, "expr_lang"},
    {9, "initial global values (member defaults)", Kind::Constant_Data, nullptr, "flamelux2"},
    {10, "process arguments (stored by the process entry)", Kind::Constant_Data, nullptr, "qts"},
    {11, "scene descriptors: Simulation ... Shape: Noise", Kind::Builder, [] { build_descriptors(SCENE_DESCRIPTORS_1); }, "nodes"},
    {12, "process provider \"null\"", Kind::Constant_Data, nullptr, "qio"},
    {13, "tutorial \"Image Export\"", Kind::Not_Yet, nullptr, "qui/onboarding"},
    {14, "scene descriptors: Collider ... Shape: Primitive", Kind::Builder, [] { build_descriptors(SCENE_DESCRIPTORS_2); }, "nodes"},
    {15, "modulator and colour descriptors", Kind::Builder, [] { build_descriptors(MODULATOR_DESCRIPTORS); }, "graph"},
    {16, "map literals", Kind::Builder, build_maps, "graph, qui, qui_sdl, nodes"},
    {17, "descriptor: Mod: Oscillator", Kind::Builder, [] { build_descriptors(OSCILLATOR); }, "graph"},
    {18, "descriptor: Render", Kind::Builder, [] { build_descriptors(RENDER); }, "nodes"},
    {19, "expression builtins of no argument", Kind::Constant_Data, nullptr, "expr_lang"},
    {20, "process provider \"posix\"", Kind::Constant_Data, nullptr, "qio"},
    {21, "descriptors: Light: Directional, Light: Spot", Kind::Builder, [] { build_descriptors(LIGHTS_DIRECTIONAL_SPOT); }, "nodes"},
    {22, "expression builtins of two arguments", Kind::Constant_Data, nullptr, "expr_lang"},
    {23, "scene descriptors: Volume Processing ... Import", Kind::Builder, [] { build_descriptors(SCENE_DESCRIPTORS_3); }, "nodes"},
    {24, "expression builtins of one argument", Kind::Constant_Data, nullptr, "expr_lang"},
    {25, "descriptor: Camera", Kind::Builder, [] { build_descriptors(CAMERA); }, "nodes"},
    {26, "default random generator seed", Kind::Builder, graph::seed_default_random_from_clock, "qts"},
};
// clang-format on

}  // namespace

// The span views a constexpr array with static storage, so a caller may keep it for the life of
// the process.
std::span<const Global_Table_Step> global_table_steps() { return STEPS; }

std::string_view global_table_step_kind_name(Global_Table_Step_Kind kind) {
  // Without a default label, compilers that warn about unhandled enumerators can point here when a
  // kind is added.
  switch (kind) {
    case Kind::Builder: return "builder";
    case Kind::Constant_Data: return "constant data";
    case Kind::Not_Yet: return "not yet";
  }
  // Reached only by a value outside the enumerators, such as one cast from 7.
  return "";
}

}  // namespace flamelux2

void init_global_tables() {
  // The pointer decides, not the kind: step 4 builds two light descriptors, while step 5 has a
  // null pointer and is passed over.
  for (const flamelux2::Global_Table_Step& step : flamelux2::global_table_steps())
    if (step.build) step.build();
  // The render interface's back ends beside the built-in ones.
  qri::register_gl_backend();
}
