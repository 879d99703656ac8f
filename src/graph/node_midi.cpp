// "Mod: MIDI": notes as decaying triggers and controllers as levels, read
// from the process-wide MIDI handler; can learn its number from the next
// message.
#include "graph/midi_handler.h"
#include "graph/modulator_nodes.h"

#include <algorithm>
#include <cmath>

namespace graph {

using namespace modulator_detail;

namespace {

// A parameter real as a channel or number: rounded half away from zero; NaN,
// infinities and reals far outside any table read as -1 (no number; every
// channel).
int midi_index(f64 x) {
  // Comes first because every comparison with NaN is false: NaN would pass the range test below
  // and reach the cast to int, which is undefined for it.
  if (!std::isfinite(x)) return -1;
  const f64 r = std::round(x);
  // The range is tested on the real, before the cast, since converting a real too large for int is
  // undefined. 60.5 reads as 61.
  return r < -1e6 || r > 1e6 ? -1 : int(r);
}

// Runs once per update as a small state machine: idle while the pending index is negative, then
// armed with the current message count, then waiting until that count grows. Going idle clears the
// armed count, so the next request takes a fresh one.
void learn(Node_Midi* n) {
  Midi_Handler_State& midi = midi_state();
  if (n->pending_midi_learn_idx < 0) {
    n->midi_learn_armed_at = -1;
    return;
  }
  // Only a message that arrived after the learning was armed is learned.
  if (n->midi_learn_armed_at < 0) {
    // The first update after a request only notes the count. If it is 7, nothing is learned until
    // it reaches 8, so a note played before the request is not picked up.
    n->midi_learn_armed_at = i64(midi.message_count);
    return;
  }
  // The list is checked as well as the count, because `back()` on an empty list is undefined.
  if (i64(midi.message_count) <= n->midi_learn_armed_at || midi.recent_messages.empty()) return;
  // Only the newest message is looked at; others that arrived since the last update are passed
  // over.
  const Midi_Message m = midi.recent_messages.back();
  const int idx = n->pending_midi_learn_idx;
  const bool triple = n->node_width == Midi_Control_Width::Triple_Channel;
  // Cleared before the message is decoded, so a message of any kind ends the learning, even one
  // that sets nothing. The index was copied above because it is still needed.
  n->pending_midi_learn_idx = -1;
  n->midi_learn_armed_at = -1;
  // The per-component arrays hold three entries; in single mode the index is not used to pick a
  // field.
  if (triple && idx > 2) return;  // no such component
  // In both kinds of message handled below, the byte after the status is the number: the
  // controller or the note.
  const Integer number{f64(m[1])};
  // The high four bits of a status byte give the kind and the low four the channel: 0x93 becomes
  // 0x90, a note on. The channel is masked away and not learned, so the node's channel settings
  // stay as they are.
  switch (m[0] & 0xF0) {
    case MIDI_CONTROL_CHANGE:
      n->control_type = Midi_Control_Type::Control_Change;
      (triple ? n->control_id[size_t(idx)] : n->control_id_solo) = number;
      break;
    case MIDI_NOTE_ON:
      // Learning also switches the node to the kind of event received, so the new number is the
      // one in use.
      n->control_type = Midi_Control_Type::Note_Trigger;
      (triple ? n->note[size_t(idx)] : n->note_solo) = number;
      break;
    default:
      break;
  }
}

}  // namespace

void node_midi_init(Node* node) {
  Node_Midi* n = node_as<Node_Midi>(node);
  // Idle has to be -1, because 0 is a valid component to learn.
  n->pending_midi_learn_idx = -1;
  n->midi_learn_armed_at = -1;
}

void node_midi_update(Node* node) {
  Node_Midi* n = node_as<Node_Midi>(node);
  // Goes first, so a number or event type learned now already counts in this update.
  learn(n);
  const bool triple = n->node_width == Midi_Control_Width::Triple_Channel;
  if (n->control_type == Midi_Control_Type::Control_Change) {
    if (triple) {
      for (size_t i = 0; i < 3; ++i)
        n->current_value[i] =
            get_midi_control_value(midi_index(n->channel[i].value), midi_index(n->control_id[i].value)).second;
    } else {
      const f64 level =
          get_midi_control_value(midi_index(n->channel_solo.value), midi_index(n->control_id_solo.value)).second;
      // Fills all three levels although single mode outputs only the first, so a switch to three
      // components does not start from stale ones.
      n->current_value.fill(level);
    }
  } else if (n->control_type == Midi_Control_Type::Note_Trigger) {
    // In single mode all three levels follow the same note and rate.
    for (size_t i = 0; i < 3; ++i) {
      const bool held = triple
                            ? is_midi_control_active(midi_index(n->channel[i].value), midi_index(n->note[i].value))
                            : is_midi_control_active(midi_index(n->channel_solo.value), midi_index(n->note_solo.value));
      const f64 rate = triple ? n->decay_rate[i] : n->decay_rate_solo;
      // A held note pins the level at 1; once released it falls by the rate per second, scaled to
      // one update, and stops at 0. At 0.5 per second a full level takes 2 seconds of graph time
      // to fade. This needs the previous level, unlike the controller branch, which overwrites it.
      n->current_value[i] = held ? 1 : std::max(0.0, n->current_value[i] - rate * GRAPH_UPDATE_STEP);
    }
  }
}

Signal node_midi_modulator_output(Node* node, f64) {
  const Node_Midi* n = node_as<Node_Midi>(node);
  Signal out;
  // One factor for all components: amount 25 at full level adds 0.25 to the base with attenuation
  // 100, and 0.125 with 50.
  const f64 scale = n->attenuation / 100;
  for (size_t i = 0; i < 3; ++i) {
    // Single mode sends the first level to all three outputs, using the solo base and amount.
    // Levels are clamped to -1 to 1 in both modes.
    if (n->node_width == Midi_Control_Width::Triple_Channel)
      out[i] = n->base[i] / 100 + n->amount[i] / 100 * scale * std::clamp(n->current_value[i], -1.0, 1.0);
    else
      out[i] = n->base_solo / 100 + n->amount_solo / 100 * scale * std::clamp(n->current_value[0], -1.0, 1.0);
  }
  return out;
}

void node_midi_get_parameters(Node* node, std::string_view, std::vector<std::string>* result) {
  const Node_Midi* n = node_as<Node_Midi>(node);
  const bool cc = n->control_type == Midi_Control_Type::Control_Change;
  result->insert(result->end(),
                 {"#no_midi_warning", "#modulator_output", "node_width", "#midi_learn_buttons", "control_type"});
  // Lists only the fields that the chosen width and event type read, with one number field: the
  // controller or the note.
  if (n->node_width == Midi_Control_Width::Triple_Channel)
    result->insert(result->end(),
                   {"#modulator_base base", "amount", "decay_rate", cc ? "control_id" : "note", "channel"});
  else
    result->insert(result->end(), {"#modulator_base base_solo", "amount_solo", "decay_rate_solo",
                                   cc ? "control_id_solo" : "note_solo", "channel_solo"});
  result->insert(result->end(), {"attenuation", "#last_message"});
}

Node_Info* node_midi_info() {
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Mod: MIDI";
    i->description = "Uses a midi channel to modulate parameters of other nodes";
    i->toggleable = true;
    i->vtable.init = node_midi_init;
    i->vtable.update = node_midi_update;
    i->vtable.get_parameters = node_midi_get_parameters;
    i->vtable.modulator_output = node_midi_modulator_output;
    // Wraps three reals as the Integer arrays that the note, controller and channel defaults need.
    auto ints = [](f64 a, f64 b, f64 c) { return std::array<Integer, 3>{Integer{a}, Integer{b}, Integer{c}}; };
    i->parameters = {
        make_parameter_info("node_width", "Component count", "", 0, 0, 0, 1, Midi_Control_Width::Single_Channel,
                            "Toggle between 3 outputs or a single output"),
        make_parameter_info("control_type", "Midi event", "", 0, 0, 0, 1, Midi_Control_Type::Note_Trigger,
                            "Select the type of events that will modify the values"),
        make_parameter_info("base", "Base", "%", -100, 100, 0, 1, std::array<f64, 3>{0, 0, 0},
                            "Center value for the parameter"),
        make_parameter_info("decay_rate", "Decay rate", "Unit per second", 0.001, 10, 0, 5,
                            std::array<f64, 3>{0.5, 0.5, 0.5}, "Decay rate of the value"),
        make_parameter_info("note", "Note", "", 0, 127, 0, 1, ints(60, 62, 64), "Trigger note"),
        make_parameter_info("control_id", "Control ID", "", 0, 127, 0, 1, ints(60, 62, 64), "Control ID to track"),
        make_parameter_info("channel", "Channel", "", -1, 15, 0, 1, ints(-1, -1, -1), "Trigger channel"),
        make_parameter_info("amount", "Amount", "%", -100, 100, 0, 1, std::array<f64, 3>{25, 25, 25},
                            "Oscillator modifier amount for the value"),
        make_parameter_info("attenuation", "Attenuation", "%", 0, 100, 0, 1, 100.0,
                            "Amount multiplier for all oscillators"),
        make_parameter_info("base_solo", "Base", "%", -100, 100, 0, 1, 0.0, "Center value for the parameter"),
        make_parameter_info("decay_rate_solo", "Decay rate", "Unit per second", 0.001, 10, 0, 5, 0.5,
                            "Decay rate of the value"),
        make_parameter_info("note_solo", "Note", "", 0, 127, 0, 1, Integer{60}, "Trigger note"),
        make_parameter_info("control_id_solo", "Control ID", "", 0, 127, 0, 1, Integer{60}, "Control ID to track"),
        make_parameter_info("channel_solo", "Channel", "", -1, 15, 0, 1, Integer{-1},
                            "Trigger channel (a value of -1 means all channels)"),
        make_parameter_info("amount_solo", "Amount", "%", -100, 100, 0, 1, 25.0,
                            "Oscillator modifier amount for the value"),
    };
    i->outputs = {signal_output()};
    return i;
  }();
  return info;
}

}  // namespace graph
