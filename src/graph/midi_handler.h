#pragma once
// MIDI input: one process-wide handler that opens one input port through a
// small backend table (the real one over RtMidi's C interface), reads the
// queued messages once per frame on the main thread, and keeps for each of
// the 16 channels and 128 note or controller numbers the last controller
// value, the last note velocity and a note-released flag.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graph {

// The backend's input device; only the backend knows what it is.
struct Midi_Device;

// The library calls the handler makes, by role. After each call the handler
// asks `ok` whether it succeeded.
struct Midi_Backend {
  std::string_view name;
  // (API 0 = unspecified, client name, queue size limit in messages)
  Midi_Device* (*create_input)(int api, const char* client_name, unsigned queue_size_limit);
  unsigned (*port_count)(Midi_Device* device);
  // With `buffer` nullptr, stores in `length` the size the name needs
  // (terminator included); otherwise fills the buffer of `length` bytes.
  int (*port_name)(Midi_Device* device, unsigned port, char* buffer, int* length);
  void (*open_port)(Midi_Device* device, unsigned port, const char* own_port_name);
  void (*close_port)(Midi_Device* device);
  void (*ignore_types)(Midi_Device* device, bool sysex, bool timing, bool active_sensing);
  // Copies the next queued message when `size` covers it; stores its length
  // in `size` (0: none queued).
  double (*read_message)(Midi_Device* device, unsigned char* buffer, size_t* size);
  void (*free_input)(Midi_Device* device);
  bool (*ok)(Midi_Device* device);
};

// RtMidi's C interface: the unspecified API, and its compilable but silent
// dummy API.
const Midi_Backend* rtmidi_backend();
const Midi_Backend* rtmidi_dummy_backend();

struct Midi_Control_Entry {
  uint8_t released = 0;  // a Note Off arrived since the start of the reading
  uint8_t velocity = 0;  // of the last Note On; 0: not held
  uint8_t value = 0;     // the last Control Change value
};

// Status, first data byte, second data byte (shorter messages zero-padded).
using Midi_Message = std::array<uint8_t, 3>;

inline constexpr uint8_t MIDI_NOTE_OFF = 0x80;
inline constexpr uint8_t MIDI_NOTE_ON = 0x90;
inline constexpr uint8_t MIDI_CONTROL_CHANGE = 0xB0;
inline constexpr unsigned MIDI_QUEUE_SIZE = 1024;
inline constexpr size_t MIDI_MAX_RECENT = 15;

struct Midi_Handler_State {
  Midi_Device* input = nullptr;
  std::array<std::array<Midi_Control_Entry, 128>, 16> controls{};
  int open_port = -1;
  std::vector<std::string> port_names;
  // The messages of the latest reading that had any, oldest first, at most
  // 15: emptied when a reading starts, so a frame without messages shows none.
  std::vector<Midi_Message> recent_messages;
  // Messages taken into the table so far (learning takes only later ones).
  uint64_t message_count = 0;
  // A message the idle wait read, processed first by the next reading.
  std::optional<Midi_Message> held_message;
};

// The one handler of the process.
Midi_Handler_State& midi_state();
// The backend `midi_init` uses (the RtMidi one unless a test replaces it);
// takes effect at the next `midi_init`.
void midi_set_backend(const Midi_Backend* backend);

// Creates the input and lists the ports; on any failure tears down again
// (the caller retries in a later frame).
void midi_init();
// Opens `port` when it is listed and not open yet, then reads every queued
// message. Negative: no port.
void midi_update(int port);
// Releases everything; safe to call again, and without an input.
void midi_fini();
// For the idle wait: reads one message when one is queued on an open port and
// keeps it for the next `midi_update`. True when a message is waiting.
bool midi_poll_for_activity();

// The last Control Change value of `number` on `channel` and that value / 127;
// a channel outside 0..15 gives the largest level over all channels, a number
// outside 0..127 gives 0.
std::pair<uint8_t, double> get_midi_control_value(int channel, int number);
// Whether the note is held on the channel (on any channel when the channel is
// outside 0..15); false for a number outside 0..127.
bool is_midi_control_active(int channel, int number);

}  // namespace graph
