/*
 * Holds the table of node kinds and turns it into the descriptors that the registry and the nodes
 * use. At the first request one descriptor is built for each row that has a parameter function,
 * with header, procedures, parameters and pins; the other kinds get theirs from the graph package.
 * Registration then adds all rows to a registry together with the rule that decides which pins may
 * be linked. That rule depends on pin labels and on the order in which pins are created here, so
 * the two must change together. The lists for menus and capture types are fixed data beside it.
 */
#include "flamelux2/nodes/node_types.h"

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_collider.h"
#include "flamelux2/nodes/node_emitter.h"
#include "flamelux2/nodes/node_force_line.h"
#include "flamelux2/nodes/node_force_noise.h"
#include "flamelux2/nodes/node_force_point.h"
#include "flamelux2/nodes/node_force_toroidal.h"
#include "flamelux2/nodes/node_force_vector_field.h"
#include "flamelux2/nodes/node_force_vorticles.h"
#include "flamelux2/nodes/node_ground.h"
#include "flamelux2/nodes/node_import.h"
#include "flamelux2/nodes/node_light_directional.h"
#include "flamelux2/nodes/node_light_spot.h"
#include "flamelux2/nodes/node_particles_emitter.h"
#include "flamelux2/nodes/node_scene.h"
#include "flamelux2/nodes/node_shape_blend.h"
#include "flamelux2/nodes/node_shape_burst.h"
#include "flamelux2/nodes/node_shape_modifier.h"
#include "flamelux2/nodes/node_shape_noise.h"
#include "flamelux2/nodes/node_shape_particles.h"
#include "flamelux2/nodes/node_shape_primitive.h"
#include "flamelux2/nodes/node_shape_transform.h"
#include "flamelux2/nodes/node_shading.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/nodes/node_skybox.h"
#include "flamelux2/nodes/node_volume.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"

namespace nodes {

GRAPH_DESCRIBE_RECORD(Pin_Info, "nodes", GRAPH_BASE(base, graph::Pin_Info_Base))

namespace {

using graph::Type_Id;
using graph::type_of;

// The type is stored as a function and is called only when needed, not while the table is
// initialised. A null parameter function marks a kind whose descriptor comes from the graph
// package, and Scene_Infos passes over such a row. The header values are positional: label,
// description, tabs, instance limit, toggleable, exporter and import extensions. The two flags
// side by side are easy to swap. Rows are registered in this order.
const Node_Type_Row TABLE[] = {
    {"Node_Camera", graph::type_of<Node_Camera>, camera_parameters,
     {"Camera", "This node represents a camera that can be used to render images from a specific vantage point. Cameras can be imported if needed.", {"General", "Transform", "Display", "Preview", "Backplate"}, 0, false, false, {"png", "tga", "jpg", "exr"}}},
    {"Node_Color_Gradient", graph::type_of<graph::Node_Color_Gradient>, nullptr, {}},  // described by the graph package
    {"Node_Color_Selector", graph::type_of<graph::Node_Color_Selector>, nullptr, {}},  // described by the graph package
    {"Node_Light_Point", graph::type_of<Node_Light_Point>, light_point_parameters,
     {"Light: Point", "This node represents a point light.", {}, 0, true, false, {}}},
    {"Node_Light_Directional", graph::type_of<Node_Light_Directional>, light_directional_parameters,
     {"Light: Directional", "This node represent a directional light. This light type mimics the sun.", {}, 0, true, false, {}}},
    {"Node_Light_Ambient", graph::type_of<Node_Light_Ambient>, light_ambient_parameters,
     {"Light: Ambient", "This node represents an ambient light. Ambient light can help lighten or darken areas not affected by light, as well as increase shadowing in occluded areas.", {}, 0, true, false, {}}},
    {"Node_Light_Spot", graph::type_of<Node_Light_Spot>, light_spot_parameters,
     {"Light: Spot", "This node represent a spot light.", {}, 0, true, false, {}}},
    {"Node_Simulation", graph::type_of<Node_Simulation>, simulation_parameters,
     {"Simulation", "This node represents the simulator.", {}, 1, false, false, {}}},
    {"Node_Shading", graph::type_of<Node_Shading>, shading_parameters,
     {"Shading", "This node contains all parameters related to the shading/lighting.", {}, 1, false, false, {}}},
    {"Node_Ground", graph::type_of<Node_Ground>, ground_parameters,
     {"Ground", "This node represents a visual representation of a ground plane. It contains no collision data.", {}, 0, true, false, {}}},
    {"Node_Skybox", graph::type_of<Node_Skybox>, skybox_parameters,
     {"Skybox", "This node represents a skybox. This can shade the viewport background as a gradient, solid color, or an atmosphere. HDRI is not supported yet.", {}, 0, true, false, {}}},
    {"Node_Volume", graph::type_of<Node_Volume>, volume_parameters,
     {"Volume Processing", "This node represents a volume", {}, 1, false, false, {}}},
    {"Node_Scene", graph::type_of<Node_Scene>, scene_parameters,
     {"Scene", "This node represent a scene.", {"Tonemapping", "Colors", "Vignetting", "Style"}, 1, false, false, {}}},
    {"Node_Emitter", graph::type_of<Node_Emitter>, emitter_parameters,
     {"Emitter: Volume", "This node represents an emitter that can inject Flames, Fuel, Smoke, Temperature, and Velocity into the simulation based on a volumetric shape.", {"Activity", "Transform", "Emission", "Pressure", "Forces", "Visuals"}, 8, true, false, {}}},
    {"Node_Particles_Emitter", graph::type_of<Node_Particles_Emitter>, particles_emitter_parameters,
     {"Emitter: Particles", "This node represents an emitter that can spawn GPU particles. It can also inject Flames, Fuel, Smoke, Temperature, and Velocity into the simulation based on the position and size of the emitted particles.", {}, 0, true, false, {}}},
    {"Node_Shape_Primitive", graph::type_of<Node_Shape_Primitive>, shape_primitive_parameters,
     {"Shape: Primitive", "This node represents a shape primitive.", {}, 0, true, false, {}}},
    {"Node_Shape_Burst", graph::type_of<Node_Shape_Burst>, shape_burst_parameters,
     {"Shape: Burst", "This node represents a shape burst.", {"Main", "Transform", "Positions", "Shapes"}, 0, true, false, {}}},
    {"Node_Shape_Noise", graph::type_of<Node_Shape_Noise>, shape_noise_parameters,
     {"Shape: Noise", "This node represents an emitter shape based on a noise field.", {}, 0, true, false, {}}},
    {"Node_Shape_Blend", graph::type_of<Node_Shape_Blend>, shape_blend_parameters,
     {"Shape: Blend", "This node blends multiple shapes in one shape.", {}, 0, true, false, {}}},
    {"Node_Shape_Particles", graph::type_of<Node_Shape_Particles>, shape_particles_parameters,
     {"Shape: Particles", "This node represents an emitter shape based on a particle system.", {"Main", "Transform", "Emission", "Motion", "Shape", "Collisions"}, 0, true, false, {}}},
    {"Node_Shape_Modifier", graph::type_of<Node_Shape_Modifier>, shape_modifier_parameters,
     {"Shape: Modifier", "This node allows modification of a shape.", {}, 0, true, false, {}}},
    {"Node_Shape_Transform", graph::type_of<Node_Shape_Transform>, shape_transform_parameters,
     {"Shape: Transform", "This node represents a shape transform. It can optionally combine several input shapes by plugging them all into the single pin, which is equivalent to chaining multiple Union blend nodes.", {}, 0, true, false, {}}},
    {"Node_Import", graph::type_of<Node_Import>, import_parameters,
     {"Import", "This node represents an import.", {"Asset", "Animations", "Transform", "Playback", "Simulation", "Rendering", "Mask 1", "Mask 2", "Mask 3", "Mask 4"}, 0, true, false, {"fbx", "abc", "obj"}}},
    {"Node_Collider", graph::type_of<Node_Collider>, collider_parameters,
     {"Collider", "This node represents a collider for volumes or particles. The input shapes can range from standard primitives to animated meshes.", {"General", "Transform", "Physics", "Visuals"}, 8, true, false, {}}},
    {"Node_Oscillator", graph::type_of<graph::Node_Oscillator>, nullptr, {}},  // described by the graph package
    {"Node_Adsr", graph::type_of<graph::Node_Adsr>, nullptr, {}},  // described by the graph package
    {"Node_Midi", graph::type_of<graph::Node_Midi>, nullptr, {}},  // described by the graph package
    {"Node_Cycle", graph::type_of<graph::Node_Cycle>, nullptr, {}},  // described by the graph package
    {"Node_Constant", graph::type_of<graph::Node_Constant>, nullptr, {}},  // described by the graph package
    {"Node_Combine", graph::type_of<graph::Node_Combine>, nullptr, {}},  // described by the graph package
    {"Node_Math", graph::type_of<graph::Node_Math>, nullptr, {}},  // described by the graph package
    {"Node_Time_Shift", graph::type_of<graph::Node_Time_Shift>, nullptr, {}},  // described by the graph package
    {"Node_Color", graph::type_of<graph::Node_Color>, nullptr, {}},  // described by the graph package
    {"Node_Force_Point", graph::type_of<Node_Force_Point>, force_point_parameters,
     {"Force: Point", "This node represents a force that is generated around a point and can be used to inject custom velocities into the simulation and apply forces to particles.", {"General", "Transform", "Chaos", "Masking", "Visual"}, 0, true, false, {}}},
    {"Node_Force_Vorticles", graph::type_of<Node_Force_Vorticles>, force_vorticles_parameters,
     {"Force: Vorticles", "This node represents an emitter for vorticles that can be used to inject custom velocities into the simulation. Vorticles are similar to particles in which they each have independent values at a specific point in space. However, these allow you to inject forces or vorticity from the position of a particle, hence the name vorticles.", {"Main", "Transform", "Position", "Orientation", "Life", "Force", "Size", "Visual"}, 1, true, false, {}}},
    {"Node_Force_Line", graph::type_of<Node_Force_Line>, force_line_parameters,
     {"Force: Line", "This node represents a force that is generated around a line and can be used to inject custom velocities into the simulation and apply forces to particles. This is useful for creating tornadoes, push forces, wind shears, rotating portals, and other various phenomenon.", {"General", "Transform", "Chaos", "Masking", "Visual"}, 0, true, false, {}}},
    {"Node_Force_Toroidal", graph::type_of<Node_Force_Toroidal>, force_toroidal_parameters,
     {"Force: Toroidal", "This node represents a toroidal force and can be used to inject custom velocities into the simulation and apply forces to particles. This emulates something akin to a magnetic field.", {"General", "Transform", "Chaos", "Masking", "Visual"}, 0, true, false, {}}},
    {"Node_Force_Vector_Field", graph::type_of<Node_Force_Vector_Field>, force_vector_field_parameters,
     {"Force: Vector Field", "This node represents an imported .fga vector field that can be used to inject custom velocities into the simulation and apply forces to particles.", {"Asset", "Transform", "Chaos", "Masking", "Info", "Visual"}, 1, true, false, {}}},
    {"Node_Force_Noise", graph::type_of<Node_Force_Noise>, force_noise_parameters,
     {"Force: Noise", "This node represents a force comprised of random noise that can be used to inject random velocities into the simulation and apply forces to particles. This is very useful for adding detail or chaos to any simulation.", {"General", "Transform", "Masking", "Visual"}, 0, true, false, {}}},
    {"Node_Render", graph::type_of<Node_Render>, render_parameters,
     {"Render", "Used to set render settings and export to image files", {"Capture Types", "Export", "Render Settings"}, 0, false, true, {}}},
    {"Node_Export_VDB", graph::type_of<Node_Export_VDB>, export_vdb_parameters,
     {"Export: VDB", "This node represents the ability to export VDB files to other packages.", {"Export", "Controls", "Advanced"}, 0, false, true, {}}},
    {"Node_Export_Particles", graph::type_of<Node_Export_Particles>, export_particles_parameters,
     {"Export: Particles", "This node represents the ability to export particles to .abc Alembic files.", {"Export", "Controls"}, 0, false, true, {}}},
    {"Node_Camera_Utility_Look_At", graph::type_of<Node_Camera_Utility_Look_At>, camera_utility_look_at_parameters,
     {"Camera: Look At", "This node plugs into a camera to set a specific look at position and is great for achieving smooth panning shots and orbits around volumes.", {}, 0, false, false, {}}},};
// Adding or removing a row stops the build here, a reminder to update what is matched by name
// elsewhere: the pins, the procedure slots, the lists and the menu groups. None of those is
// checked against the table.
static_assert(std::size(TABLE) == 43);

// ---------------------------------------------------------------- lists

const std::string_view MODULATOR[] = {"Node_Constant", "Node_Oscillator", "Node_Adsr", "Node_Cycle",
                                      "Node_Combine",  "Node_Math",       "Node_Time_Shift", "Node_Midi"};
// The eight modulators plus Node_Color and Node_Color_Selector. The gradient list below has
// Node_Color_Gradient instead of the selector.
const std::string_view COLOR[] = {"Node_Constant", "Node_Oscillator", "Node_Adsr",          "Node_Cycle", "Node_Combine",
                                  "Node_Math",     "Node_Time_Shift", "Node_Color", "Node_Color_Selector", "Node_Midi"};
const std::string_view COLOR_GRADIENT[] = {"Node_Constant", "Node_Oscillator", "Node_Adsr",  "Node_Cycle",
                                           "Node_Combine",  "Node_Math",       "Node_Time_Shift", "Node_Color",
                                           "Node_Color_Gradient", "Node_Midi"};
// Used both for the Lights input of the shading node and for the public list, so a new light kind
// added here can be linked at once.
const std::string_view LIGHT[] = {"Node_Light_Point", "Node_Light_Directional", "Node_Light_Ambient", "Node_Light_Spot"};
// These kinds are accepted by the Forces inputs of both the simulation and the emitter.
const std::string_view FORCE[] = {"Node_Force_Point", "Node_Force_Line",         "Node_Force_Toroidal",
                                  "Node_Force_Noise", "Node_Force_Vector_Field", "Node_Force_Vorticles"};
// The sources a shape input accepts. SHAPE_OUTPUT is the view from the other end, and a new shape
// kind usually touches both: a kind that takes shapes in and gives one out, such as
// Node_Shape_Blend, stands in each.
const std::string_view SHAPE_INPUT[] = {"Node_Shape_Primitive", "Node_Shape_Burst",     "Node_Shape_Noise",
                                        "Node_Shape_Particles", "Node_Shape_Modifier",  "Node_Shape_Transform",
                                        "Node_Shape_Blend",     "Node_Import"};
// The receivers of a shape. Node_Force_Vorticles is the one force kind not listed, as it is given
// no mask input in add_pins.
const std::string_view SHAPE_OUTPUT[] = {"Node_Shape_Modifier", "Node_Shape_Transform",   "Node_Shape_Blend",
                                         "Node_Emitter",        "Node_Collider",          "Node_Volume",
                                         "Node_Particles_Emitter", "Node_Force_Point",    "Node_Force_Noise",
                                         "Node_Force_Line",     "Node_Force_Vector_Field", "Node_Force_Toroidal"};
// The receivers of the import's geometry and mask outputs: SHAPE_OUTPUT without
// Node_Shape_Transform, which is among the transform targets below.
const std::string_view GEOMETRY_OUTPUT[] = {"Node_Shape_Modifier",  "Node_Shape_Blend",    "Node_Emitter",
                                            "Node_Collider",        "Node_Volume",         "Node_Particles_Emitter",
                                            "Node_Force_Point",     "Node_Force_Noise",    "Node_Force_Line",
                                            "Node_Force_Vector_Field", "Node_Force_Toroidal"};
// Has two uses: it fills the import's Transform output, and it tells the link rule which receivers
// tell geometry and transform apart by the input's label. It names the same 13 kinds as
// snapshot_update_of, so a new placeable kind belongs in both.
const std::string_view TRANSFORM_TARGET[] = {
    "Node_Collider",       "Node_Emitter",         "Node_Particles_Emitter",  "Node_Force_Line",      "Node_Force_Noise",
    "Node_Force_Point",    "Node_Force_Toroidal",  "Node_Force_Vector_Field", "Node_Force_Vorticles", "Node_Shape_Burst",
    "Node_Shape_Primitive", "Node_Shape_Particles", "Node_Shape_Transform"};
const std::string_view CAMERA[] = {"Node_Camera"};

// A plain scan over the table, null for an unknown name. The pointer refers to static data and
// stays valid.
const Node_Type_Row* row_by_name(std::string_view name) {
  for (const Node_Type_Row& r : TABLE)
    if (r.name == name) return &r;
  return nullptr;
}

// The type of a scene kind by registered name (the static pins name only
// scene kinds).
Type_Id scene_type(std::string_view name) {
  const Node_Type_Row* r = row_by_name(name);
  // A misspelled name in a pin list is caught here, before the null row would be used. As the
  // descriptors are built together, one bad name shows at the first request for any of them.
  qts::ensure(r != nullptr, "pin lists name registered kinds only");
  return r->type();
}

// Keeps the order of the names and does not remove duplicates.
std::vector<Type_Id> scene_types(std::span<const std::string_view> names) {
  std::vector<Type_Id> out;
  for (std::string_view n : names) out.push_back(scene_type(n));
  return out;
}
// Lets a call pass names in braces, which do not convert to a span by themselves. The list's
// storage lives until the call returns, and the result holds types, not views of it.
std::vector<Type_Id> scene_types(std::initializer_list<std::string_view> names) {
  return scene_types(std::span<const std::string_view>(names.begin(), names.size()));
}

// Fills only the four fields that differ between the static pins; the rest of the record keeps its
// defaults. The strings and the type list are taken by value and moved in.
graph::Pin_Info_Base pin(std::string label, std::string description, bool singleton, std::vector<Type_Id> types) {
  graph::Pin_Info_Base p;
  p.label = std::move(label);
  p.description = std::move(description);
  p.singleton = singleton;
  p.compatible_types = std::move(types);
  return p;
}

// Names for the singleton argument of pin(), so that the long calls below can be read without
// counting arguments.
constexpr bool SINGLE = true;
constexpr bool MANY = false;

// ---------------------------------------------------------------- static pins

void add_pins(std::string_view name, graph::Node_Info* info) {
  // Pins get their position from the order of the calls, so moving a call moves the pin. For the
  // import node the link rule counts on those positions. The vectors must not grow once nodes
  // refer to their elements, because a reallocation would change the addresses the rule compares.
  // A name without a branch gets no pins.
  auto& in = info->inputs;
  auto& out = info->outputs;
  // Functions instead of ready lists: the names are resolved only in the branches that need them,
  // and each pin gets a vector of its own to move from.
  auto shape_in = [] { return scene_types(SHAPE_INPUT); };
  auto shape_out = [] { return scene_types(SHAPE_OUTPUT); };
  if (name == "Node_Camera") {
    // The label "Control" is more than text: the link rule looks for it when an import is the
    // source.
    in.push_back(pin("Control", "External control for camera, such as look at.", SINGLE,
                     scene_types({"Node_Camera_Utility_Look_At", "Node_Import"})));
    out.push_back(pin("Camera", "Represents camera data.", MANY, {}));
  } else if (name == "Node_Light_Point") {
    out.push_back(pin("Light", "Represents point light data.", MANY, {}));
  } else if (name == "Node_Light_Directional") {
    out.push_back(pin("Light", "Represents directional light data.", MANY, {}));
  } else if (name == "Node_Light_Ambient") {
    out.push_back(pin("Light", "Represents ambient light data.", MANY, {}));
  } else if (name == "Node_Light_Spot") {
    out.push_back(pin("Light", "Represents spot light data.", MANY, {}));
  } else if (name == "Node_Simulation") {
    in.push_back(pin("Forces", "Represents simulation force data.", MANY, scene_types(FORCE)));
    // The limit is formatted into the description from the constant, so the text follows when the
    // constant changes.
    in.push_back(pin("Emitters",
                     fmt::format("Represents emitter data. The particle emitters emit from their first {} shape links "
                                 "in all, in link order; further ones are left out.",
                                 PARTICLE_EMITTER_RECORDS_MOST),
                     MANY, scene_types({"Node_Emitter", "Node_Particles_Emitter"})));
    in.push_back(pin("Colliders", "Represents collider data.", MANY, scene_types({"Node_Collider"})));
    // The two output labels have to equal the labels of the scene's inputs. The link rule compares
    // them, and renaming one side only would refuse every link from the simulation to the scene.
    out.push_back(pin("Volume", "Represents simulation data.", MANY, scene_types({"Node_Volume", "Node_Scene"})));
    out.push_back(pin("Particles", "Represents particles data.", MANY, scene_types({"Node_Scene", "Node_Export_Particles"})));
  } else if (name == "Node_Shading") {
    // The limit concerns active lights in node order, as the text says, not links: the pin itself
    // accepts many.
    in.push_back(pin("Lights",
                     fmt::format("Lights contribution to the shading. The first {} active lights, in the graph's "
                                 "node order, light the render; further ones are left out.",
                                 SHADING_LIGHTS_MOST),
                     MANY, scene_types(LIGHT)));
    out.push_back(pin("Shading", "Represents shading data.", SINGLE, {}));
  } else if (name == "Node_Ground") {
    out.push_back(pin("Ground", "Represents data for a ground plane.", SINGLE, {}));
  } else if (name == "Node_Skybox") {
    in.push_back(pin("Sun", "Represents data from a directional light.", MANY, scene_types({"Node_Light_Directional"})));
    out.push_back(pin("Skybox", "Represents skybox data.", SINGLE, {}));
  } else if (name == "Node_Volume") {
    in.push_back(pin("Volume", "Represents simulation data.", SINGLE, scene_types({"Node_Simulation"})));
    in.push_back(pin("Mask Shapes", "Represents the shapes used to mask the rendering volume.", MANY, shape_in()));
    out.push_back(pin("Volume", "Represents volume data.", MANY, scene_types({"Node_Scene"})));
    out.push_back(pin("VDB", "VDB data for `Export: VDB` export node", MANY, scene_types({"Node_Export_VDB"})));
  } else if (name == "Node_Scene") {
    in.push_back(pin("Shading", "Represents shading data.", SINGLE, scene_types({"Node_Shading"})));
    in.push_back(pin("Skybox", "Represents skybox data.", SINGLE, scene_types({"Node_Skybox"})));
    in.push_back(pin("Ground", "Represents ground data.", SINGLE, scene_types({"Node_Ground"})));
    // Accepts a processed volume or the simulation directly. The Particles input below also
    // accepts the simulation, so the node type alone cannot tell which output belongs where; the
    // labels settle it.
    in.push_back(pin("Volume", "Represents volume data.", SINGLE, scene_types({"Node_Volume", "Node_Simulation"})));
    in.push_back(pin("Particles", "Particle data from simulation node", SINGLE, scene_types({"Node_Simulation"})));
    out.push_back(pin("Scene", "Represents scene data.", MANY, scene_types({"Node_Render"})));
  } else if (name == "Node_Emitter") {
    in.push_back(pin("Shapes", "Represents incoming shape data for this emitter.", MANY, shape_in()));
    in.push_back(pin("Forces", "Represents incoming force data that will be applied to this emitter.", MANY,
                     scene_types(FORCE)));
    out.push_back(pin("Emitter",
                      "Represents Flames, Fuel, Smoke, Temperature, and Velocity emission data to be passed to the "
                      "next node.",
                      MANY, scene_types({"Node_Simulation"})));
  } else if (name == "Node_Particles_Emitter") {
    // Narrower than the general shape list. The other shapes still name this emitter among their
    // receivers, because they can reach it through Mask Shapes below.
    in.push_back(pin("Shape",
                     fmt::format("Represents the shape for this emitter - only primitives and import are permitted. "
                                 "The emitters of a Simulation emit from {} shape links in all.",
                                 PARTICLE_EMITTER_RECORDS_MOST),
                     MANY, scene_types({"Node_Shape_Primitive", "Node_Import"})));
    in.push_back(pin("Mask Shapes", "Represents the shape mask for this emitter.", MANY, shape_in()));
    out.push_back(pin("Particle Emitter", "Represents particle emitter data.", MANY, scene_types({"Node_Simulation"})));
  } else if (name == "Node_Shape_Primitive") {
    out.push_back(pin("Shape",
                      "Represents a primitive shape based on distance functions, used to construct emitter, mask and "
                      "collider shapes.",
                      MANY, shape_out()));
  } else if (name == "Node_Shape_Burst") {
    out.push_back(pin("Shape",
                      "Represents a burst shape based on distance functions, used to construct emitter, mask and "
                      "collider shapes.",
                      MANY, shape_out()));
  } else if (name == "Node_Shape_Noise") {
    out.push_back(pin("Shape",
                      "Represents a primitive shape based on a noise field, used to construct emitter and collider "
                      "shapes.",
                      MANY, shape_out()));
  } else if (name == "Node_Shape_Blend") {
    // Two single inputs instead of one for many, since the blend tells shape A from shape B.
    in.push_back(pin("Shape A", "Shape A.", SINGLE, shape_in()));
    in.push_back(pin("Shape B", "Shape B.", SINGLE, shape_in()));
    out.push_back(pin("Shape", "Shape resulting of the blending of shape A and B.", MANY, shape_out()));
  } else if (name == "Node_Shape_Particles") {
    out.push_back(pin("Shape",
                      "Represents a primitive shape based on a particle system, used to construct emitter and "
                      "collider shapes.",
                      MANY, shape_out()));
    // The second output has the same receivers as the first, so the two differ only in label and
    // position.
    out.push_back(pin("Impact shape",
                      "Represents a primitive shape based on the impacts of a particle system, used to construct "
                      "emitter and collider shapes.",
                      MANY, shape_out()));
  } else if (name == "Node_Shape_Modifier") {
    in.push_back(pin("Shape", "Source shape before modification.", SINGLE, shape_in()));
    // No particle emitter: a modified shape cannot seed particles.
    out.push_back(pin("Shape", "Shape after modification.", MANY,
                      scene_types({"Node_Shape_Transform", "Node_Shape_Modifier", "Node_Shape_Blend", "Node_Emitter",
                                   "Node_Collider", "Node_Volume", "Node_Force_Line", "Node_Force_Point",
                                   "Node_Force_Noise", "Node_Force_Toroidal", "Node_Force_Vector_Field"})));
  } else if (name == "Node_Shape_Transform") {
    in.push_back(pin("Shapes", "Source shapes before transformation.", MANY, shape_in()));
    out.push_back(pin("Shape", "Shape after transformation.", MANY, shape_out()));
  } else if (name == "Node_Import") {
    // These five must come first and in this order: they take positions 0 to 4, which the link
    // rule treats as geometry, and leave position 5 to Transform. A new output in between would
    // make the rule mistake it for the transform.
    for (const char* label : {"Geometry", "Mask 1", "Mask 2", "Mask 3", "Mask 4"})
      out.push_back(pin(label, label, MANY, scene_types(GEOMETRY_OUTPUT)));
    std::vector<Type_Id> transform = scene_types(TRANSFORM_TARGET);
    // Added to this pin only, not to TRANSFORM_TARGET: the link rule lets the VDB export through
    // before it looks at that list.
    transform.push_back(scene_type("Node_Export_VDB"));
    out.push_back(pin("Transform",
                      "The transform can be applied to VDB grids to make them line up with the mesh. This works by "
                      "using the inverse transform of the Import node as the transform of the VDB grids.",
                      MANY, std::move(transform)));
  } else if (name == "Node_Collider") {
    in.push_back(pin("Shapes", "Represents incoming shape data for this collider.", MANY, shape_in()));
    out.push_back(pin("Collider", "Represents velocity and collision data to be passed to the next node.", MANY,
                      scene_types({"Node_Simulation"})));
  } else if (name == "Node_Force_Point" || name == "Node_Force_Line" || name == "Node_Force_Toroidal" ||
             name == "Node_Force_Vector_Field" || name == "Node_Force_Noise") {
    // The five forces share one mask input and one output; only the vector field's description
    // differs.
    in.push_back(pin("Mask Shapes", "Source shapes before transformation.", MANY, shape_in()));
    out.push_back(pin("Force",
                      name == "Node_Force_Vector_Field" ? "Represents vector field data." : "Represents force data.",
                      MANY, scene_types({"Node_Emitter", "Node_Simulation"})));
  } else if (name == "Node_Force_Vorticles") {
    // Has a branch of its own because it takes no mask shapes.
    out.push_back(pin("Force", "Represents force data.", MANY, scene_types({"Node_Emitter", "Node_Simulation"})));
  } else if (name == "Node_Render") {
    in.push_back(pin("Camera", "Represents camera data.", SINGLE, scene_types({"Node_Camera"})));
    in.push_back(pin("Scene", "Represents scene data.", SINGLE, scene_types({"Node_Scene"})));
  } else if (name == "Node_Export_VDB") {
    // Takes its grids from the volume node's VDB output, not straight from the simulation.
    in.push_back(pin("VDB", "Represents VDB data.", SINGLE, scene_types({"Node_Volume"})));
    in.push_back(pin("Transform",
                     "The transform of an Import node can be used to align the VDB grids to the geometry.  This "
                     "works by using the inverse transform of the Import node as the transform of the VDB grids.",
                     SINGLE, scene_types({"Node_Import"})));
  } else if (name == "Node_Export_Particles") {
    in.push_back(pin("Particles", "Emitted Particles", SINGLE, scene_types({"Node_Simulation"})));
  } else if (name == "Node_Camera_Utility_Look_At") {
    out.push_back(pin("Camera Control", "Connects to camera data.", MANY, scene_types({"Node_Camera"})));
  }
}

// ---------------------------------------------------------------- procedures

// The per-frame transform snapshot of the placeable kinds.
template <typename T>
void snapshot_update(graph::Node* node) {
  T* n = graph::node_as<T>(node);
  n->transform.position = n->position;
  // Decided at compile time for each kind: a record without a rotation member still compiles, and
  // its transform.rotation is left as it was.
  if constexpr (requires { n->rotation; }) n->transform.rotation = n->rotation;
}

using Update = void (*)(graph::Node*);
// Maps the name to the instance of the template made for that record type. The pairs must agree,
// since the instance reads the node as its own type. Null for other kinds means no update, unless
// one of the slot functions below sets its own.
Update snapshot_update_of(std::string_view name) {
  if (name == "Node_Collider") return snapshot_update<Node_Collider>;
  if (name == "Node_Force_Line") return snapshot_update<Node_Force_Line>;
  if (name == "Node_Force_Point") return snapshot_update<Node_Force_Point>;
  if (name == "Node_Force_Vorticles") return snapshot_update<Node_Force_Vorticles>;
  if (name == "Node_Force_Noise") return snapshot_update<Node_Force_Noise>;
  if (name == "Node_Force_Toroidal") return snapshot_update<Node_Force_Toroidal>;
  if (name == "Node_Force_Vector_Field") return snapshot_update<Node_Force_Vector_Field>;
  if (name == "Node_Emitter") return snapshot_update<Node_Emitter>;
  if (name == "Node_Particles_Emitter") return snapshot_update<Node_Particles_Emitter>;
  if (name == "Node_Shape_Primitive") return snapshot_update<Node_Shape_Primitive>;
  if (name == "Node_Shape_Burst") return snapshot_update<Node_Shape_Burst>;
  if (name == "Node_Shape_Particles") return snapshot_update<Node_Shape_Particles>;
  if (name == "Node_Shape_Transform") return snapshot_update<Node_Shape_Transform>;
  return nullptr;
}

// The Import, Camera and Look At kinds' own slot procedures.
void install_camera_and_import_slots(std::string_view name, graph::Node_Vtable& v) {
  // Only the slots named here are set; the others keep what the descriptor had. The import needs a
  // matching set: init and delete_ for what the record holds, read_metadata and write_metadata for
  // the entries in a project.
  if (name == "Node_Import") {
    v.init = node_import_init;
    v.delete_ = node_import_delete;
    v.get_parameters = node_import_get_parameters;
    v.read_metadata = node_import_read_metadata;
    v.write_metadata = node_import_write_metadata;
  } else if (name == "Node_Camera") {
    // The camera is not among the snapshot kinds, so this fills an empty slot and replaces
    // nothing.
    v.update = node_camera_update;
    v.get_parameters = node_camera_get_parameters;
  } else if (name == "Node_Camera_Utility_Look_At") {
    v.get_parameters = node_camera_look_at_get_parameters;
  }
}

// The panels, modes and curves of the other kinds that have their own; the
// emitter keeps its snapshot update.
void install_panel_slots(std::string_view name, graph::Node_Vtable& v) {
  // Runs after snapshot_update_of has filled the update slot, so an assignment to v.update here
  // would replace a snapshot. The four kinds that do so, simulation, shading, directional light
  // and spot light, are not placeable kinds and lose nothing. A placeable kind given its own
  // update would have to copy the transform itself.
  if (name == "Node_Simulation") {
    v.update = node_simulation_update;
    v.get_tabs = node_simulation_get_tabs;
    v.get_parameters = node_simulation_get_parameters;
  } else if (name == "Node_Scene") {
    v.get_parameters = node_scene_get_parameters;
  } else if (name == "Node_Shading") {
    v.update = node_shading_update;
    v.get_tabs = node_shading_get_tabs;
    v.get_parameters = node_shading_get_parameters;
  } else if (name == "Node_Emitter") {
    // Sets the panel only and leaves v.update alone, which keeps the position and rotation copied
    // into the transform.
    v.get_parameters = node_emitter_get_parameters;
  } else if (name == "Node_Volume") {
    v.init = node_volume_init;
    v.get_tabs = node_volume_get_tabs;
    v.get_parameters = node_volume_get_parameters;
  } else if (name == "Node_Light_Directional") {
    v.update = node_light_directional_update;
    v.get_parameters = node_light_directional_get_parameters;
  } else if (name == "Node_Light_Spot") {
    v.update = node_light_spot_update;
    v.get_parameters = node_light_spot_get_parameters;
    // The spot light sets a reader without a writer, unlike the vector field and the particle
    // shape, which set both.
    v.read_metadata = node_light_spot_read_metadata;
  } else if (name == "Node_Skybox") {
    v.get_parameters = node_skybox_get_parameters;
  } else if (name == "Node_Ground") {
    v.get_parameters = node_ground_get_parameters;
  } else if (name == "Node_Collider") {
    v.get_parameters = node_collider_get_parameters;
  } else if (name == "Node_Force_Line") {
    v.get_parameters = node_force_line_get_parameters;
  } else if (name == "Node_Force_Point") {
    v.get_parameters = node_force_point_get_parameters;
  } else if (name == "Node_Force_Noise") {
    v.get_parameters = node_force_noise_get_parameters;
  } else if (name == "Node_Force_Toroidal") {
    v.get_parameters = node_force_toroidal_get_parameters;
  } else if (name == "Node_Force_Vector_Field") {
    // delete_ goes with the metadata pair for this kind and for the particle shape.
    v.delete_ = node_force_vector_field_delete;
    v.get_parameters = node_force_vector_field_get_parameters;
    v.read_metadata = node_force_vector_field_read_metadata;
    v.write_metadata = node_force_vector_field_write_metadata;
  } else if (name == "Node_Force_Vorticles") {
    v.get_parameters = node_force_vorticles_get_parameters;
  } else if (name == "Node_Particles_Emitter") {
    v.init = node_particles_emitter_init;
    v.get_tabs = node_particles_emitter_get_tabs;
    v.get_parameters = node_particles_emitter_get_parameters;
  } else if (name == "Node_Shape_Primitive") {
    v.get_parameters = node_shape_primitive_get_parameters;
  } else if (name == "Node_Shape_Blend") {
    v.get_parameters = node_shape_blend_get_parameters;
  } else if (name == "Node_Shape_Modifier") {
    v.get_parameters = node_shape_modifier_get_parameters;
  } else if (name == "Node_Shape_Noise") {
    v.get_parameters = node_shape_noise_get_parameters;
  } else if (name == "Node_Shape_Transform") {
    v.get_parameters = node_shape_transform_get_parameters;
  } else if (name == "Node_Shape_Burst") {
    v.init = node_shape_burst_init;
    // init and delete_ are set together here.
    v.delete_ = node_shape_burst_delete;
    v.get_parameters = node_shape_burst_get_parameters;
  } else if (name == "Node_Shape_Particles") {
    v.delete_ = node_shape_particles_delete;
    v.get_parameters = node_shape_particles_get_parameters;
    v.read_metadata = node_shape_particles_read_metadata;
    v.write_metadata = node_shape_particles_write_metadata;
  }
}

// ---------------------------------------------------------------- descriptors

// The enumeration display names of the Import master scale (U+00D7 sign).
std::map<graph::i64, std::string> master_scale_names() {
  // The key is the enumeration's value: value i stands for a factor of ten to the power i - 4, so
  // 0 is 0.0001, 4 is 1 and 8 is 10000. The keys must stay in step with the code that applies the
  // scale.
  return {{0, "\u00d7 0.0001"}, {1, "\u00d7 0.001"}, {2, "\u00d7 0.01"}, {3, "\u00d7 0.1"}, {4, "\u00d7 1"},
          {5, "\u00d7 10"},     {6, "\u00d7 100"},  {7, "\u00d7 1000"}, {8, "\u00d7 10000"}};
}

// Adds display details to parameters made by the record's own description. They are found by full
// name, so a renamed field silently loses its details: no entry matches and nothing is reported.
void complete_parameters(std::string_view name, std::vector<graph::Parameter_Info>& params) {
  for (graph::Parameter_Info& p : params) {
    if (name == "Node_Import" && p.name == "curr_xform.master_scale") p.enum_names = master_scale_names();
    // A prefix, so that all members of mask_modes are covered without naming each.
    if (name == "Node_Import" && p.name.starts_with("mask_modes.")) p.enum_as_buttons = true;
    if (name == "Node_Render" && p.name == "export_mode") p.enum_as_buttons = true;
  }
}

// Builds all scene descriptors in one go and indexes them by type. The map holds plain pointers
// and does not free them.
struct Scene_Infos {
  std::map<Type_Id, graph::Node_Info*> by_type;
  Scene_Infos() {
    for (const Node_Type_Row& r : TABLE) {
      // Kinds described by the graph package are not put in the map, and it is their absence that
      // sends node_info on to that package.
      if (!r.parameters) continue;
      auto* info = new graph::Node_Info();  // lives for the process
      info->label = std::string(r.header.label);
      info->description = std::string(r.header.description);
      info->tabs = r.header.tabs;
      info->max_instances = r.header.max_instances;
      info->toggleable = r.header.toggleable;
      info->exporter = r.header.exporter;
      info->import_file_ext = r.header.import_file_ext;
      // The order of the slot calls decides which one wins. The snapshot update comes first as a
      // default, the kind's own procedures may replace it, and the exporter slots come last, over
      // both.
      info->vtable.update = snapshot_update_of(r.name);
      install_camera_and_import_slots(r.name, info->vtable);
      install_panel_slots(r.name, info->vtable);
      // Filled before complete_parameters, which only edits entries that exist.
      info->parameters = r.parameters();
      complete_parameters(r.name, info->parameters);
      // Pins are added while the descriptor is still private, so their addresses are final by the
      // time it enters the map.
      add_pins(r.name, info);
      install_exporter_slots(r.name, &info->vtable);
      by_type[r.type()] = info;
    }
  }
};

const Scene_Infos& scene_infos() {
  // Descriptors live for the process: the registry and every node point at them.
  static const Scene_Infos* infos = new Scene_Infos();
  // The first caller builds everything, and later calls return the same object. Nothing the
  // constructor runs may ask for a descriptor through scene_infos, since entering the
  // initialisation of a static again from within itself is undefined. That is why the pin lists
  // resolve their types through the table.
  return *infos;
}

}  // namespace

// The span covers static data, so a caller may keep it.
std::span<const Node_Type_Row> node_type_table() { return TABLE; }

// Null for the kinds of the graph package and for unknown types. The pointer is the shared
// descriptor, not a copy, so a change made through it is seen by all nodes of the kind.
graph::Node_Info* scene_node_info(Type_Id type) {
  auto it = scene_infos().by_type.find(type);
  return it == scene_infos().by_type.end() ? nullptr : it->second;
}

// The scene map is asked first. No row is described in both places, so the order costs a lookup
// but changes no result.
graph::Node_Info* node_info(Type_Id type) {
  if (graph::Node_Info* info = scene_node_info(type)) return info;
  return graph::modulator_node_info(type);
}

// The spans view static arrays and stay valid. There is no default case, so a compiler can warn
// about a list added to the enumeration but not here; a value outside it gives an empty span.
std::span<const std::string_view> node_type_list_names(Node_Type_List list) {
  switch (list) {
    case Node_Type_List::Modulator: return MODULATOR;
    case Node_Type_List::Color: return COLOR;
    case Node_Type_List::Color_Gradient: return COLOR_GRADIENT;
    case Node_Type_List::Light: return LIGHT;
    case Node_Type_List::Force: return FORCE;
    case Node_Type_List::Shape_Input: return SHAPE_INPUT;
    case Node_Type_List::Shape_Output: return SHAPE_OUTPUT;
    case Node_Type_List::Geometry_Output: return GEOMETRY_OUTPUT;
    case Node_Type_List::Transform_Target: return TRANSFORM_TARGET;
    case Node_Type_List::Camera: return CAMERA;
  }
  return {};
}

// Gives only the kinds this registry holds: names it does not know are skipped, where scene_type
// would stop. Called before register_node_types has filled the registry, it can therefore come
// back short or empty. The order of the list is kept.
std::vector<Type_Id> node_type_list(const graph::Registry* registry, Node_Type_List list) {
  std::vector<Type_Id> out;
  for (std::string_view n : node_type_list_names(list))
    if (Type_Id t = graph::registry_find_type(registry, n)) out.push_back(t);
  return out;
}

// The steps build on each other: the registry is set up with the link rule, then given its kinds,
// then the lists of compatible types, and the parameter names are checked last, when all kinds are
// in.
void register_node_types(graph::Registry* registry) {
  graph::registry_init(registry, nodes_check_pin_compatibility);
  registry->pin_info_type = type_of<Pin_Info>();
  // The first node_info call in this loop builds the scene descriptors. The registry gets the
  // shared pointers, so two registries filled this way share their descriptors.
  for (const Node_Type_Row& r : TABLE) graph::registry_add_node(registry, r.type(), node_info(r.type()));
  // Replaces what the target holds, so a list is not doubled if it had entries already.
  auto assign = [](std::vector<Type_Id>& to, std::span<const Type_Id> from) { to.assign(from.begin(), from.end()); };
  // These three lists come from the graph package, not from the name arrays above. A modulator
  // added to one source has to be added to the other as well.
  assign(registry->compatible_types_modulator, graph::modulator_node_types());
  assign(registry->compatible_types_color, graph::color_node_types());
  assign(registry->compatible_types_color_gradient, graph::color_gradient_node_types());
  // Exempts previous_mode of these two kinds from the name check. In the simulation it remembers
  // the mode of the last update and is not a panel parameter; another field of that name in a
  // different kind is still checked.
  const graph::Parameter_Name_Exception whitelist[] = {{type_of<Node_Simulation>(), "previous_mode"},
                                                       {type_of<Node_Shading>(), "previous_mode"}};
  graph::check_registry_for_bad_parameter_names(registry, whitelist);
}

// ---------------------------------------------------------------- link rule

namespace {
// A node without a descriptor matches no type, and is not an error here.
bool is(const graph::Node* node, Type_Id type) { return node->info && node->info->type == type; }
// Looks each name up in the table again at every call. The lists are short, so this stays a small
// cost per link check.
bool in_list(std::span<const std::string_view> names, const graph::Node* node) {
  for (std::string_view n : names)
    if (is(node, scene_type(n))) return true;
  return false;
}
}  // namespace

// Adds to the type lists of the pins what they cannot express: which of several pins of the same
// two nodes belong together. Only links from a simulation to a scene and links from an import are
// examined; all others are accepted here. A refusal carries the message for the user, and a
// default result means accepted.
graph::Link_Check nodes_check_pin_compatibility(graph::Output_Pin* output, graph::Input_Pin* input) {
  const graph::Link_Check refused{false, "Output pin is not compatible with node"};
  graph::Node* from = output->parent;
  graph::Node* to = input->parent;
  const std::string& out_label = output->info->label;
  // A "Volume" output may enter only the scene's "Volume" input, and "Particles" only "Particles".
  // Without this, either could be dropped on the other, since both inputs accept a simulation.
  // Outputs with other labels are not held to the rule.
  if (is(from, type_of<Node_Simulation>()) && is(to, type_of<Node_Scene>()) &&
      (out_label == "Volume" || out_label == "Particles") && input->info->label != out_label)
    return refused;
  // The VDB export is let through first. Its input is labelled "Transform", so the test for
  // "Control" further down would refuse the very link it is made for.
  if (is(from, type_of<Node_Import>()) && !is(to, type_of<Node_Export_VDB>())) {
    // Import's static pins are known by the identity of their shared infos.
    const auto& statics = scene_node_info(type_of<Node_Import>())->outputs;
    // Stays -1 for an output that is not one of the shared static pins. Such a pin is then treated
    // like the transform when the receiver is in the list of transform targets.
    ptrdiff_t at = -1;
    for (size_t i = 0; i < statics.size(); ++i)
      if (output->info == &statics[i]) at = ptrdiff_t(i);
    // Position 5 is the output add_pins creates after the geometry and the four masks; the two
    // places must agree.
    bool transform_pin = at == 5;
    bool controllable = in_list(TRANSFORM_TARGET, to);
    // Geometry into a receiver with no transform of its own to drive, such as a modifier or a
    // blend, needs no further test. The transform output goes on even then, so it cannot enter
    // such a node's shape input.
    if (!transform_pin && !controllable) return {};
    // Geometry and masks may enter any input except "Control". For an emitter, Geometry into
    // "Shapes" is accepted and Geometry into "Control" is refused.
    if (at >= 0 && at < 5) return input->info->label != "Control" ? graph::Link_Check{} : refused;
    // What is left is the transform output or a pin outside the static ones, and for these only
    // "Control" will do: Transform into a camera's "Control" is accepted, into a collider's
    // "Shapes" refused.
    return input->info->label == "Control" ? graph::Link_Check{} : refused;
  }
  return {};
}

// ---------------------------------------------------------------- menu and captures

std::span<const graph::Node_Menu_Group> node_menu_groups() {
  // Built once and kept, so the returned span stays valid. The groups name all 43 kinds of the
  // table, each once, but nothing compares the two: a kind added only to the table would not be in
  // these groups, and a misspelled name is not noticed here.
  static const std::vector<graph::Node_Menu_Group> groups = {
      {"Shape", "shape_node_small",
       {"Node_Shape_Primitive", "Node_Shape_Burst", "Node_Shape_Particles", "Node_Shape_Noise", "Node_Shape_Transform",
        "Node_Shape_Blend", "Node_Shape_Modifier"}},
      {"Emitter", "emitter_node_group", {"Node_Emitter", "Node_Particles_Emitter"}},
      {"Collider", "collider_node_small", {"Node_Collider"}},
      {"Force", "force_node_small",
       {"Node_Force_Line", "Node_Force_Toroidal", "Node_Force_Noise", "Node_Force_Point", "Node_Force_Vector_Field",
        "Node_Force_Vorticles"}},
      {"Light", "light_node_small", {"Node_Light_Ambient", "Node_Light_Directional", "Node_Light_Point", "Node_Light_Spot"}},
      {"Camera", "camera_node_small", {"Node_Camera", "Node_Camera_Utility_Look_At"}},
      {"Import", "animation_node_small", {"Node_Import"}},
      {"Export", "export_node_group", {"Node_Render", "Node_Export_VDB", "Node_Export_Particles"}},
      {"Modulator", "oscillator_node_small",
       {"Node_Constant", "Node_Oscillator", "Node_Cycle", "Node_Math", "Node_Time_Shift", "Node_Combine", "Node_Adsr",
        "Node_Midi"}},
      {"Color", "color", {"Node_Color", "Node_Color_Gradient", "Node_Color_Selector"}},
      {"Skybox", "sky_node_small", {"Node_Skybox"}},
      {"Ground", "ground_node_small", {"Node_Ground"}},
      {"Scene", "scene_node_small", {"Node_Scene"}},
      {"Simulation", "simulation_node_small", {"Node_Simulation"}},
      {"Shading", "shading_node_small", {"Node_Shading"}},
      {"Volume", "volume_node_small", {"Node_Volume"}},
  };
  return groups;
}

namespace {
using CT = flamelux_simulator::Capture_Type;
// Joined to the literal after it by the compiler, so the keys are whole strings with no work at
// run time. It is undefined again after the two lists that use it.
#define SIX "render.six_point.six_points_"
const std::string_view DEPTH[] = {"render.depth.depth_min", "render.depth.depth_max"};
const std::string_view MOTION[] = {"render.motion_vector.outer_blur_radius", "render.motion_vector.inner_blur_radius"};
// The first nine keys are the same as in BBF below; only the last three, one for each direction of
// the capture, differ. A setting common to both captures has to be added to both lists.
const std::string_view TLR[] = {SIX "world_space",   SIX "black_background",     SIX "density_boost",
                                SIX "exposure",      SIX "gamma",                SIX "blacks",
                                SIX "whites",        SIX "per_direction_params", SIX "global_att_pc",
                                SIX "global_att_pc_up", SIX "global_att_pc_rg",  SIX "global_att_pc_lt"};
const std::string_view BBF[] = {SIX "world_space",   SIX "black_background",     SIX "density_boost",
                                SIX "exposure",      SIX "gamma",                SIX "blacks",
                                SIX "whites",        SIX "per_direction_params", SIX "global_att_pc",
                                SIX "global_att_pc_dn", SIX "global_att_pc_bk",  SIX "global_att_pc_fr"};
#undef SIX
const std::string_view NORMAL_MAP[] = {"render.normal.normal_global_att_pc", "render.normal.normal_density_boost",
                                       "render.normal.normal_intensity", "render.normal.normal_normalize"};
const std::string_view GRADIENT_MAP[] = {"render.derivative_normal.derivative_normal_low",
                                         "render.derivative_normal.derivative_normal_med",
                                         "render.derivative_normal.derivative_normal_high"};
const std::string_view SMOKE[] = {"render.smoke.smoke_range_min_pc", "render.smoke.smoke_range_max_pc"};
const std::string_view FLAMES[] = {"render.flames.flames_range_min_pc", "render.flames.flames_range_max_pc"};
const std::string_view TEMPERATURE[] = {"render.temperature.temperature_range_min",
                                        "render.temperature.temperature_range_max"};
const std::string_view SCATTERING[] = {"render.shapes_scattering.ground_receives_scattering"};
const std::string_view SHADOW[] = {"render.shapes_shadow.shapes_cast_shadows",
                                   "render.shapes_shadow.ground_receives_shadows"};
}  // namespace

// Capture types without settings of their own get an empty span from the default case. Because of
// that default a compiler will not point out a new type, so its keys must be added here by hand.
// The views refer to static arrays.
std::span<const std::string_view> capture_type_parameters(CT type) {
  switch (type) {
    case CT::Depth: return DEPTH;
    case CT::Motion_Vector: return MOTION;
    case CT::Sixpoint_TLR: return TLR;
    case CT::Sixpoint_BBF: return BBF;
    case CT::Sixpoint_Normal_Map: return NORMAL_MAP;
    case CT::Gradient_Normal_Map: return GRADIENT_MAP;
    case CT::Smoke_Mask: return SMOKE;
    case CT::Flames_Mask: return FLAMES;
    case CT::Temperature: return TEMPERATURE;
    case CT::Shapes_Scattering: return SCATTERING;
    case CT::Shapes_Shadow_RGB: return SHADOW;
    default: return {};
  }
}

// Shared by the panels of several kinds so that the placement rows keep one order. The keys go to
// the end of the caller's list.
void append_transform_params(graph::Node* node, std::vector<std::string>* result) {
  result->push_back("position");
  // The point force is the one kind left without a rotation row. A node that has no descriptor yet
  // fails the type test and gets both keys.
  if (!is(node, type_of<Node_Force_Point>())) result->push_back("rotation");
}

}  // namespace nodes
