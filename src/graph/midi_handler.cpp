/*
 * Keeps a table of controller values and note velocities per MIDI channel, fed by polling one
 * input port. `midi_init` creates the input and lists the ports but opens none; `midi_update`
 * opens the requested port and drains its queue into the table, which the query functions at the
 * end read. Devices are reached through a table of function pointers, and an input is freed by the
 * backend that created it, even if another has been selected since.
 */
#include "graph/midi_handler.h"

#include <algorithm>
#include <cstring>

#include <rtmidi/rtmidi_c.h>

#include "qts/runtime.h"

namespace graph {

// ---------------------------------------------------------------- RtMidi

namespace {

RtMidiPtr rt(Midi_Device* d) { return reinterpret_cast<RtMidiPtr>(d); }

// With API left unspecified the `api` argument decides; any other value pins the choice, so the
// dummy backend ignores the argument.
template <RtMidiApi API>
Midi_Device* rt_create(int api, const char* client, unsigned queue) {
  const RtMidiApi chosen = API == RTMIDI_API_UNSPECIFIED ? RtMidiApi(api) : API;
  return reinterpret_cast<Midi_Device*>(rtmidi_in_create(chosen, client, queue));
}
unsigned rt_port_count(Midi_Device* d) { return rtmidi_get_port_count(rt(d)); }
int rt_port_name(Midi_Device* d, unsigned port, char* buffer, int* length) {
  return rtmidi_get_port_name(rt(d), port, buffer, length);
}
void rt_open(Midi_Device* d, unsigned port, const char* name) { rtmidi_open_port(rt(d), port, name); }
void rt_close(Midi_Device* d) { rtmidi_close_port(rt(d)); }
void rt_ignore(Midi_Device* d, bool sysex, bool timing, bool sensing) {
  rtmidi_in_ignore_types(rt(d), sysex, timing, sensing);
}
double rt_read(Midi_Device* d, unsigned char* buffer, size_t* size) {
  return rtmidi_in_get_message(rt(d), buffer, size);
}
void rt_free(Midi_Device* d) { rtmidi_in_free(rt(d)); }
bool rt_ok(Midi_Device* d) { return rt(d)->ok; }

const Midi_Backend RTMIDI = {"RtMidi",      rt_create<RTMIDI_API_UNSPECIFIED>,
                             rt_port_count, rt_port_name,
                             rt_open,       rt_close,
                             rt_ignore,     rt_read,
                             rt_free,       rt_ok};
const Midi_Backend RTMIDI_DUMMY = {"RtMidi dummy", rt_create<RTMIDI_API_RTMIDI_DUMMY>,
                                   rt_port_count,  rt_port_name,
                                   rt_open,        rt_close,
                                   rt_ignore,      rt_read,
                                   rt_free,        rt_ok};

Midi_Handler_State g_midi;
const Midi_Backend* g_backend = &RTMIDI;
// The backend the current input was created with (freed through it).
const Midi_Backend* g_input_backend = nullptr;

}  // namespace

const Midi_Backend* rtmidi_backend() { return &RTMIDI; }
const Midi_Backend* rtmidi_dummy_backend() { return &RTMIDI_DUMMY; }

// ---------------------------------------------------------------- handler

Midi_Handler_State& midi_state() { return g_midi; }

// Takes effect at the next `midi_init`; an input that already exists keeps its own backend.
void midi_set_backend(const Midi_Backend* backend) { g_backend = backend ? backend : &RTMIDI; }

// The input is freed before the state is reset, since the reset drops the only pointer to it.
void midi_fini() {
  if (g_midi.input && g_input_backend) g_input_backend->free_input(g_midi.input);
  g_input_backend = nullptr;
  g_midi = Midi_Handler_State{};
}

void midi_init() {
  midi_fini();
  const Midi_Backend* b = g_backend;
  g_midi.input = b->create_input(0, "Flamelux", MIDI_QUEUE_SIZE);
  g_input_backend = g_midi.input ? b : nullptr;
  g_midi.open_port = -1;
  // Every failure ends in the empty state, in which `midi_update` returns at once.
  if (!g_midi.input || !b->ok(g_midi.input)) return midi_fini();
  const unsigned n = b->port_count(g_midi.input);
  if (!b->ok(g_midi.input) || n == 0) return midi_fini();
  for (unsigned i = 0; i < n; ++i) {
    int length = 0;
    // The first call asks only for the length, the second fills the buffer.
    b->port_name(g_midi.input, i, nullptr, &length);
    std::string name;
    if (b->ok(g_midi.input) && length > 0) {
      std::vector<char> buffer(size_t(length) + 1, '\0');
      int filled = length;
      b->port_name(g_midi.input, i, buffer.data(), &filled);
      name.assign(buffer.data(), strnlen(buffer.data(), size_t(length)));
    }
    if (!b->ok(g_midi.input)) return midi_fini();
    // An unnamed port is added too, so that an index in this list equals the port number.
    g_midi.port_names.push_back(std::move(name));
  }
}

namespace {

// Takes one message into the recent list and the table. Messages whose data
// bytes have bit 7 set are not MIDI channel data and are dropped: they would
// index outside the table's rows.
void take_message(const Midi_Message& m) {
  if ((m[1] | m[2]) & 0x80) return;
  auto& recent = g_midi.recent_messages;
  // Only direct repeats are merged: A, A, B, A is kept as A, B, A.
  if (recent.empty() || recent.back() != m) {
    recent.push_back(m);
    if (recent.size() > MIDI_MAX_RECENT) recent.erase(recent.begin());
  }
  ++g_midi.message_count;
  // The low half of the status byte is the channel: B2 07 64 (hex) sets controller 7 of channel 2
  // to 100.
  Midi_Control_Entry& e = g_midi.controls[m[0] & 0x0F][m[1]];
  switch (m[0] & 0xF0) {
    case MIDI_CONTROL_CHANGE:
      e.value = m[2];
      break;
    case MIDI_NOTE_ON:
      e.velocity = m[2];
      break;  // velocity 0 releases at once
    case MIDI_NOTE_OFF:
      // Only flagged here and cleared by the next update, so a note pressed and released within
      // one update is still seen.
      e.released = 1;
      break;
    default:
      break;
  }
}

// Reads the next queued message; nothing when none is queued or the read
// failed.
std::optional<Midi_Message> read_one(const Midi_Backend* b) {
  unsigned char buffer[1024];
  std::memset(buffer, 0, sizeof buffer);
  size_t size = sizeof buffer;
  b->read_message(g_midi.input, buffer, &size);
  if (!b->ok(g_midi.input) || size == 0) return std::nullopt;
  // Only the first three bytes count; a shorter message reads as zero-padded
  // (the buffer was cleared).
  return Midi_Message{buffer[0], buffer[1], buffer[2]};
}

}  // namespace

void midi_update(int port) {
  if (port < 0 || g_midi.port_names.empty() || !g_midi.input || !g_input_backend) return;
  const Midi_Backend* b = g_input_backend;
  if (size_t(port) < g_midi.port_names.size() && port != g_midi.open_port) {
    b->close_port(g_midi.input);
    g_midi.held_message.reset();  // it came from the port being closed
    // The program's own port is named after the port it listens to.
    std::string own_name = g_midi.port_names[size_t(port)];
    b->open_port(g_midi.input, unsigned(port), own_name.c_str());
    b->ignore_types(g_midi.input, false, false, false);
    // After a failed open the -1 makes the next call try again.
    g_midi.open_port = b->ok(g_midi.input) ? port : -1;
  }
  for (auto& channel : g_midi.controls)
    for (Midi_Control_Entry& e : channel)
      if (e.released) e = {0, 0, e.value};
  g_midi.recent_messages.clear();
  // The held message was read before those still queued, so it goes first.
  if (g_midi.held_message) {
    take_message(*g_midi.held_message);
    g_midi.held_message.reset();
  }
  if (g_midi.open_port < 0) return;
  while (std::optional<Midi_Message> m = read_one(b)) take_message(*m);
}

// Reads at most one message and keeps it for `midi_update`, so polling loses nothing.
bool midi_poll_for_activity() {
  if (g_midi.held_message) return true;
  if (!g_midi.input || !g_input_backend || g_midi.open_port < 0) return false;
  g_midi.held_message = read_one(g_input_backend);
  return g_midi.held_message.has_value();
}

// A channel outside 0 to 15 means the highest value on any channel: 20 on one and 90 on another
// give 90 and about 0.709.
std::pair<uint8_t, double> get_midi_control_value(int channel, int number) {
  if (number < 0 || number > 127) return {0, 0.0};
  uint8_t raw = 0;
  if (channel < 0 || channel > 15) {
    for (const auto& row : g_midi.controls) raw = std::max(raw, row[size_t(number)].value);
  } else {
    raw = g_midi.controls[size_t(channel)][size_t(number)].value;
  }
  return {raw, raw / 127.0};
}

// A note stays active until the update after its note-off.
bool is_midi_control_active(int channel, int number) {
  if (number < 0 || number > 127) return false;
  if (channel >= 0 && channel <= 15) return g_midi.controls[size_t(channel)][size_t(number)].velocity != 0;
  for (const auto& row : g_midi.controls)
    if (row[size_t(number)].velocity != 0) return true;
  return false;
}

}  // namespace graph
