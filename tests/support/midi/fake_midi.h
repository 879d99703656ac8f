#pragma once
// A MIDI backend that queues the messages a test gives it and can fail any
// call, for the MIDI handler and its users.
#include <deque>
#include <string>
#include <vector>

#include "graph/midi_handler.h"

namespace fake_midi {

struct Fake_Midi {
  std::vector<std::string> ports;
  std::deque<std::vector<uint8_t>> queue;
  std::string fail;  // the call that sets `ok` false
  bool ok = true;
  bool created = false;
  int opened = -1;
  std::vector<std::string> calls;
  std::string own_port_name;
};
extern Fake_Midi g_fake;
// Install with graph::midi_set_backend(&FAKE).
extern const graph::Midi_Backend FAKE;

}  // namespace fake_midi
