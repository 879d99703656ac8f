#pragma once
// The modulator node kinds (outputs of three reals in modulation units: -1 the
// lower bound of a driven parameter, 0 its middle, +1 its upper bound) and the
// colour node kinds, with their descriptors. Main thread only.
//
// Each kind's procedures and descriptor live in its own file (node_constant,
// node_combine, ...); this header gathers the records, the procedures other
// code calls, and the three node-type lists that pins and the registry use.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "color_gradient/color_gradient.h"
#include "graph/metadata.h"
#include "graph/node.h"
#include "graph/values.h"

namespace color_gradient {
// Described here: the gradient package does not know the reflection.
const graph::Type_Info* describe_type(graph::Type_Tag<Color_Space>);
const graph::Type_Info* describe_type(graph::Type_Tag<Color_Gradient>);
}  // namespace color_gradient

namespace graph {

// ---------------------------------------------------------------- metadata

// Reals as consecutive 8-byte little-endian IEEE doubles in the calling
// thread's temporary arena (a metadata entry's bytes must outlive the call
// that adds it, until the snapshot is written), and back (byte count / 8 of
// them, rounded down).
std::span<const u8> reals_to_temp_bytes(std::span<const f64> values);
std::vector<f64> bytes_to_reals(std::span<const u8> bytes);

// ---------------------------------------------------------------- records

enum class Combine_Mode : u8 { Add = 0, Subtract = 1, Multiply = 2 };
enum class Cycle_Mode : u8 { None = 0, Normal = 1, Inverted = 2 };
enum class Node_Adsr_State : i64 { None = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };
enum class Waveform : u8 {
  None = 0,
  Sine = 1,
  Saw = 2,
  Pulse = 3,
  Noise = 4,
  Random_Saw = 5,
  Random_Pulse = 6,
  Random_Step = 7,
  Custom = 8,
};
enum class Midi_Control_Width : u8 { Single_Channel = 0, Triple_Channel = 1 };
enum class Midi_Control_Type : u8 { Note_Trigger = 0, Control_Change = 1 };

struct Node_Constant : Node {
  std::array<f64, 3> value;  // percent
  f64 value_dummy_4th_component;
};

struct Node_Combine : Node {
  Combine_Mode mode;
  f64 mix;  // percent
};

struct Node_Time_Shift : Node {
  f64 offset;  // seconds
  f64 scale;   // percent
};

struct Node_Cycle : Node {
  std::array<Cycle_Mode, 3> modes;
  std::array<f64, 3> frequency;  // hertz
  std::array<f64, 3> phase;      // degrees
};

struct Node_Adsr : Node {
  bool prev_active;  // `active` as the previous update saw it
  f64 value;         // envelope level, 0 to 1
  f64 elapsed;       // seconds in the current state
  Node_Adsr_State state;
  bool active;              // the gate
  f64 release_value;        // level the current release started from
  std::array<f64, 3> base;  // percent
  f64 base_dummy_4th_component;
  std::array<f64, 3> amount;  // percent
  f64 attack, decay, sustain, release;
  std::array<f64, 3> slopes;  // attack, decay, release
};

struct Node_Oscillator : Node {
  std::array<Waveform, 3> waveforms;
  std::array<f64, 3> frequency;  // hertz
  std::array<f64, 3> phase;      // degrees
  std::array<f64, 3> base;       // percent
  f64 base_dummy_4th_component;
  std::array<f64, 3> amount;  // percent
  f64 attenuation;            // percent
  // The drawn waveform: point i is (positions[i], values[i]), both in [0, 1].
  std::vector<f64> custom_waveform_values;
  std::vector<f64> custom_waveform_positions;
};

struct Node_Math : Node {
  std::array<std::array<f64, 3>, 3> ins;   // inputs a, b, c
  std::array<std::string, 3> expressions;  // components x, y, z
};

struct Node_Midi : Node {
  Midi_Control_Width node_width;
  Midi_Control_Type control_type;
  f64 attenuation;          // percent
  std::array<f64, 3> base;  // percent
  f64 base_dummy_4th_component;
  std::array<f64, 3> amount;      // percent
  std::array<f64, 3> decay_rate;  // level per second
  std::array<Integer, 3> note;
  std::array<Integer, 3> control_id;
  std::array<Integer, 3> channel;  // outside 0..15: every channel
  std::array<f64, 3> base_solo_copy;
  f64 base_solo_dummy_4th_component;
  f64 base_solo, amount_solo, decay_rate_solo;
  Integer note_solo, control_id_solo, channel_solo;
  std::array<f64, 3> current_value;
  int pending_midi_learn_idx;  // -1: not learning
  // The handler's message count when the node first saw learning armed
  // (-1: not yet seen): only later messages are learned.
  i64 midi_learn_armed_at;
};

struct Node_Color : Node {
  Color_Rgba RGBA;
};

struct Node_Color_Selector : Node {
  f64 position;  // percent
};

struct Node_Color_Gradient : Node {
  color_gradient::Color_Gradient color_gradient;
  std::array<std::array<f64, 4>, 256> colors;  // filled by the simulation set-up
  bool ready;                                  // `colors` is filled
};

const Type_Info* describe_type(Type_Tag<Combine_Mode>);
const Type_Info* describe_type(Type_Tag<Cycle_Mode>);
const Type_Info* describe_type(Type_Tag<Node_Adsr_State>);
const Type_Info* describe_type(Type_Tag<Waveform>);
const Type_Info* describe_type(Type_Tag<Midi_Control_Width>);
const Type_Info* describe_type(Type_Tag<Midi_Control_Type>);
const Type_Info* describe_type(Type_Tag<Node_Constant>);
const Type_Info* describe_type(Type_Tag<Node_Combine>);
const Type_Info* describe_type(Type_Tag<Node_Time_Shift>);
const Type_Info* describe_type(Type_Tag<Node_Cycle>);
const Type_Info* describe_type(Type_Tag<Node_Adsr>);
const Type_Info* describe_type(Type_Tag<Node_Oscillator>);
const Type_Info* describe_type(Type_Tag<Node_Math>);
const Type_Info* describe_type(Type_Tag<Node_Midi>);
const Type_Info* describe_type(Type_Tag<Node_Color>);
const Type_Info* describe_type(Type_Tag<Node_Color_Selector>);
const Type_Info* describe_type(Type_Tag<Node_Color_Gradient>);

// ---------------------------------------------------------------- procedures

using Signal = std::array<f64, 3>;

// The sum of the outputs at t of the modulators linked to `pin`, called
// directly (not through a modulation cache); missing, disabled and
// switched-off nodes are passed over. (0, 0, 0) when nothing contributes.
// Each node upstream is evaluated once per time within the evaluation in
// progress (a graph update's pass, or this call when none is open), however
// many readers it has downstream, and the walk upstream does not recurse
// (graph/modulation.h).
Signal sum_linked_modulators(const Input_Pin* pin, f64 t);
// Counts work the node's running slot does beyond its run and the links it
// sums (an expression's bytes, a waveform's points) against the evaluation's
// work limit (graph/modulation.h); nothing outside an evaluation. False once
// the work passes the limit: the slot stops and its node reads as (0, 0, 0)
// and is marked, as one refused before its start is.
bool charge_modulator_work(const Node* node, u64 units);

void node_constant_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
Signal node_constant_modulator_output(Node* node, f64 t);
void node_combine_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
Signal node_combine_modulator_output(Node* node, f64 t);
void node_time_shift_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
Signal node_time_shift_modulator_output(Node* node, f64 t);
void node_cycle_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
Signal node_cycle_modulator_output(Node* node, f64 t);

struct Adsr_Step {
  f64 level = 0;
  Node_Adsr_State state = Node_Adsr_State::None;
  f64 elapsed = 0;
};
// One step of the envelope from (state, elapsed e, release value r) by dt;
// the level is that of the time already spent (e, not e + dt).
Adsr_Step adsr_step(const Node_Adsr* node, Node_Adsr_State state, f64 elapsed, f64 release_value, f64 dt);
// The fixed step of stateful kinds per graph update.
inline constexpr f64 GRAPH_UPDATE_STEP = 1.0 / 60.0;
void node_adsr_update(Node* node);
void node_adsr_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
Signal node_adsr_modulator_output(Node* node, f64 t);

// The oscillators' noise: 32-bit wrapping arithmetic, in (-1, 1].
f64 oscillator_noise(i32 m);
// A real's integer part as a 32-bit integer, wrapping modulo 2^32 (0 for NaN
// and infinities): never an undefined conversion.
i32 wrap_to_i32(f64 x);
// The drawn waveform at phase p, in [0, 1]; read right to left as p grows.
f64 get_custom_waveform_value(const Node_Oscillator* node, f64 p);
// Drawn waveforms sorted on the calling thread so far (once per change of
// a node's points).
u64 custom_waveforms_sorted();
// Oscillators on the calling thread that keep sorted drawn points, and the
// bytes the node's entry holds (0 without one).
u64 custom_waveforms_held();
u64 custom_waveform_bytes_held(const Node_Oscillator* node);
void node_oscillator_init(Node* node);
void node_oscillator_delete(Node* node);
void node_oscillator_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
void node_oscillator_read_data(Node* node, qse::Reader* reader, const qse::Object* object);
void node_oscillator_write_data(Node* node, qse::Writer* writer);
Signal node_oscillator_modulator_output(Node* node, f64 t);
void node_oscillator_read_metadata(Node* node, Metadata_Handler* handler);
void node_oscillator_write_metadata(Node* node, Metadata_Handler* handler);

// The value of input k (0, 1, 2) at t: the unclamped sum of the modulators
// linked to its slider's pin, else the slider.
Signal math_node_get_input(Node_Math* node, i64 k, f64 t);
void node_math_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
Signal node_math_modulator_output(Node* node, f64 t);
// What the Math nodes evaluated on the calling thread keep: their distinct
// programs (one per distinct text, however many expressions have it), the
// bytes those hold, and the nodes that hold any.
u64 math_programs_held();
u64 math_program_bytes_held();
u64 math_nodes_with_programs();
// The program the node's parameter text is parsed into (a Math node's
// expressions), as the node holds it once prepared: `program` tells programs
// apart (equal texts share one), `bytes` is what it holds with its copy of
// the text. Empty for a parameter whose text is parsed into none.
struct Held_Program {
  const void* program = nullptr;
  u64 bytes = 0;
};
// Prepares the program of the parameter's text for the node's evaluation,
// parsing the text unless a program of it is held already, and says which
// it is.
Held_Program hold_parsed_text(Node* node, i64 parameter);
// What the Math node keeps beside it between updates: its entry of
// references to its programs (the programs themselves are shared).
u64 math_node_cache_bytes(const Node* node);
// What the node's kind keeps beside it between updates (a Math node's
// references to its programs, an Oscillator's sorted points); 0 for kinds
// that keep nothing.
u64 node_cache_bytes(const Node* node);
// Whether the node's parameter is a text parsed into a program.
bool parameter_parses_text(const Node* node, i64 parameter);

void node_midi_init(Node* node);
void node_midi_update(Node* node);
void node_midi_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
Signal node_midi_modulator_output(Node* node, f64 t);

void node_color_update(Node* node);
void node_color_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
void node_color_selector_update(Node* node);
void node_color_selector_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
void node_color_gradient_delete(Node* node);
void node_color_gradient_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
void node_color_gradient_read_data(Node* node, qse::Reader* reader, const qse::Object* object);
void node_color_gradient_write_data(Node* node, qse::Writer* writer);
void node_color_gradient_read_metadata(Node* node, Metadata_Handler* handler);
void node_color_gradient_write_metadata(Node* node, Metadata_Handler* handler);

// ---------------------------------------------------------------- descriptors

// Each kind's descriptor, built once and living for the process.
Node_Info* node_constant_info();
Node_Info* node_combine_info();
Node_Info* node_time_shift_info();
Node_Info* node_cycle_info();
Node_Info* node_adsr_info();
Node_Info* node_oscillator_info();
Node_Info* node_math_info();
Node_Info* node_midi_info();
Node_Info* node_color_info();
Node_Info* node_color_selector_info();
Node_Info* node_color_gradient_info();

// The descriptor of a modulator or colour kind; nullptr for other types.
Node_Info* modulator_node_info(Type_Id type);

// The shared lists, members in their fixed order.
std::span<const Type_Id> modulator_node_types();
std::span<const Type_Id> color_node_types();
std::span<const Type_Id> color_gradient_node_types();

// Helpers the kinds' files share.
namespace modulator_detail {
// The output pin "Signal" of every modulator.
Pin_Info_Base signal_output(const char* description = "Signal to send to exposed parameter(s)");
// An input pin accepting the modulator kinds.
Pin_Info_Base modulator_input(const char* label, const char* description);
// Appends every parameter name in index order, with `base` replaced by
// "#modulator_base <base>".
void append_parameters_with_base(Node* node, std::string_view base, std::vector<std::string>* result);
}  // namespace modulator_detail

}  // namespace graph
