/*
 * Implements a MIDI backend whose callbacks act on the global `g_fake` and ignore the device
 * pointer they are given. A test fills in ports and queued messages, and afterwards reads the
 * recorded calls and state. Because the state is global, it carries over between tests until it is
 * assigned anew.
 */
#include "support/midi/fake_midi.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fake_midi {

using namespace graph;

Fake_Midi g_fake;

namespace {

Midi_Device* device() { return reinterpret_cast<Midi_Device*>(&g_fake); }
// `ok` is worked out afresh on each recorded call: with `fail` = "open" it turns false at "open"
// and true again at the next call. The failing call still does its work.
void called(const char* name) {
  g_fake.calls.emplace_back(name);
  g_fake.ok = g_fake.fail != name;
}

}  // namespace

const Midi_Backend FAKE = {
    "fake",
    [](int api, const char* client, unsigned queue) -> Midi_Device* {
      called("create");
      EXPECT_EQ(api, 0);
      EXPECT_STREQ(client, "Flamelux");
      EXPECT_EQ(queue, 1024u);
      g_fake.created = true;
      return device();
    },
    [](Midi_Device*) -> unsigned {
      called("count");
      return unsigned(g_fake.ports.size());
    },
    [](Midi_Device*, unsigned port, char* buffer, int* length) -> int {
      called("name");
      const std::string& name = g_fake.ports.at(port);
      // A null buffer asks for the size with the terminator: "Keys" gives 5. Asking and then
      // copying records "name" twice.
      if (!buffer) {
        *length = int(name.size()) + 1;
        return *length;
      }
      EXPECT_GE(*length, int(name.size()) + 1);
      std::snprintf(buffer, size_t(*length), "%s", name.c_str());
      return int(name.size()) + 1;
    },
    [](Midi_Device*, unsigned port, const char* name) {
      called("open");
      g_fake.opened = int(port);
      g_fake.own_port_name = name;
    },
    [](Midi_Device*) {
      called("close");
      g_fake.opened = -1;
    },
    [](Midi_Device*, bool sysex, bool timing, bool sensing) {
      called("ignore");
      EXPECT_FALSE(sysex || timing || sensing);
    },
    [](Midi_Device*, unsigned char* buffer, size_t* size) -> double {
      called("read");
      if (g_fake.queue.empty()) {
        *size = 0;
        return 0;
      }
      std::vector<uint8_t> m = std::move(g_fake.queue.front());
      g_fake.queue.pop_front();
      // `*size` comes in as the capacity and goes out as the byte count. Three bytes for a
      // two-byte buffer give size 0 and -1, and the message is already off the queue.
      if (m.size() > *size) {  // too long for the buffer: not copied
        *size = 0;
        return -1;
      }
      std::copy(m.begin(), m.end(), buffer);
      *size = m.size();
      return 0;
    },
    [](Midi_Device*) {
      called("free");
      g_fake.created = false;
    },
    [](Midi_Device*) { return g_fake.ok; },
};

}  // namespace fake_midi
