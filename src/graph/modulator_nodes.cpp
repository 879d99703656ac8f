/*
 * Supplies the reflection data of the modulator and colour node kinds and the plumbing they share.
 * The describe macros pair the records' fields and the enums' values with names. Three fixed type
 * lists say which kinds a pin may accept, and modulator_input copies the first of them into the
 * pin it builds. Two lookups go from a node's type to kind-specific code: one to its descriptor,
 * the other to the size of its cache. A pair of converters carries reals to metadata bytes and
 * back, and both directions must agree on the layout.
 */
#include "graph/modulator_nodes.h"

#include <bit>
#include <cstring>

#include "graph/parameter.h"
#include "qts/runtime.h"

namespace color_gradient {
// The header declares the describe_type overloads of these two types inside color_gradient, so
// their descriptions sit in that namespace instead of in graph with the others.
GRAPH_DESCRIBE_ENUM(Color_Space, "color_gradient", {"sRGB", Color_Space::sRGB}, {"RGB", Color_Space::RGB},
                    {"HSV", Color_Space::HSV}, {"Constant", Color_Space::Constant}, {"OKLab", Color_Space::OKLab})
GRAPH_DESCRIBE_RECORD(Color_Gradient, "color_gradient", GRAPH_FIELD(color_space), GRAPH_FIELD(key_positions),
                      GRAPH_FIELD(key_colors))
}  // namespace color_gradient

namespace graph {

// Both converters below copy with memcpy and swap nothing. On a big-endian machine the bytes would
// no longer be the little-endian doubles that the header promises.
static_assert(std::endian::native == std::endian::little, "metadata bytes are the reals' own bytes");

// Returns a copy in the arena, not a view of the argument, so the caller's reals may change or go
// away while the bytes wait to be written. Three reals give 24 bytes.
std::span<const u8> reals_to_temp_bytes(std::span<const f64> values) {
  // Leaves before the arena is touched: an empty span may carry a null pointer, which memcpy must
  // not be given even for zero bytes.
  if (values.empty()) return {};
  const size_t size = values.size() * sizeof(f64);
  auto* out = static_cast<u8*>(temp_alloc(size, alignof(f64)));
  std::memcpy(out, values.data(), size);
  return {out, size};
}

// A tail shorter than one real is ignored: 20 bytes give 20 / 8 = 2 reals and the last 4 bytes are
// dropped. Copying, instead of casting the pointer, lets the source bytes have any alignment.
std::vector<f64> bytes_to_reals(std::span<const u8> bytes) {
  std::vector<f64> out(bytes.size() / sizeof(f64));
  // With fewer than 8 bytes the vector is empty and its data pointer may be null, hence the test.
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(f64));
  return out;
}

// The pairs are written by hand, so an enumerator added in the header needs its pair here as well.
GRAPH_DESCRIBE_ENUM(Combine_Mode, "graph", {"Add", Combine_Mode::Add}, {"Subtract", Combine_Mode::Subtract},
                    {"Multiply", Combine_Mode::Multiply})
GRAPH_DESCRIBE_ENUM(Cycle_Mode, "graph", {"None", Cycle_Mode::None}, {"Normal", Cycle_Mode::Normal},
                    {"Inverted", Cycle_Mode::Inverted})
GRAPH_DESCRIBE_ENUM(Node_Adsr_State, "graph", {"None", Node_Adsr_State::None}, {"Attack", Node_Adsr_State::Attack},
                    {"Decay", Node_Adsr_State::Decay}, {"Sustain", Node_Adsr_State::Sustain},
                    {"Release", Node_Adsr_State::Release})
GRAPH_DESCRIBE_ENUM(Waveform, "graph", {"None", Waveform::None}, {"Sine", Waveform::Sine}, {"Saw", Waveform::Saw},
                    {"Pulse", Waveform::Pulse}, {"Noise", Waveform::Noise}, {"Random_Saw", Waveform::Random_Saw},
                    {"Random_Pulse", Waveform::Random_Pulse}, {"Random_Step", Waveform::Random_Step},
                    {"Custom", Waveform::Custom})
GRAPH_DESCRIBE_ENUM(Midi_Control_Width, "graph", {"Single_Channel", Midi_Control_Width::Single_Channel},
                    {"Triple_Channel", Midi_Control_Width::Triple_Channel})
GRAPH_DESCRIBE_ENUM(Midi_Control_Type, "graph", {"Note_Trigger", Midi_Control_Type::Note_Trigger},
                    {"Control_Change", Midi_Control_Type::Control_Change})

// The kinds' records are parametrised by the node head: their full names
// carry the parameter, their registered names stop before "(".
GRAPH_DESCRIBE_RECORD_AS(Node_Constant, "Node_Constant($NODE=Node)", "graph", GRAPH_BASE(node, Node),
                         GRAPH_FIELD(value), GRAPH_FIELD(value_dummy_4th_component))
GRAPH_DESCRIBE_RECORD_AS(Node_Combine, "Node_Combine($NODE=Node)", "graph", GRAPH_BASE(node, Node), GRAPH_FIELD(mode),
                         GRAPH_FIELD(mix))
GRAPH_DESCRIBE_RECORD_AS(Node_Time_Shift, "Node_Time_Shift($NODE=Node)", "graph", GRAPH_BASE(node, Node),
                         GRAPH_FIELD(offset), GRAPH_FIELD(scale))
GRAPH_DESCRIBE_RECORD_AS(Node_Cycle, "Node_Cycle($NODE=Node)", "graph", GRAPH_BASE(node, Node), GRAPH_FIELD(modes),
                         GRAPH_FIELD(frequency), GRAPH_FIELD(phase))
GRAPH_DESCRIBE_RECORD_AS(Node_Adsr, "Node_Adsr($NODE=Node)", "graph", GRAPH_BASE(node, Node), GRAPH_FIELD(prev_active),
                         GRAPH_FIELD(value), GRAPH_FIELD(elapsed), GRAPH_FIELD(state), GRAPH_FIELD(active),
                         GRAPH_FIELD(release_value), GRAPH_FIELD(base), GRAPH_FIELD(base_dummy_4th_component),
                         GRAPH_FIELD(amount), GRAPH_FIELD(attack), GRAPH_FIELD(decay), GRAPH_FIELD(sustain),
                         GRAPH_FIELD(release), GRAPH_FIELD(slopes))
GRAPH_DESCRIBE_RECORD_AS(Node_Oscillator, "Node_Oscillator($NODE=Node)", "graph", GRAPH_BASE(node, Node),
                         GRAPH_FIELD(waveforms), GRAPH_FIELD(frequency), GRAPH_FIELD(phase), GRAPH_FIELD(base),
                         GRAPH_FIELD(base_dummy_4th_component), GRAPH_FIELD(amount), GRAPH_FIELD(attenuation),
                         GRAPH_FIELD(custom_waveform_values), GRAPH_FIELD(custom_waveform_positions))
GRAPH_DESCRIBE_RECORD_AS(Node_Math, "Node_Math($NODE=Node)", "graph", GRAPH_BASE(node, Node), GRAPH_FIELD(ins),
                         GRAPH_FIELD(expressions))
GRAPH_DESCRIBE_RECORD_AS(Node_Midi, "Node_Midi($NODE=Node)", "graph", GRAPH_BASE(node, Node), GRAPH_FIELD(node_width),
                         GRAPH_FIELD(control_type), GRAPH_FIELD(attenuation), GRAPH_FIELD(base),
                         GRAPH_FIELD(base_dummy_4th_component), GRAPH_FIELD(amount), GRAPH_FIELD(decay_rate),
                         GRAPH_FIELD(note), GRAPH_FIELD(control_id), GRAPH_FIELD(channel), GRAPH_FIELD(base_solo_copy),
                         GRAPH_FIELD(base_solo_dummy_4th_component), GRAPH_FIELD(base_solo), GRAPH_FIELD(amount_solo),
                         GRAPH_FIELD(decay_rate_solo), GRAPH_FIELD(note_solo), GRAPH_FIELD(control_id_solo),
                         GRAPH_FIELD(channel_solo), GRAPH_FIELD(current_value), GRAPH_FIELD(pending_midi_learn_idx),
                         GRAPH_FIELD_TAGGED(midi_learn_armed_at, "do_not_serialize no_hash"))
GRAPH_DESCRIBE_RECORD_AS(Node_Color, "Node_Color($NODE=Node)", "graph", GRAPH_BASE(node, Node), GRAPH_FIELD(RGBA))
GRAPH_DESCRIBE_RECORD_AS(Node_Color_Selector, "Node_Color_Selector($NODE=Node)", "graph", GRAPH_BASE(node, Node),
                         GRAPH_FIELD(position))
GRAPH_DESCRIBE_RECORD_AS(Node_Color_Gradient, "Node_Color_Gradient($NODE=Node)", "graph", GRAPH_BASE(node, Node),
                         GRAPH_FIELD(color_gradient), GRAPH_FIELD(colors), GRAPH_FIELD(ready))

namespace modulator_detail {

// Sets the two texts and leaves the other members as Pin_Info_Base has them; unlike
// modulator_input it does not fill compatible_types.
Pin_Info_Base signal_output(const char* description) {
  Pin_Info_Base p;
  p.label = "Signal";
  p.description = description;
  return p;
}

// The two calls in the assign below yield spans over the same static array, so their begin and end
// form one valid range. The colour kinds are not in that list.
Pin_Info_Base modulator_input(const char* label, const char* description) {
  Pin_Info_Base p;
  p.label = label;
  p.description = description;
  p.compatible_types.assign(modulator_node_types().begin(), modulator_node_types().end());
  return p;
}

// Adds to what the list already holds. With parameters "base" and "amount" and base = "base" it
// appends "#modulator_base base", then "amount"; if no name matches, all go in unmarked.
// strip_parameter_ui_prefix gets the name back from a marked entry.
void append_parameters_with_base(Node* node, std::string_view base, std::vector<std::string>* result) {
  for (i64 i = 0; i < node->info->parameter_count; ++i) {
    const std::string& name = get_parameter_info(node->info, i)->name;
    result->push_back(name == base ? "#modulator_base " + name : name);
  }
}

}  // namespace modulator_detail

// The array is a local static, filled on the first call, so the returned span stays valid after
// the call.
std::span<const Type_Id> modulator_node_types() {
  static const Type_Id list[] = {type_of<Node_Constant>(),   type_of<Node_Oscillator>(), type_of<Node_Adsr>(),
                                 type_of<Node_Cycle>(),      type_of<Node_Combine>(),    type_of<Node_Math>(),
                                 type_of<Node_Time_Shift>(), type_of<Node_Midi>()};
  return list;
}

// The eight modulator kinds plus Node_Color and Node_Color_Selector, which come before Node_Midi.
// The three lists are written out separately, so a kind meant for all of them has to be entered in
// each.
std::span<const Type_Id> color_node_types() {
  static const Type_Id list[] = {type_of<Node_Constant>(),   type_of<Node_Oscillator>(), type_of<Node_Adsr>(),
                                 type_of<Node_Cycle>(),      type_of<Node_Combine>(),    type_of<Node_Math>(),
                                 type_of<Node_Time_Shift>(), type_of<Node_Color>(),      type_of<Node_Color_Selector>(),
                                 type_of<Node_Midi>()};
  return list;
}

// Differs from the colour list in one place: Node_Color_Gradient stands where Node_Color_Selector
// does there.
std::span<const Type_Id> color_gradient_node_types() {
  static const Type_Id list[] = {type_of<Node_Constant>(),   type_of<Node_Oscillator>(), type_of<Node_Adsr>(),
                                 type_of<Node_Cycle>(),      type_of<Node_Combine>(),    type_of<Node_Math>(),
                                 type_of<Node_Time_Shift>(), type_of<Node_Color>(),      type_of<Node_Color_Gradient>(),
                                 type_of<Node_Midi>()};
  return list;
}

// node_held_bytes does not call this, so a node's full footprint is the sum of the two.
u64 node_cache_bytes(const Node* node) {
  const Type_Id type = node->info->type;
  if (type == type_of<Node_Math>()) return math_node_cache_bytes(node);
  // The downcast is valid because the type test has just shown that the record is a
  // Node_Oscillator.
  if (type == type_of<Node_Oscillator>()) return custom_waveform_bytes_held(static_cast<const Node_Oscillator*>(node));
  return 0;
}

// Calls the descriptor function of the matching kind alone, so looking up one kind does not ask
// for the others' descriptors. A kind that is added to a list above also needs a line here.
Node_Info* modulator_node_info(Type_Id type) {
  if (type == type_of<Node_Constant>()) return node_constant_info();
  if (type == type_of<Node_Combine>()) return node_combine_info();
  if (type == type_of<Node_Time_Shift>()) return node_time_shift_info();
  if (type == type_of<Node_Cycle>()) return node_cycle_info();
  if (type == type_of<Node_Adsr>()) return node_adsr_info();
  if (type == type_of<Node_Oscillator>()) return node_oscillator_info();
  if (type == type_of<Node_Math>()) return node_math_info();
  if (type == type_of<Node_Midi>()) return node_midi_info();
  if (type == type_of<Node_Color>()) return node_color_info();
  if (type == type_of<Node_Color_Selector>()) return node_color_selector_info();
  if (type == type_of<Node_Color_Gradient>()) return node_color_gradient_info();
  // Reached for a type that is neither a modulator nor a colour kind, so callers must test the
  // result before using it.
  return nullptr;
}

}  // namespace graph
