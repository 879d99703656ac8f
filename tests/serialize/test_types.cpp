/*
 * Defines the node types the snapshot tests run on and registers them in one shared registry. The
 * descriptions give the fields of each type, and the parameters registered for it name those
 * fields by path. Node_Kinds also has functions for what the descriptions leave out: its curves,
 * and two members that are saved as metadata. The Test_Registry constructor fills in each info
 * before registering it, and registry() runs that constructor on first use.
 */
#include "serialize/test_types.h"

#include "graph/automation.h"
#include "graph/metadata.h"

namespace snap {

using namespace graph;

// Counts calls of kinds_read_metadata over all nodes and graphs; nothing in this file sets it back
// to zero.
int g_read_metadata_calls = 0;

// The field list of Node_Kinds leaves out own_keys and own_number, so code that walks described
// fields doesn't see them; kinds_write_metadata and kinds_read_metadata carry them instead.
GRAPH_DESCRIBE_ENUM(Tri, "tests", {"First", Tri::First}, {"Second", Tri::Second}, {"Random_Saw", Tri::Random_Saw})
GRAPH_DESCRIBE_ENUM(Wide, "tests", {"Small", Wide::Small}, {"Big", Wide::Big}, {"Giant", Wide::Giant})
GRAPH_DESCRIBE_RECORD(Node_Kinds, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(real), GRAPH_FIELD(integer),
                      GRAPH_FIELD(pair), GRAPH_FIELD(ipair), GRAPH_FIELD(mmf), GRAPH_FIELD(mmi), GRAPH_FIELD(dims),
                      GRAPH_FIELD(triple), GRAPH_FIELD(itriple), GRAPH_FIELD(rgb), GRAPH_FIELD(rgb_grad),
                      GRAPH_FIELD(quad), GRAPH_FIELD(rgba), GRAPH_FIELD(rgba_grad), GRAPH_FIELD(flag),
                      GRAPH_FIELD(tri), GRAPH_FIELD(wide), GRAPH_FIELD(text), GRAPH_FIELD(bools2),
                      GRAPH_FIELD(bools3), GRAPH_FIELD(bools4), GRAPH_FIELD(iquad))
GRAPH_DESCRIBE_RECORD(Exposed, "tests", GRAPH_FIELD(yaw), GRAPH_FIELD(pitch))
GRAPH_DESCRIBE_RECORD(Node_Camera, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(exposed))
GRAPH_DESCRIBE_RECORD(Node_Oscillator, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(waveforms))
GRAPH_DESCRIBE_RECORD(Modulation, "tests", GRAPH_FIELD(noise_seed))
GRAPH_DESCRIBE_RECORD(Node_Volume, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(modulations))
GRAPH_DESCRIBE_RECORD(Node_Combine, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(mix))

namespace {

// The default range of 0 to 1 serves the colours and the mix; the numeric parameters pass their
// own.
Parameter_Info param(std::string name, Parameter_Variant def, double min = 0, double max = 1) {
  Parameter_Info p;
  p.name = std::move(name);
  p.default_value = std::move(def);
  p.min = min;
  p.max = max;
  return p;
}

Pin_Info_Base pin(std::string label) { return Pin_Info_Base{std::move(label), "", false, false, {}, 0}; }

// The order matters to the round trip test, which compares the curves of two nodes by index.
void kinds_init(Node* node) {
  add_curve(node, "falloff", "Falloff", Curve_Preset::Ramp_up);
  add_curve(node, "profile", "Profile", Curve_Preset::All_on);
}

// The node owns these keys itself, so they have to be freed along with it.
void kinds_delete(Node* node) { curve::delete_keys_array(static_cast<Node_Kinds*>(node)->own_keys); }

// The type's own entries: a key list through the handler and a number.
void kinds_write_metadata(Node* node, Metadata_Handler* handler) {
  auto* k = static_cast<Node_Kinds*>(node);
  // The handler turns the key list into a metadata value, and its read_keys turns it back. The
  // entry names have to match those looked up in kinds_read_metadata.
  add_metadata_entry(handler, "own_keys", handler->vtable->write_keys(handler, k->own_keys));
  add_metadata_entry(handler, "own_number", k->own_number);
}

void kinds_read_metadata(Node* node, Metadata_Handler* handler) {
  auto* k = static_cast<Node_Kinds*>(node);
  // Counted before the lookups, so a call that finds neither entry counts as well.
  ++g_read_metadata_calls;
  if (const Metadata_Entry* e = find_metadata_entry(handler, "own_keys")) {
    // The old keys are freed first, since the assignment below would otherwise lose them. Without
    // an "own_keys" entry the node keeps the keys it has.
    curve::delete_keys_array(k->own_keys);
    k->own_keys = handler->vtable->read_keys(handler, e->value, heap_allocator());
  }
  // An entry that holds anything but an i64 is passed over, and own_number keeps its value.
  if (const Metadata_Entry* e = find_metadata_entry(handler, "own_number"))
    if (const auto* n = std::get_if<i64>(&e->value)) k->own_number = *n;
}

}  // namespace

Test_Registry::Test_Registry() {
  kinds_info.label = "Kinds";
  kinds_info.vtable.init = kinds_init;
  kinds_info.vtable.delete_ = kinds_delete;
  kinds_info.vtable.write_metadata = kinds_write_metadata;
  kinds_info.vtable.read_metadata = kinds_read_metadata;
  // There is one parameter for each described field of Node_Kinds, in the same order and under the
  // same name.
  kinds_info.parameters = {
      param("real", 0.5, 0, 10),
      param("integer", Integer{2}, 0, 10),
      param("pair", std::array<f64, 2>{1, 2}, 0, 10),
      param("ipair", std::array<Integer, 2>{Integer{1}, Integer{2}}, 0, 10),
      param("mmf", Min_Max_Float{1, 2}, 0, 10),
      param("mmi", Min_Max_Int{1, 2}, 0, 10),
      param("dims", Image_Dimensions{Integer{64}, Integer{32}}, 0, 4096),
      param("triple", std::array<f64, 3>{1, 2, 3}, 0, 10),
      param("itriple", std::array<Integer, 3>{Integer{1}, Integer{2}, Integer{3}}, 0, 10),
      param("rgb", Color_Rgb{0.1, 0.2, 0.3}),
      param("rgb_grad", Color_Rgb_Gradient{0.1, 0.2, 0.3}),
      param("quad", std::array<f64, 4>{1, 2, 3, 4}, 0, 10),
      param("rgba", Color_Rgba{0.1, 0.2, 0.3, 0.4}),
      param("rgba_grad", Color_Rgba_Gradient{0.1, 0.2, 0.3, 0.4}),
      param("flag", false),
      param("tri", Tri::Second),
      param("wide", Wide::Big),
      param("text", "hello"),
      param("bools2", std::array<bool, 2>{true, false}),
      param("bools3", std::array<bool, 3>{true, false, true}),
      param("bools4", std::array<bool, 4>{false, true, false, true}),
      param("iquad", std::array<Integer, 4>{Integer{1}, Integer{2}, Integer{3}, Integer{4}}, 0, 10),
  };
  kinds_info.inputs = {pin("In A"), pin("In B")};
  kinds_info.outputs = {pin("Out"), pin("Aux")};

  camera_info.label = "Camera";
  // A dotted name is a path into the record: "exposed.yaw" is the field yaw inside the field
  // exposed. A number in a path picks an array element, so "modulations.1.noise_seed" below is the
  // noise_seed of the second modulation.
  camera_info.parameters = {param("exposed.yaw", 0.0, -180, 180), param("exposed.pitch", 0.0, -90, 90)};
  oscillator_info.label = "Oscillator";
  oscillator_info.parameters = {param("waveforms.0", Tri::First), param("waveforms.1", Tri::First),
                                param("waveforms.2", Tri::First)};
  oscillator_info.outputs = {pin("Out")};
  volume_info.label = "Volume";
  volume_info.max_instances = 1;
  volume_info.parameters = {param("modulations.0.noise_seed", 0.0, 0, 100),
                            param("modulations.1.noise_seed", 0.0, 0, 100)};
  // The indices refer to the list assigned just above, so these lines have to come after it.
  volume_info.parameters[0].bounds_mode = 1;  // neither bound may be passed
  volume_info.parameters[1].bounds_mode = 2;  // only the lower one
  combine_info.label = "Combine";
  combine_info.parameters = {param("mix", 0.5)};
  combine_info.inputs = {pin("In")};
  combine_info.outputs = {pin("Out")};

  // The registry is set up before any type is added. The infos are passed by address and are
  // members of the same object, so they live as long as the registry.
  registry_init(&registry, nullptr);
  registry_add_node(&registry, type_of<Node_Kinds>(), &kinds_info);
  registry_add_node(&registry, type_of<Node_Camera>(), &camera_info);
  registry_add_node(&registry, type_of<Node_Oscillator>(), &oscillator_info);
  registry_add_node(&registry, type_of<Node_Volume>(), &volume_info);
  registry_add_node(&registry, type_of<Node_Combine>(), &combine_info);
}

Test_Registry& registry() {
  // Built on the first call and not at program start, so it doesn't depend on the order in which
  // other files set up their globals. Every caller gets the same object.
  static Test_Registry r;
  return r;
}

}  // namespace snap
